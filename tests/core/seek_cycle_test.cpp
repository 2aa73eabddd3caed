// Seeking in a running player: synthetic songs through the playback cycle into the recording
// output, with the seek requests put into main_state between passes of the cycle, as the
// keyboard does.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "config/settings.h"
#include "app/lifecycle.h"
#include "core/main_state.h"
#include "core/play_cycle.h"
#include "core/seek.h"
#include "sched/timer.h"
#include "input/input.h"
#include "mixer/mixer.h"
#include "output/output.h"
#include "support/synthetic.h"

namespace korvane {
namespace {

using test::recorded_block;

struct Player {
    std::unique_ptr<main_state> ms = std::make_unique<main_state>();
    crossfade_settings cf;
    output_info out;
};

// (song, first block, last block) of a stretch of consecutive blocks as recorded.
struct Stretch {
    int song, first, last;
    bool operator==(const Stretch&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Stretch& s) {
    return o << "{song " << s.song << ": " << s.first << ".." << s.last << "}";
}

std::vector<Stretch> stretches(const std::vector<recorded_block>& runs) {
    std::vector<Stretch> out;
    for (const recorded_block& r : runs) {
        if (!out.empty() && out.back().song == r.song && out.back().last + 1 == r.block)
            out.back().last = r.block;
        else
            out.push_back({r.song, r.block, r.block});
    }
    return out;
}

class SeekCycle : public ::testing::Test {
  protected:
    void SetUp() override {
        test::register_synthetic_parser();
        test::register_recording_output(OD_TIMER_THREAD);
        test::the_recording().clear();
        cfg::SoundcardName = "REC";
        put(cfg::Intsoundcfg, 0);
        put(cfg::PlayControl, PC_START_OUTPUT | PC_QUIT_AT_END);
        put(cfg::PlaySongCount, 2147483647);
        put(cfg::PlayReplay, 0);
        put(cfg::Prebuffertype, 0);
        put(cfg::UseCrossfade, 0);
        put(cfg::MixerMode, 8);
        mixer_apply_settings();
    }
    void TearDown() override {
        test::unregister_recording_output();
        test::unregister_synthetic_parser();
        put(cfg::PlayControl, 0);
        cfg::SoundcardName = "AUTO";
    }

    // Plays the songs; `when` is asked after every pass with the song and block last recorded
    // and makes its request once it answers true.
    void play(Player& p, const std::vector<int>& blocks,
              const std::function<bool(main_state&, const recorded_block&)>& when,
              std::uint32_t first_end_ms = 0) {
        ASSERT_EQ(player_wire(*p.ms, p.cf, p.out), 0);
        p.ms->seek_frames = kSeekFrames;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            playlist_entry* e = side_new_entry(*p.ms->list_side);
            e->filename = test::syn_name(int(i) + 1, blocks[i]);
            if (i == 0) e->index_end = first_end_ms;
        }
        ASSERT_EQ(player_prepare(*p.ms, p.out), 0);
        bool asked = false;
        for (int pass = 0; pass < 200000 && p.ms->run_state.load() != RUN_END; ++pass) {
            main_cycle(*p.ms);
            if (asked) continue;
            const auto runs = test::the_recording().runs();
            if (!runs.empty() && when(*p.ms, runs.back())) asked = true;
        }
        EXPECT_TRUE(asked);
        EXPECT_EQ(p.ms->run_state.load(), RUN_END) << "the list did not end";
        timer_shutdown();
        input_deinit_all(*p.ms);
    }
    static constexpr int kSeekFrames = 10;
};

TEST_F(SeekCycle, SeeksAcrossSongBoundariesAndWithinASong) {
    struct Case {
        const char* name;
        std::vector<int> blocks;
        int at_song, at_block;  // the request is made once this block was recorded
        std::int32_t step;      // relative request, or
        std::uint32_t target;   // absolute block + 1
        // what follows the stretch the request interrupted
        std::vector<Stretch> after;
        std::uint32_t first_end_ms = 0;  // the first entry ends here (a section of its file)
    };
    const std::vector<Case> cases = {
        // Back past the start: the previous song, seek_frames before its end.
        {"back into the previous song",
         {30, 30},
         2,
         3,
         -kSeekFrames,
         0,
         {{1, 30 - kSeekFrames, 29}, {2, 0, 29}}},
        // Forward past the end: the song is over, the next one follows from its start.
        {"forward past the end", {30, 20}, 1, 3, 40, 0, {{2, 0, 19}}},
        // Back but still inside the first 100 blocks: exactly to the start.
        {"back near the start snaps to it", {150}, 1, 30, -5, 0, {{1, 0, 149}}},
        // Absolute past the end of the last song: the list ends.
        {"absolute to the end", {30}, 1, 3, 0, 31, {}},
        {"absolute past the end", {30}, 1, 3, 0, 41, {}},
        // A section that ends inside its file (2612 ms of 100 blocks; 1306 ms is block 50):
        // a step past the section's end is past the song's end.
        {"forward past the section end", {100, 20}, 1, 3, 60, 0, {{2, 0, 19}}, 1306},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::the_recording().clear();
        Player p;
        int interrupted_at = -1;
        play(
            p, c.blocks,
            [&](main_state& ms, const recorded_block& last) {
                if (last.song != c.at_song || last.block < c.at_block) return false;
                interrupted_at = last.block;
                if (c.target)
                    ms.seek_target.store(c.target);
                else
                    ms.seek_step.store(c.step);
                return true;
            },
            c.first_end_ms);
        auto got = stretches(test::the_recording().runs());
        // Everything up to the interrupted song plays in full, then the interrupted song up
        // to about where the request came (the cycle may finish the block it was in).
        std::vector<Stretch> before;
        for (int s = 1; s < c.at_song; ++s) before.push_back({s, 0, c.blocks[s - 1] - 1});
        ASSERT_GE(got.size(), before.size() + 1);
        for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(got[i], before[i]);
        const Stretch cut = got[before.size()];
        EXPECT_EQ(cut.song, c.at_song);
        EXPECT_EQ(cut.first, 0);
        EXPECT_GE(cut.last, interrupted_at);
        EXPECT_LE(cut.last, interrupted_at + 2);
        const std::vector<Stretch> rest(got.begin() + std::ptrdiff_t(before.size()) + 1, got.end());
        EXPECT_EQ(rest, c.after);
    }
}

// A seek to a block inside the song plays on from there with a short mute: the next blocks
// come out divided by the mute divisor, then at full level again.
TEST_F(SeekCycle, AnInSongSeekLandsExactlyAndMutesShortly) {
    constexpr int kTarget = 100;
    Player p;
    play(p, {150}, [&](main_state& ms, const recorded_block& last) {
        if (last.block < 5) return false;
        ms.seek_target.store(kTarget + 1);
        return true;
    });
    const auto runs = test::the_recording().runs();
    // Find where the played blocks jump.
    std::size_t at = 0;
    while (at < runs.size() && runs[at].song == 1) ++at;
    ASSERT_LT(at, runs.size()) << "no attenuated block after the seek";
    const std::int32_t divisor = get(cfg::MixerMode);
    ASSERT_GT(divisor, 1);
    int muted_blocks = 0;
    std::size_t i = at;
    // The synthetic frame holds (song 1, block b): muted it reads (1/8, b/8) rounded.
    for (int b = kTarget; i < runs.size() && runs[i].song != 1; ++b, ++muted_blocks) {
        const int want = static_cast<int>(std::lrint(double(b) / divisor));
        // Consecutive muted blocks may round to the same value and merge into one run.
        EXPECT_EQ(runs[i].song, 0);
        EXPECT_EQ(runs[i].block, want) << "block " << b;
        const std::uint32_t blocks_in_run = runs[i].frames / test::kSynFrames;
        b += static_cast<int>(blocks_in_run) - 1;
        muted_blocks += static_cast<int>(blocks_in_run) - 1;
        ++i;
    }
    EXPECT_GE(muted_blocks, 3);
    EXPECT_LE(muted_blocks, 4);
    ASSERT_LT(i, runs.size());
    EXPECT_EQ(runs[i].song, 1);
    EXPECT_EQ(runs[i].block, kTarget + muted_blocks);
    EXPECT_EQ(runs.back().block, 149);
}

}  // namespace
}  // namespace korvane
