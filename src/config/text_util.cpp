/*
 * Compares, trims and reads short ASCII text without using a locale or allocating memory. Trimmed
 * results are views into the caller's buffer and last only as long as it does. The number readers
 * stop at the first character that does not fit and still deliver a value, so trailing text is no
 * error to them.
 */
#include "config/text_util.h"

#include <limits>

namespace korvane {
namespace {

char lower(char c) {
    // Only A to Z change; other bytes, accented letters included, must match exactly.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool read_decimal_checked(std::string_view s, std::int32_t& out) {
    std::size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    bool negative = false;
    // The digits must follow the sign directly: "- 5" holds no digits and reads as 0.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Saturate well past the 32-bit range so the clamp below decides, whatever the length.
    constexpr std::int64_t cap = std::int64_t{1} << 40;
    std::int64_t v = 0;
    bool any = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        any = true;
        // Further digits are still consumed but no longer added, so v stays far inside 64 bits.
        if (v < cap) v = v * 10 + (s[i] - '0');
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<std::int32_t>::max()) v = std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) v = std::numeric_limits<std::int32_t>::min();
    // Written even when no digit was found, so the caller's old value becomes 0.
    out = static_cast<std::int32_t>(v);
    return any;
}

std::int32_t read_decimal(std::string_view s) {
    std::int32_t v = 0;
    read_decimal_checked(s, v);
    return v;
}

std::uint32_t read_hex(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X'))
        i += 2;
    else if (i < s.size() && s[i] == '#')
        ++i;
    std::uint64_t v = 0;
    for (; i < s.size(); ++i) {
        const int d = hex_digit(s[i]);
        if (d < 0) break;
        v = v * 16 + static_cast<std::uint64_t>(d);
        // Clamping in each round keeps v * 16 from wrapping: "1FFFFFFFF" passes the limit at its
        // ninth digit and ends as FFFFFFFF.
        if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(v);
}

}  // namespace korvane
