#pragma once
// The exit table: every way of ending the program has a code and a console message.
#include <string_view>

namespace korvane {

struct exit_row {
    std::string_view message;
    bool name_first;  // print the playing file's name above the message
};

inline constexpr int EXIT_NORMAL = 0;
inline constexpr int EXIT_ABNORMAL = 1;
inline constexpr int EXIT_FLOATING_POINT = 2;
inline constexpr int EXIT_ILLEGAL = 3;
inline constexpr int EXIT_CTRL_C = 4;
inline constexpr int EXIT_ACCESS = 5;
inline constexpr int EXIT_TERMINATE = 6;
inline constexpr int EXIT_CTRL_BREAK = 7;
inline constexpr int EXIT_SOUNDCARD = 8;
inline constexpr int EXIT_NO_MEMORY = 9;
inline constexpr int EXIT_NO_FILES = 11;
inline constexpr int EXIT_OUTPUT_FILE = 12;
inline constexpr int EXIT_DONE = 15;
inline constexpr int EXIT_PERCENT_BASE = 16;

// Rows 0 to 15; codes from 16 up have no row.
const exit_row* exit_table_row(int code);

}  // namespace korvane
