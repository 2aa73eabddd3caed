// The player's main loop with the synthetic input and the recording output, for tests that
// need a whole process (signals, exit codes). Settings come from the environment:
//   KV_INTSOUNDCFG, KV_SONG_COUNT, KV_PACE_MS (per block written, to keep a song playing),
//   KV_START (0: open the first song but do not start the output).
#include <cstdlib>
#include <string>

#include "config/settings.h"
#include "core/lifecycle.h"
#include "output/output.h"
#include "platform/clock.h"
#include "support/synthetic.h"

namespace {
int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}
}  // namespace

int main(int argc, char** argv) {
    using namespace korvane;
    test::register_synthetic_parser();
    test::register_recording_output(OD_TIMER_THREAD);
    test::set_recording_pace_ms(static_cast<unsigned>(env_int("KV_PACE_MS", 0)));
    cfg::SoundcardName = "REC";
    put(cfg::Intsoundcfg, env_int("KV_INTSOUNDCFG", 0));
    put(cfg::PlaySongCount, env_int("KV_SONG_COUNT", 2147483647));
    put(cfg::PlayControl, (env_int("KV_START", 1) ? PC_START_OUTPUT : 0) | PC_QUIT_AT_END);
    return korvane_main(argc, argv);
}
