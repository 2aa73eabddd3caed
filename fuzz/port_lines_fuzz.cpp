// The [serialport] line readers over arbitrary text: the input is cut into lines, each line
// into key and value at its first "="; no crash, and what they accept keeps to the bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/port_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::pair<std::string, std::string>> lines;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        const std::size_t eq = line.find('=');
        if (eq != std::string_view::npos)
            lines.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
        at = end + 1;
    }
    const auto known = [](std::string_view n) { return n == "REPLAY"; };
    const auto handlers = port_parse_section(lines, known, [](std::string_view) {});
    if (handlers.size() > PORT_HANDLERS_MAX) std::abort();
    for (const port_handler_config& h : handlers) {
        if (h.sequence_length < 1 || h.sequence_length > PORT_SEQUENCE_MAX) std::abort();
        if (h.port > PORT_LPT_LAST) std::abort();
        if (h.functions.size() > PORT_FUNCTIONS_MAX) std::abort();
    }
    // Every value as a SerialFunc line of every length.
    for (const auto& [key, value] : lines)
        for (std::uint32_t len = 0; len <= PORT_SEQUENCE_MAX + 1; ++len)
            static_cast<void>(port_parse_function(value, len, [](std::string_view) {}));
    return 0;
}
