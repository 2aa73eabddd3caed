// The key poll and the key handler: macros, repeats that piled up, the hook, the fastlists,
// song number entry and the quick search.
#include <algorithm>
#include <mutex>
#include <string>

#include "config/config.h"
#include "config/device_sections.h"
#include "config/key_table.h"
#include "config/settings.h"
#include "config/text_util.h"
#include "core/main_state.h"
#include "sched/messages.h"
#include "core/play_cycle.h"
#include "sched/timer.h"
#include "display/console.h"
#include "display/console_keys.h"
#include "display/dialog.h"
#include "display/display.h"
#include "display/key_dispatch.h"
#include "drive/path.h"
#include "mixer/mixer.h"
#include "platform/clock.h"
#include "playlist/list_formats/list_formats.h"
#include "playlist/playlist.h"

namespace korvane {

namespace {

constexpr std::uint16_t KEY_BACKSPACE = 0x0E08;
constexpr std::uint16_t KEY_ENTER = 0x1C0D;
constexpr std::uint16_t KEY_GREY_ENTER = 0xE00D;
constexpr std::uint16_t KEY_CTRL_ENTER = 0x1C0A;
constexpr std::uint16_t KEY_TAB = 0x0F09;
constexpr std::uint16_t KEY_F5 = 0x3F00;
constexpr std::uint16_t KEY_CTRL_R = 0x1312;
constexpr std::uint32_t kInputActivity = 0x1;
// Keys handled per poll at most: a flood of input cannot hold the timer pass.
constexpr int kMaxKeysPerPoll = 16;

keyboard_state g_keys;
// Input activity (bit 0): the idle time starts again from each key.
std::atomic<std::uint32_t> g_activity{0};
// The key poll runs when input arrives (the sleeping timer thread hears the terminal, and a
// key pushed from elsewhere raises the event), and at every tick only while it has something
// of its own time to do: a key sequence still arriving, a song number waiting for its next
// digit, a held mute, a key macro under way, a mouse button held, keys left for the next
// poll, or a shell that has the terminal. An idle player then makes no wake-ups for its keys.
constexpr std::uint32_t kKeyEvents = EV_KEYBOARD | EV_CONSOLE;
bool g_poll_ticking = true;

// The upper 16 bits of a key hold the Unicode character, the lower 16 its code: scan code in the
// high byte, character in the low one. Enter, 0x1C0D, is thus scan code 0x1C with character 0x0D.
std::uint16_t code_of(std::uint32_t key) {
    return static_cast<std::uint16_t>(key & 0xFFFF);
}
// The character half of a key: the Unicode character when the decoder gave one, else the
// low byte of the code.
std::uint32_t char_of(std::uint32_t key) {
    const std::uint32_t ch = key >> 16;
    return ch ? ch : (key & 0xFF);
}

// A key whose character half is printable text (not a grey navigation key).
bool is_text_key(std::uint32_t key) {
    const std::uint32_t ch = char_of(key);
    return ch >= 0x20 && ch != 0x7F && (key & 0xFF) != 0xE0;
}

// Whether copies of a key that piled up in one read count once. A held key that moves a
// cursor or steps a value must stop where it was let go, so its backlog goes; a character that
// becomes text (a song number, the quick search, a window's input line, or a paste into them)
// counts every time it was typed.
bool repeats_collapse(std::uint32_t key) {
    if (!is_text_key(key)) return true;
    if (dialog_count() > 0) return !dialog_takes_text();
    if (g_keys.hook) return false;
    const std::uint16_t code = code_of(key);
    if (key_is_function_key(code)) return true;
    for (const fastlist& f : devices().fastlists)
        if (f.key == code) return true;
    return false;
}

playlist_side* active_side(main_state& ms) {
    return ms.editor_side ? ms.editor_side : ms.play_side;
}

// The list song numbers count in: the editor side when it shows a list, else the play side.
playlist_side* number_side(main_state& ms) {
    if (ms.editor_side && ms.editor_side->song_count() > 0) return ms.editor_side;
    return ms.play_side;
}

// Magnitude 1 and deadline 0 are the idle values: number_in_progress tests the first, key_poll the
// second. The four fields have to go back together, or the next digit would continue the old
// number.
void number_reset() {
    g_keys.number = 0;
    g_keys.zeros = 0;
    g_keys.magnitude = 1;
    g_keys.number_deadline_ms = 0;
}

// Tests the magnitude and not the number, because a leading zero leaves the number at 0: after a
// typed 0 the magnitude is already 10.
bool number_in_progress() {
    return g_keys.magnitude > 1;
}

void end_held_mute_if_released() {
    if (!g_keys.mute_held) return;
    const std::uint64_t now = platform::clock_ms();
    // The release is judged by time, counted from mute_last_ms. With hold_release_ms at 500, a gap
    // of 500 ms still counts as held and 501 ends the mute.
    if (now - g_keys.mute_last_ms <= g_keys.hold_release_ms) return;
    g_keys.mute_held = false;
    // When the mixer state is no longer MUTE_HELD, it was changed in the meantime and is left as
    // it is.
    if (get(mixer_mute_state) == MUTE_HELD) {
        mixer_set_by_name(nullptr, "MIX_MUTE", MXS_STEP, MUTE_HELD);
        request_refresh(RF_MIXER);
    }
}

// ---- quick search ----

bool part_matches(std::string_view part, std::string_view text) {
    if (part.empty()) return true;
    std::string mask;
    mask.reserve(part.size() + 2);
    // The asterisks let the part match anywhere in the text: love becomes *love*. The part goes in
    // unescaped, so mask characters typed by the user reach path_mask_match too.
    mask += '*';
    mask += part;
    mask += '*';
    return path_mask_match(mask, text);
}

bool entry_matches(const playlist_entry& e, std::string_view part, bool names_only) {
    if (part.empty()) return true;
    if (part_matches(part, path_file_name(e.filename))) return true;
    if (names_only) return false;
    for (const entry_text& t : e.tags)
        if (!t.empty() && part_matches(part, t)) return true;
    return false;
}

bool names_only() {
    return has_bits(cfg::Displaymode, DM_COMMANDER);
}

std::string& search_text() {
    // The index is the panel noted by search_start, so the search keeps its text even if the
    // active side changes. The mask limits it to 0 and 1.
    return g_keys.search_text[g_keys.search_panel & 1];
}

void show_search() {
    show_message(MSG_LINE_1, format_message("Search: %s_", search_text().c_str()));
    clear_message(MSG_LINE_2);
}

// The first matching entry from `from` on in direction `dir` (wrapping once), or -1.
std::int32_t find_match(const playlist_side& s, std::int32_t from, int dir) {
    const std::int32_t n = s.count();
    if (n == 0) return -1;
    const bool names = names_only();
    for (std::int32_t k = 0; k < n; ++k) {
        // Adding n before the second modulo keeps the index in range for negative values, which %
        // alone would leave negative. With n = 5, from = -1 and dir = -1 the loop visits 4, 3, 2,
        // 1, 0; from = 5 with dir = 1 begins at 0.
        const std::int32_t i = ((from + dir * k) % n + n) % n;
        if (key_search_matches(s, i, search_text(), names)) return i;
    }
    return -1;
}

void search_jump(main_state& ms, std::int32_t from, int dir) {
    playlist_side* s = active_side(ms);
    if (!s) return;
    const std::int32_t i = find_match(*s, from, dir);
    // Without a match the cursor stays where it is.
    if (i >= 0) {
        s->cursor = i;
        display_center_cursor(*s, s->panel);
    }
    request_refresh(RF_LISTS);
}

void search_end(main_state& ms) {
    g_keys.search_active = false;
    search_text().clear();
    if (playlist_side* s = active_side(ms)) s->quick_search.clear();
    g_keys.hook = nullptr;
    clear_message(MSG_LINE_1);
    request_refresh(RF_LISTS);
}

// Cursor keys while searching: in filter mode they move between the matching entries only,
// in jump mode they are the ordinary cursor keys.
bool search_cursor_key(main_state& ms, std::uint16_t code) {
    playlist_side* s = active_side(ms);
    if (!s || s->count() == 0) return false;
    const std::uint8_t scan = static_cast<std::uint8_t>(code >> 8);
    const std::uint8_t low = static_cast<std::uint8_t>(code & 0xFF);
    // A low byte other than 0 or 0xE0 is a character. Such a key is left for the search text even
    // when its scan code is that of a cursor key.
    if (low != 0 && low != 0xE0) return false;
    int dir = 0;
    // The start may lie one outside the list: Up on entry 0 gives -1, which find_match wraps to
    // the last entry and jump mode clamps to 0. Paging goes a page away first and then on in the
    // same direction to a match: from 50 with a page of 20, PgUp tries 30, 29, 28.
    std::int32_t from = s->cursor;
    const std::int32_t page = std::max(1, display_page_size(s->panel));
    switch (scan) {
        case DSCAN_UP:
            dir = -1;
            from = s->cursor - 1;
            break;
        case DSCAN_DOWN:
            dir = 1;
            from = s->cursor + 1;
            break;
        case DSCAN_PGUP:
            dir = -1;
            from = std::max(0, s->cursor - page);
            break;
        case DSCAN_PGDN:
            dir = 1;
            from = std::min(s->last_index(), s->cursor + page);
            break;
        case DSCAN_HOME:
            dir = 1;
            from = 0;
            break;
        case DSCAN_END:
            dir = -1;
            from = s->last_index();
            break;
        default:
            return false;
    }
    if (has_bits(cfg::PlayListCntrl, PLC_SEARCH_JUMP)) {
        // Jump mode: the ordinary cursor moves, and the search goes on.
        s->cursor = std::clamp(from, 0, s->last_index());
        request_refresh(RF_LISTS);
        return true;
    }
    search_jump(ms, from, dir);
    return true;
}

bool search_hook(std::uint32_t key, main_state& ms) {
    const std::uint16_t code = code_of(key);
    if (code == KEY_ESC || code == key_code_of("KeyEditID3Search")) {
        search_end(ms);
        return true;
    }
    if (code == KEY_ENTER || code == KEY_GREY_ENTER || code == KEY_CTRL_ENTER || code == KEY_TAB ||
        code == KEY_F5 || code == KEY_CTRL_R) {
        search_end(ms);
        return false;  // handled as a normal key as well
    }
    std::string& text = search_text();
    if (code == KEY_BACKSPACE) {
        if (!text.empty()) {
            // one UTF-8 character
            std::size_t n = text.size() - 1;
            while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
            text.resize(n);
        }
        // A filtering side shows again what the shorter text matches.
        if (playlist_side* s = active_side(ms)) s->quick_search = text;
        request_refresh(RF_LISTS);
        show_search();
        return true;
    }
    if (search_cursor_key(ms, code)) return true;
    const std::uint32_t ch = char_of(key);
    if (ch >= 0x20 && ch != 0x7F && (code & 0xFF) != 0xE0) {
        if (text.size() < QUICK_SEARCH_MAX) {
            std::string u;
            if (ch < 0x80) {
                u = static_cast<char>(ch);
            } else if (ch < 0x800) {
                u = {static_cast<char>(0xC0 | (ch >> 6)), static_cast<char>(0x80 | (ch & 0x3F))};
            } else {
                u = {static_cast<char>(0xE0 | (ch >> 12)),
                     static_cast<char>(0x80 | ((ch >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (ch & 0x3F))};
            }
            if (text.size() + u.size() <= QUICK_SEARCH_MAX) text += u;
        }
        if (playlist_side* s = active_side(ms)) {
            s->quick_search = text;
            search_jump(ms, s->cursor, 1);
        }
        show_search();
        return true;
    }
    return false;
}

void search_start(main_state& ms) {
    playlist_side* s = active_side(ms);
    g_keys.search_active = true;
    // The panel has to be set before search_text is called, since it selects which of the two
    // texts is cleared.
    g_keys.search_panel = s ? s->panel : 0;
    search_text().clear();
    g_keys.hook = search_hook;
    show_search();
}

// ---- fastlists ----

int load_fastlist_into_active_side(main_state& ms, const fastlist& f, int index) {
    playlist_side* s = active_side(ms);
    if (!s) return 0;
    std::lock_guard lk(ms.song_mutex);
    // A side in directory mode is left untouched and 0 is returned. Otherwise the old list is
    // cleared first, under song_mutex, so the fastlist replaces it and is not appended.
    if (s->mode & SM_DIRECTORY) return 0;
    side_clear(*s);
    const int r = list_load(*s, f.path, 0, {});
    s->list_name = f.path;
    // "Selected %d. fastlist\nLoaded: %s": one line each
    show_message(MSG_LINE_1, format_message("Selected %d. fastlist", index + 1));
    show_message(MSG_LINE_2, format_message("Loaded: %s", f.path.c_str()), PATH_BYTES);
    request_refresh(REFRESH_ALL);
    return r;
}

main_state* g_poll_state = nullptr;

void handle_mouse(main_state& ms) {
    mouse_state& m = console_mouse();
    const mouse_config& mc = devices().mouse;
    if (m.wheel != 0) {
        // Two wheel units make one key, and an odd unit is dropped with the reset. A wheel value
        // of -6 pushes wheel_up three times; 20 would give ten keys but is cut to eight. Pushed
        // keys are read by the next poll, as key_poll calls this after its key loop.
        const int steps = m.wheel / 2;
        m.wheel = 0;
        const std::uint32_t code = steps < 0 ? mc.wheel_up : mc.wheel_down;
        if (code != 0)
            for (int i = 0; i < std::min(std::abs(steps), 8); ++i) key_push_code(code & 0xFFFF);
    }
    // A button held down gives held clicks: the secondary [mouse] key, or a repeat of the
    // panel item under the pointer.
    if (m.held != 0 && m.held == m.press_button && m.held != MOUSE_WHEEL) {
        const auto now_cs = static_cast<std::uint32_t>(platform::clock_ms() / 10);
        // The first test is the delay after the press, the second the gap between repeats; both
        // count in hundredths of a second.
        if (now_cs - m.press_cs > MOUSE_HELD_AFTER_CS &&
            now_cs - g_keys.mouse_held_cs >= MOUSE_HELD_REPEAT_CS) {
            g_keys.mouse_held_cs = now_cs;
            std::uint32_t code = 0;
            if (m.held == MOUSE_LEFT) code = mc.btn1_sec;
            if (m.held == MOUSE_RIGHT) code = mc.btn2_sec;
            if (m.held == MOUSE_MIDDLE) code = mc.btn3_sec;
            // A configured secondary key goes first. The panel item repeats only for a left button
            // with neither a secondary nor a primary key.
            if (code != 0)
                key_push_code(code & 0xFFFF);
            else if (m.held == MOUSE_LEFT && mc.btn1_pri == 0)
                mouse_left_click(ms, m.column, m.row, false, true);
        }
    }
    if (m.click_kind == CLICK_NONE) return;
    const int button = m.click_button;
    const bool is_double = m.click_kind == CLICK_DOUBLE;
    const int column = m.click_column;
    const int row = m.click_row;
    // The click is copied out and cleared before it is acted on, so one click is handled once,
    // whichever way the function returns.
    m.click_kind = CLICK_NONE;
    std::uint32_t code = 0;
    if (button == MOUSE_LEFT) code = mc.btn1_pri;
    if (button == MOUSE_RIGHT) code = mc.btn2_pri;
    if (button == MOUSE_MIDDLE) code = mc.btn3_pri;
    if (code != 0) {
        key_push_code(code & 0xFFFF);
        return;
    }
    if (button == MOUSE_LEFT) mouse_left_click(ms, column, row, is_double);
}

}  // namespace

keyboard_state& keyboard() {
    return g_keys;
}

void keyboard_reset() {
    // This drops the hook, a running macro and a half-typed number, and also puts hold_release_ms
    // back to its default until key_read_hold_time runs again.
    g_keys = keyboard_state{};
}

void key_set_hook(key_hook_fn hook) {
    g_keys.hook = std::move(hook);
}

const key_hook_fn& key_get_hook() {
    return g_keys.hook;
}

bool key_search_matches(const playlist_side& side, std::int32_t index, std::string_view text,
                        bool names) {
    const playlist_entry* e = side.at(index);
    if (!e) return false;
    if (e->is_special()) return text.empty();
    // A colon splits the text into two parts that must both match, though not in the same field:
    // abba:gold finds an entry with abba in one tag and gold in another. Just the first colon
    // splits, and an empty part matches any ordinary entry, so abba: finds the same as abba.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return entry_matches(*e, text, names);
    return entry_matches(*e, text.substr(0, colon), names) &&
           entry_matches(*e, text.substr(colon + 1), names);
}

void key_search_toggle(main_state& ms) {
    if (g_keys.search_active)
        search_end(ms);
    else
        search_start(ms);
}

void key_song_number_take(main_state& ms) {
    const std::int64_t n = g_keys.number;
    number_reset();
    clear_message(MSG_LINE_1);
    playlist_side* s = number_side(ms);
    if (!s || n < 1 || n > s->song_count()) return;  // beyond the list: ignored
    // Song numbers count from 1 and from first_song: number 3 with first_song at 2 is list index
    // 4.
    const std::int32_t index = s->first_song + static_cast<std::int32_t>(n - 1);
    std::lock_guard lk(ms.song_mutex);
    ms.jump_entry = {s, index};
    // A skip still waiting is cleared so that it does not add to the jump. Both this and
    // start_playing run with song_mutex held.
    ms.song_skip.store(0);
    if (!has_bits(cfg::PlayControl, PC_PLAYING)) start_playing(ms);
    request_refresh(RF_LISTS | RF_COUNTERS);
}

bool key_song_number(std::uint32_t key, main_state& ms) {
    const std::uint32_t ch = char_of(key);
    playlist_side* s = number_side(ms);
    // Any key that is no digit, or a list without songs, abandons a number in progress and leaves
    // the key to the caller.
    if (ch < '0' || ch > '9' || !s || s->song_count() == 0) {
        if (number_in_progress()) {
            number_reset();
            clear_message(MSG_LINE_1);
        }
        return false;
    }
    const int digit = static_cast<int>(ch - '0');
    // Bounded: a number past every list is taken (and ignored) before it can overflow.
    g_keys.number = g_keys.number * 10 + digit;
    // Zeros are counted only while the number is still 0, and only for the display; the magnitude
    // counts them for the decision below.
    if (g_keys.number == 0 && g_keys.zeros < SONG_NUMBER_MAX_ZEROS) ++g_keys.zeros;
    g_keys.magnitude *= 10;
    const std::string zeros(static_cast<std::size_t>(g_keys.zeros), '0');
    if (g_keys.number == 0)
        show_message(MSG_LINE_1, format_message("Songnum: %s", zeros.c_str()));
    else
        show_message(MSG_LINE_1, format_message("Songnum: %s%lld", zeros.c_str(),
                                                static_cast<long long>(g_keys.number)));
    clear_message(MSG_LINE_2);
    const std::int64_t size = s->song_count();
    // Waits for another digit only while a longer number could still fit. With 250 songs, 2 and 25
    // wait (20 and 250 are within the list) and 250 is taken at once. The magnitude limits leading
    // zeros: with 25 songs, 05 has magnitude 100 and is taken as song 5 without a wait.
    if (size >= g_keys.number * 10 && size >= g_keys.magnitude)
        g_keys.number_deadline_ms = platform::clock_ms() + SONG_NUMBER_WAIT_MS;
    else
        key_song_number_take(ms);
    return true;
}

void key_handle(std::uint32_t key, main_state& ms) {
    // The mark belongs to a single key, so it is cleared before anything can handle the new one.
    if (playlist_side* s = active_side(ms)) s->state &= ~SS_KEY_CONSUMED;
    const std::uint16_t code = code_of(key);
    // An open dialog window takes the keys first.
    if (dialog_count() > 0 && dialog_take_key_value(key)) return;
    if (g_keys.hook) {
        // The hook may clear itself while it runs: call a copy.
        const key_hook_fn hook = g_keys.hook;
        if (hook(key, ms)) return;
    }
    if (key_dispatch(code, ms)) {
        if (number_in_progress()) {
            number_reset();
            clear_message(MSG_LINE_1);
        }
        return;
    }
    // The order decides who gets a key: a digit bound to a function or a fastlist does not reach
    // the song number, and a letter bound to a function does not start the search.
    if (fastlist_by_key(code)) return;
    if (key_song_number(key, ms)) return;
    // A printable character that is no function's key starts the quick search.
    const std::uint32_t ch = char_of(key);
    if (ch >= 0x20 && ch != 0x7F && (code & 0xFF) != 0xE0 && code != KEY_NONE &&
        !g_keys.search_active && !g_keys.hook) {
        search_start(ms);
        // The key that opened the search is also its first character, so it is passed to the hook
        // by hand.
        search_hook(key, ms);
    }
}

void key_poll(main_state& ms) {
    end_held_mute_if_released();
    if (g_keys.number_deadline_ms != 0 && platform::clock_ms() >= g_keys.number_deadline_ms)
        key_song_number_take(ms);
    // While a shell has the terminal its input is not ours.
    if (key_shell_running()) return;
    key_shell_finish();
    if (g_keys.macro_group >= 0) {
        const auto& groups = devices().key_groups;
        const auto gi = static_cast<std::size_t>(g_keys.macro_group);
        if (gi >= groups.size() || g_keys.macro_next >= groups[gi].members.size()) {
            g_keys.macro_group = -1;
        } else {
            const std::uint16_t member = groups[gi].members[g_keys.macro_next++];
            if (g_keys.macro_next >= groups[gi].members.size()) g_keys.macro_group = -1;
            key_handle(member, ms);
            return;
        }
    }
    for (int n = 0; n < kMaxKeysPerPoll && key_pending(); ++n) {
        std::uint32_t key = key_get();
        // Repeats that piled up count once, unless they are typed text.
        if (repeats_collapse(key))
            while (key_pending() && key_peek() == key) key_get();
        if ((key & 0xFFFF) == KEY_NONE) continue;
        g_activity.fetch_or(kInputActivity, std::memory_order_relaxed);
        const std::uint16_t code = code_of(key);
        if (!g_keys.hook && dialog_count() == 0) {
            const auto& groups = devices().key_groups;
            for (std::size_t i = 0; i < groups.size(); ++i) {
                if (groups[i].key == code && !groups[i].members.empty()) {
                    g_keys.macro_group = static_cast<int>(i);
                    g_keys.macro_next = 0;
                    break;
                }
            }
            if (g_keys.macro_group >= 0) break;  // its members follow from the next tick on
        }
        key_handle(key, ms);
        if (ms.run_state.load(std::memory_order_acquire) == RUN_END) break;
        // The terminal is the shell's now: nothing more is read from it.
        if (key_shell_running()) return;
    }
    handle_mouse(ms);
}

namespace {

bool poll_has_timed_work() {
    const console_state& c = the_console();
    return g_keys.mute_held || g_keys.number_deadline_ms != 0 || g_keys.macro_group >= 0 ||
           key_shell_running() || c.decoder.held() > 0 || !c.keys.empty() || c.mouse.held != 0 ||
           c.mouse.click_kind != CLICK_NONE || c.mouse.wheel != 0;
}

// Between the tick and the key events, as the poll's own state asks.
void schedule_poll(main_state& ms) {
    const bool ticking = poll_has_timed_work();
    if (ticking == g_poll_ticking) return;
    g_poll_ticking = ticking;
    if (ticking)
        timer_modify(keyboard_poll, &ms, TIMER_PERIODIC, 1);
    else
        timer_modify(keyboard_poll, &ms, TIMER_PERIODIC | TIMER_EVENT, kKeyEvents);
}

}  // namespace

void keyboard_poll(void* data) {
    auto& ms = *static_cast<main_state*>(data);
    key_poll(ms);
    // What was typed has been read: the sleeps listen to the terminal again.
    key_input_taken();
    schedule_poll(ms);
}

void key_read_hold_time(std::span<const ini_line> lines) {
    for (const ini_line& line : lines) {
        std::int32_t v = 0;
        // A value that cannot be read leaves the present time alone, and with several lines the
        // last good one counts. The range is 50 to 10000 ms: 20 becomes 50.
        if (line.has_key && iequals(line.key, KEY_HOLD_TIME_NAME) &&
            read_decimal_checked(line.value, v))
            g_keys.hold_release_ms =
                static_cast<std::uint32_t>(std::clamp<std::int32_t>(v, 50, 10000));
    }
}

void keyboard_init(main_state& ms) {
    g_poll_state = &ms;
    key_read_hold_time(ini_current_document().section_lines(SEC_KEYBOARD));
    // Buttons with a held function report their single click at the release.
    const mouse_config& mc = devices().mouse;
    console_mouse().secondary_buttons = (mc.btn1_sec ? MOUSE_LEFT : 0) |
                                        (mc.btn2_sec ? MOUSE_RIGHT : 0) |
                                        (mc.btn3_sec ? MOUSE_MIDDLE : 0);
    set_fastlist_loader([&ms](const fastlist& f, int index) {
        return load_fastlist_into_active_side(ms, f, index);
    });
    g_poll_ticking = true;
    timer_add(keyboard_poll, &ms, TIMER_PERIODIC, 1);
    // The xs option: the shell once at start, as if its key had been typed.
    if (has_bits(cfg::Intsoundcfg, ISC_SHELL_AT_START)) {
        clear_bits(cfg::Intsoundcfg, ISC_SHELL_AT_START);
        key_push_code(key_code_of("KeyDosShell"));
    }
}

void keyboard_register(main_state& ms) {
    keyboard_init(ms);
}

}  // namespace korvane
