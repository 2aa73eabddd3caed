#pragma once
// Keyboard control: the poll that takes keys from the key ring (and plays key macros), the key
// handler (hook, function dispatcher, fastlists, song number entry, quick search) and the
// function dispatcher that turns a key function into requests on main_state.
//
// Everything here runs in the timer processing: the key poll is one periodic timer entry.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct main_state;
struct playlist_side;
struct ini_line;

// A function that receives every key (all 32 bits) while it is set. Returns true when it
// kept the key; false hands the key on to the normal handling.
using key_hook_fn = std::function<bool(std::uint32_t key, main_state& ms)>;

// How long a held key counts as held after its last repeat (milliseconds). A terminal sends
// no release, so "mute while held" ends once the repeats stop for longer than this.
// The time is the [keyboard] line KeyHoldTime (decimal milliseconds, 50 to 10000).
inline constexpr std::uint32_t KEY_HOLD_RELEASE_MS_DEFAULT = 750;
inline constexpr std::string_view KEY_HOLD_TIME_NAME = "KeyHoldTime";
// The time song number entry waits for another digit.
inline constexpr std::uint64_t SONG_NUMBER_WAIT_MS = 1500;
inline constexpr std::size_t QUICK_SEARCH_MAX = 32;
inline constexpr int SONG_NUMBER_MAX_ZEROS = 10;

// The side's key-consumed mark in its state word.
inline constexpr std::uint32_t SS_KEY_CONSUMED = 0x40000;

// The state of the key handler, kept in one record so tests can look at it.
struct keyboard_state {
    key_hook_fn hook;
    // song number entry
    std::int64_t number = 0;
    int zeros = 0;
    std::int64_t magnitude = 1;
    std::uint64_t number_deadline_ms = 0;  // 0: no wait running
    // the macro being played: group index (-1 none) and its next member
    int macro_group = -1;
    std::size_t macro_next = 0;
    // quick search
    bool search_active = false;
    int search_panel = 0;
    std::string search_text[2];
    // mute while held
    bool mute_held = false;
    std::uint64_t mute_last_ms = 0;
    std::uint32_t hold_release_ms = KEY_HOLD_RELEASE_MS_DEFAULT;
    // the kind of the last exit request
    int exit_kind = 0;
    // the last held click of a mouse button (hundredths of a second)
    std::uint32_t mouse_held_cs = 0;
};
keyboard_state& keyboard();
// Back to the start-up state (tests).
void keyboard_reset();

// Takes the hold time from the [keyboard] section's lines.
void key_read_hold_time(std::span<const ini_line> lines);
// Registers the key poll (which also takes the mouse clicks) with the timer scheduler.
void keyboard_init(main_state& ms);
void keyboard_register(main_state& ms);
// The timer function (data: the main_state).
void keyboard_poll(void* data);
void key_poll(main_state& ms);
// The key handler: hook, dispatcher, fastlist, song number entry, quick search.
void key_handle(std::uint32_t key, main_state& ms);
// The function dispatcher; true when the code was a function's.
bool key_dispatch(std::uint16_t code, main_state& ms);
bool keyboard_dispatch(main_state& ms, std::uint16_t code);
// True when the code is bound to a function of the table (the rows that have a name).
bool key_is_function_key(std::uint16_t code);
// True for the codes of the rows from KeyEditUp1 to the end of the table.
bool key_is_editor_key(std::uint16_t code);
void key_set_hook(key_hook_fn hook);
const key_hook_fn& key_get_hook();

// Song number entry of one digit key; true when the key was taken.
bool key_song_number(std::uint32_t key, main_state& ms);
// The song number wait ran out: takes the number (called by the poll).
void key_song_number_take(main_state& ms);

// The quick search: on or off in the active side, and whether an entry matches the text.
void key_search_toggle(main_state& ms);
bool key_search_matches(const playlist_side& side, std::int32_t index, std::string_view text,
                        bool names_only);

// The exit question of the quit keys: kind 0 plain, 1 without switching off, 2 switching the
// computer off. Asks first when ProgramCntrl bit 0 is set.
void key_exit_request(main_state& ms, int kind);

// The command shell: the x option's text through /bin/sh -c, else $SHELL, else /bin/sh. It
// runs while playing goes on; the display is frozen and the terminal is the shell's until it
// ends. 0 when it was started, -1 when one is running already.
int key_shell_start(main_state& ms);
// True while a shell has the terminal.
bool key_shell_running();
// Waits for a running shell and gives the terminal back to the player (tests, exit).
void key_shell_finish();

// The help window.
const std::vector<std::string_view>& key_help_lines();
void key_help_window(main_state& ms);

// A left click at a cell: true when it acted.
// `held`: a button held down repeats, every few hundredths, on the items that repeat.
bool mouse_left_click(main_state& ms, int column, int row, bool is_double, bool held = false);
// A button held longer than this repeats as held clicks, one per MOUSE_HELD_REPEAT_CS.
inline constexpr std::uint32_t MOUSE_HELD_AFTER_CS = 23;
inline constexpr std::uint32_t MOUSE_HELD_REPEAT_CS = 3;
// The entry of the bottom bar under a column (width: the screen's), -1 none.
std::int32_t bottom_bar_pick(int column, int width, std::int32_t entries);

}  // namespace korvane
