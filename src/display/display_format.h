#pragma once
// The fixed-width texts of the status area: times, rates, sizes, counters and the level meter.
// Each formatter gives exactly the text of its field; values that do not fit switch to the
// wider or coarser form.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// Which time the display shows (TimeMode).
enum time_mode : int {
    TM_SONG_ELAPSED = 0,
    TM_SONG_REMAINING = 1,
    TM_LIST_ELAPSED = 2,
    TM_LIST_REMAINING = 3
};

struct time_texts {
    std::string time;    // the running time
    std::string length;  // the song's or the list's length
};

// Song modes: minutes:seconds.tenths and minutes:seconds; past 99:59 (length) or 99:59.9
// (time) minutes "%3d" and seconds without tenths, capped at 999:10.
time_texts format_song_time(std::uint64_t time_ds, std::uint64_t length_ds);
// List modes: hours, minutes, seconds, tenths; the total as hours, minutes and seconds.
time_texts format_list_time(std::uint64_t time_ds, std::uint64_t length_ds);

// " %2d kbit", "%-4dkbit", "%4dMbit"; uncompressed inputs " %2d bit ".
std::string format_bitrate(std::uint32_t kbit, std::uint32_t uncompressed_bits);
// "%5dHz", "%4dkHz", "%2.1fMHz".
std::string format_frequency(std::uint64_t hz);
// "  Mono  ", " Stereo ", "%2d-chan ".
std::string format_channels(std::uint32_t channels);
// "%3.3s->%3.3s" of the file's extension and the decoder's short name ("???" for an unknown
// one); "  ----  " when neither is known.
std::string format_type(std::string_view extension, std::string_view decoder);
// The song counter: "%4d/%-4d", or "%9d" of the current number when the total exceeds 9999.
std::string format_song_counter(std::int64_t current, std::int64_t total);
// The frame counter: "%6d/%-6d", or "%13d" above 999999 frames.
std::string format_frame_counter(std::uint64_t frame, std::uint64_t total);
// An entry's duration: "(%d:%2.2d:%2.2d)" from an hour on, else "(%d:%2.2d)".
std::string format_duration(std::uint32_t ms);
// A file size in the commander columns: " %5d" bytes, " %4d%s" with a unit letter.
std::string format_size(std::uint64_t bytes);
// The list total on the bottom border.
std::string format_list_total(std::uint64_t ms);
// Percentage field: "%2d%%" of a buffer fill, "Pos:%2d%%" of a position; capped at 99.
std::string format_percent(std::int64_t percent, bool position);
// The balance value: "%+2d " cut to three characters, " 0 " for the middle.
std::string format_balance(int balance);

// The 20-cell level meter of the plain status row.
inline constexpr int METER_CELLS = 20;
inline constexpr std::array<std::uint32_t, METER_CELLS> meter_thresholds = {
    100,  200,  400,  700,  980,  1221,  1520,  1893,  2358,  2936,
    3656, 4552, 5669, 7059, 8790, 10945, 13629, 16971, 21132, 26314};
inline constexpr int METER_PEAK_HOLD = 20;
// Number of lit cells for a level.
int meter_lit_cells(std::uint32_t level);
// Colour of meter cell i.
std::uint8_t meter_cell_attr(int i);

// Column of the position bar's marker: 1 + elapsed * (width - 1) / total, within 1 and
// width - 2. A zero total (a stream) keeps the marker at 1.
int position_marker_column(std::uint64_t elapsed, std::uint64_t total, int width);

}  // namespace korvane
