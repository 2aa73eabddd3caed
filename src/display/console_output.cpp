/*
 * Brings a terminal in line with the cell buffer at the cost of as few bytes as it can.
 * render_flush skips rows equal to the last flushed source, turns the cells of the others into
 * what a terminal can print with rendered_cell, and writes just those that differ from the shadow.
 * Cursor position, colours, visibility, shape and title live in the shadow too, so each sequence
 * is sent when that state changes. The shadow is updated while the bytes are appended, so the
 * output must reach the terminal complete and in order; otherwise invalidate has to come before
 * the next flush.
 */
#include "display/console_output.h"

#include <algorithm>

#include "display/cp437.h"

namespace korvane {

namespace {

// Console colour numbers (blue is 1, red 4) to terminal colour numbers (red is 1, blue 4).
constexpr std::uint8_t ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// DEL needs its own glyph because cp437_table leaves 127 as 127.
constexpr std::uint16_t GLYPH_DEL = 0x2302;
// Rewriting a few unchanged cells costs less than a cursor move over them.
constexpr int MAX_REWRITE_GAP = 4;

// Digits come out lowest first and are pushed in reverse; a negative number is written as 0. The
// do loop makes 0 yield one digit.
void append_number(std::string& out, int n) {
    char buf[12];
    int len = 0;
    unsigned v = static_cast<unsigned>(n < 0 ? 0 : n);
    do {
        buf[len++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (len > 0) out.push_back(buf[--len]);
}

// The order matters: 0 would stay 0 in the table, and controls must get their symbols before the
// width test turns them into U+FFFD.
std::uint32_t printable_char(std::uint32_t ch) {
    if (ch == 0) return 0x20;
    if (ch < 0x20) return cp437_table[ch];
    if (ch == 0x7F) return GLYPH_DEL;
    const int w = char_width_raw(ch);
    if (w <= 0) return CHAR_REPLACEMENT;  // C1, surrogates, unassigned, stray combining marks
    return ch;
}

}  // namespace

void terminal_shadow::invalidate(int new_columns, int new_rows) {
    columns = new_columns;
    rows = new_rows;
    // UNKNOWN has flag bits that rendered_cell does not produce, so each cell compares as
    // different and is drawn.
    shown.assign(static_cast<std::size_t>(std::max(0, columns)) *
                     static_cast<std::size_t>(std::max(0, rows)),
                 UNKNOWN);
    // Without this, rows equal to the old source would be skipped although the terminal no longer
    // shows them.
    source.clear();
    cursor_column = cursor_row = -1;
    attr = -1;
    cursor_visible = -1;
    cursor_shape = -1;
    title_known = false;
}

// Wide pairs are checked from both halves, so a half without its partner becomes a space and the
// row keeps its width.
console_cell rendered_cell(const cell_buffer& b, int column, int row) {
    const console_cell c = b.get(column, row);
    const std::uint32_t raw = cell_char(c);
    if (raw >= 0x20 && raw < 0x7F && !cell_is_continuation(c))
        return c & ~CELL_FLAGS;  // plain ASCII
    const std::uint8_t attr = cell_attr(c);
    if (cell_is_continuation(c)) {
        const console_cell left = column > 0 ? b.get(column - 1, row) : 0;
        // The right half takes the left half's attribute, which makes it equal to the value
        // render_flush records after drawing the pair.
        if (column > 0 && !cell_is_continuation(left) && char_width_raw(cell_char(left)) == 2)
            return make_cell(cell_attr(left), 0) | CELL_CONTINUATION;
        return make_cell(attr, 0x20);
    }
    const std::uint32_t ch = printable_char(cell_char(c));
    if (char_width(ch) == 2) {
        if (column + 1 < b.columns && cell_is_continuation(b.get(column + 1, row)))
            return make_cell(attr, ch);
        return make_cell(attr, 0x20);
    }
    return make_cell(attr, ch);
}

// Both colours are sent together, so nothing depends on the previous ones. Attribute 0x1E has
// foreground 14 and background 1: 90 + 3 and 40 + 4 give "93;44".
void append_sgr(std::string& out, std::uint8_t attr) {
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x0F;
    out += "\x1b[";
    append_number(out, (fg >= 8 ? 90 : 30) + ansi_colour[fg & 7]);
    out.push_back(';');
    append_number(out, (bg >= 8 ? 100 : 40) + ansi_colour[bg & 7]);
    out.push_back('m');
}

// For example, U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t ch) {
    if (ch > CHAR_LAST) ch = CHAR_REPLACEMENT;
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

std::string sanitize_title(std::string_view utf8_title, std::size_t max_bytes) {
    std::string out;
    for (std::size_t pos = 0; pos < utf8_title.size();) {
        std::uint32_t ch = utf8_next(utf8_title, pos);
        // A control inside the title could end the title sequence early. C0 controls and DEL
        // become spaces; other characters of width 0 or -1 become U+FFFD.
        if (char_width_raw(ch) <= 0) ch = (ch < 0x20 || ch == 0x7F) ? 0x20 : CHAR_REPLACEMENT;
        std::string one;
        append_utf8(one, ch);
        // The length is tested per whole character, so the cut never splits a UTF-8 form.
        if (out.size() + one.size() > max_bytes) break;
        out += one;
    }
    return out;
}

void render_flush(const cell_buffer& b, terminal_shadow& s, const cursor_request& cursor,
                  std::string_view title, std::string& out) {
    if (s.columns != b.columns || s.rows != b.rows || s.shown.size() != b.cells.size())
        s.invalidate(b.columns, b.rows);
    const std::size_t start_size = out.size();
    const bool want_visible = cursor.shape != CURSOR_SHAPE_HIDDEN;
    bool hid_for_drawing = false;

    const auto move_to = [&](int column, int row) {
        if (s.cursor_row == row && s.cursor_column == column) return;
        if (s.cursor_row == row && s.cursor_column >= 0 && column > s.cursor_column) {
            // Crossing three cells by rewriting takes 3 bytes, against 4 for the relative move
            // "ESC[3C".
            const int gap = column - s.cursor_column;
            bool rewrite = gap <= MAX_REWRITE_GAP;
            for (int c = s.cursor_column; rewrite && c < column; ++c) {
                // Rewriting must leave the screen as it is: the cell must be known, in the current
                // colours, and a one-byte character of width 1.
                const console_cell r = s.shown[static_cast<std::size_t>(c + row * b.columns)];
                rewrite = r != terminal_shadow::UNKNOWN && !cell_is_continuation(r) &&
                          cell_attr(r) == s.attr && cell_char(r) < 0x80 &&
                          char_width(cell_char(r)) == 1;
            }
            if (rewrite) {
                for (int c = s.cursor_column; c < column; ++c)
                    out.push_back(static_cast<char>(
                        cell_char(s.shown[static_cast<std::size_t>(c + row * b.columns)])));
            } else {
                out += "\x1b[";
                if (gap > 1) append_number(out, gap);
                out.push_back('C');
            }
        } else {
            // Terminal positions count from 1, and a missing column means the first.
            out += "\x1b[";
            append_number(out, row + 1);
            if (column > 0) {
                out.push_back(';');
                append_number(out, column + 1);
            }
            out.push_back('H');
        }
        s.cursor_column = column;
        s.cursor_row = row;
    };

    // The screen changes by a few fields at a time: most rows are as they were, and how a row
    // renders depends only on its own cells.
    const bool have_source = s.source.size() == b.cells.size();
    const std::size_t width = static_cast<std::size_t>(std::max(0, b.columns));
    for (int row = 0; row < b.rows; ++row) {
        const std::size_t first = static_cast<std::size_t>(row) * width;
        if (have_source && std::equal(b.cells.begin() + static_cast<std::ptrdiff_t>(first),
                                      b.cells.begin() + static_cast<std::ptrdiff_t>(first + width),
                                      s.source.begin() + static_cast<std::ptrdiff_t>(first)))
            continue;
        for (int col = 0; col < b.columns; ++col) {
            const std::size_t idx = static_cast<std::size_t>(col + row * b.columns);
            const console_cell r = rendered_cell(b, col, row);
            if (r == s.shown[idx]) continue;
            if (cell_is_continuation(r)) {
                // drawn together with its left half, which differs as well when this differs
                s.shown[idx] = r;
                continue;
            }
            // The cursor is hidden at the first cell really drawn, so a flush without changes
            // sends nothing for it.
            if (!hid_for_drawing && s.cursor_visible != 0) {
                out += "\x1b[?25l";
                s.cursor_visible = 0;
                hid_for_drawing = true;
            }
            move_to(col, row);
            if (s.attr != cell_attr(r)) {
                append_sgr(out, cell_attr(r));
                s.attr = cell_attr(r);
            }
            const std::uint32_t ch = cell_char(r);
            append_utf8(out, ch);
            s.shown[idx] = r;
            const int w = char_width(ch);
            // The terminal has painted both halves; recording the right one stops it from counting
            // as a difference later. The index stays in the row because rendered_cell rejects a
            // wide character in the last column.
            if (w == 2) s.shown[idx + 1] = make_cell(cell_attr(r), 0) | CELL_CONTINUATION;
            s.cursor_column = col + w;
            if (s.cursor_column >= b.columns)
                s.cursor_column = s.cursor_row = -1;  // wrap state differs by terminal
            if (w == 2) ++col;
        }
    }

    // Saved after the loop, since the row test above needs the previous flush's cells.
    s.source.assign(b.cells.begin(), b.cells.end());

    // An empty title is sent once a title is known, which clears it. Comparing with title_source
    // avoids sanitizing the same text at each flush.
    if ((!title.empty() || s.title_known) && !(s.title_known && title == s.title_source)) {
        s.title_source = std::string(title);
        const std::string t = sanitize_title(title, 240);
        if (!s.title_known || t != s.title) {
            out += "\x1b]2;";
            out += t;
            out.push_back('\x07');
            s.title = t;
            s.title_known = true;
        }
    }

    if (want_visible) {
        const int shape =
            cursor.shape == CURSOR_SHAPE_BLOCK ? 2 : 4;  // steady block / steady underline
        if (s.cursor_shape != shape) {
            out += "\x1b[";
            append_number(out, shape);
            out += " q";
            s.cursor_shape = shape;
        }
        // A request outside the buffer is pinned to the nearest edge; an empty buffer gives 0, 0.
        const int col = std::clamp(cursor.column, 0, std::max(0, b.columns - 1));
        const int row = std::clamp(cursor.row, 0, std::max(0, b.rows - 1));
        if (s.cursor_column != col || s.cursor_row != row) {
            // an absolute move: the cursor must land exactly, whatever the rewrite rule prefers
            out += "\x1b[";
            append_number(out, row + 1);
            out.push_back(';');
            append_number(out, col + 1);
            out.push_back('H');
            s.cursor_column = col;
            s.cursor_row = row;
        }
        if (s.cursor_visible != 1) {
            out += "\x1b[?25h";
            s.cursor_visible = 1;
        }
    } else if (s.cursor_visible != 0) {
        out += "\x1b[?25l";
        s.cursor_visible = 0;
    }
    (void)start_size;
}

}  // namespace korvane
