// Selections on an in-memory side: by hand, all, inverted, and by a file mask or metadata
// pattern.
#include "playlist/editor.h"
#include "playlist_fixture.h"

namespace korvane::test {
namespace {

class EditorSelect : public PlaylistTest {
  protected:
    void SetUp() override {
        PlaylistTest::SetUp();
        playlist_side& s = left();
        side_clear(s);
        special(FT_UP_DIR, "/music/..");
        special(FT_DRIVE, "C:");
        special(FT_SUB_DIR, "/music/Rock");
        special(FT_SUB_DIR, "/music/Jazz");
        song("/music/a/intro.flac", "Nobody", "Opening");
        song("/music/a/theme.flac", "Someone", "Main Theme");
        song("/music/b/outro.mp3", "Someone", "Closing");
        song("/music/b/Theme Reprise.flac", "", "");
        song("/music/c/untagged.mp3", "", "Only Title");
        s.first_song = 4;
    }
    void special(std::uint32_t type, const std::string& name) {
        const std::int32_t k = side_append(left());
        left().entries[static_cast<std::size_t>(k)].filetype = type;
        side_set_filename(left(), k, name);
    }
    void song(const std::string& name, const std::string& artist, const std::string& title) {
        const std::int32_t k = side_append(left());
        left().entries[static_cast<std::size_t>(k)].filetype = FT_PLAYABLE_MIN;
        side_set_filename(left(), k, name);
        if (!artist.empty()) side_set_tag(left(), k, TAG_ARTIST, artist);
        if (!title.empty()) side_set_tag(left(), k, TAG_TITLE, title);
    }
    std::vector<std::int32_t> selected() const {
        std::vector<std::int32_t> out;
        for (std::int32_t i = 0; i < ms_->sides[0]->count(); ++i)
            if (ms_->sides[0]->entries[static_cast<std::size_t>(i)].infobits & EIB_SELECTED)
                out.push_back(i);
        return out;
    }
};

TEST_F(EditorSelect, AllUnselectAndInvert) {
    playlist_side& s = left();
    // every file and every directory, never the parent or a drive
    EXPECT_EQ(edit_select_all(s), 7);
    EXPECT_EQ(selected(), (std::vector<std::int32_t>{2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(edit_unselect_all(s), 7);
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(s.selected_count, 0);
    s.cursor = 5;
    edit_select_entry(s);
    s.cursor = 0;
    edit_select_entry(s);  // the parent cannot be selected
    EXPECT_EQ(selected(), (std::vector<std::int32_t>{5}));
    EXPECT_EQ(edit_invert_selection(s), 6);
    EXPECT_EQ(selected(), (std::vector<std::int32_t>{2, 3, 4, 6, 7, 8}));
    EXPECT_EQ(edit_plural(1), ' ');
    EXPECT_EQ(edit_plural(0), ' ');
    EXPECT_EQ(edit_plural(2), 's');
}

TEST_F(EditorSelect, PatternsByMaskAndMetadata) {
    struct pattern_case {
        const char* pattern;
        std::vector<std::int32_t> matches;
    } cases[] = {
        {"*.*", {2, 3, 4, 5, 6, 7, 8}},
        {"*.flac", {4, 5, 7}},
        {"theme*", {5, 7}},      // a title, and a file name (without case)
        {"someone", {5, 6}},     // the artist text
        {"someone:main*", {5}},  // artist and title both
        {"someone:", {5, 6}},    // an empty part matches everything
        {":closing", {6}},
        {"only title:only title", {8}},  // no artist: the title stands in
        {"theme reprise.flac:*", {7}},   // nor a title: the file name
        {"r*.", {2}},                    // a trailing dot: directories by name
        {"*.", {2, 3}},
        {"/music/b/*", {6, 7}},  // the whole name as text
        {"nothing", {}},
    };
    for (const pattern_case& c : cases) {
        SCOPED_TRACE(c.pattern);
        edit_unselect_all(left());
        EXPECT_EQ(edit_select_by_mask(left(), c.pattern, true),
                  static_cast<std::int32_t>(c.matches.size()));
        EXPECT_EQ(selected(), c.matches);
        EXPECT_EQ(left().selected_count, static_cast<std::int32_t>(c.matches.size()));
    }
    // unselecting by a pattern takes those away only
    edit_select_all(left());
    EXPECT_EQ(edit_select_by_mask(left(), "*.mp3", false), 2);
    EXPECT_EQ(selected(), (std::vector<std::int32_t>{2, 3, 4, 5, 7}));
    EXPECT_EQ(left().selected_count, 5);
}

}  // namespace
}  // namespace korvane::test
