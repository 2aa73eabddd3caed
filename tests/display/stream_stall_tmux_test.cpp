// A stream whose server stops sending in the middle: the player's screen and keys go on (the
// main thread keeps running its timers while the stream waits), and it quits at once.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "display/tmux_pane.h"
#include "support/script_server.h"
#include "support/wav_growth.h"

namespace {

using korvane::test::run_command;
using korvane::test::ScriptReply;
using korvane::test::ScriptServer;
using korvane::test::TmuxPane;

TEST(StreamStallTmux, TheScreenAndTheKeysGoOnWhileTheStreamStalls) {
    char tmpl[] = "/tmp/korvane_stall_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // Ten seconds of sound, then nothing more on a connection that stays open: the opening
    // has what it looks at, and the stall comes while the stream plays.
    run_command(
        "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=330:duration=10 -ac 2 -c:a "
        "libmp3lame -b:a 128k '" +
        dir + "/start.mp3'");
    const std::string start = korvane::test::read_text_file(dir + "/start.mp3");
    ASSERT_GT(start.size(), 100000u);
    ScriptServer server([&](int, const std::string&) {
        return ScriptReply{
            "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name:Stalling\r\n\r\n" + start, -1,
            true};
    });
    std::ofstream(dir + "/radio.m3u") << server.url("/live") << "\n";
    std::ofstream(dir + "/pane.sh") << "cd " << dir << "\n"
                                    << "KORVANE_HOME=" << dir << "/home XDG_CONFIG_HOME=" << dir
                                    << "/xdg " << KORVANE_BINARY << " -o radio.m3u out.wav\n"
                                    << "echo \"exit $?\"\n"
                                    << "sleep 60\n";
    auto pane = std::make_unique<TmuxPane>(dir);
    if (!pane->start(dir + "/pane.sh", 100, 30)) GTEST_SKIP() << "tmux cannot start here";
    const auto shows = [&](const std::string& text) {
        return pane->wait([&](const std::vector<std::string>& l) {
            return korvane::test::joined_lines(l).find(text) != std::string::npos;
        });
    };
    // The stream has run dry once every byte the server gave has gone to the WAV file.
    ASSERT_TRUE(korvane::test::eventually(
        [&] { return korvane::test::read_text_file(dir + "/out.wav").size() > 400000; }, 15000));
    // A window opens and closes on its keys while the read waits for data.
    pane->send_keys("Tab");
    pane->send_keys("F2");
    ASSERT_TRUE(shows(" Savelist ")) << pane->capture();
    pane->send_keys("Escape");
    ASSERT_TRUE(pane->wait([](const std::vector<std::string>& now) {
        return korvane::test::joined_lines(now).find(" Savelist ") == std::string::npos;
    })) << pane->capture();
    // Quitting does not wait for the stream.
    pane->send_keys("Escape");
    EXPECT_TRUE(shows("exit ")) << pane->capture();
    pane.reset();
    run_command("rm -rf " + dir);
}

}  // namespace
