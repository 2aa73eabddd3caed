// Lists written here are read by players and tools nobody here wrote: mpg123 plays our M3U
// lists, cuetools read our CUE sheets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive/test_util.h"
#include "playlist/list_formats/list_formats.h"
#include "playlist/playlist_fixture.h"

namespace korvane {
namespace {

using test::run_capture;
using test::shq;
using test::TempDir;

// The tests fill the right side through add(), save it with list_save and let command-line tools
// read the result, so what counts is the tools' output and not the bytes of the list. A test is
// skipped when a tool it needs is not found, which is decided by whether the shell's command -v
// prints anything. The fixture sets the global save options for each test and puts the former ones
// back afterwards.
bool have(const char* tool) {
    return !run_capture(std::string("command -v ") + tool + " 2>/dev/null").empty();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

class ListTools : public test::PlaylistTest {
  protected:
    void SetUp() override {
        PlaylistTest::SetUp();
        saved_ = list_save_options();
        // Starting from a fixed 3 keeps the written lists independent of whatever options were set
        // before.
        list_set_save_options(3 & ~LSO_UNICODE_MARK);
    }
    void TearDown() override {
        list_set_save_options(saved_);
        PlaylistTest::TearDown();
    }
    std::int32_t add(const std::string& name, const char* artist, const char* title,
                     std::uint32_t ms, std::uint32_t index_start = 0) {
        playlist_side& s = right();
        const std::int32_t i = side_append(s);
        side_set_filename(s, i, name);
        // An empty string leaves the tag unset instead of storing an empty one.
        if (*artist) side_set_tag(s, i, TAG_ARTIST, artist);
        if (*title) side_set_tag(s, i, TAG_TITLE, title);
        playlist_entry& e = s.entries[static_cast<std::size_t>(i)];
        e.play_time = ms;
        e.index_start = index_start;
        // A start of 0 means a plain entry, so the first track of a shared file is added without
        // the index bit.
        if (index_start) e.infobits |= LIST_EIB_INDEX;
        return i;
    }
    TempDir dir_;
    std::uint32_t saved_ = 3;
};

TEST_F(ListTools, Mpg123PlaysEveryEntryOfOurM3uLists) {
    if (!have("mpg123") || !have("ffmpeg"))
        GTEST_SKIP() << "mpg123 and ffmpeg come with scripts/deps.sh test";
    const std::string d = dir_.path();
    // The names cover a space, a non-ASCII letter, a nested folder and a file right beside the
    // list.
    const std::vector<std::string> names = {d + "/sub dir/ä song.mp3", d + "/b.mp3",
                                            d + "/deep/er/c d.mp3"};
    run_capture("mkdir -p " + shq(d + "/sub dir") + " " + shq(d + "/deep/er"));
    bool ok = false;
    run_capture("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=0.2 -q:a 9 " +
                    shq(names[0]),
                &ok);
    ASSERT_TRUE(ok);
    run_capture("cp " + shq(names[0]) + " " + shq(names[1]) + " && cp " + shq(names[0]) + " " +
                shq(names[2]));
    add(names[0], "Artist", "Title", 200);
    add(names[1], "", "", 0);
    add(names[2], "", "Only title", 0);
    for (const auto& [type, file] : std::vector<std::pair<std::uint32_t, std::string>>{
             {LST_M3U, "plain.m3u"}, {LST_M3U_EXT, "ext.m3u"}}) {
        ASSERT_EQ(list_save(&right(), d + "/" + file, type, false), 0);
        // Running from / keeps names relative to the list from resolving by way of the current
        // directory. With -t mpg123 decodes without playing, and 2>&1 catches the messages it
        // writes to stderr.
        const std::string out =
            run_capture("cd / && mpg123 -t -@ " + shq(d + "/" + file) + " 2>&1", &ok);
        EXPECT_TRUE(ok) << out;
        // Three in total here and one for each name below rule out both a missing entry and a
        // repeated one.
        EXPECT_EQ(count_of(out, "finished."), 3) << out;
        for (const std::string& n :
             {std::string("ä song.mp3"), std::string("b.mp3"), std::string("c d.mp3")})
            EXPECT_EQ(count_of(out, "Decoding of " + n + " finished."), 1) << file << "\n" << out;
    }
}

TEST_F(ListTools, CuetoolsReadOurSheets) {
    if (!have("cueprint") || !have("cuebreakpoints"))
        GTEST_SKIP() << "cuetools come with scripts/deps.sh test";
    const std::string d = dir_.path();
    add(d + "/album.wav", "Band", "Opening", 62040);
    add(d + "/album.wav", "Band", "Middle \"quoted\"", 0, 62040);
    add(d + "/album.wav", "Guest", "Close", 0, 125500);
    add(d + "/extra.mp3", "Other", "Bonus", 3000);
    ASSERT_GE(list_save(&right(), d + "/sheet.cue", LST_CUE, false), 0);
    bool ok = false;
    const std::string out =
        run_capture("cueprint -t '%n|%t|%p|%f\\n' " + shq(d + "/sheet.cue") + " 2>&1", &ok);
    EXPECT_TRUE(ok) << out;
    // Double quotes delimit strings in a CUE sheet, so those in the title are expected as single
    // ones. Track numbers run on across the change of file.
    EXPECT_EQ(
        out,
        "1|Opening|Band|album.wav\n2|Middle 'quoted'|Band|album.wav\n3|Close|Guest|album.wav\n"
        "4|Bonus|Other|extra.mp3\n");
    // A sheet of several indexes in one file: the break points are the index starts.
    side_clear(right());
    add(d + "/one.wav", "", "A", 0);
    add(d + "/one.wav", "", "B", 0, 62040);
    add(d + "/one.wav", "", "C", 0, 125500);
    add(d + "/one.wav", "", "D", 0, 3599987);
    ASSERT_GE(list_save(&right(), d + "/one.cue", LST_CUE, false), 0);
    // A CUE sheet counts 75 frames a second: 62040 ms is 1:02 plus 40 ms, or 3 frames. 125500 ms
    // leaves 37.5 frames, expected as 38, and 3599987 ms leaves 74.025, expected as 74. The track
    // at 0 gives no break point, so four tracks give three.
    EXPECT_EQ(run_capture("cuebreakpoints " + shq(d + "/one.cue") + " 2>&1", &ok),
              "1:02.03\n2:05.38\n59:59.74\n");
    EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace korvane
