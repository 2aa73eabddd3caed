#pragma once
// A player record over the synthetic parser and the recording output, with the settings a
// cycle test plays a list under (mode from the test parameter: Intsoundcfg).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "config/settings.h"
#include "app/lifecycle.h"
#include "core/main_state.h"
#include "sched/timer.h"
#include "input/input.h"
#include "output/output.h"
#include "support/synthetic.h"

namespace korvane::test {

struct Player {
    std::unique_ptr<main_state> ms = std::make_unique<main_state>();
    crossfade_settings cf;
    output_info out;
};

// Runs the prepared player until its list ends; false when it had to be stopped after
// max_ms.
inline bool run_until_end(Player& p, int max_ms) {
    std::atomic<bool> done{false};
    std::atomic<bool> timed_out{false};
    std::thread watchdog([&] {
        for (int i = 0; i < max_ms / 10 && !done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done.load()) {
            timed_out = true;
            p.ms->run_state.store(RUN_END);
        }
    });
    player_loop(*p.ms);
    done = true;
    watchdog.join();
    timer_shutdown();
    input_deinit_all(*p.ms);
    return !timed_out.load();
}

class RecordedCycleTest : public ::testing::TestWithParam<int> {
  protected:
    // Called by SetUp of the test suites; crossfade on or off for the whole test.
    void set_up_player(bool crossfade) {
        register_synthetic_parser();
        register_recording_output(OD_TIMER_THREAD);
        the_recording().clear();
        cfg::SoundcardName = "REC";
        put(cfg::Intsoundcfg, GetParam());
        put(cfg::PlayControl, PC_START_OUTPUT | PC_QUIT_AT_END);
        put(cfg::PlaySongCount, 2147483647);
        put(cfg::PlayReplay, 0);
        put(cfg::Prebuffertype, 0);
        put(cfg::UseCrossfade, crossfade ? 1 : 0);
    }
    void TearDown() override {
        unregister_recording_output();
        unregister_synthetic_parser();
        put(cfg::Intsoundcfg, 0);
        put(cfg::PlayControl, 0);
        put(cfg::UseCrossfade, 0);
        cfg::SoundcardName = "AUTO";
    }
};

}  // namespace korvane::test
