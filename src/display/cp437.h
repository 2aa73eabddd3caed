#pragma once
// The 8-bit character set of the display's single characters (box lines, blocks, symbols).
#include <array>
#include <cstdint>

namespace korvane {

// Unicode character of each 8-bit character: the graphic symbols for 1..31, 0 stays 0 and
// 127 stays 127.
extern const std::array<std::uint16_t, 256> cp437_table;

// An 8-bit character goes through the table; values above 255 are used unchanged.
inline std::uint32_t cp437_char(std::uint32_t ch) {
    return ch <= 0xFF ? cp437_table[ch] : ch;
}

}  // namespace korvane
