// A list named on the command line, as the player shows it in a terminal: the list side's
// title is the list file's name with the entry count, and the save window (F2) proposes that
// name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "display/tmux_pane.h"

namespace {

using korvane::test::run_command;
using korvane::test::TmuxPane;

std::string joined(const std::vector<std::string>& lines) {
    return korvane::test::joined_lines(lines);
}

class ListTitleTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/korvane_list_title_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        pane_ = std::make_unique<TmuxPane>(dir_);
        // Long quiet songs: the first plays while the test looks, the screen stays until ESC.
        for (const char* f : {"a.flac", "b.flac"})
            run_command("sox -n -r 8000 -c 1 '" + dir_ + "/" + f + "' trim 0 120");
        std::ofstream(dir_ + "/three.m3u") << "a.flac\nb.flac\n";
        std::ofstream(dir_ + "/pane.sh")
            << "cd " << dir_ << "\n"
            << "KORVANE_HOME=" << dir_ << "/home XDG_CONFIG_HOME=" << dir_ << "/xdg "
            << KORVANE_BINARY << " -t three.m3u\n"
            << "echo \"exit $?\"\n"
            << "sleep 60\n";
    }
    void TearDown() override {
        pane_.reset();
        run_command("rm -rf " + dir_);
    }
    bool shows(const std::string& text) {
        return pane_->wait([&](const std::vector<std::string>& l) {
            return joined(l).find(text) != std::string::npos;
        });
    }
    std::string dir_;
    std::unique_ptr<TmuxPane> pane_;
};

TEST_F(ListTitleTmux, TheSideAndTheSaveWindowUseTheListsName) {
    if (!pane_->start(dir_ + "/pane.sh", 100, 30)) GTEST_SKIP() << "tmux cannot start here";
    ASSERT_TRUE(shows("three.m3u (2)")) << pane_->capture();
    EXPECT_EQ(pane_->capture().find("LIST (2)"), std::string::npos);
    // The list is the right panel; Tab makes it the active one.
    pane_->send_keys("Tab");
    pane_->send_keys("F2");
    ASSERT_TRUE(shows(" Save playlist (RIGHT side) to")) << pane_->capture();
    const std::vector<std::string> l = pane_->lines();
    std::string field;
    for (std::size_t i = 0; i + 1 < l.size(); ++i)
        if (l[i].find(" Save playlist (RIGHT side) to") != std::string::npos) field = l[i + 1];
    EXPECT_NE(field.find("\u2551three.m3u "), std::string::npos) << field;
    EXPECT_EQ(field.find("KORVANE.M3U"), std::string::npos) << field;
    // ESC closes the window, a second one (sent once the window is gone, so that the two do
    // not arrive as one key) quits.
    pane_->send_keys("Escape");
    ASSERT_TRUE(pane_->wait([](const std::vector<std::string>& now) {
        return joined(now).find(" Savelist ") == std::string::npos;
    })) << pane_->capture();
    pane_->send_keys("Escape");
    EXPECT_TRUE(shows("exit ")) << pane_->capture();
}

}  // namespace
