/*
 * Draws the player's text screen from the playing song, the two playlist sides and the settings,
 * on the pace of two scheduler entries. The refresh entry takes the pending request bits and
 * redraws the parts they name; the time entry redraws what moves with the song and slows down once
 * nothing changes. Both must first get the song mutex without waiting. The status area is written
 * straight to the console, while the browser is composed in a cell buffer and compared with what
 * was last written. Messages are stored under a mutex of their own and drawn by a later refresh.
 * display_init has to run before display_register_timers.
 */
#include "display/display.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "config/settings.h"
#include "core/main_state.h"
#include "display/console.h"
#include "display/display_format.h"
#include "display/list_filter.h"
#include "input/entry_info.h"
#include "input/input.h"
#include "mixer/levels.h"
#include "output/output.h"
#include "platform/clock.h"
#include "playlist/playlist.h"
#include "sched/messages.h"
#include "sched/timer.h"

namespace korvane {

namespace {

// Code page 437 box characters.
constexpr char B_H = '\xC4', B_V = '\xB3', B_TL = '\xDA', B_TR = '\xBF';
constexpr std::uint8_t D_TL = 0xC9, D_TR = 0xBB, D_BL = 0xC8, D_BR = 0xBC, D_V = 0xBA, D_LT = 0xCC,
                       D_RT = 0xB9;
constexpr std::uint8_t CH_LEFT = 27, CH_RIGHT = 26, CH_MARKER = 2;

// An attribute holds the foreground in its low four bits and the background above them.
// A_TAB_CURRENT, 23 or 0x17, is foreground 7 on background 1; A_MESSAGE_HIGH, 143 or 0x8F, is
// A_MESSAGE with the top bit set.
constexpr std::uint8_t A_FRAME = 1;
constexpr std::uint8_t A_EDGE_LABEL = 10;
constexpr std::uint8_t A_LABEL = 15;
constexpr std::uint8_t A_TOGGLE_ON = 11;
constexpr std::uint8_t A_TOGGLE_OFF = 1;
constexpr std::uint8_t A_VALUE = 15;
constexpr std::uint8_t A_TEXT = 7;
constexpr std::uint8_t A_MESSAGE = 15;
constexpr std::uint8_t A_MESSAGE_HIGH = 143;
constexpr std::uint8_t A_TAB_CURRENT = 23;

// The panel's fixed lines, one string per row. The 38 blanks that open the last three rows are the
// place of the buttons (row 8) and of the mixer's toggles and values (rows 9 and 10), which are
// drawn over them.
constexpr const char* kPanelFrame[PANEL_HEIGHT] = {
    "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC2\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC2\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC2"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC2\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC2\xC4\xC4\xC4\xBF",
    "\xB3       \xB3        \xB3        \xB3       \xB3        \xB3   \xB3",
    "\xC3\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC1\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC1\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC1"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC1\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC1\xC4\xC4\xC4\xB4",
    "\xB3                                              \xB3",
    "\xB3                                              \xB3",
    "\xC3\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC2\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC2\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC2\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB4",
    "\xB3         \xB3             \xB3             \xB3        \xB3",
    "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC1\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC1\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB4        \xB3",
    "                                      \xB3        \xB3",
    "                                      \xB3        \xB3",
    "                                      \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9",
};

// Field places inside the panel (column, row, width), relative to the panel.
struct field {
    // The width goes to write_text together with a blank as fill, so that a shorter text wipes the
    // rest of a longer one. It must end before the frame's next vertical line.
    int column, row, width;
};
// Each place and the line after it lead to the next: 1 + 7 puts a line at column 8, so the bit
// rate starts at 9; 9 + 8 puts one at 17, so the frequency starts at 18.
constexpr field F_TYPE{1, 1, 7}, F_BITRATE{9, 1, 8}, F_FREQ{18, 1, 8}, F_CHANNELS{27, 1, 7},
    F_DECODER{35, 1, 8};
// The frame counter fills its 13 cells for a song of 100000 frames or more: one column stays
// free between it and the percentage.
constexpr field F_TIME{1, 3, 25}, F_FRAMES{26, 3, 13}, F_PERCENT{40, 3, 7};
// The list times are wider: they take the frame counter's place.
constexpr field F_LIST_TIME{1, 3, 39};
constexpr field F_TITLE{1, 4, 46};
constexpr field F_MESSAGE[2] = {{1, 3, 46}, {1, 4, 46}};
constexpr field F_VOLUME{1, 6, 3}, F_SONGS{11, 6, 13}, F_CPU{25, 6, 13}, F_INFO{39, 6, 8};

struct button {
    // Counted from the panel's left edge, not from the screen's.
    int column;
    const char* label;
};
constexpr button kButtons[] = {{0, "A-"},         {4, "\xB3\x11"},  {8, "\x11\x11"},
                               {12, "\x10/\xBA"}, {17, "\xDE\xDD"}, {21, "\x10\x10"},
                               {25, "\x10\xB3"},  {29, "A+"}};
constexpr int kButtonRow = 8;

// The values behind what the time entry draws: while none of them changes, nothing it would
// draw does either.
struct shown_inputs {
    std::uint64_t frame_num = 0;
    std::uint64_t all_frames = 0;
    std::uint64_t length_ms = 0;
    // The mixer's levels and bands as one snapshot. They can change while the song position holds
    // still.
    level_snapshot board;
    // Compares the level and band arrays element by element. A value added to this struct has to
    // be compared here as well, or the time entry would take a changing screen for a settled one.
    // The elapsed time needs no place of its own, since it is computed from the three numbers.
    bool operator==(const shown_inputs& o) const {
        return frame_num == o.frame_num && all_frames == o.all_frames && length_ms == o.length_ms &&
               std::equal(std::begin(board.levels.level), std::end(board.levels.level),
                          std::begin(o.board.levels.level)) &&
               std::equal(std::begin(board.bands.band), std::end(board.bands.band),
                          std::begin(o.board.bands.band));
    }
};

// Guards g_msg. It is not recursive: store_message takes it itself, so a caller has to release it
// first. request_refresh is called with it held and therefore must not store a message.
std::mutex g_msg_mutex;
struct message_state {
    // Both rows of the message area, already sanitized. An empty string means that the row is
    // free; one text that is not empty makes the display busy.
    std::string text[2];
    bool highlight[2] = {false, false};
    // Keeps a timed clear from firing. store_message can only raise it; display_message_clear
    // lowers it.
    bool hold = false;
    std::uint64_t clear_at_ms = 0;  // timed message: when to clear, 0 none
    // Lines waiting to be printed in the plain form. They are queued here and printed later by
    // serve_plain_messages.
    std::vector<std::string> plain_pending;
};
message_state g_msg;

struct display_state {
    main_state* ms = nullptr;
    // True between display_init and display_close. The time entry draws nothing and the timers are
    // not registered without it.
    bool inited = false;
    // The layout in use. Drawing goes by it and not by the settings, which may have changed since.
    // A full layout replaces it whole; browser_relayout and analyser_follow_switch change parts of
    // it.
    display_geometry geo;
    // The browser as it should look. Its row 0 is the browser's top border, so screen rows pass
    // through brow first.
    cell_buffer browser_now;
    // The browser as it was last written. It must have the size of browser_now, because
    // flush_browser uses one index for both.
    cell_buffer browser_shown;
    bool lists_drawn[2] = {false, false};
    // Where the position marker was last drawn, or -1 after a layout, when there is no old marker
    // to wipe.
    int marker_column = -1;
    // The meter's held peak, as a number of cells, and below it the status rows composed since the
    // level last reached it.
    int peak_cells = 0;
    int peak_age = 0;
    int analyser_divider = 0;
    int analyser_speed = 1;
    // The info field holds a text of draw_hover. The field is emptied once when the mouse leaves,
    // and a text set by display_info_field afterwards is left alone.
    bool info_hover = false;
    bool busy = false;  // a message holds the status rows
    // A status row stands on the terminal in the plain form. It has to be cleared before a line is
    // printed, or the two would mix.
    bool plain_status_shown = false;
    std::vector<console_cell> plain_status;
    // Both sums, in milliseconds, hold what compute_list_times last found. A reader calls it
    // first.
    std::uint64_t list_total_ms = 0;
    std::uint64_t list_before_ms = 0;
    // Something was written since the last console_flush. Drawing code that leaves it false may
    // stay unflushed.
    bool drew = false;
    // Counts calls so that the analyser is drawn at every fourth. Its wrap to 0 keeps that rhythm,
    // since 2 to the power of 32 is a multiple of 4.
    std::uint32_t time_calls = 0;
    // What the time entry last found behind the fields it draws, to tell a screen that can
    // still change from one that has settled.
    shown_inputs last_inputs;
    bool meter_falling = false;     // the held peak of the meter is still to drop
    int quiet_calls = 0;            // time entry calls in a row that found nothing changed
    std::int64_t time_period = -1;  // the period the time entry runs at now; -1 unknown
    bool refresh_retrying = false;  // the refresh entry comes back at every tick
};
display_state g;

// Mode 0 turns the display off: requests are then thrown away and nothing is printed.
std::int32_t dm() {
    return get(cfg::Displaymode);
}
// Tells what the setting asks for. The console's own full_screen tells what the terminal is in
// now, and closing goes by that one.
bool full_screen() {
    return (dm() & DM_FULL_SCREEN) != 0;
}

// Trailing separators are dropped first, so "/music/rock/" gives "rock" and not an empty name. A
// path of separators alone gives an empty string, for which callers that need a name have a
// fallback.
std::string basename_of(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    const auto at = path.find_last_of("/\\");
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

// Works on the base name, so a dot in a directory is not taken for one in the file: "a.b/song" has
// no extension. "song.mp3" gives "mp3", and "song." gives an empty string.
std::string extension_of(std::string_view path) {
    const std::string name = basename_of(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size()) return {};
    return name.substr(dot + 1);
}

// --- panel output ---------------------------------------------------------------------------

void panel_text(const field& f, std::uint8_t attr, std::string_view text) {
    if (!g.geo.panel) return;
    write_text(attr, g.geo.panel_column + f.column, f.row, text, f.width, ' ');
    g.drew = true;
}

// Unlike panel_text it does not test for the panel: the caller has to. The bytes are code page 437
// and not UTF-8.
void panel_cp437(int column, int row, std::uint8_t attr, std::string_view text) {
    write_cp437(attr, g.geo.panel_column + column, row, text);
    g.drew = true;
}

// --- the song -------------------------------------------------------------------------------

struct song_view {
    // Borrowed, like the input below it. A song change replaces the input, so a view must not be
    // kept beyond the turn in which it was read.
    const play_frame* frame = nullptr;
    const input_info* in = nullptr;
    std::uint64_t frame_num = 0;
    std::uint64_t all_frames = 0;
    std::uint64_t length_ms = 0;
    std::uint64_t elapsed_ms = 0;
    bool stream = false;
};

song_view view_song(const main_state& ms) {
    song_view v;
    v.frame = ms.current_frame;
    // Without a frame the view stays all zero with null pointers. Callers test the input before
    // they read a decoder value.
    if (!v.frame) return v;
    v.in = v.frame->infile.get();
    v.frame_num = v.frame->frame_num.load(std::memory_order_acquire);
    v.all_frames = v.frame->all_frames.load(std::memory_order_acquire);
    v.stream = v.frame->is_stream();
    if (v.in) v.length_ms = v.in->length_ms;
    // Both counts must be known, or the time stays 0 and the division is never reached. Frame 250
    // of 1000 in a song of 200000 ms gives 50000 ms. The two frame counters are loaded one after
    // the other, so the minimum keeps a position past the end from giving more than the length.
    if (v.all_frames > 0 && v.length_ms > 0)
        v.elapsed_ms = std::min(v.frame_num, v.all_frames) * v.length_ms / v.all_frames;
    return v;
}

// The side the playing frame came from goes before the side marked for playing. The result may be
// null.
const playlist_side* playing_side(const main_state& ms) {
    if (ms.current_frame && ms.current_frame->side) return ms.current_frame->side;
    return ms.play_side;
}

// Without a frame this is -1. No list index lies below it, so no song counts as played before it,
// and the song number is raised to 0 where it is shown.
std::int32_t playing_index(const main_state& ms) {
    return ms.current_frame ? ms.current_frame->entry : -1;
}

// The list's total and the time of the songs before the playing one. Entries whose length is
// not known count 0, except the playing song, whose input knows it. Summed anew on every call:
// lengths arrive while the list is shown (list files, drive events, songs that were opened), and a
// sum is cheap beside a redraw.
void compute_list_times(const main_state& ms) {
    g.list_total_ms = 0;
    g.list_before_ms = 0;
    const playlist_side* side = playing_side(ms);
    if (!side) return;
    const std::int32_t at = playing_index(ms);
    const song_view v = view_song(ms);
    // Starts at first_song, so entries ahead of the songs add no time.
    for (std::int32_t i = side->first_song; i < side->count(); ++i) {
        std::uint64_t t = side->entries[static_cast<std::size_t>(i)].play_time;
        if (t == 0 && i == at) t = v.length_ms;
        g.list_total_ms += t;
        if (i < at) g.list_before_ms += t;
    }
}

std::string title_text(const main_state& ms) {
    const playlist_side* side = playing_side(ms);
    const playlist_entry* e = side ? side->at(playing_index(ms)) : nullptr;
    // When the list gives no entry at that index, the entry kept with the player still names the
    // song.
    if (!e && ms.playing_entry) e = ms.playing_entry.get();
    if (!e) return {};
    const std::string artist = e->tags[TAG_ARTIST].str();
    const std::string title = e->tags[TAG_TITLE].str();
    // An artist alone is not enough for a title: without a title tag the file name is used.
    if (!artist.empty() && !title.empty()) return artist + " : " + title;
    if (!title.empty()) return title;
    return basename_of(e->filename);
}

// --- status row of the plain form and of the full screen without panel ----------------------

void append_text(std::vector<console_cell>& row, std::uint8_t attr, std::string_view text) {
    for (char c : text) row.push_back(make_cell(attr, static_cast<std::uint8_t>(c)));
}

// Composes the row but does not write it, and never returns more than width cells. Each call with
// the time shown also ages the held peak of the meter, so an extra call would make the peak drop
// sooner.
std::vector<console_cell> compose_status_row(const main_state& ms, int width) {
    std::vector<console_cell> row;
    const song_view v = view_song(ms);
    const int mode = get(cfg::TimeMode) & TM_MASK;
    char buf[160];
    // Without the time there is at most the frame counter, and no meter.
    if ((dm() & DM_TIME) == 0) {
        if (dm() & DM_FRAME_COUNT) {
            std::snprintf(buf, sizeof buf, "{%6lu/%lu}", static_cast<unsigned long>(v.frame_num),
                          static_cast<unsigned long>(v.all_frames));
            append_text(row, A_TEXT, buf);
        }
    } else {
        const playlist_side* side = playing_side(ms);
        const int count = side ? side->song_count() : 0;
        // Counted from 1 among the songs: entry 5 with first_song 2 is number 4. With nothing
        // playing the index is -1 and the maximum gives 0.
        const int number = side ? std::max(0, playing_index(ms) - side->first_song + 1) : 0;
        std::snprintf(buf, sizeof buf, "{%d/%d}{%5lu/%lu}{", number, count,
                      static_cast<unsigned long>(v.frame_num),
                      static_cast<unsigned long>(v.all_frames));
        append_text(row, A_TEXT, buf);
        if (mode < TM_LIST_ELAPSED) {
            std::uint64_t t = v.elapsed_ms;
            // The values are unsigned. When the length is unknown or already passed, a plain
            // subtraction would wrap to a huge time, so the rest is 0 then.
            if (mode == TM_SONG_REMAINING) t = v.length_ms > t ? v.length_ms - t : 0;
            const std::uint64_t s = t / 1000;
            // A time of 83456 ms gives 83 seconds, written as minute 1, second 23 and tenth 4.
            std::snprintf(buf, sizeof buf, "%2lu:%2.2lu.%1.1d", static_cast<unsigned long>(s / 60),
                          static_cast<unsigned long>(s % 60), static_cast<int>(t / 100 % 10));
            append_text(row, 15, buf);
            const std::uint64_t ls = v.length_ms / 1000;
            std::snprintf(buf, sizeof buf, "/%d:%2.2d}{CPU:%2lu%%}", static_cast<int>(ls / 60),
                          static_cast<int>(ls % 60), 0ul);
        } else {
            // Must come first: the sums read below are those of the last call, perhaps of another
            // song or list.
            compute_list_times(ms);
            std::uint64_t t = g.list_before_ms + v.elapsed_ms;
            if (mode == TM_LIST_REMAINING) t = g.list_total_ms > t ? g.list_total_ms - t : 0;
            const std::uint64_t s = t / 1000;
            std::snprintf(buf, sizeof buf, "%lu:%2.2lu:%2.2lu.%1.1d",
                          static_cast<unsigned long>(s / 3600),
                          static_cast<unsigned long>(s / 60 % 60),
                          static_cast<unsigned long>(s % 60), static_cast<int>(t / 100 % 10));
            append_text(row, 15, buf);
            const std::uint64_t ls = g.list_total_ms / 1000;
            std::snprintf(buf, sizeof buf, "/%d:%2.2d:%2.2d}", static_cast<int>(ls / 3600),
                          static_cast<int>(ls / 60 % 60), static_cast<int>(ls % 60));
        }
        // Both branches above leave their last piece in buf, and it is appended here.
        append_text(row, A_TEXT, buf);
        // the level meter, with its peak held for a while
        // The mixer's last block, read whole.
        const level_values lv = the_level_board().read().levels;
        // Added in 64 bits, so two large levels cannot overflow. The result is capped to 32 bits
        // for meter_lit_cells.
        const std::uint64_t level = (std::uint64_t{lv.level[0]} + lv.level[1]) / 52;
        const int lit =
            meter_lit_cells(static_cast<std::uint32_t>(std::min<std::uint64_t>(level, UINT32_MAX)));
        // A level that reaches the peak renews it. A lower one only ages it, and after more than
        // METER_PEAK_HOLD such calls the peak drops at once to the present level.
        if (lit >= g.peak_cells || ++g.peak_age > METER_PEAK_HOLD) {
            g.peak_cells = lit;
            g.peak_age = 0;
        }
        // Tells time_follow to go on calling. If the entry rested now, the held peak would stay
        // frozen on the screen.
        g.meter_falling = g.peak_cells > lit;
        for (int i = 0; i < METER_CELLS; ++i) {
            // With 3 cells lit and a peak of 7, cells 0 to 2 and cell 6 are on.
            const bool on = i < lit || (g.peak_cells > 0 && i == g.peak_cells - 1);
            row.push_back(make_cell(meter_cell_attr(i), on ? '#' : '.'));
        }
    }
    if (static_cast<int>(row.size()) > width)
        row.resize(static_cast<std::size_t>(std::max(width, 0)));
    return row;
}

// Gives an empty string without an input, which callers take as nothing to print. A stream that
// has a format text shows it in place of the bit rate, and a song without a bit rate shows its
// bits per sample.
std::string format_line(const main_state& ms) {
    const song_view v = view_song(ms);
    if (!v.in) return {};
    const decoder_info& d = v.in->decoder;
    const std::string codec = d.codec_name.empty() ? v.in->codec_short : d.codec_name;
    const std::string chans =
        d.channels == 1 ? "mono"
                        : (d.channels == 2 ? "stereo" : std::to_string(d.channels) + " channels");
    if (!d.format_text.empty() && v.stream)
        return format_message("%s, %s, %ld Hz, %s            ", codec.c_str(),
                              d.format_text.c_str(), static_cast<long>(d.rate), chans.c_str());
    if (d.bitrate == 0 && d.bits > 1)
        return format_message("%s, %d bit, %ld Hz, %s            ", codec.c_str(),
                              static_cast<int>(d.bits), static_cast<long>(d.rate), chans.c_str());
    return format_message("%s, %d kbit/s, %ld Hz, %s            ", codec.c_str(),
                          static_cast<int>(d.bitrate), static_cast<long>(d.rate),
                          chans.c_str());
}

// --- drawing pieces -------------------------------------------------------------------------

void draw_too_small() {
    clear_screen();
    write_text(15, 0, 0, DISPLAY_TOO_SMALL, g.geo.columns, ' ');
    g.drew = true;
}

// Wipes the fields inside the panel too. A request for the frame therefore has to come together
// with the requests that fill the fields, and they must be served after it. The caller makes sure
// that the panel exists.
void draw_panel_frame() {
    const int c = g.geo.panel_column;
    for (int r = 0; r < PANEL_HEIGHT; ++r) write_cp437(A_FRAME, c, r, kPanelFrame[r]);
    for (const button& b : kButtons)
        panel_cp437(b.column, kButtonRow, b.column == 0 ? A_EDGE_LABEL : A_LABEL, b.label);
    panel_cp437(32, kButtonRow, A_LABEL, "\x11vol\x10");
    // The third label starts with an octal escape because a hexadecimal one would go on into the
    // letters "ba", which are hexadecimal digits. The other two can use \x11, since "s" ends the
    // escape.
    const char* values[] = {"\x11sur\x10", "\x11spd\x10", "\021bal\x10"};
    // The labels stand at columns 21, 26 and 31, below the values that draw_mixer writes from
    // columns 22, 27 and 32.
    for (int i = 0; i < 3; ++i) panel_cp437(21 + 5 * i, 10, A_LABEL, values[i]);
    panel_cp437(39, 7, A_LABEL, "\021bas\x10");
    panel_cp437(39, 8, A_LABEL, "\x11trb\x10");
    g.drew = true;
}

void draw_format(main_state& ms) {
    const song_view v = view_song(ms);
    // Without an input the fields are blanked, so nothing of the last song stays. The type is then
    // written again from two empty names.
    if (!v.in) {
        for (const field* f : {&F_TYPE, &F_BITRATE, &F_FREQ, &F_CHANNELS, &F_DECODER})
            panel_text(*f, A_VALUE, "");
        panel_text(F_TYPE, A_VALUE, format_type({}, {}));
        return;
    }
    const decoder_info& d = v.in->decoder;
    const std::string ext = v.frame->side && v.frame->side->at(v.frame->entry)
                                ? extension_of(v.frame->side->at(v.frame->entry)->filename)
                                : std::string();
    // A stream's own text is taken only at eight characters, otherwise the type is made from the
    // file extension and the input's short name. A text such as "abc->def" becomes "abc>def" below
    // and so fits the seven cells of F_TYPE.
    std::string type =
        v.stream && d.format_text.size() == 8 ? d.format_text : format_type(ext, v.in->codec_short);
    // seven cells between the lines: the arrow loses its tail
    if (type.size() == 8 && type.compare(3, 2, "->") == 0) type.erase(3, 1);
    panel_text(F_TYPE, A_VALUE, type);
    // No bit rate and more than one bit per sample: the bits are shown in the bit rate's place.
    // Otherwise 0 is passed for them.
    const bool uncompressed = d.bitrate == 0 && d.bits > 1;
    panel_text(F_BITRATE, A_VALUE, format_bitrate(d.bitrate, uncompressed ? d.bits : 0));
    panel_text(F_FREQ, A_VALUE, format_frequency(d.rate));
    panel_text(F_CHANNELS, A_VALUE, format_channels(d.channels));
    panel_text(F_DECODER, A_VALUE, d.codec_name.empty() ? v.in->codec_short : d.codec_name);
}

// This row is also the second message row, so the caller must see that g.busy is false.
void draw_title(main_state& ms) {
    panel_text(F_TITLE, A_LABEL, title_text(ms));
}

void draw_mixer() {
    if (!g.geo.panel) return;
    // Each number is clamped to what its cells can hold: -99 to 999 is three characters at most,
    // and a value outside the range cannot run into the frame.
    panel_text(F_VOLUME, A_VALUE,
               format_message("%3d", std::clamp(get(cfg::SoundVolume), -99, 999)));
    const std::int32_t replay = get(cfg::PlayReplay);
    // The label is written in both states and only the colour tells on from off. These calls skip
    // panel_text and its test, which is why draw_mixer asks for the panel itself.
    const auto toggle = [](int column, int row, bool on, const char* label) {
        write_cp437(on ? A_TOGGLE_ON : A_TOGGLE_OFF, g.geo.panel_column + column, row, label);
    };
    // Any replay bit lights the label; PR_SONG chooses which of the two labels it is.
    toggle(0, 10, replay != 0, (replay & PR_SONG) ? "R1" : "Re");
    toggle(4, 10, get(cfg::PlayRandom) != 0, "Rn");
    toggle(8, 10, get(cfg::AutoVolume) != 0, "Av");
    toggle(12, 10, get(cfg::UseCrossfade) != 0, "Cf");
    toggle(16, 10, (get(cfg::CFtype) & CF_FADE_OUT) != 0, "Fo");
    toggle(19, 10, (get(cfg::CFtype) & CF_FADE_IN) != 0, "Fi");
    const std::int32_t pc = get(cfg::PlayControl);
    toggle(39, 9, (pc & PC_HILITE_SCAN) != 0, "Hs");
    toggle(41, 9, false, "Ln");
    toggle(43, 9, (pc & PC_AUTOPAUSE) != 0, "Ap");
    toggle(45, 9, (pc & PC_PAUSE_REQUEST) != 0, "Pn");
    const int c = g.geo.panel_column;
    write_text(A_VALUE, c + 22, 9, format_message("%3d", std::clamp(get(cfg::Surround), -99, 999)),
               3, ' ');
    // The field is four cells wide whatever the number. After 1000 a speed of 100 is written with
    // one blank behind it, and no digit of the old value stays.
    const int speed = get(cfg::Speed);
    write_text(A_VALUE, c + 27, 9,
               format_message(speed > 999 ? "%4d" : "%3d", std::clamp(speed, -99, 9999)), 4, ' ');
    write_text(A_VALUE, c + 32, 9, format_balance(get(cfg::Balance)), 3, ' ');
    write_text(A_VALUE, c + 44, 7,
               format_message("%3d", std::clamp(get(cfg::SoundcardBass), -99, 999)), 3, ' ');
    write_text(A_VALUE, c + 44, 8,
               format_message("%3d", std::clamp(get(cfg::SoundcardTrbl), -99, 999)), 3, ' ');
    const bool own_thread = has_bits(cfg::Intsoundcfg, ISC_TIMER_DECODES);
    write_text(A_LABEL, c + F_CPU.column, F_CPU.row, own_thread ? "/" : "CPU:", 4, ' ');
    g.drew = true;
}

void draw_messages() {
    std::lock_guard lock(g_msg_mutex);
    // The code that draws the format line, the title and the times goes by this flag. A refresh
    // must therefore come here before it draws them.
    g.busy = !g_msg.text[0].empty() || !g_msg.text[1].empty();
    if (full_screen() && g.geo.panel) {
        // With the panel, rows that have become free are not wiped here: the times and the title
        // are drawn over them instead.
        if (!g.busy) return;
        for (int i = 0; i < 2; ++i)
            panel_text(F_MESSAGE[i], g_msg.highlight[i] ? A_MESSAGE_HIGH : A_MESSAGE,
                       g_msg.text[i]);
        return;
    }
    // Empty texts are written as well, which wipes a message that is gone. In the plain form
    // nothing is drawn at all, since serve_plain_messages prints the lines there.
    if (full_screen()) {
        // without the panel: the rows of the small status area
        for (int i = 0; i < 2 && i <= g.geo.status_height - 1; ++i)
            write_text(g_msg.highlight[i] ? A_MESSAGE_HIGH : A_MESSAGE, 0, i, g_msg.text[i],
                       g.geo.columns, ' ');
        g.drew = true;
        return;
    }
}

// Shows one of two things: how full the output buffer is when the frame has one, otherwise how far
// the song has come. The flag given to format_percent tells them apart.
void draw_percent(main_state& ms) {
    const play_frame* f = ms.current_frame;
    if (!f || !g.geo.panel) return;
    std::string text;
    std::uint8_t attr = 15;
    if (f->buffer_size > 0) {
        const std::int64_t size = f->buffer_size;
        // Clamped before the division, so a count outside the buffer still gives 0 to 100: 30
        // bytes ahead of 120 are 25 percent.
        const std::int64_t pct =
            std::clamp<std::int64_t>(f->ahead_bytes.load(std::memory_order_relaxed), 0, size) *
            100 / size;
        // A stream is coloured as low below 2 percent, any other song below 20.
        const std::int64_t low = f->is_stream() ? 2 : 20;
        attr = pct < low ? 12 : 10;
        text = format_percent(pct, false);
    } else {
        const song_view v = view_song(ms);
        // A song whose number of frames is unknown shows 0, which also avoids a division by zero.
        const std::int64_t pct = v.all_frames
                                     ? static_cast<std::int64_t>(
                                           std::min(v.frame_num, v.all_frames) * 100 / v.all_frames)
                                     : 0;
        text = format_percent(pct, true);
    }
    panel_text(F_PERCENT, attr, text);
}

void draw_analyser() {
    if (!g.geo.analyser || g.geo.analyser_width <= 0) return;
    // The bands of one block, read whole: never half of one block and half of the next.
    const band_values bands = the_level_board().read().bands;
    const int w = g.geo.analyser_width, h = g.geo.analyser_rows;
    for (int x = 0; x < w; ++x) {
        // Spreads the columns over the bands. With more columns than bands, neighbours show the
        // same band; with fewer, some bands are passed over. Since x is less than w, the index
        // stays within the array.
        const int band = static_cast<int>(std::int64_t{x} * ANALYSER_BANDS / w);
        const std::uint32_t value = bands.band[band];
        // a logarithmic scale: every doubling of the band value is one more step
        const int bits = value ? 32 - __builtin_clz(value) : 0;
        // A value below 16 has at most 4 bits and shows no bar. The value 1000 has 10 bits, so
        // with 14 rows the bar is 6 * 14 / 16, that is 5 rows. From 20 bits on the bar is full.
        const int bar = std::clamp((bits - 4) * h / 16, 0, h);
        for (int r = 0; r < h; ++r) {
            // Row 0 is the top, so a bar is counted from the last row upwards.
            const bool on = (h - r) <= bar;
            // The colour goes by the row and not by the value: the top third, the middle and the
            // bottom each have their own, so a rising bar grows into the next colour.
            put_char(on ? (r < h / 3 ? 12 : (r < 2 * h / 3 ? 14 : 10)) : A_TEXT, x, r,
                     on ? 0xDB : ' ');
        }
    }
    g.drew = true;
}

// The analyser's switch is served without a new layout: its area is cleared when it goes off,
// so that no frozen bars stay behind, and drawn again when it comes back.
void analyser_follow_switch() {
    // These are the conditions that display_compute_geometry sets too: a panel, the switch, and at
    // least one column left of the panel.
    const bool want = g.geo.panel && (dm() & DM_ANALYSER) && g.geo.panel_column > 0;
    if (want == g.geo.analyser) return;
    if (!want) {
        // Has to run before the width is set to 0, which would leave nothing to clear.
        for (int r = 0; r < g.geo.analyser_rows; ++r) clear_run(0, 0, r, g.geo.analyser_width);
        g.geo.analyser = false;
        g.geo.analyser_width = 0;
        g.drew = true;
    } else {
        g.geo.analyser = true;
        // The rows need no new value, because the layout sets them even with the analyser off. The
        // bars themselves are drawn by the caller.
        g.geo.analyser_width = g.geo.panel_column;
    }
}

// --- browser --------------------------------------------------------------------------------

struct side_box {
    int left, right;  // columns, inclusive
    int top, bottom;  // rows, inclusive (screen)
    int title_row;    // the border row above the side
};

// A side with one tab shows its tabs too when the two sides have more than two together: counts of
// 1 and 2 show them on both.
bool tabs_shown(const main_state& ms, int panel) {
    const std::int32_t desk = get(cfg::Desktopmode);
    return (desk & DK_ALWAYS_TABS) != 0 || ms.tab_counts[0] + ms.tab_counts[1] > 2 ||
           ms.tab_counts[static_cast<std::size_t>(panel)] > 1;
}

// The inner area of a side, without any border. It can come out empty, with right below left or
// bottom below top, so callers that draw have to test it. The rows taken by tabs are not yet left
// out.
side_box box_of(int panel) {
    const display_geometry& geo = g.geo;
    side_box b{};
    // With 80 columns and the border at 40, the left side has columns 1 to 39 and the right side
    // 41 to 78.
    if (geo.side_by_side) {
        b.top = geo.browser_top + 1;
        b.bottom = geo.browser_bottom - 1;
        b.title_row = geo.browser_top;
        b.left = panel == 0 ? 1 : geo.border + 1;
        b.right = panel == 0 ? geo.border - 1 : geo.columns - 2;
    } else {
        b.left = 1;
        b.right = geo.columns - 2;
        b.top = panel == 0 ? geo.browser_top + 1 : geo.border + 1;
        b.bottom = panel == 0 ? geo.border - 1 : geo.browser_bottom - 1;
        // The lower side has no top border of its own: its title stands on the line between the
        // sides.
        b.title_row = panel == 0 ? geo.browser_top : geo.border;
    }
    return b;
}

// Browser buffer coordinates: rows from the browser's top border.
int brow(int screen_row) {
    return screen_row - g.geo.browser_top;
}

// Draws the outer frame alone. The line between the sides belongs to draw_lists, which also puts
// its ends on this frame.
void draw_browser_frame() {
    cell_buffer& b = g.browser_now;
    const display_geometry& geo = g.geo;
    const int last = geo.columns - 1;
    const int top = 0, bottom = brow(geo.browser_bottom);
    for (int c = 1; c < last; ++c) {
        put_char(b, A_TEXT, c, top, static_cast<std::uint8_t>(B_H));
        put_char(b, A_TEXT, c, bottom, static_cast<std::uint8_t>(B_H));
    }
    for (int r = top + 1; r < bottom; ++r) {
        put_char(b, A_TEXT, 0, r, D_V);
        put_char(b, A_TEXT, last, r, D_V);
    }
    put_char(b, A_TEXT, 0, top, D_TL);
    put_char(b, A_TEXT, last, top, D_TR);
    put_char(b, A_TEXT, 0, bottom, D_BL);
    put_char(b, A_TEXT, last, bottom, D_BR);
}

// Draws the whole bar and records where the marker stands. move_position_marker relies on that
// column and changes only two cells.
void draw_position_bar(main_state& ms) {
    const int row = g.geo.position_bar_row;
    if (row < 0) return;
    const int w = g.geo.columns;
    put_char(15, 0, row, CH_LEFT);
    for (int c = 1; c < w - 1; ++c) put_char(A_TEXT, c, row, '.');
    put_char(15, w - 1, row, CH_RIGHT);
    const song_view v = view_song(ms);
    // A stream has no end to measure against, so its length is passed as 0.
    g.marker_column = position_marker_column(v.frame_num, v.stream ? 0 : v.all_frames, w);
    put_char(15, g.marker_column, row, CH_MARKER);
    g.drew = true;
}

void move_position_marker(main_state& ms) {
    const int row = g.geo.position_bar_row;
    if (row < 0) return;
    const song_view v = view_song(ms);
    const int col = position_marker_column(v.frame_num, v.stream ? 0 : v.all_frames, g.geo.columns);
    // The marker stays on one column for many calls, and those write nothing.
    if (col == g.marker_column) return;
    // Columns 0 and w - 1 hold the bar's arrows and must not be turned into dots. The test also
    // leaves out the -1 that follows a layout.
    if (g.marker_column > 0 && g.marker_column < g.geo.columns - 1)
        put_char(A_TEXT, g.marker_column, row, '.');
    put_char(15, col, row, CH_MARKER);
    g.marker_column = col;
    g.drew = true;
}

// The kind of side decides: a directory goes by its path, a jukebox by its number, a list by its
// file, and a list without a file by its number. Tabs are counted from 1 on the screen.
std::string tab_name(const playlist_side& s) {
    std::string name;
    if (s.mode & SM_DIRECTORY)
        name = basename_of(s.current_path);
    else if (s.is_jukebox())
        name = format_message("JukeBox%d", s.tab + 1);
    else if (!s.list_name.empty())
        name = basename_of(s.list_name);
    else
        name = format_message("LIST%d", s.tab + 1);
    // The base name of a root directory is empty; the first bytes of the path stand in for it.
    if (name.empty()) name = s.current_path.substr(0, 8);
    return name;
}

std::string side_title(const playlist_side& s) {
    if (s.mode & SM_DIRECTORY) {
        if (s.current_path.empty()) return " No directory infos (try ctrl-r) ";
        return " " + s.current_path + " ";
    }
    const std::string name = s.list_name.empty() ? std::string("LIST") : basename_of(s.list_name);
    // The number is the count of the filter, not of the side's entries.
    return format_message("%s (%d)", name.c_str(), static_cast<int>(list_filter_count(s)));
}

// A title cut to width: the first three characters, "..." and the end of the text.
std::string shorten_title(const std::string& t, int width) {
    // Counted in characters, because bytes would make a title with letters outside ASCII look too
    // long.
    const int n = static_cast<int>(utf8_count(t));
    if (n <= width) return t;
    // Three characters, three dots and one character of the end need 7 cells. Below that there is
    // no title.
    if (width < 7) return {};
    // Split into whole characters first, so the cut cannot fall inside a UTF-8 sequence.
    std::vector<std::string> chars;
    for (std::size_t pos = 0; pos < t.size();) {
        const std::size_t start = pos;
        utf8_next(t, pos);
        chars.emplace_back(t.substr(start, pos - start));
    }
    // The title is longer than width here, and width is at least 7, so the first three characters
    // exist. Width 10 keeps these three, the dots and the last 4 characters.
    std::string out = chars[0] + chars[1] + chars[2] + "...";
    for (int i = n - (width - 6); i < n; ++i) out += chars[static_cast<std::size_t>(i)];
    return out;
}

std::string entry_name(const playlist_entry& e) {
    // Special entries never show tags, and DK_NAMES_ONLY turns tags off for the others.
    if (!(get(cfg::Desktopmode) & DK_NAMES_ONLY) && !e.is_special()) {
        const std::string artist = e.tags[TAG_ARTIST].str();
        const std::string title = e.tags[TAG_TITLE].str();
        if (!artist.empty() && !title.empty()) return artist + " - " + title;
        if (!title.empty()) return title;
    }
    std::string name = basename_of(e.filename);
    if (e.filetype == FT_UP_DIR) name = "..";
    // An entry whose path has no last part is named by its type, so its row is never blank.
    if (name.empty()) name = std::string(entry_type_label(e.filetype));
    if (e.filetype == FT_SUB_DIR || e.filetype == FT_UP_DIR) {
        name.insert(name.begin(), '[');
        name.push_back(']');
    }
    return name;
}

// Later tests win: the playing song hides the selected colour, which hides excluded, history and
// special in that order. The index must be a valid one of this side.
std::uint8_t entry_attr(const main_state& ms, const playlist_side& s, std::int32_t i, bool cursor) {
    const playlist_entry& e = s.entries[static_cast<std::size_t>(i)];
    std::uint8_t attr = A_TEXT;
    if (e.is_special()) attr = 15;
    if (e.infobits & EIB_IN_HISTORY) attr = 8;
    if (e.infobits & EIB_EXCLUDED) attr = 4;
    if (e.infobits & EIB_SELECTED) attr = 14;
    if (ms.current_frame && ms.current_frame->side == &s && ms.current_frame->entry == i) attr = 10;
    // The cursor sets background 3 and keeps the colour that tells the state: 14 becomes 0x3E.
    // Plain text, 7, becomes 0x30, foreground 0.
    if (cursor)
        attr = static_cast<std::uint8_t>((attr & 0x0F) == A_TEXT ? 0x30 : ((attr & 0x0F) | 0x30));
    return attr;
}

// Fills two rows at the top of the box. The caller must move the top of its list down by the same
// two rows.
void draw_tabs(main_state& ms, int panel, const side_box& box) {
    cell_buffer& b = g.browser_now;
    const int r0 = brow(box.top), r1 = r0 + 1;
    for (int c = box.left; c <= box.right; ++c) {
        put_char(b, A_TEXT, c, r0, ' ');
        put_char(b, A_TEXT, c, r1, ' ');
    }
    int col = box.left;
    const int count = ms.tab_counts[static_cast<std::size_t>(panel)];
    const int current = ms.tab_index[static_cast<std::size_t>(panel)];
    // A tab takes the name's length, at most 8, and one cell on each side. On success col stands
    // behind it, ready for the next one.
    const auto boxed = [&](std::string_view name, std::uint8_t attr) {
        const int len = static_cast<int>(std::min<std::size_t>(utf8_count(name), 8));
        // Tested before anything is written, so no half tab appears. In a box from column 1 to 39,
        // tabs of ten cells start at 1, 11 and 21; a fourth would end at column 40 and is refused.
        if (col + len + 1 > box.right) return false;
        put_char(b, A_TEXT, col, r0, static_cast<std::uint8_t>(B_TL));
        for (int i = 0; i < len; ++i)
            put_char(b, A_TEXT, col + 1 + i, r0, static_cast<std::uint8_t>(B_H));
        put_char(b, A_TEXT, col + len + 1, r0, static_cast<std::uint8_t>(B_TR));
        put_char(b, A_TEXT, col, r1, static_cast<std::uint8_t>(B_V));
        write_text(b, attr, col + 1, r1, name, len, ' ');
        put_char(b, A_TEXT, col + len + 1, r1, static_cast<std::uint8_t>(B_V));
        col += len + 2;
        return true;
    };
    for (int t = 0; t < count; ++t) {
        const playlist_side* s = side_get(ms, panel, t);
        if (!s) continue;
        // Stops at the first tab without room. A shorter one behind it is not tried, and the plus
        // sign is left out too.
        if (!boxed(tab_name(*s), t == current ? A_TAB_CURRENT : A_TEXT)) return;
    }
    boxed("+", A_TEXT);
}

// The information of the entries on screen: loaded in the background (Preloadinfo 3) or at
// once, one by one as they are drawn (4).
void load_shown_entries(playlist_side& s, int rows) {
    const std::int32_t mode = get(cfg::Preloadinfo);
    // The last row may lie past the end of the list, so it is cut to the last entry.
    const std::int32_t last = std::min(s.first_shown + rows - 1, s.last_index());
    if (mode == PLI_ON_SCREEN) {
        side_load_visible(s, s.first_shown, last);
    } else if (mode == PLI_AS_DRAWN) {
        // Entries ahead of the songs are passed over. This loading happens while the list is being
        // drawn, so the redraw waits for it.
        for (std::int32_t i = std::max(s.first_shown, s.first_song); i <= last; ++i)
            if (s.entries[static_cast<std::size_t>(i)].filetype == FT_UNEXAMINED)
                entry_load_now(s, i);
    }
}

void draw_side(main_state& ms, int panel) {
    playlist_side* s = side_get(ms, panel, -1);
    side_box box = box_of(panel);
    // A box without a column or a row has nothing to show, and the sizes computed below rely on at
    // least one of each.
    if (box.right < box.left || box.bottom < box.top) return;
    cell_buffer& b = g.browser_now;
    const int width = box.right - box.left + 1;
    // Tabs are shown only if a row for entries is left below their two. Otherwise the title is
    // written as if there were none.
    if (tabs_shown(ms, panel) && box.bottom - box.top >= 2) {
        draw_tabs(ms, panel, box);
        // Changes the local box. display_list_cell_at makes the same shift and must stay in step,
        // or it would name an entry two rows away from the one shown.
        box.top += 2;
    } else if (s) {
        const std::string title = shorten_title(side_title(*s), width);
        const int n = static_cast<int>(utf8_count(title));
        // Centred: 10 characters in 39 columns start 14 cells from the left. A title that was cut
        // to nothing writes no character.
        write_text(b, 15, box.left + std::max(0, (width - n) / 2), brow(box.title_row), title,
                   std::min(n, width), ' ');
    }
    // All rows are blanked first, so a list that has become shorter leaves none of its old entries
    // behind.
    const int rows = box.bottom - box.top + 1;
    for (int r = 0; r < rows; ++r)
        write_text(b, A_TEXT, box.left, brow(box.top + r), "", width, ' ');
    if (!s || rows <= 0) return;
    // keep the cursor in view
    if (s->cursor < s->first_shown) s->first_shown = s->cursor;
    // With 20 rows, a view that starts at 0 and a cursor at 25, the view moves to 6 and the cursor
    // stands on the last row.
    if (s->cursor >= s->first_shown + rows) s->first_shown = s->cursor - rows + 1;
    // Keeps the first row inside the list after entries were removed. An empty list gives 0.
    s->first_shown = std::clamp(s->first_shown, 0, std::max(0, s->count() - 1));
    // Comes after the first row is settled and before the rows are drawn, so what is loaded at
    // once is seen in this same redraw.
    load_shown_entries(*s, rows);
    const std::int32_t desk = get(cfg::Desktopmode);
    // The cursor is drawn on the active side only.
    const bool active = ms.active_side_index == panel;
    // A filtering quick search shows the matching entries only, the cursor's in view.
    std::vector<std::int32_t> filtered;
    std::int32_t top = 0;
    const bool filtering = list_filter_active(*s);
    if (filtering) {
        filtered = list_filter_rows(*s);
        top = list_filter_top(filtered, s->cursor, rows);
    }
    for (int r = 0; r < rows; ++r) {
        std::int32_t i = s->first_shown + r;
        if (filtering) {
            // With a filter, a row is a place among the matches and not among the entries. Behind
            // the last match the rows stay blank.
            if (top + r >= static_cast<std::int32_t>(filtered.size())) break;
            i = filtered[static_cast<std::size_t>(top + r)];
        }
        if (i >= s->count()) break;
        const playlist_entry& e = s->entries[static_cast<std::size_t>(i)];
        const std::uint8_t attr = entry_attr(ms, *s, i, active && i == s->cursor);
        std::string right;
        if ((desk & DK_DURATION) && e.play_time > 0 && !e.is_special())
            right = format_duration(e.play_time);
        // DK_COMMANDER_SIGNATURE is compared whole: a part of its bits is not enough to show date
        // and size.
        if ((desk & DK_DATE_SIZE) && (desk & DK_COMMANDER_SIGNATURE) == DK_COMMANDER_SIGNATURE) {
            if (e.file_date) {
                const std::time_t t = e.file_date;
                std::tm tm{};
                // Writes into a local structure instead of the shared one that localtime returns.
                localtime_r(&t, &tm);
                right += format_message(" %4d.%2.2d.%2.2d %2.2d:%2.2d", tm.tm_year + 1900,
                                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
            }
            if (e.is_special()) {
                right.push_back(' ');
                right.append(entry_type_label(e.filetype));
            } else {
                right.append(format_size(e.file_size));
            }
        }
        std::string left;
        // Numbers count the songs, so entries ahead of first_song get none.
        if ((desk & DK_NUMBERS) && i >= s->first_song)
            left = format_message("%3d. ", i - s->first_song + 1);
        left += entry_name(e);
        // The right part keeps its place and the name gives way: with 39 columns and 6 characters
        // on the right, the name is cut at 33. The part is measured in bytes.
        const int rw = std::min(static_cast<int>(right.size()), width);
        const int row = brow(box.top + r);
        write_text(b, attr, box.left, row, left, width - rw, ' ');
        if (rw > 0) write_text(b, attr, box.right - rw + 1, row, right, rw, ' ');
    }
}

void draw_lists(main_state& ms) {
    const display_geometry& geo = g.geo;
    cell_buffer& b = g.browser_now;
    // the border between the sides
    if (geo.side_by_side) {
        for (int r = geo.browser_top + 1; r < geo.browser_bottom; ++r)
            put_char(b, A_TEXT, geo.border, brow(r), static_cast<std::uint8_t>(B_V));
        put_char(b, A_TEXT, geo.border, 0, 0xC2);
        put_char(b, A_TEXT, geo.border, brow(geo.browser_bottom), 0xC1);
    } else {
        put_char(b, A_TEXT, 0, brow(geo.border), D_LT);
        for (int c = 1; c < geo.columns - 1; ++c)
            put_char(b, A_TEXT, c, brow(geo.border), static_cast<std::uint8_t>(B_H));
        put_char(b, A_TEXT, geo.columns - 1, brow(geo.border), D_RT);
    }
    // After the border, because the title of the lower side is written on that line.
    for (int p = 0; p < 2; ++p) draw_side(ms, p);
    // A request kept in the settings. It is lowered as soon as it is served, so the next redraw of
    // the lists does not add the total again.
    if (has_bits(cfg::Desktopmode, DK_LIST_TOTAL_ONCE)) {
        compute_list_times(ms);
        const std::string t = format_list_total(g.list_total_ms);
        write_text(b, 15, std::max(1, (geo.columns - static_cast<int>(t.size())) / 2),
                   brow(geo.browser_bottom), t, 0, 0);
        clear_bits(cfg::Desktopmode, DK_LIST_TOTAL_ONCE);
    }
    g.lists_drawn[0] = g.lists_drawn[1] = true;
}

// Writes the rows of the browser buffer that differ from what was drawn last, each from its
// first to its last changed cell.
void flush_browser() {
    cell_buffer& now = g.browser_now;
    cell_buffer& shown = g.browser_shown;
    for (int r = 0; r < now.rows; ++r) {
        const std::size_t base =
            static_cast<std::size_t>(r) * static_cast<std::size_t>(now.columns);
        int first = -1, last = -1;
        for (int c = 0; c < now.columns; ++c) {
            if (now.cells[base + static_cast<std::size_t>(c)] !=
                shown.cells[base + static_cast<std::size_t>(c)]) {
                if (first < 0) first = c;
                last = c;
            }
        }
        if (first < 0) continue;
        write_packed(first, g.geo.browser_top + r,
                     std::span<const console_cell>(now.cells.data() + base + first,
                                                   static_cast<std::size_t>(last - first + 1)));
        // The same span is copied to the shown buffer. Without that it would count as changed at
        // every later flush.
        std::copy(now.cells.begin() + static_cast<std::ptrdiff_t>(base + first),
                  now.cells.begin() + static_cast<std::ptrdiff_t>(base + last + 1),
                  shown.cells.begin() + static_cast<std::ptrdiff_t>(base + first));
        g.drew = true;
    }
}

// Needed whenever the screen was changed other than through flush_browser, as by clearing it. The
// next flush then finds the drawn cells different and writes them.
void forget_browser_shown() {
    std::fill(g.browser_shown.cells.begin(), g.browser_shown.cells.end(), terminal_shadow::UNKNOWN);
}

// The browser's place for the current EditorBegin and side border; the status area keeps its
// layout. Rows the browser gives up to the status area are cleared.
void browser_relayout(const main_state& ms) {
    // Uses the size of the present layout and not the console's, since a changed size calls for a
    // full layout.
    const display_geometry now = display_compute_geometry(
        g.geo.columns, g.geo.rows, dm(), get(cfg::Desktopmode), get(cfg::EditorBegin),
        get(cfg::EditSideBordr), tabs_shown(ms, 0) || tabs_shown(ms, 1));
    if (now.too_small || now.panel != g.geo.panel || now.status_height != g.geo.status_height)
        return;  // only a full layout changes the status area
    // The position bar, when there is one, is the row just above the browser and moves with it.
    const auto region_top = [](const display_geometry& geo) {
        return geo.position_bar_row >= 0 ? geo.position_bar_row : geo.browser_top;
    };
    // Runs only when the browser has moved down. When it moves up, it draws over the rows it
    // gains.
    for (int r = region_top(g.geo); r < region_top(now); ++r) clear_run(0, 0, r, g.geo.columns);
    // The fields are copied one by one. Taking the new geometry whole would also change the
    // analyser, whose area has to be cleared when it goes off.
    g.geo.editor_begin = now.editor_begin;
    g.geo.position_bar_row = now.position_bar_row;
    g.geo.bottom_bar_row = now.bottom_bar_row;
    g.geo.browser_top = now.browser_top;
    g.geo.browser_bottom = now.browser_bottom;
    g.geo.side_by_side = now.side_by_side;
    g.geo.border = now.border;
    g.drew = true;
}

// Gives both buffers the size of the browser and draws the frame. The lists have to be drawn again
// afterwards, which is why display_refresh adds RF_LISTS.
void browser_layout() {
    const int rows = g.geo.browser_bottom - g.geo.browser_top + 1;
    const int cols = g.geo.columns;
    // Buffers without rows are valid: flush_browser then has nothing to go through.
    if (rows <= 0 || cols <= 0) {
        g.browser_now.resize(0, 0);
        g.browser_shown.resize(0, 0);
        return;
    }
    g.browser_now.resize(cols, rows);
    g.browser_shown.resize(cols, rows);
    forget_browser_shown();
    draw_browser_frame();
}

void draw_hover(main_state& ms) {
    const mouse_state& m = console_mouse();
    // no position before the first mouse report
    if (!g.geo.panel || !the_console().full_screen || !m.activity) return;
    std::string text;
    if (g.geo.position_bar_row >= 0 && m.row == g.geo.position_bar_row) {
        const song_view v = view_song(ms);
        // Column 1 stands for the start, next to the bar's left arrow. On 81 columns w is 80, and
        // column 41 in a song of 200000 ms is 100 seconds, shown as 1:40. The minimum keeps the
        // divisor above 0.
        const int w = std::max(2, g.geo.columns - 1);
        const std::uint64_t at = v.length_ms *
                                 static_cast<std::uint64_t>(std::clamp(m.column - 1, 0, w)) /
                                 static_cast<std::uint64_t>(w) / 1000;
        text = format_message(" %2lu:%2.2lu   ", static_cast<unsigned long>(at / 60),
                              static_cast<unsigned long>(at % 60));
    } else if (g.geo.bottom_bar_row >= 0 && m.row == g.geo.bottom_bar_row) {
        const playlist_side* s = playing_side(ms);
        if (s && s->song_count() > 0) {
            // Turns the column back into a song, as draw_bottom_bar turns a song into a column:
            // with 200 songs on 80 columns, column 40 is the song 100 places behind the first.
            const std::int64_t i = s->first_song + std::int64_t{m.column} * s->song_count() /
                                                       std::max(1, g.geo.columns);
            if (const playlist_entry* e = s->at(static_cast<std::int32_t>(i))) {
                if (!e->tags[TAG_ARTIST].empty() || !e->tags[TAG_TITLE].empty())
                    text = format_message("%s%s%s", e->tags[TAG_ARTIST].c_str(), ":",
                                          e->tags[TAG_TITLE].c_str());
                else
                    text = basename_of(e->filename);
            }
        }
    } else if (g.geo.analyser && m.row < g.geo.analyser_rows && m.column < g.geo.analyser_width) {
        // The range of 22050 Hz is divided evenly over the columns, and the upper end of the
        // column is shown: with 32 columns, column 15 gives 11025 Hz.
        text = format_message("%5d Hz", static_cast<int>((std::int64_t{m.column} + 1) * 22050 /
                                                         std::max(1, g.geo.analyser_width)));
    }
    if (!text.empty()) {
        panel_text(F_INFO, 14, text);
        g.info_hover = true;
    } else if (g.info_hover) {
        panel_text(F_INFO, 14, "");
        g.info_hover = false;
    }
}

void draw_bottom_bar(main_state& ms) {
    const int row = g.geo.bottom_bar_row;
    if (row < 0) return;
    const playlist_side* s = playing_side(ms);
    const int w = g.geo.columns;
    for (int c = 0; c < w; ++c) put_char(8, c, row, '.');
    if (s && s->song_count() > 0) {
        const std::int64_t at = std::max<std::int64_t>(0, playing_index(ms) - s->first_song);
        // Song 50, counted from 0, of 200 on 80 columns stands at column 20. The minimum holds an
        // index past the last song on the final column.
        const int col = static_cast<int>(std::min<std::int64_t>(at * w / s->song_count(), w - 1));
        put_char(15, col, row, CH_MARKER);
    }
    g.drew = true;
}

void draw_counters(main_state& ms) {
    compute_list_times(ms);
    draw_bottom_bar(ms);
    draw_hover(ms);
}

// The time fields of the panel.
void draw_time_fields(main_state& ms) {
    if (!g.geo.panel) return;
    const song_view v = view_song(ms);
    const int mode = get(cfg::TimeMode) & TM_MASK;
    const playlist_side* side = playing_side(ms);
    const std::int64_t total = side ? side->song_count() : 0;
    std::int64_t number =
        side ? std::max<std::int64_t>(0, playing_index(ms) - side->first_song + 1) : 0;
    // When the list counts down, so does the song number: with the fourth of 10 songs playing, 6
    // are left.
    if (mode == TM_LIST_REMAINING) number = std::max<std::int64_t>(0, total - number);
    panel_text(F_SONGS, A_VALUE, format_song_counter(number, total));
    panel_text(
        F_CPU, A_VALUE,
        format_message("%s%3d%%", has_bits(cfg::Intsoundcfg, ISC_TIMER_DECODES) ? "/" : "CPU:", 0));
    // The song counter and the field beside it lie outside the message rows and are drawn in any
    // case. What follows would write over a message.
    if (g.busy) return;
    time_texts t;
    if (mode < TM_LIST_ELAPSED) {
        std::uint64_t ms_t = v.elapsed_ms;
        // Unsigned, as in the status row: a time past the length gives 0 and does not wrap.
        if (mode == TM_SONG_REMAINING) ms_t = v.length_ms > ms_t ? v.length_ms - ms_t : 0;
        // The formatting functions take tenths of a second, hence the division by 100.
        t = format_song_time(ms_t / 100, v.length_ms / 100);
    } else {
        compute_list_times(ms);
        std::uint64_t ms_t = g.list_before_ms + v.elapsed_ms;
        if (mode == TM_LIST_REMAINING) ms_t = g.list_total_ms > ms_t ? g.list_total_ms - ms_t : 0;
        t = format_list_time(ms_t / 100, g.list_total_ms / 100);
    }
    // The song modes fill two fields and the list modes one. The wide field reaches from column 1
    // to 39 and so covers the frame counter when the mode changes.
    if (mode < TM_LIST_ELAPSED) {
        panel_text(F_TIME, 15, t.time + "/" + t.length);
        panel_text(F_FRAMES, A_VALUE, format_frame_counter(v.frame_num, v.all_frames));
    } else {
        panel_text(F_LIST_TIME, 15, t.time + "/" + t.length);
    }
    draw_percent(ms);
}

void draw_status_row(main_state& ms) {
    if (full_screen()) {
        // With the panel the times have their own fields, and a negative height means that there
        // is no status area.
        if (g.geo.panel || g.geo.status_height < 0) return;
        const int row = std::max(0, g.geo.status_height - 1);
        // Rows 0 and 1 may hold messages, so the status row waits until they are gone.
        if (g.busy && row <= 1) return;
        g.plain_status = compose_status_row(ms, g.geo.columns);
        write_packed(0, row, g.plain_status);
        // The composed row is often shorter than the screen; the rest is cleared so that no end of
        // a longer row stays.
        clear_run(0, static_cast<int>(g.plain_status.size()), row,
                  g.geo.columns - static_cast<int>(g.plain_status.size()));
        g.drew = true;
        return;
    }
    if ((dm() & (DM_TIME | DM_FRAME_COUNT)) == 0) return;
    // One column is left free, since a terminal may wrap to the next line once its last column is
    // written.
    g.plain_status = compose_status_row(ms, the_console().columns - 1);
    console_write_status_row(g.plain_status);
    g.plain_status_shown = true;
}

// The lines are taken out under the mutex and printed after it is released. A caller that stores a
// message then never waits for the terminal.
void serve_plain_messages() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(g_msg_mutex);
        lines.swap(g_msg.plain_pending);
    }
    for (const std::string& l : lines) display_print(l);
}

void check_timed_clear() {
    std::lock_guard lock(g_msg_mutex);
    // A held message stays even when the time has come; its clear time is kept too. Zero means
    // that no clear is due.
    if (g_msg.clear_at_ms && !g_msg.hold && platform::clock_ms() >= g_msg.clear_at_ms) {
        g_msg.clear_at_ms = 0;
        g_msg.text[0].clear();
        g_msg.text[1].clear();
        // RF_PANEL is added because the times and the title have to come back on the freed rows.
        request_refresh(RF_MESSAGES | RF_PANEL);
    }
}

// The common end of the message calls: it stores and asks for a refresh but draws nothing. A clear
// time already set is left as it is, so a line stored beside a timed message goes together with
// it.
void store_message(int line, bool highlight, std::string_view text, bool hold) {
    const std::string clean = sanitize_message(text, 256);
    std::lock_guard lock(g_msg_mutex);
    // Lines other than 0 and 1 are dropped without a refresh.
    if (line < 0 || line > 1) return;
    g_msg.text[line] = clean;
    g_msg.highlight[line] = highlight;
    if (hold) g_msg.hold = true;
    // The plain form prints each message once as a line of its own, so it is queued. An empty text
    // only clears and is not printed.
    if (!full_screen() && dm() != 0 && !clean.empty()) g_msg.plain_pending.push_back(clean);
    // Once both rows are empty, the panel's own fields are asked for as well, to cover the text
    // that stood there.
    request_refresh(
        RF_MESSAGES |
        (g_msg.text[0].empty() && g_msg.text[1].empty() ? std::uint32_t{RF_PANEL} : 0u));
}

void sink(int line, std::string_view text) {
    if (line == MSG_TIMED)
        display_message_timed(text);
    else
        display_message(line, false, text);
}

// The time entry's pace. While a song plays or what it draws changes (the meters fall), it runs
// about 19 times a second; a few calls after the last change it rests, until the next moment
// something it shows can change by itself (a timed message's end) or a request, a key or a
// resize comes (the refresh entry then sets it going again).
constexpr std::uint32_t kTimePeriodTicks = static_cast<std::uint32_t>(TICKS_PER_SECOND / 19);
// Enough calls for the analyser, drawn at every 4th, to show the last bands it got.
constexpr int kSettleCalls = 8;
// A period that never falls due: only the refresh entry ends that rest.
constexpr std::uint32_t kNoTimeDue = 0xFFFFFFFF;
// The refresh entry's events, and its period while it waits for its turn at the song.
constexpr std::uint32_t kRefreshEvents = EV_DISPLAY | EV_KEYBOARD | EV_CONSOLE;
constexpr std::uint32_t kRetryTicks = 1;

// Declared ahead because set_time_period names the timer by this function.
void time_entry(void* data);

void set_time_period(main_state& ms, std::uint32_t period) {
    // A period already in force is not set again. The stored value is 64 bits wide, so its -1
    // equals no period, not even kNoTimeDue.
    if (g.time_period == period) return;
    // The new period is noted only when the timer took it. After a failure the next call tries
    // again.
    if (timer_modify(time_entry, &ms, TIMER_PERIODIC, period) >= 0) g.time_period = period;
}

// Ticks until the timed message is cleared (whole ticks past its end), or kNoTimeDue.
std::uint32_t ticks_to_message_end() {
    std::uint64_t at = 0;
    {
        std::lock_guard lock(g_msg_mutex);
        // A held message does not end by itself, so there is no moment to wait for.
        if (!g_msg.hold) at = g_msg.clear_at_ms;
    }
    if (at == 0) return kNoTimeDue;
    const std::uint64_t now = platform::clock_ms();
    const std::uint64_t tick = std::max<std::uint32_t>(tick_length_ms(), 1);
    // Rounded up to whole ticks: 25 ms left at 10 ms a tick are 3 ticks, and with the one added
    // below 4. The upper bound stays under kNoTimeDue, so a long wait is not mistaken for none.
    const std::uint64_t left = at > now ? at - now : 0;
    // The entry's tick starts up to one tick before now: one more makes the end certain.
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>((left + tick - 1) / tick + 1, kNoTimeDue - 1));
}

// Something happened that may change the screen: the time entry looks again at its pace.
void time_wake(main_state& ms) {
    g.quiet_calls = 0;
    set_time_period(ms, kTimePeriodTicks);
}

// After a call of the time entry: the pace for what it found. A song that plays (or whose
// output is about to start) keeps it going even while its position holds still for a moment
// (the output filling its buffer at the start).
void time_follow(main_state& ms, bool changed) {
    if (changed || g.meter_falling || has_bits(cfg::PlayControl, PC_PLAYING | PC_START_OUTPUT))
        g.quiet_calls = 0;
    else if (g.quiet_calls < kSettleCalls)
        ++g.quiet_calls;
    // The eighth quiet call in a row begins the rest, a little under half a second after the last
    // change. The count stops there, and a call at a message's end finds the limit still reached
    // unless something has changed.
    set_time_period(ms, g.quiet_calls < kSettleCalls ? kTimePeriodTicks : ticks_to_message_end());
}

// On the scheduler thread these run beside the playback cycle: a song change replaces the
// frame's input, so the display reads the frames only between the cycle's passes. A missed
// turn costs nothing: the requests stay pending, and the entry comes back a tick later.
void refresh_entry(void* data) {
    auto& ms = *static_cast<main_state*>(data);
    // Lowered before anything is read: a request from here on wakes the display again.
    scheduler_events.fetch_and(~EV_DISPLAY, std::memory_order_acq_rel);
    std::unique_lock lock(ms.song_mutex, std::try_to_lock);
    const bool retry = !lock.owns_lock();
    // The timer is changed only when the way of waiting changes: from events to every tick after a
    // missed turn, and back after a successful one. The flag follows only a change that succeeded,
    // so a failed one is tried again at the next run.
    if (retry != g.refresh_retrying &&
        timer_modify(refresh_entry, &ms,
                     retry ? TIMER_PERIODIC : std::uint32_t{TIMER_PERIODIC | TIMER_EVENT},
                     retry ? kRetryTicks : kRefreshEvents) >= 0)
        g.refresh_retrying = retry;
    if (retry) return;
    display_refresh(ms);
    time_wake(ms);
}
void time_entry(void* data) {
    auto& ms = *static_cast<main_state*>(data);
    std::unique_lock lock(ms.song_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        // A missed turn says nothing about the screen, so it must not count as quiet. The fast
        // pace brings the entry back soon.
        time_wake(ms);
        return;
    }
    time_follow(ms, display_time(ms));
}

// While the flag is set, display_refresh returns before it takes the requests. They stay pending
// and are drawn when it is lowered.
bool frozen() {
    return (runtime_flags.load(std::memory_order_acquire) & RT_DISPLAY_FROZEN) != 0;
}

// One flush for all that a call has drawn. display_info_field and display_percent do not call it:
// what they draw is flushed by the next refresh or time call that gets here.
void finish_drawing() {
    if (g.drew) console_flush();
    g.drew = false;
}

// The mixer transforms its blocks for the analyser only while one is on a screen that is
// seen: the full screen with the panel and the analyser, on a terminal (or a buffer someone
// reads). The plain form, a screen too small and a display without a terminal draw no bands.
void publish_analyser_shown() {
    const console_state& c = the_console();
    const bool seen = c.tty || c.target != nullptr;
    analyser_set_shown(g.inited && !frozen() && full_screen() && (dm() & DM_ANALYSER) != 0 &&
                       g.geo.analyser && !g.geo.too_small && g.geo.columns > 0 && seen);
}

}  // namespace

// Depends on its arguments alone and touches no state. The height of the status area is settled
// first, then the editor's rows, then the browser takes what is left. When the screen is too small
// the other fields may not be filled, so callers test too_small first.
display_geometry display_compute_geometry(int columns, int rows, std::int32_t display_mode,
                                          std::int32_t desktop_mode, int editor_begin,
                                          int side_border, bool tabs) {
    display_geometry geo;
    geo.columns = std::max(columns, 0);
    geo.rows = std::max(rows, 0);
    if (geo.columns < DISPLAY_MIN_COLUMNS || geo.rows < DISPLAY_MIN_ROWS) {
        geo.too_small = true;
        return geo;
    }
    const bool tall = geo.rows >= 51 || (display_mode & DM_50_ROWS);
    geo.panel = (display_mode & DM_PANEL) != 0;
    geo.side_by_side = (desktop_mode & DK_SIDE_BY_SIDE) != 0;
    const bool bar = (desktop_mode & DK_POSITION_BAR) != 0;
    const bool bottom_bar = (desktop_mode & DK_BOTTOM_BAR) != 0;
    // Tabs take two rows of each side. Side by side they share those rows, but one above the other
    // they need them twice.
    const int min_browser = tabs ? (geo.side_by_side ? 6 : 10) : 4;
    geo.browser_bottom = geo.rows - 1 - (bottom_bar ? 1 : 0);
    if (bottom_bar) geo.bottom_bar_row = geo.rows - 1;
    // With 25 rows, no bars and a status height of 10, the browser goes from row 11 to row 24.
    // These 14 rows are more than the smallest browser needs.
    const auto fits = [&](int status_height, int eb) {
        const int top = status_height + eb + 1 + (bar ? 1 : 0);
        return geo.browser_bottom - top + 1 >= min_browser;
    };
    // The height is the number of the last status row: 10 means rows 0 to 10. Without the panel,
    // two bits of the mode give -1 to 2, and -1 stands for no status area.
    geo.status_height = geo.panel ? (tall ? 14 : 10) : ((display_mode >> 1) & 3) - 1;
    if (geo.panel && !fits(geo.status_height, 0)) {
        // no room for the panel: only the browser
        geo.panel = false;
        // The height may shrink here but not grow, since even the larger one did not fit.
        geo.status_height = std::min(geo.status_height, ((display_mode >> 1) & 3) - 1);
    }
    while (geo.status_height >= 0 && !fits(geo.status_height, 0)) --geo.status_height;
    // The editor's rows give way after the status area, three at a time and not below 0.
    int eb = std::max(editor_begin, 0);
    while (eb > 0 && !fits(geo.status_height, eb)) eb = std::max(0, eb - 3);
    geo.editor_begin = eb;
    geo.browser_top = geo.status_height + eb + 1;
    if (bar) {
        // The bar takes the browser's first row and moves the browser down by one. The test in
        // fits has already counted it.
        geo.position_bar_row = geo.browser_top;
        ++geo.browser_top;
    }
    // Two borders and one row for entries are the least a browser can work with.
    if (geo.browser_bottom - geo.browser_top + 1 < 3) {
        geo.too_small = true;
        return geo;
    }
    geo.analyser = geo.panel && (display_mode & DM_ANALYSER);
    // The panel goes as far right as the screen and PANEL_MAX_COLUMN allow. The columns left of it
    // belong to the analyser, and if there are none it is turned off.
    geo.panel_column = std::clamp(geo.columns - PANEL_WIDTH, 0, PANEL_MAX_COLUMN);
    geo.analyser_width = geo.analyser ? geo.panel_column : 0;
    geo.analyser_rows = tall ? 14 : 9;
    if (geo.analyser_width == 0) geo.analyser = false;
    if (geo.side_by_side) {
        // On 80 columns the border can stand from 1 to 76. At 1 the left side has no column and is
        // not drawn; at 76 the right side keeps two.
        geo.border = std::clamp(side_border, 1, std::max(1, geo.columns - 4));
    } else {
        // With the browser from row 11 to 24, inner is 12 and the border falls on row 18: six rows
        // above it and five below.
        const int inner = geo.browser_bottom - geo.browser_top - 1;
        geo.border = geo.browser_top + 1 + std::max(1, inner / 2);
        geo.border = std::min(geo.border, geo.browser_bottom - 1);
    }
    return geo;
}

// Names the side and entry at a screen cell, by the same boxes that draw_side uses. It returns
// true for any cell inside a side, even where no entry stands, and leaves out untouched when it
// returns false.
bool display_list_cell_at(main_state& ms, int column, int row, list_cell& out) {
    for (int panel = 0; panel < 2; ++panel) {
        side_box box = box_of(panel);
        if (tabs_shown(ms, panel) && box.bottom - box.top >= 2) box.top += 2;
        if (column < box.left || column > box.right || row < box.top || row > box.bottom) continue;
        const playlist_side* s = side_get(ms, panel, -1);
        out.panel = panel;
        // A filtering quick search shows only its matches: the row names one of them.
        out.index = s ? list_filter_entry_at(*s, row - box.top, box.bottom - box.top + 1) : 0;
        return true;
    }
    return false;
}

const display_geometry& display_current_geometry() {
    return g.geo;
}
const std::vector<console_cell>& display_plain_status() {
    return g.plain_status;
}

// Forgets the state without touching the screen or the timers. Undoing what display_init did to
// the terminal is the work of display_close.
void display_reset() {
    g = display_state{};
    analyser_set_shown(false);
    std::lock_guard lock(g_msg_mutex);
    g_msg = message_state{};
}

void display_init(main_state& ms) {
    g.ms = &ms;
    g.inited = true;
    // With the display off it still counts as set up, but the terminal and the message sink are
    // left alone.
    if (dm() == 0) return;
    console_cursor_shape(CURSOR_SHAPE_HIDDEN);
    if (full_screen()) {
        // Saved before the number of lines is changed, so that display_close can bring back the
        // screen that was there.
        console_save_screen();
        if (dm() & DM_50_ROWS) console_set_lines(50);
    }
    set_message_sink(sink);
    request_refresh(RF_START);
    request_refresh(RF_BROWSER_FRAME | RF_LISTS);
    // The first screen is drawn here directly, before the refresh entry is registered.
    display_refresh(ms);
}

void display_register_timers(main_state& ms) {
    if (!g.inited || dm() == 0) return;
    // What was requested before the entry existed is drawn at its first run.
    scheduler_events.fetch_or(EV_DISPLAY, std::memory_order_acq_rel);
    g.refresh_retrying = false;
    timer_add(refresh_entry, &ms, TIMER_PERIODIC | TIMER_EVENT, kRefreshEvents);
    // Must be the period given to timer_add below. With another value set_time_period could take a
    // needed change for one already made.
    g.time_period = kTimePeriodTicks;
    g.quiet_calls = 0;
    timer_add(time_entry, &ms, TIMER_PERIODIC, kTimePeriodTicks);
}

void display_close() {
    if (!g.inited) return;
    // The sink goes first, so no message sent through it arrives while the display is being
    // closed.
    set_message_sink({});
    // Lines the refresh has not printed yet (the run may end right after a message).
    if (!full_screen() && dm() != 0) serve_plain_messages();
    if (g.plain_status_shown) console_clear_status_row();
    g.plain_status_shown = false;
    console_cursor_shape(0);
    // Goes by the console's state, because the setting may have changed since the screen was
    // saved.
    if (the_console().full_screen) console_restore_screen();
    g.inited = false;
    analyser_set_shown(false);
}

// Serves the pending requests in a fixed order: layout, frames, messages, then the fields, and the
// lists last. Later parts draw over earlier ones, and some steps add bits that later steps read,
// so the order must be kept.
void display_refresh(main_state& ms) {
    publish_analyser_shown();
    if (frozen()) return;
    if (dm() == 0) {
        // Requests are taken and dropped, so none of them wait for a display that is off.
        take_refresh_requests();
        return;
    }
    // Before the requests are taken, so that a message which ends now is wiped in this same run.
    check_timed_clear();
    std::uint32_t req = take_refresh_requests() & RF_SERVED_BITS;
    if (req == 0) return;
    g.ms = &ms;
    // The plain form has no layout. It prints messages and the format line and sets the title; the
    // other bits have no effect on its output.
    if (!full_screen()) {
        if (req & RF_MESSAGES) serve_plain_messages();
        if (req & RF_FORMAT) {
            const std::string line = format_line(ms);
            if (!line.empty()) display_print(line);
            if (dm() & DM_TITLE) console_set_title("Korvane v1.67 - " + title_text(ms) + " ");
        }
        if (req & (RF_COUNTERS | RF_FORMAT)) compute_list_times(ms);
        finish_drawing();
        return;
    }
    // The layout
    if (req & RF_LAYOUT) {
        if (the_console().out_fd >= 0) console_init();
        const cell_buffer& screen = console_target();
        g.geo = display_compute_geometry(screen.columns, screen.rows, dm(), get(cfg::Desktopmode),
                                         get(cfg::EditorBegin), get(cfg::EditSideBordr),
                                         tabs_shown(ms, 0) || tabs_shown(ms, 1));
        clear_screen();
        console_cursor_shape(CURSOR_SHAPE_HIDDEN);
        g.drew = true;
        forget_browser_shown();
        g.marker_column = -1;
        // Called again because the new geometry may have gained or lost the analyser.
        publish_analyser_shown();
    }
    // A layout has just read the size, so only other requests can meet a stale one. Drawing by it
    // could go past the screen's edge. The bits already taken are handed back with REFRESH_ALL, so
    // the next run loses none of them.
    if (!(req & RF_LAYOUT) &&
        (console_target().columns != g.geo.columns || console_target().rows != g.geo.rows)) {
        // the screen changed under a layout made for another size
        request_refresh(req | REFRESH_ALL);
        return;
    }
    if (g.geo.columns == 0 || g.geo.too_small) {
        if (g.geo.too_small) draw_too_small();
        finish_drawing();
        return;
    }
    // Analyser, panel frame, browser frame and messages
    if (req & RF_ANALYSER) analyser_follow_switch();
    if ((req & RF_ANALYSER) && g.geo.analyser) draw_analyser();
    if ((req & RF_PANEL_FRAME) && g.geo.panel) draw_panel_frame();
    if (req & RF_BROWSER_FRAME) {
        // After a full layout the browser's place is already right.
        if (!(req & RF_LAYOUT)) browser_relayout(ms);
        browser_layout();
        draw_position_bar(ms);
        // The fresh buffer holds only the frame, so the lists have to follow.
        req |= RF_LISTS;
    }
    if (req & RF_FORGET_LISTS) {
        g.lists_drawn[0] = g.lists_drawn[1] = false;
        forget_browser_shown();
        req |= RF_LISTS;
    }
    if (req & (RF_ANALYSER | RF_PANEL | RF_MESSAGES)) {
        draw_messages();
        // without the panel the messages share their rows with the format line
        if (!g.geo.panel && !g.busy) req |= RF_FORMAT;
    }
    // A new song
    if (req & RF_FORMAT) {
        compute_list_times(ms);
        const song_view v = view_song(ms);
        g.analyser_speed = v.in && v.in->decoder.rate
                               ? std::clamp(static_cast<int>(v.in->decoder.rate / 11025), 1, 8)
                               : 1;
        if (dm() & DM_TITLE) console_set_title("Korvane v1.67 - " + title_text(ms) + " ");
        if (g.geo.panel)
            draw_format(ms);
        else if (g.geo.status_height >= 1 && !g.busy)
            write_text(A_TEXT, 0, 0, format_line(ms), g.geo.columns, ' ');
    }
    // Title, mixer values and times
    if ((req & RF_TITLE) && !g.busy) draw_title(ms);
    if (req & (RF_VOLUME | RF_MIXER)) draw_mixer();
    if (req & (RF_ANALYSER | RF_PANEL | RF_FORMAT | RF_TITLE | RF_MESSAGES)) {
        draw_time_fields(ms);
        // The title comes back here after a message has left its row.
        if (!g.busy && (req & (RF_PANEL | RF_MESSAGES))) draw_title(ms);
    }
    if (req & RF_COUNTERS) draw_counters(ms);
    // At the end, because the steps for the browser frame and for forgotten lists raise this bit
    // on the way.
    if (req & RF_LISTS) {
        draw_lists(ms);
        flush_browser();
    }
    finish_drawing();
}

// Redraws what moves with the song and returns whether the values behind it have changed since the
// last call. time_follow chooses the pace by that answer, so a return without drawing has to give
// a fitting one too.
bool display_time(main_state& ms) {
    publish_analyser_shown();
    if (frozen() || dm() == 0 || !g.inited) return false;
    check_timed_clear();
    ++g.time_calls;
    // Lowered on each call and raised again only by compose_status_row. The forms without the
    // meter therefore do not hold up the rest.
    g.meter_falling = false;
    const song_view v = view_song(ms);
    shown_inputs now;
    now.frame_num = v.frame_num;
    now.all_frames = v.all_frames;
    now.length_ms = v.length_ms;
    now.board = the_level_board().read();
    // Compared before the new values are stored, otherwise nothing would ever seem changed.
    const bool changed = !(now == g.last_inputs);
    g.last_inputs = now;
    if (!full_screen()) {
        draw_status_row(ms);
        return changed;
    }
    if (g.geo.columns == 0 || g.geo.too_small) return changed;
    if (console_target().columns != g.geo.columns || console_target().rows != g.geo.rows) {
        request_refresh(REFRESH_ALL);
        // Counts as a change, so the entry keeps its pace until the refresh has made the new
        // layout.
        return true;
    }
    draw_time_fields(ms);
    draw_status_row(ms);
    move_position_marker(ms);
    // the analyser about 5 times a second
    if (g.geo.analyser && g.time_calls % 4 == 0) draw_analyser();
    if (console_mouse().event_mark) draw_hover(ms);
    finish_drawing();
    return changed;
}

void display_message(int line, bool highlight, std::string_view text) {
    store_message(line, highlight, text, false);
}

// Splits the text at its first line feed onto the two rows. Without one, the second row is
// emptied.
void display_message_timed(std::string_view text) {
    const auto nl = text.find('\n');
    std::string_view first = text.substr(0, nl);
    const std::string_view second =
        nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (first.size() > 127) first = first.substr(0, 127);
    store_message(0, false, first, false);
    store_message(1, false, second, false);
    // Taken only now, because store_message locks the same mutex. The text stands from here on for
    // 3000 ms.
    std::lock_guard lock(g_msg_mutex);
    g_msg.clear_at_ms = platform::clock_ms() + 3000;
}

// Stays until display_message_clear, even if a timed message sets a clear time in between.
void display_message_hold(int line, bool highlight, std::string_view text) {
    store_message(line, highlight, text, true);
}

void display_message_clear() {
    {
        // A scope of its own, so that the mutex is free again before store_message asks for it.
        std::lock_guard lock(g_msg_mutex);
        g_msg.hold = false;
        g_msg.clear_at_ms = 0;
    }
    store_message(0, false, {}, false);
    // Now both rows are empty, so this call also asks for the panel's fields.
    store_message(1, false, {}, false);
}

void display_print(std::string_view text) {
    if (dm() == 0) return;
    // The line is printed where the status row stood. Once the flag is lowered, the time entry's
    // next call writes the row again.
    if (g.plain_status_shown && !the_console().full_screen) {
        console_clear_status_row();
        g.plain_status_shown = false;
    }
    print_line(text);
}

void display_info_field(bool highlight, std::string_view text) {
    if (!full_screen() || g.geo.too_small) return;
    panel_text(F_INFO, highlight ? 15 : 14, text);
}

void display_info_clear() {
    if (!full_screen() || g.geo.too_small) return;
    panel_text(F_INFO, 14, "");
}

void display_percent(main_state& ms) {
    if (!full_screen() || g.geo.too_small) return;
    draw_percent(ms);
}

void display_move_border(int step) {
    // Before the first layout there are no columns yet, so the console's are used. The bounds are
    // those of display_compute_geometry, and the setting therefore stays in step with the border
    // shown.
    const int w = g.geo.columns > 0 ? g.geo.columns : the_console().columns;
    put(cfg::EditSideBordr, std::clamp(get(cfg::EditSideBordr) + step, 1, std::max(1, w - 4)));
    request_refresh(REFRESH_ALL);
}

int display_page_size(int panel) {
    (void)panel;
    // Four rows less than the browser, borders included: 14 rows make a page of 10. A tiny browser
    // still moves by one entry.
    return std::max(1, g.geo.browser_bottom - g.geo.browser_top + 1 - 4);
}

void display_center_cursor(playlist_side& side, int panel) {
    const side_box box = box_of(panel);
    const int rows = std::max(1, box.bottom - box.top + 1);
    // With 20 rows and the cursor at 50 the view starts at 40. Near the end of the list it may
    // start late, but draw_side keeps it inside the list.
    side.first_shown = std::max(0, side.cursor - rows / 2);
    request_refresh(RF_LISTS);
}

}  // namespace korvane
