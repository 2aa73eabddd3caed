// The output test's last question on a real terminal: "Press ESC to exit, other key to start
// Korvane..." waits for a key. ESC ends the run with 15, another key starts the player (which
// then takes keys as usual); with no terminal on standard input its end counts as ESC.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "display/tmux_pane.h"
#include "support/child.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::read_text_file;
using test::TmuxPane;

const std::string kPrompt = "Testing finished... Press ESC to exit, other key to start Korvane...";

bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

class TestModePrompt : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have("sox")) GTEST_SKIP() << "needs sox";
        char tmpl[] = "/tmp/korvane-sct-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ + "/home");
        std::ofstream(dir_ + "/home/KORVANE.INI") << ini_default_text();
        ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + dir_ +
                               "/tone.wav' synth 1 sine 440 2>/dev/null")
                                  .c_str()),
                  0);
    }
    void TearDown() override {
        if (pid_ > 0 && ::kill(pid_, 0) == 0) ::kill(pid_, SIGKILL);
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    std::vector<std::string> args() const {
        // -ppa: the song is loaded paused, so the player stays until it is told to quit
        return {"-sct", "NUL", "-ppa", "tone.wav"};
    }
    std::string dir_;
    pid_t pid_ = -1;
};

// Whether the process's main thread sleeps, in poll where the kernel tells where it sleeps.
bool main_thread_in_poll(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string stat = read_text_file(proc + "/stat");
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'S')
        return false;
    const std::string where = read_text_file(proc + "/wchan");
    return where.empty() || where == "0" || where.find("poll") != std::string::npos;
}

bool has_line(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

TEST_F(TestModePrompt, WaitsForAKeyOnATerminal) {
    struct key_case {
        const char* key;   // typed at the prompt
        bool starts;       // the player comes up (and quits on ESC)
        const char* exit;  // the run's end as the pane shows it
    } cases[] = {{"Escape", false, "exit 15"}, {"Space", true, "exit 16"}};
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string run = dir_ + "/run_" + c.key;
        fs::create_directories(run);
        {
            std::string cmd = KORVANE_BINARY;
            for (const std::string& a : args()) cmd += " " + a;
            std::ofstream f(run + "/pane.sh");
            f << "cd '" << dir_ << "'\n"
              << "KORVANE_HOME='" << dir_ << "/home' XDG_CONFIG_HOME='" << dir_ << "/xdg' "
              << "sh -c 'echo $$ > " << run << "/pid; exec " << cmd << "'\n"
              << "echo \"exit $?\"\n"
              << "stty -a > " << run << "/stty\n"
              << "sleep 60\n";
        }
        TmuxPane pane(run);
        if (!pane.start(run + "/pane.sh", 100, 30)) GTEST_SKIP() << "tmux cannot start here";
        ASSERT_TRUE(eventually([&] { return !read_text_file(run + "/pid").empty(); }));
        pid_ = static_cast<pid_t>(std::atoi(read_text_file(run + "/pid").c_str()));
        ASSERT_TRUE(pane.wait([](const auto& l) { return has_line(l, kPrompt); }))
            << pane.capture();
        // The prompt stays: the player waits for the terminal (in poll), it has not ended.
        EXPECT_TRUE(eventually([&] { return ::kill(pid_, 0) != 0 || main_thread_in_poll(pid_); }));
        EXPECT_EQ(::kill(pid_, 0), 0) << "the prompt did not wait\n" << pane.capture();
        EXPECT_FALSE(has_line(pane.lines(), "exit ")) << pane.capture();
        pane.send_keys(c.key);
        if (c.starts) {
            ASSERT_TRUE(pane.wait([](const auto& l) { return has_line(l, "LIST (1)"); }))
                << "the player did not start\n"
                << pane.capture();
            // The player has the terminal as it wants it: ESC reaches it as a key.
            pane.send_keys("Escape");
        }
        ASSERT_TRUE(eventually([&] { return !read_text_file(run + "/stty").empty(); }))
            << pane.capture();
        EXPECT_TRUE(has_line(pane.lines(), c.exit)) << pane.capture();
        const std::string stty = read_text_file(run + "/stty");
        EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
        EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
    }
}

TEST_F(TestModePrompt, EndOfInputCountsAsEscape) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir_,
                                     KORVANE_BINARY};
    for (const std::string& a : args()) argv.push_back(a);
    // The child's standard input is /dev/null.
    test::Child child = test::Child::start(
        argv, {"KORVANE_HOME=" + dir_ + "/home", "XDG_CONFIG_HOME=" + dir_ + "/xdg"});
    const test::ChildResult r = child.wait(std::chrono::seconds(30));
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.code, 15) << r.output;
    EXPECT_NE(r.output.find(kPrompt), std::string::npos) << r.output;
}

}  // namespace
}  // namespace korvane
