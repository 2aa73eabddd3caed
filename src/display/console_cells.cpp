/*
 * Draws text into a grid of character cells held in memory, row after row in one vector, without
 * touching the terminal. UTF-8 text is decoded by utf8_next, measured by char_width and placed
 * through store_char, while ready-made cells go straight to store_cell. A wide character takes two
 * cells, the left one with the character and the right one marked as a continuation; store_cell
 * and put_continuation blank the half that an overwrite would orphan. Both ignore positions
 * outside the buffer, so callers may pass clipped coordinates. The pack functions build cells
 * apart from a buffer, for write_packed to place later.
 */
#include "display/console_cells.h"

#include <algorithm>
#include <iterator>

#include "display/cp437.h"

namespace korvane {

namespace {

struct width_range {
    std::uint16_t first;
    std::uint16_t last;
    std::int8_t cells;
};

// width_in searches this table by halving, so the ranges must stay in ascending order and must not
// overlap.
constexpr width_range width_ranges[] = {
#include "display/char_width_table.inc"
};

// Characters above 0xFFFF need 32-bit bounds, which width_range cannot hold.
struct astral_width_range {
    std::uint32_t first;
    std::uint32_t last;
    std::int8_t cells;
};

constexpr astral_width_range astral_width_ranges[] = {
#include "display/char_width_astral_table.inc"
};

template <class Range, std::size_t N>
int width_in(const Range (&ranges)[N], std::uint32_t ch) {
    // Finds the first range that starts after ch; the one before it is the only one that can
    // contain ch. A character before the first range or in a gap between two takes one cell.
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), ch,
                               [](std::uint32_t c, const Range& r) { return c < r.first; });
    if (it == std::begin(ranges)) return 1;
    --it;
    if (ch > it->last) return 1;
    return it->cells;
}

// Checks no bounds: callers test inside() first. scroll_up also passes row == b.rows on purpose,
// which gives the size of the whole buffer.
std::size_t cell_index(const cell_buffer& b, int column, int row) {
    return static_cast<std::size_t>(column) +
           static_cast<std::size_t>(row) * static_cast<std::size_t>(b.columns);
}

// Stores the right half of the wide character just stored to its left.
void put_continuation(cell_buffer& b, int column, int row, std::uint8_t attr) {
    if (!b.inside(column, row)) return;
    console_cell& cell = b.cells[cell_index(b, column, row)];
    // the cell may have been the left half of another wide character
    if (!cell_is_continuation(cell) && b.inside(column + 1, row)) {
        // Example: a wide character stood at columns 3 and 4 and a new one goes to 2 and 3. Its
        // right half overwrites the old left half at 3, so the old right half at 4 becomes a space
        // in its own colours.
        console_cell& next = b.cells[cell_index(b, column + 1, row)];
        if (cell_is_continuation(next)) next = make_cell(cell_attr(next), 0x20);
    }
    cell = make_cell(attr, 0) | CELL_CONTINUATION;
}

}  // namespace

// Drops the old contents rather than moving them to the new shape; a negative size becomes 0 and
// leaves no cells.
void cell_buffer::resize(int new_columns, int new_rows) {
    columns = std::max(0, new_columns);
    rows = std::max(0, new_rows);
    cells.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), CELL_CLEARED);
}

int char_width(std::uint32_t ch) {
    const int w = char_width_raw(ch);
    // Unprintable characters are shown as a symbol or U+FFFD, which take one cell.
    return w < 0 ? 1 : w;
}

// Returns -1 for control characters and for values past CHAR_LAST, so a caller can tell them from
// zero-width characters; char_width turns that -1 into 1.
int char_width_raw(std::uint32_t ch) {
    if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) return -1;
    if (ch < 0xA0) return 1;
    if (ch > CHAR_LAST) return -1;
    if (ch > 0xFFFF) return width_in(astral_width_ranges, ch);
    return width_in(width_ranges, ch);
}

// Needs pos < text.size() and moves pos on by at least one byte, which the loops over text rely on
// to end. Decoding is lenient: a byte with the high bit set counts as a continuation, and a byte
// that starts no complete sequence is returned as its own value, so a lone 0xE9 before ASCII gives
// U+00E9.
std::uint32_t utf8_next(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const auto cont = [&](std::size_t i) { return i < text.size() && (byte(i) & 0x80) != 0; };
    const std::uint8_t b0 = byte(pos);
    if (b0 < 0x80) {
        pos += 1;
        return b0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF7 && cont(pos + 1) && cont(pos + 2) && cont(pos + 3)) {
        // Example: F0 9F 98 80 gives 0x1F000 | 0x600 | 0 = U+1F600.
        const std::uint32_t ch = ((b0 & 0x07u) << 18) | ((byte(pos + 1) & 0x3Fu) << 12) |
                                 ((byte(pos + 2) & 0x3Fu) << 6) | (byte(pos + 3) & 0x3Fu);
        pos += 4;
        // an overlong form or one past the last character encodes none
        return ch >= 0x10000 && ch <= CHAR_LAST ? ch : CHAR_REPLACEMENT;
    }
    if (b0 >= 0xE0 && cont(pos + 1) && cont(pos + 2)) {
        const std::uint16_t ch = static_cast<std::uint16_t>(
            ((b0 & 0x0F) << 12) | ((byte(pos + 1) & 0x3F) << 6) | (byte(pos + 2) & 0x3F));
        pos += 3;
        return ch;
    }
    if (b0 <= 0xDF && cont(pos + 1)) {
        const std::uint16_t ch =
            static_cast<std::uint16_t>(((b0 & 0x3F) << 6) | (byte(pos + 1) & 0x3F));
        pos += 2;
        return ch;
    }
    pos += 1;
    return b0;
}

// Counts characters, not cells: a wide or a zero-width character counts as one.
std::size_t utf8_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n) utf8_next(text, pos);
    return n;
}

void store_cell(cell_buffer& b, int column, int row, console_cell cell) {
    if (!b.inside(column, row)) return;
    console_cell* line = &b.cells[cell_index(b, 0, row)];
    const console_cell old = line[column];
    // Overwriting a right half leaves its left half without a partner, so that becomes a space. A
    // continuation being stored skips both repairs, since it belongs to the cell on its left.
    if (cell_is_continuation(old) && column > 0 && !cell_is_continuation(cell))
        line[column - 1] = make_cell(cell_attr(line[column - 1]), 0x20);
    if (column + 1 < b.columns && cell_is_continuation(line[column + 1]) &&
        !cell_is_continuation(old) && !cell_is_continuation(cell)) {
        // the old cell was the left half of a wide character
        line[column + 1] = make_cell(cell_attr(line[column + 1]), 0x20);
    }
    line[column] = cell;
}

// Returns the number of columns to advance. limit_column is exclusive. The result is 0 for a
// zero-width character, which is dropped, and at or past the limit.
int store_char(cell_buffer& b, int column, int row, std::uint8_t attr, std::uint32_t ch,
               int limit_column) {
    const int w = char_width(ch);
    if (w == 0) return 0;
    limit_column = std::min(limit_column, b.columns);
    if (column >= limit_column) return 0;
    if (w == 2) {
        // With 80 columns, a wide character at column 79 has no room for its right half: a space
        // is stored and 0 returned, so callers that must advance check for this case beforehand.
        if (column + 1 >= limit_column) {
            store_cell(b, column, row, make_cell(attr, 0x20));
            return 0;
        }
        if (!b.inside(column, row)) {
            // the left half is clipped away: its right half alone would be a stray continuation
            store_cell(b, column + 1, row, make_cell(attr, 0x20));
            return 2;
        }
        store_cell(b, column, row, make_cell(attr, ch));
        put_continuation(b, column + 1, row, attr);
        return 2;
    }
    store_cell(b, column, row, make_cell(attr, ch));
    return 1;
}

void put_char(cell_buffer& b, std::uint8_t attr, int column, int row, std::uint32_t ch) {
    store_char(b, column, row, attr, cp437_char(ch), b.columns);
}

// Each byte fills one cell, and the result is the byte count even when part of the text was
// clipped.
int write_cp437(cell_buffer& b, std::uint8_t attr, int column, int row, std::string_view text) {
    int n = 0;
    for (char c : text) {
        store_cell(b, column + n, row, make_cell(attr, cp437_table[static_cast<std::uint8_t>(c)]));
        ++n;
    }
    return n;
}

// Returns the columns passed over, including clipped and filled ones. A positive width bounds the
// field, and a nonzero fill pads it: "ab" with width 5 and fill 0x20 writes two letters and three
// spaces and returns 5.
int write_text(cell_buffer& b, std::uint8_t attr, int column, int row, std::string_view utf8_text,
               int width, std::uint8_t fill) {
    if (utf8_text.empty() && (fill == 0 || width <= 0)) return 0;
    // Without a width the byte count serves as the limit. It does not cut text short, since a wide
    // character takes at least three bytes in UTF-8 but only two cells.
    const std::int64_t limit64 = width > 0 ? width : static_cast<std::int64_t>(utf8_text.size());
    // Cells past the right edge are clipped; the limit only stops the text early.
    const int limit = static_cast<int>(std::min<std::int64_t>(limit64, 1 << 20));
    // The sum is made in 64 bits and capped, so a large column cannot overflow int.
    const int end = static_cast<int>(
        std::min<std::int64_t>(static_cast<std::int64_t>(column) + limit, 1 << 30));
    int col = column;
    std::size_t pos = 0;
    while (pos < utf8_text.size() && col < end) {
        const std::uint32_t ch = utf8_next(utf8_text, pos);
        const int w = char_width(ch);
        if (w == 0) continue;
        // A wide character that would cross the field's end or the right edge becomes one space
        // and ends the text; the fill below still pads the rest.
        if (w == 2 && col + 1 >= std::min(end, b.columns)) {
            store_cell(b, col, row, make_cell(attr, 0x20));
            ++col;
            break;
        }
        store_char(b, col, row, attr, ch, end);
        // Advances by the width, not by store_char's result, which is 0 past the right edge;
        // clipped characters thus still count.
        col += w;
    }
    if (fill != 0 && width > 0) {
        const std::uint16_t f = cp437_table[fill];
        while (col < end) store_cell(b, col++, row, make_cell(attr, f));
    }
    return col - column;
}

void write_cells(cell_buffer& b, int column, int row, std::span<const std::uint16_t> characters,
                 std::span<const std::uint8_t> attributes) {
    // Spans of unequal length are read only as far as the shorter one.
    const std::size_t n = std::min(characters.size(), attributes.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t col = static_cast<std::int64_t>(column) + static_cast<std::int64_t>(i);
        if (col >= b.columns) break;
        store_cell(b, static_cast<int>(col), row, make_cell(attributes[i], characters[i]));
    }
}

// Accepts any slice of packed cells, even one that begins in the middle of a wide character: that
// stray right half becomes a space.
void write_packed(cell_buffer& b, int column, int row, std::span<const console_cell> packed) {
    for (std::size_t i = 0; i < packed.size(); ++i) {
        const std::int64_t col = static_cast<std::int64_t>(column) + static_cast<std::int64_t>(i);
        if (col >= b.columns) break;
        const console_cell c = packed[i];
        if (cell_is_continuation(c)) {
            // a continuation is kept only right after the wide character it belongs to
            if (i > 0 && col > 0 && !cell_is_continuation(packed[i - 1]) &&
                char_width(cell_char(packed[i - 1])) == 2 && b.inside(static_cast<int>(col), row))
                put_continuation(b, static_cast<int>(col), row, cell_attr(c));
            else
                store_cell(b, static_cast<int>(col), row, make_cell(cell_attr(c), 0x20));
            continue;
        }
        // Flags from the source are stripped; a continuation mark enters the buffer only through
        // put_continuation.
        store_cell(b, static_cast<int>(col), row, c & ~CELL_FLAGS);
    }
}

void clear_screen(cell_buffer& b) {
    std::fill(b.cells.begin(), b.cells.end(), CELL_BLANK);
}

void clear_run(cell_buffer& b, int background, int column, int row, int count) {
    // The background goes in the high four bits and foreground 7 in the low ones: background 1
    // gives 0x17.
    const std::uint8_t attr = static_cast<std::uint8_t>(((background & 0x0F) << 4) | 7);
    for (int i = 0; i < count; ++i) {
        if (column + i >= b.columns) break;
        store_cell(b, column + i, row, make_cell(attr, 0x20));
    }
}

void set_foreground(cell_buffer& b, std::uint8_t attr, int column, int row) {
    if (!b.inside(column, row)) return;
    console_cell& c = b.cells[cell_index(b, column, row)];
    const std::uint8_t a = static_cast<std::uint8_t>((cell_attr(c) & 0xF0) | (attr & 0x0F));
    // Replaces only the attribute byte, bits 16 to 23, so the character and a continuation mark
    // survive. Attribute 0x1F with a new foreground 0x0E becomes 0x1E. The two halves of a wide
    // character are coloured separately.
    c = (c & 0xFF00FFFFu) | (static_cast<console_cell>(a) << 16);
}

void set_background(cell_buffer& b, int colour, int column, int row) {
    if (!b.inside(column, row)) return;
    console_cell& c = b.cells[cell_index(b, column, row)];
    const std::uint8_t a =
        static_cast<std::uint8_t>((cell_attr(c) & 0x0F) | ((colour & 0x0F) << 4));
    c = (c & 0xFF00FFFFu) | (static_cast<console_cell>(a) << 16);
}

// Outside the buffer the result is 0, the same as for a cell with background 0.
int get_background(const cell_buffer& b, int column, int row) {
    if (!b.inside(column, row)) return 0;
    return cell_attr(b.cells[cell_index(b, column, row)]) >> 4;
}

void scroll_up(cell_buffer& b, int count) {
    if (count <= 0) return;
    // A count of b.rows or more moves nothing and blanks every cell. Otherwise, with 80 columns
    // and a count of 1, cells from 80 on move to the start and the last 80 become blank.
    const int n = std::min(count, b.rows);
    const std::size_t shift = cell_index(b, 0, n);
    std::move(b.cells.begin() + static_cast<std::ptrdiff_t>(shift), b.cells.end(), b.cells.begin());
    std::fill(b.cells.end() - static_cast<std::ptrdiff_t>(shift), b.cells.end(), CELL_BLANK);
}

// Writes text from line_row on, wrapping at the right edge, and leaves line_row at the row for the
// next line. With 80 columns, 100 narrow characters fill one row and 20 cells of the next, whose
// other 60 are blanked. Empty text still uses up one blank row.
void print_line(cell_buffer& b, int& line_row, std::string_view utf8_text) {
    if (b.columns <= 0 || b.rows <= 0) return;
    std::size_t pos = 0;
    do {
        // The caller keeps line_row between calls, and it may lie outside the buffer's present
        // height.
        line_row = std::clamp(line_row, 0, b.rows - 1);
        int col = 0;
        while (pos < utf8_text.size() && col < b.columns) {
            std::size_t next = pos;
            const std::uint32_t ch = utf8_next(utf8_text, next);
            const int w = char_width(ch);
            if (w == 2 && col + 1 >= b.columns) break;  // goes whole onto the next row
            pos = next;
            col += store_char(b, col, line_row, ATTR_NEUTRAL, ch, b.columns);
        }
        while (col < b.columns) store_cell(b, col++, line_row, CELL_BLANK);
        // On the bottom row the text is scrolled up after it is written, so line_row stays there
        // and points at a blank row.
        if (line_row >= b.rows - 1)
            scroll_up(b, 1);
        else
            ++line_row;
    } while (pos < utf8_text.size());
}

// Copies the buffer from its first cell on, row by row, up to the shortest of the three lengths.
// The arrays hold 16-bit characters, so one above 0xFFFF is saved as CHAR_REPLACEMENT.
void save_region(const cell_buffer& b, std::span<std::uint16_t> characters,
                 std::span<std::uint8_t> attributes) {
    const std::size_t n = std::min({b.cells.size(), characters.size(), attributes.size()});
    for (std::size_t i = 0; i < n; ++i) {
        // a continuation cell reads back as character 0, so the arrays stay one cell per column
        const std::uint32_t ch = cell_is_continuation(b.cells[i]) ? 0 : cell_char(b.cells[i]);
        characters[i] = ch > 0xFFFF ? CHAR_REPLACEMENT : static_cast<std::uint16_t>(ch);
        attributes[i] = cell_attr(b.cells[i]);
    }
}

// Reverses save_region and expects a buffer with the same number of columns, because positions are
// worked out from the index alone.
void restore_region(cell_buffer& b, std::span<const std::uint16_t> characters,
                    std::span<const std::uint8_t> attributes) {
    const std::size_t n = std::min({b.cells.size(), characters.size(), attributes.size()});
    for (std::size_t i = 0; i < n; ++i) {
        const int column = static_cast<int>(i % static_cast<std::size_t>(b.columns));
        const int row = static_cast<int>(i / static_cast<std::size_t>(b.columns));
        const std::uint16_t ch = characters[i];
        // A saved 0 becomes a right half only if the wide character before it was really stored in
        // the cell to the left, on the same row; otherwise it is stored as an ordinary character
        // 0.
        if (ch == 0 && i > 0 && column > 0 && char_width(characters[i - 1]) == 2 &&
            !cell_is_continuation(b.cells[i - 1]) &&
            cell_char(b.cells[i - 1]) == characters[i - 1]) {
            put_continuation(b, column, row, attributes[i]);
            continue;
        }
        if (char_width(ch) == 2) {
            // A wide character in the last column, or at the end of the saved data, has no place
            // for its right half and becomes a space.
            if (column + 1 < b.columns && i + 1 < n) {
                store_cell(b, column, row, make_cell(attributes[i], ch));
            } else {
                store_cell(b, column, row, make_cell(attributes[i], 0x20));
            }
            continue;
        }
        store_cell(b, column, row, make_cell(attributes[i], ch));
    }
}

console_cell pack_cp437_char(std::uint8_t attr, std::uint8_t ch) {
    return make_cell(attr, cp437_table[ch]);
}

std::vector<console_cell> pack_cp437_text(std::uint8_t attr, std::string_view text,
                                          std::size_t max_len) {
    std::vector<console_cell> out;
    const std::size_t n = std::min(text.size(), max_len);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(pack_cp437_char(attr, static_cast<std::uint8_t>(text[i])));
    return out;
}

// Returns exactly |width| cells. A positive width keeps the start of the text, a negative one its
// end: "abcdefgh" with -5 gives "defgh".
std::vector<console_cell> pack_utf8_text(std::uint8_t attr, std::string_view utf8_text, int width) {
    const bool keep_end = width < 0;
    // Negating in 64 bits keeps the smallest int from overflowing.
    const std::size_t cells =
        static_cast<std::size_t>(keep_end ? -static_cast<std::int64_t>(width) : width);
    std::vector<std::uint32_t> chars;
    for (std::size_t pos = 0; pos < utf8_text.size();) {
        const std::uint32_t ch = utf8_next(utf8_text, pos);
        // Zero-width characters are dropped here, so each entry left takes one or two cells.
        if (char_width(ch) != 0) chars.push_back(ch);
    }
    std::size_t first = 0;
    if (keep_end) {
        // walk back from the end until the cells are used up
        std::size_t used = 0;
        first = chars.size();
        while (first > 0) {
            const std::size_t w = static_cast<std::size_t>(char_width(chars[first - 1]));
            if (used + w > cells) break;
            used += w;
            --first;
        }
    }
    std::vector<console_cell> out;
    out.reserve(cells);
    for (std::size_t i = first; i < chars.size() && out.size() < cells; ++i) {
        const int w = char_width(chars[i]);
        if (w == 2) {
            // A wide character is not split: with width 3, two of them give the first one and a
            // padding space.
            if (out.size() + 2 > cells) break;
            out.push_back(make_cell(attr, chars[i]));
            out.push_back(make_cell(attr, 0) | CELL_CONTINUATION);
        } else {
            out.push_back(make_cell(attr, chars[i]));
        }
    }
    while (out.size() < cells) out.push_back(make_cell(attr, 0x20));
    return out;
}

}  // namespace korvane
