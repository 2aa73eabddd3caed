// The player on a named pipe that nobody writes into, named on the command line or in an M3U
// list: it still quits on SIGTERM, SIGINT, ESC and Ctrl+C, with the code of that way out and
// the terminal given back. A pipe that does get a song later plays it whole. And a thread that
// never comes back does not keep the process either.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "config/config.h"
#include "display/tmux_pane.h"
#include "support/child.h"
#include "support/ini_edit.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::read_text_file;
using test::run_command;
using test::TmuxPane;

constexpr int kEndLimitMs = 10000;

using test::holds_open;

bool alive(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

// A directory with a home of its own (the default KORVANE.INI), the pipe "wait.mp3" and a list
// that names it.
class FifoDir {
  public:
    FifoDir() {
        char tmpl[] = "/tmp/korvane-fifo-XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::create_directories(dir_ + "/home");
        std::ofstream(dir_ + "/home/KORVANE.INI") << ini_default_text();
        made_ = ::mkfifo(path("wait.mp3").c_str(), 0600) == 0;
        std::ofstream(path("list.m3u")) << "#EXTM3U\nwait.mp3\n";
    }
    ~FifoDir() { fs::remove_all(dir_); }
    bool made() const { return made_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }
    std::string env() const {
        return "KORVANE_HOME='" + dir_ + "/home' XDG_CONFIG_HOME='" + dir_ + "/xdg' ";
    }

  private:
    std::string dir_;
    bool made_ = false;
};

struct QuitCase {
    const char* label;
    const char* target;   // what the command line names
    int signo;            // 0: the key below is typed instead
    const char* key;      // tmux's name of the key
    int code;             // the exit code that way out gives
    const char* threads;  // Intsoundcfg: who runs the playback cycle and the timers
};
void PrintTo(const QuitCase& c, std::ostream* os) {
    *os << c.label;
}

class FifoQuit : public ::testing::TestWithParam<QuitCase> {
  protected:
    void TearDown() override {
        // A player that never ended must not outlive the test.
        if (alive(pid_)) ::kill(pid_, SIGKILL);
    }
    pid_t pid_ = -1;
};

TEST_P(FifoQuit, EndsWithTheTerminalBack) {
    const QuitCase& c = GetParam();
    FifoDir d;
    ASSERT_TRUE(d.made());
    test::set_ini_key(d.path("home/KORVANE.INI"), "Intsoundcfg", c.threads);
    {
        std::ofstream f(d.path("pane.sh"));
        f << "cd '" << d.dir() << "'\n"
          << "printf 'PRIOR-SCREEN\\n'\n"
          << d.env() << "sh -c 'echo $$ > pid; exec " << KORVANE_BINARY << " -scs NUL " << c.target
          << "'\n"
          << "echo \"exit $?\"\n"
          << "stty -a > stty\n"
          << "sleep 60\n";
    }
    TmuxPane pane(d.dir());
    if (!pane.start(d.path("pane.sh"), 80, 25)) GTEST_SKIP() << "tmux cannot start here";
    ASSERT_TRUE(eventually([&] { return !read_text_file(d.path("pid")).empty(); }));
    pid_ = static_cast<pid_t>(std::atoi(read_text_file(d.path("pid")).c_str()));
    // The player has come to the pipe and waits for it.
    ASSERT_TRUE(eventually([&] { return holds_open(pid_, d.path("wait.mp3")); }, kEndLimitMs))
        << "the player never opened the pipe\n"
        << pane.capture();
    if (c.signo != 0)
        ::kill(pid_, c.signo);
    else
        pane.send_keys(c.key);
    ASSERT_TRUE(eventually(
        [&] { return read_text_file(d.path("stty")).find("speed") != std::string::npos; },
        kEndLimitMs))
        << c.label << ": the player did not end\n"
        << pane.capture();
    const std::vector<std::string> l = pane.lines();
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0], "PRIOR-SCREEN");
    // The exit table's message may stand between.
    bool code_seen = false;
    for (const std::string& line : l) code_seen |= line == "exit " + std::to_string(c.code);
    EXPECT_TRUE(code_seen) << c.label << ": " << pane.capture();
    EXPECT_EQ(pane.query("#{alternate_on} #{cursor_flag}"), "0 1\n");
    const std::string stty = read_text_file(d.path("stty"));
    EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-isig"), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FifoQuit,
    ::testing::Values(QuitCase{"term_on_command_line", "wait.mp3", SIGTERM, "", 6, "0"},
                      QuitCase{"term_in_list", "list.m3u", SIGTERM, "", 6, "0"},
                      QuitCase{"int_on_command_line", "wait.mp3", SIGINT, "", 16, "0"},
                      QuitCase{"int_in_list", "list.m3u", SIGINT, "", 16, "0"},
                      QuitCase{"esc_on_command_line", "wait.mp3", 0, "Escape", 16, "0"},
                      QuitCase{"ctrl_c_in_list", "list.m3u", 0, "C-c", 16, "0"},
                      // the cycle on a thread of its own; and a scheduler thread beside it
                      QuitCase{"term_cycle_thread", "wait.mp3", SIGTERM, "", 6, "1"},
                      QuitCase{"esc_cycle_thread", "list.m3u", 0, "Escape", 16, "1"},
                      QuitCase{"int_scheduler_thread", "wait.mp3", SIGINT, "", 16, "3"},
                      QuitCase{"esc_scheduler_thread", "wait.mp3", 0, "Escape", 16, "3"}),
    [](const auto& info) { return std::string(info.param.label); });

// The exit handler's last resort: a thread whose call never comes back (here a timer thread
// of a test helper) cannot keep the process, nor the terminal in raw mode.
TEST(StuckThread, TheExitHandlerStillEndsWithItsCode) {
    FifoDir d;
    std::ofstream(d.path("song1_100000.syn")) << "";
    {
        std::ofstream f(d.path("pane.sh"));
        f << "cd '" << d.dir() << "'\n"
          << "printf 'PRIOR-SCREEN\\n'\n"
          << d.env() << "KV_PACE_MS=20 KV_READY_FILE=playing sh -c 'echo $$ > pid; exec "
          << KORVANE_TEST_HELPERS << "/stuck_thread_helper -scs REC song1_100000.syn'\n"
          << "echo \"exit $?\"\n"
          << "stty -a > stty\n"
          << "sleep 60\n";
    }
    TmuxPane pane(d.dir());
    if (!pane.start(d.path("pane.sh"), 80, 25)) GTEST_SKIP() << "tmux cannot start here";
    ASSERT_TRUE(eventually([&] { return fs::exists(d.path("playing")); }, kEndLimitMs))
        << pane.capture();
    const pid_t pid = static_cast<pid_t>(std::atoi(read_text_file(d.path("pid")).c_str()));
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    const bool ended = eventually(
        [&] { return read_text_file(d.path("stty")).find("speed") != std::string::npos; },
        kEndLimitMs);
    if (!ended && alive(pid)) ::kill(pid, SIGKILL);
    ASSERT_TRUE(ended) << "the exit handler waited for the thread\n" << pane.capture();
    bool code_seen = false;
    for (const std::string& line : pane.lines()) code_seen |= line == "exit 6";
    EXPECT_TRUE(code_seen) << pane.capture();
    EXPECT_EQ(pane.query("#{alternate_on} #{cursor_flag}"), "0 1\n");
    const std::string stty = read_text_file(d.path("stty"));
    EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
}

bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(FifoPlay, APipeThatGetsASongLaterPlaysItWhole) {
    if (!have("sox") || !have("ffmpeg")) GTEST_SKIP() << "needs sox and ffmpeg";
    FifoDir d;
    ASSERT_TRUE(d.made());
    const std::string mp3 = d.path("tone.mp3");
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + d.path("tone.wav") +
                           "' synth 1 sine 440 && ffmpeg -nostdin -v error -y -i '" +
                           d.path("tone.wav") + "' '" + mp3 + "'")
                              .c_str()),
              0);
    // What the ffmpeg CLI decodes from it, in sample frames of 2 × 16 bits.
    const std::string raw = d.path("cli.raw");
    ASSERT_EQ(std::system(
                  ("ffmpeg -nostdin -v error -y -i '" + mp3 + "' -f s16le '" + raw + "'").c_str()),
              0);
    const auto want_frames = static_cast<std::int64_t>(fs::file_size(raw) / 4);
    test::Child child = test::Child::start(
        {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", d.dir(), KORVANE_BINARY, "-f0", "-o", "-sl",
         "0", "-xel", "wait.mp3", "out.wav"},
        {"KORVANE_HOME=" + d.dir() + "/home", "XDG_CONFIG_HOME=" + d.dir() + "/xdg"});
    ASSERT_TRUE(child.running());
    ASSERT_TRUE(
        eventually([&] { return holds_open(child.pid(), d.path("wait.mp3")); }, kEndLimitMs))
        << "the player never opened the pipe";
    {
        // The song is smaller than a pipe holds: the write never waits for the reader.
        const std::string bytes = read_text_file(mp3);
        ASSERT_LT(bytes.size(), 65536u);
        const int w = ::open(d.path("wait.mp3").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(w, 0);
        EXPECT_EQ(::write(w, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(w);
    }
    const test::ChildResult r = child.wait(std::chrono::seconds(60));
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.code, 116) << r.output;
    const std::string wav = d.path("out.wav");
    ASSERT_TRUE(fs::exists(wav)) << r.output;
    const std::string frames = run_command("soxi -s '" + wav + "'");
    EXPECT_EQ(std::atoll(frames.c_str()), want_frames) << frames;
}

}  // namespace
}  // namespace korvane
