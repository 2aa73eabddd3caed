// The player's display on a real terminal: the status panel and the browser come up in a tmux
// pane, the song's format shows and its time advances, a resize lays the screen out again, and
// ESC quits back to the terminal's own screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "display/tmux_pane.h"

namespace {

using korvane::test::kPanelTop;
using korvane::test::panel_time_field;
using korvane::test::read_text_file;
using korvane::test::run_command;
using korvane::test::TmuxPane;

class DisplayTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/korvane_disp_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        pane_ = std::make_unique<TmuxPane>(dir_);
        std::ofstream(dir_ + "/KORVANE.INI") << "[global]\nSoundcardName=REC\n";
        std::ofstream(dir_ + "/song1_40000.syn") << "";
        std::ofstream(dir_ + "/song2_3000.syn") << "";
    }
    void TearDown() override {
        pane_.reset();
        run_command("rm -rf " + dir_);
    }
    bool start() {
        {
            std::ofstream f(dir_ + "/pane.sh");
            f << "cd " << dir_ << "\n"
              << "printf 'PRIOR-SCREEN\\n'\n"
              << "KORVANE_HOME=" << dir_ << " XDG_CONFIG_HOME=" << dir_ << "/xdg KV_PACE_MS=20 "
              << KORVANE_TEST_HELPERS << "/player_helper song1_40000.syn song2_3000.syn\n"
              << "echo \"exit $?\"\n"
              << "stty -a > " << dir_ << "/stty\n"
              << "sleep 60\n";
        }
        return pane_->start(dir_ + "/pane.sh", 80, 25);
    }
    std::vector<std::string> lines() { return pane_->lines(); }
    template <class P>
    bool wait_pane(P pred, int limit_ms = 8000) {
        return pane_->wait(pred, limit_ms);
    }
    std::string dir_;
    std::unique_ptr<TmuxPane> pane_;
};

TEST_F(DisplayTmux, PanelTimeResizeAndQuit) {
    if (!start()) GTEST_SKIP() << "tmux cannot start here";
    ASSERT_TRUE(wait_pane([](const std::vector<std::string>& l) {
        return l.size() >= 25 && l[0].find(kPanelTop) == 32 &&
               l[1].find("44100Hz") != std::string::npos;
    })) << pane_->capture();
    auto l = lines();
    EXPECT_NE(l[1].find("16 bit"), std::string::npos) << l[1];
    EXPECT_NE(l[1].find("Stereo"), std::string::npos) << l[1];
    // The song by its file name, or by the title that name gives once the information loader
    // had its turn beside the playing song.
    EXPECT_TRUE(l[4].find("song1_40000.syn") != std::string::npos ||
                l[4].find("song1 40000") != std::string::npos)
        << l[4];
    // the browser's frame and the list
    std::string all;
    for (const std::string& s : l) all += s + "\n";
    EXPECT_NE(all.find("\u2554"), std::string::npos) << all;
    EXPECT_NE(all.find("LIST (2)"), std::string::npos) << all;
    // the time advances
    const std::string t0 = panel_time_field(l);
    ASSERT_EQ(t0.size(), 7u) << l[3];
    ASSERT_TRUE(wait_pane([&](const std::vector<std::string>& now) {
        const std::string t = panel_time_field(now);
        return t.size() == 7 && t > t0;
    })) << t0;
    // a resize lays the screen out again: the panel stays at the right edge. (Smaller: tmux
    // mixes the alternate screen into the saved one when a pane grows.)
    pane_->resize(70, 24);
    EXPECT_TRUE(wait_pane([](const std::vector<std::string>& now) {
        return now.size() >= 24 && now[0].find(kPanelTop) == 22;
    })) << pane_->capture();
    // ESC quits; the terminal's own screen comes back
    pane_->send_keys("Escape");
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
        ended = read_text_file(dir_ + "/stty").find("speed") != std::string::npos;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(ended) << pane_->capture();
    l = lines();
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0], "PRIOR-SCREEN");
    EXPECT_NE(l[1].find("exit "), std::string::npos) << l[1];
    EXPECT_EQ(pane_->query("#{alternate_on} #{cursor_flag}"), "0 1\n");
    const std::string stty = read_text_file(dir_ + "/stty");
    EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-isig"), std::string::npos) << stty;
}

}  // namespace
