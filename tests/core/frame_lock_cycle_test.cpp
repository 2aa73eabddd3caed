// The playback cycle beside a frame whose lock is held elsewhere: what needs that frame waits
// (it changes nothing of it meanwhile) and goes on at a later pass once the lock is free.
// Synthetic songs through the cycle into the recording output, the cycle run pass by pass.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/lifecycle.h"
#include "buffer/readahead.h"
#include "config/settings.h"
#include "core/main_state.h"
#include "core/play_cycle.h"
#include "core/seek.h"
#include "input/input.h"
#include "output/output.h"
#include "platform/clock.h"
#include "recorded_player.h"
#include "sched/soft_lock.h"
#include "sched/timer.h"
#include "support/synthetic.h"

namespace korvane {
namespace {

using test::Player;

class FrameLockCycle : public test::RecordedCycleTest {
  protected:
    // One thread (Intsoundcfg 0): the song opens into the current frame.
    void SetUp() override { set_up_player(false); }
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

// Song and block of what reached the output, in order.
std::vector<std::pair<int, int>> heard() {
    std::vector<std::pair<int, int>> out;
    for (const test::recorded_block& r : test::the_recording().runs())
        out.emplace_back(r.song, r.block);
    return out;
}

// Every block of each song once, song after song, from `first` of the first song on.
std::vector<std::pair<int, int>> whole_songs(const std::vector<int>& blocks, int first = 0) {
    std::vector<std::pair<int, int>> out;
    for (std::size_t song = 0; song < blocks.size(); ++song)
        for (int b = song == 0 ? first : 0; b < blocks[song]; ++b)
            out.emplace_back(int(song) + 1, b);
    return out;
}

TEST_P(FrameLockCycle, ASongStartWaitsForTheFrameAndTakesTheSameSongAfter) {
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
    EXPECT_EQ(heard(), whole_songs({20, 10}));
}

TEST_P(FrameLockCycle, ARestartThatFindsTheFrameLockedIsMadeOnceItIsFree) {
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
    const std::size_t before = heard().size();
    finish(p);
    const auto all = heard();
    ASSERT_GE(all.size(), before);
    EXPECT_EQ(std::vector(all.begin() + std::ptrdiff_t(before), all.end()), whole_songs({60}))
        << "the song did not start again";
}

TEST_P(FrameLockCycle, AStopThatFindsTheFrameLockedIsMadeAtTheNextPass) {
    Player p;
    start(p, {60});
    run(p, [] {
        const auto runs = test::the_recording().runs();
        return !runs.empty() && runs.back().block >= 20;
    });
    ASSERT_EQ(p.ms->run_state.load(), RUN_PLAYING);
    play_frame& F = *p.ms->current_frame;
    {
        platform::FakeClock clock;
        platform::ScopedClock scoped(clock);
        ASSERT_EQ(soft_lock_acquire(&F.lock, 0), 0);
        EXPECT_EQ(stop_playback(*p.ms, 0), BFE_BUSY);
        EXPECT_EQ(p.ms->song_loaded, 1) << "the frames were closed without their locks";
        main_cycle(*p.ms);  // still held: the stop waits on
        EXPECT_EQ(p.ms->song_loaded, 1);
        soft_lock_release(&F.lock);
    }
    main_cycle(*p.ms);
    EXPECT_EQ(p.ms->song_loaded, 0) << "the stop was not made once the frame was free";
    EXPECT_EQ(p.ms->decoder_status.load(), -2);
    EXPECT_EQ(p.ms->stop_retry.load(), 0);
    EXPECT_FALSE(has_bits(cfg::PlayControl, PC_PLAYING)) << "the song plays on after the stop";
    timer_shutdown();
    input_deinit_all(*p.ms);
}

// The run's end comes from another thread at any moment (a quit key, a signal): a song change
// the cycle was making meanwhile does not start the run again.
TEST_P(FrameLockCycle, TheEndOfTheRunIsNeverUndoneByASongChange) {
    Player p;
    start(p, {60, 10});
    run(p, [] {
        const auto runs = test::the_recording().runs();
        return !runs.empty() && runs.back().block >= 20;
    });
    ASSERT_EQ(p.ms->run_state.load(), RUN_PLAYING);
    for (const int request : {CR_NEXT, CR_RESTART_STREAM}) {
        p.ms->change_request.store(request);
        end_run(*p.ms);
        song_change_control(*p.ms);
        EXPECT_EQ(p.ms->run_state.load(), RUN_END) << "change request " << request;
    }
    timer_shutdown();
    input_deinit_all(*p.ms);
}

INSTANTIATE_TEST_SUITE_P(OneThread, FrameLockCycle, ::testing::Values(0), [](const auto& info) {
    return "Intsoundcfg" + std::to_string(info.param);
});

}  // namespace
}  // namespace korvane
