// The playback cycle end to end in each thread arrangement: synthetic songs through the
// cycle into a recording output.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "config/settings.h"
#include "app/lifecycle.h"
#include "core/main_state.h"
#include "sched/timer.h"
#include "input/input.h"
#include "output/output.h"
#include "recorded_player.h"
#include "support/synthetic.h"

namespace korvane {
namespace {

using test::Player;

class PlayCycleModes : public test::RecordedCycleTest {
  protected:
    void SetUp() override { set_up_player(false); }

    // Plays the list to its end; false when it did not end in time.
    bool play(Player& p, const std::vector<int>& blocks) {
        EXPECT_EQ(player_wire(*p.ms, p.cf, p.out), 0);
        for (std::size_t i = 0; i < blocks.size(); ++i)
            side_new_entry(*p.ms->list_side)->filename = test::syn_name(int(i) + 1, blocks[i]);
        EXPECT_EQ(player_prepare(*p.ms, p.out), 0);
        return test::run_until_end(p, 20000);
    }
};

TEST_P(PlayCycleModes, EveryFrameOfEverySongReachesTheOutputOnceInOrder) {
    const std::vector<int> blocks = {7, 5, 9};
    Player p;
    ASSERT_TRUE(play(p, blocks));

    std::vector<test::recorded_block> expected;
    for (std::size_t s = 0; s < blocks.size(); ++s)
        for (int b = 0; b < blocks[s]; ++b) expected.push_back({int(s) + 1, b, test::kSynFrames});
    EXPECT_EQ(test::the_recording().runs(), expected);

    // Songs open into the partner frame when the timer thread decodes, else into the current one.
    const bool partner = (GetParam() & ISC_TIMER_DECODES) != 0;
    std::vector<std::pair<int, int>> roles;
    for (int s = 1; s <= 3; ++s) roles.emplace_back(s, partner ? (s % 2) : 0);
    // The information frame (2) also opens songs: the next-song search loads its candidates
    // there when the timer thread decodes.
    std::vector<std::pair<int, int>> played;
    for (const auto& opened : test::the_recording().song_frames)
        if (opened.second != 2) played.push_back(opened);
    EXPECT_EQ(played, roles);
}

TEST_P(PlayCycleModes, PlaySongCountOneStopsAfterTheFirstSong) {
    put(cfg::PlaySongCount, 1);
    Player p;
    ASSERT_TRUE(play(p, {4, 4}));
    const auto runs = test::the_recording().runs();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs.back().song, 1);
    const play_frame& f = *p.ms->current_frame;
    EXPECT_EQ(exit_code_for(0, f.frame_num.load(), f.all_frames.load()), 116);
}

INSTANTIATE_TEST_SUITE_P(ThreadModes, PlayCycleModes, ::testing::Values(0, 1, 3),
                         [](const auto& info) {
                             return "Intsoundcfg" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace korvane
