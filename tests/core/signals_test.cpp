// The player in a child process, ended by each signal of the exit table.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "support/child.h"

namespace korvane {
namespace {

const std::string kHelper = std::string(KORVANE_TEST_HELPERS) + "/player_helper";

struct SignalCase {
    int signo;
    int exit_code;  // -1: 16 + percentage (a normal quit)
    const char* message;
};

class SignalExit : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalExit, EndsWithTheTableRow) {
    const SignalCase c = GetParam();
    test::Child child = test::Child::start({kHelper, "song1_100000.syn"}, {"KV_PACE_MS=2"});
    ASSERT_TRUE(child.running());
    // Wait until the song plays.
    ASSERT_TRUE(child.wait_for_output_or_time(std::chrono::milliseconds(400)));
    kill(child.pid(), c.signo);
    const test::ChildResult r = child.wait(std::chrono::seconds(20));
    ASSERT_TRUE(r.exited) << "signal " << c.signo << " output: " << r.output;
    if (c.exit_code < 0) {
        EXPECT_GE(r.code, 16) << r.output;
        EXPECT_LE(r.code, 116);
        EXPECT_EQ(r.output.find("song1_100000.syn"), std::string::npos) << r.output;
    } else {
        EXPECT_EQ(r.code, c.exit_code) << r.output;
        // The playing entry's name, then the table's message.
        const auto name = r.output.find("song1_100000.syn\n");
        const auto msg = r.output.find(std::string(c.message) + "\n");
        ASSERT_NE(name, std::string::npos) << r.output;
        ASSERT_NE(msg, std::string::npos) << r.output;
        EXPECT_LT(name, msg);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SignalExit,
                         ::testing::Values(SignalCase{SIGINT, -1, ""}, SignalCase{SIGHUP, -1, ""},
                                           SignalCase{SIGTERM, 6, "Request for program termination"},
                                           SignalCase{SIGQUIT, 7, "Interrupted by CTRL-BREAK"},
                                           SignalCase{SIGABRT, 1, "Abnormal termination"},
                                           SignalCase{SIGILL, 3, "Illegal operation"},
                                           SignalCase{SIGFPE, 2, "Floating point error"},
                                           SignalCase{SIGSEGV, 5, "Invalid access to storage"},
                                           SignalCase{SIGBUS, 5, "Invalid access to storage"}),
                         [](const auto& info) { return std::string("SIG") + sigabbrev_np(info.param.signo); });

TEST(PlayerProcess, PlaySongCountOneEndsWith116) {
    for (const char* mode : {"KV_INTSOUNDCFG=0", "KV_INTSOUNDCFG=1", "KV_INTSOUNDCFG=3"}) {
        test::Child child = test::Child::start({kHelper, "song1_20.syn", "song2_20.syn"}, {"KV_SONG_COUNT=1", mode});
        const test::ChildResult r = child.wait(std::chrono::seconds(20));
        ASSERT_TRUE(r.exited) << mode;
        EXPECT_EQ(r.code, 116) << mode << " " << r.output;
    }
}

TEST(PlayerProcess, NoPlayableFileEndsWith11) {
    test::Child child = test::Child::start({kHelper, "nothing.xyz"}, {});
    const test::ChildResult r = child.wait(std::chrono::seconds(20));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, 11);
    EXPECT_NE(r.output.find("No file(s) found (empty playlist)!"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

double cpu_seconds(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return -1;
    char buf[2048];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // Fields after the command name's closing parenthesis: state is field 3, utime 14, stime 15.
    const char* p = std::strrchr(buf, ')');
    if (!p) return -1;
    unsigned long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Not a pass/fail figure: printed for the record (the process should use well under 1 %).
TEST(PlayerProcess, IdleCpuIsReported) {
    for (const char* mode : {"KV_INTSOUNDCFG=0", "KV_INTSOUNDCFG=1", "KV_INTSOUNDCFG=3"}) {
        test::Child child = test::Child::start({kHelper, "song1_100.syn"}, {"KV_START=0", mode});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double before = cpu_seconds(child.pid());
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double after = cpu_seconds(child.pid());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("idle CPU with %s: %.2f%% of a core\n", mode, 100.0 * (after - before) / wall);
        kill(child.pid(), SIGTERM);
        const test::ChildResult r = child.wait(std::chrono::seconds(20));
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 6);
    }
}

}  // namespace
}  // namespace korvane
