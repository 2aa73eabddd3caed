// The main display rendered into the console's cell buffer from fixed player states: the status
// panel, the time in every mode, the browser with tabs and titles, messages, the plain status
// row, the refresh word and the formatters at their boundaries. Nothing here touches a terminal.
#include "display/display.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/key_table.h"
#include "config/settings.h"
#include "app/lifecycle.h"
#include "core/main_state.h"
#include "display/console.h"
#include "display/cp437.h"
#include "display/display_format.h"
#include "display/key_dispatch.h"
#include "input/input.h"
#include "mixer/levels.h"
#include "output/output.h"
#include "playlist/playlist.h"
#include "sched/messages.h"
#include "sched/timer.h"

namespace korvane {
namespace {

// The mode most tests run in. Geometry tests pass it directly as an argument, and tests of other
// forms replace it or OR in further bits before start().
constexpr std::int32_t kFullPanel = DM_TIME | DM_TITLE | DM_FULL_SCREEN | DM_PANEL;  // 0x1E
constexpr std::int32_t kPlayerDesk = DK_POSITION_BAR | DK_SIDE_BY_SIDE | DK_NUMBERS | DK_DURATION;

// The settings a test changes, put back afterwards.
struct saved_settings {
    // Points at the global setting itself, so writing v back through it restores the value for the
    // next test.
    setting_int* s;
    std::int32_t v;
};

// Gives each test a player with a three-song list and a clean 80x25 console. Nothing is drawn
// until the test calls start(), so settings and the play position can be changed first and are
// then part of the first drawing.
class DisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Saved before the first put() below; a setting that a test changes but this list omits
        // would leak into the tests after it. Desktopmode belongs here also because the display
        // itself clears one of its bits.
        for (setting_int* s :
             {&cfg::Displaymode, &cfg::Desktopmode, &cfg::TimeMode, &cfg::EditorBegin,
              &cfg::EditSideBordr, &cfg::SoundVolume, &cfg::Balance, &cfg::Surround, &cfg::Speed,
              &cfg::PlayRandom, &cfg::PlayReplay, &cfg::Intsoundcfg, &cfg::PlayControl})
            saved_.push_back({s, get(*s)});
        put(cfg::Displaymode, kFullPanel);
        put(cfg::Desktopmode, kPlayerDesk);
        put(cfg::TimeMode, 0);
        put(cfg::EditorBegin, 0);
        put(cfg::EditSideBordr, 40);
        put(cfg::Intsoundcfg, 0);
        // Console, refresh word and settings are shared by the whole process. Dropping the drawn
        // state and the pending refresh bits keeps an earlier test from deciding what the first
        // drawing does.
        display_reset();
        take_refresh_requests();
        resize(80, 25);
        ms_ = std::make_unique<main_state>();
        main_state_wire(*ms_, cf_, &out_);
        // A fatal check, because the next line dereferences sides[1]. The left side serves as a
        // directory, the right one as the playlist.
        ASSERT_EQ(sides_create(*ms_), 0);
        playlist_side& list = *ms_->sides[1];
        // The three lengths are 3:45, 1:01 and 1:00:00, together 1:04:46, the total that the list
        // tests expect. Only the first song has tags; the others show their file names.
        add_song(list, "/music/first.mp3", "Artist", "Title One", 225000);
        add_song(list, "/music/second.mp3", "", "", 61000);
        add_song(list, "/music/third.mp3", "", "", 3600000);
        ms_->sides[0]->current_path = "/music";
        ms_->play_side = &list;
        // Entries count from 0, so entry 1 is the second song, shown as 2/3.
        play(1, 0, 4000);
    }
    void TearDown() override {
        // The display is closed while ms_ still exists; the fixture's members are destroyed only
        // after TearDown returns.
        display_close();
        the_console().full_screen = false;
        the_console().line_row = 0;
        display_reset();
        runtime_flags.store(0);
        take_refresh_requests();
        for (auto& [s, v] : saved_) put(*s, v);
        // The level board is global as well, so a level left in it would light the meter in a
        // later test.
        the_level_board().set_slot(0);
        the_level_board().publish_levels(level_values{});
    }

    static void resize(int columns, int rows) {
        // The reported size and the cell buffer must change together, since the layout follows the
        // size while the tests read the buffer.
        console_state& c = the_console();
        c.columns = columns;
        c.rows = rows;
        c.screen.resize(columns, rows);
    }
    static void add_song(playlist_side& s, const std::string& name, const std::string& artist,
                         const std::string& title, std::uint32_t ms) {
        // The index returned by side_append addresses the new entry in the calls below. A failed
        // check returns from this helper only, not from SetUp.
        const std::int32_t i = side_append(s);
        ASSERT_GE(i, 0);
        side_set_filename(s, i, name);
        // An empty artist or title leaves the tag unset, which is how the tests get a song that is
        // listed by its file name.
        if (!artist.empty()) side_set_tag(s, i, TAG_ARTIST, artist);
        if (!title.empty()) side_set_tag(s, i, TAG_TITLE, title);
        s.at(i)->play_time = ms;
        s.at(i)->filetype = FT_PLAYABLE_MIN;
    }
    // Song `entry` of side 1 playing at `frame` of `frames` blocks, 225 s long, MP3 128 kbit.
    void play(std::int32_t entry, std::uint32_t frame, std::uint32_t frames,
              std::uint32_t length_ms = 225000) {
        // Repeated calls move the same frame and reuse its input. The file type is left alone, so
        // a stream flag set by a test survives the next play(). The position follows from the
        // block share: 1000 of 4000 blocks of 225000 ms is 56250 ms.
        play_frame& f = *ms_->current_frame;
        f.side = ms_->sides[1].get();
        f.entry = entry;
        f.frame_num = frame;
        f.all_frames = frames;
        if (!f.infile) f.infile = std::make_unique<input_info>();
        // This is the input's own length, separate from the entry's play_time, so a test can make
        // the two disagree.
        f.infile->length_ms = length_ms;
        f.infile->codec_short = "mp3";
        f.infile->decoder.codec_name = "MPEG-1 L3";
        f.infile->decoder.rate = 44100;
        f.infile->decoder.channels = 2;
        f.infile->decoder.bits = 16;
        f.infile->decoder.bitrate = 128;  // kbit/s, as the inputs give it
    }
    void start() { display_init(*ms_); }
    void refresh(std::uint32_t bits) {
        // The bits are merged into the shared request word first and then served in the same call,
        // unless the display is frozen.
        request_refresh(bits);
        display_refresh(*ms_);
    }

    static console_cell cell(int c, int r) { return the_console().screen.get(c, r); }
    static std::u16string text(int c, int r, int n) {
        std::u16string s;
        // Collects the characters as stored, line-drawing ones included, and drops the attributes.
        // There is no range check here, so callers stay inside the row.
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(cell_char(cell(c + i, r))));
        return s;
    }
    static std::u16string u(std::string_view ascii) {
        // Widens byte by byte, which is right for ASCII only; line-drawing characters are compared
        // through box() instead.
        return std::u16string(ascii.begin(), ascii.end());
    }
    // Expected characters are given as code page 437 codes, including those below 32 that stand
    // for arrows and symbols there.
    static char16_t box(std::uint8_t cp437) { return static_cast<char16_t>(cp437_table[cp437]); }
    static int attr(int c, int r) { return cell_attr(cell(c, r)); }
    // Row text as ASCII, other characters as '?'.
    static std::string row(int r) {
        std::string s;
        for (int c = 0; c < the_console().screen.columns; ++c) {
            const std::uint16_t ch = cell_char(cell(c, r));
            // One character is pushed for each cell, so an offset found in the string is also a
            // screen column. The tab test relies on this when it reads attributes at the place
            // where a label was found.
            s.push_back(ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?');
        }
        return s;
    }

    std::vector<saved_settings> saved_;
    crossfade_settings cf_;
    output_info out_;
    // Declared after cf_ and out_, which are wired into it, and therefore destroyed before them.
    std::unique_ptr<main_state> ms_;
};

TEST_F(DisplayTest, StatusPanelOfAFixedState) {
    play(0, 1000, 4000);  // a quarter of 3:45: 56.25 s
    start();
    const int p = display_current_geometry().panel_column;
    // The panel is 48 columns wide and sits at the right edge: 80 - 48 = 32. The offsets below run
    // from p to p + 47, and a wrong base would make each of them fail, hence the fatal check.
    ASSERT_EQ(p, 32);
    // the frame in blue, code page 437 lines
    EXPECT_EQ(cell_char(cell(p, 0)), box(0xDA));
    EXPECT_EQ(cell_char(cell(p + 47, 0)), box(0xBF));
    // A T-piece in the top line, where the separator between the first two format fields begins.
    EXPECT_EQ(cell_char(cell(p + 8, 0)), box(0xC2));
    EXPECT_EQ(cell_char(cell(p + 47, 10)), box(0xD9));
    EXPECT_EQ(cell_char(cell(p + 38, 10)), box(0xC0));
    EXPECT_EQ(attr(p, 0), 1);
    EXPECT_EQ(attr(p + 47, 4), 1);
    // format fields
    EXPECT_EQ(text(p + 1, 1, 7), u("mp3>mp3"));
    // The second field begins at p + 9 because the separator takes p + 8.
    EXPECT_EQ(text(p + 9, 1, 8), u("128 kbit"));
    EXPECT_EQ(text(p + 18, 1, 8), u("44100Hz "));
    EXPECT_EQ(text(p + 27, 1, 7), u(" Stereo"));
    EXPECT_EQ(text(p + 35, 1, 8), u("MPEG-1 L"));
    // time, frames, position, title
    EXPECT_EQ(text(p + 1, 3, 13), u(" 0:56.2/ 3:45"));
    EXPECT_EQ(attr(p + 1, 3), 15);
    // The counter is 13 wide, the block number right-aligned in six columns and the total
    // left-aligned in six.
    EXPECT_EQ(text(p + 26, 3, 13), u("  1000/4000  "));
    EXPECT_EQ(text(p + 40, 3, 7), u("Pos:25%"));
    EXPECT_EQ(text(p + 1, 4, 16), u("Artist : Title O"));
    // mixer values and play-mode labels
    EXPECT_EQ(text(p + 1, 6, 3), u("100"));
    EXPECT_EQ(text(p + 11, 6, 9), u("   1/3   "));
    EXPECT_EQ(text(p + 32, 9, 3), u(" 0 "));
    EXPECT_EQ(text(p + 4, 10, 2), u("Rn"));
    EXPECT_EQ(attr(p + 4, 10), 1);  // random is off
    // the buttons: left edge label in 10, others 15
    EXPECT_EQ(text(p, 8, 2), u("A-"));
    EXPECT_EQ(attr(p, 8), 10);
    EXPECT_EQ(text(p + 29, 8, 2), u("A+"));
    EXPECT_EQ(attr(p + 29, 8), 15);
    EXPECT_EQ(cell_char(cell(p + 12, 8)), box(16));
    // a mixer change redraws the values
    put(cfg::PlayRandom, 1);
    put(cfg::Balance, -7);
    put(cfg::SoundVolume, 85);
    // The settings are written without telling the display, so the request is what brings the new
    // values to the screen.
    refresh(RF_MIXER);
    EXPECT_EQ(attr(p + 4, 10), 11);
    EXPECT_EQ(text(p + 32, 9, 3), u("-7 "));
    EXPECT_EQ(text(p + 1, 6, 3), u(" 85"));
}

TEST_F(DisplayTest, TimeInEveryTimeMode) {
    // song 2 of 3 (1:01 long) at 30.5 s: list before it 3:45, list total 1:04:46
    play(1, 2000, 4000, 61000);
    start();
    const int p = display_current_geometry().panel_column;
    struct row_case {
        int mode;
        std::string time;
        // In the list's remaining mode the counter gives the songs still to come: 3 - 2 = 1, hence
        // 1/3.
        std::string songs;
    } cases[] = {
        {TM_SONG_ELAPSED, " 0:30.5/ 1:01", "   2/3   "},
        {TM_SONG_REMAINING, " 0:30.5/ 1:01", "   2/3   "},
        {TM_LIST_ELAPSED, "    0:04:15.5/      1:04:46", "   2/3   "},
        {TM_LIST_REMAINING, "    1:00:30.5/      1:04:46", "   1/3   "},
    };
    for (const row_case& c : cases) {
        put(cfg::TimeMode, c.mode);
        // Called without a refresh request: the time display must pick up a changed mode by
        // itself.
        display_time(*ms_);
        EXPECT_EQ(text(p + 1, 3, static_cast<int>(c.time.size())), u(c.time)) << "mode " << c.mode;
        EXPECT_EQ(text(p + 11, 6, 9), u(c.songs)) << "mode " << c.mode;
    }
    // remaining time after the last frame is 0:00.0
    put(cfg::TimeMode, TM_SONG_REMAINING);
    // All 4000 blocks are played, so the remaining time has to reach exactly zero rather than wrap
    // below it.
    play(1, 4000, 4000, 61000);
    display_time(*ms_);
    EXPECT_EQ(text(p + 1, 3, 13), u(" 0:00.0/ 1:01"));
    // a song over 99 minutes: minutes without tenths
    put(cfg::TimeMode, TM_SONG_ELAPSED);
    // The input is 100 minutes long although the entry says 1:00:00, so the field follows the
    // input. Half of it, 50:00, loses its tenths too because the length has passed 99:59.
    play(2, 2000, 4000, 6000000);
    display_time(*ms_);
    EXPECT_EQ(text(p + 1, 3, 13), u(" 50:00/100:00"));
}

// The list modes count what is known of the list: lengths that arrive while it is shown,
// and the playing song with the length of its input even when its entry has none (files given
// on the command line).
TEST_F(DisplayTest, ListTimesCountTheLengthsKnownNow) {
    playlist_side& list = *ms_->sides[1];
    // In the last case the first entry has 60 s and the playing one nothing, so its input supplies
    // 61 s. The total is 121 s or 2:01, elapsed is 60 + 30.5 = 90.5 s, and 30.5 s remain.
    struct list_case {
        const char* what;
        std::uint32_t lengths[3];  // the entries' play times after the display started, ms
        std::uint32_t input_ms;    // the playing input's length (song 2, half played)
        std::string elapsed;
        std::string remaining;
    } cases[] = {
        {"lengths arrive later",
         {225000, 61000, 3600000},
         61000,
         "    0:04:15.5/      1:04:46",
         "    1:00:30.5/      1:04:46"},
        {"only the input's",
         {0, 0, 0},
         61000,
         "    0:00:30.5/      0:01:01",
         "    0:00:30.5/      0:01:01"},
        {"the input for its entry",
         {60000, 0, 0},
         61000,
         "    0:01:30.5/      0:02:01",
         "    0:00:30.5/      0:02:01"},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lengths are cleared before the display is closed, reset and started again, so that it
        // begins each case knowing none of them.
        for (int i = 0; i < 3; ++i) list.at(i)->play_time = 0;
        play(1, 2000, 4000, c.input_ms);
        display_close();
        display_reset();
        start();
        put(cfg::TimeMode, TM_LIST_ELAPSED);
        // Draws once with the lengths still unknown. A total kept from this drawing would show up
        // as a wrong value after the lengths are filled in below.
        display_time(*ms_);
        for (int i = 0; i < 3; ++i) list.at(i)->play_time = c.lengths[i];
        const int p = display_current_geometry().panel_column;
        for (const auto& [mode, want] :
             {std::pair{TM_LIST_ELAPSED, c.elapsed}, std::pair{TM_LIST_REMAINING, c.remaining}}) {
            put(cfg::TimeMode, mode);
            display_time(*ms_);
            EXPECT_EQ(text(p + 1, 3, static_cast<int>(want.size())), u(want)) << "mode " << mode;
        }
    }
}

TEST(DisplayFormat, TimeTablesAtTheirBoundaries) {
    // Both inputs are in tenths of a second: 59990 is 5999 s or 99:59, and 60000 is 100:00.
    struct c {
        std::uint64_t time_ds, length_ds;
        const char* time;
        const char* length;
    } song[] = {
        {0, 0, " 0:00.0", " 0:00"},
        {599999 / 10, 59990, "99:59.9", "99:59"},
        {60000, 59990, "100:00", " 99:59"},          // the time passes 99:59.9
        {0, 60000, "  0:00", "100:00"},              // the length passes 99:59
        {100000000, 100000000, "999:10", "999:10"},  // capped
    };
    for (const c& x : song) {
        // The two texts are made together because either value passing its limit changes the form
        // of both. The short form takes 7 + 5 characters and the long one 6 + 6, so the pair with
        // its slash stays 13 wide.
        const time_texts t = format_song_time(x.time_ds, x.length_ds);
        EXPECT_EQ(t.time, x.time) << x.time_ds;
        EXPECT_EQ(t.length, x.length) << x.length_ds;
    }
    EXPECT_EQ(format_list_time(0, 0).time, "    0:00:00.0");
    // Ten hours are 360000 tenths; the extra 5 give the half second.
    EXPECT_EQ(format_list_time(36000 * 10 + 5, 0).time, "   10:00:00.5");
    // 359999 s is one second short of 100 hours, the largest value with two hour digits.
    EXPECT_EQ(format_list_time(0, 359999 * 10).length, "     99:59:59");
    EXPECT_EQ(format_list_time(0, 0).length, "      0:00:00");
}

TEST(DisplayFormat, RatesSizesAndCountersAtTheirBoundaries) {
    // The texts keep eight characters throughout. From 10000 on the value is shown in Mbit rounded
    // to the nearest, so 10499 gives 10 and 10500 gives 11.
    const std::pair<std::uint32_t, const char*> kbit[] = {
        {0, "  0 kbit"},     {99, " 99 kbit"},    {100, "100 kbit"},  {9999, "9999kbit"},
        {10000, "  10Mbit"}, {10499, "  10Mbit"}, {10500, "  11Mbit"}};
    for (const auto& [v, s] : kbit) EXPECT_EQ(format_bitrate(v, 0), s) << v;
    EXPECT_EQ(format_bitrate(0, 16), " 16 bit ");
    // A sample size other than zero takes the field over, even when a bit rate is known.
    EXPECT_EQ(format_bitrate(1411, 24), " 24 bit ");
    // Unlike the bit rate, frequencies are cut and not rounded: 9999999 Hz stays 9999kHz and
    // 12345678 Hz gives 12.3MHz.
    const std::pair<std::uint64_t, const char*> hz[] = {
        {8000, " 8000Hz"},    {99999, "99999Hz"},    {100000, " 100kHz"},
        {9999999, "9999kHz"}, {10000000, "10.0MHz"}, {12345678, "12.3MHz"}};
    for (const auto& [v, s] : hz) EXPECT_EQ(format_frequency(v), s) << v;
    EXPECT_EQ(format_channels(1), "  Mono  ");
    EXPECT_EQ(format_channels(2), " Stereo ");
    EXPECT_EQ(format_channels(6), " 6-chan ");
    // Type names are cut to three characters so that both fit into eight columns.
    EXPECT_EQ(format_type("flac", "flac"), "fla->fla");
    EXPECT_EQ(format_type("", "mp3"),
              "??"
              "?->mp3");
    EXPECT_EQ(format_type("ogg", ""),
              "ogg->??"
              "?");
    EXPECT_EQ(format_type("", ""), "  ----  ");
    EXPECT_EQ(format_song_counter(12, 9999), "  12/9999");
    // A total of five digits no longer fits beside the song number, so it is dropped and the
    // number alone is right-aligned in the same nine columns.
    EXPECT_EQ(format_song_counter(12, 10000), "       12");
    EXPECT_EQ(format_frame_counter(5, 999999), "     5/999999");
    // The same rule for blocks: a seven-digit total is left out and the field keeps its 13
    // columns.
    EXPECT_EQ(format_frame_counter(5, 1000000), "            5");
    // Durations are in milliseconds and cut to whole seconds, so one millisecond short of the hour
    // still reads 59:59.
    EXPECT_EQ(format_duration(3599999), "(59:59)");
    EXPECT_EQ(format_duration(3600000), "(1:00:00)");
    EXPECT_EQ(format_size(99999), " 99999");
    // 100000 / 1024 is 97.7 and is shown rounded as 98k.
    EXPECT_EQ(format_size(100000), "   98k");
    // The ull suffix is needed because 5 << 30 does not fit a 32-bit int.
    EXPECT_EQ(format_size(5ull << 30), " 5120M");
    // Percentages are held between 0 and 99 so that two digits suffice; the second argument
    // selects the form with the Pos: label.
    EXPECT_EQ(format_percent(150, false), "99%");
    EXPECT_EQ(format_percent(-3, true), "Pos: 0%");
    EXPECT_EQ(format_balance(0), " 0 ");
    EXPECT_EQ(format_balance(5), "+5 ");
    EXPECT_EQ(format_balance(-12), "-12");
    // Held at 99, since the sign and two digits fill the three columns.
    EXPECT_EQ(format_balance(100), "+99");
    EXPECT_EQ(format_list_total(3723000), "[1:02:03]");
}

TEST(DisplayFormat, MeterAndPositionMarker) {
    EXPECT_EQ(meter_lit_cells(0), 0);
    EXPECT_EQ(meter_lit_cells(100), 0);
    // The first cell lights just above 100, and 26315 is the first value that lights the twentieth
    // and last one.
    EXPECT_EQ(meter_lit_cells(101), 1);
    EXPECT_EQ(meter_lit_cells(26314), 19);
    EXPECT_EQ(meter_lit_cells(26315), 20);
    // Cells count from 0: up to 6 they are green, from 7 to 16 yellow, and from 17 on red.
    EXPECT_EQ(meter_cell_attr(6), 10);
    EXPECT_EQ(meter_cell_attr(7), 14);
    EXPECT_EQ(meter_cell_attr(16), 14);
    EXPECT_EQ(meter_cell_attr(17), 12);
    EXPECT_EQ(position_marker_column(0, 0, 80), 1);  // a stream: no division by its zero length
    EXPECT_EQ(position_marker_column(0, 100, 80), 1);
    EXPECT_EQ(position_marker_column(50, 100, 81), 41);
    // Columns 0 and 79 belong to the arrows at the ends of the bar, so the marker is held between
    // 1 and 78, even for a position past the end.
    EXPECT_EQ(position_marker_column(100, 100, 80), 78);
    EXPECT_EQ(position_marker_column(500, 100, 80), 78);
    // With two columns the arrows take the whole bar, and no column between them is left for the
    // marker.
    EXPECT_EQ(position_marker_column(1, 1, 2), 0);
}

TEST(DisplayGeometry, PanelColumnBordersAndSmallScreens) {
    const std::int32_t dm = kFullPanel, desk = kPlayerDesk;
    struct c {
        int columns;
        int panel;
    } cols[] = {{40, 0}, {47, 0}, {48, 0}, {49, 1}, {80, 32}, {176, 128}, {400, 128}};
    // The panel column is the width less 48, held between 0 and 128: 47 and 48 both give 0, 49
    // gives 1, and 176 and 400 both give 128.
    for (const c& x : cols)
        EXPECT_EQ(display_compute_geometry(x.columns, 25, dm, desk, 0, 40, false).panel_column,
                  x.panel)
            << x.columns;
    // the border stays between 1 and width - 4
    EXPECT_EQ(display_compute_geometry(80, 25, dm, desk, 0, 500, false).border, 76);
    EXPECT_EQ(display_compute_geometry(80, 25, dm, desk, 0, -5, false).border, 1);
    // status height 10, or 14 in the 50-row layout; the position bar sits above the browser
    display_geometry g = display_compute_geometry(80, 25, dm, desk, 0, 40, false);
    // The status height is also the panel's last row, counted from 0. The position bar follows in
    // row 11 and the browser fills rows 12 to 24.
    EXPECT_EQ(g.status_height, 10);
    EXPECT_EQ(g.position_bar_row, 11);
    EXPECT_EQ(g.browser_top, 12);
    EXPECT_EQ(g.browser_bottom, 24);
    g = display_compute_geometry(80, 50, dm | DM_50_ROWS, desk, 3, 40, false);
    EXPECT_EQ(g.status_height, 14);
    // Panel end 14, editor begin 3, one row for the position bar, and one more to step past it:
    // the browser starts at row 19.
    EXPECT_EQ(g.browser_top, 14 + 3 + 1 + 1);
    // an editor begin that would leave no browser is pulled back
    g = display_compute_geometry(80, 25, dm, desk, 30, 40, false);
    // Both rows are inclusive, hence the + 1. Here the begin of 30 lies beyond the 25-row screen.
    EXPECT_GE(g.browser_bottom - g.browser_top + 1, 4);
    // too short for the panel: only the browser
    g = display_compute_geometry(80, 12, dm, desk, 0, 40, false);
    EXPECT_FALSE(g.panel);
    EXPECT_FALSE(g.too_small);
    EXPECT_GE(g.browser_top, 0);
    // stacked sides share the rows
    g = display_compute_geometry(80, 25, dm, desk & ~DK_SIDE_BY_SIDE, 0, 40, false);
    EXPECT_FALSE(g.side_by_side);
    // For stacked sides the border is a row instead of a column and has to fall inside the
    // browser.
    EXPECT_GT(g.border, g.browser_top);
    EXPECT_LT(g.border, g.browser_bottom);
    // below the smallest usable size
    EXPECT_TRUE(display_compute_geometry(19, 25, dm, desk, 0, 40, false).too_small);
    EXPECT_TRUE(display_compute_geometry(80, 7, dm, desk, 0, 40, false).too_small);
    // A console that reports no size must be answered as too small, not computed with.
    EXPECT_TRUE(display_compute_geometry(0, 0, dm, desk, 0, 40, false).too_small);
}

TEST_F(DisplayTest, TinyScreenShowsANoticeAndNarrowPutsThePanelAtZero) {
    // Started at 80x25 and shrunk afterwards, so the refresh has to work out the layout again for
    // the new size.
    start();
    resize(12, 4);
    refresh(REFRESH_ALL);
    EXPECT_TRUE(display_current_geometry().too_small);
    // The notice is cut at the twelfth column instead of running on into the next row.
    EXPECT_EQ(row(0), std::string(DISPLAY_TOO_SMALL).substr(0, 12));
    display_time(*ms_);  // nothing is drawn out of range
    // a resize to a narrow but usable screen
    resize(40, 30);
    refresh(REFRESH_ALL);
    EXPECT_FALSE(display_current_geometry().too_small);
    EXPECT_EQ(display_current_geometry().panel_column, 0);
    EXPECT_EQ(cell_char(cell(0, 0)), box(0xDA));
    EXPECT_EQ(text(1, 1, 7), u("mp3>mp3"));
}

TEST_F(DisplayTest, BrowserListsTitlesAndTabs) {
    // The three songs get three different states: the first is selected, the second is playing
    // from SetUp, and the third holds the cursor. Each row's colour can then be checked on its
    // own.
    ms_->sides[1]->cursor = 2;
    ms_->active_side_index = 1;
    ms_->sides[1]->entries[0].infobits |= EIB_SELECTED;
    start();
    const display_geometry& geo = display_current_geometry();
    const int top = geo.browser_top;
    // frame: double corners, single lines across
    EXPECT_EQ(cell_char(cell(0, top)), box(0xC9));
    EXPECT_EQ(cell_char(cell(79, geo.browser_bottom)), box(0xBC));
    EXPECT_EQ(cell_char(cell(0, top + 1)), box(0xBA));
    EXPECT_EQ(cell_char(cell(geo.border, top + 1)), box(0xB3));
    // titles: a directory " %s ", a list "%s (%d)"
    EXPECT_NE(row(top).find(" /music "), std::string::npos) << row(top);
    EXPECT_NE(row(top).find("LIST (3)"), std::string::npos) << row(top);
    // the entries of the right side: numbers, names, durations
    const int x = geo.border + 1;
    // Cuts out the right side's inner columns, from the one after the border up to 78; column 79
    // is the frame.
    const std::string r1 =
        row(top + 1).substr(static_cast<std::size_t>(x), static_cast<std::size_t>(78 - x + 1));
    EXPECT_EQ(r1.substr(0, 22), "  1. Artist - Title On");
    // Durations end at the last inner column whatever their length, so the six characters of
    // (3:45) are the end of the cut row.
    EXPECT_EQ(r1.substr(r1.size() - 6), "(3:45)");
    EXPECT_EQ(attr(x, top + 1), 14);    // selected
    EXPECT_EQ(attr(x, top + 2), 10);    // playing
    EXPECT_EQ(attr(x, top + 3), 0x30);  // the cursor on the active side
    EXPECT_EQ(row(top + 3).substr(static_cast<std::size_t>(x), 18), "  3. third.mp3    ");
    EXPECT_EQ(row(top + 3).substr(78 - 8, 9), "(1:00:00)");
    // a second tab on the right panel turns the tab row on
    ASSERT_NE(tab_add(*ms_, 1), nullptr);
    refresh(0x4030);
    const std::string tabs = row(top + 2);
    EXPECT_NE(tabs.find("LIST1"), std::string::npos) << tabs;
    EXPECT_NE(tabs.find("LIST2"), std::string::npos) << tabs;
    EXPECT_NE(tabs.find("+"), std::string::npos) << tabs;
    const int at = static_cast<int>(tabs.find("LIST1"));
    // 23 is 0x17, grey on blue, against plain grey for the tab that is not current.
    EXPECT_EQ(attr(at, top + 2), 23);  // the current tab
    EXPECT_EQ(attr(static_cast<int>(tabs.find("LIST2")), top + 2), 7);
    EXPECT_EQ(cell_char(cell(at - 1, top + 1)), box(0xDA));
}

TEST_F(DisplayTest, OnlyChangedBrowserRowsAreWritten) {
    start();
    const display_geometry& geo = display_current_geometry();
    // marks on two rows of the screen: a redraw of unchanged rows would overwrite them
    const int x = geo.border + 3;
    // Written straight into the cell buffer, so the browser does not know of it. The column is the
    // one with the digit of the entry number, which any real redraw of the row would restore.
    put_char(9, x, geo.browser_top + 1, 'Z');
    put_char(9, x, geo.browser_top + 2, 'Z');
    // Changes the entry without telling the display; the refresh has to find the difference by
    // comparing the row's contents with what it drew last.
    ms_->sides[1]->entries[1].tags[TAG_TITLE] = "Renamed";
    refresh(RF_LISTS);
    EXPECT_EQ(cell_char(cell(x, geo.browser_top + 1)), u'Z');
    EXPECT_NE(row(geo.browser_top + 2).find("Renamed"), std::string::npos);
    // forgetting the drawn state writes every row again
    refresh(RF_FORGET_LISTS);
    EXPECT_NE(cell_char(cell(x, geo.browser_top + 1)), u'Z');
}

TEST_F(DisplayTest, MessagesHoldTheStatusRowsAndAreCleanedOfControls) {
    start();
    const int p = display_current_geometry().panel_column;
    // Titles and file names can hold control characters. The sequence used here would clear a
    // terminal's screen if it were passed through.
    show_message(MSG_LINE_1, "Reading \x1b[2Jfiles\x07");
    show_message(MSG_LINE_2, "second line");
    display_refresh(*ms_);
    // Each control character turns into one blank, which gives the two blanks before [2J. The rest
    // of the read is padding that wipes the time shown there before.
    EXPECT_EQ(text(p + 1, 3, 24), u("Reading  [2Jfiles       "));
    EXPECT_EQ(attr(p + 1, 3), 15);
    EXPECT_EQ(text(p + 1, 4, 11), u("second line"));
    // the time display leaves them alone
    display_time(*ms_);
    EXPECT_EQ(text(p + 1, 3, 7), u("Reading"));
    display_message(0, true, "blink");
    display_refresh(*ms_);
    // 143 is the usual 15 plus 128, the blink bit of the attribute.
    EXPECT_EQ(attr(p + 1, 3), 143);
    // cleared: the time comes back
    display_message_clear();
    display_refresh(*ms_);
    display_time(*ms_);
    EXPECT_EQ(text(p + 1, 3, 7), u(" 0:00.0"));
    // a timed message splits at the first line break
    show_message(MSG_TIMED, "one\ntwo");
    display_refresh(*ms_);
    EXPECT_EQ(text(p + 1, 3, 4), u("one "));
    EXPECT_EQ(text(p + 1, 4, 4), u("two "));
}

TEST_F(DisplayTest, PositionBarForSongsAndStreams) {
    // Set before start(), so the first drawing already has the marker halfway along the bar.
    play(0, 2000, 4000);
    start();
    const display_geometry& geo = display_current_geometry();
    const int r = geo.position_bar_row;
    ASSERT_GE(r, 0);
    EXPECT_EQ(cell_char(cell(0, r)), box(27));
    EXPECT_EQ(cell_char(cell(79, r)), box(26));
    EXPECT_EQ(attr(0, r), 15);
    EXPECT_EQ(attr(5, r), 7);
    EXPECT_EQ(cell_char(cell(40, r)), box(2));
    play(0, 3000, 4000);
    display_time(*ms_);
    // Moving the marker has to put the bar's dot back at the old column, or a second marker would
    // remain.
    EXPECT_EQ(cell_char(cell(40, r)), u'.');
    EXPECT_EQ(cell_char(cell(60, r)), box(2));
    // a stream has no length: the marker stays at the start
    ms_->current_frame->file_type.fetch_or(FFT_STREAM);
    // Blocks and length are both zero, so neither may be used as a divisor when the position is
    // worked out.
    play(0, 12345, 0, 0);
    display_time(*ms_);
    EXPECT_EQ(cell_char(cell(1, r)), box(2));
}

TEST_F(DisplayTest, PercentFieldShowsTheReadAheadFill) {
    start();
    const int p = display_current_geometry().panel_column;
    play_frame& f = *ms_->current_frame;
    struct c {
        std::int32_t ahead;
        bool stream;
        const char* text;
        int attr;
    } cases[] = {
        {150, false, "15%", 12},                            // low for a file below 20 percent
        {500, false, "50%", 10}, {150, true, "15%", 10},    // a stream is low only below 2 percent
        {10, true, " 1%", 12},   {1000, false, "99%", 10},  // a full ring is capped at 99
    };
    // A buffer size other than zero switches the field from the song position to the fill of the
    // read-ahead. With 1000 bytes, 150 bytes ahead read as 15%.
    f.buffer_size = 1000;
    for (const c& x : cases) {
        f.ahead_bytes = x.ahead;
        if (x.stream)
            f.file_type.fetch_or(FFT_STREAM);
        else
            f.file_type.fetch_and(~std::uint32_t{FFT_STREAM});
        // The same frame serves all cases, so its stream flag is set or cleared above each time.
        // With 15% filled, that flag alone decides between red for a file and green for a stream.
        display_percent(*ms_);
        EXPECT_EQ(text(p + 40, 3, 3), u(x.text)) << x.ahead;
        EXPECT_EQ(attr(p + 40, 3), x.attr) << x.ahead;
    }
    f.buffer_size = 0;
}

// The frame counter and the percentage stay apart for every song length, the read-ahead
// percentage as well as the position.
TEST_F(DisplayTest, FrameCounterAndPercentageStayApart) {
    start();
    const int p = display_current_geometry().panel_column;
    play_frame& f = *ms_->current_frame;
    struct counter_case {
        std::uint32_t frame, frames;
        std::int32_t buffer_size;  // 0: the position is shown
        const char* row;           // columns 26 to 46 of the panel's time row
    } cases[] = {
        {1000, 4000, 0, "  1000/4000   Pos:25%"},
        {121, 137813, 1000, "   121/137813 98%    "},  // one hour of 1152-sample blocks
        {123456, 137813, 0, "123456/137813 Pos:89%"},
        {5, 1000000, 1000, "            5 98%    "},
    };
    for (const counter_case& c : cases) {
        SCOPED_TRACE(c.row);
        play(1, c.frame, c.frames, 3600000);
        f.buffer_size = c.buffer_size;
        // 980 of 1000 bytes give 98%. With a buffer size of 0 the value is ignored and the
        // position shows: 123456 of 137813 blocks is 89%.
        f.ahead_bytes = 980;
        display_time(*ms_);
        // One read across both fields: 13 columns of counter, one blank, and 7 columns of
        // percentage. A field that ran over its width would spoil the blank or its neighbour.
        EXPECT_EQ(text(p + 26, 3, 21), u(c.row));
    }
    f.buffer_size = 0;
}

TEST_F(DisplayTest, ListTotalShowsOnceAndClearsItsBit) {
    put(cfg::Desktopmode, kPlayerDesk | DK_LIST_TOTAL_ONCE);
    start();
    const display_geometry& geo = display_current_geometry();
    EXPECT_NE(row(geo.browser_bottom).find("[1:04:46]"), std::string::npos)
        << row(geo.browser_bottom);
    // The display clears the bit in the setting itself once the total is drawn, so the next list
    // redraw puts the plain frame back.
    EXPECT_EQ(get(cfg::Desktopmode) & DK_LIST_TOTAL_ONCE, 0);
    refresh(RF_LISTS);
    EXPECT_EQ(row(geo.browser_bottom).find("[1:04:46]"), std::string::npos);
}

// The display keys that ask for less than a full redraw leave the screen as a full redraw of
// the new state draws it: no bars of a switched-off analyser, the browser where EditorBegin
// puts it.
TEST_F(DisplayTest, DisplayKeysDrawWhatAFullRedrawDraws) {
    level_board& board = the_level_board();
    band_values loud;
    // Loud bands make the analyser draw visible bars, so bars left behind after switching it off
    // count as differing cells below.
    for (auto& b : loud.band) b = 1u << 12;
    // The analyser keys are tried from both states: one case starts with it shown, the other
    // without. The resize keys are tried from several editor begins, since the browser may move
    // either way.
    struct key_case {
        const char* function;
        std::int32_t display_mode;
        std::int32_t editor_begin;
    } cases[] = {
        {"KeyAnaliserOff1", kFullPanel | DM_ANALYSER, 0},
        {"KeyAnaliserOff2", kFullPanel, 0},
        {"KeyResizeEditDn", kFullPanel | DM_ANALYSER, 0},
        {"KeyResizeEditDn", kFullPanel | DM_ANALYSER, 3},
        {"KeyResizeEditUp", kFullPanel | DM_ANALYSER, 3},
        {"KeyResizeEditUp", kFullPanel, 6},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.function << " from " << c.editor_begin);
        board.publish_bands(loud);
        put(cfg::Displaymode, c.display_mode);
        put(cfg::EditorBegin, c.editor_begin);
        display_close();
        display_reset();
        resize(80, 25);
        start();
        // Held as a copy, because the key changes the current geometry and the old one is compared
        // at the end.
        const display_geometry before = display_current_geometry();
        // The key code is looked up by function name, so the test does not depend on which key the
        // table binds.
        ASSERT_TRUE(key_dispatch(key_code_of(c.function), *ms_));
        display_refresh(*ms_);
        // Has to be a copy taken before the full refresh: redrawn below refers to the live buffer,
        // and two references to it would always be equal.
        const std::vector<console_cell> after_key = the_console().screen.cells;
        const display_geometry moved = display_current_geometry();
        refresh(REFRESH_ALL);
        EXPECT_EQ(moved.browser_top, display_current_geometry().browser_top);
        EXPECT_EQ(moved.analyser, display_current_geometry().analyser);
        const std::vector<console_cell>& redrawn = the_console().screen.cells;
        ASSERT_EQ(after_key.size(), redrawn.size());
        int differing = 0;
        for (std::size_t i = 0; i < redrawn.size(); ++i) differing += after_key[i] != redrawn[i];
        EXPECT_EQ(differing, 0) << "first differing row " << [&] {
            // Evaluated for the failure message only; dividing the cell index by the 80 columns
            // gives the row.
            for (std::size_t i = 0; i < redrawn.size(); ++i)
                if (after_key[i] != redrawn[i]) return static_cast<int>(i / 80);
            return -1;
        }();
        // and the key did change something
        EXPECT_TRUE(before.browser_top != moved.browser_top || before.analyser != moved.analyser);
    }
    // TearDown resets the levels but not the bands, so they are cleared here for the tests that
    // follow.
    board.publish_bands(band_values{});
}

TEST_F(DisplayTest, RefreshWordServedInOrderAndKeptWhileFrozen) {
    start();
    EXPECT_EQ(refresh_request.load(), 0u);
    runtime_flags.store(RT_DISPLAY_FROZEN);
    ms_->sides[1]->entries[1].tags[TAG_TITLE] = "Pending";
    refresh(RF_LISTS);
    // While frozen, the request stays in the word instead of being served or lost. The later
    // display_refresh call adds no bits of its own and still draws the title.
    EXPECT_EQ(refresh_request.load(), RF_LISTS);
    EXPECT_EQ(row(display_current_geometry().browser_top + 2).find("Pending"), std::string::npos);
    runtime_flags.store(0);
    display_refresh(*ms_);
    EXPECT_EQ(refresh_request.load(), 0u);
    EXPECT_NE(row(display_current_geometry().browser_top + 2).find("Pending"), std::string::npos);
    // caller bits above 16 do not stay
    refresh(0x30000);
    EXPECT_EQ(refresh_request.load(), 0u);
}

TEST_F(DisplayTest, PlainStatusRowWithTimeAndMeter) {
    // Without the full-screen bit the display builds one status line, which display_plain_status()
    // hands out as cells.
    put(cfg::Displaymode, DM_TIME);  // option fl
    play(1, 2000, 4000, 61000);
    level_board& board = the_level_board();
    board.set_slot(0);
    level_values lv;
    // 31200 + 20800 = 52000, and divided by 52 that is 1000.
    lv.level[0] = 52 * 600;  // (l0 + l1) / 52 = 1000: five cells lit
    lv.level[1] = 52 * 400;
    board.publish_levels(lv);
    start();
    EXPECT_FALSE(the_console().full_screen);
    display_time(*ms_);
    const std::vector<console_cell>& cells = display_plain_status();
    std::string s;
    // Narrowing to char is enough, since the line is compared with ASCII text; one character per
    // cell keeps string offsets usable as cell offsets.
    for (console_cell c : cells) s.push_back(static_cast<char>(cell_char(c)));
    const std::string head = "{2/3}{ 2000/4000}{";
    ASSERT_EQ(s.substr(0, head.size()), head);
    EXPECT_EQ(s.substr(head.size(), 7), " 0:30.5");
    EXPECT_EQ(cell_attr(cells[head.size()]), 15);
    const std::string tail = "/1:01}{CPU: 0%}";
    EXPECT_EQ(s.substr(head.size() + 7, tail.size()), tail);
    // The meter starts after the head, the seven characters of the time and the tail. The same
    // offset is used again below because the text in front of it keeps its length.
    const std::size_t meter = head.size() + 7 + tail.size();
    EXPECT_EQ(s.substr(meter), "#####...............");
    EXPECT_EQ(cell_attr(cells[meter]), 10);
    EXPECT_EQ(cell_attr(cells[meter + 10]), 14);
    EXPECT_EQ(cell_attr(cells[meter + 19]), 12);
    // the peak stays lit after the level falls
    board.publish_levels(level_values{});
    display_time(*ms_);
    s.clear();
    for (console_cell c : display_plain_status()) s.push_back(static_cast<char>(cell_char(c)));
    // The level is now zero, so the one lit cell is the peak, still at the fifth place.
    EXPECT_EQ(s.substr(meter), "....#...............");
    // option ff: the frame number only
    put(cfg::Displaymode, DM_FRAME_COUNT);
    display_time(*ms_);
    s.clear();
    for (console_cell c : display_plain_status()) s.push_back(static_cast<char>(cell_char(c)));
    EXPECT_EQ(s, "{  2000/4000}");
}

// The mixer transforms blocks for the analyser only while the display says it shows one: the
// full screen with the panel and the analyser on a screen that is seen.
TEST_F(DisplayTest, TheAnalyserCountsAsShownOnlyWhereItIsDrawn) {
    cell_buffer seen;
    seen.resize(80, 25);
    // Inside this test the name hides the fixture's row() helper.
    struct row {
        const char* label;
        std::int32_t mode;
        bool target;  // a buffer someone reads, as a terminal is
        bool shown;
    };
    const row rows[] = {
        {"full screen with the analyser", kFullPanel | DM_ANALYSER, true, true},
        {"full screen without the analyser", kFullPanel, true, false},
        {"plain form with the analyser bits", DM_TIME | DM_PANEL | DM_ANALYSER, true, false},
        {"full screen on no terminal", kFullPanel | DM_ANALYSER, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        put(cfg::Displaymode, r.mode);
        // The target is set before start(), so the display already knows at its first drawing
        // whether anyone sees the screen.
        console_set_target(r.target ? &seen : nullptr);
        start();
        refresh(REFRESH_ALL);
        display_time(*ms_);
        EXPECT_EQ(analyser_shown(), r.shown);
        // Closing has to take the answer back, or the mixer would go on transforming blocks for a
        // display that is gone.
        display_close();
        EXPECT_FALSE(analyser_shown());
        // Detached while seen still exists; the console keeps a plain pointer to it.
        console_set_target(nullptr);
        the_console().full_screen = false;
        display_reset();
    }
}

TEST_F(DisplayTest, DisplayModeZeroDrawsNothing) {
    put(cfg::Displaymode, 0);
    // A copy taken before start(), so that drawing done by the initialisation itself would be
    // noticed too.
    const std::vector<console_cell> before = the_console().screen.cells;
    start();
    show_message(MSG_LINE_1, "not shown");
    display_refresh(*ms_);
    display_time(*ms_);
    EXPECT_EQ(the_console().screen.cells, before);
    EXPECT_FALSE(the_console().full_screen);
    EXPECT_TRUE(display_plain_status().empty());
}

TEST_F(DisplayTest, HoverOnThePositionBarShowsTheTime) {
    start();
    const display_geometry& geo = display_current_geometry();
    const int p = geo.panel_column;
    mouse_state& m = console_mouse();
    // The mouse state is shared by the process and TearDown does not reset it, so the test keeps a
    // copy and writes it back at the end.
    const mouse_state saved = m;
    m.activity = true;
    m.event_mark = true;
    m.row = geo.position_bar_row;
    m.column = 40;  // 39/79 of 3:45
    display_time(*ms_);
    // The bar's time starts at column 1: 39/79 of 225 s is 111 s, or 1:51. The song itself stands
    // at 0:00, so the value can come only from the pointer.
    EXPECT_EQ(text(p + 39, 6, 8), u("  1:51  "));
    EXPECT_EQ(attr(p + 39, 6), 14);
    m = saved;
}

TEST_F(DisplayTest, ExitKeysRequestTheQuitAndOthersDoNot) {
    ms_->run_state = RUN_PLAYING;
    // The return value tells whether the code asked for the exit; an ordinary key gives false and
    // leaves the run state as it was.
    EXPECT_FALSE(keyboard_dispatch(*ms_, 0x2C7A));
    EXPECT_EQ(ms_->run_state.load(), RUN_PLAYING);
    key_push_code(0x2E03);  // Ctrl+C arrives as a key in raw mode
    // Takes the pushed code from the key queue, the path a real key press follows, whereas the
    // other checks hand their code straight to keyboard_dispatch.
    keyboard_poll(ms_.get());
    EXPECT_EQ(ms_->run_state.load(), RUN_END);
    // Set back first, because the state is already RUN_END from the check before and the last
    // comparison would hold without the key doing anything.
    ms_->run_state = RUN_PLAYING;
    EXPECT_TRUE(keyboard_dispatch(*ms_, 0x011B));
    EXPECT_EQ(ms_->run_state.load(), RUN_END);
}

}  // namespace
}  // namespace korvane
