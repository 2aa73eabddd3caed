// A terminal that stops reading for longer than a write waits loses part of a flush: the next
// flush draws the whole screen again, so nothing stays stale once it reads again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "display/console.h"

namespace korvane {
namespace {

// Everything the pipe holds now.
std::string drain(int fd) {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    return got;
}

TEST(ConsoleLostWrite, TheFlushAfterALostWriteDrawsEverything) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    console_state& con = the_console();
    con.columns = 40;
    con.rows = 5;
    con.screen.resize(40, 5);
    con.target = nullptr;
    con.out_fd = fds[1];
    con.tty = true;
    con.full_screen = true;
    con.shadow.invalidate(40, 5);
    console_flush();
    drain(fds[0]);
    // The terminal stops reading: the pipe is full, so the next flush gives up after its wait.
    const std::string junk(4096, 'j');
    while (::write(fds[1], junk.data(), junk.size()) > 0) {
    }
    write_text(0x07, 0, 1, "first words", 20, 0x07);
    console_flush();
    drain(fds[0]);
    // It reads again; a small change is drawn, and with it what was lost.
    write_text(0x07, 0, 3, "second", 10, 0x07);
    console_flush();
    const std::string sent = drain(fds[0]);
    EXPECT_NE(sent.find("second"), std::string::npos);
    EXPECT_NE(sent.find("first words"), std::string::npos) << "the lost part stays stale";
    EXPECT_EQ(sent.rfind('\x18', 0), 0u) << "a cut sequence is cancelled first";
    con.out_fd = -1;
    con.tty = false;
    con.full_screen = false;
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace korvane
