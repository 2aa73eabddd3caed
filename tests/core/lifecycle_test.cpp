#include "app/lifecycle.h"

#include <gtest/gtest.h>

#include "sched/exit_table.h"
#include "sched/messages.h"

namespace korvane {
namespace {

TEST(ExitCode, NormalEndTellsThePlayedPercentage) {
    struct Case {
        std::uint32_t frame, all;
        int code;
    } cases[] = {
        {0, 1, 16},                       // before any song: position 0 of the initial length 1
        {25, 100, 41},                    // a quarter
        {50, 100, 66},                    // half way
        {100, 100, 116},                  // played to the end
        {250, 100, 116},                  // a position past a short or wrong length is clamped
        {4000000000u, 4000000000u, 116},  // no 32-bit overflow in the product
        {3, 0, 0},                        // no length: the code stays
    };
    for (const Case& c : cases)
        EXPECT_EQ(exit_code_for(0, c.frame, c.all), c.code) << c.frame << "/" << c.all;
    EXPECT_EQ(exit_code_for(6, 50, 100), 6);
    EXPECT_EQ(exit_code_for(11, 0, 1), 11);
}

TEST(ExitTable, RowsAndMessages) {
    EXPECT_EQ(exit_table_row(11)->message, "No file(s) found (empty playlist)!");
    EXPECT_FALSE(exit_table_row(11)->name_first);
    EXPECT_EQ(exit_table_row(6)->message, "Request for program termination");
    EXPECT_TRUE(exit_table_row(6)->name_first);
    EXPECT_EQ(exit_table_row(8)->message, "Soundcard init failed!");
    EXPECT_EQ(exit_table_row(15)->message, "");
    EXPECT_EQ(exit_table_row(16), nullptr);
    EXPECT_EQ(exit_table_row(-1), nullptr);
}

TEST(Messages, TextFromOutsideIsCleanedAndBounded) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    } cases[] = {
        {"plain.mp3", 64, "plain.mp3"},
        {"bell\a esc\x1b[31m", 64, "bell  esc [31m"},
        {"del\x7f", 64, "del "},
        {"c1 \xc2\x9b x", 64, "c1   x"},  // C1 CSI never reaches the terminal
        {"bad \xff byte", 64, "bad \xEF\xBF\xBD byte"},
        {"surrogate \xed\xa0\x80", 64, "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xc3\xa9t\xc3\xa9", 4, "\xc3\xa9t"},  // cut on a character boundary
        {"\xe6\x97\xa5\xe6\x9c\xac", 5, "\xe6\x97\xa5"},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_message(c.in, c.max), c.out) << c.in;
}

}  // namespace
}  // namespace korvane
