// Shifting, filtering, comparing sides, closing tabs and index entries on in-memory sides.
#include "config/settings.h"
#include "playlist/editor.h"
#include "playlist/list_formats/list_formats.h"
#include "playlist_fixture.h"

namespace korvane::test {
namespace {

// The helpers build sides entry by entry and read them back as plain vectors, so a whole order or
// selection is checked in one comparison. Tests where names don't matter use the fixture's fill
// instead.
class EditorOrder : public PlaylistTest {
  protected:
    // Returns the new entry's index so a test can go on to tag it. The size matters only to the
    // comparison of browser sides.
    static std::int32_t add(playlist_side& s, const std::string& name, std::uint64_t size = 0) {
        const std::int32_t k = side_append(s);
        s.entries[static_cast<std::size_t>(k)].filetype = FT_PLAYABLE_MIN;
        s.entries[static_cast<std::size_t>(k)].file_size = size;
        side_set_filename(s, k, name);
        return k;
    }
    static std::vector<std::string> names(const playlist_side& s) {
        std::vector<std::string> out;
        for (const playlist_entry& e : s.entries) out.push_back(e.filename.str());
        return out;
    }
    // Reads the selection bits themselves, not selected_count, so a test can check that counter
    // against them.
    static std::vector<std::int32_t> selected(const playlist_side& s) {
        std::vector<std::int32_t> out;
        for (std::int32_t i = 0; i < s.count(); ++i)
            if (s.entries[static_cast<std::size_t>(i)].infobits & EIB_SELECTED) out.push_back(i);
        return out;
    }
};

TEST_F(EditorOrder, ShiftKeepsTheCoreOnItsSongs) {
    fill(left(), 4);
    make_play_side(left());
    ms().new_entry = {&left(), 1};
    ms().next_entry = {&left(), 2};
    // The rows run in order on the same list, each starting from what the last one left. The first
    // swaps entries 1 and 2, the second swaps them back, so the two refused moves again expect the
    // playing song at 1 and the next at 2.
    struct shift_case {
        std::int32_t cursor, distance;
        bool moved;
        std::int32_t cursor_after, playing_after, next_after;
    } cases[] = {
        {1, 1, true, 2, 2, 1},    // the playing song down past the next one
        {2, -1, true, 1, 1, 2},   // and back
        {0, -1, false, 0, 1, 2},  // not beyond the first song
        {3, 1, false, 3, 1, 2},   // nor the last
    };
    for (const shift_case& c : cases) {
        SCOPED_TRACE(c.cursor * 10 + c.distance);
        left().cursor = c.cursor;
        // Cleared for each row, or SS_CHANGED from an earlier successful shift would hide a
        // refused one that wrongly sets it.
        left().state = 0;
        EXPECT_EQ(edit_shift_entry(left(), c.distance), c.moved);
        EXPECT_EQ(left().cursor, c.cursor_after);
        EXPECT_EQ(ms().new_entry.index, c.playing_after);
        EXPECT_EQ(ms().next_entry.index, c.next_after);
        EXPECT_EQ((left().state & SS_CHANGED) != 0, c.moved);
    }
    EXPECT_EQ(left().entries[1].filename, song_name(1));
}

TEST_F(EditorOrder, FilterKeepsWhatContainsTheText) {
    fill(left(), 0);
    add(left(), "/music/Rock/one.flac");
    add(left(), "/music/jazz/two.flac");
    // Its file name contains "rock" but its artist text does not, so it stays only if the filter
    // wrongly looks at the name.
    const std::int32_t tagged = add(left(), "/music/rock/three.flac");
    side_set_tag(left(), tagged, TAG_ARTIST, "Quiet Band");
    left().entries[static_cast<std::size_t>(tagged)].infobits |= LIST_EIB_TAGS;
    add(left(), "/music/pop/ROCKY.mp3");
    make_play_side(left());
    left().mode = SM_DIRECTORY;
    // The refusal must leave all four entries in place, as the next call filters the same list.
    // There the result is the number of entries kept: 2 of 4, with case ignored.
    EXPECT_EQ(edit_filter_list(ms(), "rock"), -1);  // a browser outside the list operations
    left().mode = 0;  // a list takes part
    // the entry with texts from its list is judged by its texts, not its name
    EXPECT_EQ(edit_filter_list(ms(), "rock"), 2);
    EXPECT_EQ(names(left()),
              (std::vector<std::string>{"/music/Rock/one.flac", "/music/pop/ROCKY.mp3"}));
    EXPECT_TRUE(left().state & SS_CHANGED);
}

TEST_F(EditorOrder, FilterStopsOnEsc) {
    fill(left(), 100);
    make_play_side(left());
    left().mode = SM_LIST_OPS;
    // ESC is reported at every query, so filtering ends the first time it asks. By then 32 entries
    // have been dropped, and 100 - 32 = 68 is both the result and the remaining count.
    playlist_hooks_get().esc_pressed = [] { return true; };
    bool stopped = false;
    // the first 32 from the end were looked at (none contains "x"), the rest stay
    EXPECT_EQ(edit_filter_list(ms(), "x", &stopped), 68);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(left().count(), 68);
    EXPECT_FALSE(lines(MSG_LINE_1).empty());
    EXPECT_EQ(lines(MSG_LINE_1).back(), "Filtering:   32/100, Found: 0");
}

TEST_F(EditorOrder, CompareMarksTheDifferences) {
    // In the first row /a/y.flac matches despite sizes 1 and 2, as lists compare names only;
    // /a/x.flac and /a/z.flac have no partner, giving 2 different and 1 same. The unmatched
    // /b/x.flac is marked on the right but not counted. Between browsers the folder is ignored,
    // and y.flac differs by its size.
    struct compare_case {
        const char* what;
        bool browsers;
        std::vector<std::pair<std::string, std::uint64_t>> l, r;
        std::vector<std::int32_t> left_marked, right_marked;
        std::int32_t different, same;  // of the editor side (the left)
    } cases[] = {
        {"lists: whole names",
         false,
         {{"/a/x.flac", 1}, {"/a/y.flac", 1}, {"/a/z.flac", 1}},
         {{"/a/y.flac", 2}, {"/b/x.flac", 1}},
         {0, 2},
         {1},
         2,
         1},
        {"browsers: name without case and size",
         true,
         {{"/a/x.flac", 1}, {"/a/y.flac", 1}, {"/a/z.flac", 5}},
         {{"/b/X.FLAC", 1}, {"/b/y.flac", 2}, {"/b/z.flac", 5}},
         {1},
         {1},
         1,
         2},
        {"equal", false, {{"/a/x.flac", 1}}, {{"/a/x.flac", 9}}, {}, {}, 0, 1},
    };
    for (const compare_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both sides start empty, so the expected marks are simply positions in l and r.
        fill(left(), 0);
        fill(right(), 0);
        for (const auto& [n, size] : c.l) add(left(), n, size);
        for (const auto& [n, size] : c.r) add(right(), n, size);
        left().mode = right().mode = c.browsers ? SM_DIRECTORY : SM_LIST_OPS;
        // The report counts from this side's point of view, while marks are set on both.
        ms().editor_side = &left();
        const edit_compare_report r = edit_compare_sides(ms());
        EXPECT_EQ(selected(left()), c.left_marked);
        EXPECT_EQ(selected(right()), c.right_marked);
        EXPECT_EQ(r.different, c.different);
        EXPECT_EQ(r.same, c.same);
        EXPECT_EQ(left().selected_count, static_cast<std::int32_t>(c.left_marked.size()));
    }
    // directories take no part; ESC takes the right side's marks away again
    fill(left(), 40);
    fill(right(), 3, 1);
    playlist_hooks_get().esc_pressed = [] { return true; };
    const edit_compare_report r = edit_compare_sides(ms());
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(selected(right()).empty());
}

TEST_F(EditorOrder, TabCloseCodesAndReferences) {
    put(cfg::MaxFilenames, 0);
    // two sides only: nothing to close
    EXPECT_EQ(edit_tab_close(ms(), 1, -1), 0);
    EXPECT_EQ(ms().side_count, 2);
    EXPECT_EQ(edit_tab_close(ms(), 2, 0), EDIT_ERR_BAD_PANEL);
    EXPECT_EQ(edit_tab_close(ms(), 1, 5), EDIT_ERR_NO_TAB);
    playlist_side* second = tab_add(ms(), 1);
    playlist_side* third = tab_add(ms(), 1);
    ASSERT_TRUE(second && third);
    // Closing tab 1 turns this tab from number 2 into 1. The pointer is read again after the
    // close, so the remaining sides must stay where they are in memory.
    third->state |= SS_SAVED_TAB;
    second->state |= SS_TAB_LOCKED;
    EXPECT_EQ(edit_tab_close(ms(), 1, 1), EDIT_ERR_LOCKED);
    EXPECT_EQ(ms().side_count, 4);
    second->state = 0;
    fill(*second, 3);
    ASSERT_EQ(panel_select_tab(ms(), 1, 1), 0);
    // All four references point into the tab about to close. The play side and new_entry must move
    // to the panel's remaining current side, while next_entry and jump_entry are dropped, since
    // their indexes meant songs of the closed tab.
    ms().play_side = second;
    ms().new_entry = {second, 1};
    ms().next_entry = {second, 2};
    ms().jump_entry = {second, 0};
    EXPECT_EQ(edit_tab_close(ms(), 1, 1), 0);
    EXPECT_EQ(ms().side_count, 3);
    EXPECT_TRUE(third->state & SS_CHANGED);  // its saved file moves down a number
    EXPECT_EQ(ms().play_side, side_get(ms(), 1, -1));
    EXPECT_EQ(ms().new_entry.side, ms().play_side);
    EXPECT_FALSE(ms().next_entry);
    EXPECT_FALSE(ms().jump_entry);
}

TEST_F(EditorOrder, IndexSplitAndJoin) {
    fill(left(), 3);
    make_play_side(left());
    ms().new_entry = {&left(), 1};
    left().entries[1].play_time = 300000;
    EXPECT_EQ(edit_insert_index(ms(), 0), PL_ERR_BADARG);  // not at the very start
    ASSERT_EQ(edit_insert_index(ms(), 120000), 0);
    ASSERT_EQ(left().count(), 4);
    // Taken after the split and not used past the next one, because inserting an entry can move
    // the others in memory.
    const playlist_entry& a = left().entries[1];
    const playlist_entry& b = left().entries[2];
    EXPECT_EQ(b.filename, a.filename);
    EXPECT_TRUE((a.infobits & EIB_INDEX_ENTRY) && (b.infobits & EIB_INDEX_ENTRY));
    EXPECT_EQ(a.index_end, 120000u);
    EXPECT_EQ(b.index_start, 120000u);
    // An end of 0 means the piece runs to the end of the file. The playing entry and the cursor
    // both move on to this second piece.
    EXPECT_EQ(b.index_end, 0u);
    EXPECT_EQ(ms().new_entry.index, 2);
    EXPECT_EQ(left().cursor, 2);
    // a second split of the copy
    ASSERT_EQ(edit_insert_index(ms(), 200000), 0);
    EXPECT_EQ(left().entries[2].index_end, 200000u);
    EXPECT_EQ(left().entries[3].index_start, 200000u);
    // join from the middle piece with the following one (the playing one)
    left().cursor = 2;
    bool playing = false;
    // Pieces 120000-200000 and 200000-0 become 120000-0. The playing entry was the absorbed one at
    // index 3, so the flag is set and new_entry drops to 2.
    EXPECT_EQ(edit_remove_index(ms(), left(), &playing), 1);
    EXPECT_TRUE(playing);
    EXPECT_EQ(left().count(), 4);
    EXPECT_EQ(left().entries[2].index_start, 120000u);
    EXPECT_EQ(left().entries[2].index_end, 0u);
    EXPECT_EQ(ms().new_entry.index, 2);
    EXPECT_FALSE(ms().next_entry);
    // the last piece has no end: it joins the previous one, which loses its index bit
    EXPECT_EQ(edit_remove_index(ms(), left(), &playing), 1);
    EXPECT_EQ(left().count(), 3);
    EXPECT_EQ(left().cursor, 1);
    EXPECT_EQ(left().entries[1].index_start, 0u);
    EXPECT_EQ(left().entries[1].index_end, 0u);
    EXPECT_FALSE(left().entries[1].infobits & EIB_INDEX_ENTRY);
    EXPECT_EQ(left().entries[1].play_time, 300000u);
    EXPECT_EQ(edit_remove_index(ms(), left()), PL_ERR_BADARG);  // no index entry any more
}

}  // namespace
}  // namespace korvane::test
