// The " Savelist " window: what it shows, which key writes which list, the choices of its
// checkboxes reaching the file, and the retry when the file cannot be written. The written
// files are found with find(1) and a UTF-16 list is read back through iconv(1).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/console.h"
#include "display/dialog.h"
#include "display/display.h"
#include "display/list_save_dialog.h"
#include "display/tmux_pane.h"
#include "drive/test_util.h"
#include "drive/text_convert.h"
#include "playlist/list_formats/list_formats.h"
#include "playlist/playlist_fixture.h"

namespace korvane {
namespace {

using test::read_text_file;
// find(1) and iconv(1) outputs are compared whole, so their error output stays out
using test::run_stdout;
using test::TempDir;

// The low byte of this code is not a letter, unlike the shortcut codes used below, which end in
// the ASCII code of their letter.
constexpr std::uint16_t K_UP = 0x48E0;

// Each test starts with the left side browsing dir_ and holding two songs, with CUE as its list
// type and all save options off. Keys go straight to the open dialog, and results are read from
// three places: the console's cell buffer, the side's fields and the directory on disk.
class DialogListSave : public test::PlaylistTest {
  protected:
    void SetUp() override {
        test::PlaylistTest::SetUp();
        // The save options outlive a single test, so TearDown puts them back. Starting from 0 is
        // what makes the checkboxes appear as "[ ]".
        saved_options_ = list_save_options();
        list_set_save_options(0);
        console_state& con = the_console();
        con.columns = 100;
        con.rows = 30;
        con.screen.resize(100, 30);
        con.target = nullptr;
        dir_ = tmp_.path() + "/albums";
        // The echo runs only when mkdir succeeded, so any other output stops the setup, and gtest
        // then skips the test body.
        ASSERT_EQ(run_stdout("mkdir -p " + dir_ + " && echo ok"), "ok\n");
        playlist_side& s = left();
        side_clear(s);
        s.mode |= SM_DIRECTORY;
        s.current_path = dir_;
        s.save_type = LST_CUE;
        // The songs are list entries only; no files with these names are created, so lists()
        // returns just what a dialog wrote.
        for (const char* n : {"one.mp3", "two.flac"}) {
            const std::int32_t k = side_append(s);
            ASSERT_GE(k, 0);
            side_set_filename(s, k, dir_ + "/" + n);
        }
        put(cfg::Desktopmode, DK_SIDE_BY_SIDE);
    }
    void TearDown() override {
        // Needed because a test can end with a window open: the first one leaves its second dialog
        // showing, and a failed ASSERT returns early.
        dialog_close_all();
        list_set_save_options(saved_options_);
        test::PlaylistTest::TearDown();
    }
    // The lists in the directory, as find(1) sees them.
    std::string lists() {
        // Sorting fixes the order. Each name comes as "./name" plus a newline, and an empty
        // directory gives "".
        return run_stdout("cd " + dir_ + " && find . -maxdepth 1 -type f | sort");
    }
    // Turns the cell buffer into text with one character per cell and a newline per row. At 100
    // columns a row takes 101 characters, and a search can match only within one row.
    std::string screen_text() {
        std::string all;
        const cell_buffer& b = the_console().screen;
        for (int r = 0; r < b.rows; ++r) {
            for (int c = 0; c < b.columns; ++c) {
                const std::uint16_t ch = cell_char(b.get(c, r));
                // Frame characters and other cells outside printable ASCII become a single space,
                // which keeps columns aligned.
                all += ch < 0x80 && ch >= 0x20 ? static_cast<char>(ch) : ' ';
            }
            all += '\n';
        }
        return all;
    }
    // A dialog must be open, since the pointer is not checked. The reference points into that
    // window's items, so it must not be kept after the window closes.
    const dialog_item& focused() {
        const dialog_window& w = *dialog_current();
        return w.items[static_cast<std::size_t>(w.focus)];
    }
    // Sends each character in both halves of the key value: 'p' (0x70) goes as 0x00700070. The
    // cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the other bits.
    void type(std::string_view text) {
        for (char c : text)
            dialog_take_key_value(
                (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16) |
                static_cast<unsigned char>(c));
    }

    TempDir tmp_;
    // A subdirectory with a fixed name, because the dialog proposes the directory's name for the
    // list: "albums" gives albums.m3u.
    std::string dir_;
    std::uint32_t saved_options_ = 0;
};

TEST_F(DialogListSave, ShowsTheSideNameChoicesAndFocusesTheSidesType) {
    const dialog_id id = list_save_dialog(left());
    ASSERT_NE(id, 0u);
    const std::string text = screen_text();
    EXPECT_NE(text.find(" Savelist "), std::string::npos) << text;
    EXPECT_NE(text.find(" Save playlist (LEFT side) to"), std::string::npos) << text;
    EXPECT_NE(text.find("albums.m3u"), std::string::npos) << text;  // the directory's name
    EXPECT_NE(text.find("[ ] UTF-8 text encoding"), std::string::npos) << text;
    EXPECT_NE(text.find("[ ] Full path for virtual filenames (0: -> ftp://)"), std::string::npos);
    EXPECT_NE(text.find("[ ] Full path for all filenames (else relative)"), std::string::npos);
    EXPECT_NE(text.find("[ EXTM3U ]  [ M3U ]  [ CUE ]  [ MXU ]  [ Cancel ]"), std::string::npos)
        << text;
    EXPECT_EQ(focused().text, "[ CUE ]");
    dialog_close(id);

    // stacked panels, the other side, a Unicode list encoding, no type yet
    put(cfg::Desktopmode, 0);
    right().panel = 1;
    right().list_encoding = TE_UTF16BE;
    right().save_type = 0;
    right().mode &= ~SM_DIRECTORY;
    // Only the last part of this path may appear in the window.
    right().list_name = "/somewhere/else/mine.mxu";
    list_save_dialog(right());
    const std::string second = screen_text();
    EXPECT_NE(second.find(" Save playlist (BOTTOM side) to"), std::string::npos) << second;
    EXPECT_NE(second.find("mine.mxu"), std::string::npos) << second;
    EXPECT_EQ(second.find("/somewhere"), std::string::npos)
        << "the name is placed in the save directory";
    EXPECT_NE(second.find("[x] UTF-16BE text encoding"), std::string::npos) << second;
    EXPECT_EQ(focused().kind, DIK_INPUT);  // no type: the name field
}

TEST_F(DialogListSave, EachKeyWritesItsType) {
    struct key_case {
        std::uint16_t key;
        const char* file;   // what find(1) lists afterwards ("" for nothing)
        const char* start;  // the file's first bytes
    };
    // Letter keys come in pairs such as 0x1265 and 0x1245, whose low bytes are 'e' and 'E', so
    // either case must work. They give an upper-case extension, while Enter keeps the proposed
    // lower-case name and writes EXTM3U even though the side's type is CUE.
    const key_case cases[] = {
        {0x1265, "./albums.M3U\n", "#EXTM3U"},
        {0x1245, "./albums.M3U\n", "#EXTM3U"},
        {0x326D, "./albums.M3U\n", "one.mp3"},
        {0x324D, "./albums.M3U\n", "one.mp3"},
        {0x2E63, "./albums.CUE\n", "FILE"},
        {0x2E43, "./albums.CUE\n", "FILE"},
        {0x2D78, "./albums.MXU\n", ""},
        {0x2D58, "./albums.MXU\n", ""},
        {DKEY_ENTER, "./albums.m3u\n", "#EXTM3U"},  // the type from the extension
        {DKEY_ESC, "", ""},
        {DKEY_F2, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.key);
        // A save leaves a file behind and changes the side's name and type, so all three are reset
        // or the next case would start from the previous result.
        run_stdout("rm -f " + dir_ + "/*");
        left().save_type = LST_CUE;
        left().list_name.clear();
        const dialog_id id = list_save_dialog(left());
        ASSERT_NE(id, 0u);
        EXPECT_TRUE(dialog_take_key(c.key));
        EXPECT_FALSE(dialog_is_open(id));
        EXPECT_EQ(dialog_count(), 0);
        EXPECT_EQ(lists(), c.file);
        if (*c.file) {
            // Strips the leading "./" and the final newline: "./albums.M3U\n" has 13 characters,
            // so 10 are taken from offset 2.
            const std::string body =
                read_text_file(dir_ + "/" + std::string(c.file + 2, std::strlen(c.file) - 3));
            // Tests for a prefix; an empty start matches any body, so the MXU cases rely on the
            // song name below.
            EXPECT_EQ(body.rfind(c.start, 0), 0u) << body;
            EXPECT_NE(body.find("two.flac"), std::string::npos) << body;
            if (c.key != 0x2D78 && c.key != 0x2D58) {  // MXU lists keep whole names
                EXPECT_EQ(body.find(dir_), std::string::npos) << "names are relative: " << body;
            }
        }
    }
}

TEST_F(DialogListSave, TypedNameAndFullPathsReachTheFile) {
    list_save_dialog(left());
    ASSERT_EQ(focused().text, "[ CUE ]");
    for (int i = 0; i < 3; ++i) dialog_take_key(K_UP);  // over [ M3U ] and [ EXTM3U ]
    ASSERT_EQ(focused().text, "Full path for all filenames (else relative)");
    dialog_take_key(DKEY_SPACE);
    // Passes the other two checkboxes to reach the name field. The assertion after each walk stops
    // the test before keys land on the wrong item.
    for (int i = 0; i < 3; ++i) dialog_take_key(K_UP);
    ASSERT_EQ(focused().kind, DIK_INPUT);
    type("picked.cue");  // replaces the proposed name
    dialog_take_key(DKEY_ENTER);
    EXPECT_EQ(dialog_count(), 0);
    EXPECT_EQ(lists(), "./picked.cue\n");
    const std::string body = read_text_file(dir_ + "/picked.cue");
    EXPECT_NE(body.find("FILE \"" + dir_ + "/one.mp3\""), std::string::npos) << body;
    // The ticked box must also be stored in the shared options, not just applied to this file.
    EXPECT_EQ(list_save_options() & LSO_FULL_PATHS, LSO_FULL_PATHS);
    EXPECT_EQ(left().list_name, dir_ + "/picked.cue");
    EXPECT_EQ(left().save_type, LST_CUE);
}

TEST_F(DialogListSave, UnicodeListIsWrittenWithItsMark) {
    left().list_encoding = TE_UTF16LE;
    list_save_dialog(left());
    dialog_take_key(0x326D);  // [ M3U ]
    ASSERT_EQ(lists(), "./albums.M3U\n");
    const std::string body = read_text_file(dir_ + "/albums.M3U");
    ASSERT_GE(body.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(body[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(body[1]), 0xFE);
    // In UTF-16 a zero byte follows each ASCII character, so the names can't be found in the raw
    // bytes and the list is converted first.
    const std::string utf8 = run_stdout("iconv -f UTF-16LE -t UTF-8 " + dir_ + "/albums.M3U");
    EXPECT_NE(utf8.find("one.mp3"), std::string::npos) << utf8;
    EXPECT_NE(utf8.find("two.flac"), std::string::npos) << utf8;
}

TEST_F(DialogListSave, FailedSaveOffersToTryAgain) {
    const std::string missing = tmp_.path() + "/later";
    left().current_path = missing;
    list_save_dialog(left());
    dialog_take_key(0x2E63);  // [ CUE ] into a directory that does not exist
    // The one open window is now the error question, which has taken the place of the save dialog.
    ASSERT_EQ(dialog_count(), 1);
    const std::string text = screen_text();
    EXPECT_NE(text.find("Couldn't save playlist to"), std::string::npos) << text;
    EXPECT_NE(text.find(" Error "), std::string::npos) << text;
    // still failing: asked again
    dialog_take_key(DKEY_ENTER);
    ASSERT_EQ(dialog_count(), 1);
    ASSERT_EQ(run_stdout("mkdir " + missing + " && echo ok"), "ok\n");
    // The retry needs no new input: it reuses the name and type of the failed save.
    dialog_take_key(DKEY_Y);
    EXPECT_EQ(dialog_count(), 0);
    EXPECT_EQ(run_stdout("cd " + missing + " && find . -type f"), "./later.CUE\n");
    // ESC gives up without writing
    run_stdout("rm -f " + missing + "/*");
    // rmdir removes only an empty directory, hence the rm before it.
    run_stdout("rmdir " + missing);
    list_save_dialog(left());
    dialog_take_key(0x2E63);
    ASSERT_EQ(dialog_count(), 1);
    // The directory exists before ESC is pressed, so a retry could now succeed; finding no file
    // shows that ESC did not try.
    run_stdout("mkdir " + missing);
    dialog_take_key(DKEY_ESC);
    EXPECT_EQ(dialog_count(), 0);
    EXPECT_EQ(run_stdout("cd " + missing + " && find . -type f"), "");
}

TEST_F(DialogListSave, SaveDirectoryChoice) {
    // a browser side: its own directory
    EXPECT_EQ(list_save_directory(left()), dir_);
    // a list side next to a browser: the browser's directory
    right().mode &= ~SM_DIRECTORY;
    // With no path of its own, the right side can get a directory only from its neighbour.
    right().current_path.clear();
    right().other_side = &left();
    EXPECT_EQ(list_save_directory(right()), dir_);
    // a list side whose path is a directory, next to a list side
    left().mode &= ~SM_DIRECTORY;
    // The left side still holds dir_ but no longer browses, so the right side's own path must win.
    right().current_path = tmp_.path();
    EXPECT_EQ(list_save_directory(right()), tmp_.path());
    // nothing: the program's directory
    right().current_path = tmp_.path() + "/no-such-dir";
    // The program's directory depends on where the test runs, so only a non-empty result is
    // required.
    EXPECT_FALSE(list_save_directory(right()).empty());
}

}  // namespace
}  // namespace korvane
