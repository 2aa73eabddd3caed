/*
 * Ends the process through std::_Exit, which runs no atexit handlers or static destructors.
 */
#include "core/lifecycle.h"

#include <cstdlib>

namespace korvane {

int korvane_main(int, char**) { return 0; }

void exit_program(int code) { std::_Exit(code); }

void exit_request(main_state&, int) {}

}  // namespace korvane
