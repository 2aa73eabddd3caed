// A crossfade in each thread arrangement: the old song's end, seen by whichever thread
// decodes, reaches the crossfade state once and the new song plays on to its end.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <thread>

#include "config/settings.h"
#include "app/lifecycle.h"
#include "core/main_state.h"
#include "core/seek.h"
#include "sched/timer.h"
#include "input/input.h"
#include "output/output.h"
#include "recorded_player.h"
#include "support/synthetic.h"

namespace korvane {
namespace {

using test::Player;

class SeekCrossfadeModes : public test::RecordedCycleTest {
  protected:
    void SetUp() override { set_up_player(true); }
};

TEST_P(SeekCrossfadeModes, BothSongsOverlapAndEveryBlockOfEachPlaysOnce) {
    constexpr int kOld = 60, kNew = 30, kOut = 30, kPoint = 10;
    Player p;
    ASSERT_EQ(player_wire(*p.ms, p.cf, p.out), 0);
    // Type 0: both songs at full weight, so a mixed frame reads (1 + 2, old + new block).
    p.cf.use_crossfade = 1;
    p.cf.out_length = kOut;
    p.cf.point = kPoint;
    p.cf.in_length = kOut;
    p.cf.type = 0;
    p.cf.limit = 0;
    // Each block takes a little while at the output, so that the cycle sees the song's
    // progress whichever thread decodes: the 20 blocks between the fade point and the song's
    // end last 300 ms, time enough for a cycle that a machine with every core busy (and the
    // thread sanitizer) lets run only now and then.
    test::set_recording_pace_ms(15);
    side_new_entry(*p.ms->list_side)->filename = test::syn_name(1, kOld);
    side_new_entry(*p.ms->list_side)->filename = test::syn_name(2, kNew);
    ASSERT_EQ(player_prepare(*p.ms, p.out), 0);
    const bool ended = test::run_until_end(p, 30000);
    test::set_recording_pace_ms(0);
    ASSERT_TRUE(ended);
    EXPECT_EQ(p.ms->crossfade_state.load(), XF_NONE);

    const auto runs = test::the_recording().runs();
    auto show = [](const std::vector<test::recorded_block>& v) {
        std::ostringstream o;
        for (const auto& r : v) o << "(" << r.song << "," << r.block << "," << r.frames << ")";
        return o.str();
    };
    // Where the mix begins depends on when the cycle saw the point; the shape does not: the
    // old song alone, both (the old one to its end), then the new one alone.
    std::size_t i = 0;
    while (i < runs.size() && runs[i].song == 1) ++i;
    const int mixed_from = static_cast<int>(i);
    ASSERT_GE(mixed_from, kOld - kOut) << show(runs);
    ASSERT_LT(mixed_from, kOld) << "no overlap: " << show(runs);
    std::vector<test::recorded_block> want;
    for (int b = 0; b < mixed_from; ++b) want.push_back({1, b, test::kSynFrames});
    for (int b = mixed_from; b < kOld; ++b)
        want.push_back({3, b + (b - mixed_from), test::kSynFrames});
    for (int b = kOld - mixed_from; b < kNew; ++b) want.push_back({2, b, test::kSynFrames});
    EXPECT_EQ(show(runs), show(want));
    if (GetParam() == 0) {
        EXPECT_EQ(mixed_from, kOld - kOut + kPoint);  // one thread: exact
    }
    std::printf("[crossfade, Intsoundcfg %d] overlap from old block %d\n", GetParam(), mixed_from);
}

// 1 and 3: the output timer thread decodes. The recording card always has room, so that
// thread decodes back to back; the cycle still gets the frame's lock for its read-ahead
// between two blocks, sees the song go by and starts the fade.
INSTANTIATE_TEST_SUITE_P(ThreadModes, SeekCrossfadeModes, ::testing::Values(0, 1, 3),
                         [](const auto& info) {
                             return "Intsoundcfg" + std::to_string(info.param);
                         });

std::atomic<bool> g_reported{false};
void report_old_song_end(void* data) {
    auto& ms = *static_cast<main_state*>(data);
    // The decoder says so on every block until the state has moved on.
    for (int i = 0; i < 3; ++i) crossfade_decoder_end_from_output(ms);
    g_reported.store(true);
}

TEST(SeekCrossfadeDeferral, TheOutputThreadLeavesTheStateChangeToThePlaybackSide) {
    scheduler_events.store(0);
    runtime_flags.store(0);
    std::atomic<std::int32_t> run_state{1};
    scheduler_hooks h;
    h.bind_processor0 = false;
    h.run_state = &run_state;
    scheduler_set_hooks(h);
    Player p;
    ASSERT_EQ(player_wire(*p.ms, p.cf, p.out), 0);
    p.cf.type = 3;  // with a fade-in, the end of the old song leaves the fade-in alone
    p.ms->crossfade_state.store(XF_BOTH);

    ASSERT_TRUE(timer_thread_start());
    g_reported = false;
    timer_add(report_old_song_end, p.ms.get(), TIMER_THREAD, 0);
    for (int i = 0; i < 5000 && !g_reported.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(g_reported.load());
    EXPECT_EQ(p.ms->crossfade_state.load(), XF_BOTH) << "changed on the output timer thread";

    timer_run_due();  // the playback side's turn
    EXPECT_EQ(p.ms->crossfade_state.load(), XF_FADE_IN);
    timer_run_due();  // three reports, one change: not on to the end of the fade-in
    EXPECT_EQ(p.ms->crossfade_state.load(), XF_FADE_IN);

    // Off the output timer thread the change is made at once.
    crossfade_decoder_end_from_output(*p.ms);
    EXPECT_EQ(p.ms->crossfade_state.load(), XF_NONE);

    run_state.store(0);
    timer_shutdown();
    scheduler_set_hooks({});
    runtime_flags.store(0);
}

}  // namespace
}  // namespace korvane
