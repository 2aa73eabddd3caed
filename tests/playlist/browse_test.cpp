// Browser sides over a tree made at test time: the listing, Enter into and out of
// directories, the sub-list stack, the lists a browser opens, the drive choice's list modes
// and the jukebox fed from a browser.
#include "playlist/browse.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "display/tmux_pane.h"
#include "drive/drive.h"
#include "playlist/list_formats/list_formats.h"
#include "playlist_fixture.h"

namespace korvane::test {
namespace {

class BrowseTest : public PlaylistTest {
  protected:
    void SetUp() override {
        PlaylistTest::SetUp();
        char tmpl[] = "/tmp/korvane_browse_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        for (const char* d : {"/alpha", "/beta", "/beta/deep", "/gamma", "/sp ace"})
            ASSERT_EQ(mkdir((dir_ + d).c_str(), 0755), 0);
        for (const char* f : {"/one.flac", "/TWO.FLAC", "/three.mp3", "/notes.txt", "/beta/b1.flac",
                              "/beta/deep/d1.flac", "/alpha/a.m3u"})
            std::ofstream(dir_ + f) << "x";
        std::ofstream(dir_ + "/list.m3u") << "one.flac\nthree.mp3\n";
        ASSERT_EQ(symlink(".", (dir_ + "/loop").c_str()), 0);
        drv_handlers_init();
        saved_ps_side_ = ms().list_side;
        browser().drive = drv_slot_get(DRIVE_C);
        browser().drive_index = DRIVE_C;
        ASSERT_EQ(browse_change_dir(browser(), dir_), 1);
    }
    void TearDown() override {
        browse_hooks_get() = browse_hooks{};
        run_command("rm -rf '" + dir_ + "'");
        PlaylistTest::TearDown();
    }
    playlist_side& browser() { return left(); }
    std::string cursor_name() {
        const playlist_entry* e = browser().at(browser().cursor);
        return e ? e->filename.str() : "";
    }
    void put_cursor(const std::string& name) {
        browse_cursor_to(browser(), name);
        ASSERT_EQ(cursor_name(), name);
    }
    std::multiset<std::string> names(const playlist_side& s, bool songs_only) {
        std::multiset<std::string> out;
        for (std::int32_t i = songs_only ? s.first_song : 0; i < s.count(); ++i)
            out.insert(s.entries[static_cast<std::size_t>(i)].filename.str());
        return out;
    }
    std::string dir_;
    playlist_side* saved_ps_side_ = nullptr;
};

TEST_F(BrowseTest, ListingHasParentDirectoriesListsAndPlayableFiles) {
    const playlist_side& s = browser();
    ASSERT_GE(s.count(), 1);
    EXPECT_EQ(s.entries[0].filetype, FT_UP_DIR);
    EXPECT_EQ(s.entries[0].filename, dir_ + "/..");
    EXPECT_EQ(s.entries[0].tags[TAG_TITLE], "<UP--DIR>");
    std::vector<std::string> dirs;
    for (const playlist_entry& e : s.entries)
        if (e.filetype == FT_SUB_DIR) {
            dirs.push_back(e.filename.str().substr(dir_.size() + 1));
            EXPECT_EQ(e.tags[TAG_TITLE], "<SUB-DIR>");
        }
    // The looping link is one directory entry like the others.
    EXPECT_EQ(dirs, (std::vector<std::string>{"alpha", "beta", "gamma", "loop", "sp ace"}));
    std::set<std::string> files;
    for (std::int32_t i = s.first_song; i < s.count(); ++i)
        files.insert(path_file_name(s.entries[static_cast<std::size_t>(i)].filename).data());
    EXPECT_EQ(files, (std::set<std::string>{"one.flac", "TWO.FLAC", "three.mp3"}));
    // The list file is an entry that opens, among the special ones before the songs.
    const std::int32_t list = side_find_name(s, dir_ + "/list.m3u");
    EXPECT_EQ(list, -1);
    bool found_list = false;
    for (std::int32_t i = 0; i < s.first_song; ++i)
        found_list |= s.entries[static_cast<std::size_t>(i)].filename == dir_ + "/list.m3u";
    EXPECT_TRUE(found_list);
    // The root has no parent entry.
    ASSERT_EQ(browse_change_dir(browser(), "/"), 1);
    for (const playlist_entry& e : browser().entries) EXPECT_NE(e.filetype, FT_UP_DIR);
}

// The files of a listing follow the configured sort keys (and direction); the directories
// stay in front of them, by name.
TEST_F(BrowseTest, ListingFollowsTheSortKeys) {
    const std::int32_t saved_key = get(cfg::ID3ordertype), saved_control = get(cfg::SortControl);
    std::ofstream(dir_ + "/one.flac") << "xxx";
    std::ofstream(dir_ + "/TWO.FLAC") << "xx";
    const auto order = [&] {
        std::vector<std::string> files, specials;
        for (std::int32_t i = 0; i < browser().count(); ++i) {
            const playlist_entry& e = browser().entries[static_cast<std::size_t>(i)];
            const std::string name(path_file_name(e.filename));
            if (i < browser().first_song) {
                EXPECT_TRUE(e.is_special()) << name;
                specials.push_back(name);
            } else if (name == "one.flac" || name == "TWO.FLAC" || name == "three.mp3") {
                files.push_back(name);
            }
        }
        EXPECT_TRUE(std::is_sorted(specials.begin() + 1, specials.end() - 1));
        return files;
    };
    struct row {
        std::int32_t key, control;
        std::vector<std::string> want;
    };
    const row rows[] = {
        {16, 0, {"one.flac", "three.mp3", "TWO.FLAC"}},
        {12, 0, {"three.mp3", "TWO.FLAC", "one.flac"}},
        {12, SC_DESCENDING, {"one.flac", "TWO.FLAC", "three.mp3"}},
    };
    for (const row& r : rows) {
        put(cfg::ID3ordertype, r.key);
        put(cfg::SortControl, r.control);
        ASSERT_EQ(browse_reload(browser()), 1);
        EXPECT_EQ(order(), r.want) << r.key << " " << r.control;
    }
    put(cfg::ID3ordertype, saved_key);
    put(cfg::SortControl, saved_control);
}

TEST_F(BrowseTest, EnterRules) {
    struct step {
        const char* cursor;     // entry to stand on (relative to the tree), "" none
        std::uint32_t request;  // what Enter (or the key) asks
        const char* path;       // where the side is afterwards
        const char* lands_on;   // the cursor's entry afterwards
    };
    const step steps[] = {
        {"/beta", FT_SUB_DIR, "/beta", "/beta/.."},
        {"/beta/deep", FT_SUB_DIR, "/beta/deep", "/beta/deep/.."},
        {"", FT_UP_DIR, "/beta", "/beta/deep"},
        {"", FT_UP_DIR, "", "/beta"},
        {"/sp ace", FT_SUB_DIR, "/sp ace", "/sp ace/.."},
        {"/sp ace/..", FT_UP_DIR, "", "/sp ace"},
        {"/loop", FT_SUB_DIR, "/loop", "/loop/.."},
        {"", FT_UP_DIR, "", "/loop"},
    };
    for (const step& st : steps) {
        SCOPED_TRACE(std::string(st.cursor) + " -> " + st.path);
        if (*st.cursor) put_cursor(dir_ + st.cursor);
        browse_open_special(browser(), st.request);
        EXPECT_EQ(browser().current_path, dir_ + st.path);
        EXPECT_EQ(cursor_name(), dir_ + st.lands_on);
    }
    // The root request, and a sibling step from /alpha to the next directory.
    ASSERT_EQ(browse_change_dir(browser(), dir_ + "/alpha"), 1);
    EXPECT_EQ(browse_sibling_dir(browser(), 1), 1);
    EXPECT_EQ(browser().current_path, dir_ + "/beta");
    EXPECT_EQ(browse_sibling_dir(browser(), -1), 1);
    EXPECT_EQ(browser().current_path, dir_ + "/alpha");
    browse_open_special(browser(), BROWSE_ROOT);
    EXPECT_EQ(browser().current_path, "/");
}

TEST_F(BrowseTest, DriveEntriesComeFirstAndEnterOnOneShowsItsDirectory) {
    put(cfg::Desktopmode, DK_SHOW_DRIVES);
    ASSERT_EQ(browse_reload(browser()), 1);
    const playlist_entry& c = browser().entries[0];
    EXPECT_EQ(c.filetype, FT_DRIVE);
    EXPECT_TRUE(std::string_view(c.filename).starts_with("C:")) << c.filename;
    EXPECT_EQ(c.tags[TAG_TITLE], "<DRIVE>");
    EXPECT_EQ(c.drive, drv_slot_get(DRIVE_C));
    EXPECT_EQ(browser().entries[1].filetype, FT_UP_DIR);
    // C:'s stored directory is where the side was; the cursor comes back to the drive's entry.
    browser().cursor = 0;
    browse_open_special(browser(), FT_DRIVE);
    EXPECT_EQ(browser().current_path, dir_);
    EXPECT_EQ(browser().cursor, 0);
    struct label_row {
        int type, slot;
        std::string_view label;
    };
    for (const label_row& r : {label_row{DT_CDROM, 3, "<CD_ROM>"},
                               {DT_REMOVABLE, 0, "<FLOPPY>"},
                               {DT_REMOVABLE, 4, "<REMOVABLE>"},
                               {DT_REMOTE, 5, "<NETWRK>"},
                               {DT_RAMDISK, 6, "<RAMDISK>"},
                               {DT_FIXED, 2, "<DRIVE>"},
                               {DT_VIRTUAL, 26, "<DRIVE>"}})
        EXPECT_EQ(drive_type_label(r.type, r.slot), r.label);
}

TEST_F(BrowseTest, StackTextAndParse) {
    struct row {
        std::vector<std::string> stack;  // slot 0, then the sub-lists
        std::size_t size;
        std::string text;
        int written;
    };
    const row rows[] = {
        {{"/a/x.m3u"}, 900, "/a/x.m3u", 1},
        {{"/a/x.m3u", "/a/y.m3u", "/a/z.cue"}, 900, "/a/x.m3u|/a/y.m3u|/a/z.cue", 3},
        // Each name goes in only while it fits with the terminator.
        {{"/a/x.m3u", "/a/y.m3u"}, 18, "/a/x.m3u|/a/y.m3u", 2},
        {{"/a/x.m3u", "/a/y.m3u"}, 17, "/a/x.m3u", 1},
        {{"/a/x.m3u", "/a/y.m3u"}, 8, "", 0},
    };
    playlist_side& s = right();
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        for (auto& slot : s.list_stack) slot.clear();
        for (std::size_t i = 0; i < r.stack.size(); ++i) s.list_stack[i] = r.stack[i];
        s.sublist_depth = static_cast<std::int32_t>(r.stack.size()) - 1;
        std::string text;
        EXPECT_EQ(sublist_stack_text(s, text, r.size), r.written);
        EXPECT_EQ(text, r.text);
    }
    struct parse_row {
        std::string text;
        int depth;
        std::string top;
        bool bit;
    };
    const parse_row parses[] = {
        {"/a/x.m3u", 0, "/a/x.m3u", false},
        {"/a/x.m3u|/a/y.m3u", 1, "/a/y.m3u", true},
        {"|", 1, "", true},
        {"a|b|c|d|e|f|g|h|i|j|k", 8, "i", true},  // nine pieces at most
    };
    for (const parse_row& p : parses) {
        SCOPED_TRACE(p.text);
        s.state = 0;
        EXPECT_EQ(sublist_stack_parse(s, p.text), p.depth);
        EXPECT_EQ(s.list_stack[static_cast<std::size_t>(p.depth)], p.top);
        EXPECT_EQ((s.state & SS_SUBLIST_OPEN) != 0, p.bit);
    }
    // A browser's slot 0 is its directory.
    std::string text;
    browser().sublist_depth = 0;
    EXPECT_EQ(sublist_stack_text(browser(), text, 900), 1);
    EXPECT_EQ(text, dir_);
}

TEST_F(BrowseTest, SubListsOpenInPlaceAndGoBack) {
    put_cursor(dir_ + "/list.m3u");
    const playlist_entry* e = browser().at(browser().cursor);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->filetype, FT_SUB_LIST);
    browse_open_special(browser(), FT_SUB_LIST);
    EXPECT_EQ(browser().sublist_depth, 1);
    EXPECT_TRUE(browser().state & SS_SUBLIST_OPEN);
    ASSERT_GE(browser().count(), 3);
    EXPECT_EQ(browser().entries[0].filetype, FT_UP_LIST);
    EXPECT_EQ(browser().entries[0].tags[TAG_TITLE], "[up-list]");
    EXPECT_EQ(browser().entries[0].filename, dir_ + "/list.m3u/..");
    EXPECT_EQ(browser().first_song, 1);
    EXPECT_EQ(names(browser(), true),
              (std::multiset<std::string>{dir_ + "/one.flac", dir_ + "/three.mp3"}));
    std::string text;
    sublist_stack_text(browser(), text, 900);
    EXPECT_EQ(text, dir_ + "|" + dir_ + "/list.m3u");
    // Making a directory is refused while a list is open.
    EXPECT_FALSE(browse_may_make_dir(browser()));
    browse_open_special(browser(), FT_UP_LIST);
    EXPECT_EQ(browser().sublist_depth, 0);
    EXPECT_FALSE(browser().state & SS_SUBLIST_OPEN);
    EXPECT_EQ(cursor_name(), dir_ + "/list.m3u");
    // The subdirectories' contents: the files below, each once (the loop is not followed).
    EXPECT_EQ(sublist_subdirs(browser()), 1);
    EXPECT_EQ(browser().sublist_depth, 1);
    const std::string found = run_stdout("find '" + dir_ + "' -type f -iname '*.flac' | sort");
    std::multiset<std::string> expected;
    std::stringstream lines(found);
    for (std::string l; std::getline(lines, l);) expected.insert(l);
    std::multiset<std::string> flacs;
    for (const std::string& n : names(browser(), true))
        if (path_has_extension(n, "flac")) flacs.insert(n);
    EXPECT_EQ(flacs, expected);
    EXPECT_EQ(sublist_subdirs(browser()), 1);  // again: closes it
    EXPECT_EQ(browser().sublist_depth, 0);
    EXPECT_EQ(browser().current_path, dir_);
}

TEST_F(BrowseTest, ASubListOfAListSideComesBackToTheSameEntries) {
    // A list side filled from the start arguments: no list file to read it back from.
    playlist_side& s = right();
    side_clear(s);
    for (const std::string& n : {dir_ + "/one.flac", dir_ + "/list.m3u", dir_ + "/three.mp3"}) {
        const std::int32_t i = side_append(s);
        side_set_filename(s, i, n);
        list_mark_playlist_entry(s, i, n);
    }
    s.mode = SM_LIST_OPS;
    ASSERT_EQ(s.entries[1].filetype, FT_SUB_LIST);
    s.cursor = 1;
    EXPECT_EQ(browse_open_special(s, FT_SUB_LIST), &s);
    EXPECT_EQ(s.sublist_depth, 1);
    EXPECT_EQ(s.entries[0].filetype, FT_UP_LIST);
    EXPECT_EQ(s.count(), 3);  // "[up-list]" and the list's two songs
    browse_open_special(s, FT_UP_LIST);
    EXPECT_EQ(s.sublist_depth, 0);
    ASSERT_EQ(s.count(), 3);
    EXPECT_EQ(s.entries[0].filename, dir_ + "/one.flac");
    EXPECT_EQ(s.entries[2].filename, dir_ + "/three.mp3");
    EXPECT_EQ(s.cursor, 1);
}

TEST_F(BrowseTest, PlayableMaskReadsWhatFindFinds) {
    playlist_side& s = right();
    side_clear(s);
    ASSERT_EQ(browse_read_path(s, dir_ + "/*.flac"), BROWSE_READ_DONE);
    std::multiset<std::string> expected;
    std::stringstream lines(
        run_stdout("find '" + dir_ + "' -mindepth 1 -maxdepth 1 -type f -iname '*.flac'"));
    for (std::string l; std::getline(lines, l);) expected.insert(l);
    EXPECT_EQ(names(s, false), expected);
}

TEST_F(BrowseTest, PlaylistEntryAsksBeforeReplacingAChangedList) {
    // Beside a list that is no browser, list files open into it.
    put(cfg::Desktopmode, DK_LISTS_OTHER_SIDE);
    ASSERT_EQ(browse_change_dir(browser(), dir_), 1);
    put_cursor(dir_ + "/list.m3u");
    ASSERT_EQ(browser().at(browser().cursor)->filetype, FT_PLAYLIST);
    playlist_side& list = right();
    ms().list_side = &list;
    fill(list, 3);
    list.mode |= SM_LIST_OPS;
    list.state |= SS_CHANGED;
    std::function<void()> pending;
    int asked = 0;
    browse_hooks_get().confirm_discard = [&](playlist_side& s, std::function<void()> go) {
        EXPECT_EQ(&s, &list);
        ++asked;
        pending = std::move(go);
    };
    EXPECT_EQ(browse_open_special(browser(), FT_PLAYLIST), &list);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(list.song_count(), 3);  // nothing replaced until the answer
    ASSERT_TRUE(pending);
    pending();
    EXPECT_EQ(names(list, true),
              (std::multiset<std::string>{dir_ + "/one.flac", dir_ + "/three.mp3"}));
    EXPECT_EQ(list.list_name, dir_ + "/list.m3u");
    // Unchanged now: the next list replaces it without a question.
    browse_open_special(browser(), FT_PLAYLIST);
    EXPECT_EQ(asked, 1);
}

TEST_F(BrowseTest, DriveChoiceListModesAndTheJukeboxFedFromTheBrowser) {
    playlist_side& queue = right();
    fill(queue, 2);
    // '9' keeps a jukebox's entries and ends the queue; '8' makes one.
    queue.state |= SS_JUKEBOX;
    EXPECT_EQ(browse_drive_key(queue, DRIVE_KEY_PLAYLIST), 1);
    EXPECT_FALSE(queue.is_jukebox());
    EXPECT_EQ(queue.song_count(), 2);
    side_clear(queue);
    EXPECT_EQ(browse_drive_key(queue, DRIVE_KEY_JUKEBOX), 1);
    EXPECT_TRUE(queue.is_jukebox());
    EXPECT_TRUE(queue.state & SS_CHANGED);
    // The browser offers the list modes for its partner, and the drives.
    bool has_c = false, has_jukebox = false;
    for (const drive_choice& c : browse_drive_choices(queue)) {
        has_c |= c.key == 'C' && c.text.starts_with(" C: ");
        has_jukebox |= c.key == DRIVE_KEY_JUKEBOX;
    }
    EXPECT_TRUE(has_c);
    EXPECT_FALSE(has_jukebox);  // it is one already
    // A file chosen in the browser waits in the queue while the song plays on.
    ms().editor_side = &browser();
    put_cursor(dir_ + "/one.flac");
    ms().jump_entry = {&browser(), browser().cursor};
    nav_queue_jump(ms(), &browser());
    ASSERT_EQ(queue.count(), 1);
    EXPECT_EQ(queue.entries[0].filename, dir_ + "/one.flac");
    EXPECT_FALSE(ms().jump_entry);
    // '8' on a browser empties it into a queue; a letter makes it a browser again.
    EXPECT_EQ(browse_drive_key(browser(), DRIVE_KEY_JUKEBOX), 1);
    EXPECT_TRUE(browser().is_jukebox());
    EXPECT_FALSE(browser().mode & SM_DIRECTORY);
    EXPECT_EQ(browser().count(), 0);
    EXPECT_EQ(browse_drive_key(browser(), 'c'), 1);
    EXPECT_TRUE(browser().mode & SM_DIRECTORY);
    EXPECT_FALSE(browser().is_jukebox());
}

TEST_F(BrowseTest, ExcludedFilesOfABrowserAreNotPlayed) {
    playlist_side& s = browser();
    make_play_side(s);
    s.state |= SS_SKIP_EXCLUDED;
    // Of the three songs only the last in order is left to play.
    ASSERT_EQ(s.song_count(), 3);
    for (std::int32_t i = s.first_song; i < s.first_song + 2; ++i)
        s.entries[static_cast<std::size_t>(i)].infobits |= EIB_EXCLUDED;
    random_index_invalidate(s);
    ms().new_entry = {&s, s.first_song - 1};
    ms().next_entry = {};
    const entry_ref next = nav_select_next(ms());
    ASSERT_TRUE(next);
    EXPECT_EQ(next.index, s.first_song + 2);
    put(cfg::PlayRandom, 1);
    ms().next_entry = {};
    const auto pick = random_pick(s);
    ASSERT_TRUE(pick.has_value());
    EXPECT_EQ(*pick, s.first_song + 2);
}

TEST_F(BrowseTest, MakeDirectory) {
    std::string full;
    EXPECT_EQ(browse_make_dir(ms(), browser(), "made", full), make_dir_result::made);
    EXPECT_EQ(full, dir_ + "/made");
    struct stat st {};
    EXPECT_EQ(stat(full.c_str(), &st), 0);
    EXPECT_EQ(cursor_name(), full);
    EXPECT_EQ(browser().at(browser().cursor)->filetype, FT_SUB_DIR);
    EXPECT_EQ(browse_make_dir(ms(), browser(), "made", full), make_dir_result::exists);
    // A list side is no place for one.
    EXPECT_EQ(browse_make_dir(ms(), right(), "x", full), make_dir_result::refused);
}

}  // namespace
}  // namespace korvane::test
