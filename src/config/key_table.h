#pragma once
// The keyboard function table: every function's name (its key in [keyboard]) and its 16-bit
// keyboard code (scan code * 256 + character; KEY_NONE for no key). Rows named "E" are
// placeholders that always stay unbound. The row order is fixed: other parts index it.
#include <cstdint>
#include <span>
#include <string_view>

namespace korvane {

inline constexpr std::uint16_t KEY_NONE = 0xFFFF;
inline constexpr int KEY_FUNCTION_COUNT = 245;

struct key_function {
    std::string_view name;
    std::uint16_t code;
};

// The live table (codes as configured) and the built-in one.
std::span<key_function> key_table();
std::span<const key_function> key_table_defaults();
// Puts every code back to its built-in value.
void key_table_reset();
// Index of the row with this name (case ignored; placeholders never match), or -1.
int key_table_find(std::string_view name);
// The current code of the named function, KEY_NONE when there is no such row.
std::uint16_t key_code_of(std::string_view name);

}  // namespace korvane
