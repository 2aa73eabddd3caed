// Both time parsers over arbitrary text: no crash, and what they accept stays in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sched/time_util.h"

// Aborts when a parser returns neither -1, its refusal, nor a value within its packed form;
// accepted packed times also go through the formatter, whose text is not checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool left : {false, true}) {
        const std::int64_t t = korvane::parse_packed_time(text, left);
        if (t < -1 || t > 255 * 65536 + 255 * 256 + 255) std::abort();
        if (t >= 0 && (((t >> 8) & 0xFF) > 255 || (t & 0xFF) > 255)) std::abort();
        if (t >= 0) static_cast<void>(korvane::format_packed_time(static_cast<std::uint32_t>(t)));
    }
    const std::int64_t h = korvane::parse_time_hundredths(text);
    if (h < -1 || h > (std::int64_t{255} << 24) + (255 << 16) + (255 << 8) + 99) std::abort();
    // The range check above cannot see this: 0x0164 is far below the maximum, yet its low byte
    // holds 100 hundredths.
    if (h >= 0 && (h & 0xFF) > 99) std::abort();
    if (text.size() > 296 && (h != -1 || korvane::parse_packed_time(text, false) != -1))
        std::abort();
    return 0;
}
