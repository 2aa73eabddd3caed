// A long list is read into an entry array made large enough once, from how much of the list
// the first entries took, instead of one that doubles again and again while it is read.
#include <gtest/gtest.h>

#include <string>

#include "drive/test_util.h"
#include "playlist/list_formats/list_formats.h"
#include "playlist/playlist_fixture.h"

namespace korvane {
namespace {

class ListGrowth : public test::PlaylistTest {};

TEST_F(ListGrowth, ALongListIsReadIntoAnArrayOfAboutItsLength) {
    test::TempDir dir;
    struct row {
        const char* what;
        int count;
        bool extended;
    };
    const row rows[] = {{"names", 22000, false}, {"extended", 12000, true}};
    for (const row& r : rows) {
        std::string text = r.extended ? "#EXTM3U\n" : "";
        for (int i = 0; i < r.count; ++i) {
            if (r.extended) text += "#EXTINF:" + std::to_string(60 + i % 200) + ",A - T\n";
            text += "/data/links/artist " + std::to_string(i % 1000) + " - track " +
                    std::to_string(i) + ".flac\n";
        }
        const std::string file = dir.path() + "/" + r.what + ".m3u";
        ASSERT_TRUE(test::write_file(file, text));
        playlist_side& side = right();
        side_clear(side);
        ASSERT_EQ(list_load(side, file, 0, ""), 1) << r.what;
        ASSERT_EQ(side.count(), r.count) << r.what;
        // Doubling would have left 45,000 and 21,000 slots (2 x capacity + 3000 from 3000).
        EXPECT_LE(side.capacity, r.count + r.count / 4 + DYNAMIC_GROWTH) << r.what;
        EXPECT_EQ(side.entries.back().filename,
                  "/data/links/artist " + std::to_string((r.count - 1) % 1000) + " - track " +
                      std::to_string(r.count - 1) + ".flac")
            << r.what;
    }
}

}  // namespace
}  // namespace korvane
