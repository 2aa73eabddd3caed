#pragma once
// Clock and calendar helpers: packed local times and dates, and the time parsers of the
// command line and the INI file.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

std::uint64_t clock_ms();  // monotonic
std::uint64_t clock_us();
std::uint64_t clock_cs();  // process clock in hundredths of a second

// hour * 65536 + minute * 256 + second
std::uint32_t local_time_packed();
// year * 65536 + month * 256 + day
std::uint32_t local_date_packed();
// date in the high half, time in the low half
std::uint64_t local_datetime_packed();
// Carries overflowing seconds, minutes, hours, days and months through the calendar.
std::uint64_t datetime_normalize(std::uint64_t packed);
std::uint32_t packed_time_to_seconds(std::uint32_t packed_time);
// "%2.2d:%2.2d:%2.2d"
std::string format_packed_time(std::uint32_t packed_time);
// "%4.4d.%2.2d.%2.2d_%2.2d-%2.2d-%2.2d" of now
std::string format_now_stamp();
// Seconds since year 0 of the proleptic Gregorian calendar.
std::int64_t packed_datetime_to_seconds(std::uint64_t packed);

// h:m:s into hour*65536 + minute*256 + second. Right-aligned parts by default ("1:02" is
// 1 minute 2 seconds); left_aligned makes "1:02" 1 hour 2 minutes. At most three parts and
// 296 characters; a part above 255 is refused. Returns -1 when refused.
std::int64_t parse_packed_time(std::string_view text, bool left_aligned);
// h:m:s.cc into h*2^24 + m*2^16 + s*2^8 + hundredths; missing leading parts are 0; a one-digit
// hundredths part counts as tenths ("3.5" is 3 s 50). Returns -1 when refused.
std::int64_t parse_time_hundredths(std::string_view text);

}  // namespace korvane
