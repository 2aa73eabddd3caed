/*
 * Converts between packed dates and times, second counts and text, and reads the clocks. Packed
 * values hold the year or hour in the upper 16 bits and two 8-bit parts below; a full datetime has
 * the date in its high 32 bits. Calendar work goes through epoch_seconds and days_from_civil, and
 * datetime_normalize comes back through civil_from_days. Both text parsers trim, split at colons
 * with split_parts and return -1 for refused input. The code keeps no state of its own.
 */
#include "sched/time_util.h"

#include <time.h>

#include <cstdio>

#include "platform/clock.h"

namespace korvane {

namespace {

constexpr std::size_t TIME_TEXT_MAX = 296;
// 719528 days of 86400 seconds, from 1 January of year 0 to 1 January 1970.
constexpr std::int64_t SECONDS_1970_FROM_YEAR_0 = 62167219200;
// The largest value that fits the 8-bit fields the parsers pack into.
constexpr std::uint32_t PART_MAX = 255;

// Rounds down where C++ division rounds toward zero: -1 / 12 gives 0, this gives -1.
// days_from_civil needs that for months below 1; month 0 becomes December of the year before.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date; month may be any value (it carries
// into the year) and day may be any value (it carries through the months).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Bring the month into 1..12 first.
    const std::int64_t carry = floor_div(m - 1, 12);
    y += carry;
    m -= carry * 12;
    // Years are counted from March here, so a leap day is the last day of its year and does not
    // shift the months after it.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Days before the month in a March-based year: March gives 0, April 155 / 5 = 31, May 308 / 5
    // = 61. The day itself is added at the end without a range check, which is what lets it
    // overflow.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years always have 146097 days. 719468 is the distance from 1 March of year 0 to 1
    // January 1970.
    return era * 146097 + doe - 719468 + (d - 1);
}

// The inverse of days_from_civil, with the same March-based years. For z = 0: era 4, doe 135080,
// yoe 369, doy 306 and mp 10, which gives day 1, month 1 and, after the January correction, year
// 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 cannot run into the next year
    // near a year's end.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    y += m <= 2;
}

struct datetime_parts {
    std::int64_t year, month, day, hour, minute, second;
};

// Splits the fields without checking them; a month of 13 or a minute of 75 passes through for
// epoch_seconds to carry.
datetime_parts unpack(std::uint64_t packed) {
    const auto date = static_cast<std::uint32_t>(packed >> 32);
    const auto time = static_cast<std::uint32_t>(packed);
    return {date >> 16, (date >> 8) & 0xFF, date & 0xFF,
            time >> 16, (time >> 8) & 0xFF, time & 0xFF};
}

// Seconds since 1970 of the (possibly overflowing) parts.
std::int64_t epoch_seconds(const datetime_parts& p) {
    return days_from_civil(p.year, p.month, p.day) * 86400 + p.hour * 3600 + p.minute * 60 +
           p.second;
}

// False when the local time cannot be worked out; callers then must not rely on the contents of
// out.
bool local_now(struct tm& out) {
    const time_t t = time(nullptr);
    return localtime_r(&t, &out) != nullptr;
}

// Line ends are removed only at the back. One at the front stays and makes the parsers refuse the
// text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// A decimal part of at most PART_MAX; false for an empty part, a non-digit or a larger value.
bool parse_part(std::string_view s, std::uint32_t& out) {
    if (s.empty()) return false;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after every digit, so v never exceeds 2559 and cannot overflow however long the
        // text is. Leading zeros are accepted.
        if (v > PART_MAX) return false;
    }
    out = v;
    return true;
}

// Splits at ':' into at most three parts; false when there are more or one is malformed.
bool split_parts(std::string_view s, std::uint32_t (&parts)[3], int& count) {
    count = 0;
    for (;;) {
        const std::size_t colon = s.find(':');
        // Tested before parsing, since a fourth part would be written past the array. "1:2:3:4"
        // ends here, while "1:" fails in parse_part on its empty last part.
        if (count == 3) return false;
        if (!parse_part(s.substr(0, colon), parts[count])) return false;
        ++count;
        if (colon == std::string_view::npos) return true;
        s.remove_prefix(colon + 1);
    }
}

}  // namespace

std::uint64_t clock_ms() {
    return platform::clock_ms();
}
std::uint64_t clock_us() {
    return platform::clock_us();
}
std::uint64_t clock_cs() {
    return platform::clock_ms() / 10;
}

std::uint32_t local_time_packed() {
    struct tm t {};
    if (!local_now(t)) return 0;
    return static_cast<std::uint32_t>(t.tm_hour) * 65536u +
           static_cast<std::uint32_t>(t.tm_min) * 256u + static_cast<std::uint32_t>(t.tm_sec);
}

std::uint32_t local_date_packed() {
    struct tm t {};
    // No real date packs to 0, because month and day start at 1.
    if (!local_now(t)) return 0;
    // tm_year counts from 1900 and tm_mon from 0. 5 March 2024 gives 2024 * 65536 + 3 * 256 + 5 =
    // 132645637.
    return static_cast<std::uint32_t>(t.tm_year + 1900) * 65536u +
           static_cast<std::uint32_t>(t.tm_mon + 1) * 256u + static_cast<std::uint32_t>(t.tm_mday);
}

// Both halves come from one clock reading. Joining local_date_packed and local_time_packed instead
// could pair the old date with the new time at midnight.
std::uint64_t local_datetime_packed() {
    struct tm t {};
    if (!local_now(t)) return 0;
    const std::uint64_t date = static_cast<std::uint64_t>(t.tm_year + 1900) * 65536u +
                               static_cast<std::uint64_t>(t.tm_mon + 1) * 256u +
                               static_cast<std::uint64_t>(t.tm_mday);
    const std::uint64_t time = static_cast<std::uint64_t>(t.tm_hour) * 65536u +
                               static_cast<std::uint64_t>(t.tm_min) * 256u +
                               static_cast<std::uint64_t>(t.tm_sec);
    return date << 32 | time;
}

std::uint64_t datetime_normalize(std::uint64_t packed) {
    const std::int64_t secs = epoch_seconds(unpack(packed));
    std::int64_t days = secs / 86400;
    std::int64_t rest = secs % 86400;
    // Before 1970 the remainder is negative. For secs = -1, days 0 and rest -1 become day -1 and
    // 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    // The year has only 16 bits, so it is clamped at both ends; month, day and time stay as
    // computed.
    if (y < 0) y = 0;
    if (y > 0xFFFF) y = 0xFFFF;
    const std::uint64_t date = static_cast<std::uint64_t>(y) << 16 | std::uint64_t{m} << 8 | d;
    const std::uint64_t time = static_cast<std::uint64_t>(rest / 3600) << 16 |
                               static_cast<std::uint64_t>(rest / 60 % 60) << 8 |
                               static_cast<std::uint64_t>(rest % 60);
    return date << 32 | time;
}

std::uint32_t packed_time_to_seconds(std::uint32_t packed_time) {
    return (packed_time >> 16) * 3600u + ((packed_time >> 8) & 0xFF) * 60u + (packed_time & 0xFF);
}

std::string format_packed_time(std::uint32_t packed_time) {
    char buf[32];
    // Two digits is a minimum, not a limit: an hour of 100 prints as "100:05:09".
    std::snprintf(buf, sizeof buf, "%2.2d:%2.2d:%2.2d", static_cast<int>(packed_time >> 16),
                  static_cast<int>((packed_time >> 8) & 0xFF),
                  static_cast<int>(packed_time & 0xFF));
    return buf;
}

std::string format_now_stamp() {
    struct tm t {};
    // Clears whatever a failed call left, so the stamp is then the fixed "1900.01.00_00-00-00".
    if (!local_now(t)) t = {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%4.4d.%2.2d.%2.2d_%2.2d-%2.2d-%2.2d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

std::int64_t packed_datetime_to_seconds(std::uint64_t packed) {
    return epoch_seconds(unpack(packed)) + SECONDS_1970_FROM_YEAR_0;
}

std::int64_t parse_packed_time(std::string_view text, bool left_aligned) {
    // Measured before trimming, so surrounding blanks count toward the limit.
    if (text.size() > TIME_TEXT_MAX) return -1;
    text = trim(text);
    std::uint32_t parts[3] = {0, 0, 0};
    int count = 0;
    if (!split_parts(text, parts, count)) return -1;
    // Unfilled places stay 0. "1:02" right-aligned fills minute and second and returns 256 + 2 =
    // 258; left-aligned it fills hour and minute and returns 65536 + 512 = 66048.
    std::uint32_t hms[3] = {0, 0, 0};  // hour, minute, second
    for (int i = 0; i < count; ++i) {
        if (left_aligned)
            hms[i] = parts[i];
        else
            hms[3 - count + i] = parts[i];
    }
    return std::int64_t{hms[0]} * 65536 + std::int64_t{hms[1]} * 256 + hms[2];
}

std::int64_t parse_time_hundredths(std::string_view text) {
    if (text.size() > TIME_TEXT_MAX) return -1;
    text = trim(text);
    std::uint32_t hundredths = 0;
    const std::size_t dot = text.find('.');
    if (dot != std::string_view::npos) {
        const std::string_view frac = text.substr(dot + 1);
        // What precedes the dot must still hold a number: ".5" leaves an empty text, which
        // split_parts refuses.
        text = text.substr(0, dot);
        if (frac.empty() || frac.size() > TIME_TEXT_MAX) return -1;
        for (char c : frac)
            if (c < '0' || c > '9') return -1;
        // A decimal fraction: "5" is five tenths, "05" five hundredths, further digits are
        // below the resolution and dropped.
        hundredths = static_cast<std::uint32_t>(frac[0] - '0') * 10;
        // Later digits are cut, not rounded: "5.129" gives 12 hundredths.
        if (frac.size() > 1) hundredths += static_cast<std::uint32_t>(frac[1] - '0');
    }
    std::uint32_t parts[3] = {0, 0, 0};
    int count = 0;
    if (!split_parts(text, parts, count)) return -1;
    std::uint32_t hms[3] = {0, 0, 0};
    for (int i = 0; i < count; ++i) hms[3 - count + i] = parts[i];
    // Parts are at most 255 and hundredths at most 99, so the fields cannot overlap. "1:02.5"
    // gives 65536 + 512 + 50 = 66098.
    return (std::int64_t{hms[0]} << 24) + (std::int64_t{hms[1]} << 16) +
           (std::int64_t{hms[2]} << 8) + hundredths;
}

}  // namespace korvane
