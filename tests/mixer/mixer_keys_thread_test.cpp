// Keys change the settings from another thread while the decoding thread mixes blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mixer/mixer_rig.h"

namespace korvane {
namespace {

// One thread steps volume, balance, mute and channel swap without pause while the test's own
// thread runs 300 blocks and resets the mixer at every 50th. How the sound comes out depends on
// timing, so only the total length is checked. The settings outlive the rig, so the defaults are
// put back at both ends.
TEST(MixerThreads, SettingChangesWhileBlocksRun) {
    test::mixer_defaults();
    put(cfg::AutoVolume, 1);
    put(cfg::SoundLimitVol, 5);
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({}));
    std::atomic<bool> stop{false};
    std::thread keys([&] {
        for (int i = 0; !stop.load(); ++i) {
            mixer_set_by_name(nullptr, "MIX_VOLUME", MXS_STEP, i % 3 ? 1 : -1);
            mixer_set_by_name(nullptr, "MIX_BALANCE", MXS_STEP, i % 2 ? 1 : -1);
            if (i % 5 == 0)
                mixer_set_by_name(nullptr, "MIX_MUTE", MXS_STEP, i % 10 ? 1 : MUTE_HELD);
            if (i % 7 == 0) mixer_set_by_name(nullptr, "MIX_SWAPCHAN", MXS_STEP, 1);
            std::this_thread::yield();
        }
    });
    std::size_t bytes = 0;
    for (int b = 0; b < 300; ++b) {
        const auto out =
            rig.run(test::s16_bytes(test::sine16(1152, 20000, 440, std::uint64_t{1152} * b)));
        bytes += out.size();
        if (b % 50 == 0) mixer_reset(&rig.mixer());
    }
    stop = true;
    keys.join();
    // No setting changed here may alter the length: 1152 stereo frames of 16 bits are 4608 bytes
    // per block.
    EXPECT_EQ(bytes, std::size_t{300} * 1152 * 4);
    test::mixer_defaults();
}

}  // namespace
}  // namespace korvane
