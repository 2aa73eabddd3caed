#pragma once
// The configuration layer as the rest of the program calls it: built-in defaults, the
// configuration file, the command line, the consistency pass, the section start and end
// operations, and the write-back at exit.
//
// Start-up:            int rc = config_apply(core, argc, argv); if (rc != 0) exit_program(rc);
// After the output:    ini_init_sections();
// Exit:                config_exit(code);                    (every exit path)
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/cmdline.h"
#include "config/ini_file.h"
#include "platform/file_lock.h"

namespace korvane {

// What the options make of the first side, a directory browser at start.
enum class first_side_change { plain_list, browser, no_browser };

// The parts of the player's records that the configuration layer sets: the first side's
// kind, the seek step, the core's copies of the crossfade values and the end of the run
// (timed stop). The core hands them over (config_core_of); any of them may be absent.
struct config_core {
    std::function<void(first_side_change)> first_side;
    std::int32_t* seek_frames = nullptr;
    // After the consistency pass: the core takes the crossfade values.
    std::function<void()> take_crossfade;
    // A timed stop without a timed_exit hook ends the run.
    std::function<void()> end_run;
};

// config_apply's answer: go on, or end with code 15 (the usage text or a list was printed).
enum config_result : int { CONFIG_CONTINUE = 0, CONFIG_EXIT = 15 };

// What the configuration layer needs from subsystems that are built elsewhere. Every hook
// may be absent.
struct config_hooks {
    std::function<void(std::string_view)> console_line;  // one console line; default stdout
    std::function<void()> keyboard_init;                 // [keyboard] init: the key poll
    std::function<void()> mouse_init;                    // [mouse] init
    std::function<void()> mouse_close;                   // [mouse] close
    std::function<void()> serial_open;                   // [serialport] init
    std::function<void()> serial_close;                  // [serialport] close
    std::function<void()> list_modules;                  // dlls
    std::function<void()> list_video_modes;              // volm
    std::function<void()> mixer_apply;                   // consistency pass step: Surround, Speed
    std::function<void()> mixer_fetch;            // before saving: the mixer's Surround, Speed
    std::function<int()> save_tabs;               // after the file is written
    std::function<void()> start_playing;          // timed start
    std::function<void()> timed_exit;             // timed stop: as a confirmed quit
    std::function<void(std::uint16_t)> push_key;  // joystick keys into the key ring
};
void config_set_hooks(config_hooks hooks);
config_hooks& config_get_hooks();

// The steps, in the order start-up calls them.
int config_init(int argc, const char* const* argv, const config_core& core);
int ini_load();
int cmdline_parse();
int config_check(const config_core& core);
int ini_init_sections();
// Exit, normal paths only (code 0 or above 15).
int ini_save();
// Exit, every path.
void ini_close_sections();
void ini_free();

// Start-up in one call: defaults, seeding of a missing default file (for runs that
// save), the file, the command line and the consistency pass; prints the usage text,
// --help and --version. Returns CONFIG_CONTINUE or CONFIG_EXIT.
int config_apply(const config_core& core, int argc, const char* const* argv);
// At exit: for code 0 and codes from 16 up ini_save; then for every code
// ini_close_sections and ini_free.
void config_exit(int code);

// What the command line gave.
const cmdline_result& config_cmdline();
const std::vector<std::string>& config_start_args();
const std::string& config_wav_target();

// What a save writes: only the saved values the user changed in this run, by a key, a mouse
// click, a window or a command-line option, each with the value the user left it at. A user
// action is bracketed by these two; the saved values that changed in between (and that the
// program did not change by itself through put_by_program) become the user's.
struct ini_user_snapshot {
    std::vector<std::int32_t> values;  // of every [global] row, in table order
};
ini_user_snapshot ini_user_action_begin();
void ini_user_action_end(const ini_user_snapshot& before);
// Marks one [global] key as the user's, with its current value (false: no such key).
bool ini_user_changed(std::string_view name);
// The keys the user changed in this run, in table order.
std::vector<std::string> ini_user_changed_keys();

// Every save of a file of the home (the configuration, the tabs) runs while one of these
// lives: an exclusive lock of "KORVANE.LCK" in the home, so that instances sharing the home
// take turns, each writing its own changes into the file as the other left it. Not nested:
// a second one in the same process waits for the first forever (ini_save takes its own).
class home_save_lock {
  public:
    home_save_lock();

  private:
    platform::FileLock lock_;
};

// The file of this run.
std::string ini_path();
bool ini_was_read();
bool ini_is_read_only();
const ini_document& ini_current_document();

// Writes the compiled-in default KORVANE.INI into the home when none is there.
// Returns 1 when written, 0 when one was there, -1 when the home cannot be made.
int ini_seed_default(const std::string& home);
std::string_view ini_default_text();

// The usage text, line by line, and the two version lines.
std::vector<std::string> usage_lines();
std::vector<std::string> version_lines();
void print_lines(const std::vector<std::string>& lines);

}  // namespace korvane
