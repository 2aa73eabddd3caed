#include "display/console.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/terminal.h"
#include "sched/messages.h"
#include "sched/timer.h"

namespace korvane {

namespace {

constexpr std::string_view KEYPAD_ON = "\x1b=";
constexpr std::string_view KEYPAD_OFF = "\x1b>";
constexpr std::string_view FULL_SCREEN_ON =
    "\x1b[?1049h"                        // alternate screen, cursor saved
    "\x1b[22;0t"                         // keep the title
    "\x1b[?7l"                           // no autowrap: the last cell may be written
    "\x1b[?1000h\x1b[?1003h\x1b[?1006h"  // mouse presses and motion, SGR reports
    "\x1b[>4;1m"                         // Ctrl+Tab, Ctrl+Enter and the like as their own sequences
    "\x1b[?25l";
// Undoes FULL_SCREEN_ON: the modes are reset before the alternate screen is left, and the title
// saved there is popped last.
constexpr std::string_view FULL_SCREEN_OFF =
    "\x1b[?1006l\x1b[?1003l\x1b[?1000l\x1b[>4m"
    "\x1b[0m\x1b[0 q\x1b[?7h\x1b[?25h"
    "\x1b[?1049l"
    "\x1b[23;0t";
constexpr std::size_t READ_CHUNK = 256;
constexpr int KEY_WAIT_STEP_MS = 10;

console_state g_console;

// Registers the bytes that would put the terminal back from its present state. It reads
// full_screen and tty, so call it after changing them. Callers register before switching a mode on
// and shorten the sequence only after switching it off, so that an interruption in between is
// still covered.
void update_restore_sequence() {
    // CAN first: a crash in the middle of a flush may have left a sequence unfinished
    std::string s = "\x18";
    if (g_console.full_screen) s += FULL_SCREEN_OFF;
    if (g_console.tty) s += KEYPAD_OFF;
    platform::terminal_set_restore_sequence(s);
}

void write_terminal(std::string_view bytes) {
    if (g_console.out_fd < 0 || bytes.empty()) return;
    if (platform::terminal_write(g_console.out_fd, bytes) != 0) {
        // The terminal took only part of it (it stopped reading for a while): what it shows
        // is unknown now, and the next flush draws everything again. Drawing only what
        // changes would leave the lost part stale for good.
        g_console.shadow.invalidate(g_console.columns, g_console.rows);
        g_console.output_lost = true;
    }
}

// One time stamp, in hundredths of a second, serves the whole batch. Events other than keys are
// taken as mouse events.
void handle_events(const std::vector<input_event>& events) {
    const std::uint32_t now_cs = static_cast<std::uint32_t>(platform::clock_ms() / 10);
    for (const input_event& e : events) {
        if (e.kind == input_event::KEY)
            g_console.keys.push(e.key);
        else
            mouse_apply(g_console.mouse, e.mouse, now_cs);
    }
}

// A continue is handled before a resize. It needs the shadow invalidated explicitly, because
// console_init does that only when the size has changed, while here the terminal's contents are
// unknown even at the same size.
void check_resize() {
    if (g_console.tty && platform::terminal_take_continued()) {
        // stopped and continued: the terminal may be in the shell's mode and on its screen
        platform::terminal_reapply_raw();
        write_terminal(KEYPAD_ON);
        if (g_console.full_screen) write_terminal(FULL_SCREEN_ON);
        g_console.shadow.invalidate(g_console.columns, g_console.rows);
        console_init();
        request_refresh(REFRESH_ALL);
        return;
    }
    if (!platform::terminal_take_resize()) return;
    console_init();
    request_refresh(REFRESH_ALL);
}

}  // namespace

console_state& the_console() {
    return g_console;
}

// Returns -1 when the descriptors are no terminal, yet the console stays usable: buffers get a
// size, and plain lines still go to out_fd.
int console_open(int in_fd, int out_fd) {
    g_console.in_fd = in_fd;
    g_console.out_fd = out_fd;
    g_console.input_gone = false;
    g_console.tty = platform::terminal_open(in_fd, out_fd) == 0;
    if (g_console.tty) {
        update_restore_sequence();
        write_terminal(KEYPAD_ON);
    }
    console_init();
    return g_console.tty ? 0 : -1;
}

void console_close() {
    // Must run while tty is still set, or the sequence that leaves the full screen would not be
    // written.
    if (g_console.full_screen) console_restore_screen();
    if (g_console.tty) {
        write_terminal(KEYPAD_OFF);
        platform::terminal_set_restore_sequence({});
        platform::terminal_close();
        g_console.tty = false;
    }
}

// Measures the terminal again and falls back to the default size when that fails. Buffers are
// touched only when the size differs, so repeated calls keep the screen's contents.
void console_init() {
    platform::terminal_size size;
    int columns = CONSOLE_DEFAULT_COLUMNS;
    int rows = CONSOLE_DEFAULT_ROWS;
    if (g_console.out_fd >= 0 && platform::terminal_get_size(g_console.out_fd, size)) {
        columns = std::clamp(size.columns, 1, CONSOLE_MAX_COLUMNS);
        rows = std::clamp(size.rows, 1, CONSOLE_MAX_ROWS);
    }
    g_console.columns = columns;
    g_console.rows = rows;
    if (g_console.screen.columns != columns || g_console.screen.rows != rows) {
        g_console.screen.resize(columns, rows);
        g_console.shadow.invalidate(columns, rows);
        g_console.line_row = std::min(g_console.line_row, rows - 1);
    }
}

// The argument has no effect; the size is taken from the terminal again.
void console_set_lines(int) {
    console_init();
}

void console_save_screen() {
    console_init();
    g_console.saved_rows = g_console.rows;
    g_console.saved_cursor_row = g_console.line_row;
    if (g_console.full_screen) return;
    g_console.full_screen = true;
    if (g_console.tty) {
        // Needs full_screen already set, and comes before the switch so the way back is registered
        // first.
        update_restore_sequence();
        write_terminal(FULL_SCREEN_ON);
    }
    g_console.shadow.invalidate(g_console.columns, g_console.rows);
    g_console.line_row = 0;
}

void console_restore_screen() {
    if (!g_console.full_screen) return;
    g_console.full_screen = false;
    if (g_console.tty) write_terminal(FULL_SCREEN_OFF);
    update_restore_sequence();
    g_console.line_row = g_console.saved_cursor_row;
}

// Full-screen drawing and line output keep separate positions; this picks the one in use.
int console_cursor_row() {
    return g_console.full_screen ? g_console.cursor.row : g_console.line_row;
}

void console_set_cursor(int column, int row) {
    g_console.cursor.column = column;
    g_console.cursor.row = row;
}

void console_cursor_shape(int shape) {
    g_console.cursor.shape = shape;
}

// In full screen the title is only stored, and console_flush passes it to the renderer; otherwise
// it is sent at once.
void console_set_title(std::string_view utf8_title) {
    g_console.title.assign(utf8_title.substr(0, 900));
    if (!g_console.full_screen && g_console.tty) {
        std::string out = "\x1b]2;" + sanitize_title(g_console.title, 240) + "\x07";
        write_terminal(out);
    }
}

void console_flush() {
    check_resize();
    if (!g_console.full_screen) return;
    g_console.out.clear();
    // A sequence cut off by a lost write is cancelled before anything else is drawn.
    if (std::exchange(g_console.output_lost, false)) g_console.out.push_back('\x18');
    render_flush(g_console.screen, g_console.shadow, g_console.cursor, g_console.title,
                 g_console.out);
    g_console.bytes_flushed += g_console.out.size();
    if (g_console.tty) write_terminal(g_console.out);
}

// Null selects the console's own screen again. Only the pointer is kept, so the buffer must live
// for as long as it is the target.
void console_set_target(cell_buffer* buffer) {
    g_console.target = buffer;
}
cell_buffer& console_target() {
    return g_console.target ? *g_console.target : g_console.screen;
}

// This and the drawing calls below forward to the overloads that take a buffer, so they follow
// console_set_target and write nothing to the terminal themselves.
void put_char(std::uint8_t attr, int column, int row, std::uint32_t ch) {
    put_char(console_target(), attr, column, row, ch);
}
int write_cp437(std::uint8_t attr, int column, int row, std::string_view text) {
    return write_cp437(console_target(), attr, column, row, text);
}
int write_text(std::uint8_t attr, int column, int row, std::string_view utf8_text, int width,
               std::uint8_t fill) {
    return write_text(console_target(), attr, column, row, utf8_text, width, fill);
}
void write_cells(int column, int row, std::span<const std::uint16_t> characters,
                 std::span<const std::uint8_t> attributes) {
    write_cells(console_target(), column, row, characters, attributes);
}
void write_packed(int column, int row, std::span<const console_cell> packed) {
    write_packed(console_target(), column, row, packed);
}
void clear_screen() {
    clear_screen(console_target());
}
void clear_run(int background, int column, int row, int count) {
    clear_run(console_target(), background, column, row, count);
}
void set_foreground(std::uint8_t attr, int column, int row) {
    set_foreground(console_target(), attr, column, row);
}
void set_background(int colour, int column, int row) {
    set_background(console_target(), colour, column, row);
}
int get_background(int column, int row) {
    return get_background(console_target(), column, row);
}
void scroll_up(int count) {
    scroll_up(console_target(), count);
}

// With a full screen or a target set, the line goes into that buffer. Otherwise it is written even
// when the output is no terminal, so redirected output still gets its lines.
void print_line(std::string_view utf8_text) {
    if (g_console.full_screen || g_console.target) {
        print_line(console_target(), g_console.line_row, utf8_text);
        return;
    }
    // An ordinary line of the scrolling console, with the controls of the text made harmless.
    std::string line = sanitize_title(utf8_text, 4096);
    line.push_back('\n');
    write_terminal(line);
}

// Redraws the current line in place: it starts with a carriage return and sends no newline.
// Outside a terminal or in full screen it does nothing.
void console_write_status_row(std::span<const console_cell> cells) {
    if (!g_console.tty || g_console.full_screen) return;
    cell_buffer row;
    row.resize(static_cast<int>(std::min<std::size_t>(cells.size(), CONSOLE_MAX_COLUMNS)), 1);
    write_packed(row, 0, 0, cells.first(static_cast<std::size_t>(row.columns)));
    std::string out = "\r";
    // -1 matches no attribute, so the first cell always sends its colours; later cells do so only
    // on a change.
    int attr = -1;
    for (int c = 0; c < row.columns; ++c) {
        const console_cell cell = rendered_cell(row, c, 0);
        if (cell_is_continuation(cell)) continue;
        if (cell_attr(cell) != attr) {
            attr = cell_attr(cell);
            append_sgr(out, static_cast<std::uint8_t>(attr));
        }
        append_utf8(out, cell_char(cell) ? cell_char(cell) : u' ');
    }
    // Colours are reset before the erase, so the rest of the line is not filled with the last
    // cell's background.
    out += "\x1b[0m\x1b[K";
    write_terminal(out);
}

void console_clear_status_row() {
    if (!g_console.tty || g_console.full_screen) return;
    write_terminal("\r\x1b[K");
}

void save_region(std::span<std::uint16_t> characters, std::span<std::uint8_t> attributes) {
    save_region(console_target(), characters, attributes);
}
void restore_region(std::span<const std::uint16_t> characters,
                    std::span<const std::uint8_t> attributes) {
    restore_region(console_target(), characters, attributes);
}

// Takes bytes from the caller instead of the terminal, with the same decoding. It does not call
// the decoder's tick, so a held ESC waits for the next read_console_input.
void console_feed_input(std::span<const std::uint8_t> bytes, std::uint64_t now_ms) {
    std::vector<input_event> events;
    g_console.decoder.feed(bytes, now_ms, events);
    handle_events(events);
}

// Bytes that a thread outside the key poll (a drive waiting for a pipe) took from the terminal
// to look for an exit key; the key poll's next read decodes them first, in their order. The
// mutex also covers every read of the terminal, so that no byte overtakes another.
struct early_input {
    std::mutex mutex;
    std::vector<std::uint8_t> bytes;
    key_decoder decoder;  // the onlooker's own: the key ring and the mouse stay the poll's
    bool exit_seen = false;
};
early_input& early() {
    static early_input e;
    return e;
}

void read_console_input() {
    check_resize();
    std::vector<input_event> events;
    std::vector<std::uint8_t> taken;
    {
        early_input& e = early();
        std::lock_guard lock(e.mutex);
        taken.swap(e.bytes);
        e.exit_seen = false;
        e.decoder.reset();
        if (g_console.tty && !g_console.input_gone) {
            std::uint8_t buf[READ_CHUNK];
            // at most a few chunks per call, so a flood of input cannot hold the caller
            for (int i = 0; i < 8; ++i) {
                const long n = platform::terminal_read(g_console.in_fd, buf, sizeof buf);
                if (n < 0) {
                    g_console.input_gone = true;
                    break;
                }
                if (n == 0) break;
                taken.insert(taken.end(), buf, buf + n);
            }
        }
    }
    if (!taken.empty()) g_console.decoder.feed(taken, platform::clock_ms(), events);
    g_console.decoder.tick(platform::clock_ms(), events);
    handle_events(events);
}

bool key_pending() {
    read_console_input();
    return !g_console.keys.empty();
}

// Blocks until a key arrives, waking every 10 ms or so to poll resizes and the decoder's timeout.
// Returns 0 only without usable input, once the queue is empty and the decoder holds nothing, so
// callers must not treat 0 as a reason to ask again forever.
std::uint32_t key_get() {
    for (;;) {
        read_console_input();
        if (!g_console.keys.empty()) return g_console.keys.pop();
        if (!g_console.tty || g_console.input_gone) {
            if (g_console.decoder.held() == 0) return 0;
            platform::sleep_ms(KEY_WAIT_STEP_MS);  // let a held ESC run out
            continue;
        }
        platform::terminal_wait_input(g_console.in_fd, KEY_WAIT_STEP_MS);
    }
}

std::uint32_t key_peek() {
    read_console_input();
    return g_console.keys.peek();
}
std::uint16_t key_get_code() {
    return static_cast<std::uint16_t>(key_get() & 0xFFFF);
}
std::uint16_t key_peek_code() {
    return static_cast<std::uint16_t>(key_peek() & 0xFFFF);
}
// A key that did not come through the terminal wakes the key poll all the same.
void key_push(std::uint32_t value) {
    g_console.keys.push(value);
    raise_event(EV_KEYBOARD);
}
void key_push_code(std::uint16_t code) {
    g_console.keys.push(code);
    raise_event(EV_KEYBOARD);
}

int key_pending_among(std::span<const std::uint16_t> codes) {
    early_input& e = early();
    std::lock_guard lock(e.mutex);
    std::vector<input_event> events;
    if (g_console.tty && !g_console.input_gone) {
        std::uint8_t buf[READ_CHUNK];
        const long n = platform::terminal_read(g_console.in_fd, buf, sizeof buf);
        if (n > 0) {
            // The key poll decodes these bytes: it is told, as the terminal no longer is.
            raise_event(EV_KEYBOARD);
            e.bytes.insert(e.bytes.end(), buf, buf + n);
            e.decoder.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)),
                           platform::clock_ms(), events);
        }
    }
    e.decoder.tick(platform::clock_ms(), events);
    for (const input_event& ev : events)
        for (std::uint16_t c : codes)
            if (ev.kind == input_event::KEY && (ev.key & 0xFFFF) == c) e.exit_seen = true;
    if (e.exit_seen) return 1;
    return e.decoder.held() > 0 ? 2 : 0;
}

int key_take_if_pending(std::uint16_t code) {
    read_console_input();
    const bool taken = g_console.keys.take_if_pending(code);
    // Other keys read meanwhile wait in the ring for the key poll.
    if (!g_console.keys.empty()) raise_event(EV_KEYBOARD);
    return taken ? 1 : 0;
}

mouse_state& console_mouse() {
    return g_console.mouse;
}

}  // namespace korvane
