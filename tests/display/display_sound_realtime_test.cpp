// The player itself on a real terminal with real sound: `korvane DIR` in a tmux pane at 80x25
// and at 132x50, playing files made by sox and ffmpeg through ALSA into a private sound
// server's null sink. The panel shows the frame and the format ffprobe reads from the file,
// the time advances with the sound, a smaller window lays the screen out again, and ESC gives
// the terminal back as it was. The process's CPU while playing is measured and printed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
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

// CPU time (user + system) of a process in clock ticks, -1 when it is gone.
long long cpu_ticks(const std::string& pid) {
    const std::string stat = read_text_file("/proc/" + pid + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    unsigned long long utime = 0, stime = 0;
    // after the name: state and fields 4..13, then utime (14) and stime (15)
    if (std::sscanf(stat.c_str() + close + 2,
                    "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    return static_cast<long long>(utime + stime);
}

class DisplaySound : public SoundPaneTest {
  protected:
    void SetUp() override {
        start_sound({"tmux", "pulseaudio", "pactl", "sox", "ffmpeg", "ffprobe"});
        if (IsSkipped()) return;
        // Two songs of different formats; names sort so that the FLAC plays first.
        run_command("sox -n -r 44100 -c 2 -b 16 '" + music_ +
                    "/a_tone.flac' synth 30 sine 440 vol 0.3");
        run_command(
            "ffmpeg -v error -f lavfi -i 'sine=frequency=1000:sample_rate=48000:duration=30' "
            "-ac 1 -b:a 128k '" +
            music_ + "/b_tone.mp3'");
        ASSERT_FALSE(read_text_file(music_ + "/a_tone.flac").empty());
        ASSERT_FALSE(read_text_file(music_ + "/b_tone.mp3").empty());
    }
};

// The text of field `n` (0 first) of a panel row, between its light vertical lines.
std::string panel_field(const std::string& row, int n) {
    const std::string bar = "\u2502";
    std::size_t at = row.find(bar);
    for (int i = 0; i < n && at != std::string::npos; ++i) at = row.find(bar, at + bar.size());
    if (at == std::string::npos) return {};
    const std::size_t end = row.find(bar, at + bar.size());
    return row.substr(at + bar.size(),
                      end == std::string::npos ? std::string::npos : end - at - bar.size());
}

// The row of the browser's bottom left corner, -1 when none shows.
int bottom_border_row(const std::vector<std::string>& l) {
    for (std::size_t r = 0; r < l.size(); ++r)
        if (l[r].rfind("\u255a", 0) == 0) return static_cast<int>(r);
    return -1;
}

std::string probe(const std::string& file, const std::string& entry) {
    std::string v =
        run_command("ffprobe -v error -select_streams a:0 -show_entries stream=" + entry +
                    " -of default=nw=1:nk=1 '" + file + "'");
    while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
    return v;
}

TEST_F(DisplaySound, PlaysShowsFormatAndTimeRedrawsAndGivesTheTerminalBack) {
    struct size_case {
        int columns, rows;          // the window the player starts in
        int new_columns, new_rows;  // a smaller one it is resized to
    } cases[] = {{80, 25, 70, 24}, {132, 50, 120, 40}};
    for (const size_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        const std::string run = server_->dir() + "/run_" + std::to_string(c.columns);
        run_command("mkdir -p '" + run + "'");
        {
            std::ofstream f(run + "/pane.sh");
            f << "cd '" << run << "'\n"
              << "printf 'PRIOR-SCREEN\\n'\n"
              << server_->shell_env() << "sh -c 'echo $$ > pid; exec " << KORVANE_BINARY << " \""
              << music_ << "\"'\n"
              << "echo \"exit $?\"\n"
              << "stty -a > stty\n"
              << "sleep 60\n";
        }
        TmuxPane pane(run);
        if (!pane.start(run + "/pane.sh", c.columns, c.rows)) GTEST_SKIP() << "tmux cannot start";
        const std::size_t panel_at = static_cast<std::size_t>(c.columns - 48);
        ASSERT_TRUE(pane.wait(
            [&](const std::vector<std::string>& l) {
                return l.size() >= static_cast<std::size_t>(c.rows) &&
                       l[0].find(kPanelTop) == panel_at && l[1].find("Hz") != std::string::npos &&
                       !panel_song(l).empty();
            },
            15000))
            << pane.capture();
        std::vector<std::string> l = pane.lines();
        // the format the file really has; the panel names it as its file name reads
        const std::string song = panel_song(l);
        ASSERT_TRUE(song == "a tone" || song == "b tone") << l[4];
        const std::string file = music_ + (song == "a tone" ? "/a_tone.flac" : "/b_tone.mp3");
        const std::string rate = probe(file, "sample_rate");
        const std::string channels = probe(file, "channels");
        ASSERT_FALSE(rate.empty());
        EXPECT_NE(l[1].find(rate + "Hz"), std::string::npos) << l[1] << " / " << rate;
        EXPECT_NE(l[1].find(channels == "1" ? "Mono" : "Stereo"), std::string::npos)
            << l[1] << " / " << channels;
        // the bit rate in kbit/s: the stream's, else the container's (FLAC has no stream rate)
        std::string rate_bits = probe(file, "bit_rate");
        if (rate_bits.empty() || rate_bits == "N/A")
            rate_bits =
                trim(run_command("ffprobe -v error -show_entries format=bit_rate -of "
                                 "default=nw=1:nk=1 '" +
                                 file + "'"));
        const long expected_kbit = std::atol(rate_bits.c_str()) / 1000;
        ASSERT_GT(expected_kbit, 0) << rate_bits;
        const long shown_kbit = std::atol(panel_field(l[1], 1).c_str());
        EXPECT_NEAR(shown_kbit, expected_kbit, 1) << l[1] << " / " << rate_bits;
        std::string all;
        for (const std::string& s : l) all += s + "\n";
        EXPECT_NE(all.find("\u2554"), std::string::npos) << all;  // the browser's frame
        // the list, both songs, with the lengths their information brought
        EXPECT_NE(all.find("1. a t"), std::string::npos) << all;
        EXPECT_NE(all.find("2. b t"), std::string::npos) << all;
        EXPECT_NE(all.find("(0:30)"), all.rfind("(0:30)")) << all;
        // rows below the browser's bottom border (the bottom bar), kept after a resize
        const int below = c.rows - 1 - bottom_border_row(l);
        ASSERT_TRUE(below >= 0 && below <= 1) << all;

        // The time advances with the sound: three seconds of song within a bounded wait.
        const std::string pid = trim(read_text_file(run + "/pid"));
        ASSERT_FALSE(pid.empty());
        const double t0 = panel_seconds(panel_time_field(l));
        ASSERT_GE(t0, 0) << l[3];
        const long long cpu0 = cpu_ticks(pid);
        ASSERT_GE(cpu0, 0) << "no process " << pid;
        const auto w0 = std::chrono::steady_clock::now();
        double t1 = t0;
        ASSERT_TRUE(pane.wait(
            [&](const std::vector<std::string>& now) {
                t1 = panel_seconds(panel_time_field(now));
                return t1 >= t0 + 3.0;
            },
            20000))
            << "time stayed at " << t0 << "\n"
            << pane.capture();
        const long long cpu1 = cpu_ticks(pid);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        // and the sound goes to the server
        const std::string inputs =
            run_command("env " + server_->shell_env() + " pactl list sink-inputs short");
        EXPECT_NE(inputs.find("protocol-native"), std::string::npos) << inputs;
        const double tck = static_cast<double>(sysconf(_SC_CLK_TCK));
        std::printf(
            "%dx%d: %.1f s of song in %.2f s; player CPU %lld ticks of 1/%.0f s = %.2f%% of a "
            "core; sink input: %s",
            c.columns, c.rows, t1 - t0, wall, cpu1 - cpu0, tck,
            100.0 * static_cast<double>(cpu1 - cpu0) / tck / wall, inputs.c_str());

        // A smaller window is laid out again: the panel keeps to the right edge and the
        // browser's bottom border moves to the new last row.
        pane.resize(c.new_columns, c.new_rows);
        EXPECT_TRUE(pane.wait([&](const std::vector<std::string>& now) {
            return now.size() >= static_cast<std::size_t>(c.new_rows) &&
                   now[0].find(kPanelTop) == static_cast<std::size_t>(c.new_columns - 48) &&
                   bottom_border_row(now) == c.new_rows - 1 - below;
        })) << pane.capture();

        // ESC quits; the terminal's own screen and modes come back.
        pane.send_keys("Escape");
        bool ended = false;
        for (int i = 0; i < 200 && !ended; ++i) {
            ended = read_text_file(run + "/stty").find("speed") != std::string::npos;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(ended) << pane.capture();
        l = pane.lines();
        ASSERT_GE(l.size(), 2u);
        EXPECT_EQ(l[0], "PRIOR-SCREEN");
        EXPECT_EQ(l[1].rfind("exit ", 0), 0u) << l[1];
        EXPECT_EQ(pane.query("#{alternate_on} #{cursor_flag} #{keypad_flag}"), "0 1 0\n");
        const std::string stty = read_text_file(run + "/stty");
        EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
        EXPECT_EQ(stty.find("-isig"), std::string::npos) << stty;
        EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
    }
}

// A song played to its end with the scheduler's own thread (Intsoundcfg 3): the old frame is
// closed beside the playback cycle, which must not find its file gone. The player stays at the
// end of the list, shows the whole time, and quits with a code of the played-song range.
TEST_F(DisplaySound, ShortSongPlaysToItsEndWithTheSchedulerThread) {
    {
        const std::string ini_path = server_->settings_home() + "/KORVANE.INI";
        std::stringstream in(read_text_file(ini_path));
        std::string out;
        for (std::string line; std::getline(in, line);)
            out +=
                (line.rfind("Intsoundcfg=", 0) == 0 ? std::string("Intsoundcfg=3") : line) + "\n";
        std::ofstream(ini_path) << out;
    }
    const std::string dir = server_->dir() + "/short";
    run_command("mkdir -p '" + dir + "/songs'");
    run_command("sox -n -r 44100 -c 2 -b 16 '" + dir + "/songs/s.flac' synth 1 sine 440 vol 0.3");
    {
        std::ofstream f(dir + "/pane.sh");
        f << "cd '" << dir << "'\n"
          << server_->shell_env() << KORVANE_BINARY << " '" << dir << "/songs'\n"
          << "echo \"exit $?\"\n"
          << "sleep 60\n";
    }
    TmuxPane pane(dir);
    if (!pane.start(dir + "/pane.sh", 80, 25)) GTEST_SKIP() << "tmux cannot start";
    ASSERT_TRUE(pane.wait(
        [](const std::vector<std::string>& l) {
            return panel_time_field(l) == "0:01.0/" || panel_time_field(l) == " 0:01.0";
        },
        15000))
        << pane.capture();
    // still there a moment later (a crash shows its message and the exit code)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::string> l = pane.lines();
    ASSERT_GE(l.size(), 1u);
    ASSERT_EQ(l[0].find(kPanelTop), 32u) << pane.capture();
    pane.send_keys("Escape");
    ASSERT_TRUE(pane.wait([](const std::vector<std::string>& now) {
        for (const std::string& s : now)
            if (s.rfind("exit ", 0) == 0) return true;
        return false;
    })) << pane.capture();
    for (const std::string& s : pane.lines())
        if (s.rfind("exit ", 0) == 0) {
            // 16 + the played percentage; the codes below 16 are crashes and failures
            const int code = std::atoi(s.c_str() + 5);
            EXPECT_TRUE(code >= 16 && code <= 116) << s;
        }
}

}  // namespace
}  // namespace korvane
