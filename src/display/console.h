#pragma once
// The console: the one screen of the program, its terminal, and the keys and mouse reports
// that come from it.
//
// Drawing goes into a cell buffer (or into another buffer set as the target); console_flush
// makes the terminal show the screen buffer, writing only what changed. Until the full-screen
// display starts (console_save_screen) the terminal stays a plain scrolling console and
// print_line writes ordinary lines.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "display/console_cells.h"
#include "display/console_output.h"
#include "display/key_decoder.h"
#include "display/key_ring.h"
#include "display/mouse.h"

namespace korvane {

inline constexpr int CONSOLE_DEFAULT_COLUMNS = 80;
inline constexpr int CONSOLE_DEFAULT_ROWS = 25;
inline constexpr int CONSOLE_MAX_COLUMNS = 1000;
inline constexpr int CONSOLE_MAX_ROWS = 500;

struct console_state {
    int in_fd = -1;
    int out_fd = -1;
    bool tty = false;          // the terminal was taken on (raw input)
    bool input_gone = false;   // end of input: no more keys will come
    bool full_screen = false;  // the alternate screen is shown
    int columns = CONSOLE_DEFAULT_COLUMNS;
    int rows = CONSOLE_DEFAULT_ROWS;
    cell_buffer screen;
    cell_buffer* target = nullptr;  // nullptr: the screen
    int line_row = 0;
    int saved_rows = 0;
    int saved_cursor_row = 0;
    cursor_request cursor;
    std::string title;
    terminal_shadow shadow;
    bool output_lost = false;  // a write to the terminal was cut short
    std::string out;           // the bytes of one flush
    key_ring keys;
    key_decoder decoder;
    mouse_state mouse;
    std::uint64_t bytes_flushed = 0;
};

console_state& the_console();

// Program start: takes the terminal on the given descriptors when they are one (raw input,
// application keypad) and reads the size. Without a terminal the console still works on its
// buffer, and plain lines go to out_fd. Returns 0, or -1 when there is no terminal.
int console_open(int in_fd, int out_fd);
// Leaves the full-screen display and puts the terminal back as it was.
void console_close();

// Reads the terminal size into columns and rows and sizes the screen buffer (cleared when
// the size changed).
void console_init();
// The terminal's size is the user's: the line count only picks the size asked for where the
// terminal cannot be resized, so this re-reads the size.
void console_set_lines(int n);
// Starts the full-screen display: the alternate screen (which keeps the user's screen as it
// was), no autowrap, mouse reports, cursor hidden.
void console_save_screen();
// Ends it: the user's screen comes back, the cursor is shown.
void console_restore_screen();
int console_cursor_row();
void console_set_cursor(int column, int row);
// 0x2000 hides the cursor; 7 a block, anything else an underline.
void console_cursor_shape(int shape);
void console_set_title(std::string_view utf8_title);
// Makes the terminal show the screen buffer: one write of what changed.
void console_flush();

// The buffer the primitives write into: nullptr for the screen itself.
void console_set_target(cell_buffer* buffer);
cell_buffer& console_target();

// The primitives on the current target.
void put_char(std::uint8_t attr, int column, int row, std::uint32_t ch);
int write_cp437(std::uint8_t attr, int column, int row, std::string_view text);
int write_text(std::uint8_t attr, int column, int row, std::string_view utf8_text, int width,
               std::uint8_t fill);
void write_cells(int column, int row, std::span<const std::uint16_t> characters,
                 std::span<const std::uint8_t> attributes);
void write_packed(int column, int row, std::span<const console_cell> packed);
void clear_screen();
void clear_run(int background, int column, int row, int count);
void set_foreground(std::uint8_t attr, int column, int row);
void set_background(int colour, int column, int row);
int get_background(int column, int row);
void scroll_up(int count);
// A plain line: into the screen in full-screen form, otherwise straight to the terminal
// (cleaned of controls) as an ordinary line.
void print_line(std::string_view utf8_text);
// The plain form's status row: the terminal's current line rewritten in place (only on a
// terminal and outside the full-screen display). The cells are cleaned like the screen's.
void console_write_status_row(std::span<const console_cell> cells);
void console_clear_status_row();
void save_region(std::span<std::uint16_t> characters, std::span<std::uint8_t> attributes);
void restore_region(std::span<const std::uint16_t> characters,
                    std::span<const std::uint8_t> attributes);

// Input.
void read_console_input();
// Decodes bytes as if they came from the terminal at now_ms (tests, and other byte sources).
void console_feed_input(std::span<const std::uint8_t> bytes, std::uint64_t now_ms);
bool key_pending();
// Waits for a key; 0 when the input has ended and none will come.
std::uint32_t key_get();
std::uint32_t key_peek();
std::uint16_t key_get_code();
std::uint16_t key_peek_code();
void key_push(std::uint32_t value);
void key_push_code(std::uint16_t code);
int key_take_if_pending(std::uint16_t code);
// For a thread that waits outside the key poll (a drive waiting for a pipe): looks at what was
// typed for a key of `codes`, leaving everything for the key poll (which decodes it as usual).
// 1 such a key came, 0 none, 2 a key is still being decoded (ask again shortly). Any thread.
int key_pending_among(std::span<const std::uint16_t> codes);
mouse_state& console_mouse();

}  // namespace korvane
