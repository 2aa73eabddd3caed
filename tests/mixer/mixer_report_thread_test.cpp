// What the mixer tells the playback cycle and the display, across threads: the silence
// detector's report is acted on by the cycle alone, and the display reads the meter and the
// bands of one block, never parts of two.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/main_state.h"
#include "core/play_cycle.h"
#include "core/seek.h"
#include "mixer/levels.h"
#include "mixer/mixer_rig.h"

namespace korvane {
namespace {

class MixerReports : public test::MixerTest {};

// Quiet blocks near the end are decoded on one thread while the cycle works on the crossfade
// record under its song lock on another, as the key handlers and crossfade_step do. Only the
// cycle writes the record: the detector's finding reaches it as a report.
TEST_F(MixerReports, QuietNearTheEndReachesTheCrossfadeRecordOnlyThroughTheCycle) {
    put(cfg::SoundLimitVol, 5);
    put(cfg::SoundLimitLen, 0);
    put(cfg::SoundLimitBeg, 400);
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({}));
    main_state& ms = *rig.ms;
    rig.cf.use_crossfade = 1;
    rig.cf.out_length = 250;
    crossfade_publish_config(ms);
    play_frame& fr = rig.frame();
    fr.index_start = 0;
    fr.index_end = 1000;
    fr.all_frames = 1000;
    fr.frame_num = 990;
    const auto quiet = test::s16_bytes(test::sine16(1152, 5, 440, 0));
    constexpr int kBlocks = 400;
    std::atomic<bool> decoding{true};
    std::thread cycle([&] {
        while (decoding.load(std::memory_order_acquire)) {
            std::lock_guard song_lock(ms.song_mutex);
            recompute_fade_out_start(ms);
            follow_mixer_reports(ms);
        }
    });
    for (int b = 0; b < kBlocks; ++b) rig.run(quiet);
    decoding.store(false, std::memory_order_release);
    cycle.join();
    // One more quiet block after the cycle's own changes: its report moves the crossfade
    // point to where it was found, and no song change is asked for behind the crossfade's back.
    {
        std::lock_guard song_lock(ms.song_mutex);
        recompute_fade_out_start(ms);
        EXPECT_NE(rig.cf.fade_out_start, 990);
    }
    rig.run(quiet);
    {
        std::lock_guard song_lock(ms.song_mutex);
        follow_mixer_reports(ms);
    }
    EXPECT_EQ(rig.cf.fade_out_start, 990);
    EXPECT_EQ(ms.change_request.load(), CR_NONE);
}

// A writer publishes blocks whose every value tells the block; the reader on another thread
// must find all values of one block in every snapshot it takes.
TEST(LevelBoard, ASnapshotIsNeverTorn) {
    level_board board;
    constexpr std::uint32_t kWrites = 100000;
    std::atomic<bool> done{false};
    std::atomic<std::uint32_t> torn{0}, seen{0};
    std::thread display([&] {
        std::uint32_t last = 0;
        while (!done.load(std::memory_order_acquire) || seen.load() == 0) {
            const level_snapshot s = board.read();
            const std::uint32_t k = s.levels.level[0];
            if (k == 0) continue;  // nothing published yet
            bool whole = s.levels.level[1] == k;
            for (int b = 0; b < ANALYSER_BANDS; ++b)
                whole = whole && s.bands.band[b] == k + static_cast<std::uint32_t>(b);
            if (!whole) torn.fetch_add(1);
            if (k < last) torn.fetch_add(1);  // never an older block after a newer one
            last = k;
            seen.fetch_add(1);
        }
    });
    for (std::uint32_t k = 1; k <= kWrites; ++k) {
        level_values lv;
        lv.level[0] = lv.level[1] = k;
        band_values bv;
        for (int b = 0; b < ANALYSER_BANDS; ++b) bv.band[b] = k + static_cast<std::uint32_t>(b);
        // One block: levels and bands together, as the mixer gives them out.
        board.publish_block(&lv, &bv);
    }
    done.store(true, std::memory_order_release);
    display.join();
    EXPECT_EQ(torn.load(), 0u) << "of " << seen.load() << " snapshots";
    const level_snapshot last = board.read();
    EXPECT_EQ(last.levels.level[0], kWrites);
    EXPECT_EQ(last.bands.band[ANALYSER_BANDS - 1], kWrites + ANALYSER_BANDS - 1);
}

}  // namespace
}  // namespace korvane
