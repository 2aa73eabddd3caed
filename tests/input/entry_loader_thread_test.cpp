// The background loader on the scheduler's own thread: a side filled with bare names gets the
// information of every entry (tags, play times, the total) while the test waits for the
// loader's end, and the loader takes itself out of the timer table when it is done.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "config/settings.h"
#include "core/main_state.h"
#include "input/entry_info.h"
#include "input/input_test_util.h"
#include "sched/timer.h"

namespace korvane {
namespace {

using test::run_ok;

void run_timers(void*) {
    timer_run_due();
}

bool loader_registered() {
    timer_entry e;
    for (int i = 0; i < timer_capacity(); ++i)
        if (timer_get(i, &e) && e.function == background_loader_entry) return true;
    return false;
}

// In the table to be called again: an entry that removed itself during its call stays in the
// table, no longer periodic, until the run that called it has returned.
bool loader_staying() {
    timer_entry e;
    for (int i = 0; i < timer_capacity(); ++i)
        if (timer_get(i, &e) && e.function == background_loader_entry &&
            (e.flags & TIMER_PERIODIC))
            return true;
    return false;
}

class EntryLoaderThread : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/korvane_entry_loader_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        saved_preload_ = get(cfg::Preloadinfo);
        entry_info_reset();
        scheduler_events.store(0);
        runtime_flags.store(RT_SCHED_THREAD);
        scheduler_hooks h;
        h.bind_processor0 = false;
        h.run_state = &run_state_;
        scheduler_set_hooks(h);
        timer_reset_all(false);
    }
    void TearDown() override {
        run_state_.store(0);
        timer_shutdown();
        scheduler_set_hooks({});
        runtime_flags.store(0);
        put(cfg::Preloadinfo, saved_preload_);
        input_reset(frame_);
        entry_info_reset();
        playlist_hooks_get().load_info = nullptr;
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string dir_;
    std::int32_t saved_preload_ = 0;
    std::atomic<std::int32_t> run_state_{1};
    play_frame frame_;
};

TEST_F(EntryLoaderThread, FillsASideInTheBackground) {
    if (!run_ok("ffmpeg -version")) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string one = dir_ + "/one.mp3";
    ASSERT_TRUE(
        run_ok("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=2 -metadata "
               "title=Loaded -metadata artist=Background '" +
               one + "'"));
    constexpr int kFiles = 24;
    playlist_state ps;
    ps.sides.push_back(std::make_unique<playlist_side>());
    playlist_side& side = *ps.sides.back();
    side_init_storage(side, 0);
    side.mode = SM_LIST_OPS;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = dir_ + "/song" + std::to_string(i) + ".mp3";
        ASSERT_TRUE(run_ok("cp '" + one + "' '" + name + "'"));
        side_set_filename(side, side_append(side), name);
    }
    frame_.file_ops = &buffered_ops();
    entry_info_bind(ps, frame_);
    put(cfg::Preloadinfo, PLI_BACKGROUND);
    static int owner = 0;
    {
        std::lock_guard lock(ps.song_mutex);
        side_after_fill(side, 0);
        EXPECT_EQ(side.load_next, 0);
        EXPECT_TRUE(loader_registered());
    }
    ASSERT_EQ(worker_threads_start(&owner, nullptr, nullptr, run_timers), 1);
    ASSERT_TRUE(background_loader_wait(1, 60000)) << "the loader did not finish its range";
    std::lock_guard lock(ps.song_mutex);
    for (const playlist_entry& e : side.entries) {
        SCOPED_TRACE(e.filename);
        EXPECT_TRUE(e.is_playable());
        EXPECT_EQ(e.tags[TAG_TITLE], "Loaded");
        EXPECT_EQ(e.tags[TAG_ARTIST], "Background");
        EXPECT_NEAR(static_cast<double>(e.play_time), 2000.0, 100.0);
    }
    EXPECT_EQ(side.total_seconds, 2 * kFiles);
    EXPECT_EQ(side.load_next, -1);
    EXPECT_NE(side.state & SS_TAGS_CHANGED, 0u);
    EXPECT_FALSE(loader_staying()) << "the loader stays in the table with nothing to do";
}

}  // namespace
}  // namespace korvane
