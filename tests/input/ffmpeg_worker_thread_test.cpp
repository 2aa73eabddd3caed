// The demux worker on a thread of the scheduler gives the same samples as the inline one, and
// closing stops and joins it while it runs.
#include <gtest/gtest.h>

#include "input/input_test_util.h"
#include "sched/timer.h"

namespace korvane::test {
namespace {

class FfmpegWorker : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        drv_handlers_init();
        for (const input_parser* p : input_builtin_parsers())
            if (p && p->init) p->init();
    }
    void TearDown() override { ffmpeg_set_worker_mode(ffmpeg_worker_mode::automatic); }
    TempDir dir;
};

TEST_F(FfmpegWorker, ThreadedDecodesLikeInlineAndClosesCleanly) {
    const std::string path = dir / "a.flac";
    ASSERT_TRUE(
        run_ok("ffmpeg -nostdin -v error -y -f lavfi -i "
               "'aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*550*t):s=44100:d=1.5' "
               "-c:a flac '" +
               path + "'"));
    std::vector<float> inline_samples;
    {
        ffmpeg_set_worker_mode(ffmpeg_worker_mode::inline_only);
        opened_input in(path);
        ASSERT_EQ(in.result, 0);
        EXPECT_FALSE(ffmpeg_worker_threaded(in.info()));
        decode_all(in.frame, inline_samples);
    }
    ffmpeg_set_worker_mode(ffmpeg_worker_mode::threaded);
    std::vector<float> threaded;
    {
        opened_input in(path);
        ASSERT_EQ(in.result, 0);
        EXPECT_TRUE(ffmpeg_worker_threaded(in.info()));
        // The thread fills the queue while this thread decodes; misses are waited out.
        decode_from_worker(in.frame, threaded, inline_samples.size());
    }
    EXPECT_EQ(threaded, inline_samples);
    // Closing at once, while the worker is busy filling, many times over.
    for (int i = 0; i < 20; ++i) {
        opened_input in(path);
        ASSERT_EQ(in.result, 0);
        if (i % 2) input_read(in.frame);
    }
}

}  // namespace
}  // namespace korvane::test
