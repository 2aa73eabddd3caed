// A CD image on drive letter D: in a terminal: the drive window lists the letter as a CD
// drive, and choosing it lists the image's tracks by their CD-TEXT names.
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

class CdDriveTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        if (run_command("command -v sox").find("sox") == std::string::npos)
            GTEST_SKIP() << "no sox here";
        char tmpl[] = "/tmp/korvane_cd_tmux_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        pane_ = std::make_unique<TmuxPane>(dir_);
        // Two tracks of 3 s each (225 sectors), and a long quiet song that keeps the player on.
        run_command("cd '" + dir_ +
                    "' && sox -n -r 44100 -c 2 -b 16 -e signed -t raw -L t1.raw synth 3 sine 440 "
                    "&& sox -n -r 44100 -c 2 -b 16 -e signed -t raw -L t2.raw synth 3 sine 550 "
                    "&& cat t1.raw t2.raw > disc.bin && sox -n -r 8000 -c 1 a.flac trim 0 120");
        std::ofstream(dir_ + "/disc.cue")
            << "FILE \"disc.bin\" BINARY\n"
            << "  TRACK 01 AUDIO\n    PERFORMER \"Tmux Artist\"\n    TITLE \"Morning\"\n"
            << "    INDEX 01 00:00:00\n"
            << "  TRACK 02 AUDIO\n    PERFORMER \"Tmux Artist\"\n    TITLE \"Evening\"\n"
            << "    INDEX 01 00:03:00\n";
        std::ofstream(dir_ + "/KORVANE.INI") << "[global]\nCDDriveMap=D=" << dir_ << "/disc.cue\n";
        std::ofstream(dir_ + "/pane.sh")
            << "cd '" << dir_ << "'\n"
            << "env KORVANE_HOME=" << dir_ << " HOME=" << dir_ << " XDG_CONFIG_HOME=" << dir_
            << "/xdg " << KORVANE_BINARY << " -t a.flac\n"
            << "echo \"exit $?\"\n"
            << "sleep 60\n";
    }
    void TearDown() override {
        pane_.reset();
        if (!dir_.empty()) run_command("rm -rf '" + dir_ + "'");
    }
    bool shows(const std::string& text) {
        return pane_->wait([&](const std::vector<std::string>& l) {
            return korvane::test::joined_lines(l).find(text) != std::string::npos;
        });
    }
    std::string dir_;
    std::unique_ptr<TmuxPane> pane_;
};

TEST_F(CdDriveTmux, TheDriveWindowShowsTheCdAndItsTracks) {
    if (!pane_->start(dir_ + "/pane.sh", 110, 40)) GTEST_SKIP() << "tmux cannot start here";
    ASSERT_TRUE(shows(" " + dir_ + " ")) << pane_->capture();
    pane_->send_keys("M-F1");
    ASSERT_TRUE(shows("Choose LEFT drive:")) << pane_->capture();
    EXPECT_TRUE(shows(" D: <CD_ROM>")) << pane_->capture();
    pane_->send_keys("d");
    ASSERT_TRUE(shows(" D:/ ")) << pane_->capture();
    // The tracks are named from the disc's CD-TEXT: by their file names, or by their tags
    // once the information loader has read them.
    EXPECT_TRUE(shows("Tmux Artist - Morning")) << pane_->capture();
    EXPECT_TRUE(shows("Tmux Artist - Evening")) << pane_->capture();
    pane_->send_keys("Escape");
    EXPECT_TRUE(shows("exit ")) << pane_->capture();
}

}  // namespace
