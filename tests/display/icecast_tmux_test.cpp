// An internet radio stream from a real Icecast server on loopback, played by the player in a
// terminal to the WAV writer: the station's name shows with the stream title, and titles set
// through the server's admin interface replace it while the stream plays on.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "display/tmux_pane.h"
#include "support/icecast_server.h"
#include "support/wav_growth.h"

namespace {

using korvane::test::run_command;
using korvane::test::TmuxPane;

class IcecastTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/korvane_icecast_pane_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        pane_ = std::make_unique<TmuxPane>(dir_);
    }
    void TearDown() override {
        pane_.reset();
        run_command("rm -rf " + dir_);
    }
    bool shows(const std::string& text, int limit_ms = 15000) {
        return pane_->wait(
            [&](const std::vector<std::string>& l) {
                return korvane::test::joined_lines(l).find(text) != std::string::npos;
            },
            limit_ms);
    }
    double wav_seconds() const { return korvane::test::wav_seconds_so_far(dir_ + "/out.wav"); }
    std::string dir_;
    std::unique_ptr<TmuxPane> pane_;
};

TEST_F(IcecastTmux, StationAndTitlesShowWhileTheStreamPlaysToTheWavFile) {
    korvane::test::IcecastServer ice;
    // One second at once, then the stream's own pace: the WAV writer takes blocks faster
    // than that, so the player pauses to refill the stream's buffer again and again.
    if (!ice.start("/x", "Loopback FM", "Jazz", 128, 16000)) GTEST_SKIP() << ice.why();
    ASSERT_TRUE(ice.set_title("Opening Tune"));
    // A stream address in a list is a song to play.
    std::ofstream(dir_ + "/radio.m3u") << ice.url() << "\n";
    std::ofstream(dir_ + "/pane.sh") << "cd " << dir_ << "\n"
                                     << "KORVANE_HOME=" << dir_ << "/home XDG_CONFIG_HOME=" << dir_
                                     << "/xdg " << KORVANE_BINARY << " -o radio.m3u out.wav\n"
                                     << "echo \"exit $?\"\n"
                                     << "sleep 60\n";
    if (!pane_->start(dir_ + "/pane.sh", 100, 30)) GTEST_SKIP() << "tmux cannot start here";
    ASSERT_TRUE(shows("Loopback FM : Opening Tune")) << pane_->capture();
    ASSERT_TRUE(ice.set_title("Rock'n'Roll; Part 2"));
    ASSERT_TRUE(shows("Loopback FM : Rock'n'Roll; Part 2")) << pane_->capture();
    // Each refill plays on: the file grows past what the burst and the prebuffer gave.
    EXPECT_TRUE(korvane::test::eventually([&] { return wav_seconds() > 6.0; }, 20000))
        << wav_seconds() << " s\n"
        << pane_->capture();
    pane_->send_keys("Escape");
    ASSERT_TRUE(shows("exit ")) << pane_->capture();
    // It is a WAV file ffprobe reads.
    const std::string duration = run_command(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + dir_ + "/out.wav'");
    EXPECT_GT(std::atof(duration.c_str()), 6.0) << duration;
}

}  // namespace
