#pragma once
// Small text helpers of the configuration readers: case-blind comparison, blank trimming and
// the number readers, all bounded and 64-bit inside.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

bool iequals(std::string_view a, std::string_view b);
bool istarts_with(std::string_view text, std::string_view prefix);
inline bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
std::string_view trim_blanks(std::string_view s);
// The value of a hexadecimal digit of either case, -1 for any other character.
int hex_digit(char c);

// Blanks, an optional sign, decimal digits up to the first other character; no digits is 0.
// Accumulates in 64 bits and saturates at the 32-bit range.
std::int32_t read_decimal(std::string_view s);
// Like read_decimal, but tells whether any digit was there.
bool read_decimal_checked(std::string_view s, std::int32_t& out);
// Blanks, an optional "0x" or "#", hexadecimal digits of either case; saturates at 32 bits.
std::uint32_t read_hex(std::string_view s);

}  // namespace korvane
