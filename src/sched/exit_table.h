#pragma once
// The exit table: every way of ending the program has a code and a console message.
#include <cstdint>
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

// The process exit code for an exit-handler code: a normal end (0) tells how far the last song
// had played, 16 + 0..100.
int exit_code_for(int code, std::uint32_t frame_num, std::uint32_t all_frames);

// Every way of ending the program goes through the exit handler the program installs at
// start-up (it stops the threads, closes the devices and saves what is to be saved). Any layer
// may end the program with exit_program; without a handler (a test of one layer) the process
// ends at once with the code.
using exit_handler_fn = void (*)(int code);  // never returns
void set_exit_handler(exit_handler_fn handler);
[[noreturn]] void exit_program(int code);

// Remembers the playing file's name where a crash handler can print it without allocating
// (the playback thread writes it, a signal handler may read it).
void lifecycle_note_playing(std::string_view filename);
// The name last noted; safe to call from a signal handler.
std::string_view exit_playing_name();

}  // namespace korvane
