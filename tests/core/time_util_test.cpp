/*
 * Checks the parsing, calendar arithmetic, formatting and clock reading of packed times against
 * fixed tables and against independent references: timegm and gmtime_r for the calendar, the date
 * command for the current time. Small helpers build the packed values, so the tables stay readable
 * and no function under test produces its own expected result. The tests share no state, and the
 * one that needs a fixed time puts a fake clock in place for its own scope.
 */
#include "sched/time_util.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <random>
#include <string>

#include "platform/clock.h"

namespace korvane {
namespace {

// One byte each for minutes and seconds, with hours above them: 1:02:03 is 65536 + 512 + 3 =
// 66051. Fields up to 255 stay apart; a larger one would spill into its neighbour.
constexpr std::int64_t packed_hms(std::int64_t h, std::int64_t m, std::int64_t s) {
    return h * 65536 + m * 256 + s;
}
// The same layout moved up one byte to make room for hundredths, so 3.50 s is 3 * 256 + 50 = 818.
constexpr std::int64_t packed_cs(std::int64_t h, std::int64_t m, std::int64_t s, std::int64_t c) {
    return (h << 24) + (m << 16) + (s << 8) + c;
}
// The date fills the upper 32 bits and the time the lower 32. Fields are not range-checked, which
// lets the tests build dates such as month 13 or day 0.
constexpr std::uint64_t packed_dt(std::uint64_t y, std::uint64_t mo, std::uint64_t d,
                                  std::uint64_t h, std::uint64_t mi, std::uint64_t s) {
    return (y << 16 | mo << 8 | d) << 32 | (h << 16 | mi << 8 | s);
}

// The left flag decides which end short input is aligned to: "1:02" is 0:01:02 without it and
// 1:02:00 with it. With all three fields given it makes no difference. Valid results are not
// negative, so -1 can stand for refusal.
TEST(TimeParse, PackedTimeTable) {
    struct row {
        std::string text;
        bool left;
        std::int64_t want;
    };
    // A field's limit is its value, 255, and not its digit count, so leading zeros pass. The text
    // as a whole has a limit too: 296 characters are accepted and 297 refused.
    const row rows[] = {
        {"1:02", false, packed_hms(0, 1, 2)},
        {"1:02", true, packed_hms(1, 2, 0)},
        {"1:02:03", false, packed_hms(1, 2, 3)},
        {"1:02:03", true, packed_hms(1, 2, 3)},
        {"45", false, packed_hms(0, 0, 45)},
        {"45", true, packed_hms(45, 0, 0)},
        {"0", false, 0},
        {" 7:30 ", true, packed_hms(7, 30, 0)},
        {"255:255:255", false, packed_hms(255, 255, 255)},
        {"256", false, -1},
        {"1:256", false, -1},
        {"1:2:3:4", false, -1},
        {"1:2:3:4", true, -1},
        {"", false, -1},
        {":", false, -1},
        {"1::2", false, -1},
        {"1:", false, -1},
        {"12a", false, -1},
        {"-1", false, -1},
        {"1.5", false, -1},
        {"00000000000000000000000000000000000000012", false, 12},
        {std::string(296, '0'), false, 0},
        {std::string(297, '0'), false, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("\"" + r.text + "\" left=" + std::to_string(r.left));
        EXPECT_EQ(parse_packed_time(r.text, r.left), r.want);
    }
}

// Fields align to the right here, so "45" is seconds. The fraction is read by place: .5 gives 50
// and .05 gives 5. Further digits are cut and not rounded, so 3.999 stays at 99 hundredths and
// does not carry into the seconds. A dot needs digits on both sides.
TEST(TimeParse, HundredthsTable) {
    struct row {
        std::string text;
        std::int64_t want;
    };
    // The length limit counts the dot and the fraction: 294 zeros plus ".5" make 296 characters
    // and pass, one zero more is refused.
    const row rows[] = {
        {"3.5", packed_cs(0, 0, 3, 50)},
        {"3.05", packed_cs(0, 0, 3, 5)},
        {"3.50", packed_cs(0, 0, 3, 50)},
        {"3.0", packed_cs(0, 0, 3, 0)},
        {"3.999", packed_cs(0, 0, 3, 99)},
        {"2:03", packed_cs(0, 2, 3, 0)},
        {"45", packed_cs(0, 0, 45, 0)},
        {"1:02:03.04", packed_cs(1, 2, 3, 4)},
        {"1:02:03.4", packed_cs(1, 2, 3, 40)},
        {"255:255:255.99", packed_cs(255, 255, 255, 99)},
        {"256", -1},
        {"0:256:0", -1},
        {"1:2:3:4", -1},
        {"1:2:3.4.5", -1},
        {"3.", -1},
        {".5", -1},
        {"3.x", -1},
        {"", -1},
        {"a", -1},
        {std::string(294, '0') + ".5", packed_cs(0, 0, 0, 50)},
        {std::string(295, '0') + ".5", -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("\"" + r.text + "\"");
        EXPECT_EQ(parse_time_hundredths(r.text), r.want);
    }
}

TEST(TimeCalendar, SecondsSinceYearZero) {
    EXPECT_EQ(packed_datetime_to_seconds(packed_dt(1970, 1, 1, 0, 0, 0)), 62167219200);
    EXPECT_EQ(packed_datetime_to_seconds(packed_dt(0, 1, 1, 0, 0, 0)), 0);
    // January's 31 days and February's 29 come before 1 March.
    EXPECT_EQ(packed_datetime_to_seconds(packed_dt(0, 3, 1, 0, 0, 0)), 60 * 86400)
        << "year 0 is a leap year";
    // Against the C library's own calendar.
    std::mt19937 rng(7);
    // The fixed seed gives the same 2000 dates on each run, in the years 1800 to 2199. Days stop
    // at 28 so that every date exists in every month.
    for (int i = 0; i < 2000; ++i) {
        struct tm t {};
        t.tm_year = static_cast<int>(rng() % 400) + 1800 - 1900;
        t.tm_mon = static_cast<int>(rng() % 12);
        t.tm_mday = static_cast<int>(rng() % 28) + 1;
        t.tm_hour = static_cast<int>(rng() % 24);
        t.tm_min = static_cast<int>(rng() % 60);
        t.tm_sec = static_cast<int>(rng() % 60);
        // timegm may rewrite the structure it is given, so it gets a copy and the packed value is
        // built from the untouched fields.
        struct tm copy = t;
        // timegm counts from 1970 in UTC, negative before that; adding the 719528 days from year 0
        // to 1970, in seconds, moves it to the same origin.
        const std::int64_t want = static_cast<std::int64_t>(timegm(&copy)) + 62167219200;
        const auto packed =
            packed_dt(static_cast<unsigned>(t.tm_year + 1900), static_cast<unsigned>(t.tm_mon + 1),
                      static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour),
                      static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec));
        ASSERT_EQ(packed_datetime_to_seconds(packed), want)
            << t.tm_year + 1900 << "-" << t.tm_mon + 1;
    }
}

// Overflow carries upwards from the seconds: 25:61:61 becomes 62 minutes and 1 second, then 26
// hours and 2 minutes, then the next day at 02:02:01. Day 0 steps back to the last day of the
// month before. The rows for 2000 and 2100 cover the century rule for leap years.
TEST(TimeCalendar, NormalisingCarriesThroughTheCalendar) {
    struct row {
        std::uint64_t in, want;
    };
    const row rows[] = {
        {packed_dt(2023, 12, 31, 23, 59, 60), packed_dt(2024, 1, 1, 0, 0, 0)},
        {packed_dt(2024, 2, 30, 0, 0, 0), packed_dt(2024, 3, 1, 0, 0, 0)},
        {packed_dt(2023, 2, 29, 0, 0, 0), packed_dt(2023, 3, 1, 0, 0, 0)},
        {packed_dt(2100, 2, 29, 0, 0, 0), packed_dt(2100, 3, 1, 0, 0, 0)},
        {packed_dt(2000, 2, 29, 0, 0, 0), packed_dt(2000, 2, 29, 0, 0, 0)},
        {packed_dt(2023, 13, 1, 0, 0, 0), packed_dt(2024, 1, 1, 0, 0, 0)},
        {packed_dt(2023, 1, 1, 25, 61, 61), packed_dt(2023, 1, 2, 2, 2, 1)},
        {packed_dt(2023, 3, 0, 0, 0, 0), packed_dt(2023, 2, 28, 0, 0, 0)},
        {packed_dt(2023, 1, 255, 255, 255, 255), 0},  // filled in below from the C library
    };
    for (const row& r : rows) {
        std::uint64_t want = r.want;
        // Zero marks the row whose result is computed here; no other row expects 0. With every
        // small field at 255 the carry gives 2023-09-22 19:19:15.
        if (want == 0) {
            struct tm t {};
            t.tm_year = 2023 - 1900;
            t.tm_mon = 0;
            t.tm_mday = 255;
            t.tm_hour = 255;
            t.tm_min = 255;
            t.tm_sec = 255;
            const time_t s = timegm(&t);
            struct tm o {};
            gmtime_r(&s, &o);
            want = packed_dt(static_cast<unsigned>(o.tm_year + 1900),
                             static_cast<unsigned>(o.tm_mon + 1), static_cast<unsigned>(o.tm_mday),
                             static_cast<unsigned>(o.tm_hour), static_cast<unsigned>(o.tm_min),
                             static_cast<unsigned>(o.tm_sec));
        }
        EXPECT_EQ(datetime_normalize(r.in), want) << std::hex << r.in;
    }
}

TEST(TimeFormat, PackedTimesAndSeconds) {
    EXPECT_EQ(format_packed_time(static_cast<std::uint32_t>(packed_hms(1, 2, 3))), "01:02:03");
    EXPECT_EQ(format_packed_time(0), "00:00:00");
    // Hours take a third digit when they need it; two is only the minimum width.
    EXPECT_EQ(format_packed_time(static_cast<std::uint32_t>(packed_hms(123, 59, 9))), "123:59:09");
    EXPECT_EQ(packed_time_to_seconds(static_cast<std::uint32_t>(packed_hms(1, 2, 3))), 3723u);
    EXPECT_EQ(packed_time_to_seconds(static_cast<std::uint32_t>(packed_hms(0, 0, 59))), 59u);
}

// Returns an empty string when the command cannot start or prints nothing, which then fails the
// comparison with the stamp. The line end is stripped because the stamp has none.
std::string run_date() {
    FILE* p = popen("date +%Y.%m.%d_%H-%M-%S", "r");
    if (!p) return {};
    char buf[64] = {};
    const bool ok = fgets(buf, sizeof buf, p) != nullptr;
    pclose(p);
    std::string s = ok ? buf : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

TEST(TimeFormat, NowStampAgreesWithTheDateTool) {
    // "dddd.dd.dd_dd-dd-dd"
    auto shaped = [](const std::string& s) {
        const std::string pattern = "dddd.dd.dd_dd-dd-dd";
        // Checking the length first keeps the loop below from reading past the end of the shorter
        // string.
        if (s.size() != pattern.size()) return false;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (pattern[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != pattern[i]) return false;
        }
        return true;
    };
    // The second may turn between the two readings; a few tries settle it.
    std::string mine, theirs;
    for (int attempt = 0; attempt < 5; ++attempt) {
        mine = format_now_stamp();
        theirs = run_date();
        if (mine == theirs) break;
    }
    EXPECT_TRUE(shaped(mine)) << mine;
    EXPECT_EQ(mine, theirs);
    // The packed forms tell the same time.
    const std::uint64_t both = local_datetime_packed();
    const auto date = static_cast<std::uint32_t>(both >> 32);
    const auto time = static_cast<std::uint32_t>(both);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%4.4u.%2.2u.%2.2u_%s", date >> 16, (date >> 8) & 0xFF,
                  date & 0xFF, format_packed_time(time).c_str());
    std::string packed_text = buf;
    // The packed time is formatted with colons, while the stamp has dashes there.
    for (char& c : packed_text)
        if (c == ':') c = '-';
    const std::string again = format_now_stamp();
    // The packed reading lies between the two stamps, so it may match either one if the second
    // turned in between.
    EXPECT_TRUE(packed_text == mine || packed_text == again) << packed_text;
    EXPECT_GE(local_date_packed(), date);
    EXPECT_LT(local_time_packed(), 24u * 65536u);
}

TEST(TimeClock, FollowsThePlatformClock) {
    platform::FakeClock fake(123456, false);
    // Declared after the fake clock, so it is destroyed before the clock it refers to.
    platform::ScopedClock scoped(fake);
    EXPECT_EQ(clock_ms(), 123456u);
    EXPECT_EQ(clock_us(), 123456000u);
    // Hundredths are cut, not rounded: 123456 ms is 12345.6 hundredths.
    EXPECT_EQ(clock_cs(), 12345u);
    fake.advance_ms(1000);
    EXPECT_EQ(clock_ms(), 124456u);
}

}  // namespace
}  // namespace korvane
