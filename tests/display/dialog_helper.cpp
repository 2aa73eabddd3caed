// Shows dialog windows over a known screen on the terminal it runs in, for the tests that run
// it inside tmux. Usage: dialog_helper question|password LOGFILE [SECRET]
//
// question: draws the screen and asks the exit question; each answer is logged, and "x" asks
// again; after a "yes" it ends.
// plain: as question, but on the plain scrolling console (a few printed lines, no full screen).
// password: asks for a password; on Enter logs whether the typed text equals SECRET (never the
// text itself) and ends.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "display/console.h"
#include "display/dialog.h"
#include "platform/clock.h"

using namespace korvane;

namespace {

FILE* g_log = nullptr;

void log_line(const std::string& s) {
    std::fprintf(g_log, "%s\n", s.c_str());
    std::fflush(g_log);
}

// Every row names itself, so that a test can tell the screen came back cell for cell.
void draw_screen() {
    clear_screen();
    const int rows = the_console().rows;
    for (int r = 0; r < rows; ++r) {
        char line[96];
        std::snprintf(line, sizeof line, "row %02d |", r);
        std::string text = line;
        for (int i = 0; i < 7; ++i) text += " behind" + std::to_string(i);
        write_text(static_cast<std::uint8_t>(0x10 + (r % 7)), 0, r, text, 0, 0);
    }
    console_cursor_shape(CURSOR_SHAPE_HIDDEN);
    console_flush();
}

// Runs the windows until none is open or the input ends.
void run_windows() {
    while (dialog_count() > 0) {
        if (the_console().input_gone) {
            dialog_close_all();
            return;
        }
        dialog_poll_keys();
        dialog_tick();
        if (dialog_count() > 0) platform::sleep_ms(5);
    }
}

int ask_questions() {
    for (int round = 1;; ++round) {
        bool yes = false;
        question(0, " Exit ", "Do you want to exit from Korvane?", [&] { yes = true; });
        log_line("shown " + std::to_string(round));
        run_windows();
        console_flush();
        log_line("closed " + std::to_string(round) + (yes ? " yes" : " no"));
        if (yes) return 0;
        // wait for "x" to ask again
        for (;;) {
            if (the_console().input_gone) return 1;
            if (!key_pending()) {
                platform::sleep_ms(5);
                continue;
            }
            const std::uint32_t k = key_get();
            if ((k & 0xFFFF) == 0x2D78) break;
        }
    }
}

int ask_password(const std::string& secret) {
    bool matched = false;
    bool entered = false;
    auto w = dialog_open(DLG_CONFIRM, " Login ", [&](dialog_window& win, std::uint16_t) {
        entered = true;
        const int item = dialog_find_input(win, 1);
        matched = dialog_input_text(win, item) == secret;
    });
    dialog_add_text(*w, 0, 0, -1, "Password:");
    dialog_add_input(*w, 1, DIN_PASSWORD, 0, -1, 24, "", 64);
    dialog_show(std::move(w));
    log_line("shown 1");
    run_windows();
    console_flush();
    log_line(std::string("closed ") + (entered ? (matched ? "match" : "differs") : "cancelled"));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    g_log = std::fopen(argv[2], "w");
    if (!g_log) return 2;
    if (console_open(STDIN_FILENO, STDOUT_FILENO) != 0) {
        log_line("no terminal");
        return 1;
    }
    const bool plain = std::strcmp(argv[1], "plain") == 0;
    if (plain) {
        for (int i = 0; i < 3; ++i) print_line("plain line " + std::to_string(i));
    } else {
        console_save_screen();
        draw_screen();
    }
    log_line("ready");
    int rc = 2;
    if (std::strcmp(argv[1], "question") == 0 || plain)
        rc = ask_questions();
    else if (std::strcmp(argv[1], "password") == 0)
        rc = ask_password(argc > 3 ? argv[3] : "");
    // the screen stays as restored until "q", for the test to read it
    log_line("restored");
    while (!the_console().input_gone) {
        if (key_pending() && (key_get() & 0xFFFF) == 0x1071) break;
        platform::sleep_ms(10);
    }
    console_close();
    log_line("end");
    std::fclose(g_log);
    return rc;
}
