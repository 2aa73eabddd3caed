// The player's main program with the synthetic input and the recording output "REC", for
// tests that need a whole process (signals, exit codes, saving). Settings come from the
// KORVANE.INI in KORVANE_HOME and from the command line, as for the real program;
// KV_PACE_MS makes every write to the output take that long, to keep a song playing.
#include <cstdlib>

#include "core/lifecycle.h"
#include "output/output.h"
#include "support/synthetic.h"

int main(int argc, char** argv) {
    using namespace korvane;
    test::register_synthetic_parser();
    test::register_recording_output(OD_TIMER_THREAD);
    const char* pace = std::getenv("KV_PACE_MS");
    test::set_recording_pace_ms(pace ? static_cast<unsigned>(std::atoi(pace)) : 0);
    return korvane_main(argc, argv);
}
