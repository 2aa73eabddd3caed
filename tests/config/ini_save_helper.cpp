// Starts the configuration layer as the program does at start-up and exits as the program
// does at a normal end: `ini_save_helper [options and files]`. Prints "READY" just before the
// save, so that a test can time a kill into it. Exit code: what start-up returned (15 after
// the usage text), else 0.
#include <cstdio>

#include "config/config.h"
#include "core/layer_hooks.h"
#include "core/main_state.h"

int main(int argc, char** argv) {
    using namespace korvane;
    static crossfade_settings cf;
    static std::int32_t seek_frames = 0;
    config_core core;
    core.take_crossfade = [] { crossfade_take_settings(cf); };
    core.seek_frames = &seek_frames;
    const int rc = config_apply(core, argc, argv);
    if (rc != CONFIG_CONTINUE) {
        config_exit(rc);
        return rc;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    config_exit(0);
    return 0;
}
