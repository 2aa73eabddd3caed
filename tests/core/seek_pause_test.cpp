// A step forward while the player is paused right after a song started: real files (made by
// sox) read through the read-ahead ring, the key's request put into main_state between passes
// of the playback cycle, the sound recorded by the "REC" output.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "buffer/buffer_flags.h"
#include "app/lifecycle.h"
#include "core/main_state.h"
#include "core/play_cycle.h"
#include "sched/timer.h"
#include "input/input.h"
#include "mixer/mixer.h"
#include "output/output.h"
#include "support/child.h"
#include "support/synthetic.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr std::int64_t kBlock = 1152;
constexpr int kLongSeconds = 10, kShortSeconds = 2;
constexpr int kLongHz = 440, kShortHz = 1000;
constexpr std::int32_t kStep = 50;  // the default seek step of the arrow keys
// The read-ahead of the default settings: a ring of 32 blocks of 32 KB, filled as the song plays.
constexpr std::int32_t kPrebufferRing = BF_TYPE_RING;
constexpr std::int32_t kBufferBlocks = 32;

struct Fixtures {
    std::string dir;
    Fixtures() {
        char tmpl[] = "/tmp/korvane-seekpause-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Fixtures() { fs::remove_all(dir); }
    Fixtures(const Fixtures&) = delete;
    Fixtures& operator=(const Fixtures&) = delete;
    // A tone on the left; with `noisy`, white noise on the right, which no codec can make
    // small, so the file's bytes at a place lie as far in as in an ordinary song. False when
    // sox could not make it.
    bool tone(const std::string& name, int seconds, int hz, bool noisy) const {
        std::vector<std::string> argv = {"/usr/bin/env",
                                         "--",
                                         "sox",
                                         "-D",
                                         "-n",
                                         "-r",
                                         std::to_string(kRate),
                                         "-c",
                                         "2",
                                         "-b",
                                         "16",
                                         dir + "/" + name,
                                         "synth",
                                         std::to_string(seconds),
                                         "sine",
                                         std::to_string(hz)};
        if (noisy) argv.push_back("whitenoise");
        auto c = test::Child::start(argv, {});
        const auto r = c.wait(std::chrono::seconds(60));
        return r.exited && r.code == 0;
    }
};

// Left channel of the recorded 16-bit stereo frames.
std::vector<std::int16_t> left_channel(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> v(bytes.size() / 4);
    for (std::size_t i = 0; i < v.size(); ++i) std::memcpy(&v[i], &bytes[i * 4], 2);
    return v;
}

// Frequency from the rising zero crossings of a stretch (enough for tones this far apart).
double frequency(const std::vector<std::int16_t>& s, std::size_t from, std::size_t count) {
    int rising = 0;
    for (std::size_t i = from + 1; i < from + count && i < s.size(); ++i)
        if (s[i - 1] < 0 && s[i] >= 0) ++rising;
    return double(rising) * kRate / double(count);
}

class SeekPaused : public ::testing::TestWithParam<std::tuple<const char*, int>> {
  protected:
    void SetUp() override {
        test::register_synthetic_parser();
        test::register_recording_output(OD_TIMER_THREAD);
        test::the_recording().clear();
        cfg::SoundcardName = "REC";
        put(cfg::Intsoundcfg, std::get<1>(GetParam()));
        put(cfg::PlayControl, PC_START_OUTPUT | PC_QUIT_AT_END);
        put(cfg::PlaySongCount, 2147483647);
        put(cfg::PlayReplay, 0);
        // Just after the start the ring holds far less than a step.
        put(cfg::Prebuffertype, kPrebufferRing);
        put(cfg::Bufferblocks, kBufferBlocks);
        put(cfg::UseCrossfade, 0);
        put(cfg::MixerMode, 8);
        mixer_apply_settings();
    }
    void TearDown() override {
        test::unregister_recording_output();
        test::unregister_synthetic_parser();
        put(cfg::Intsoundcfg, 0);
        put(cfg::PlayControl, 0);
        put(cfg::Prebuffertype, 0);
        put(cfg::Bufferblocks, 0);
        cfg::SoundcardName = "AUTO";
    }
};

TEST_P(SeekPaused, AStepForwardAtTheStartSeeksWithinTheSong) {
    const std::string ext = std::get<0>(GetParam());
    Fixtures fx;
    ASSERT_TRUE(fx.tone("long." + ext, kLongSeconds, kLongHz, true));
    ASSERT_TRUE(fx.tone("short." + ext, kShortSeconds, kShortHz, false));
    auto ms = std::make_unique<main_state>();
    crossfade_settings cf;
    output_info out;
    ASSERT_EQ(player_wire(*ms, cf, out), 0);
    ms->seek_frames = kStep;
    side_new_entry(*ms->list_side)->filename = fx.dir + "/long." + ext;
    side_new_entry(*ms->list_side)->filename = fx.dir + "/short." + ext;
    ASSERT_EQ(player_prepare(*ms, out), 0);

    // The song starts; the user pauses at once.
    for (int pass = 0; pass < 100 && ms->run_state.load() != RUN_PLAYING; ++pass) main_cycle(*ms);
    ASSERT_EQ(ms->run_state.load(), RUN_PLAYING);
    play_frame* const song = ms->current_frame;
    EXPECT_EQ(song->frame_num.load(), 0u);
    play_pause(*ms);
    EXPECT_FALSE(has_bits(cfg::PlayControl, PC_PLAYING)) << "the first press did not pause";
    if (has_bits(cfg::PlayControl, PC_PLAYING)) play_pause(*ms);
    ASSERT_FALSE(has_bits(cfg::PlayControl, PC_PLAYING));

    // The right arrow, then some passes while paused.
    ms->seek_step.fetch_add(kStep);
    for (int pass = 0; pass < 20; ++pass) main_cycle(*ms);
    EXPECT_EQ(ms->current_frame, song) << "another song was started";
    EXPECT_EQ(ms->current_frame->entry, 0);
    EXPECT_EQ(ms->current_frame->frame_num.load(), static_cast<std::uint32_t>(kStep));
    EXPECT_EQ(ms->change_request.load(), CR_NONE);
    EXPECT_EQ(test::the_recording().bytes.size() / 4, 0u) << "sound while paused";

    play_pause(*ms);
    ASSERT_TRUE(has_bits(cfg::PlayControl, PC_PLAYING));
    for (int pass = 0; pass < 20000 && ms->run_state.load() != RUN_END; ++pass) main_cycle(*ms);
    EXPECT_EQ(ms->run_state.load(), RUN_END) << "the list did not end";
    timer_shutdown();
    input_deinit_all(*ms);

    // What was heard: the long tone from the step on, then the short one in full.
    const auto s = left_channel(test::the_recording().bytes);
    const std::int64_t want =
        std::int64_t{kLongSeconds} * kRate - kStep * kBlock + std::int64_t{kShortSeconds} * kRate;
    EXPECT_NEAR(static_cast<double>(s.size()), static_cast<double>(want), double(kBlock));
    ASSERT_GT(s.size(), std::size_t(4 * kRate));
    // Past the short mute after the seek.
    EXPECT_NEAR(frequency(s, 8 * kBlock, kRate / 2), kLongHz, 5);
    EXPECT_NEAR(frequency(s, s.size() - kRate, kRate / 2), kShortHz, 5);
    std::printf("[%s, Intsoundcfg %d] %zu frames recorded, %lld expected\n", ext.c_str(),
                std::get<1>(GetParam()), s.size(), static_cast<long long>(want));
}

// FLAC finds its place by reading frames; WAV computes it. 0: the cycle decodes into the
// current frame; 1: songs open into the partner frame, whose ring is shared with the output
// timer thread.
INSTANTIATE_TEST_SUITE_P(FormatsAndModes, SeekPaused,
                         ::testing::Combine(::testing::Values("flac", "wav"),
                                            ::testing::Values(0, 1)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_Intsoundcfg" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace korvane
