// The open dialog windows: a stack whose top takes the keys, the screen behind them, the
// periodic redraw, and the message helpers.
//
// While a window is open the display draws into an off-screen copy of the screen; each tick
// the copy is put on the screen with the windows over it. When the last window goes the copy
// (the screen as it was, with anything the display drew since) becomes the screen again.
#include <algorithm>
#include <cmath>

#include "config/key_table.h"
#include "sched/messages.h"
#include "sched/timer.h"
#include "display/console.h"
#include "display/dialog.h"
#include "platform/clock.h"

namespace korvane {

namespace {

constexpr double REDRAWS_PER_SECOND = 19.0;

struct window_stack {
    // Shared only so that a window whose callback closes it stays whole until the call returns.
    std::vector<std::shared_ptr<dialog_window>> windows;
    cell_buffer behind;  // what the display draws into while windows are open
    cell_buffer* saved_target = nullptr;
    cursor_request saved_cursor;
    bool screen_taken = false;
    bool own_full_screen = false;  // the windows put the plain console into full screen
    bool timer_added = false;
    dialog_id next_id = 1;
};

window_stack& stack() {
    static window_stack s;
    return s;
}

std::uint32_t redraw_period_ticks() {
    return static_cast<std::uint32_t>(std::lround(TICKS_PER_SECOND / REDRAWS_PER_SECOND));
}

void take_screen() {
    window_stack& s = stack();
    if (s.screen_taken) return;
    console_state& con = the_console();
    if (con.tty && !con.full_screen) {
        // A plain scrolling console cannot hold a window: it is shown on the full screen,
        // over a blank one, and the user's lines come back when it closes.
        console_save_screen();
        clear_screen(con.screen);
        s.own_full_screen = true;
    }
    s.saved_target = con.target;
    s.saved_cursor = con.cursor;
    s.behind = console_target();
    console_set_target(&s.behind);
    s.screen_taken = true;
    s.timer_added = timer_add(dialog_timer, nullptr, TIMER_PERIODIC, redraw_period_ticks()) >= 0;
}

void give_screen_back() {
    window_stack& s = stack();
    if (!s.screen_taken) return;
    console_state& con = the_console();
    if (s.timer_added) timer_remove(dialog_timer, nullptr);
    s.timer_added = false;
    console_set_target(s.saved_target);
    cell_buffer& dest = console_target();
    if (dest.columns == s.behind.columns && dest.rows == s.behind.rows)
        dest.cells = s.behind.cells;
    else
        request_refresh(REFRESH_ALL);  // the size changed under the window
    con.cursor = s.saved_cursor;
    s.behind = cell_buffer{};
    s.screen_taken = false;
    if (s.own_full_screen) {
        s.own_full_screen = false;
        console_restore_screen();
        return;
    }
    console_flush();
}

int find_index(dialog_id id) {
    const auto& ws = stack().windows;
    for (std::size_t i = 0; i < ws.size(); ++i)
        if (ws[i]->id == id) return static_cast<int>(i);
    return -1;
}

// Takes the window off the stack, runs its callback when due, frees it, and gives the screen
// back when it was the last one. The callback may open new windows.
void finish_window(int index, bool run_callback, std::uint16_t key) {
    window_stack& s = stack();
    if (index < 0 || index >= static_cast<int>(s.windows.size())) return;
    std::shared_ptr<dialog_window> w = std::move(s.windows[static_cast<std::size_t>(index)]);
    s.windows.erase(s.windows.begin() + index);
    if (run_callback && w->callback) {
        dialog_callback cb = std::move(w->callback);
        cb(*w, key);
    }
    w.reset();
    if (s.windows.empty())
        give_screen_back();
    else
        dialog_tick();
}

void compose_screen() {
    window_stack& s = stack();
    if (!s.screen_taken) return;
    console_state& con = the_console();
    cell_buffer& screen = con.screen;
    if (s.behind.columns != screen.columns || s.behind.rows != screen.rows) {
        // The terminal was resized: the display draws everything again at the new size.
        s.behind.resize(screen.columns, screen.rows);
        for (auto& w : s.windows) dialog_layout(*w, screen.columns, screen.rows);
        request_refresh(REFRESH_ALL);
    }
    screen.cells = s.behind.cells;
    for (const auto& w : s.windows) dialog_compose(*w, screen);
    const dialog_window* top = s.windows.empty() ? nullptr : s.windows.back().get();
    if (top && top->cursor_column >= 0) {
        con.cursor.column = top->cursor_column + top->column;
        con.cursor.row = top->cursor_row + top->row;
        con.cursor.shape = DLG_CURSOR_SHAPE;
    } else {
        con.cursor.shape = CURSOR_SHAPE_HIDDEN;
    }
}

}  // namespace

dialog_id dialog_show(std::unique_ptr<dialog_window> w) {
    if (!w) return 0;
    console_state& con = the_console();
    const int columns = con.screen.columns > 0 ? con.screen.columns : con.columns;
    const int rows = con.screen.rows > 0 ? con.screen.rows : con.rows;
    if (columns <= 0 || rows <= 0) return 0;
    take_screen();
    window_stack& s = stack();
    w->id = s.next_id++;
    w->opened_ms = platform::clock_ms();
    dialog_layout(*w, columns, rows);
    const dialog_id id = w->id;
    s.windows.push_back(std::shared_ptr<dialog_window>(std::move(w)));
    dialog_tick();
    return id;
}

int dialog_reopen(dialog_id id, std::uint32_t flags, std::string_view title,
                  dialog_callback callback) {
    dialog_window* w = dialog_find(id);
    if (!w) return DLG_ERR_NO_WINDOW;
    w->flags = flags;
    w->title.assign(title.substr(0, 900));
    w->callback = std::move(callback);
    w->items.clear();
    w->button_count = 0;
    w->next_row = 0;
    w->focus = -1;
    w->named_focus = -1;
    w->scrolls = false;
    w->scroll = 0;
    w->overwrite = false;
    w->opened_ms = platform::clock_ms();
    return DLG_OK;
}

int dialog_show_again(dialog_id id) {
    dialog_window* w = dialog_find(id);
    if (!w) return DLG_ERR_NO_WINDOW;
    const cell_buffer& screen = the_console().screen;
    dialog_layout(*w, screen.columns, screen.rows);
    dialog_tick();
    return DLG_OK;
}

int dialog_close(dialog_id id) {
    const int index = find_index(id);
    if (index < 0) return DLG_ERR_NO_WINDOW;
    finish_window(index, false, KEY_NONE);
    return DLG_OK;
}

dialog_window* dialog_current() {
    auto& ws = stack().windows;
    return ws.empty() ? nullptr : ws.back().get();
}

dialog_window* dialog_find(dialog_id id) {
    const int index = find_index(id);
    return index < 0 ? nullptr : stack().windows[static_cast<std::size_t>(index)].get();
}

bool dialog_is_open(dialog_id id) {
    return id != 0 && find_index(id) >= 0;
}

int dialog_count() {
    return static_cast<int>(stack().windows.size());
}

bool dialog_takes_text() {
    const dialog_window* w = dialog_current();
    if (!w || w->focus < 0 || static_cast<std::size_t>(w->focus) >= w->items.size()) return false;
    return w->items[static_cast<std::size_t>(w->focus)].kind == DIK_INPUT;
}

void dialog_close_all() {
    window_stack& s = stack();
    while (!s.windows.empty()) {
        s.windows.pop_back();
    }
    give_screen_back();
}

bool dialog_take_key_value(std::uint32_t value) {
    window_stack& s = stack();
    if (s.windows.empty()) return false;
    const std::shared_ptr<dialog_window> keep = s.windows.back();
    dialog_window& w = *keep;
    std::uint16_t cb_key = value & 0xFFFF;
    const dialog_key_outcome out = dialog_handle_key_value(w, value, &cb_key);
    if (out.result == DKR_CLOSE) {
        finish_window(static_cast<int>(s.windows.size()) - 1, out.callback_due, cb_key);
        return true;
    }
    if (out.pressed >= 0 && out.callback_due && w.callback) {
        // A window that stays open when its buttons are pressed tells its owner each time.
        dialog_callback cb = w.callback;
        const dialog_id id = w.id;
        cb(w, cb_key);
        if (!dialog_is_open(id)) return true;
    }
    dialog_tick();
    return true;
}

bool dialog_take_key(std::uint16_t code) {
    return dialog_take_key_value(code);
}

void dialog_tick() {
    window_stack& s = stack();
    if (!s.screen_taken) return;
    // Timed windows close by themselves; their callbacks see no key.
    const std::uint64_t now = platform::clock_ms();
    for (int i = static_cast<int>(s.windows.size()) - 1; i >= 0; --i) {
        if (i >= static_cast<int>(s.windows.size())) continue;
        const dialog_window& w = *s.windows[static_cast<std::size_t>(i)];
        if ((w.flags & DLG_TIMED) && now >= w.opened_ms + DLG_TIMED_CLOSE_MS) {
            finish_window(i, !(w.flags & DLG_CONFIRM), KEY_NONE);
            return;  // finish_window redrew or gave the screen back
        }
    }
    // Progress bars move without keys.
    for (auto& w : s.windows)
        for (const auto& it : w->items)
            if (it.kind == DIK_PROGRESS) {
                dialog_draw(*w);
                break;
            }
    compose_screen();
    console_flush();
}

void dialog_timer(void*) {
    dialog_tick();
}

void dialog_poll_keys() {
    while (dialog_count() > 0 && key_pending()) dialog_take_key_value(key_get());
}

// ---- Message helpers ------------------------------------------------------------------------

namespace {

dialog_id show_message_window(std::uint32_t flags, std::string_view title, std::string_view text,
                              std::span<const dialog_button_def> buttons,
                              dialog_callback callback) {
    auto w = dialog_open(flags, title, std::move(callback));
    dialog_add_text(*w, DIF_CENTRE, 0, -1, "");
    dialog_add_text(*w, DIF_CENTRE, 0, -1, text);
    if (!buttons.empty()) {
        dialog_add_text(*w, DIF_CENTRE, 0, -1, "");
        dialog_add_buttons(*w, 0, -1, -1, buttons);
    } else {
        dialog_add_text(*w, DIF_CENTRE, 0, -1, "");
    }
    return dialog_show(std::move(w));
}

}  // namespace

dialog_id message_timed(std::string_view text) {
    return show_message_window(DLG_TIMED_MESSAGE, {}, text, {}, {});
}

dialog_id message_ok(std::string_view text) {
    return show_message_window(DLG_TIMED_MESSAGE, {}, text, dialog_buttons_ok(), {});
}

dialog_id error_timed(std::string_view text) {
    return show_message_window(DLG_TIMED_ERROR, {}, text, {}, {});
}

dialog_id error_ok(std::string_view text) {
    return show_message_window(DLG_ERROR_OK, " Error ", text, dialog_buttons_ok(), {});
}

dialog_id error_titled(std::string_view title, std::string_view text) {
    return show_message_window(DLG_ERROR_OK, title, text, dialog_buttons_ok(), {});
}

dialog_id error_confirm(std::string_view text, std::function<void()> on_confirm) {
    dialog_callback cb;
    if (on_confirm) cb = [f = std::move(on_confirm)](dialog_window&, std::uint16_t) { f(); };
    return show_message_window(DLG_ERROR_CONFIRM, " Error ", text, dialog_buttons_ok_yes(),
                               std::move(cb));
}

dialog_id question(std::uint32_t flags, std::string_view title, std::string_view text,
                   std::function<void()> on_yes) {
    dialog_callback cb;
    if (on_yes) cb = [f = std::move(on_yes)](dialog_window&, std::uint16_t) { f(); };
    return show_message_window(flags | DLG_QUESTION, title, text, dialog_buttons_yes_no(),
                               std::move(cb));
}

dialog_id text_window(std::uint32_t flags, std::string_view title, std::string_view text) {
    auto w = dialog_open(flags | DLG_ANY_KEY, title);
    w->scrolls = true;
    dialog_add_text(*w, 0, 0, -1, text);
    return dialog_show(std::move(w));
}

dialog_id progress_window(std::string_view title, std::string_view text, dialog_progress values) {
    auto w = dialog_open(DLG_KEEP_OPEN, title);
    dialog_add_text(*w, 0, 0, -1, text);
    dialog_add_progress(*w, 0, -1, 0, std::move(values));
    // Only ESC (which always closes) ends it from the keyboard; its owner closes it when done.
    dialog_add_buttons(*w, 0, 0, -1,
                       std::span<const dialog_button_def>(dialog_buttons_default().subspan(2, 1)));
    return dialog_show(std::move(w));
}

}  // namespace korvane
