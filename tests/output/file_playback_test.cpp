// The real player on real files: what the WAV writer receives is checked against the ffmpeg
// CLI's own decode, songs of one list join without a gap, and a song played to its end ends
// the run with 16 + 100. Every fixture is made here by sox and the ffmpeg CLI.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/child.h"
#include "support/damaged_alac.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

bool have(const char* tool) {
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs a shell command; its output, and whether it exited with 0.
struct Shell {
    std::string out;
    bool ok = false;
};
Shell sh(const std::string& cmd) {
    Shell r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.out += buf;
    const int st = pclose(p);
    r.ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    return r;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// One run's directory with a home of its own (the default KORVANE.INI); removed at the end.
class Workdir {
  public:
    Workdir() {
        char tmpl[] = "/tmp/korvane-play-XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::create_directories(dir_ + "/home");
        std::ofstream(dir_ + "/home/KORVANE.INI") << ini_default_text();
    }
    ~Workdir() { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Runs the player in this directory; a run that hangs is killed after the limit.
    test::ChildResult korvane(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir_,
                                         KORVANE_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        test::Child c = test::Child::start(
            argv, {"KORVANE_HOME=" + dir_ + "/home", "XDG_CONFIG_HOME=" + dir_ + "/xdg"});
        return c.wait(std::chrono::seconds(120));
    }
    // Interleaved 16-bit samples of FILE as the ffmpeg CLI decodes and converts them.
    std::vector<std::int16_t> cli_s16(const std::string& file) const {
        const std::string raw = path("cli.raw");
        const Shell r = sh("ffmpeg -nostdin -v error -y -i '" + file +
                           "' -f s16le -c:a pcm_s16le '" + raw + "' 2>&1");
        EXPECT_TRUE(r.ok) << file << ": " << r.out;
        const auto b = read_file(raw);
        fs::remove(raw);
        std::vector<std::int16_t> v(b.size() / 2);
        std::memcpy(v.data(), b.data(), v.size() * 2);
        return v;
    }

  private:
    std::string dir_;
};

// What soxi says about a file: channels, rate, bits and length in frames.
struct SoxInfo {
    long channels = -1, rate = -1, bits = -1, frames = -1;
};
SoxInfo soxi(const std::string& file) {
    SoxInfo s;
    auto num = [&](const char* opt) {
        const Shell r = sh(std::string("soxi ") + opt + " '" + file + "' 2>/dev/null");
        return r.ok ? std::atol(r.out.c_str()) : -1L;
    };
    s.channels = num("-c");
    s.rate = num("-r");
    s.bits = num("-b");
    s.frames = num("-s");
    return s;
}

// The blocks a silent output reports in its speed line ("decoded frames: N"), or -1.
long speed_line_blocks(const std::string& output) {
    const std::string key = "decoded frames: ";
    const auto at = output.find(key);
    return at == std::string::npos ? -1 : std::atol(output.c_str() + at + key.size());
}

// The 44-byte header of a written WAV file must describe exactly its own data.
void expect_canonical_header(const std::vector<std::uint8_t>& wav, const SoxInfo& want,
                             const std::string& label) {
    ASSERT_GE(wav.size(), 44u) << label;
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0) << label;
    EXPECT_EQ(le32(wav, 4), wav.size() - 8) << label;
    EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0) << label;
    EXPECT_EQ(le32(wav, 16), 16u) << label;
    EXPECT_EQ(le16(wav, 20), 1u) << label << ": integer PCM";
    EXPECT_EQ(le16(wav, 22), want.channels) << label;
    EXPECT_EQ(le32(wav, 24), want.rate) << label;
    const std::uint32_t align = std::uint32_t(want.channels) * std::uint32_t(want.bits / 8);
    EXPECT_EQ(le32(wav, 28), align * std::uint32_t(want.rate)) << label;
    EXPECT_EQ(le16(wav, 32), align) << label;
    EXPECT_EQ(le16(wav, 34), want.bits) << label;
    EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0) << label;
    EXPECT_EQ(le32(wav, 40), wav.size() - 44) << label;
}

struct DecodeCase {
    const char* label;
    const char* make;  // shell command writing IN from src.wav (sox-made, 16-bit)
    const char* in;
    long channels, rate;
    bool same_format;  // the writer gets the decoder's own 16-bit samples: byte for byte
};

TEST(FilePlayback, WavWriterMatchesTheCliDecode) {
    if (!have("ffmpeg") || !have("sox") || !have("soxi")) GTEST_SKIP() << "no ffmpeg/sox here";
    const DecodeCase cases[] = {
        {"16-bit FLAC", "sox src.wav -b 16 in.flac", "in.flac", 2, 44100, true},
        {"MP3", "ffmpeg -nostdin -v error -i src.wav -c:a libmp3lame -b:a 192k in.mp3", "in.mp3", 2,
         44100, false},
        {"Opus", "ffmpeg -nostdin -v error -i src.wav -ar 48000 -c:a libopus -b:a 128k in.opus",
         "in.opus", 2, 48000, false},
        {"6-channel FLAC", "sox src6.wav -b 16 in6.flac", "in6.flac", 6, 44100, true},
        {"6-channel AAC", "ffmpeg -nostdin -v error -i src6.wav -c:a aac -b:a 384k in6.m4a",
         "in6.m4a", 6, 44100, false},
    };
    Workdir w;
    // A different tone in every channel, so a swapped channel shows. Lengths that end inside
    // a block, so the last partial block counts too.
    ASSERT_TRUE(sh("cd '" + w.path("") +
                   "' && sox -n -r 44100 -c 2 -b 16 src.wav synth 3.3 sine 440 sine 660 vol 0.5 "
                   "&& sox -n -r 44100 -c 6 -b 16 src6.wav synth 2.7 sine 300 sine 500 sine 700 "
                   "sine 110 sine 900 sine 1100 vol 0.4")
                    .ok);
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.label);
        const Shell made = sh("cd '" + w.path("") + "' && " + c.make + " 2>&1");
        ASSERT_TRUE(made.ok) << made.out;
        fs::remove(w.path("out.wav"));
        const auto r = w.korvane({"-f0", "-o", "-sl", "0", "-xel", c.in, "out.wav"});
        ASSERT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.code, 116) << r.output;
        ASSERT_TRUE(fs::exists(w.path("out.wav"))) << r.output;
        const SoxInfo got = soxi(w.path("out.wav"));
        EXPECT_EQ(got.channels, c.channels);
        EXPECT_EQ(got.rate, c.rate);
        EXPECT_EQ(got.bits, 16);
        const Shell probe = sh("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
                               w.path("out.wav") + "'");
        EXPECT_EQ(probe.out, "pcm_s16le\n");
        const auto wav = read_file(w.path("out.wav"));
        expect_canonical_header(wav, got, c.label);

        const std::vector<std::int16_t> want = w.cli_s16(w.path(c.in));
        std::vector<std::int16_t> have_s16;
        if (c.same_format) {
            have_s16.resize((wav.size() - 44) / 2);
            std::memcpy(have_s16.data(), wav.data() + 44, have_s16.size() * 2);
        } else {
            have_s16 = w.cli_s16(w.path("out.wav"));
        }
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(std::int64_t(got.frames) * c.channels, std::int64_t(have_s16.size()));
        std::size_t n = want.size();
        if (std::string(c.in).ends_with(".m4a")) {
            // The CLI keeps the encoder's padding after the container's sample count; the
            // player stops at the count, which is the source's own length.
            const long src_frames = soxi(w.path("src6.wav")).frames;
            EXPECT_EQ(std::int64_t(have_s16.size()), std::int64_t(src_frames) * c.channels);
            n = std::min(n, have_s16.size());
        } else {
            EXPECT_EQ(have_s16.size(), want.size());
        }
        std::size_t first_diff = n;
        for (std::size_t i = 0; i < std::min(n, have_s16.size()); ++i)
            if (have_s16[i] != want[i]) {
                first_diff = i;
                break;
            }
        EXPECT_EQ(first_diff, n) << "first differing sample " << first_diff << " (frame "
                                 << first_diff / c.channels << ", channel "
                                 << first_diff % c.channels << ")";
    }
}

// A 60 s tone cut into three files: the list played into one WAV file must be the tone again.
struct GaplessCase {
    const char* format;
    const char* encode;  // ffmpeg options writing one piece
    bool lossless;
};

// Mean of (a-b)^2 over frames [from, from+len) of channel 0, with b shifted by LAG frames.
double mean_square(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b,
                   std::int64_t from, std::int64_t len, std::int64_t lag) {
    double s = 0;
    std::int64_t n = 0;
    for (std::int64_t f = from; f < from + len; ++f) {
        const std::int64_t g = f + lag;
        if (f < 0 || g < 0 || std::size_t(2 * f) >= a.size() || std::size_t(2 * g) >= b.size())
            continue;
        const double d = double(a[2 * f]) - double(b[2 * g]);
        s += d * d;
        ++n;
    }
    return n ? s / double(n) : 1e300;
}

TEST(FilePlayback, ThreePiecesOfOneToneJoinWithoutGapOrClick) {
    if (!have("ffmpeg") || !have("sox")) GTEST_SKIP() << "no ffmpeg/sox here";
    constexpr long kRate = 48000;
    constexpr std::int64_t kTotal = 60 * kRate;
    // Cut points inside blocks of every codec (1152, 1024, 960 frames).
    constexpr std::int64_t kCut1 = 945614, kCut2 = 945614 + 974400;
    constexpr double kAmp = 0.5 * 32767, kFreq = 440;
    // The tone's largest step from one sample to the next.
    const double normal_step = kAmp * 2 * M_PI * kFreq / kRate;
    const GaplessCase cases[] = {
        {"flac", "-c:a flac", true},
        {"mp3", "-c:a libmp3lame -b:a 192k", false},
        {"opus", "-c:a libopus -b:a 128k", false},
        // The MP4 muxer's default movie time scale counts in milliseconds, which would cut
        // the edit list's sample count short; the sample rate keeps it exact.
        {"m4a", "-c:a aac -b:a 192k -movie_timescale 48000", false},
    };
    Workdir w;
    ASSERT_TRUE(sh("cd '" + w.path("") +
                   "' && sox -n -r 48000 -c 2 -b 16 tone.wav synth 60 sine 440 vol 0.5 && sox "
                   "tone.wav p1.wav trim 0 " +
                   std::to_string(kCut1) + "s && sox tone.wav p2.wav trim " +
                   std::to_string(kCut1) + "s " + std::to_string(kCut2 - kCut1) +
                   "s && sox tone.wav p3.wav trim " + std::to_string(kCut2) + "s")
                    .ok);
    const std::vector<std::int16_t> tone = w.cli_s16(w.path("tone.wav"));
    ASSERT_EQ(std::int64_t(tone.size()), 2 * kTotal);
    for (const GaplessCase& c : cases) {
        SCOPED_TRACE(c.format);
        std::ofstream list(w.path(std::string("list-") + c.format + ".m3u"));
        for (int i = 1; i <= 3; ++i) {
            const std::string piece = "p" + std::to_string(i) + "." + c.format;
            const Shell made = sh("cd '" + w.path("") + "' && ffmpeg -nostdin -v error -y -i p" +
                                  std::to_string(i) + ".wav " + c.encode + " " + piece + " 2>&1");
            ASSERT_TRUE(made.ok) << made.out;
            list << piece << "\n";
        }
        list.close();
        const std::string out = std::string("joined-") + c.format + ".wav";
        const auto r = w.korvane(
            {"-f0", "-o", "-sl", "0", "-xel", std::string("list-") + c.format + ".m3u", out});
        ASSERT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.code, 116) << r.output;
        ASSERT_TRUE(fs::exists(w.path(out))) << r.output << " (one file for the whole list)";
        const std::vector<std::int16_t> got = w.cli_s16(w.path(out));
        const std::int64_t frames = std::int64_t(got.size()) / 2;

        // The player's decoders are the CLI's: the joined output is the CLI's decode of each
        // piece, one after the other (the CLI keeps the AAC encoder's padding after the MP4
        // sample count, so its decode is cut there).
        std::vector<std::int16_t> pieces;
        for (int i = 1; i <= 3; ++i) {
            const std::string piece = w.path("p" + std::to_string(i) + "." + c.format);
            std::vector<std::int16_t> v = w.cli_s16(piece);
            if (std::string(c.format) == "m4a") {
                const Shell n =
                    sh("ffprobe -v error -show_entries stream=duration_ts -of "
                       "csv=p=0 '" +
                       piece + "'");
                const std::size_t count = std::size_t(std::atoll(n.out.c_str())) * 2;
                ASSERT_GT(count, 0u) << n.out;
                if (v.size() > count) v.resize(count);
            }
            pieces.insert(pieces.end(), v.begin(), v.end());
        }
        EXPECT_EQ(got.size(), pieces.size());
        EXPECT_TRUE(got == pieces) << "the joined output is not the pieces' decode end to end";

        // Against the uncut tone, at each join: the step across it against the tone's own,
        // the worst deviation of the steps near it from the tone's steps (with the same figure
        // in the middle of a piece, the codec's own), and the shift that fits the tone best
        // just after it (a gap or an overlap shows as a shift; searched within less than half
        // the tone's period, which is 109 frames).
        std::printf("%-4s length %lld frames (tone %lld, %+lld)\n", c.format, (long long)frames,
                    (long long)kTotal, (long long)(frames - kTotal));
        auto worst_step_deviation = [&](std::int64_t at) {
            double worst = 0;
            for (std::int64_t f = at - 32; f <= at + 32; ++f) {
                const double s_got = double(got[2 * f]) - double(got[2 * f - 2]);
                const double s_tone = double(tone[2 * f]) - double(tone[2 * f - 2]);
                worst = std::max(worst, std::abs(s_got - s_tone));
            }
            return worst;
        };
        const double inside = worst_step_deviation(kCut1 / 2);
        for (const std::int64_t j : {kCut1, kCut2}) {
            ASSERT_LT(j + 4800, frames);
            const double step = std::abs(double(got[2 * j]) - double(got[2 * j - 2]));
            const double worst_dev = worst_step_deviation(j);
            std::int64_t best_lag = 0;
            double best = 1e300;
            for (std::int64_t lag = -40; lag <= 40; ++lag) {
                const double e = mean_square(tone, got, j + 1200, 4800, lag);
                if (e < best) best = e, best_lag = lag;
            }
            const double rms_err = std::sqrt(mean_square(tone, got, j - 2400, 4800, 0));
            std::printf(
                "%-4s join at %lld: step %.0f (tone's largest %.0f, ratio %.2f), worst step "
                "deviation %.0f (%.0f inside a piece), shift %lld frames, error rms %.1f\n",
                c.format, (long long)j, step, normal_step, step / normal_step, worst_dev, inside,
                (long long)best_lag, rms_err);
            EXPECT_EQ(best_lag, 0) << "a gap or an overlap at " << j;
            // A gap or a fade shows as a jump of up to the tone's full swing.
            EXPECT_LE(step, 1.5 * normal_step) << "a click at " << j;
            if (c.lossless) {
                EXPECT_EQ(worst_dev, 0.0) << "at " << j;
            }
        }
        if (c.lossless) {
            EXPECT_EQ(frames, kTotal);
            EXPECT_TRUE(got == tone) << "the joined FLAC pieces are not the tone sample for sample";
        } else {
            // The codec's priming and padding are dropped by the decoder (the LAME header,
            // Opus pre-skip and end granule, the MP4 edit list and sample count); what is left
            // is allowed a millisecond.
            EXPECT_LE(std::abs(frames - kTotal), kRate / 1000) << "length " << frames;
        }
    }
}

// A song played to its very end (its last block a short one) ends the run with 16 + 100.
TEST(FilePlayback, ASongPlayedToItsEndExitsWith116) {
    if (!have("ffmpeg") || !have("sox")) GTEST_SKIP() << "no ffmpeg/sox here";
    struct Case {
        const char* name;
        const char* make;
    };
    const Case cases[] = {
        {"s.mp3", "ffmpeg -nostdin -v error -i s.wav -c:a libmp3lame -b:a 128k s.mp3"},
        {"s.flac", "sox s.wav s.flac"},
        {"s.opus", "ffmpeg -nostdin -v error -i s.wav -c:a libopus s.opus"},
    };
    Workdir w;
    for (const char* secs : {"1.3", "4.97", "7.001"}) {
        ASSERT_TRUE(sh("cd '" + w.path("") + "' && sox -n -r 48000 -c 2 -b 16 s.wav synth " + secs +
                       " sine 1000 vol 0.3")
                        .ok);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " of " + secs + " s");
            fs::remove(w.path(c.name));
            ASSERT_TRUE(sh("cd '" + w.path("") + "' && " + c.make).ok);
            for (const char* driver : {"NUL", "WAV"}) {
                const std::vector<std::string> args =
                    std::string(driver) == "NUL"
                        ? std::vector<std::string>{"-f0", "-scs", "NUL", "-xel", c.name}
                        : std::vector<std::string>{"-f0", "-o", "-xel", c.name, "end.wav"};
                const auto r = w.korvane(args);
                ASSERT_TRUE(r.exited) << driver << ": " << r.output;
                EXPECT_EQ(r.code, 116) << driver << ": " << r.output;
                fs::remove(w.path("end.wav"));
            }
        }
    }
    // A file cut off after a third of what its header promises was not played to its end.
    ASSERT_TRUE(sh("cd '" + w.path("") +
                   "' && sox -n -r 44100 -c 2 -b 16 l.wav synth 30 sine 1000 vol 0.3 && ffmpeg "
                   "-nostdin -v error -i l.wav -c:a libmp3lame -b:a 128k l.mp3 && sox l.wav "
                   "l.flac && for f in l.mp3 l.flac; do s=$(stat -c %s $f); head -c $((s / 3)) "
                   "$f > cut-$f; done")
                    .ok);
    for (const char* cut : {"cut-l.mp3", "cut-l.flac"}) {
        const auto r = w.korvane({"-f0", "-scs", "NUL", "-xel", cut});
        ASSERT_TRUE(r.exited) << cut << ": " << r.output;
        EXPECT_GE(r.code, 16 + 25) << cut << ": " << r.output;
        EXPECT_LE(r.code, 16 + 45) << cut << ": " << r.output;
    }
}

// With a directory as the target, every song of the list gets a file of its own, named from
// the tags the file carries (an untagged song keeps its own base name), holding that song.
TEST(FilePlayback, ADirectoryTargetGetsOneFilePerSongNamedFromItsTags) {
    if (!have("ffmpeg") || !have("sox")) GTEST_SKIP() << "no ffmpeg/sox here";
    struct Song {
        const char* file;
        const char* tags;  // ffmpeg -metadata options
        const char* synth;
        const char* want;  // the file written for it
    };
    const Song songs[] = {
        {"a.flac", "-metadata artist=Ann -metadata 'title=First/Song'", "1.5 sine 440",
         "01. Ann - First,Song.WAV"},
        {"b.flac", "-metadata title=Second", "1.2 sine 550", "02. Second.WAV"},
        {"c.flac", "", "0.7 sine 660", "c.WAV"},
        {"d.flac", "-metadata artist=Dee", "0.9 noise", "03. Dee.WAV"},
    };
    Workdir w;
    fs::create_directories(w.path("out"));
    std::ofstream list(w.path("songs.m3u"));
    for (const Song& s : songs) {
        const Shell made =
            sh("cd '" + w.path("") + "' && sox -n -r 44100 -c 2 -b 16 src.wav synth " + s.synth +
               " vol 0.4 && ffmpeg -nostdin -v error -y -i src.wav " + s.tags + " " + s.file +
               " 2>&1");
        ASSERT_TRUE(made.ok) << made.out;
        list << s.file << "\n";
    }
    list.close();
    const auto r = w.korvane({"-f0", "-o", "-sl", "0", "-xel", "songs.m3u", "out"});
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.code, 116) << r.output;
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(w.path("out")))
        written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    std::vector<std::string> want;
    for (const Song& s : songs) want.push_back(s.want);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(written, want);
    for (const Song& s : songs) {
        SCOPED_TRACE(s.want);
        const std::string out = w.path(std::string("out/") + s.want);
        if (!fs::exists(out)) continue;
        const auto wav = read_file(out);
        expect_canonical_header(wav, SoxInfo{2, 44100, 16, -1}, s.want);
        const std::vector<std::int16_t> song = w.cli_s16(w.path(s.file));
        ASSERT_GE(wav.size(), 44u);
        std::vector<std::int16_t> got((wav.size() - 44) / 2);
        std::memcpy(got.data(), wav.data() + 44, got.size() * 2);
        EXPECT_EQ(got.size(), song.size());
        EXPECT_TRUE(got == song) << "the file does not hold its song";
    }
}

// The tracks of a CUE sheet written into a directory start and end at the exact samples of
// their INDEX times (a CUE frame is 1/75 s, 588 samples at 44100 Hz), which fall inside the
// player's blocks: each track is the ffmpeg CLI's cut of the image at the same samples, and
// the tracks joined are the image from the first track on.
TEST(FilePlayback, CueTracksWrittenToADirectoryAreCutAtTheirExactSamples) {
    if (!have("ffmpeg") || !have("sox")) GTEST_SKIP() << "no ffmpeg/sox here";
    struct Image {
        const char* label;
        const char* make;  // shell command writing IMAGE with sox
        const char* image;
    };
    const Image images[] = {
        {"WAV of tones", "sox -n -r 44100 -c 2 -b 16 disc.wav synth 6 sine 440 sine 660 vol 0.5",
         "disc.wav"},
        {"FLAC of noise", "sox -n -r 44100 -c 2 -b 16 disc.flac synth 6 whitenoise vol 0.5",
         "disc.flac"},
    };
    // INDEX times as minutes, seconds and CUE frames; none of them on a block boundary (the
    // first starts inside a block, one track is shorter than a block).
    struct Track {
        const char* title;
        int min, sec, frames;
    };
    const Track tracks[] = {
        {"One", 0, 0, 21},  {"Two", 0, 2, 7},   {"Three", 0, 4, 33},
        {"Four", 0, 4, 34}, {"Five", 0, 5, 10},
    };
    constexpr std::int64_t kRate = 44100, kSamplesPerCueFrame = 588, kImageSamples = 6 * kRate;
    auto sample_of = [&](const Track& t) {
        return (std::int64_t(t.min) * 60 * 75 + t.sec * 75 + t.frames) * kSamplesPerCueFrame;
    };
    Workdir w;
    for (const Image& img : images) {
        SCOPED_TRACE(img.label);
        const Shell made = sh("cd '" + w.path("") + "' && " + img.make + " 2>&1");
        ASSERT_TRUE(made.ok) << made.out;
        std::ofstream cue(w.path("disc.cue"));
        cue << "PERFORMER \"Art\"\nTITLE \"Disc\"\nFILE \"" << img.image << "\" WAVE\n";
        int number = 1;
        for (const Track& t : tracks) {
            char line[128];
            std::snprintf(line, sizeof line,
                          "  TRACK %02d AUDIO\n    TITLE \"%s\"\n    INDEX 01 %02d:%02d:%02d\n",
                          number++, t.title, t.min, t.sec, t.frames);
            cue << line;
        }
        cue.close();
        fs::remove_all(w.path("out"));
        fs::create_directories(w.path("out"));
        const auto r = w.korvane({"-f0", "-o", "-sl", "0", "-xel", "disc.cue", "out"});
        ASSERT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.code, 116) << r.output;

        std::vector<std::uint8_t> joined;
        for (std::size_t i = 0; i < std::size(tracks); ++i) {
            const std::int64_t from = sample_of(tracks[i]);
            const std::int64_t to =
                i + 1 < std::size(tracks) ? sample_of(tracks[i + 1]) : kImageSamples;
            char name[64];
            std::snprintf(name, sizeof name, "out/%02zu. Art - %s.WAV", i + 1, tracks[i].title);
            SCOPED_TRACE(name);
            ASSERT_TRUE(fs::exists(w.path(name))) << r.output;
            const auto wav = read_file(w.path(name));
            expect_canonical_header(wav, SoxInfo{2, kRate, 16, -1}, name);
            const std::string cut = w.path("cut.raw");
            std::string trim = "atrim=start_sample=" + std::to_string(from);
            if (i + 1 < std::size(tracks)) trim += ":end_sample=" + std::to_string(to);
            const Shell cli = sh("ffmpeg -nostdin -v error -y -i '" + w.path(img.image) + "' -af " +
                                 trim + " -f s16le -c:a pcm_s16le '" + cut + "' 2>&1");
            ASSERT_TRUE(cli.ok) << cli.out;
            const auto want = read_file(cut);
            EXPECT_EQ(std::int64_t(want.size()), (to - from) * 4) << "the CLI's own cut";
            const std::vector<std::uint8_t> data(wav.begin() + 44, wav.end());
            EXPECT_EQ(std::int64_t(data.size()) / 4, to - from) << "samples in the track";
            EXPECT_TRUE(data == want)
                << "the track is not the image's samples " << from << " to " << to;
            joined.insert(joined.end(), data.begin(), data.end());
        }
        const std::vector<std::int16_t> image = w.cli_s16(w.path(img.image));
        ASSERT_EQ(std::int64_t(image.size()), 2 * kImageSamples);
        const std::int64_t first = sample_of(tracks[0]);
        std::vector<std::uint8_t> rest(image.size() * 2 - std::size_t(first) * 4);
        std::memcpy(rest.data(), image.data() + first * 2, rest.size());
        EXPECT_TRUE(joined == rest) << "the tracks joined are not the image";
    }
}

// A damaged file decodes the same whatever takes the sound: NUL (decoding on the output timer
// thread), TST (on the playback cycle) and the WAV writer end with the same exit code, after
// the same blocks and samples, which are what the ffmpeg CLI decodes of the file.
TEST(FilePlayback, ADamagedFileDecodesTheSameOnEveryOutput) {
    if (!have("ffmpeg") || !have("soxi")) GTEST_SKIP() << "no ffmpeg/sox here";
    Workdir w;
    const std::vector<test::DamagedFile> files = test::make_damaged_alac(w.path("."));
    ASSERT_FALSE(files.empty()) << "the ffmpeg CLI made no ALAC file";
    for (const test::DamagedFile& f : files) {
        SCOPED_TRACE(f.label);
        const long cli = test::cli_decoded_frames(f.path);
        ASSERT_GT(cli, 0);
        // Blocks of 1152 frames at 44.1 kHz; the last one short.
        const long blocks = (cli + 1151) / 1152;
        fs::remove(w.path("out.wav"));
        const auto wav = w.korvane({"-f0", "-o", "-xel", f.path, "out.wav"});
        ASSERT_TRUE(wav.exited) << wav.output;
        EXPECT_EQ(soxi(w.path("out.wav")).frames, cli) << "frames written to the WAV file";
        for (const char* driver : {"NUL", "TST"}) {
            const auto r = w.korvane({"-scs", driver, "-fl", "-xel", f.path});
            ASSERT_TRUE(r.exited) << driver << ": " << r.output;
            EXPECT_EQ(r.code, wav.code) << driver << " against WAV: " << r.output;
            EXPECT_EQ(speed_line_blocks(r.output), blocks) << driver << ": " << r.output;
        }
        std::printf("%-32s: the CLI decodes %ld frames; exit code %d\n", f.label.c_str(), cli,
                    wav.code);
    }
}

// RMS level in dB of the first channel of FILE within a band, as sox's band filter and its
// stats measure it; +1 when sox gave no answer.
double band_level_db(const std::string& file, int low_hz, int high_hz) {
    const Shell r = sh("sox '" + file + "' -n remix 1 sinc " + std::to_string(low_hz) + "-" +
                       std::to_string(high_hz) + " stats 2>&1");
    const auto at = r.out.find("RMS lev dB");
    return at == std::string::npos ? 1.0 : std::atof(r.out.c_str() + at + 10);
}

// A 48 kHz file played to a 44.1 kHz output: the conversion is band-limited, so a 20 kHz tone
// leaves no image mirrored into the audible band (28 kHz folds to 16.1 kHz), and the song
// keeps its length to the frame, whether it ends inside a block or on a block's border. The
// tone fades in and out: a tone cut off at full level spreads over every band by itself.
TEST(FilePlayback, RateConversionLeavesNoAliasAndKeepsTheLength) {
    if (!have("sox") || !have("soxi")) GTEST_SKIP() << "no sox here";
    const struct {
        const char* label;
        const char* seconds;
        long frames;
    } cases[] = {
        {"ends inside a block", "2.0001", 96005},
        {"ends on a block border", "1.2", 57600},  // 50 blocks of 1152 frames
    };
    Workdir w;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Shell made =
            sh("cd '" + w.path("") + "' && sox -n -r 48000 -c 2 -b 16 in.wav synth " + c.seconds +
               " sine 20000 vol 0.5 fade h 0.05 -0 0.05 2>&1");
        ASSERT_TRUE(made.ok) << made.out;
        ASSERT_EQ(soxi(w.path("in.wav")).frames, c.frames);
        fs::remove(w.path("out.wav"));
        const auto r =
            w.korvane({"-f0", "-o", "-sl", "0", "-xel", "-of", "44100", "in.wav", "out.wav"});
        ASSERT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.code, 116) << r.output;
        const SoxInfo got = soxi(w.path("out.wav"));
        EXPECT_EQ(got.rate, 44100);
        EXPECT_NEAR(double(got.frames), double(c.frames) * 44100.0 / 48000.0, 1.0);
        const double tone = band_level_db(w.path("out.wav"), 19700, 20300);
        const double alias = band_level_db(w.path("out.wav"), 15800, 16400);
        ASSERT_LT(tone, 0.0);
        ASSERT_LT(alias, 0.0);
        std::printf("%s: tone %.1f dB, 16.1 kHz band %.1f dB (%.1f dB below the tone)\n", c.label,
                    tone, alias, tone - alias);
        EXPECT_GT(tone, -12.0) << "the tone passes";
        EXPECT_LT(alias - tone, -60.0);
    }
}

// Amplitude (full scale 1.0) of the tone FREQ in channel CH of interleaved 16-bit samples: one
// bin of a discrete Fourier transform over whole seconds, where every other tone's sum is 0.
double tone_amplitude(const std::vector<std::int16_t>& s, int channels, int ch, double freq,
                      double rate) {
    const std::size_t frames = s.size() / static_cast<std::size_t>(channels);
    const std::size_t n = frames / static_cast<std::size_t>(rate) * static_cast<std::size_t>(rate);
    double re = 0, im = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x =
            s[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(ch)] / 32768.0;
        const double w = 2 * M_PI * freq * static_cast<double>(i) / rate;
        re += x * std::cos(w);
        im += x * std::sin(w);
    }
    return n ? 2 * std::hypot(re, im) / static_cast<double>(n) : 0;
}

// Left channel only (-cl) and the downmix (-cm) play one channel: the left one alone, or all
// of them mixed without clipping. Each input channel carries a tone of its own.
TEST(FilePlayback, ChannelModesPlayTheLeftChannelOrAMixAsOneChannel) {
    if (!have("sox") || !have("soxi")) GTEST_SKIP() << "no sox here";
    Workdir w;
    ASSERT_TRUE(sh("cd '" + w.path("") +
                   "' && sox -n -r 44100 -c 2 -b 16 st.flac synth 2 sine 440 sine 1000 vol 0.5 "
                   "&& sox -n -r 44100 -c 6 -b 16 six.flac synth 2 sine 300 sine 500 sine 700 "
                   "sine 110 sine 900 sine 1100 vol 0.4")
                    .ok);
    const std::vector<double> stereo_tones = {440, 1000};
    const std::vector<double> six_tones = {300, 500, 700, 110, 900, 1100};
    struct Case {
        const char* option;  // empty: none
        const char* in;
        const std::vector<double>* tones;  // one per input channel
        long channels;                     // written
        // per written channel and input tone: the amplitude expected, -1 any above 0.02
        std::vector<std::vector<double>> want;
    };
    const Case cases[] = {
        {"", "st.flac", &stereo_tones, 2, {{0.5, 0}, {0, 0.5}}},
        {"-cl", "st.flac", &stereo_tones, 1, {{0.5, 0}}},
        {"-cm", "st.flac", &stereo_tones, 1, {{0.25, 0.25}}},
        {"-cl", "six.flac", &six_tones, 1, {{0.4, 0, 0, 0, 0, 0}}},
        // A 5.1 FLAC: the low-frequency channel (the fourth) is not part of the mix.
        {"-cm", "six.flac", &six_tones, 1, {{-1, -1, -1, 0, -1, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.in);
        fs::remove(w.path("out.wav"));
        std::vector<std::string> args = {"-f0", "-o", "-sl", "0", "-xel"};
        if (*c.option) args.push_back(c.option);
        args.insert(args.end(), {c.in, "out.wav"});
        const auto r = w.korvane(args);
        ASSERT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.code, 116) << r.output;
        const SoxInfo got = soxi(w.path("out.wav"));
        ASSERT_EQ(got.channels, c.channels);
        const std::vector<std::int16_t> s = w.cli_s16(w.path("out.wav"));
        for (long ch = 0; ch < c.channels; ++ch) {
            double sum = 0;
            for (std::size_t t = 0; t < c.tones->size(); ++t) {
                const double a =
                    tone_amplitude(s, int(c.channels), int(ch), (*c.tones)[t], double(got.rate));
                sum += a;
                const double want = c.want[std::size_t(ch)][t];
                if (want < 0)
                    EXPECT_GT(a, 0.02) << "channel " << ch << ", tone " << (*c.tones)[t];
                else
                    EXPECT_NEAR(a, want, 0.01) << "channel " << ch << ", tone " << (*c.tones)[t];
            }
            // The mix keeps every channel's share within full scale.
            EXPECT_LE(sum, 0.51) << "channel " << ch;
        }
    }
}

}  // namespace
}  // namespace korvane
