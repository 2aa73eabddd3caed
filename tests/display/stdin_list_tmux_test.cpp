// A list piped into the player (-@i) on a real terminal: the list's song plays, and the keys
// still come from the terminal, so ESC quits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "display/tmux_pane.h"

namespace {

using korvane::test::eventually;
using korvane::test::kPanelTop;
using korvane::test::panel_song;
using korvane::test::read_text_file;
using korvane::test::run_command;
using korvane::test::TmuxPane;

TEST(StdinListTmux, KeysComeFromTheTerminalWhileStandardInputHoldsTheList) {
    char tmpl[] = "/tmp/korvane_stdin_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    {
        auto pane = std::make_unique<TmuxPane>(dir);
        std::ofstream(dir + "/KORVANE.INI") << "[global]\nSoundcardName=REC\n";
        {
            std::ofstream f(dir + "/pane.sh");
            f << "cd " << dir << "\n"
              << "printf 'song1_40000.syn\\n' | KORVANE_HOME=" << dir << " XDG_CONFIG_HOME=" << dir
              << "/xdg KV_PACE_MS=20 " << KORVANE_TEST_HELPERS << "/player_helper -@i\n"
              << "echo \"exit $?\" > " << dir << "/done\n"
              << "sleep 60\n";
        }
        if (!pane->start(dir + "/pane.sh", 80, 25)) {
            run_command("rm -rf " + dir);
            GTEST_SKIP() << "tmux cannot start here";
        }
        EXPECT_TRUE(pane->wait([](const std::vector<std::string>& l) {
            return l.size() >= 25 && l[0].find(kPanelTop) != std::string::npos &&
                   // by its file name, or by the title the name gives once it was loaded
                   (panel_song(l).find("song1_40000.syn") != std::string::npos ||
                    panel_song(l).find("song1 40000") != std::string::npos);
        })) << pane->capture();
        pane->send_keys("Escape");
        EXPECT_TRUE(eventually([&] { return !read_text_file(dir + "/done").empty(); }))
            << "ESC did not reach the player: " << pane->capture();
        // Quit before the song's end: 16 plus the part played.
        const std::string done = read_text_file(dir + "/done");
        EXPECT_EQ(done.rfind("exit ", 0), 0u) << done;
        EXPECT_GE(std::atoi(done.c_str() + 5), 16) << done;
        EXPECT_LT(std::atoi(done.c_str() + 5), 116) << done;
    }
    run_command("rm -rf " + dir);
}

}  // namespace
