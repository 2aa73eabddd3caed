// Copying, moving and removing entries between in-memory sides, copying a side, the target
// of a clear, and the one sort a batch of added entries gets.
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "display/tmux_pane.h"
#include "drive/drive.h"
#include "playlist/browse.h"
#include "playlist/editor.h"
#include "playlist_fixture.h"

namespace korvane::test {
namespace {

// Runs the edit functions between two in-memory sides and checks which names arrive, which stay
// and where the cursors end. The fixture makes both sides lists and the left one the editor side.
// A test usually fills the sides, marks entries through the selection or the cursor, calls an edit
// function on the left side and reads the right one. Both sides hang off the shared state behind
// ms(), so a test with several cases has to refill or reset them for each. EditorTree adds a
// directory tree on disk for the cases where a browser or a subdirectory entry has to be read.
class EditorEntries : public PlaylistTest {
  protected:
    void SetUp() override {
        PlaylistTest::SetUp();
        left().mode = SM_LIST_OPS;
        right().mode = SM_LIST_OPS;
        ms().editor_side = &left();
    }
    // A special entry in front of the songs.
    static void add_special(playlist_side& s, std::uint32_t type, const std::string& name) {
        const std::int32_t k = side_append(s);
        ASSERT_GE(k, 0);
        s.entries[static_cast<std::size_t>(k)].filetype = type;
        side_set_filename(s, k, name);
        // The new entry was appended last; the rotation brings it to index 0 and shifts the rest
        // up by one. Repeated calls therefore end up in reverse order, the latest special entry in
        // front.
        std::rotate(s.entries.begin(), s.entries.begin() + k, s.entries.end());
        // Songs start at first_song, so it has to grow with each entry put before them.
        ++s.first_song;
    }
    // Indexes are positions in the whole side, special entries included. The flag and
    // selected_count have to change together, and an index given twice would be counted twice.
    static void select(playlist_side& s, std::initializer_list<std::int32_t> which) {
        for (const std::int32_t i : which) {
            s.entries[static_cast<std::size_t>(i)].infobits |= EIB_SELECTED;
            ++s.selected_count;
        }
    }
    // Lists the whole side in its order, special entries included, so comparing the result checks
    // order as well as content.
    static std::vector<std::string> names(const playlist_side& s) {
        std::vector<std::string> out;
        for (const playlist_entry& e : s.entries) out.push_back(e.filename.str());
        return out;
    }
};

TEST_F(EditorEntries, CopyAndMoveTakeTheSelectionOrTheCursorEntry) {
    struct copy_case {
        const char* what;
        std::vector<std::int32_t> selected;
        bool move;
        std::vector<int> arrive;  // song numbers on the other side
        std::vector<int> stay;    // song numbers left here
    } cases[] = {
        {"cursor copy", {}, false, {2}, {0, 1, 2, 3}},
        {"selected copy", {0, 3}, false, {0, 3}, {0, 1, 2, 3}},
        {"cursor move", {}, true, {2}, {0, 1, 3}},
        {"selected move", {1, 3}, true, {1, 3}, {0, 2}},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.what);
        fill(left(), 4);
        fill(right(), 0);
        // The cursor stands on song 2 in every row, yet "selected copy" expects only songs 0 and
        // 3: a selection takes the place of the cursor entry.
        left().cursor = 2;
        for (const std::int32_t i : c.selected) select(left(), {i});
        const edit_add_report r = c.move ? edit_move_entries(ms(), left())
                                         : edit_add_entries(ms(), left(), EDIT_ALL_FILES_MASK);
        std::vector<std::string> arrive, stay;
        for (int i : c.arrive) arrive.push_back(song_name(i));
        for (int i : c.stay) stay.push_back(song_name(i));
        EXPECT_EQ(r.added, static_cast<std::int32_t>(c.arrive.size()));
        EXPECT_EQ(names(right()), arrive);
        EXPECT_EQ(names(left()), stay);
        // the selection went with the copy; the other side's cursor is on the first arrival
        EXPECT_EQ(left().selected_count, 0);
        for (const playlist_entry& e : left().entries) EXPECT_FALSE(e.infobits & EIB_SELECTED);
        EXPECT_EQ(right().cursor, 0);
        EXPECT_TRUE(right().state & SS_CHANGED);
    }
}

TEST_F(EditorEntries, WhichSidesTakePart) {
    // Only a browser without SM_LIST_OPS gives nothing. Mode 0 still copies, and so does a browser
    // that has the flag as well. Nothing is selected, so one entry is the most that can go.
    struct part_case {
        std::uint32_t mode;
        std::int32_t added;
    } cases[] = {{SM_LIST_OPS, 1}, {0, 1}, {SM_DIRECTORY | SM_LIST_OPS, 1}, {SM_DIRECTORY, 0}};
    for (const part_case& c : cases) {
        SCOPED_TRACE(c.mode);
        fill(left(), 2);
        fill(right(), 0);
        left().mode = c.mode;
        EXPECT_EQ(edit_add_entries(ms(), left(), EDIT_ALL_FILES_MASK).added, c.added);
        EXPECT_EQ(right().count(), c.added);
    }
}

TEST_F(EditorEntries, MoveRemovesExactlyWhatArrived) {
    // The other side has room for two entries: of four selected only two go over, and only
    // those two leave this side.
    fill(left(), 4);
    // Storage for two entries makes the third arrival fail, so the move has to stop halfway
    // through the selection.
    side_init_storage(right(), 2);
    right().mode = SM_LIST_OPS;
    select(left(), {0, 1, 2, 3});
    const edit_add_report r = edit_move_entries(ms(), left());
    // A full side still reports the entries that got in: the flag is set and added is 2, not 0.
    EXPECT_TRUE(r.out_of_memory);
    EXPECT_EQ(r.added, 2);
    EXPECT_EQ(names(right()), (std::vector<std::string>{song_name(0), song_name(1)}));
    EXPECT_EQ(names(left()), (std::vector<std::string>{song_name(2), song_name(3)}));
}

TEST_F(EditorEntries, AddingManyEntriesSortsOnce) {
    fill(left(), 3000);
    fill(right(), 5);
    for (std::int32_t i = 0; i < left().count(); ++i) select(left(), {i});
    // The counter is a running total, so only its growth across the call says how many sorts were
    // asked for.
    const std::uint64_t before = editor_sort_requests();
    const edit_add_report r = edit_add_entries(ms(), left(), EDIT_ALL_FILES_MASK);
    EXPECT_EQ(r.added, 3000);
    EXPECT_EQ(right().count(), 3005);
    EXPECT_EQ(editor_sort_requests() - before, 1u);
    // The five entries already there keep indexes 0 to 4, which puts the first arrival at 5.
    EXPECT_EQ(right().cursor, 5);  // the first entry that arrived
    // a whole side goes over the same way
    const std::uint64_t again = editor_sort_requests();
    // This batch lands on a side that already holds 3005 entries and still asks for one sort.
    EXPECT_EQ(edit_copy_side(ms(), left()), 3000);
    EXPECT_EQ(editor_sort_requests() - again, 1u);
}

// A side with sort keys takes what arrives into its sorted places, the cursor on the first
// entry that arrived.
TEST_F(EditorEntries, AddedEntriesGoToTheirSortedPlaces) {
    side_clear(left());
    side_clear(right());
    for (const char* n : {"/x/c.mp3", "/x/a.mp3"})
        side_set_filename(left(), side_append(left()), n);
    for (const char* n : {"/x/b.mp3", "/x/d.mp3"})
        side_set_filename(right(), side_append(right()), n);
    right().sort_keys.own = true;
    right().sort_keys.keys[0] = sort_key::name;
    EXPECT_EQ(edit_copy_side(ms(), left()), 2);
    EXPECT_EQ(names(right()),
              (std::vector<std::string>{"/x/a.mp3", "/x/b.mp3", "/x/c.mp3", "/x/d.mp3"}));
    // The cursor follows the source order: c.mp3 arrived first and sorts to index 2, while a.mp3
    // arrived second although it sorts to index 0.
    EXPECT_EQ(right().cursor, 2);
}

TEST_F(EditorEntries, FixedEntriesAreNeverCopiedOrRemoved) {
    // Drive, parent and up-list entries stay where they are even when marked selected.
    fill(left(), 3);
    // Each of these goes in front of the one before, giving parent at 0, up-list at 1, drive at 2
    // and the songs at 3 to 5.
    add_special(left(), FT_DRIVE, "");
    add_special(left(), FT_UP_LIST, "");
    add_special(left(), FT_UP_DIR, "");
    // Index 4 is song 1 behind the three special entries, the only marked entry that may go.
    select(left(), {0, 1, 2, 4});
    fill(right(), 0);
    edit_add_entries(ms(), left(), EDIT_ALL_FILES_MASK);
    EXPECT_EQ(names(right()), (std::vector<std::string>{song_name(1)}));
    // The copy used up the selection, so the same entries are marked again for the removal.
    select(left(), {0, 1, 2, 4});
    EXPECT_EQ(edit_delete_entries(ms(), left()), 1);
    ASSERT_EQ(left().count(), 5);
    EXPECT_EQ(left().entries[0].filetype, FT_UP_DIR);
    EXPECT_EQ(left().entries[1].filetype, FT_UP_LIST);
    EXPECT_EQ(left().entries[2].filetype, FT_DRIVE);
    EXPECT_EQ(left().selected_count, 0);
    // the cursor on one of them: nothing goes
    for (std::int32_t c = 0; c < 3; ++c) {
        // An up-list entry brings nothing here because no sub-list is open; with one open, the
        // same entry stands for the files of that list.
        left().cursor = c;
        EXPECT_EQ(edit_delete_entries(ms(), left(), false), 0);
        EXPECT_EQ(edit_add_entries(ms(), left(), EDIT_ALL_FILES_MASK).added, 0);
    }
    EXPECT_EQ(left().count(), 5);
    EXPECT_EQ(right().count(), 1);
}

TEST_F(EditorEntries, RemovalRules) {
    // Each row starts with five entries: a subdirectory at index 0 and four songs behind it. A
    // list that is cleared at once loses the subdirectory too (5 removed, 0 left), while removal
    // one by one keeps it (4 removed, 1 left).
    struct remove_case {
        const char* what;
        bool browser;
        bool other_jukebox;
        bool all;
        std::int32_t fixed_storage;
        std::int32_t removed;
        std::int32_t left_after;
    } cases[] = {
        {"all of a list: cleared at once", false, false, true, 0, 5, 0},
        {"all of a browser: one by one, directories stay", true, false, true, 0, 4, 1},
        {"some of a list", false, false, false, 0, 2, 3},
        {"all, other side a jukebox: one by one", false, true, true, 0, 4, 1},
        {"fixed storage", false, false, false, 10, 2, 3},
    };
    for (const remove_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Storage is set up anew for each row; 0 sets no limit, and 10 is enough for the five
        // entries.
        side_init_storage(left(), c.fixed_storage);
        fill(left(), 4);
        add_special(left(), FT_SUB_DIR, "/music/dir");
        left().mode = SM_LIST_OPS | (c.browser ? SM_DIRECTORY : 0u);
        // The flag is on the other side, not the one being emptied, and alone turns the clear at
        // once into removal one by one.
        right().state = c.other_jukebox ? SS_JUKEBOX : 0u;
        if (c.all)
            select(left(), {0, 1, 2, 3, 4});
        else
            select(left(), {1, 3});
        EXPECT_EQ(edit_delete_entries(ms(), left()), c.removed);
        EXPECT_EQ(left().count(), c.left_after);
        EXPECT_EQ(left().selected_count, 0);
        EXPECT_TRUE(left().state & SS_CHANGED);
    }
    // a locked tab keeps everything
    fill(left(), 3);
    left().state |= SS_TAB_LOCKED;
    select(left(), {0});
    // The lock is reported as an error code instead of a count, and the marked entry stays.
    EXPECT_EQ(edit_delete_entries(ms(), left()), EDIT_ERR_LOCKED);
    EXPECT_EQ(left().count(), 3);
}

TEST_F(EditorEntries, ClearTargetRules) {
    struct clear_case {
        const char* what;
        bool tabs;
        bool left_browser, right_browser, left_jukebox;
        int editor_panel;
        int target;  // 0 left, 1 right, -1 none
    } cases[] = {
        {"right browser: left", false, false, true, false, 1, 0},
        {"both browsers: none", false, true, true, false, 0, -1},
        {"left jukebox", false, false, false, true, 1, 0},
        {"two lists: right", false, false, false, false, 0, 1},
        {"tabs: the editor side", true, false, false, false, 0, 0},
        {"tabs, the editor a browser: none", true, true, false, false, 0, -1},
    };
    put(cfg::MaxFilenames, 0);
    for (const clear_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a new fixture, so added tabs and jukebox flags don't reach the next one.
        // The calls stay paired: the test framework ran the first SetUp and will run the last
        // TearDown.
        TearDown();
        SetUp();
        if (c.tabs) {
            ASSERT_NE(tab_add(ms(), 1), nullptr);
        }
        left().mode = c.left_browser ? SM_DIRECTORY : SM_LIST_OPS;
        right().mode = c.right_browser ? SM_DIRECTORY : SM_LIST_OPS;
        if (c.left_jukebox) left().state |= SS_JUKEBOX;
        panel_activate(ms(), c.editor_panel);
        playlist_side* t = edit_clear_target(ms());
        EXPECT_EQ(t, c.target < 0 ? nullptr : side_get(ms(), c.target, -1));
    }
    fill(right(), 3);
    right().list_name = "/lists/a.m3u";
    right().mode = SM_LIST_OPS;
    left().mode = SM_LIST_OPS;
    // The last row left a tab and a browser behind. Two list sides without the tab bring back the
    // "two lists: right" case, so the right side is the one to clear.
    ms().side_count = 2;
    right().state |= SS_TAB_LOCKED;
    EXPECT_EQ(edit_clear_list(ms()), EDIT_ERR_LOCKED);
    EXPECT_EQ(right().count(), 3);
    right().state &= ~SS_TAB_LOCKED;
    // Success is 0, not the number of entries removed, and the list name goes together with the
    // entries.
    EXPECT_EQ(edit_clear_list(ms()), 0);
    EXPECT_EQ(right().count(), 0);
    EXPECT_TRUE(right().list_name.empty());
}

TEST_F(EditorEntries, CopyAfterTheOtherCursor) {
    fill(left(), 3);
    fill(right(), 3);
    left().cursor = 2;
    right().cursor = 0;
    // Song 2 goes in at index 1, right behind the other cursor, which then moves onto it. The
    // right side already had song 2, and a duplicate is accepted.
    EXPECT_EQ(edit_copy_after_cursor(ms(), left()), 1);
    EXPECT_EQ(names(right()),
              (std::vector<std::string>{song_name(0), song_name(2), song_name(1), song_name(2)}));
    EXPECT_EQ(right().cursor, 1);
}

class EditorTree : public EditorEntries {
  protected:
    void SetUp() override {
        EditorEntries::SetUp();
        char tmpl[] = "/tmp/korvane_editor_XXXXXX";
        // mkdtemp writes the final name into its argument, so the template has to be a writable
        // array and is copied to dir only afterwards.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // mkdir makes one level at a time, so parents come before their children.
        for (const char* d : {"/top", "/top/a", "/top/a/b", "/top/c"})
            ASSERT_EQ(mkdir((dir + d).c_str(), 0755), 0);
        for (const char* f : {"/top/1.flac", "/top/2.mp3", "/top/a/3.flac", "/top/a/b/4.flac",
                              "/top/a/b/5.ogg", "/top/c/6.flac"})
            std::ofstream(dir + f) << "x";
        drv_handlers_init();
    }
    void TearDown() override {
        run_command("rm -rf '" + dir + "'");
        EditorEntries::TearDown();
    }
    std::string dir;
};

// The "[up-list]" of the files of every subdirectory, opened in place, copies those files.
TEST_F(EditorTree, AnOpenSubdirectoryListCopiesItsFiles) {
    // Both flags are needed: a side with SM_DIRECTORY alone would copy nothing.
    left().mode = SM_DIRECTORY | SM_LIST_OPS;
    left().drive = drv_slot_get(DRIVE_C);
    left().drive_index = DRIVE_C;
    ASSERT_EQ(browse_change_dir(left(), dir + "/top/a"), 1);
    // Opens the files of /top/a and everything below it in place, behind an up-list entry at index
    // 0. Files directly in /top and those in /top/c are outside it.
    ASSERT_EQ(sublist_subdirs(left()), 1);
    ASSERT_GT(left().count(), 0);
    ASSERT_EQ(left().entries[0].filetype, FT_UP_LIST);
    left().cursor = 0;
    fill(right(), 0);
    const edit_add_report r = edit_add_entries(ms(), left(), EDIT_ALL_FILES_MASK);
    std::set<std::string> got;
    for (const playlist_entry& e : right().entries) got.insert(e.filename.str());
    EXPECT_EQ(got, (std::set<std::string>{dir + "/top/a/3.flac", dir + "/top/a/b/4.flac",
                                          dir + "/top/a/b/5.ogg"}));
    // The set above would hide a file copied twice; the count of 3 rules that out.
    EXPECT_EQ(r.added, 3);
}

// A subdirectory copied with a mask for one extension brings every such file below it, at
// every depth.
TEST_F(EditorTree, SubdirectoryWithAMaskLoadsEveryDepth) {
    fill(left(), 0);
    add_special(left(), FT_SUB_DIR, dir + "/top");
    left().cursor = 0;
    fill(right(), 0);
    // The mask applies to the files found below the directory, not to the directory's own name;
    // 2.mp3 and 5.ogg are left out.
    const edit_add_report r = edit_add_entries(ms(), left(), "*.flac");
    std::set<std::string> got;
    for (const playlist_entry& e : right().entries) got.insert(e.filename.str());
    EXPECT_EQ(got, (std::set<std::string>{dir + "/top/1.flac", dir + "/top/a/3.flac",
                                          dir + "/top/a/b/4.flac", dir + "/top/c/6.flac"}));
    EXPECT_EQ(r.added, 4);
    EXPECT_TRUE(r.taken.empty());  // a directory never leaves its side
    EXPECT_EQ(left().count(), 1);
}

}  // namespace
}  // namespace korvane::test
