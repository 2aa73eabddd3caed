// The keys of the player on a real terminal with real sound: `korvane -xce DIR` in a tmux pane
// playing three songs made by sox through ALSA into a private sound server's null sink. The
// keypad's "+" and "-" step between songs, "2" plays song 2, "P" pauses and resumes, the right
// arrow seeks by the seek step, a click on the position bar seeks there, "." and "," change the
// volume shown and so do clicks on the panel's volume arrows, "N" switches random play, F1 opens
// the help window and a key closes it, and ESC asks before quitting: "n" stays, "y" quits with the
// exit code of the percentage played.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display/sound_pane.h"
#include "display/tmux_pane.h"
#include "support/sound_server.h"

namespace korvane {
namespace {

// The pane, the panel's fields and the commands of tmux_pane.h.
using namespace test;

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kPanel = kColumns - 48;
constexpr double kSongSeconds = 20.0;
// The seek step: SeekFrames (50) blocks of 1152 samples at 44100 Hz.
constexpr double kSeekSeconds = 50.0 * 1152 / 44100;

// Cells of a row as tmux shows them (UTF-8), from a cell column on.
std::string cells_from(const std::string& row, int column, int count) {
    std::size_t at = 0;
    for (int c = 0; c < column && at < row.size(); ++c) {
        ++at;
        while (at < row.size() && (static_cast<unsigned char>(row[at]) & 0xC0) == 0x80) ++at;
    }
    std::size_t end = at;
    for (int c = 0; c < count && end < row.size(); ++c) {
        ++end;
        while (end < row.size() && (static_cast<unsigned char>(row[end]) & 0xC0) == 0x80) ++end;
    }
    return row.substr(at, end - at);
}

std::string panel_volume(const std::vector<std::string>& l) {
    return l.size() > 6 ? trim(cells_from(l[6], kPanel + 1, 3)) : std::string();
}

// How far the song has played by the panel's frame counter ("frame/frames"), in percent as
// the exit code counts it; -1 when it does not show.
int panel_percent(const std::vector<std::string>& l) {
    if (l.size() < 4) return -1;
    long frame = 0, frames = 0;
    if (std::sscanf(cells_from(l[3], kPanel + 27, 13).c_str(), "%ld/%ld", &frame, &frames) != 2 ||
        frames <= 0)
        return -1;
    return static_cast<int>(frame * 100 / frames);
}

// The cell column of a byte offset in a UTF-8 row.
int cell_of(const std::string& row, std::size_t byte) {
    int cells = 0;
    for (std::size_t i = 0; i < byte && i < row.size(); ++i)
        if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) ++cells;
    return cells;
}

int row_starting_with(const std::vector<std::string>& l, const std::string& text) {
    for (std::size_t r = 0; r < l.size(); ++r)
        if (l[r].rfind(text, 0) == 0) return static_cast<int>(r);
    return -1;
}

bool shows(const std::vector<std::string>& l, const std::string& text) {
    for (const std::string& s : l)
        if (s.find(text) != std::string::npos) return true;
    return false;
}

class KeyControlSound : public SoundPaneTest {
  protected:
    void SetUp() override {
        start_sound({"tmux", "pulseaudio", "sox"});
        if (IsSkipped()) return;
        run_ = server_->dir() + "/run";
        run_command("mkdir -p '" + run_ + "'");
        const char* tones[] = {"330", "440", "550"};
        for (int i = 0; i < 3; ++i) {
            // Short names: the narrow list shows them beside the songs' lengths.
            const std::string f = music_ + "/s" + std::to_string(i + 1) + ".flac";
            run_command("sox -n -r 44100 -c 2 -b 16 '" + f + "' synth " +
                        std::to_string(static_cast<int>(kSongSeconds)) + " sine " + tones[i] +
                        " vol 0.3");
            ASSERT_FALSE(read_text_file(f).empty()) << f;
        }
    }
    bool start(const std::string& options = "-xce") {
        {
            std::ofstream f(run_ + "/pane.sh");
            f << "cd '" << run_ << "'\n"
              << server_->shell_env() << KORVANE_BINARY << " " << options << " '" << music_ << "'\n"
              << "echo \"exit $?\" > code\n"
              << "sleep 60\n";
        }
        pane_ = std::make_unique<TmuxPane>(run_);
        return pane_->start(run_ + "/pane.sh", kColumns, kRows);
    }
    // The list as the browser shows it ("N. sK (0:20)", each song by the title its file name
    // gives, as the panel names it too): the directory's order is the system's.
    bool read_list() {
        return pane_->wait([&](const std::vector<std::string>& l) {
            for (int n = 1; n <= 3; ++n) {
                names_[n] = "";
                const std::string mark = std::to_string(n) + ". s";
                for (const std::string& row : l) {
                    const auto at = row.find(mark);
                    if (at != std::string::npos && row.size() >= at + mark.size() + 1)
                        names_[n] = row.substr(at + 3, 2);
                }
                if (names_[n].empty()) return false;
            }
            return true;
        });
    }
    // Waits for the panel to show song `n` of the list.
    bool playing_song(int n, int limit_ms = 10000) {
        const std::string name = names_[n];
        return pane_->wait([&](const std::vector<std::string>& l) { return panel_song(l) == name; },
                           limit_ms);
    }
    // The shown time once it holds still (the player is paused), -1 when it does not.
    double still_time() {
        double last = -2;
        for (int i = 0; i < 40; ++i) {
            const double t = panel_seconds(panel_time_field(pane_->lines()));
            if (t >= 0 && t == last) return t;
            last = t;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return -1;
    }
    // The time after a change: the first still value that differs from `from`.
    double time_after(double from) {
        for (int i = 0; i < 40; ++i) {
            const double t = still_time();
            if (t >= 0 && std::fabs(t - from) > 0.05) return t;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }
    void keys(const std::string& k) { pane_->send_keys(k); }
    // A mouse press and release at a 0-based cell, as the terminal reports it (SGR).
    void click(int column, int row) {
        const std::string at = std::to_string(column + 1) + ";" + std::to_string(row + 1);
        pane_->tmux("send-keys -t t -l \"$(printf '\\033[<0;" + at + "M\\033[<0;" + at + "m')\"");
    }
    std::unique_ptr<TmuxPane> pane_;
    std::string run_;
    std::string names_[4];
};

TEST_F(KeyControlSound, KeysDriveThePlayerAndTheQuitAsksFirst) {
    if (!start()) GTEST_SKIP() << "tmux cannot start here";
    ASSERT_TRUE(pane_->wait(
        [](const std::vector<std::string>& l) {
            return l.size() >= kRows && l[0].find(kPanelTop) == kPanel && !panel_song(l).empty();
        },
        15000))
        << pane_->capture();
    ASSERT_TRUE(read_list()) << pane_->capture();
    ASSERT_TRUE(playing_song(1)) << pane_->capture();
    // it plays: the time moves
    const double t0 = panel_seconds(panel_time_field(pane_->lines()));
    ASSERT_TRUE(pane_->wait(
        [&](const std::vector<std::string>& l) {
            return panel_seconds(panel_time_field(l)) > t0 + 0.5;
        },
        15000))
        << pane_->capture();

    // the keypad's "+" and "-" (application keypad mode is on, tmux sends keypad keys)
    keys("KP+");
    ASSERT_TRUE(playing_song(2)) << pane_->capture();
    keys("KP-");
    ASSERT_TRUE(playing_song(1)) << pane_->capture();
    // a song number
    keys("2");
    ASSERT_TRUE(playing_song(2)) << pane_->capture();
    ASSERT_TRUE(pane_->wait(
        [](const std::vector<std::string>& l) { return panel_seconds(panel_time_field(l)) > 1.0; },
        15000))
        << pane_->capture();

    // "P" pauses: the time holds still
    keys("P");
    const double paused = still_time();
    ASSERT_GE(paused, 0) << "the time does not stop\n" << pane_->capture();
    // the right arrow seeks forward by the seek step
    const std::string before_seek = pane_->capture();
    keys("Right");
    const double sought = time_after(paused);
    ASSERT_GE(sought, 0) << before_seek << "\n" << pane_->capture();
    std::printf("seek: %.1f s -> %.1f s (step %.2f s)\n", paused, sought, kSeekSeconds);
    EXPECT_NEAR(sought - paused, kSeekSeconds, 0.25);

    // a click on the position bar seeks to its place: column 40 of 80 is 39/78 of the song
    std::vector<std::string> l = pane_->lines();
    const int bar = row_starting_with(l, "\u2190");
    ASSERT_GE(bar, 0) << pane_->capture();
    click(40, bar);
    const double clicked = time_after(sought);
    std::printf("click on the position bar: %.1f s of %.0f s\n", clicked, kSongSeconds);
    EXPECT_NEAR(clicked, kSongSeconds * 39 / 78, 0.5);

    // the volume shown follows "." and ","
    ASSERT_EQ(panel_volume(pane_->lines()), "100") << pane_->capture();
    keys(".");
    EXPECT_TRUE(pane_->wait([](const std::vector<std::string>& now) {
        return panel_volume(now) == "106";
    })) << pane_->capture();
    keys(",");
    EXPECT_TRUE(pane_->wait([](const std::vector<std::string>& now) {
        return panel_volume(now) == "100";
    })) << pane_->capture();
    // and the mouse on the panel's volume arrows
    l = pane_->lines();
    int vol_row = -1, vol_col = -1;
    for (std::size_t r = 0; r < l.size() && vol_row < 0; ++r) {
        const auto at = l[r].find("\u25C4vol\u25BA");
        if (at != std::string::npos) {
            vol_row = static_cast<int>(r);
            vol_col = cell_of(l[r], at);
        }
    }
    ASSERT_GE(vol_row, 0) << pane_->capture();
    click(vol_col + 4, vol_row);
    EXPECT_TRUE(pane_->wait([](const std::vector<std::string>& now) {
        return panel_volume(now) == "106";
    })) << pane_->capture();
    click(vol_col, vol_row);
    EXPECT_TRUE(pane_->wait([](const std::vector<std::string>& now) {
        return panel_volume(now) == "100";
    })) << pane_->capture();

    // "N": the random label changes its colour, and back
    const auto random_label = [this] {
        const std::string e = run_command("env -u TMUX tmux -S '" + run_ +
                                          "/sock' -f /dev/null capture-pane -e -p -t t");
        const auto at = e.find("Rn");
        return at == std::string::npos ? std::string() : e.substr(at > 12 ? at - 12 : 0, 14);
    };
    const std::string off = random_label();
    ASSERT_FALSE(off.empty()) << pane_->capture();
    keys("N");
    std::string on;
    for (int i = 0; i < 100 && (on.empty() || on == off); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        on = random_label();
    }
    EXPECT_NE(on, off);
    keys("N");
    EXPECT_TRUE(
        pane_->wait([&](const std::vector<std::string>&) { return random_label() == off; }));

    // F1: the help window; ESC closes it and does not quit
    keys("F1");
    ASSERT_TRUE(pane_->wait([](const std::vector<std::string>& now) {
        return shows(now, "Help - keyboard controls") && shows(now, "Play controls:");
    })) << pane_->capture();
    keys("Escape");
    EXPECT_TRUE(pane_->wait([&](const std::vector<std::string>& now) {
        return !shows(now, "Help - keyboard controls") && panel_song(now) == names_[2];
    })) << pane_->capture();

    // "P" again: playing goes on
    keys("P");
    EXPECT_TRUE(pane_->wait(
        [&](const std::vector<std::string>& now) {
            return panel_seconds(panel_time_field(now)) > clicked + 0.5;
        },
        15000))
        << pane_->capture();
    keys("P");
    ASSERT_GE(still_time(), 0) << pane_->capture();
    const int percent = panel_percent(pane_->lines());
    ASSERT_GT(percent, 0) << pane_->capture();

    // ESC asks first: "n" stays, "y" quits
    keys("Escape");
    ASSERT_TRUE(pane_->wait([](const std::vector<std::string>& now) {
        return shows(now, "Do you want to exit from Korvane?");
    })) << pane_->capture();
    keys("n");
    ASSERT_TRUE(pane_->wait([](const std::vector<std::string>& now) {
        return !shows(now, "Do you want to exit from Korvane?");
    })) << pane_->capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(read_text_file(run_ + "/code").empty()) << "quit without a yes";
    keys("Escape");
    ASSERT_TRUE(pane_->wait([](const std::vector<std::string>& now) {
        return shows(now, "Do you want to exit from Korvane?");
    })) << pane_->capture();
    keys("y");
    std::string code;
    for (int i = 0; i < 200 && code.empty(); ++i) {
        code = trim(read_text_file(run_ + "/code"));
        if (code.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(code.empty()) << pane_->capture();
    const int exit_code = std::atoi(code.c_str() + 5);
    std::printf("quit at %d%%: %s\n", percent, code.c_str());
    // the exit code is 16 + the percentage played
    EXPECT_EQ(exit_code, 16 + percent) << code;
}

// Ctrl+D hands the terminal to the x option's command while the song plays on: the user's
// screen and a cooked terminal for the command, the sound server's stream not corked, and the
// player's screen back afterwards even though the command failed.
TEST_F(KeyControlSound, TheShellRunsWhilePlayingGoesOn) {
    const std::string command =
        "sleep 1; pactl list sink-inputs > inputs.txt; stty -a > shell_stty; echo SHELL-RAN; "
        "sleep 1; exit 3";
    if (!start("-x \"" + command + "\"")) GTEST_SKIP() << "tmux cannot start here";
    ASSERT_TRUE(pane_->wait(
        [](const std::vector<std::string>& l) {
            return l.size() >= kRows && l[0].find(kPanelTop) == kPanel &&
                   panel_seconds(panel_time_field(l)) > 0.5;
        },
        15000))
        << pane_->capture();
    keys("C-d");
    ASSERT_TRUE(pane_->wait([](const std::vector<std::string>& l) {
        return shows(l, "SHELL-RAN");
    })) << pane_->capture();
    EXPECT_EQ(pane_->query("#{alternate_on}"), "0\n");
    const std::string stty = read_text_file(run_ + "/shell_stty");
    EXPECT_NE(stty.find("icanon"), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
    const std::string inputs = read_text_file(run_ + "/inputs.txt");
    EXPECT_NE(inputs.find("Corked: no"), std::string::npos) << inputs;
    // the player's screen comes back whole, and it plays
    ASSERT_TRUE(pane_->wait([](const std::vector<std::string>& l) {
        return l.size() >= kRows && l[0].find(kPanelTop) == kPanel && !shows(l, "SHELL-RAN") &&
               shows(l, "LIST (3)");
    })) << pane_->capture();
    EXPECT_EQ(pane_->query("#{alternate_on} #{keypad_flag}"), "1 1\n");
    const double t0 = panel_seconds(panel_time_field(pane_->lines()));
    EXPECT_TRUE(pane_->wait(
        [&](const std::vector<std::string>& l) {
            return panel_seconds(panel_time_field(l)) > t0 + 0.3;
        },
        10000))
        << pane_->capture();
    // and its keys act again: ESC quits at once without the question
    keys("Escape");
    std::string code;
    for (int i = 0; i < 200 && code.empty(); ++i) {
        code = trim(read_text_file(run_ + "/code"));
        if (code.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(code.empty()) << pane_->capture();
    EXPECT_GE(std::atoi(code.c_str() + 5), 16) << code;
}

}  // namespace
}  // namespace korvane
