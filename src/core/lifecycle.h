#pragma once
// Start-up order, the exit handler and the user's quit.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct main_state;

// The program: never returns; ends through exit_program.
int korvane_main(int argc, char** argv);

// The exit handler. Runs once: a second caller (another thread, a signal) waits until the
// process has ended. Never returns.
[[noreturn]] void exit_program(int code);

// The user's quit: 0 plain, 1 quit and cancel an automatic shutdown, 2 quit and power off.
// Asks first when ProgramCntrl bit 0 is set and a confirmation hook is installed.
void exit_request(main_state& ms, int kind);

// The process exit code for an exit-handler code: a normal end (0) tells how far the last song
// had played, 16 + 0..100.
int exit_code_for(int code, std::uint32_t frame_num, std::uint32_t all_frames);

// Remembers the playing file's name where a crash handler can print it without allocating.
void lifecycle_note_playing(std::string_view filename);

struct crossfade_settings;
struct output_info;
// The pieces of korvane_main, for tests that run a player of their own in-process:
// wiring (main state, output, sides), preparing (everything from the drives to the timers;
// returns 0 or an exit-table code) and the play loop (returns when run_state is 0).
int player_wire(main_state& ms, crossfade_settings& cf, output_info& out);
int player_prepare(main_state& ms, output_info& out);
void player_loop(main_state& ms);

}  // namespace korvane
