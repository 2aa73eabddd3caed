// The editor keys in a terminal: shift-F2 marks what the list lacks, F5 copies the marked
// files into the list, the select window and F8 take one out again, the quick search filters
// the list with its count, and the list saved at exit holds the result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "display/tmux_pane.h"

namespace {

using korvane::test::read_text_file;
using korvane::test::run_command;
using korvane::test::TmuxPane;

std::string joined(const std::vector<std::string>& lines) {
    return korvane::test::joined_lines(lines);
}

class EditorTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/korvane_editor_tmux_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        music_ = dir_ + "/music";
        run_command("mkdir -p '" + music_ + "/lists'");
        pane_ = std::make_unique<TmuxPane>(dir_);
        // Long quiet songs: the first plays while the test works on the lists.
        for (const char* f : {"a", "b", "c", "d", "f", "g"})
            run_command("sox -n -r 8000 -c 1 '" + music_ + "/" + f + ".flac' trim 0 120");
        std::ofstream list(music_ + "/lists/list.m3u");
        for (const char* f : {"a", "b", "c", "d"}) list << music_ << "/" << f << ".flac\n";
        list.close();
        // The select window on F12, a key a terminal sends plainly.
        std::ofstream(dir_ + "/KORVANE.INI") << "[keyboard]\nKeyEditSelGrp=8600\n";
        std::ofstream(dir_ + "/pane.sh")
            << "cd '" << music_ << "'\n"
            << "env KORVANE_HOME=" << dir_ << " HOME=" << dir_ << " XDG_CONFIG_HOME=" << dir_
            << "/xdg " << KORVANE_BINARY << " -t -@s '" << dir_ << "/out.m3u' lists/list.m3u\n"
            << "echo \"exit $?\"\n"
            << "sleep 60\n";
    }
    void TearDown() override {
        pane_.reset();
        run_command("rm -rf '" + dir_ + "'");
    }
    bool shows(const std::string& text) {
        return pane_->wait([&](const std::vector<std::string>& l) {
            return joined(l).find(text) != std::string::npos;
        });
    }
    bool gone(const std::string& text) {
        return pane_->wait([&](const std::vector<std::string>& l) {
            return joined(l).find(text) == std::string::npos;
        });
    }
    // Answers the question on the screen with " Yes ".
    void yes(const std::string& question) {
        ASSERT_TRUE(shows(question)) << pane_->capture();
        pane_->send_keys("y");
        ASSERT_TRUE(gone(question)) << pane_->capture();
    }
    std::string dir_, music_;
    std::unique_ptr<TmuxPane> pane_;
};

TEST_F(EditorTmux, CompareCopyDeleteAndFilterEndInTheSavedList) {
    if (!pane_->start(dir_ + "/pane.sh", 110, 40)) GTEST_SKIP() << "tmux cannot start here";
    ASSERT_TRUE(shows("list.m3u (4)")) << pane_->capture();
    ASSERT_TRUE(shows("[lists]")) << pane_->capture();
    // The directory on the left against the list on the right: f and g are not in the list.
    pane_->send_keys("S-F2");
    ASSERT_TRUE(shows("2 different, 4 same on this side")) << pane_->capture();
    pane_->send_keys("F5");
    yes("Copy selected 2 entries to the other side?");
    // The list holds more than its file now: it has no name of its own any more.
    ASSERT_TRUE(shows("LIST (6)")) << pane_->capture();
    // On the list: select g by a pattern, and remove it.
    pane_->send_keys("Tab");
    pane_->send_keys("F12");
    ASSERT_TRUE(shows(" Select files by filemask or metadata ")) << pane_->capture();
    pane_->send_keys("BSpace");
    pane_->send_keys("BSpace");
    pane_->send_keys("BSpace");
    pane_->send_keys("-l g.*");
    pane_->send_keys("Enter");
    // The window closes on the selection; its message stays for 3 s, which a machine busy
    // enough may draw too late to be seen here (the key test checks it): the question of F8
    // tells how many were selected.
    ASSERT_TRUE(gone(" Select files by filemask or metadata ")) << pane_->capture();
    pane_->send_keys("F8");
    yes("Remove selected 1 entries from the list?");
    ASSERT_TRUE(shows("LIST (5)")) << pane_->capture();
    // The quick search filters: only b is left on the screen, and the count follows.
    pane_->send_keys("-l b.fl");
    ASSERT_TRUE(shows("LIST (1)")) << pane_->capture();
    ASSERT_TRUE(gone("\u2502  4. d ")) << pane_->capture();
    pane_->send_keys("Escape");
    ASSERT_TRUE(shows("LIST (5)")) << pane_->capture();
    ASSERT_TRUE(shows("\u2502  4. d ")) << pane_->capture();
    pane_->send_keys("Escape");
    ASSERT_TRUE(shows("exit ")) << pane_->capture();
    const std::string saved = read_text_file(dir_ + "/out.m3u");
    for (const char* f : {"a", "b", "c", "d", "f"})
        EXPECT_NE(saved.find(std::string(f) + ".flac"), std::string::npos) << f << "\n" << saved;
    EXPECT_EQ(saved.find("g.flac"), std::string::npos) << saved;
}

}  // namespace
