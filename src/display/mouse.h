#pragma once
// The mouse state fed by the terminal's mouse reports and read by the keyboard control.
#include <cstdint>

#include "display/key_decoder.h"

namespace korvane {

enum mouse_button : int { MOUSE_LEFT = 1, MOUSE_RIGHT = 2, MOUSE_MIDDLE = 4, MOUSE_WHEEL = 8 };
enum mouse_click_kind : int { CLICK_NONE = 0, CLICK_SINGLE = 1, CLICK_DOUBLE = 2 };

// A second press of the same button on the same cell within this time is a double click; a
// release this long after the press counts as a click of a button with a secondary function.
inline constexpr std::uint32_t MOUSE_CLICK_MIN_CS = 3;
inline constexpr std::uint32_t MOUSE_CLICK_MAX_CS = 23;

struct mouse_state {
    int column = 0;
    int row = 0;
    int held = 0;          // mouse_button, 0 none
    int wheel = 0;         // -2 per step up, +2 per step down
    int click_button = 0;  // the recorded click
    int click_kind = CLICK_NONE;
    int click_column = 0;
    int click_row = 0;
    std::uint32_t press_cs = 0;  // time of the press, hundredths of a second
    bool event_mark = false;     // a mouse event arrived since the last press was handled
    bool activity = false;       // input activity (for the idle time)
    // Buttons (mouse_button bits) that have a secondary function: their single click is
    // recorded at the release instead of the press. Set by the keyboard control.
    int secondary_buttons = 0;

    // press tracking
    int press_button = 0;
    int press_column = 0;
    int press_row = 0;
    bool moved_since_press = false;
    bool have_last_press = false;
    int last_press_button = 0;
    int last_press_column = 0;
    int last_press_row = 0;
    std::uint32_t last_press_cs = 0;
};

void mouse_apply(mouse_state& m, const mouse_report& r, std::uint32_t now_cs);

}  // namespace korvane
