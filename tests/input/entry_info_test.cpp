// Entry information: texts from file and directory names, station names, same-named entries,
// info lists, files tagged by ffmpeg read through the information frame, and a server without
// connection that is asked again only after a wait.
#include "input/entry_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "config/settings.h"
#include "core/main_state.h"
#include "drive/drive.h"
#include "input/input_test_util.h"
#include "platform/clock.h"
#include "sched/messages.h"
#include "sched/timer.h"

namespace korvane {
namespace {

using test::run_ok;

// Both sides live in the fixture and point at each other, so a lookup in the other panel's list
// has something to search. The configuration values, the playlist hooks and the entry_info state
// belong to the whole program, not to the fixture, so SetUp and TearDown reset or restore them
// around each test.
class EntryInfo : public ::testing::Test {
  protected:
    void SetUp() override {
        entry_info_reset();
        side_init_storage(side_, 0);
        side_init_storage(other_, 0);
        side_.mode = SM_LIST_OPS;
        other_.mode = SM_LIST_OPS;
        side_.other_side = &other_;
        other_.other_side = &side_;
        frame_.file_ops = &buffered_ops();
        entry_info_bind(ps_, frame_);
        saved_list_control_ = get(cfg::PlayListCntrl);
        saved_list_name_ = cfg::InfoListName;
        char tmpl[] = "/tmp/korvane_entry_info_XXXXXX";
        // mkdtemp replaces the X characters in tmpl itself, so tmpl is the directory's name only
        // after success. A failure here skips the test body, but TearDown still runs, then with
        // dir_ empty.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        put(cfg::PlayListCntrl, saved_list_control_);
        cfg::InfoListName = saved_list_name_;
        input_reset(frame_);
        entry_info_reset();
        playlist_hooks_get().load_info = nullptr;
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::int32_t add(playlist_side& s, const std::string& name) {
        const std::int32_t i = side_append(s);
        side_set_filename(s, i, name);
        return i;
    }
    // Looks in side_ only: an index that add() returned for other_ must not be passed here.
    const playlist_entry& at(std::int32_t i) { return side_.entries[static_cast<std::size_t>(i)]; }

    // side_ and other_ are not in ps_.sides. Tests of code that walks the sides of ps_ push a side
    // of their own there, and only that one is then loaded or searched.
    playlist_state ps_;
    playlist_side side_, other_;
    play_frame frame_;
    std::string dir_;
    std::int32_t saved_list_control_ = 0;
    std::string saved_list_name_;
};

TEST_F(EntryInfo, TextsFromFileAndDirectoryNames) {
    // An empty string means that the text has to stay empty. The rows mark the borders of the
    // rules: "07 Title" gives track 7 but "7 Title" stays a title; "120 - " is a track but "1999 -
    // " is an artist; '98 becomes 1998 and '05 becomes 2005, while (1100) is no year and stays in
    // the album; "AC-DC" is split at its dash and "Jean-luc" is not.
    struct name_case {
        const char* path;
        const char* title;
        const char* artist;
        const char* album;
        const char* year;
        const char* track;
        // True where the file name itself gave no artist, even if the directory did: "/music/07
        // Title.mp3" takes "music" as its artist and still counts as unsplit.
        bool unsplit;
    } cases[] = {
        {"/m/07 - Artist - Title.mp3", "Title", "Artist", "", "", "7", false},
        {"/m/7 Title.mp3", "7 Title", "", "", "", "", true},
        {"/music/07 Title.mp3", "Title", "music", "", "", "7", true},
        {"/x/Band - Album ('98)/01 - Song.mp3", "Song", "Band", "Album", "1998", "1", true},
        {"/x/Band - Live ('05)/Track03 Intro.flac", "Intro", "Band", "Live", "2005", "3", true},
        {"/x/Band - Old (1972)/a.mp3", "a", "Band", "Old", "1972", "", true},
        {"/x/Band - Odd (1100)/a.mp3", "a", "Band", "Odd (1100)", "", "", true},
        {"/m/Jean-luc Song.mp3", "Jean-luc Song", "", "", "", "", true},
        {"/m/AC-DC Live.mp3", "DC Live", "AC", "", "", "", false},
        {"/m/under_score - name_here.ogg", "name here", "under score", "", "", "", false},
        {"/m/120 - Hundred.mp3", "Hundred", "", "", "", "120", true},
        {"/m/1999 - Year Song.mp3", "Year Song", "1999", "", "", "", false},
        {"/m/\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 - \xE6\x9D\xB1\xE4\xBA\xAC.mp3",
         "\xE6\x9D\xB1\xE4\xBA\xAC", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "", "", "",
         false},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.path);
        side_clear(side_);
        const std::int32_t i = add(side_, c.path);
        entry_tags_from_name(side_, i);
        EXPECT_EQ(at(i).tags[TAG_TITLE], c.title);
        EXPECT_EQ(at(i).tags[TAG_ARTIST], c.artist);
        EXPECT_EQ(at(i).tags[TAG_ALBUM], c.album);
        EXPECT_EQ(at(i).tags[TAG_YEAR], c.year);
        EXPECT_EQ(at(i).tags[TAG_TRACK], c.track);
        EXPECT_EQ((at(i).infobits & EIB_NAME_UNSPLIT) != 0, c.unsplit);
        // The bit is expected in each row, also where nothing but a title was found, as for "/m/7
        // Title.mp3".
        EXPECT_NE(at(i).infobits & EIB_HAS_TEXTS, 0u);
    }
    // Texts the entry has (the file's tags) stay; the name only fills the empty ones.
    side_clear(side_);
    const std::int32_t i = add(side_, "/m/05 - Name Artist - Name Title.mp3");
    side_set_tag(side_, i, TAG_TITLE, "Tagged");
    entry_tags_from_name(side_, i);
    EXPECT_EQ(at(i).tags[TAG_TITLE], "Tagged");
    EXPECT_EQ(at(i).tags[TAG_ARTIST], "Name Artist");
    EXPECT_EQ(at(i).tags[TAG_TRACK], "5");
}

TEST_F(EntryInfo, StationNamesAreCutByCharacters) {
    // Within the limit of 40 characters but over 40 bytes, so a cut that counted bytes would
    // shorten this name.
    const std::string cyrillic30 = [] {
        std::string s;
        for (int i = 0; i < 30; ++i) s += "\xD0\x96";  // 30 characters, 60 bytes
        return s;
    }();
    // 25 two-byte letters, a blank and 25 more make 51 characters in 101 bytes. The cut at the
    // blank leaves 25 characters, which are the 50 bytes of the expected substr(0, 50).
    std::string cyrillic_long;
    for (int i = 0; i < 25; ++i) cyrillic_long += "\xD0\xAF";
    cyrillic_long += " ";
    for (int i = 0; i < 25; ++i) cyrillic_long += "\xD0\xAF";
    // The last blank that fits decides, not the first one after the 20th character: that would
    // leave "Radio Station Name That" (23 characters), while the cut before "Forever" leaves 38.
    const std::string ascii = "Radio Station Name That Goes On And On Forever";  // 46
    struct cut_case {
        std::string in, out;
    } cases[] = {
        {"Short Radio", "Short Radio"},
        {cyrillic30, cyrillic30},
        // the blank lies after the 20th character: cut there
        {cyrillic_long, cyrillic_long.substr(0, 50)},
        {ascii, "Radio Station Name That Goes On And On"},
        // no blank after the 20th character: 40 characters
        {std::string(45, 'x'), std::string(40, 'x')},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(station_name_cut(c.in), c.out);
    }
}

// A server drive: names "srv:...", case-blind, no connection for opens while `down`, and the
// station it announces.
struct server_drive {
    // Static because the handler's callbacks are plain functions without an object. The values
    // outlive a test, so a test that relies on them sets both first.
    static inline int opens = 0;
    static inline bool down = true;
    static bool check(void*, std::string_view n) { return n.substr(0, 4) == "srv:"; }
    // Each open fails, but in one of two ways: without connection while `down`, otherwise with
    // -404. The loader has to tell them apart, as the first is tried again later and the second
    // settles the entry. The count goes up on failure too, which is how a test sees whether the
    // server was asked.
    static void* open(void*, std::string_view, std::uint32_t, int* err) {
        ++opens;
        *err = down ? LOAD_NO_CONNECTION : -404;
        return nullptr;
    }
    // Knows the station name and the genre only; another command, or a null arg, gives
    // DRV_ERR_NO_OPERATION. On success the text is in the caller's buffer and the result is 1.
    static int ioctl(void*, std::uint32_t cmd, void* arg, void*) {
        const char* text = cmd == DRVCMD_GET_STREAM_NAME
                               ? "\xD0\xA0\xD0\xB0\xD0\xB4\xD0\xB8\xD0\xBE Station"
                           : cmd == DRVCMD_GET_STREAM_GENRE ? "Jazz"
                                                            : nullptr;
        if (!text || !arg) return DRV_ERR_NO_OPERATION;
        std::strcpy(static_cast<char*>(arg), text);
        return 1;
    }
    // Built at the first call and kept until the program ends, so the pointers given to
    // drv_set_handler and stored in a mounted_drive stay valid after the test that took them.
    static const drive_handler& handler() {
        static const drive_handler h = [] {
            drive_handler d{};
            d.name = "SRVDRIVE";
            d.flags = DHF_NETWORK | DHF_CASE_BLIND;
            d.ioctl = ioctl;
            d.file_check = check;
            d.file_open = open;
            return d;
        }();
        return h;
    }
};

TEST_F(EntryInfo, SameNamesFollowTheDrive) {
    // The "srv:" rows pass no drive, so their names can only be recognised through the file_check
    // of this handler. The setting is not part of the fixture, hence the drv_set_handler with
    // nullptr at the end of the test.
    drv_set_handler(DH_DTV, &server_drive::handler());
    mounted_drive server;
    server.handler = &server_drive::handler();
    struct same_case {
        const char *a, *b;
        // The "x:" row needs this pointer: server_drive::check does not accept that name, so only
        // the drive passed in makes the comparison case-blind.
        const mounted_drive* drive;
        bool same;
    } cases[] = {
        {"/m/Song.mp3", "/m/Song.mp3", nullptr, true},
        {"/m/Song.mp3", "/m/song.mp3", nullptr, false},  // the local disk tells case apart
        {"srv:/Song.mp3", "srv:/song.MP3", nullptr, true},
        {"x:/Song.mp3", "x:/song.mp3", &server, true},
        {"srv:/Song.mp3", "srv:/Song.mp4", nullptr, false},
    };
    for (const same_case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(same_file_name(c.a, c.b, c.drive), c.same);
    }
    // The other panel's list supplies what it knows: only for the same file.
    const std::int32_t known = add(other_, "/m/Song.mp3");
    // This reference is used only before the filler entries are appended, since growing the list
    // could move its entries; the tag below is set through the index instead.
    playlist_entry& k = other_.entries[static_cast<std::size_t>(known)];
    k.filetype = FT_PLAYABLE_MIN;
    k.play_time = 123000;
    k.infobits |= EIB_INFO_KNOWN | EIB_FILE_TAGS | EIB_HAS_TEXTS;
    side_set_tag(other_, known, TAG_TITLE, "From Other");
    const std::int32_t same = add(side_, "/m/Song.mp3");
    const std::int32_t cased = add(side_, "/m/song.mp3");
    const std::uint32_t flags = LF_INFO_LISTS | LF_SAME_NAME;
    EXPECT_EQ(entry_load_info(side_, same, frame_, flags, INFO_OPEN_MODE, nullptr), LR_INFO);
    EXPECT_EQ(at(same).play_time, 123000u);
    EXPECT_EQ(at(same).tags[TAG_TITLE], "From Other");
    // The time came over with the texts and was added to this side's sum: 123000 ms are 123
    // seconds.
    EXPECT_EQ(side_.total_seconds, 123);
    int open_result = 0;
    EXPECT_EQ(entry_load_info(side_, cased, frame_, flags, INFO_OPEN_MODE, &open_result), 0);
    EXPECT_NE(open_result, 0) << "a file of another name is opened, and is not there";
    EXPECT_TRUE(at(cased).tags[TAG_TITLE].empty());
    // A list too long on the other panel is not searched.
    for (int n = 0; n < SAME_NAME_SIDE_MAX; ++n) add(other_, "/m/filler.mp3");
    // The other list now has SAME_NAME_SIDE_MAX + 1 entries and the match is still its first, so
    // the result 0 comes from the length alone. The entry of the same name loaded earlier in side_
    // itself is not used as a source either.
    const std::int32_t late = add(side_, "/m/Song.mp3");
    EXPECT_EQ(entry_load_info(side_, late, frame_, flags, INFO_OPEN_MODE, nullptr), 0);
    drv_set_handler(DH_DTV, nullptr);
}

TEST_F(EntryInfo, ServerWithoutConnectionIsAskedAgainAfterAWait) {
    drv_set_handler(DH_DTV, &server_drive::handler());
    platform::FakeClock clock(50000, false);
    // Declared after the clock, so it is destroyed before it and the program is never left with a
    // clock that is gone. It has to be in place before the first load, or the wait would start in
    // real time.
    platform::ScopedClock scoped(clock);
    server_drive::opens = 0;
    server_drive::down = true;
    const std::int32_t i = add(side_, "srv:/radio.mp3");
    EXPECT_EQ(entry_load_now(side_, i), LOAD_NO_CONNECTION);
    EXPECT_EQ(at(i).filetype, FT_UNEXAMINED) << "tried again later";
    // One load may open the server more than once, so the opens of the first attempt serve as the
    // unit: later checks expect 2 * first and 3 * first instead of fixed numbers.
    const int first = server_drive::opens;
    EXPECT_GT(first, 0);
    // Every redraw asks (Preloadinfo 4): the server is left alone during its wait.
    for (int redraw = 0; redraw < 5; ++redraw)
        EXPECT_EQ(entry_load_now(side_, i), LOAD_NO_CONNECTION);
    EXPECT_EQ(server_drive::opens, first);
    // The second attempt comes 1001 ms after the first. After that, 1001 ms are not enough and
    // 2001 ms are, so the first wait lasts at most 1001 ms and the second more than that, up to
    // 2001 ms.
    clock.advance_ms(1001);
    EXPECT_EQ(entry_load_now(side_, i), LOAD_NO_CONNECTION);
    EXPECT_EQ(server_drive::opens, 2 * first);
    // The second wait is longer.
    clock.advance_ms(1001);
    EXPECT_EQ(entry_load_now(side_, i), LOAD_NO_CONNECTION);
    EXPECT_EQ(server_drive::opens, 2 * first);
    clock.advance_ms(1000);
    // The third attempt reaches the server and gets -404. The count of 3 * first shows that it was
    // really asked, and the entry no longer goes back to FT_UNEXAMINED.
    server_drive::down = false;
    EXPECT_NE(entry_load_now(side_, i), LOAD_NO_CONNECTION);
    EXPECT_EQ(server_drive::opens, 3 * first);
    EXPECT_EQ(at(i).filetype, FT_EXAMINING) << "a file that is not there stays examined";

    // A stream's station and genre, as the drive announces them.
    mounted_drive server;
    server.handler = &server_drive::handler();
    server.data = &server;
    const std::int32_t s = add(side_, "srv:/stream");
    entry_take_station(side_, s, &server, LF_STREAM_TAGS);
    EXPECT_EQ(at(s).tags[TAG_ARTIST], "\xD0\xA0\xD0\xB0\xD0\xB4\xD0\xB8\xD0\xBE Station");
    EXPECT_EQ(at(s).tags[TAG_GENRE], "Jazz");
    EXPECT_NE(side_.state & SS_TAGS_CHANGED, 0u);
    drv_set_handler(DH_DTV, nullptr);
}

TEST_F(EntryInfo, InfoListsGiveTextsAndTimes) {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the loader reads it. The last field is hexadecimal: the 5A in 8000005A is 90 seconds,
    // expected below as 90000 ms, and 0 gives no time.
    std::ofstream(dir_ + "/!FILES") << "a.mp3|Dir Artist|Dir Title|8000005A\n"
                                       "b.mp3|\xD0\x90\xD1\x80\xD1\x82|\xE6\x9B\xB2|0\n";
    // The global list names its file by full path, where the list inside a directory has the bare
    // name. Its 3C is 60 seconds, so the time also tells which list answered.
    std::ofstream(dir_ + "/global.lst") << dir_ + "/a.mp3|Global Artist|Global Title|8000003C\n";
    struct list_case {
        std::int32_t control;
        std::string list_name;
        const char* file;
        const char *artist, *title;
        std::uint32_t time_ms;
    } cases[] = {
        {PLC_DIR_INFO_LISTS, "!FILES", "a.mp3", "Dir Artist", "Dir Title", 90000},
        {PLC_DIR_INFO_LISTS, "!FILES", "b.mp3", "\xD0\x90\xD1\x80\xD1\x82", "\xE6\x9B\xB2", 0},
        {PLC_GLOBAL_INFO_LIST, dir_ + "/global.lst", "a.mp3", "Global Artist", "Global Title",
         60000},
        // both options, or none: no list
        {PLC_INFO_LISTS, "!FILES", "a.mp3", "", "", 0},
        {0, "!FILES", "a.mp3", "", "", 0},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.control) + " " + c.file);
        // A list once read is kept, so without the reset a row could be answered from the list of
        // the row before. The binding is then made again, as in SetUp.
        entry_info_reset();
        entry_info_bind(ps_, frame_);
        put(cfg::PlayListCntrl, c.control);
        cfg::InfoListName = c.list_name;
        side_clear(side_);
        const std::int32_t i = add(side_, dir_ + "/" + c.file);
        // The texts and the time are known from the list: the (missing) file is not opened.
        entry_load_info(side_, i, frame_, LF_INFO_LISTS | LF_LIST_TIMES, INFO_OPEN_MODE, nullptr);
        EXPECT_EQ(at(i).tags[TAG_ARTIST], c.artist);
        EXPECT_EQ(at(i).tags[TAG_TITLE], c.title);
        EXPECT_EQ(at(i).play_time, c.time_ms);
    }
    // A list read once stays until its directory is read again.
    put(cfg::PlayListCntrl, PLC_DIR_INFO_LISTS);
    cfg::InfoListName = "!FILES";
    // Clearing the side gives a new entry without texts, so the artist can only come from the
    // list. The result is a copy and stays valid when the next call clears the side again.
    const auto load_a = [&] {
        side_clear(side_);
        const std::int32_t i = add(side_, dir_ + "/a.mp3");
        entry_load_info(side_, i, frame_, LF_INFO_LISTS, INFO_OPEN_MODE, nullptr);
        return at(i).tags[TAG_ARTIST];
    };
    EXPECT_EQ(load_a(), "Dir Artist");
    std::ofstream(dir_ + "/!FILES") << "a.mp3|New Artist|New Title|0\n";
    EXPECT_EQ(load_a(), "Dir Artist");
    // Stands for the directory being read anew: with SM_DIRECTORY set and current_path naming it,
    // side_after_fill drops the kept list. Rewriting the file alone did not, as the check before
    // shows. The flag is taken off again so that load_a works on an ordinary list as before.
    side_.mode |= SM_DIRECTORY;
    side_.current_path = dir_ + "/";
    side_after_fill(side_, 0);
    side_.mode &= ~static_cast<std::uint32_t>(SM_DIRECTORY);
    EXPECT_EQ(load_a(), "New Artist");
}

TEST_F(EntryInfo, TaggedFilesAreReadThroughTheInformationFrame) {
    if (!run_ok("ffmpeg -version")) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string file = dir_ + "/tagged.mp3";
    ASSERT_TRUE(
        run_ok("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=3 -metadata "
               "title='\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F' -metadata "
               "artist='\xE6\x9D\xB1\xE4\xBA\xAC' -metadata album=Disc '" +
               file + "'"));
    const std::int32_t i = add(side_, file);
    // No frame is passed: the loader uses the one bound in SetUp, which is why frame_ can be
    // checked below for having been closed.
    EXPECT_EQ(entry_load_now(side_, i), 0);
    EXPECT_EQ(at(i).tags[TAG_TITLE], "\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F");
    EXPECT_EQ(at(i).tags[TAG_ARTIST], "\xE6\x9D\xB1\xE4\xBA\xAC");
    EXPECT_EQ(at(i).tags[TAG_ALBUM], "Disc");
    EXPECT_TRUE(at(i).is_playable());
    // An MP3 is made of whole frames and the encoder adds padding, so the length is not exactly 3
    // seconds.
    EXPECT_NEAR(static_cast<double>(at(i).play_time), 3000.0, 100.0);
    // Comparing the masked bits with the full mask requires all four; a test for non-zero would
    // pass with just one of them. Other bits may have any value.
    EXPECT_EQ(at(i).infobits & (EIB_INFO_KNOWN | EIB_FILE_TAGS | EIB_HAS_TEXTS | EIB_COUNTED),
              EIB_INFO_KNOWN | EIB_FILE_TAGS | EIB_HAS_TEXTS | EIB_COUNTED);
    EXPECT_EQ(side_.total_seconds, 3);
    EXPECT_FALSE(frame_.infile && frame_.infile->parser_data) << "the frame is closed again";
    // A reload after the texts were changed reads them again.
    side_set_tag(side_, i, TAG_TITLE, "Edited");
    entry_reload(side_, i, frame_, LF_FILE_TAGS, INFO_OPEN_MODE);
    EXPECT_EQ(at(i).tags[TAG_TITLE], "\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F");
    EXPECT_EQ(side_.total_seconds, 3) << "the time is counted once";
}

// The start-up loading reports its progress and stops at ESC; the next-song search takes its
// candidates' information from the loader, passing over a file that cannot be opened.
TEST_F(EntryInfo, StartUpLoadingAndTheNextSongSearch) {
    if (!run_ok("ffmpeg -version")) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string good = dir_ + "/good.mp3";
    ASSERT_TRUE(
        run_ok("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1 -metadata "
               "title=Good '" +
               good + "'"));
    std::vector<std::pair<int, std::string>> shown;
    // The sink holds a reference to the local `shown`, so it has to be removed before the test
    // returns.
    set_message_sink([&](int line, std::string_view text) { shown.emplace_back(line, text); });
    const std::int32_t saved_preload = get(cfg::Preloadinfo);
    // The sides are held by pointer, so `list` stays valid if ps_.sides grows. As the only side
    // there, its four entries are the "4" in the expected messages.
    ps_.sides.push_back(std::make_unique<playlist_side>());
    playlist_side& list = *ps_.sides.back();
    side_init_storage(list, 0);
    list.mode = SM_LIST_OPS;
    for (const std::string& name : {dir_ + "/missing.mp3", good, good, good})
        side_set_filename(list, side_append(list), name);
    int escapes = 0;
    // Answers no twice and yes from the third time on. The missing file and the first good one are
    // therefore loaded, and the third entry is left alone.
    entry_info().esc_pressed = [&] { return ++escapes > 2; };
    put(cfg::Preloadinfo, PLI_AT_START);
    side_preload_all(ps_);
    // The loader changes the setting itself once the start-up pass is over, even when ESC ended it
    // early.
    EXPECT_EQ(get(cfg::Preloadinfo), PLI_ON_SCREEN);
    ASSERT_GE(shown.size(), 4u);
    // Only the first two pairs of messages are fixed; more may follow. The size check before this
    // keeps begin() + 4 within the vector.
    const std::vector<std::pair<int, std::string>> first_lines(shown.begin(), shown.begin() + 4);
    EXPECT_EQ(first_lines, (std::vector<std::pair<int, std::string>>{
                               {MSG_LINE_1, "Preloading file informations ( 1/4) "},
                               {MSG_LINE_2, "(press ESC to terminate it)"},
                               {MSG_LINE_1, "Preloading file informations ( 2/4) "},
                               {MSG_LINE_2, "(press ESC to terminate it)"}}));
    EXPECT_EQ(list.entries[0].filetype, FT_EXAMINING) << "failed, not played";
    EXPECT_EQ(list.entries[1].tags[TAG_TITLE], "Good");
    EXPECT_EQ(list.entries[2].filetype, FT_UNEXAMINED) << "ESC stopped the loading there";
    EXPECT_EQ(list.total_seconds, 1);

    // The search passes over the file that cannot be opened, and reports it.
    shown.clear();
    // The loading above left this entry at FT_EXAMINING. Setting it back makes the search try the
    // missing file again instead of taking it as settled.
    list.entries[0].filetype = FT_UNEXAMINED;
    ps_.play_side = &list;
    // Index -1 lies before the first entry, so the search starts with entry 0, fails to open it
    // and has to arrive at 1.
    ps_.new_entry = {&list, -1};
    runtime_flags.fetch_or(RT_TIMER_DECODES);
    const entry_ref next = nav_select_next(ps_);
    runtime_flags.fetch_and(~static_cast<std::uint32_t>(RT_TIMER_DECODES));
    EXPECT_EQ(next.index, 1);
    // Gathered over all the messages, so neither their order nor others in between matter.
    bool checked = false, reported = false;
    for (const auto& [line, text] : shown) {
        checked |= line == MSG_LINE_1 && text == "Checking next file ( 1/4)";
        reported |= line == MSG_TIMED && text == "Couldn't play file: missing.mp3";
    }
    EXPECT_TRUE(checked && reported);
    set_message_sink(nullptr);
    put(cfg::Preloadinfo, saved_preload);
}

// The play side read anew finds the song that plays in it again, wherever it now stands.
TEST_F(EntryInfo, APlaySideReadAgainFindsThePlayingSong) {
    ps_.sides.push_back(std::make_unique<playlist_side>());
    playlist_side& list = *ps_.sides.back();
    side_init_storage(list, 0);
    list.mode = SM_LIST_OPS;
    for (const char* name : {"/m/new.mp3", "/m/other.mp3", "/m/playing.mp3"})
        side_set_filename(list, side_append(list), name);
    ps_.play_side = &list;
    // The playing song is an entry of its own, not a reference into the list, so it can only be
    // found again by its file name.
    ps_.playing_entry = std::make_unique<playlist_entry>();
    ps_.playing_entry->filename = "/m/playing.mp3";
    ps_.new_entry = {&list, 0};  // where it stood before the list changed
    bool open = false;
    // Reads the local flag at each call, so setting `open` below is enough to make a song count as
    // playing.
    ps_.core.song_open = [&] { return open; };
    side_after_fill(list, 0);
    EXPECT_EQ(ps_.new_entry.index, 0) << "nothing plays: nothing to find";
    open = true;
    side_after_fill(list, 0);
    EXPECT_EQ(ps_.new_entry, (entry_ref{&list, 2}));
    EXPECT_EQ(list.cursor, 2);
}

// A side kept sorted is put in order once for the loaded range, not entry by entry: the
// comparisons stay near n log n where placing each entry would take n for each.
TEST_F(EntryInfo, ASortedSideIsOrderedOncePerLoadedRange) {
    constexpr int kEntries = 3000;
    ps_.sides.push_back(std::make_unique<playlist_side>());
    playlist_side& list = *ps_.sides.back();
    side_init_storage(list, 0);
    list.mode = SM_LIST_OPS | SM_SORTED;
    // Names are added from the highest number down, so the list starts in exactly reverse order.
    // With five digits each, the order by text is also the order by number. None of the files
    // exists, which keeps each load short.
    for (int i = kEntries; i > 0; --i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/%05d.mp3", dir_.c_str(), i);
        side_set_filename(list, side_append(list), name);
    }
    long comparisons = 0;
    entry_info().sorted_less = [&](const playlist_entry& a, const playlist_entry& b) {
        ++comparisons;
        return a.filename < b.filename;
    };
    // Only marks the range: load_next is then 0, and the loading itself is done by the calls of
    // background_loader_entry below.
    side_load_visible(list, 0, list.last_index());
    ASSERT_EQ(list.load_next, 0);
    // The limit on calls ends the loop even if the loader makes no progress; load_next then shows
    // the failure instead of the test hanging.
    for (int calls = 0; list.load_next >= 0 && calls < kEntries; ++calls)
        background_loader_entry(&list);
    EXPECT_EQ(list.load_next, -1);
    EXPECT_TRUE(std::is_sorted(
        list.entries.begin(), list.entries.end(),
        [](const playlist_entry& a, const playlist_entry& b) { return a.filename < b.filename; }));
    // For 3000 entries n log n is about 35,000 comparisons and the limit is 120,000. Placing each
    // entry separately at up to n comparisons would come to about 9,000,000. The is_sorted check
    // above uses its own comparison and is not counted.
    EXPECT_LT(comparisons, 40L * kEntries) << "sorted more than once";
    // Each entry was tried and failed to open, so the sort did not make the loader pass over
    // entries that had moved.
    for (const playlist_entry& e : list.entries) EXPECT_EQ(e.filetype, FT_EXAMINING);
}

}  // namespace
}  // namespace korvane
