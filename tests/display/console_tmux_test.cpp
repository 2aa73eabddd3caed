// The console on a real terminal: the helper draws a known screen inside tmux, gets keys that
// tmux sends in its own byte forms, follows a resize, and leaves the terminal as it found it,
// also when it crashes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display/tmux_pane.h"

namespace {

using korvane::test::read_text_file;
using korvane::test::run_command;
using korvane::test::TmuxPane;
using korvane::test::wait_for_text;

class TmuxConsole : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/korvane_tmux_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        pane_ = std::make_unique<TmuxPane>(dir_);
        helper_ = std::string(KORVANE_TEST_HELPERS) + "/console_helper";
    }
    void TearDown() override {
        pane_.reset();
        run_command("rm -rf " + dir_);
    }
    // Starts the helper in a new 80x25 session; after it ends the pane records the terminal
    // mode and stays open so that its screen can be read.
    bool start(const std::string& mode) {
        {
            std::ofstream f(dir_ + "/pane.sh");
            f << "printf 'PRIOR-SCREEN\\n'\n"
              << helper_ << " " << mode << " " << dir_ << "/log\n"
              << "echo \"exit $?\"\n"
              << "stty -a > " << dir_ << "/stty\n"
              << "sleep 60\n";
        }
        return pane_->start(dir_ + "/pane.sh", 80, 25);
    }
    std::string pane() { return pane_->capture(); }
    std::string flags() {
        return pane_->query("#{alternate_on} #{cursor_flag} #{keypad_flag} #{mouse_any_flag}");
    }
    std::vector<std::string> pane_lines() { return pane_->lines(); }
    void send(const std::string& args) { pane_->send_keys(args); }
    std::string log() { return read_text_file(dir_ + "/log"); }

    void expect_terminal_restored() {
        ASSERT_TRUE(wait_for_text(dir_ + "/stty", "echo"))
            << "the pane never got back to its shell";
        const std::string stty = read_text_file(dir_ + "/stty");
        EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
        EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
        EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
        EXPECT_EQ(stty.find("-isig"), std::string::npos) << stty;
        // alternate screen left, cursor shown, keypad and mouse modes off
        EXPECT_EQ(flags(), "0 1 0 0\n");
        const auto lines = pane_lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "PRIOR-SCREEN");
    }

    std::string dir_, helper_;
    std::unique_ptr<TmuxPane> pane_;
};

TEST_F(TmuxConsole, DrawsKeysResizeAndRestore) {
    if (!start("draw")) GTEST_SKIP() << "tmux cannot start here";
    ASSERT_TRUE(wait_for_text(dir_ + "/log", "ready")) << log();

    const auto lines = pane_lines();
    ASSERT_GE(lines.size(), 25u);
    EXPECT_EQ(
        lines[0], "\u250c" + [] {
            std::string s;
            for (int i = 0; i < 18; ++i) s += "\u2500";
            return s;
        }() + "\u2510");
    EXPECT_EQ(lines[1], "\u2502 Korvane test     \u2502");
    EXPECT_EQ(lines[3], "\u65e5\u672c\u8a9e wide");
    EXPECT_EQ(lines[4], "esc:\u2190[2J\u2022end");
    EXPECT_EQ(lines[5], "emoji:\U0001F3B5!");
    EXPECT_EQ(lines[6], "size 80x25");
    EXPECT_EQ(lines[24], std::string(68, ' ') + "bottom-right");  // the last cell, and no scroll
    EXPECT_EQ(flags(), "1 0 1 1\n");
    EXPECT_EQ(pane_->query("#{pane_title}"), "Korvane helper\n");
    // colours: the box in white on blue
    EXPECT_NE(pane_->tmux("capture-pane -p -e -t t").find("\x1b[97m\x1b[44m\u250c"),
              std::string::npos);

    struct key {
        const char* name;
        const char* value;
    };
    const key keys[] = {
        {"Up", "000048e0"},     {"F1", "00003b00"},     {"F5", "00003f00"},
        {"F12", "00008600"},    {"C-Up", "00008de0"},   {"M-Up", "00009800"},
        {"S-F1", "00005400"},   {"Home", "000047e0"},   {"End", "00004fe0"},
        {"IC", "000052e0"},     {"DC", "000053e0"},     {"PPage", "000049e0"},
        {"NPage", "000051e0"},  {"KP7", "00004700"},    {"KP0", "00005200"},
        {"KP+", "002b4e2b"},    {"KP/", "002fe02f"},    {"KPEnter", "000de00d"},
        {"KP.", "00005300"},    {"Enter", "000d1c0d"},  {"Tab", "00090f09"},
        {"BSpace", "00080e08"}, {"C-a", "00011e01"},    {"M-a", "00001e00"},
        {"Escape", "001b011b"}, {"C-Left", "000073e0"}, {"M-x", "00002d00"},
        {"C-F5", "00006200"},   {"M-F12", "00008c00"},  {"S-Up", "000048e0"},
        {"F10", "00004400"},
    };
    std::string want = "ready\n";
    for (const key& k : keys) {
        send(k.name);
        want += std::string(k.value) + "\n";
        // one at a time, so that tmux sends each as its own write and ESC has its pause
        ASSERT_TRUE(wait_for_text(dir_ + "/log", want)) << "after " << k.name << ":\n" << log();
    }
    send("-l 'aZ\xc3\xa9/'");
    want += "00611e61\n005a2c5a\n00e90000\n002fe02f\n";
    EXPECT_TRUE(wait_for_text(dir_ + "/log", want)) << log();

    // a resize redraws everything at the new size
    pane_->resize(60, 20);
    ASSERT_TRUE(wait_for_text(dir_ + "/log", "redrawn 60x20")) << log();
    for (int i = 0; i < 50 && pane_lines().size() < 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto small = pane_lines();
    ASSERT_GE(small.size(), 20u);
    EXPECT_EQ(small[6], "size 60x20");
    EXPECT_EQ(small[19], std::string(48, ' ') + "bottom-right");

    send("q");
    ASSERT_TRUE(wait_for_text(dir_ + "/log", "closed")) << log() << pane();
    expect_terminal_restored();
    EXPECT_NE(pane().find("exit 0"), std::string::npos) << pane();
}

// Stopped from outside, the user's terminal comes back; continued, the display does.
TEST_F(TmuxConsole, StopAndContinue) {
    if (!start("draw")) GTEST_SKIP() << "tmux cannot start here";
    ASSERT_TRUE(wait_for_text(dir_ + "/log", "ready")) << log();
    const std::string l = log();
    const int pid = std::atoi(l.substr(l.find("pid ") + 4).c_str());
    ASSERT_GT(pid, 0);
    const std::string tty = pane_->query("#{pane_tty}");
    ASSERT_FALSE(tty.empty());
    const std::string tty_path = tty.substr(0, tty.find('\n'));

    kill(pid, SIGTSTP);
    bool back = false;
    for (int i = 0; i < 250 && !back; ++i) {
        back = flags() == "0 1 0 0\n";
        if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(back) << flags();
    const std::string stopped_mode = run_command("stty -F " + tty_path + " -a");
    EXPECT_NE(stopped_mode.find(" icanon"), std::string::npos) << stopped_mode;
    EXPECT_EQ(stopped_mode.find("-echo "), std::string::npos) << stopped_mode;
    EXPECT_EQ(pane_lines().at(0), "PRIOR-SCREEN");

    // the shell might leave the terminal in any mode; continuing takes it back
    run_command("stty -F " + tty_path + " sane");
    kill(pid, SIGCONT);
    ASSERT_TRUE(wait_for_text(dir_ + "/log", "redrawn 80x25")) << log();
    for (int i = 0; i < 250 && flags() != "1 0 1 1\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(flags(), "1 0 1 1\n");
    EXPECT_EQ(pane_lines().at(1), "\u2502 Korvane test     \u2502");
    send("a");  // raw again: the key arrives without Enter
    EXPECT_TRUE(wait_for_text(dir_ + "/log", "00611e61\n")) << log();
    send("q");
    ASSERT_TRUE(wait_for_text(dir_ + "/log", "closed")) << log();
    expect_terminal_restored();
}

TEST_F(TmuxConsole, TerminalComesBackAfterACrash) {
    if (!start("crash")) GTEST_SKIP() << "tmux cannot start here";
    ASSERT_TRUE(wait_for_text(dir_ + "/log", "ready")) << log();
    EXPECT_EQ(flags(), "1 0 1 1\n");
    send("c");
    expect_terminal_restored();
    EXPECT_NE(pane().find("exit 3"), std::string::npos) << pane();
}

}  // namespace
