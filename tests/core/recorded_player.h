#pragma once
// A player record over the synthetic parser and the recording output, with the settings a
// cycle test plays a list under (mode from the test parameter: Intsoundcfg).
#include <gtest/gtest.h>

#include <memory>

#include "config/settings.h"
#include "core/main_state.h"
#include "output/output.h"
#include "support/synthetic.h"

namespace korvane::test {

struct Player {
    std::unique_ptr<main_state> ms = std::make_unique<main_state>();
    crossfade_settings cf;
    output_info out;
};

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
