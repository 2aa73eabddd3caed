#pragma once
// Turning the cell buffer into terminal output: a diff against a shadow of what the terminal
// shows, written as cursor moves, colour changes and UTF-8 text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "display/console_cells.h"

namespace korvane {

inline constexpr int CURSOR_SHAPE_HIDDEN = 0x2000;
inline constexpr int CURSOR_SHAPE_BLOCK = 7;

// What the terminal shows, as far as this program knows.
struct terminal_shadow {
    static constexpr console_cell UNKNOWN = 0xFFFFFFFFu;
    int columns = 0;
    int rows = 0;
    std::vector<console_cell> shown;  // the rendered cells; UNKNOWN forces a write
    // The buffer's cells as they were at the last flush; empty when unknown. A row whose cells
    // did not change renders as it did, so the flush skips it without looking at its cells.
    std::vector<console_cell> source;
    int cursor_column = -1;  // -1: unknown
    int cursor_row = -1;
    int attr = -1;            // current colours; -1 unknown
    int cursor_visible = -1;  // -1 unknown, 0, 1
    int cursor_shape = -1;
    std::string title;
    std::string title_source;  // the title as asked for, before it was made safe
    bool title_known = false;

    // Forgets everything: the next flush redraws the whole screen.
    void invalidate(int new_columns, int new_rows);
};

// Where the program wants the cursor after a flush.
struct cursor_request {
    int column = 0;
    int row = 0;
    int shape = CURSOR_SHAPE_HIDDEN;  // CURSOR_SHAPE_HIDDEN hides it
};

// The cell as it will appear: the character a terminal can print (controls as their symbols,
// unprintable characters as U+FFFD, a wide character without its continuation as a blank).
console_cell rendered_cell(const cell_buffer& b, int column, int row);

// Appends to `out` the bytes that make the terminal show `b`, and updates the shadow.
// A shadow of another size is invalidated first. The title is sent when it changed.
void render_flush(const cell_buffer& b, terminal_shadow& shadow, const cursor_request& cursor,
                  std::string_view title, std::string& out);

// The colour sequence for an attribute byte.
void append_sgr(std::string& out, std::uint8_t attr);
// UTF-8 of a character (U+FFFD for one past U+10FFFF).
void append_utf8(std::string& out, std::uint32_t ch);
// A title safe to send: no controls, at most max_bytes bytes.
std::string sanitize_title(std::string_view utf8_title, std::size_t max_bytes);

}  // namespace korvane
