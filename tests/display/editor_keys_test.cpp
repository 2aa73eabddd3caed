// The editor keys against a main_state with two list sides: their questions, what they
// change and the messages they show.
#include "display/editor_keys.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/key_table.h"
#include "config/settings.h"
#include "core/main_state.h"
#include "display/console.h"
#include "display/console_keys.h"
#include "display/dialog.h"
#include "display/dialog_console.h"
#include "display/display.h"
#include "display/key_dispatch.h"
#include "display/tmux_pane.h"
#include "drive/drive.h"
#include "output/output.h"
#include "playlist/browse.h"
#include "playlist/editor.h"
#include "playlist/list_formats/list_formats.h"
#include "playlist/playlist.h"
#include "sched/messages.h"

namespace korvane {
namespace {

// Drives the list editor's keys by function name and checks what they do to two list sides. A
// press looks the name up in the key table and hands the code to key_handle, which either acts at
// once or opens a window that a second key, such as KEY_Y, answers. The results are read back from
// the sides' entries, cursors and selection counts, from the open windows, and from the status
// messages that a sink collects. The sink, the key table, the settings and the windows live
// outside the fixture, so SetUp puts them in a known state and TearDown puts them back.
constexpr std::uint16_t KEY_Y = 0x1579;

// One main_state with a left and a right side. The left one is both the playing and the edited
// side at the start, so a key acts on left() and takes right() as the other side unless a test
// changes editor_side.
class EditorKeys : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_max_ = get(cfg::MaxFilenames);
        put(cfg::MaxFilenames, 0);
        key_table_reset();
        keyboard_reset();
        // The sink keeps a pointer to this fixture, so TearDown has to remove it before the object
        // goes. A message is stored as its line number, a colon and the text.
        set_message_sink([this](int line, std::string_view text) {
            messages_.push_back(std::to_string(line) + ":" + std::string(text));
        });
        display_reset();
        test::dialog_console().full_screen = true;
        ms_ = std::make_unique<main_state>();
        main_state_wire(*ms_, cf_, &out_);
        ASSERT_EQ(sides_create(*ms_), 0);
        for (auto& s : ms_->sides) s->mode = SM_LIST_OPS;
        ms_->play_side = &left();
        ms_->editor_side = &left();
        // An index of -1 points at no entry; a test that needs a playing song sets its own, as the
        // index key test does with 2.
        ms_->new_entry = {&left(), -1};
    }
    void TearDown() override {
        set_message_sink({});
        dialog_close_all();
        the_console().full_screen = false;
        display_reset();
        key_table_reset();
        keyboard_reset();
        put(cfg::MaxFilenames, saved_max_);
    }
    playlist_side& left() { return *ms_->sides[0]; }
    playlist_side& right() { return *ms_->sides[1]; }
    // The directory is a plain prefix with no separator added: "/other/" gives /other/0.flac, and
    // "/music/song" gives /music/song0.flac. Two sides filled with the same prefix hold equal
    // names, which the compare test relies on.
    static void fill(playlist_side& s, int n, const std::string& dir = "/music/") {
        side_clear(s);
        for (int i = 0; i < n; ++i) {
            const std::int32_t k = side_append(s);
            s.entries[static_cast<std::size_t>(k)].filetype = FT_PLAYABLE_MIN;
            side_set_filename(s, k, dir + std::to_string(i) + ".flac");
        }
    }
    // The new entry is appended and then rotated to the front, so the last one added stands first
    // and the songs keep their order behind it. first_song has to grow along with it, since each
    // song moves down by one.
    static void special(playlist_side& s, std::uint32_t type) {
        const std::int32_t k = side_append(s);
        s.entries[static_cast<std::size_t>(k)].filetype = type;
        std::rotate(s.entries.begin(), s.entries.begin() + k, s.entries.end());
        ++s.first_song;
    }
    // Sets the bits directly instead of through the select key, so special entries get marked too.
    // selected_count must agree with the bits, hence its update here.
    static void select_all_bits(playlist_side& s) {
        for (playlist_entry& e : s.entries) e.infobits |= EIB_SELECTED;
        s.selected_count = s.count();
    }
    void press(std::string_view function) { key_handle(key_code_of(function), *ms_); }
    // A key whose question comes up is answered " Yes ".
    void press_yes(std::string_view function) {
        press(function);
        // A failed ASSERT leaves only this helper, not the test that called it; the answer is then
        // not sent, and the test goes on to its own checks.
        ASSERT_EQ(dialog_count(), 1) << function;
        key_handle(KEY_Y, *ms_);
    }
    // Looks for a part of a message, so neither the line number in front nor any text behind has
    // to be given.
    bool saw(std::string_view text) const {
        for (const std::string& m : messages_)
            if (m.find(text) != std::string::npos) return true;
        return false;
    }

    std::int32_t saved_max_ = 0;
    std::vector<std::string> messages_;
    crossfade_settings cf_;
    output_info out_;
    // Declared after cf_ and out_, and so destroyed before them: both were handed to
    // main_state_wire and must not go first.
    std::unique_ptr<main_state> ms_;
};

TEST_F(EditorKeys, MoveRemovesOnlyWhatTheOtherSideTook) {
    fill(left(), 4);
    side_init_storage(right(), 2);  // room for two
    right().mode = SM_LIST_OPS;
    select_all_bits(left());
    press_yes("KeyEditMovEntry");
    ASSERT_EQ(right().count(), 2);
    EXPECT_EQ(right().entries[0].filename, "/music/0.flac");
    EXPECT_EQ(right().entries[1].filename, "/music/1.flac");
    // Four entries were selected and two found room, so 2.flac and 3.flac have to stay here;
    // removing the whole selection would lose them.
    ASSERT_EQ(left().count(), 2);
    EXPECT_EQ(left().entries[0].filename, "/music/2.flac");
    EXPECT_EQ(left().entries[1].filename, "/music/3.flac");
}

TEST_F(EditorKeys, CopyOfManyEntriesSortsOnce) {
    fill(left(), 2000);
    fill(right(), 3, "/other/");
    select_all_bits(left());
    // The counter runs on across tests, so only its growth counts: one request for the whole copy,
    // where a sort for each entry would add 2000.
    const std::uint64_t before = editor_sort_requests();
    press_yes("KeyEditCpySng");
    EXPECT_EQ(right().count(), 2003);
    EXPECT_EQ(editor_sort_requests() - before, 1u);
    EXPECT_EQ(left().selected_count, 0);
}

TEST_F(EditorKeys, SpecialEntriesStayOnDeleteAndCopy) {
    // Added in this order, the list reads FT_UP_DIR, FT_DRIVE, FT_UP_LIST and then the two songs.
    // All five get selected, yet only the two songs may be copied or removed.
    fill(left(), 2);
    special(left(), FT_UP_LIST);
    special(left(), FT_DRIVE);
    special(left(), FT_UP_DIR);
    fill(right(), 0);
    select_all_bits(left());
    press_yes("KeyEditCpySng");
    EXPECT_EQ(right().count(), 2);
    for (const playlist_entry& e : right().entries) EXPECT_FALSE(e.is_special());
    select_all_bits(left());
    press_yes("KeyEditDelSng1");
    ASSERT_EQ(left().count(), 3);
    for (const playlist_entry& e : left().entries) EXPECT_TRUE(e.is_special());
    // the cursor on "<UP--DIR>": neither Del nor F8 takes it
    left().cursor = 0;
    press("KeyEditDelSng2");
    press("KeyEditDelSng1");
    EXPECT_EQ(left().count(), 3);
    EXPECT_EQ(dialog_count(), 0);
}

TEST_F(EditorKeys, CompareShowsTheDifferences) {
    fill(left(), 5);
    fill(right(), 3);
    // Seen from the right, 0.flac to 2.flac all have a partner, so nothing differs on that side.
    // The key still marks 3.flac and 4.flac on the left, the side that isn't being edited.
    ms_->editor_side = &right();
    press("KeyEditCompDirs");
    EXPECT_EQ(left().selected_count, 2);
    EXPECT_EQ(right().selected_count, 0);
    EXPECT_TRUE(saw("Comparing sides... (Press ESC to terminate)"));
    EXPECT_TRUE(saw("No difference found between the sides"));
    ms_->editor_side = &left();
    press("KeyEditCompDirs");
    EXPECT_TRUE(saw("2 different, 3 same on this side"));
}

TEST_F(EditorKeys, LocksQuestionsAndMessages) {
    // One key with the state it starts from: lock_other locks the right side, lock_own the left
    // one, and select marks the three entries on the left.
    struct key_case {
        const char* function;
        bool lock_other, lock_own, select;
        const char* message;  // a window's text or a status message
    } cases[] = {
        {"KeyEditCpySng", true, false, false, "Destination tab is locked!"},
        {"KeyEditMovEntry", true, false, false, "Destination tab is locked!"},
        {"KeyEditCpySide1", true, false, false, "Destination tab is locked!"},
        {"KeyEditDelSng1", false, true, false, "Tab is locked!"},
        {"KeyEditCpySng", false, false, true, "Copy selected 3 entries to the other side?"},
        {"KeyEditMovEntry", false, false, true, "Move selected 3 entries to the other side?"},
        {"KeyEditDelSng1", false, false, true, "Remove selected 3 entries from the list?"},
        {"KeyEditCpyEntry", false, false, true, "Add/load selected entries to the other side?"},
        {"KeyEditSelAll", false, false, false, "Selected all (3) files"},
        {"KeyEditUnSelAll", false, false, true, "Unselected 3 (all) files"},
        {"KeyEditSelGrp", false, false, false, "Select files by filemask or metadata"},
        {"KeyEditUnSelGrp", false, false, false, "Unselect files by filemask or metadata"},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.function);
        // Run by hand so that each case gets a new main_state and no window left over from the
        // case before, whose question was never answered. The framework's own TearDown then serves
        // the last case.
        TearDown();
        SetUp();
        fill(left(), 3);
        fill(right(), 1, "/other/");
        if (c.lock_other) right().state |= SS_TAB_LOCKED;
        if (c.lock_own) left().state |= SS_TAB_LOCKED;
        if (c.select) select_all_bits(left());
        press(c.function);
        bool shown = saw(c.message);
        // The text may come as a status message, as an item inside the window or as the window's
        // title, and a hit in one of these places is enough.
        if (dialog_window* w = dialog_current()) {
            for (const dialog_item& it : w->items)
                shown = shown || it.text.find(c.message) != std::string::npos;
            shown = shown || w->title.find(c.message) != std::string::npos;
        }
        EXPECT_TRUE(shown);
        // A locked tab must leave both lists as they were filled, three entries and one.
        if (c.lock_other || c.lock_own) {
            dialog_close_all();
            EXPECT_EQ(left().count(), 3);
            EXPECT_EQ(right().count(), 1);
        }
    }
}

TEST_F(EditorKeys, PatternWindowShiftAndIndexKeys) {
    fill(left(), 4);
    press("KeyEditSelGrp");
    ASSERT_EQ(dialog_count(), 1);
    // Backspace goes out as its own key code, while a typed character carries its value in both
    // halves: '1' is 0x31 and becomes 0x00310031. The pattern 1.* then fits only 1.flac among
    // 0.flac to 3.flac.
    for (const char ch : std::string("\b\b\b1.*"))
        key_handle(ch == '\b' ? 0x0E08u : (std::uint32_t(ch) << 16 | std::uint32_t(ch)), *ms_);
    key_handle(0x1C0D, *ms_);
    EXPECT_EQ(dialog_count(), 0);
    EXPECT_EQ(left().selected_count, 1);
    // The space at the end matters, as it keeps "files" from matching.
    EXPECT_TRUE(saw("Selected 1 file "));
    // shifting: the cursor entry goes down and the cursor with it
    left().cursor = 0;
    press("KeyEditMovSngDn1");
    EXPECT_EQ(left().entries[1].filename, "/music/0.flac");
    EXPECT_EQ(left().cursor, 1);
    press("KeyEditMovSngUp1");
    EXPECT_EQ(left().entries[0].filename, "/music/0.flac");
    // an index at the play position: 441 blocks of 1000 samples at 44100 Hz are 10 s
    ms_->new_entry = {&left(), 2};
    play_frame& f = *ms_->current_frame;
    f.frame_num = 441;
    // No song was opened here, so the frame may lack its input; the rate and block size that turn
    // frames into time need one.
    if (!f.infile) f.infile = std::make_unique<input_info>();
    f.infile->decoder.rate = 44100;
    f.infile->decoder.samples_per_block = 1000;
    press("KeyEditInsIndex");
    // Entry 2 is split at 10000 ms: the first half ends there, and a copy starting there is put in
    // behind it. Playback is already at that point, so the playing index moves on to 3, and
    // deleting the copy brings it back to 2.
    ASSERT_EQ(left().count(), 5);
    EXPECT_EQ(left().entries[2].index_end, 10000u);
    EXPECT_EQ(left().entries[3].index_start, 10000u);
    EXPECT_EQ(ms_->new_entry.index, 3);
    EXPECT_EQ(ms_->playing_entry->index_start, 10000u);
    press("KeyEditDelIndex");  // the cursor is on the copy
    EXPECT_EQ(left().count(), 4);
    EXPECT_FALSE(left().entries[2].infobits & EIB_INDEX_ENTRY);
    EXPECT_EQ(ms_->new_entry.index, 2);
}

TEST_F(EditorKeys, TabCloseAndClearKeys) {
    ASSERT_NE(tab_add(*ms_, 0), nullptr);
    ASSERT_EQ(ms_->side_count, 3);
    panel_activate(*ms_, 0);
    ASSERT_EQ(panel_select_tab(*ms_, 0, 1), 0);
    // The side is reached through editor_side each time, because selecting or closing a tab
    // changes which side that is.
    ms_->editor_side->state |= SS_TAB_LOCKED;
    press("KeyEditDelTab");
    EXPECT_EQ(ms_->side_count, 3);
    EXPECT_EQ(dialog_count(), 1);
    dialog_close_all();
    ms_->editor_side->state = 0;
    fill(*ms_->editor_side, 2);
    press("KeyEditClrList1");  // with tabs: the editor side
    EXPECT_EQ(ms_->editor_side->count(), 0);
    press("KeyEditDelTab");
    EXPECT_EQ(ms_->side_count, 2);
    press("KeyEditDelTab");  // the panel's last tab stays
    EXPECT_EQ(ms_->side_count, 2);
}

// A filtering quick search shows the matches only, and a click picks the match on its row.
TEST_F(EditorKeys, FilteredListShowsAndClicksTheMatches) {
    // TearDown restores only MaxFilenames, so the three settings changed here are kept and put
    // back at the end of the test.
    const std::int32_t display_mode = get(cfg::Displaymode);
    const std::int32_t desktop_mode = get(cfg::Desktopmode);
    const std::int32_t list_control = get(cfg::PlayListCntrl);
    put(cfg::Displaymode, DM_TIME | DM_TITLE | DM_FULL_SCREEN | DM_PANEL | DM_COMMANDER);
    put(cfg::Desktopmode, DK_POSITION_BAR | DK_BOTTOM_BAR | DK_SIDE_BY_SIDE);
    put(cfg::PlayListCntrl, 0);
    fill(right(), 5, "/music/song");
    right().quick_search = "3";
    // The cursor counts in the whole list, not in the filtered rows: song3 has index 3 although it
    // is the only match shown.
    right().cursor = 3;
    display_close();
    display_init(*ms_);
    display_refresh(*ms_);
    const cell_buffer& screen = the_console().screen;
    int column = -1, row = -1, other_rows = 0;
    bool counted = false;
    for (int r = display_current_geometry().browser_top; r < screen.rows; ++r) {
        std::u16string text;
        // Each cell adds exactly one char16_t, so a position found in the text is also the screen
        // column, which the click below uses.
        for (int col = 0; col < screen.columns; ++col)
            text.push_back(static_cast<char16_t>(cell_char(screen.get(col, r))));
        if (const auto at = text.find(u"song3"); at != std::u16string::npos && row < 0) {
            column = static_cast<int>(at);
            row = r;
        }
        for (const char16_t* n : {u"song0", u"song1", u"song2", u"song4"})
            if (text.find(n) != std::u16string::npos) ++other_rows;
        counted = counted || text.find(u"LIST (1)") != std::u16string::npos;
    }
    ASSERT_GE(row, 0) << "the match is not on the screen";
    EXPECT_EQ(other_rows, 0);
    EXPECT_TRUE(counted) << "the title counts the matches";
    right().cursor = 3;
    panel_activate(*ms_, 0);
    EXPECT_TRUE(mouse_left_click(*ms_, column, row, false));
    EXPECT_EQ(right().cursor, 3);
    display_close();
    put(cfg::Displaymode, display_mode);
    put(cfg::Desktopmode, desktop_mode);
    put(cfg::PlayListCntrl, list_control);
}

// Ctrl+PgUp/PgDn on a list side: the list file before or after it in its directory.
TEST_F(EditorKeys, ListStepsToTheNeighbouringListFile) {
    char tmpl[] = "/tmp/korvane_editor_lists_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    for (const char* n : {"a.flac", "b.flac", "c.flac"}) std::ofstream(dir + "/" + n) << "x";
    std::ofstream(dir + "/one.m3u") << "a.flac\n";
    std::ofstream(dir + "/two.m3u") << "b.flac\nc.flac\n";
    // By name this file comes right before one.m3u, so a step back that didn't look for list files
    // would land on it.
    std::ofstream(dir + "/notes.txt") << "x";
    drv_handlers_init();
    playlist_side& s = left();
    side_clear(s);
    ASSERT_EQ(list_load(s, dir + "/one.m3u", 0, ""), 1);
    ASSERT_EQ(s.list_name, dir + "/one.m3u");
    press("KeyEditPListPrev");  // nothing before the first
    EXPECT_EQ(s.list_name, dir + "/one.m3u");
    press("KeyEditPListNext");
    EXPECT_EQ(s.list_name, dir + "/two.m3u");
    ASSERT_EQ(s.count(), 2);
    // The list file names just c.flac; loading it puts the list's own directory in front.
    EXPECT_EQ(s.entries[1].filename, dir + "/c.flac");
    press("KeyEditPListNext");  // nor after the last
    EXPECT_EQ(s.list_name, dir + "/two.m3u");
    // a list with changes asks first
    s.state |= SS_CHANGED;
    bool asked = false;
    // Stands in for the question and agrees at once by calling go, which carries out the step. The
    // hook is shared and refers to the local asked, so it has to be reset before the test returns.
    browse_hooks_get().confirm_discard = [&](playlist_side&, std::function<void()> go) {
        asked = true;
        go();
    };
    press("KeyEditPListPrev");
    EXPECT_TRUE(asked);
    EXPECT_EQ(s.list_name, dir + "/one.m3u");
    EXPECT_EQ(s.count(), 1);
    browse_hooks_get() = browse_hooks{};
    test::run_command("rm -rf '" + dir + "'");
}

}  // namespace
}  // namespace korvane
