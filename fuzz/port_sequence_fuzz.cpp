// The matcher of received port bytes: the first bytes choose a code length and up to 8 rows,
// the rest arrives in pieces of sizes taken from the input. No crash, never more pending than
// one code can hold, and every key sent is one of the rows'.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "control/port_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvane;
    if (size < 2) return 0;
    const std::uint32_t length = data[0] % (PORT_SEQUENCE_MAX + 2);  // 0 and 17 too
    const std::size_t rows = data[1] % 9;
    std::span<const std::uint8_t> rest(data + 2, size - 2);
    std::vector<korvane_port_function> table;
    for (std::size_t r = 0; r < rows && rest.size() >= PORT_SEQUENCE_MAX; ++r) {
        korvane_port_function f{};
        std::memcpy(f.sequence, rest.data(), PORT_SEQUENCE_MAX);
        f.key = static_cast<std::uint16_t>(0x100 + r);
        table.push_back(f);
        rest = rest.subspan(PORT_SEQUENCE_MAX);
    }
    port_sequence_matcher m;
    m.configure(length, table);
    const auto send = [&table](std::uint16_t key) {
        if (key < 0x100 || key >= 0x100 + table.size()) std::abort();
    };
    while (!rest.empty()) {
        const std::size_t piece = std::min<std::size_t>(1 + rest[0] % 40, rest.size());
        m.feed(rest.first(piece), send);
        if (m.pending() >=
            std::max<std::uint32_t>(std::clamp<std::uint32_t>(length, 1, PORT_SEQUENCE_MAX), 1))
            std::abort();
        rest = rest.subspan(piece);
    }
    return 0;
}
