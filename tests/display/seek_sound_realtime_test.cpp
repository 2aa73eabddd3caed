// Seeking and restarting a song on a real terminal with real sound: the player in a tmux pane
// plays a rising tone (its frequency climbs 100 Hz a second, so what is heard tells where in
// the song it is) through ALSA into a private sound server, whose monitor parec records. After
// a seek back or forward (arrows, keypad 4) or a restart (Backspace, "-"), in WAV, FLAC and
// MP3, through the read-ahead ring or with -bl, on the first or the second song of a list, the
// time shown moves on and the tone goes on from the place the seek went to.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "display/sound_pane.h"
#include "display/tmux_pane.h"
#include "support/child.h"
#include "support/ini_edit.h"
#include "support/sound_server.h"

namespace korvane {
namespace {

using namespace test;

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kRate = 44100;
// The tone: 200 Hz at the start, 100 Hz more every second.
constexpr double kBaseHz = 200;
constexpr double kHzPerSecond = 100;
constexpr int kSongSeconds = 20;
// A first song of a steady tone above every frequency of the rising one.
constexpr double kFirstSongHz = 3000;
constexpr int kFirstSongSeconds = 3;
// The seek step: SeekFrames (50) blocks of 1152 samples.
constexpr double kSeekSeconds = 50.0 * 1152 / kRate;
// The key comes at this time of the song: a step back from here lands after the first 100
// blocks, which a step back would snap to the start.
constexpr double kKeyAt = 4.5;
// The monitor is recorded from this time of the song on.
constexpr double kRecordFrom = 1.0;
// Heard sound analysed in pieces of this many frames (46 ms).
constexpr std::size_t kPiece = 2048;
constexpr double kPieceSeconds = double(kPiece) / kRate;

// After the seek the time shown has to get this far on; the sound heard lags behind it by
// the sound server's buffer.
constexpr double kMovedOn = 3.5;

enum class kind { back, forward, restart };

struct Case {
    const char* ext;
    const char* options;
    const char* key;
    kind what;
    bool second_song;
};

// The song position a piece of the rising tone was taken from, by its rising zero crossings;
// -1 for silence or a sound that is not the tone.
double position_of(const std::int16_t* left, std::size_t stride) {
    int peak = 0;
    for (std::size_t i = 0; i < kPiece; ++i) peak = std::max(peak, std::abs(int(left[i * stride])));
    if (peak < 800) return -1;
    const int h = peak / 4;
    int state = 0, rises = 0;
    for (std::size_t i = 0; i < kPiece; ++i) {
        const int v = left[i * stride];
        if (v < -h) {
            state = -1;
        } else if (v > h && state == -1) {
            state = 1;
            ++rises;
        }
    }
    const double p = (rises / kPieceSeconds - kBaseHz) / kHzPerSecond;
    return (p < -0.5 || p > kSongSeconds + 0.5) ? -1 : p;
}

// The positions of the tone as heard, one per piece of sound (silence left out).
std::vector<double> heard_positions(const std::string& raw) {
    std::vector<double> out;
    const std::size_t frames = raw.size() / 4;
    std::vector<std::int16_t> s(frames * 2);
    std::memcpy(s.data(), raw.data(), frames * 4);
    for (std::size_t at = 0; at + kPiece <= frames; at += kPiece) {
        const double p = position_of(&s[at * 2], 2);
        if (p >= 0) out.push_back(p);
    }
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// What the heard tone shows of the seek: the place before and after the largest jump off the
// song's course, and how much was heard after it.
struct HeardSeek {
    bool found = false;
    double from = 0;         // position just before the jump
    double to = 0;           // position just after it
    double heard_after = 0;  // seconds of tone heard from the jump on
    double last = 0;         // the last position heard
};

// Pieces of sound follow each other by kPieceSeconds of song, so the position less the
// pieces' own course stays level while the song plays on and steps where it jumped. The level
// is taken as a running median (a piece across the jump reads anything); only a jump from
// `not_before` on counts.
HeardSeek find_seek(const std::vector<double>& p, double not_before) {
    HeardSeek r;
    constexpr std::ptrdiff_t kHalf = 4;   // the running median spans 9 pieces
    constexpr std::ptrdiff_t kAside = 6;  // levels compared this many pieces either side
    const auto n = static_cast<std::ptrdiff_t>(p.size());
    if (n < 2 * (kHalf + kAside) + 1) return r;
    std::vector<double> level(p.size());
    for (std::ptrdiff_t j = kHalf; j < n - kHalf; ++j) {
        std::vector<double> around;
        for (std::ptrdiff_t k = j - kHalf; k <= j + kHalf; ++k)
            around.push_back(p[std::size_t(k)] - double(k) * kPieceSeconds);
        level[std::size_t(j)] = median(around);
    }
    std::ptrdiff_t best = -1;
    double best_step = 0;
    for (std::ptrdiff_t j = kHalf + kAside; j < n - kHalf - kAside; ++j) {
        const double before = level[std::size_t(j - kAside)] + double(j) * kPieceSeconds;
        if (before < not_before) continue;
        const double step = level[std::size_t(j + kAside)] - level[std::size_t(j - kAside)];
        if (std::fabs(step) > std::fabs(best_step)) {
            best_step = step;
            best = j;
        }
    }
    if (best < 0 || std::fabs(best_step) < 0.7) return r;
    r.found = true;
    r.from = level[std::size_t(best - kAside)] + double(best) * kPieceSeconds;
    r.to = level[std::size_t(best + kAside)] + double(best) * kPieceSeconds;
    r.heard_after = double(n - best) * kPieceSeconds;
    r.last = median(std::vector<double>(p.end() - kHalf, p.end()));
    return r;
}

class SeekSound : public SoundPaneTest {
  protected:
    void SetUp() override {
        start_sound({"tmux", "pulseaudio", "parec", "ffmpeg"});
        if (IsSkipped()) return;
        // A ring smaller than every song: a seek back to a place it no longer holds reads the
        // file again from there.
        set_ini_key(server_->settings_home() + "/KORVANE.INI", "Bufferblocks", "8");
        const std::string tone = music_ + "/tone.wav";
        const std::string chirp = "0.5*sin(2*PI*(" + std::to_string(kBaseHz) + "*t+" +
                                  std::to_string(kHzPerSecond / 2) + "*t*t))";
        make(tone,
             "aevalsrc=" + chirp + "|" + chirp + ":s=44100:d=" + std::to_string(kSongSeconds));
        const std::string steady = "0.5*sin(2*PI*" + std::to_string(kFirstSongHz) + "*t)";
        make(music_ + "/first.wav", "aevalsrc=" + steady + "|" + steady +
                                        ":s=44100:d=" + std::to_string(kFirstSongSeconds));
        for (const char* ext : {"flac", "mp3"})
            for (const char* base : {"tone", "first"}) {
                const std::string to = music_ + "/" + base + "." + ext;
                run_command("ffmpeg -nostdin -loglevel error -y -i '" + music_ + "/" + base +
                            ".wav' " + (std::string(ext) == "mp3" ? "-b:a 320k " : "") + "'" + to +
                            "'");
                ASSERT_FALSE(read_text_file(to).empty()) << to;
            }
    }
    void make(const std::string& path, const std::string& source) {
        run_command("ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + source +
                    "' -c:a pcm_s16le '" + path + "'");
        ASSERT_FALSE(read_text_file(path).empty()) << path;
    }

    void check_cases(const std::vector<Case>& cases);
    // Plays the case and returns the monitor's sound; the time display's part is checked here.
    std::string play(const Case& c) {
        const std::string run = server_->dir() + "/run-" + c.ext;
        run_command("rm -rf '" + run + "' && mkdir -p '" + run + "'");
        const std::string song = std::string("tone.") + c.ext;
        const std::string shown_name = "tone";  // the panel names the song as its file name reads
        std::string files = "'" + music_ + "/" + song + "'";
        if (c.second_song) files = "'" + music_ + "/first." + c.ext + "' " + files;
        {
            std::ofstream f(run + "/pane.sh");
            f << "cd '" << run << "'\n"
              << server_->shell_env() << KORVANE_BINARY << " " << c.options << " " << files
              << "\nsleep 60\n";
        }
        TmuxPane pane(run);
        if (!pane.start(run + "/pane.sh", kColumns, kRows)) {
            ADD_FAILURE() << "tmux cannot start here";
            return {};
        }
        auto shown = [](const std::vector<std::string>& l) {
            return panel_seconds(panel_time_field(l));
        };
        // The monitor is recorded once the song plays: the sound server may still be playing
        // out what the case before sent it.
        const bool playing = pane.wait(
            [&](const std::vector<std::string>& l) {
                return panel_song(l) == shown_name && shown(l) >= kRecordFrom;
            },
            30000);
        EXPECT_TRUE(playing) << pane.capture();
        const std::string rec = run + "/monitor.raw";
        Child parec = Child::start(
            server_->with_env({"/bin/sh", "-c",
                               "exec parec -d null.monitor --format=s16le --rate=44100 "
                               "--channels=2 > '" +
                                   rec + "'"}),
            {});
        auto stop_recording = [&] {
            ::kill(parec.pid(), SIGTERM);
            parec.wait(std::chrono::seconds(5));
        };
        // The song plays up to the key's time.
        const bool reached =
            playing && pane.wait(
                           [&](const std::vector<std::string>& l) {
                               return panel_song(l) == shown_name && shown(l) >= kKeyAt;
                           },
                           30000);
        EXPECT_TRUE(reached) << pane.capture();
        const double at_key = shown(pane.lines());
        pane.send_keys(c.key);
        // The time shows the seek, then moves on from there.
        double landed = -1;
        bool moved = false;
        if (reached) {
            if (c.what == kind::forward) {
                landed = at_key + kSeekSeconds;
            } else {
                const double below = c.what == kind::restart ? 1.0 : at_key - kSeekSeconds / 2;
                const bool back = pane.wait(
                    [&](const std::vector<std::string>& l) {
                        const double t = shown(l);
                        if (t >= 0 && t < below) landed = t;
                        return landed >= 0;
                    },
                    10000);
                EXPECT_TRUE(back) << "the time did not go back from " << at_key << "\n"
                                  << pane.capture();
            }
            if (landed >= 0) {
                moved = pane.wait(
                    [&](const std::vector<std::string>& l) {
                        return panel_song(l) == shown_name && shown(l) >= landed + kMovedOn;
                    },
                    15000);
                EXPECT_TRUE(moved) << "the time stands after the seek from " << at_key << "\n"
                                   << pane.capture();
            }
        }
        std::printf("[%s %s %s%s] key at %.1f s, shown after it %.1f s, moved on: %s\n", c.ext,
                    c.options, c.key, c.second_song ? ", second song" : "", at_key, landed,
                    moved ? "yes" : "no");
        stop_recording();
        return read_text_file(rec);
    }
};

// Plays each case and checks that the tone jumped as the key asks and then went on rising.
void SeekSound::check_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + c.options + " " + c.key +
                     (c.second_song ? " (second song)" : ""));
        const std::vector<double> p = heard_positions(play(c));
        const HeardSeek s = find_seek(p, kKeyAt - 1.0);
        std::string heard;
        for (const double v : p) heard += std::to_string(v).substr(0, 5) + " ";
        if (!s.found) {
            ADD_FAILURE() << "the tone never jumped; heard: " << heard;
            continue;
        }
        std::printf("  heard: %.2f s -> %.2f s, then %.1f s of tone up to %.2f s\n", s.from, s.to,
                    s.heard_after, s.last);
        switch (c.what) {
            case kind::back:
                EXPECT_NEAR(s.to - s.from, -kSeekSeconds, 0.6);
                break;
            case kind::forward:
                EXPECT_NEAR(s.to - s.from, kSeekSeconds, 0.6);
                break;
            case kind::restart:
                EXPECT_LT(s.to, 0.8);
                break;
        }
        // It goes on: the tone rises on from where it went.
        EXPECT_GE(s.heard_after, 2.0);
        EXPECT_GE(s.last, s.to + 1.5);
    }
}

// A step back, into a place the ring no longer holds.
TEST_F(SeekSound, AStepBackPlaysOnFromWhereItWent) {
    if (IsSkipped()) return;
    check_cases({
        {"wav", "-xce", "Left", kind::back, false},
        {"flac", "-xce", "Left", kind::back, false},
        {"mp3", "-xce", "KP4", kind::back, false},
        {"wav", "-xce -bl", "Left", kind::back, false},
        {"flac", "-xce -bl", "Left", kind::back, false},
        {"mp3", "-xce -bl", "Left", kind::back, false},
    });
}

TEST_F(SeekSound, AStepForwardPlaysOnFromWhereItWent) {
    if (IsSkipped()) return;
    check_cases({
        {"wav", "-xce", "Right", kind::forward, false},
        {"flac", "-xce", "Right", kind::forward, false},
        {"mp3", "-xce", "Right", kind::forward, false},
        {"wav", "-xce -bl", "Right", kind::forward, false},
    });
}

// The song from its start again, on the first song and on the second.
TEST_F(SeekSound, ARestartPlaysTheSongAgainFromItsStart) {
    if (IsSkipped()) return;
    check_cases({
        {"wav", "-xce", "BSpace", kind::restart, false},
        {"flac", "-xce", "-l -", kind::restart, false},
        {"mp3", "-xce", "BSpace", kind::restart, false},
        {"mp3", "-xce", "-l -", kind::restart, true},
        {"wav", "-xce", "BSpace", kind::restart, true},
        {"flac", "-xce -bl", "BSpace", kind::restart, true},
    });
}

}  // namespace
}  // namespace korvane
