// The exit question, the command shell, the help window and the mouse clicks of the player.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "config/key_table.h"
#include "config/settings.h"
#include "core/main_state.h"
#include "sched/messages.h"
#include "sched/timer.h"
#include "display/console.h"
#include "display/dialog.h"
#include "display/display.h"
#include "display/key_dispatch.h"
#include "platform/system_actions.h"
#include "platform/terminal.h"
#include "playlist/playlist.h"

namespace korvane {

namespace {

// ESC = puts the terminal's keypad into application mode, ESC > back into numeric mode, which
// another program expects to find.
constexpr std::string_view kKeypadOn = "\x1b=";
constexpr std::string_view kKeypadOff = "\x1b>";

// The shell runs on a thread of its own, so the timer processing (and with it the playing)
// goes on while it waits. The poll gives the terminal back once the thread has ended.
struct shell_run {
    std::thread thread;
    // Set with release order after status is written and read with acquire order, so whoever sees
    // true also sees the final status.
    std::atomic<bool> done{false};
    bool was_full_screen = false;
    // Negative when the shell could not be started; key_shell_finish turns that into a message.
    int status = 0;
};
// Set from key_shell_start until key_shell_finish has the terminal back. While it is set, a second
// shell is refused.
std::unique_ptr<shell_run> g_shell;

void write_terminal(std::string_view bytes) {
    const console_state& c = the_console();
    // Output that is not a terminal gets no control sequences.
    if (c.tty && c.out_fd >= 0) platform::terminal_write(c.out_fd, bytes);
}

// Hands the terminal to another program: the user's screen back, cooked input, cursor shown.
void terminal_hand_over() {
    // The display is frozen before anything else, so that no drawing lands on the screen of the
    // other program. g_shell must already exist, as the full-screen state is kept in it.
    runtime_flags.fetch_or(RT_DISPLAY_FROZEN, std::memory_order_acq_rel);
    dialog_close_all();
    console_state& c = the_console();
    // Noted before the screen is restored, so that terminal_take_back knows whether to enter full
    // screen again.
    g_shell->was_full_screen = c.full_screen;
    if (c.full_screen) console_restore_screen();
    write_terminal(kKeypadOff);
    console_cursor_shape(DLG_CURSOR_SHAPE);
    if (c.tty) platform::terminal_restore_raw();
}

// Takes the terminal again: raw input, the full-screen display as it was, everything redrawn.
void terminal_take_back() {
    console_state& c = the_console();
    if (c.tty) platform::terminal_reapply_raw();
    write_terminal(kKeypadOn);
    c.decoder.reset();
    console_init();
    if (g_shell->was_full_screen) console_save_screen();
    console_cursor_shape(CURSOR_SHAPE_HIDDEN);
    c.shadow.invalidate(c.columns, c.rows);
    runtime_flags.fetch_and(~RT_DISPLAY_FROZEN, std::memory_order_acq_rel);
    request_refresh(REFRESH_ALL);
}

std::string shell_command() {
    return cfg::ShellCommand;
}

}  // namespace

void key_exit_request(main_state& ms, int kind) {
    keyboard().exit_kind = kind;
    if (!has_bits(cfg::ProgramCntrl, PCN_ASK_EXIT)) {
        exit_request(ms, kind);
        return;
    }
    // The answer may come after this function has returned, so the lambda keeps a pointer to the
    // state and its own copy of the kind.
    main_state* state = &ms;
    const dialog_id id = question(0, " Exit ", "Do you want to exit from Korvane?",
                                  [state, kind] { exit_request(*state, kind); });
    // Without a screen to ask on, the key must still quit.
    if (id == 0) exit_request(ms, kind);
}

int key_shell_start(main_state&) {
    // -1 means that a shell is already there. A thread that cannot be created still gives 0; that
    // failure shows up later through status.
    if (g_shell) return -1;
    g_shell = std::make_unique<shell_run>();
    terminal_hand_over();
    // The thread works on the heap object through a plain pointer. This holds because
    // key_shell_finish joins the thread before it frees the object. The command is copied
    // beforehand, so the thread does not read the settings.
    shell_run* run = g_shell.get();
    const std::string command = shell_command();
    try {
        run->thread = std::thread([run, command] {
            run->status = platform::system_actions().run_shell(command);
            run->done.store(true, std::memory_order_release);
        });
    } catch (...) {
        // No thread: the terminal comes back at once.
        run->status = -1;
        // With done set and no thread to join, the next key_poll sees no running shell and calls
        // key_shell_finish, which restores the terminal and shows the message.
        run->done.store(true, std::memory_order_release);
    }
    return 0;
}

bool key_shell_running() {
    // False also in the time between the end of the shell and key_shell_finish; the terminal is
    // not yet restored then, so key_poll calls that function before it reads keys.
    return g_shell && !g_shell->done.load(std::memory_order_acquire);
}

void key_shell_finish() {
    if (!g_shell) return;
    // The join has to come before the reset: destroying a std::thread that is still joinable ends
    // the program. A failed start left no thread, hence the test.
    if (g_shell->thread.joinable()) g_shell->thread.join();
    terminal_take_back();
    // Shown after terminal_take_back, since the display is frozen until then.
    if (g_shell->status < 0) show_message(MSG_TIMED, "The command shell could not be started");
    g_shell.reset();
}

const std::vector<std::string_view>& key_help_lines() {
    static const std::vector<std::string_view> lines = {
        " Play controls:                         Audio controls:                 ",
        "",
        "  ESC/F10/ctrl-'c' - exit                .      - volume up (dot)",
        "  gray-'-' - skip back one song          ,      - volume down (comma)",
        "  gray-'+' - skip forward one song       '      - surround up",
        "  gray-'/' - skip back one album         ;      - surround down",
        "  gray-'*' - skip forward one album      ]      - speed up ",
        "  alt-'/'  - load previous fastlist      [      - speed down",
        "  alt-'*'  - load next fastlist          <      - balance-left",
        "  left/right arrow - seek back/forward   >      - balance-right",
        "  ctrl-left/right  - faster seek         \"      - bass up",
        "  Backspace- jump to begin of song       :      - bass down",
        "   D       - hi-lite scan (demo mode)    }      - treble up",
        "   P       - start/pause playing         {      - treble down",
        "   S       - stop playing                |      - loudness on/off",
        "   N       - random play on/off         alt-'.' - soundcard volume up",
        "   R       - replay (repeat) mode       alt-',' - soundcard volume down",
        "  ctrl-'p' - autopause on/off            C      - crossfader on/off",
        "  ctrl-Enter - select next song          F      - cfade out/in select",
        "  (gray: the keypad's keys)              M      - mute (while press)",
        " Commander/display controls:            ctrl-'m'- mute sound (on/off)",
        "                                         V      - auto volume on/off",
        "  alt-F1/F2 - select drive/list/jukebox ctrl-V  - reset mixer functions",
        "  alt-F5/F6/F8 - copy/move/del file(s)   X      - swap channels",
        "  F7     - create directory",
        "  F2     - save playlist                List controls:",
        "                                         i       - insert index",
        "  shift-F2 - compare directories/sides  ctrl-'i' - remove index",
        "  alt-'+'/'-' - select/unselect files                              ",
        "  ctrl-'t' - open new tab               ctrl-'r' - reload dir/list",
        "  ctrl-'w' - close tab                   Ins     - select entry",
        "  ctrl-Tab - skip tab                    F5/F8   - copy/del entry(s)",
        "  ctrl-F9 - full screen editor modes    ctrl-Ins - copy all to otherside",
        "  alt-F9 - 25/50 lines text mode (DOS)  ctrl-Del  - clear playlist",
        "   E     - commander/player desktop     ctrl-F1-F4 - sort playlist",
        "   T     - time mode select             ctrl-up/dn - shift entry",
    };
    return lines;
}

void key_help_window(main_state&) {
    std::string text;
    for (std::string_view l : key_help_lines()) {
        text += l;
        text += '\n';
    }
    // The newline after the last line would otherwise add an empty line to the window.
    if (!text.empty()) text.pop_back();
    text_window(0, " Help - keyboard controls ", text);
}

std::int32_t bottom_bar_pick(int column, int width, std::int32_t entries) {
    const int span = width - 2;
    if (entries <= 0 || span <= 0 || column < 0) return -1;
    // Column 0 and the last column are the bar's arrows, so the span is two less than the width.
    // With width 80 and 10 entries, column 39 gives 390 / 78 = 5; column 78 gives 10, which the
    // clamp brings back to 9. The product is taken in 64 bits so that long lists do not overflow
    // it.
    const std::int64_t i = std::int64_t{column} * entries / span;
    // The pick never leaves the list, whatever the column.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(i, 0, entries - 1));
}

namespace {

// The panel's clickable items, found by the labels the screen shows: a label's cells send its
// function; a value item's arrows (the cells before and after its label) step it down and up.
struct panel_item {
    std::u16string_view label;
    std::string_view key;       // the label's function
    std::string_view down, up;  // the arrows' functions (value items)
    bool repeats;               // a held button repeats it
};
constexpr char16_t kLeft = u'\u25C4', kRight = u'\u25BA';
// Items are tried in this order and the first one that fits the cell wins. The names must be known
// to key_code_of, which turns them into the key to push.
constexpr panel_item kPanelItems[] = {
    {u"vol", "", "KeyVolumeDown2", "KeyVolumeUp2", true},
    {u"sur", "", "KeySurroundDown", "KeySurroundUp", true},
    {u"spd", "", "KeySpeedDown", "KeySpeedUp", true},
    {u"bal", "", "KeyVolBalanceL", "KeyVolBalanceR", true},
    {u"bas", "", "KeyBassDown", "KeyBassUp", true},
    {u"trb", "", "KeyTrebleDown", "KeyTrebleUp", true},
    {u"A-", "KeySkipAlbumBack", "", "", false},
    {u"\u2502\u25C4", "KeyStepBack", "", "", false},
    {u"\u25C4\u25C4", "KeyRewind1", "", "", true},
    {u"\u25BA/\u2551", "KeyPlayPause1", "", "", false},
    {u"\u2590\u258C", "KeyStop1", "", "", false},
    {u"\u25BA\u25BA", "KeyForward1", "", "", true},
    {u"\u25BA\u2502", "KeyStepForward", "", "", false},
    {u"A+", "KeySkipAlbumFrwd", "", "", false},
    {u"Hs", "KeyHiLiteScan", "", "", false},
    {u"Ln", "KeyLoudness", "", "", false},
    {u"Ap", "KeyAutoPause", "", "", false},
    {u"Pn", "KeyPauseNext", "", "", false},
    {u"Re", "KeyPlayReplay1", "", "", false},
    {u"R1", "KeyPlayReplay1", "", "", false},
    {u"Rn", "KeyPlayRandom1", "", "", false},
    {u"Av", "KeyAutoVolume1", "", "", false},
    {u"Cf", "KeyCrossfade1", "", "", false},
    {u"Fo", "KeyFadeType1", "", "", false},
    {u"Fi", "KeyFadeType1", "", "", false},
};

// The function of the panel item at a cell, empty for none.
std::string_view panel_item_at(int column, int row, int panel_column, bool held) {
    const cell_buffer& screen = the_console().screen;
    if (row < 0 || row >= screen.rows) return {};
    // The text begins at the first visible panel column, so a position in it is the screen column
    // minus first.
    const int first = std::max(0, panel_column);
    const int last = std::min(screen.columns, panel_column + PANEL_WIDTH);
    std::u16string text;
    for (int c = first; c < last; ++c)
        text.push_back(static_cast<char16_t>(cell_char(screen.get(c, row))));
    const int at = column - first;
    if (at < 0 || at >= static_cast<int>(text.size())) return {};
    for (const panel_item& item : kPanelItems) {
        // Items that switch something, such as play/pause, are passed over for a held button,
        // which would otherwise toggle them again and again.
        if (held && !item.repeats) continue;
        for (std::size_t p = text.find(item.label); p != std::u16string::npos;
             p = text.find(item.label, p + 1)) {
            const int start = static_cast<int>(p);
            const int end = start + static_cast<int>(item.label.size());  // one past
            if (!item.down.empty()) {
                // With the label vol at positions 10 to 12, a left arrow at 9 steps down and a
                // right arrow at 13 steps up. The arrows must really be on the screen, and a click
                // on the label itself does nothing.
                if (at == start - 1 && start > 0 && text[p - 1] == kLeft) return item.down;
                if (at == end && end < static_cast<int>(text.size()) &&
                    text[static_cast<std::size_t>(end)] == kRight)
                    return item.up;
                continue;
            }
            if (at >= start && at < end) return item.key;
        }
    }
    return {};
}

}  // namespace

bool mouse_left_click(main_state& ms, int column, int row, bool is_double, bool held) {
    if (dialog_count() > 0) return false;  // an open window is in front of everything
    const display_geometry& g = display_current_geometry();
    const int w = g.columns;
    if (w < 3) return false;
    if (g.panel && row < PANEL_HEIGHT && column >= g.panel_column &&
        column < g.panel_column + PANEL_WIDTH) {
        const std::string_view fn = panel_item_at(column, row, g.panel_column, held);
        if (fn.empty()) return false;
        key_push_code(key_code_of(fn));
        return true;
    }
    // Held buttons repeat only the panel's items.
    if (held) return false;
    if (g.position_bar_row >= 0 && row == g.position_bar_row) {
        if (column <= 0) {
            key_push_code(key_code_of("KeyRewind1"));
        } else if (column >= w - 1) {
            key_push_code(key_code_of("KeyForward1"));
        } else {
            play_frame* f = ms.current_frame;
            if (!f || !f->is_real_file() || f->is_stream()) return true;
            const std::uint64_t len = f->index_len;
            const std::uint64_t at = std::uint64_t(column - 1) * len / std::uint64_t(w - 2);
            ms.seek_step.store(0);
            ms.seek_target.store(static_cast<std::uint32_t>(
                std::min<std::uint64_t>(f->index_start + at, 0xFFFFFFFEu) + 1));
        }
        return true;
    }
    if (g.bottom_bar_row >= 0 && row == g.bottom_bar_row) {
        if (column <= 0) {
            key_push_code(key_code_of("KeyStepBack"));
        } else if (column >= w - 1) {
            key_push_code(key_code_of("KeyStepForward"));
        } else if (playlist_side* s = ms.play_side) {
            const std::int32_t i = bottom_bar_pick(column, w, s->song_count());
            if (i < 0) return true;
            std::lock_guard lk(ms.song_mutex);
            ms.jump_entry = {s, s->first_song + i};
        }
        return true;
    }
    list_cell cell;
    if (display_list_cell_at(ms, column, row, cell)) {
        // A list: the side under the pointer becomes the active one (the bottom one too, when
        // the sides are stacked), the cursor goes to the entry there, a double click starts it.
        const int panel = cell.panel;
        playlist_side* s = side_get(ms, panel, -1);
        if (!s) return false;
        if (s != ms.editor_side) panel_activate(ms, panel);
        const std::int32_t i = cell.index;
        if (i < 0 || i >= s->count()) return false;
        s->cursor = i;
        request_refresh(RF_LISTS);
        if (is_double) key_push_code(key_code_of("KeyEditStartSng1"));
        return true;
    }
    return false;
}

}  // namespace korvane
