// The player's main program with the synthetic input and the recording output "REC", for
// tests that need a whole process (signals, exit codes, saving). Settings come from the
// KORVANE.INI in KORVANE_HOME and from the command line, as for the real program;
// KV_PACE_MS makes every write to the output take that long, to keep a song playing.
#include <cstdlib>

#include "app/lifecycle.h"
#include "output/output.h"
#include "support/synthetic.h"

int main(int argc, char** argv) {
    using namespace korvane;
    test::prepare_recorded_player();
    return korvane_main(argc, argv);
}
