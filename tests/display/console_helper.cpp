// Draws a known screen on the terminal it runs in and logs the keys it gets, for the tests
// that run it inside tmux. Usage: console_helper draw|crash LOGFILE
// 'q' quits normally; in crash mode 'c' crashes with SIGSEGV.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sched/messages.h"
#include "display/console.h"
#include "platform/clock.h"
#include "platform/terminal.h"

using namespace korvane;

namespace {

// Opens the console, paints one fixed picture and then loops, polling for refresh requests and
// keys with a 5 ms pause while no key waits. Progress goes to the log and is flushed line by line,
// so a test that waits on the log can follow the running process. A full refresh request paints
// the picture again. The quit key leaves the loop and closes the console in order, while the crash
// path leaves through a signal handler that restores the terminal itself.
FILE* g_log = nullptr;

void draw() {
    clear_screen();
    const int w = the_console().columns;
    const int h = the_console().rows;
    // a box of code page 437 lines
    std::string top = "\xda", mid = "\xb3", bottom = "\xc0";
    for (int i = 0; i < 18; ++i) {
        top += '\xc4';
        bottom += '\xc4';
    }
    top += '\xbf';
    bottom += '\xd9';
    write_cp437(0x1F, 0, 0, top);
    write_cp437(0x1F, 0, 1, "\xb3");
    write_text(0x1E, 1, 1, " Korvane test", 18, ' ');
    write_cp437(0x1F, 19, 1, "\xb3");
    write_cp437(0x1F, 0, 2, bottom);
    write_text(0x0A, 0, 3, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e wide", 0, 0);
    write_text(0x0C, 0, 4,
               "esc:\x1b[2J\x07"
               "end",
               0, 0);
    write_text(0x0D, 0, 5, "emoji:\xf0\x9f\x8e\xb5!", 0, 0);
    write_text(0x07, 0, 6, "size " + std::to_string(w) + "x" + std::to_string(h), 0, 0);
    const std::string br = "bottom-right";
    // The text is 12 characters long: at 80 columns it starts in column 68 and ends in column 79,
    // so it fills the very last cell of the screen.
    write_text(0x70, w - static_cast<int>(br.size()), h - 1, br, 0, 0);
    console_set_title("Korvane helper");
    console_cursor_shape(CURSOR_SHAPE_HIDDEN);
    console_flush();
}

void on_crash(int) {
    platform::terminal_restore_raw();
    // _exit skips exit handlers and stdio flushing, which must not run inside a signal handler.
    _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const bool crash_mode = std::strcmp(argv[1], "crash") == 0;
    g_log = std::fopen(argv[2], "w");
    if (!g_log) return 2;
    if (crash_mode) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_crash;
        sigaction(SIGSEGV, &sa, nullptr);
    }
    if (console_open(STDIN_FILENO, STDOUT_FILENO) != 0) {
        std::fprintf(g_log, "no terminal\n");
        return 1;
    }
    console_save_screen();
    draw();
    // Logged after draw() has flushed, so a test that sees "ready" can read the picture.
    std::fprintf(g_log, "pid %d\nready\n", static_cast<int>(getpid()));
    std::fflush(g_log);
    for (;;) {
        if (take_refresh_requests() & REFRESH_ALL) {
            draw();
            std::fprintf(g_log, "redrawn %dx%d\n", the_console().columns, the_console().rows);
            std::fflush(g_log);
        }
        if (!key_pending()) {
            platform::sleep_ms(5);
            continue;
        }
        const std::uint32_t k = key_get();
        std::fprintf(g_log, "%08x\n", k);
        std::fflush(g_log);
        // Only the low 16 bits are compared, because the upper half can carry the character as
        // well.
        if ((k & 0xFFFF) == 0x1071) break;
        if (crash_mode && (k & 0xFFFF) == 0x2E63) raise(SIGSEGV);
    }
    console_close();
    std::fprintf(g_log, "closed\n");
    std::fclose(g_log);
    return 0;
}
