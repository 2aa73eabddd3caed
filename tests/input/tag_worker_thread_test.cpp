// Tags and a demux worker on a thread of its own: the standard readers leave the file to the
// worker, which still delivers the whole song.
#include <gtest/gtest.h>

#include "input/input_test_util.h"
#include "input/tag_bytes.h"
#include "input/tags/tags.h"
#include "playlist/playlist.h"

namespace korvane::test {
namespace {

// Decodes one MP3 twice, first with the inline worker to get a reference sample count, then with a
// worker on its own thread. In the threaded pass input_read_tags has to return a negative value
// and leave the title empty, although the file begins with a TIT2 frame, while decoding still has
// to yield the reference count.
TEST(TagWorker, ThreadedWorkerKeepsTheFileToItself) {
    drv_handlers_init();
    TempDir dir;
    const std::string path = dir / "t.mp3";
    // ffmpeg is told to write neither an ID3v2 tag nor a Xing frame, so the tag put in front below
    // is the only one at the start.
    ASSERT_TRUE(
        run_ok("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=0.5 "
               "-id3v2_version 0 -write_xing 0 -c:a libmp3lame -b:a 32k '" +
               path + "'"));
    const std::string audio = read_file(path);
    const bytes tag = id3v2(3, 0, frame_v3("TIT2", text_latin("Title")));
    ASSERT_TRUE(write_file(path, std::string(tag.begin(), tag.end()) + audio));
    std::vector<float> inline_samples;
    {
        ffmpeg_set_worker_mode(ffmpeg_worker_mode::inline_only);
        opened_input in(path);
        ASSERT_EQ(in.result, 0);
        decode_all(in.frame, inline_samples);
    }
    ffmpeg_set_worker_mode(ffmpeg_worker_mode::threaded);
    playlist_side side;
    side_init_storage(side, 0);
    side_set_filename(side, side_append(side), path);
    std::vector<float> threaded;
    {
        opened_input in(path);
        ASSERT_EQ(in.result, 0);
        ASSERT_TRUE(ffmpeg_worker_threaded(in.info()));
        in.frame.side = &side;
        in.frame.entry = 0;
        EXPECT_LT(input_read_tags(in.frame), 0);
        decode_from_worker(in.frame, threaded, inline_samples.size());
    }
    // The mode is not tied to an opened input, so it is set back for later tests.
    ffmpeg_set_worker_mode(ffmpeg_worker_mode::automatic);
    EXPECT_EQ(threaded.size(), inline_samples.size());
    EXPECT_EQ(side.at(0)->tags[TAG_TITLE], "");
}

}  // namespace
}  // namespace korvane::test
