#pragma once
// The terminal under the console: raw mode, size, resize notices, reads and the writes of
// a flush, and putting everything back on every way out.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvane::platform {

struct terminal_size {
    int columns = 0;
    int rows = 0;
};

// Takes the terminal on in_fd/out_fd: saves its mode, switches to raw input (no echo, no line
// editing, no signal keys; output processing stays on), installs the SIGWINCH notice and an
// exit-time restore. 0 on success, -1 when in_fd is not a terminal (nothing changed).
int terminal_open(int in_fd, int out_fd);
// Puts the terminal back (the restore sequence, then the saved mode) and forgets it.
void terminal_close();
bool terminal_is_open();

// The bytes that undo the modes the console switched on (leave the alternate screen, show
// the cursor, ...). Written by terminal_restore_raw before the saved mode is set again.
void terminal_set_restore_sequence(std::string_view bytes);

// Async-signal-safe: writes the prepared restore sequence with write(2) and sets the saved
// termios with tcsetattr. Nothing else; callable from a crash handler, and more than once.
void terminal_restore_raw();

// After the process was stopped and continued the shell may have put the terminal back into
// its own mode: true once after each SIGCONT.
bool terminal_take_continued();
// Sets raw input again (after a continue).
void terminal_reapply_raw();

// The keyboard when standard input carries data: the process's controlling terminal
// (/dev/tty), opened for reading and writing, when standard input is not a terminal itself
// and there is one. -1 otherwise. The descriptor stays open for the rest of the run.
int terminal_open_keyboard_in_place_of_stdin();

// A descriptor that becomes readable at each resize or continue (after terminal_open; -1
// before), so that a thread sleeping in poll hears of them; platform::fd_drain takes the
// notice back (the flags above stay for terminal_take_resize and terminal_take_continued).
int terminal_notice_fd();

bool terminal_get_size(int fd, terminal_size& size);
// True once after each SIGWINCH.
bool terminal_take_resize();

// Writes all bytes (one write(2) unless the terminal takes them in parts). 0 or -1.
int terminal_write(int fd, std::string_view bytes);
// Reads what is available without waiting: the byte count, 0 for nothing, -1 at end of
// input or on an error.
long terminal_read(int fd, std::uint8_t* buf, std::size_t size);
// Waits up to timeout_ms for input: 1 readable, 0 timed out, -1 error.
int terminal_wait_input(int fd, int timeout_ms);

// One key press read from fd (a terminal in any mode, a pipe or a file), waiting for it as long
// as it takes. A lone ESC byte is the Escape key; ESC followed at once by more bytes is another
// key's sequence (its bytes are taken too). The end of the input, or an error, is `ended`.
enum class terminal_key { escape, other, ended };
terminal_key terminal_wait_key(int fd);

}  // namespace korvane::platform
