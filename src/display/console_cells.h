#pragma once
// The screen as a grid of packed cells, and the primitives that write into it.
//
// A packed cell is 32 bits: the character's low 16 bits in bits 0..15, the attribute byte in
// bits 16..23, the character's plane (bits 16..20 of code points beyond U+FFFF) in bits
// 24..28, and flags in the top bits. A character of the 16-bit range packs as character +
// attribute * 65536. Every primitive clips to the buffer; nothing is written outside it.
// A wide (East Asian) character takes two cells: the character, then a continuation cell.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

using console_cell = std::uint32_t;

inline constexpr std::uint8_t ATTR_NEUTRAL = 7;
// Flag: the right half of the wide character in the cell to the left.
inline constexpr console_cell CELL_CONTINUATION = 0x80000000u;
// The bits of a cell that are flags, not character or attribute.
inline constexpr console_cell CELL_FLAGS = 0xE0000000u;
inline constexpr std::uint16_t CHAR_REPLACEMENT = 0xFFFD;
inline constexpr std::uint32_t CHAR_LAST = 0x10FFFF;

namespace cell_bits {
inline constexpr console_cell CHAR_LOW = 0xFFFFu;
inline constexpr int ATTR_SHIFT = 16;
inline constexpr int PLANE_SHIFT = 24;  // bits 16..20 of the character, in bits 24..28
inline constexpr console_cell PLANE_MASK = 0x1Fu;
}  // namespace cell_bits

// A character beyond U+10FFFF packs as U+FFFD.
constexpr console_cell make_cell(std::uint8_t attr, std::uint32_t ch) {
    if (ch > CHAR_LAST) ch = CHAR_REPLACEMENT;
    return (static_cast<console_cell>(attr) << cell_bits::ATTR_SHIFT) | (ch & cell_bits::CHAR_LOW) |
           (((ch >> 16) & cell_bits::PLANE_MASK) << cell_bits::PLANE_SHIFT);
}
constexpr std::uint32_t cell_char(console_cell c) {
    return (c & cell_bits::CHAR_LOW) |
           (((c >> cell_bits::PLANE_SHIFT) & cell_bits::PLANE_MASK) << 16);
}
constexpr std::uint8_t cell_attr(console_cell c) {
    return static_cast<std::uint8_t>((c >> 16) & 0xFF);
}
constexpr bool cell_is_continuation(console_cell c) {
    return (c & CELL_CONTINUATION) != 0;
}

// A cleared cell: character 0, attribute 7. A blank: a space with attribute 7.
inline constexpr console_cell CELL_CLEARED = make_cell(ATTR_NEUTRAL, 0);
inline constexpr console_cell CELL_BLANK = make_cell(ATTR_NEUTRAL, 0x20);

struct cell_buffer {
    int columns = 0;
    int rows = 0;
    std::vector<console_cell> cells;  // index column + row * columns

    // Resizes and clears every cell.
    void resize(int new_columns, int new_rows);
    bool inside(int column, int row) const {
        return column >= 0 && row >= 0 && column < columns && row < rows;
    }
    console_cell get(int column, int row) const {
        return inside(column, row) ? cells[static_cast<std::size_t>(column + row * columns)] : 0;
    }
};

// Cells a character takes on a terminal: 0 (combining and other zero-width characters),
// 1, or 2 (East Asian wide and fullwidth).
int char_width(std::uint32_t ch);
// The same, but -1 for characters a terminal does not print as themselves (C0 and C1 controls,
// DEL, surrogates, unassigned characters); the output shows those as symbols or U+FFFD.
int char_width_raw(std::uint32_t ch);

// Lenient UTF-8 decoding. A byte below 0x80 is itself; 0x80..0xDF followed by a continuation
// byte forms two bytes; a four-byte form (0xF0..0xF7 and three continuation bytes) is the
// character U+10000..U+10FFFF it encodes (U+FFFD when it encodes none); 0xE0 and above
// followed by two continuation bytes forms three; any other byte stands for itself.
// Returns the character and advances pos.
std::uint32_t utf8_next(std::string_view text, std::size_t& pos);
// Number of characters of a text by the same rules.
std::size_t utf8_count(std::string_view text);

// Stores one cell, keeping wide characters whole: overwriting either half of a wide character
// turns its other half into a blank of the same attribute.
void store_cell(cell_buffer& b, int column, int row, console_cell cell);
// Stores a character that may be wide. Returns the cells it took (0 when it does not fit
// before `limit_column`, in which case a blank is stored when there is one cell left).
int store_char(cell_buffer& b, int column, int row, std::uint8_t attr, std::uint32_t ch,
               int limit_column);

// --- primitives on an explicit buffer -------------------------------------------------------
void put_char(cell_buffer& b, std::uint8_t attr, int column, int row, std::uint32_t ch);
int write_cp437(cell_buffer& b, std::uint8_t attr, int column, int row, std::string_view text);
int write_text(cell_buffer& b, std::uint8_t attr, int column, int row, std::string_view utf8_text,
               int width, std::uint8_t fill);
void write_cells(cell_buffer& b, int column, int row, std::span<const std::uint16_t> characters,
                 std::span<const std::uint8_t> attributes);
void write_packed(cell_buffer& b, int column, int row, std::span<const console_cell> packed);
void clear_screen(cell_buffer& b);
void clear_run(cell_buffer& b, int background, int column, int row, int count);
void set_foreground(cell_buffer& b, std::uint8_t attr, int column, int row);
void set_background(cell_buffer& b, int colour, int column, int row);
int get_background(const cell_buffer& b, int column, int row);
void scroll_up(cell_buffer& b, int count);
// Plain line output into the buffer; line_row is the line-output row and moves on.
void print_line(cell_buffer& b, int& line_row, std::string_view utf8_text);
// Whole-screen copies to and from character and attribute arrays (at least columns * rows
// each; shorter arrays copy what fits). The arrays hold 16 bits a character: one beyond them
// reads back as U+FFFD.
void save_region(const cell_buffer& b, std::span<std::uint16_t> characters,
                 std::span<std::uint8_t> attributes);
void restore_region(cell_buffer& b, std::span<const std::uint16_t> characters,
                    std::span<const std::uint8_t> attributes);

// --- building packed rows -------------------------------------------------------------------
console_cell pack_cp437_char(std::uint8_t attr, std::uint8_t ch);
// Up to max_len characters of an 8-bit text.
std::vector<console_cell> pack_cp437_text(std::uint8_t attr, std::string_view text,
                                          std::size_t max_len);
// A UTF-8 text laid out in exactly |width| cells: padded with blanks or cut; a negative width
// keeps the end of the text. Wide characters take two cells (a continuation cell).
std::vector<console_cell> pack_utf8_text(std::uint8_t attr, std::string_view utf8_text, int width);

}  // namespace korvane
