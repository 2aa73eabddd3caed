// The playback cycle beside a frame whose lock is held elsewhere: what needs that frame waits
// (it changes nothing of it meanwhile) and goes on at a later pass once the lock is free.
// Synthetic songs through the cycle into the recording output, the cycle run pass by pass.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/lifecycle.h"
#include "core/main_state.h"
#include "core/play_cycle.h"
#include "core/seek.h"
#include "input/input.h"
#include "output/output.h"
#include "platform/clock.h"
#include "sched/soft_lock.h"
#include "sched/timer.h"
#include "support/synthetic.h"

namespace korvane {
namespace {

using test::recorded_block;

struct Player {
    std::unique_ptr<main_state> ms = std::make_unique<main_state>();
    crossfade_settings cf;
    output_info out;
};

class FrameLockCycle : public ::testing::Test {
  protected:
    void SetUp() override {
        test::register_synthetic_parser();
        test::register_recording_output(OD_TIMER_THREAD);
        test::the_recording().clear();
        cfg::SoundcardName = "REC";
        put(cfg::Intsoundcfg, 0);  // one thread: the song opens into the current frame
        put(cfg::PlayControl, PC_START_OUTPUT | PC_QUIT_AT_END);
        put(cfg::PlaySongCount, 2147483647);
        put(cfg::PlayReplay, 0);
        put(cfg::Prebuffertype, 0);
        put(cfg::UseCrossfade, 0);
    }
    void TearDown() override {
        test::unregister_recording_output();
        test::unregister_synthetic_parser();
        put(cfg::PlayControl, 0);
        cfg::SoundcardName = "AUTO";
    }
    void start(Player& p, const std::vector<int>& blocks) {
        ASSERT_EQ(player_wire(*p.ms, p.cf, p.out), 0);
        for (std::size_t i = 0; i < blocks.size(); ++i)
            side_new_entry(*p.ms->list_side)->filename = test::syn_name(int(i) + 1, blocks[i]);
        ASSERT_EQ(player_prepare(*p.ms, p.out), 0);
    }
    // Passes of the cycle until `done` holds or the list ends.
    static void run(Player& p, const std::function<bool()>& done) {
        for (int pass = 0; pass < 200000 && p.ms->run_state.load() != RUN_END && !done(); ++pass)
            main_cycle(*p.ms);
    }
    static void finish(Player& p) {
        run(p, [] { return false; });
        EXPECT_EQ(p.ms->run_state.load(), RUN_END) << "the list did not end";
        timer_shutdown();
        input_deinit_all(*p.ms);
    }
};

// The blocks as recorded, song by song: {song, first block, last block}.
std::vector<std::vector<int>> stretches() {
    std::vector<std::vector<int>> out;
    for (const recorded_block& r : test::the_recording().runs()) {
        if (!out.empty() && out.back()[0] == r.song && out.back()[2] + 1 == r.block)
            out.back()[2] = r.block;
        else
            out.push_back({r.song, r.block, r.block});
    }
    return out;
}

TEST_F(FrameLockCycle, ASongStartWaitsForTheFrameAndTakesTheSameSongAfter) {
    Player p;
    start(p, {20, 10});
    play_frame& N = *p.ms->current_frame;
    const std::int32_t songs_left = get(cfg::PlaySongCount);
    {
        // The waits for the lock pass on a clock of the test's own.
        platform::FakeClock clock;
        platform::ScopedClock scoped(clock);
        ASSERT_EQ(soft_lock_acquire(&N.lock, 0), 0);
        main_cycle(*p.ms);
        EXPECT_EQ(p.ms->run_state.load(), RUN_START) << "started without the frame's lock";
        EXPECT_EQ(N.mixer, nullptr) << "the mixer was set up for a frame it did not hold";
        main_cycle(*p.ms);
        EXPECT_EQ(p.ms->run_state.load(), RUN_START);
        soft_lock_release(&N.lock);
    }
    main_cycle(*p.ms);
    EXPECT_EQ(p.ms->run_state.load(), RUN_PLAYING) << "the start did not go on";
    EXPECT_EQ(get(cfg::PlaySongCount), songs_left - 1) << "one start, counted once";
    ASSERT_TRUE(p.ms->playing_entry);
    EXPECT_EQ(p.ms->playing_entry->filename, test::syn_name(1, 20)) << "a song was passed over";
    finish(p);
    EXPECT_EQ(stretches(), (std::vector<std::vector<int>>{{1, 0, 19}, {2, 0, 9}}));
}

TEST_F(FrameLockCycle, ARestartThatFindsTheFrameLockedIsMadeOnceItIsFree) {
    Player p;
    start(p, {60});
    run(p, [] {
        const auto runs = test::the_recording().runs();
        return !runs.empty() && runs.back().block >= 30;
    });
    ASSERT_EQ(p.ms->run_state.load(), RUN_PLAYING);
    play_frame& F = *p.ms->current_frame;
    {
        platform::FakeClock clock;
        platform::ScopedClock scoped(clock);
        ASSERT_EQ(soft_lock_acquire(&F.lock, 0), 0);
        // What the restart key asks for, served by the seek handler while the lock is held.
        p.ms->seek_step.store(0);
        p.ms->seek_target.store(F.index_start + 1);
        seek_handler(*p.ms);
        EXPECT_EQ(p.ms->seek_target.load(), F.index_start + 1) << "the request was dropped";
        soft_lock_release(&F.lock);
    }
    seek_handler(*p.ms);
    EXPECT_EQ(p.ms->seek_target.load(), 0u);
    finish(p);
    const auto s = stretches();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1], (std::vector<int>{1, 0, 59})) << "the song did not start again";
}

}  // namespace
}  // namespace korvane
