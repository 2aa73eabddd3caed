// The effect keys change speed, tone, loudness, surround and speed seek from another thread
// while the decoding thread mixes blocks through every effect.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "mixer/mixer_rig.h"

namespace korvane {
namespace {

TEST(MixerEffectsThreads, EffectKeysWhileBlocksRun) {
    test::mixer_defaults();
    test::mixer_rig rig;
    rig.out.set_status(OS_FULL);
    ASSERT_TRUE(rig.setup({.out_float = true, .rate = 48000, .out_rate = 44100}));
    std::atomic<bool> stop{false};
    std::thread keys([&] {
        for (int i = 0; !stop.load(); ++i) {
            mixer_set_by_name(nullptr, "MIX_SPEED", MXS_SET, 60 + (i * 37) % 200);
            mixer_set_by_name(nullptr, "MIX_TONE_BASS", MXS_STEP, i % 3 ? 1 : -2);
            mixer_set_by_name(nullptr, "MIX_TONE_TREBLE", MXS_STEP, i % 4 ? 1 : -3);
            mixer_set_by_name(nullptr, "MIX_SURROUND", MXS_STEP, i % 5 < 3 ? 3 : -4);
            if (i % 11 == 0) mixer_set_by_name(nullptr, "MIX_TONE_LOUDNESS", MXS_STEP, 1);
            if (i % 13 == 0) mixer_set_by_name(nullptr, "MIX_SPEEDSEEK", MXS_STEP, 40);
            std::this_thread::yield();
        }
    });
    std::size_t frames = 0;
    bool finite = true;
    for (int b = 0; b < 300; ++b) {
        const auto in = test::s16_bytes(test::sine16(1152, 12000, 440, std::uint64_t{1152} * b));
        const auto out = test::f32_values(rig.run(in));
        frames += out.size() / 2;
        for (float v : out) finite = finite && std::isfinite(v) && std::fabs(v) <= 1.0f;
        if (b % 60 == 59) mixer_reset(&rig.mixer());
    }
    stop = true;
    keys.join();
    EXPECT_TRUE(finite);
    // Between the slowest (50 %) and the fastest speed (999 %, speed seek) at a rate step of
    // 0.92 of the input.
    EXPECT_GT(frames, std::size_t{300} * 1152 * 441 / 480 / 10 - 1152);
    EXPECT_LT(frames, std::size_t{300} * 1152 * 441 / 480 * 2 + 1152);
    test::mixer_defaults();
}

}  // namespace
}  // namespace korvane
