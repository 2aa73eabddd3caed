// Dialog windows on a real terminal: the helper draws a known screen inside tmux and asks the
// exit question over it; tmux's own copy of the screen shows the window, the keys answer it,
// and the screen under it comes back whole. A password line shows only stars.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display/tmux_pane.h"

namespace {

using korvane::test::eventually;
using korvane::test::read_text_file;
using korvane::test::run_command;
using korvane::test::TmuxPane;

// Code points of a UTF-8 line, each as its own string, so that columns can be indexed.
std::vector<std::string> cells_of(const std::string& line) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t n = 1;
        const auto b = static_cast<unsigned char>(line[i]);
        if (b >= 0xF0)
            n = 4;
        else if (b >= 0xE0)
            n = 3;
        else if (b >= 0xC0)
            n = 2;
        out.push_back(line.substr(i, n));
        i += n;
    }
    return out;
}

std::string expected_row(int r) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "row %02d |", r);
    std::string s = buf;
    for (int i = 0; i < 7; ++i) s += " behind" + std::to_string(i);
    return s;
}

class TmuxDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/korvane_dlg_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        pane_ = std::make_unique<TmuxPane>(dir_);
        helper_ = std::string(KORVANE_TEST_HELPERS) + "/dialog_helper";
    }
    void TearDown() override {
        pane_.reset();
        run_command("rm -rf " + dir_);
    }
    bool start(const std::string& args) {
        {
            std::ofstream f(dir_ + "/pane.sh");
            f << helper_ << " " << args << "\n"
              << "echo \"exit $?\" >> " << dir_ << "/log\n"
              << "sleep 60\n";
        }
        return pane_->start(dir_ + "/pane.sh", 80, 25);
    }
    std::vector<std::string> pane_lines() { return pane_->lines(); }
    std::string pane() { return pane_->capture(); }
    std::string flags() { return pane_->query("#{alternate_on}"); }
    void send(const std::string& args) { pane_->send_keys(args); }
    std::string log() { return read_text_file(dir_ + "/log"); }
    bool log_has(const std::string& s) {
        return eventually([&] { return log().find(s) != std::string::npos; });
    }
    bool screen_is_whole() {
        const auto lines = pane_lines();
        if (lines.size() < 25) return false;
        for (int r = 0; r < 25; ++r)
            if (lines[static_cast<std::size_t>(r)] != expected_row(r)) return false;
        return true;
    }
    std::string dir_, helper_;
    std::unique_ptr<TmuxPane> pane_;
};

TEST_F(TmuxDialog, ExitQuestionShowsOverTheScreenAndTheScreenComesBack) {
    if (!start("question " + dir_ + "/log")) GTEST_SKIP() << "tmux cannot start here";
    ASSERT_TRUE(log_has("shown 1")) << log();
    // The window: the text is 33 wide, so 33 + 8 + 2 (questions are two columns wider) = 43
    // columns, more than half of 80; 8 rows (four item rows + 4); centred: column 18, row
    // (25 - 8) / 3 = 5; the frame 3 columns and 1 row in: columns 21 and 57, rows 6 and 11.
    ASSERT_TRUE(eventually([&] { return pane().find("Do you want to exit") != std::string::npos; }))
        << pane();
    const auto lines = pane_lines();
    ASSERT_GE(lines.size(), 25u);
    const auto top = cells_of(lines[6]);
    ASSERT_GE(top.size(), 58u) << lines[6];
    EXPECT_EQ(top[21], "\u2554") << lines[6];
    EXPECT_EQ(top[57], "\u2557") << lines[6];
    EXPECT_NE(lines[6].find("\u2550 Exit \u2550"), std::string::npos) << lines[6];
    const auto bottom = cells_of(lines[11]);
    ASSERT_GE(bottom.size(), 58u);
    EXPECT_EQ(bottom[21], "\u255a");
    EXPECT_EQ(bottom[57], "\u255d");
    EXPECT_NE(lines[8].find("Do you want to exit from Korvane?"), std::string::npos) << lines[8];
    EXPECT_NE(lines[10].find(" Yes "), std::string::npos) << lines[10];
    EXPECT_NE(lines[10].find(" No "), std::string::npos) << lines[10];
    // rows outside the window and its shadow are the screen behind
    for (int r : {0, 4, 14, 24}) EXPECT_EQ(lines[static_cast<std::size_t>(r)], expected_row(r));
    // left of the window the row is untouched
    const auto mid = cells_of(lines[8]);
    const auto want = cells_of(expected_row(8));
    for (int c = 0; c < 18; ++c)
        EXPECT_EQ(mid[static_cast<std::size_t>(c)], want[static_cast<std::size_t>(c)]) << c;

    // "n" answers no; the screen comes back cell for cell
    send("n");
    ASSERT_TRUE(log_has("closed 1 no")) << log();
    EXPECT_TRUE(eventually([&] { return screen_is_whole(); })) << pane();

    // Enter on " No " is no answer of yes
    send("x");
    ASSERT_TRUE(log_has("shown 2")) << log();
    ASSERT_TRUE(eventually([&] { return pane().find("Do you want") != std::string::npos; }));
    send("Right");
    send("Enter");
    ASSERT_TRUE(log_has("closed 2 no")) << log();
    EXPECT_TRUE(eventually([&] { return screen_is_whole(); })) << pane();

    // Enter on " Yes " (the first focus) confirms
    send("x");
    ASSERT_TRUE(log_has("shown 3")) << log();
    ASSERT_TRUE(eventually([&] { return pane().find("Do you want") != std::string::npos; }));
    send("Enter");
    ASSERT_TRUE(log_has("closed 3 yes")) << log();
    ASSERT_TRUE(log_has("restored"));
    EXPECT_TRUE(eventually([&] { return screen_is_whole(); })) << pane();
    send("q");
    EXPECT_TRUE(log_has("exit 0")) << log();
}

TEST_F(TmuxDialog, PlainConsoleShowsTheQuestionOnTheFullScreenAndGetsItsLinesBack) {
    if (!start("plain " + dir_ + "/log")) GTEST_SKIP() << "tmux cannot start here";
    ASSERT_TRUE(log_has("shown 1")) << log();
    ASSERT_TRUE(eventually([&] { return pane().find("Do you want to exit") != std::string::npos; }))
        << pane();
    EXPECT_EQ(flags(), "1\n") << "the window is on the alternate screen";
    EXPECT_EQ(pane().find("plain line"), std::string::npos);
    send("y");
    ASSERT_TRUE(log_has("closed 1 yes")) << log();
    ASSERT_TRUE(eventually([&] { return flags() == "0\n"; }));
    const auto lines = pane_lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "plain line 0");
    EXPECT_EQ(lines[1], "plain line 1");
    EXPECT_EQ(lines[2], "plain line 2");
    EXPECT_EQ(pane().find("Do you want"), std::string::npos) << pane();
    send("q");
    EXPECT_TRUE(log_has("exit 0")) << log();
}

TEST_F(TmuxDialog, PasswordLineNeverShowsTheSecret) {
    if (!start("password " + dir_ + "/log Tr0ub4dor")) GTEST_SKIP() << "tmux cannot start here";
    ASSERT_TRUE(log_has("shown 1")) << log();
    ASSERT_TRUE(eventually([&] { return pane().find("Password:") != std::string::npos; }));
    send("-l Tr0ub4dor");
    ASSERT_TRUE(eventually([&] { return pane().find("*********") != std::string::npos; }))
        << pane();
    const std::string shown = pane();
    EXPECT_EQ(shown.find("Tr0ub"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("**********"), std::string::npos) << "one star per character";
    send("Enter");
    ASSERT_TRUE(log_has("closed match")) << log();
    EXPECT_TRUE(eventually([&] { return screen_is_whole(); })) << pane();
    EXPECT_EQ(log().find("Tr0ub"), std::string::npos);
    send("q");
    EXPECT_TRUE(log_has("exit 0")) << log();
}

}  // namespace
