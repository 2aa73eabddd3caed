#pragma once
// The main display: the status area (panel, analyser, time, meter) and the browser with the
// two sides, drawn on the console by request bits. In plain form (no full-screen bit) it keeps
// one status row at the bottom of the scrolling console output.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "display/console_cells.h"
#include "sched/messages.h"

namespace korvane {

struct main_state;
struct playlist_side;

inline constexpr int PANEL_WIDTH = 48;
inline constexpr int PANEL_HEIGHT = 11;
inline constexpr int PANEL_MAX_COLUMN = 128;
// Below this the full screen shows a notice instead of the layout.
inline constexpr int DISPLAY_MIN_COLUMNS = 20;
inline constexpr int DISPLAY_MIN_ROWS = 8;
inline constexpr std::string_view DISPLAY_TOO_SMALL = "Window too small";

struct display_geometry {
    int columns = 0;
    int rows = 0;
    bool too_small = false;
    int status_height = 0;  // rows 0 .. status_height - 1 belong to the status area
    int panel_column = 0;
    bool panel = false;
    bool analyser = false;
    int analyser_width = 0;
    int analyser_rows = 0;
    int position_bar_row = -1;  // -1: none
    int bottom_bar_row = -1;
    int editor_begin = 0;    // the extra rows above the browser that fit (EditorBegin or less)
    int browser_top = 0;     // the top border row
    int browser_bottom = 0;  // the bottom border row
    bool side_by_side = true;
    int border = 0;  // border column (side by side) or row (stacked)
};

// Computes the layout for a screen; pure, for tests.
display_geometry display_compute_geometry(int columns, int rows, std::int32_t display_mode,
                                          std::int32_t desktop_mode, int editor_begin,
                                          int side_border, bool tabs_shown);

// Start-up: hides the cursor, in full-screen form takes the terminal's whole screen, installs
// the message sink and requests the first full redraw.
void display_init(main_state& ms);
// The display's timers: the refresh runs when refresh bits are requested, a key or a resize
// comes; the time display 19 times a second while what it shows changes, and otherwise only
// when its shown values can change (a timed message's end) or the refresh sets it going.
void display_register_timers(main_state& ms);
void display_refresh(main_state& ms);
// True when a value behind the time fields, the meter or the analyser changed since the last
// call (the screen may change on the next one too).
bool display_time(main_state& ms);
void display_close();

void display_message(int line, bool highlight, std::string_view text);
void display_message_timed(std::string_view text);
void display_message_hold(int line, bool highlight, std::string_view text);
void display_message_clear();
void display_print(std::string_view text);
void display_info_field(bool highlight, std::string_view text);
void display_info_clear();
void display_percent(main_state& ms);

// Browser helpers for the keyboard control.
void display_move_border(int step);
int display_page_size(int panel);
void display_center_cursor(playlist_side& side, int panel);

// What tests look at.
const display_geometry& display_current_geometry();

// The list cell under a screen cell, as the browser draws it: the panel (0 left or top, 1
// right or bottom) and the row's entry index in that panel's current side (which may be past
// its last entry). False outside the lists' rows (borders, titles, tabs).
struct list_cell {
    int panel = 0;
    std::int32_t index = 0;
};
bool display_list_cell_at(main_state& ms, int column, int row, list_cell& out);
// The plain form's status row as composed (cells with attributes).
const std::vector<console_cell>& display_plain_status();
// Back to the state before display_init (tests).
void display_reset();

}  // namespace korvane
