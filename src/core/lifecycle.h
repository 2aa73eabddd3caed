#pragma once
// Start-up order, the exit handler and the exit table.
#include <cstdint>
#include <string_view>

namespace korvane {

struct main_state;

// The program: never returns normally; ends through exit_program.
int korvane_main(int argc, char** argv);

[[noreturn]] void exit_program(int code);

// The user's quit: 0 plain, 1 quit and cancel an automatic shutdown, 2 quit and power off.
void exit_request(main_state& ms, int kind);

}  // namespace korvane
