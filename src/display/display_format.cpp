/*
 * Turns numbers into the short texts and cell positions of the display. The formatters pick a
 * pattern by the size of the value, cap or rescale what would not fit it, and pass the result to
 * fmt, which does the printf work. Times come in as tenths of a second or milliseconds and are cut
 * down to whole seconds by integer division. Nothing is kept between calls, so the functions do
 * not depend on any order of use.
 */
#include "display/display_format.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace korvane {

namespace {

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
    char buf[128];
    va_list ap;
    va_start(ap, f);
    const int n = std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, which can exceed the buffer, so
    // the copy below is limited to the 127 characters that were really written. An error or an
    // empty result gives an empty string.
    if (n <= 0) return {};
    return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

constexpr std::uint64_t kShortTimeMaxDs = (99 * 60 + 59) * 10 + 9;  // 99:59.9
constexpr std::uint64_t kShortLengthMaxS = 99 * 60 + 59;            // 99:59
constexpr std::uint64_t kLongCapS = 999 * 60 + 10;                  // 999:10
constexpr std::uint64_t kHoursCap = 99999;

}  // namespace

time_texts format_song_time(std::uint64_t time_ds, std::uint64_t length_ds) {
    time_texts t;
    const std::uint64_t length_s = length_ds / 10;
    // Either value being too large switches both texts, so the pair keeps one form: 5 seconds into
    // a 6000 second song gives "  0:05" and "100:00".
    if (length_s > kShortLengthMaxS || time_ds > kShortTimeMaxDs) {
        const std::uint64_t ts = std::min(time_ds / 10, kLongCapS);
        const std::uint64_t ls = std::min(length_s, kLongCapS);
        t.time = fmt("%3d:%2.2d", static_cast<int>(ts / 60), static_cast<int>(ts % 60));
        t.length = fmt("%3d:%2.2d", static_cast<int>(ls / 60), static_cast<int>(ls % 60));
        return t;
    }
    const std::uint64_t ts = time_ds / 10;
    t.time = fmt("%2d:%2.2d.%1.1d", static_cast<int>(ts / 60), static_cast<int>(ts % 60),
                 static_cast<int>(time_ds % 10));
    t.length = fmt("%2d:%2.2d", static_cast<int>(length_s / 60), static_cast<int>(length_s % 60));
    return t;
}

time_texts format_list_time(std::uint64_t time_ds, std::uint64_t length_ds) {
    time_texts t;
    // The cap is 99999:59:59, so the hours fill at most the five digits of "%5d" and the seconds
    // still fit an int.
    const std::uint64_t ts = std::min(time_ds / 10, kHoursCap * 3600 + 3599);
    const std::uint64_t ls = std::min(length_ds / 10, kHoursCap * 3600 + 3599);
    t.time =
        fmt("%5d:%2.2d:%2.2d.%1.1d", static_cast<int>(ts / 3600), static_cast<int>(ts / 60 % 60),
            static_cast<int>(ts % 60), static_cast<int>(time_ds % 10));
    t.length = fmt("%7d:%2.2d:%2.2d", static_cast<int>(ls / 3600), static_cast<int>(ls / 60 % 60),
                   static_cast<int>(ls % 60));
    return t;
}

std::string format_bitrate(std::uint32_t kbit, std::uint32_t uncompressed_bits) {
    if (uncompressed_bits)
        return fmt(" %2d bit ", static_cast<int>(std::min<std::uint32_t>(uncompressed_bits, 99)));
    if (kbit < 100) return fmt(" %2d kbit", static_cast<int>(kbit));
    if (kbit < 10000) return fmt("%-4dkbit", static_cast<int>(kbit));
    // Rounds to the nearest Mbit: 10600 kbit gives 11100 / 1000 = 11. The sum is made in 64 bits
    // so that adding 500 cannot wrap.
    const std::uint64_t mbit = (std::uint64_t{kbit} + 500) / 1000;
    return fmt("%4dMbit", static_cast<int>(std::min<std::uint64_t>(mbit, 9999)));
}

std::string format_frequency(std::uint64_t hz) {
    if (hz <= 99999) return fmt("%5dHz", static_cast<int>(hz));
    if (hz <= 9999999) return fmt("%4dkHz", static_cast<int>(hz / 1000));
    const double mhz = std::min(static_cast<double>(hz) / 1e6, 99.9);
    return fmt("%2.1fMHz", mhz);
}

std::string format_channels(std::uint32_t channels) {
    if (channels == 1) return "  Mono  ";
    if (channels == 2) return " Stereo ";
    return fmt("%2d-chan ", static_cast<int>(std::min<std::uint32_t>(channels, 99)));
}

std::string format_type(std::string_view extension, std::string_view decoder) {
    if (extension.empty() && decoder.empty()) return "  ----  ";
    // The cut view need not end in a zero byte, so it is copied into a string before c_str() goes
    // to printf.
    const std::string e(extension.empty() ? "???" : extension.substr(0, 3));
    const std::string d(decoder.empty() ? "???" : decoder.substr(0, 3));
    return fmt("%3.3s->%3.3s", e.c_str(), d.c_str());
}

std::string format_song_counter(std::int64_t current, std::int64_t total) {
    current = std::clamp<std::int64_t>(current, 0, 999999999);
    total = std::clamp<std::int64_t>(total, 0, 999999999);
    // Both forms are nine characters wide, so the field keeps its width when the total is left
    // out.
    if (total > 9999) return fmt("%9d", static_cast<int>(current));
    return fmt("%4d/%-4d", static_cast<int>(current), static_cast<int>(total));
}

std::string format_frame_counter(std::uint64_t frame, std::uint64_t total) {
    if (total > 999999 || frame > 999999) {
        return fmt("%13llu", static_cast<unsigned long long>(
                                 std::min<std::uint64_t>(frame, 9999999999999ull)));
    }
    return fmt("%6d/%-6d", static_cast<int>(frame), static_cast<int>(total));
}

std::string format_duration(std::uint32_t ms) {
    const std::uint32_t s = ms / 1000;
    if (s >= 3600)
        return fmt("(%d:%2.2d:%2.2d)", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                   static_cast<int>(s % 60));
    return fmt("(%d:%2.2d)", static_cast<int>(s / 60), static_cast<int>(s % 60));
}

std::string format_size(std::uint64_t bytes) {
    if (bytes <= 99999) return fmt(" %5d", static_cast<int>(bytes));
    static constexpr const char* kUnits[] = {"k", "M", "G", "T", "P", "E"};
    std::uint64_t v = bytes;
    int unit = -1;
    // Each round divides by 1024 with rounding until four digits are enough: 20000000 becomes
    // 19531, then 19 with unit "M". Callers arrive here with more than 99999 bytes, so at least
    // one round runs.
    while (v > 9999 && unit < 5) {
        v = (v + 512) / 1024;
        ++unit;
    }
    return fmt(" %4d%s", static_cast<int>(v), kUnits[std::max(unit, 0)]);
}

std::string format_list_total(std::uint64_t ms) {
    const std::uint64_t s = std::min<std::uint64_t>(ms / 1000, kHoursCap * 3600 + 3599);
    return fmt("[%d:%2.2d:%2.2d]", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
               static_cast<int>(s % 60));
}

std::string format_percent(std::int64_t percent, bool position) {
    // A full 100 percent shows as 99, which keeps the number at two digits.
    const int p = static_cast<int>(std::clamp<std::int64_t>(percent, 0, 99));
    return position ? fmt("Pos:%2d%%", p) : fmt("%2d%%", p);
}

std::string format_balance(int balance) {
    if (balance == 0) return " 0 ";
    // One digit keeps its trailing blank ("+5 "), while two digits lose it in the cut ("+25").
    return fmt("%+2d ", std::clamp(balance, -99, 99)).substr(0, 3);
}

int meter_lit_cells(std::uint32_t level) {
    int n = 0;
    while (n < METER_CELLS && level > meter_thresholds[static_cast<std::size_t>(n)]) ++n;
    return n;
}

std::uint8_t meter_cell_attr(int i) {
    // Three colour bands: cells 0 to 6, 7 to 16, and 17 upwards.
    return i < 7 ? 10 : (i < 17 ? 14 : 12);
}

int position_marker_column(std::uint64_t elapsed, std::uint64_t total, int width) {
    // Narrower bars have no column between their two ends, and the clamp below would get an upper
    // limit under its lower one.
    if (width < 3) return 0;
    std::uint64_t col = 1;
    if (total > 0)
        col = 1 + std::min(elapsed, total) * static_cast<std::uint64_t>(width - 1) / total;
    return static_cast<int>(
        std::clamp<std::uint64_t>(col, 1, static_cast<std::uint64_t>(width - 2)));
}

}  // namespace korvane
