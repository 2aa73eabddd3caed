// The console on a pseudo-terminal in this process: what a flush and the restore write, the
// terminal mode before and after, keys read from the terminal, a resize.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "sched/messages.h"
#include "display/console.h"
#include "platform/clock.h"
#include "platform/terminal.h"

namespace korvane {
namespace {

class PtyConsole : public ::testing::Test {
  protected:
    void SetUp() override {
        struct winsize ws = {};
        ws.ws_col = 40;
        ws.ws_row = 12;
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    }
    void TearDown() override {
        console_close();
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    // Everything the console wrote so far.
    std::string drain() {
        std::string out;
        char buf[4096];
        for (;;) {
            struct pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) break;
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // Reads until the decoder holds n bytes (the pty hands them over a moment later); bounded.
    static bool wait_held(std::size_t n) {
        for (int i = 0; i < 200; ++i) {
            read_console_input();
            if (the_console().decoder.held() == n) return true;
            usleep(10 * 1000);
        }
        return false;
    }
    void type(const std::string& s) {
        ASSERT_EQ(write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    struct termios mode() {
        struct termios t;
        tcgetattr(slave_, &t);
        return t;
    }
    int master_ = -1, slave_ = -1;
};

TEST_F(PtyConsole, FlushRestoreAndTerminalMode) {
    ASSERT_EQ(console_open(slave_, slave_), 0);
    EXPECT_EQ(mode().c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(the_console().columns, 40);
    EXPECT_EQ(the_console().rows, 12);
    console_save_screen();
    write_text(0x1E, 3, 2, "on the pty", 0, 0);
    console_flush();
    const std::string shown = drain();
    EXPECT_NE(shown.find("\x1b="), std::string::npos);
    EXPECT_NE(shown.find("\x1b[?1049h"), std::string::npos);
    EXPECT_NE(shown.find("on the pty"), std::string::npos);
    console_flush();  // nothing changed: nothing written
    EXPECT_EQ(drain(), "");

    // the crash handler's restore: a prepared string and the saved mode, nothing else
    platform::terminal_restore_raw();
    const std::string restore = drain();
    EXPECT_EQ(restore.find("\x18"), 0u);
    EXPECT_NE(restore.find("\x1b[?1049l"), std::string::npos);
    EXPECT_NE(restore.find("\x1b[?25h"), std::string::npos);
    EXPECT_NE(restore.find("\x1b[?1000l"), std::string::npos);
    EXPECT_NE(restore.find("\x1b>"), std::string::npos);
    const struct termios t = mode();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
}

TEST_F(PtyConsole, KeysAndResize) {
    // the decoder's times come from this clock, so the pauses below are exact
    platform::FakeClock clock(1000, false);
    platform::ScopedClock use(clock);
    ASSERT_EQ(console_open(slave_, slave_), 0);
    console_save_screen();
    drain();
    type("\x1b[Ax");
    EXPECT_EQ(key_get(), 0x48E0u);
    EXPECT_EQ(key_get(), 0x00782D78u);
    // a sequence split over two reads with a pause between: still one key
    type("\x1b[1;");
    EXPECT_FALSE(key_pending());
    clock.advance_ms(SEQUENCE_TIMEOUT_MS - 1);
    EXPECT_FALSE(key_pending());
    type("5B");
    EXPECT_EQ(key_get(), 0x91E0u);
    // a lone Escape, after its pause
    type("\x1b");
    ASSERT_TRUE(wait_held(1));
    clock.advance_ms(ESC_TIMEOUT_MS - 1);
    EXPECT_FALSE(key_pending());
    clock.advance_ms(1);
    EXPECT_EQ(key_get(), 0x001B011Bu);
    // a mouse report goes to the mouse state, not the ring
    console_mouse().event_mark = false;
    type("\x1b[<0;7;3M");
    for (int i = 0; i < 200 && !console_mouse().event_mark; ++i) {
        read_console_input();
        usleep(10 * 1000);
    }
    EXPECT_FALSE(key_pending());
    EXPECT_EQ(console_mouse().column, 6);
    EXPECT_EQ(console_mouse().row, 2);
    EXPECT_EQ(console_mouse().held, MOUSE_LEFT);
    // ESC aborts long operations
    type("ab\x1b[3~");
    EXPECT_EQ(key_take_if_pending(0x011B), 0);
    type("\x1b\x1b");  // Alt+Esc is not Esc
    ASSERT_TRUE(wait_held(2));
    clock.advance_ms(ESC_TIMEOUT_MS);
    EXPECT_EQ(key_take_if_pending(0x011B), 0);
    EXPECT_EQ(key_get(), 0x00611E61u);
    EXPECT_EQ(key_get(), 0x00623062u);
    EXPECT_EQ(key_get(), 0x53E0u);
    EXPECT_EQ(key_get(), 0x0100u);
    EXPECT_FALSE(key_pending());

    // a new size: the buffer follows and a full redraw is asked for
    take_refresh_requests();
    struct winsize ws = {};
    ws.ws_col = 30;
    ws.ws_row = 9;
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
    raise(SIGWINCH);  // the pty's session is not ours, so send the notice ourselves
    read_console_input();
    EXPECT_EQ(the_console().columns, 30);
    EXPECT_EQ(the_console().rows, 9);
    EXPECT_EQ(take_refresh_requests() & REFRESH_ALL, REFRESH_ALL);
    write_text(0x07, 0, 8, "last row", 0, 0);
    console_flush();
    EXPECT_NE(drain().find("\x1b[9Hlast row"), std::string::npos);

    // the other end hangs up: key_get gives up instead of waiting for ever
    close(master_);
    master_ = -1;
    EXPECT_EQ(key_get(), 0u);
}

TEST(PlainConsole, WithoutATerminalLinesArePlainText) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(console_open(fds[0], fds[1]), -1);
    EXPECT_EQ(the_console().columns, CONSOLE_DEFAULT_COLUMNS);
    print_line("usage: korvane \x1b[31mfiles\x07");
    console_flush();
    console_close();
    close(fds[1]);
    char buf[256];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "usage: korvane  [31mfiles \n");
}

}  // namespace
}  // namespace korvane
