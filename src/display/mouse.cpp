/*
 * Folds decoded mouse reports into one mouse_state: the position first, then wheel, motion,
 * release or press, tested in that order. A press stores its time and cell, and the next press or
 * the release is judged against them to record a single or double click. Times are in hundredths
 * of a second.
 */
#include "display/mouse.h"

namespace korvane {

namespace {

constexpr int SGR_WHEEL = 64;
constexpr int SGR_MOTION = 32;
constexpr int SGR_EXTRA = 128;

// The low two bits pick the button; 3 means none and gives 0, which mouse_apply takes as a release
// when no motion bit is set.
int button_of(int code) {
    if (code & SGR_EXTRA) return MOUSE_MIDDLE;  // the fourth and fifth buttons
    switch (code & 3) {
        case 0:
            return MOUSE_LEFT;
        case 1:
            return MOUSE_MIDDLE;
        case 2:
            return MOUSE_RIGHT;
        default:
            return 0;
    }
}

void record_click(mouse_state& m, int button, int kind) {
    m.click_button = button;
    m.click_kind = kind;
    m.click_column = m.column;
    m.click_row = m.row;
}

}  // namespace

void mouse_apply(mouse_state& m, const mouse_report& r, std::uint32_t now_cs) {
    // Must compare before the position is overwritten below, or a drag would pass for a click.
    if (r.column != m.column || r.row != m.row) m.moved_since_press = true;
    m.column = r.column;
    m.row = r.row;
    m.activity = true;
    m.event_mark = true;

    if (r.button & SGR_WHEEL) {
        if (r.release) return;
        m.held = MOUSE_WHEEL;
        m.wheel += (r.button & 1) ? 2 : -2;
        return;
    }
    const int button = button_of(r.button);
    if (r.button & SGR_MOTION) {
        // a motion report names the held button, or none
        if (button == 0) m.held = 0;
        return;
    }
    if (r.release || button == 0) {
        if (m.press_button != 0) {
            // Unsigned subtraction stays right when the clock wraps between press and release.
            const std::uint32_t elapsed = now_cs - m.press_cs;
            if ((m.secondary_buttons & m.press_button) && !m.moved_since_press &&
                elapsed >= MOUSE_CLICK_MIN_CS && elapsed <= MOUSE_CLICK_MAX_CS)
                record_click(m, m.press_button, CLICK_SINGLE);
        }
        m.press_button = 0;
        m.held = 0;
        return;
    }
    // a press
    m.held = button;
    const bool same_cell = m.have_last_press && m.last_press_button == button &&
                           m.last_press_column == r.column && m.last_press_row == r.row;
    // Presses at 100 and 123 differ by 23 and make a double click; at 124 the second counts as a
    // first press.
    if (same_cell && now_cs - m.last_press_cs <= MOUSE_CLICK_MAX_CS) {
        record_click(m, button, CLICK_DOUBLE);
        m.have_last_press = false;  // a third press starts over
    } else {
        if (!(m.secondary_buttons & button)) record_click(m, button, CLICK_SINGLE);
        m.have_last_press = true;
        m.last_press_button = button;
        m.last_press_column = r.column;
        m.last_press_row = r.row;
        m.last_press_cs = now_cs;
    }
    m.press_button = button;
    m.press_cs = now_cs;
    m.press_column = r.column;
    m.press_row = r.row;
    m.moved_since_press = false;
}

}  // namespace korvane
