#pragma once
// Start-up order and the exit handler.
#include <cstdint>

#include "core/main_state.h"
#include "sched/exit_table.h"

namespace korvane {

// The program: never returns; ends through exit_program.
int korvane_main(int argc, char** argv);

// The player's exit handler, installed for exit_program (sched/exit_table.h) by korvane_main
// and player_wire. Runs once: a second caller (another thread, a signal) waits until the
// process has ended. Never returns.
[[noreturn]] void player_exit(int code);

struct crossfade_settings;
struct output_info;
// The pieces of korvane_main, for tests that run a player of their own in-process:
// wiring (main state, output, sides), preparing (everything from the drives to the timers;
// returns 0 or an exit-table code) and the play loop (returns when run_state is 0).
int player_wire(main_state& ms, crossfade_settings& cf, output_info& out);
int player_prepare(main_state& ms, output_info& out);
void player_loop(main_state& ms);

}  // namespace korvane
