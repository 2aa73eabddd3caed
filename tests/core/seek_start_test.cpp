// Start options and the crossfade, end to end through the real program: fixtures are made by
// sox at test time, the WAV the program writes is read back through sox.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/child.h"
#include "support/ini_edit.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;  // a block of 1152 frames is exactly 24 ms
constexpr std::int64_t kBlock = 1152;

struct PlayDir {
    std::string dir;
    PlayDir() {
        char tmpl[] = "/tmp/korvane-seek-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::create_directories(dir + "/home");
        std::ofstream(dir + "/home/KORVANE.INI") << ini_default_text();
    }
    ~PlayDir() { fs::remove_all(dir); }
    // Sets one key of the INI file (or adds it).
    void set(const std::string& key, const std::string& value) const {
        test::set_ini_key(dir + "/home/KORVANE.INI", key, value);
    }
    PlayDir(const PlayDir&) = delete;
    PlayDir& operator=(const PlayDir&) = delete;

    // Outside tools are found on the PATH.
    static bool tool(std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"/usr/bin/env", "--"});
        auto c = test::Child::start(argv, {});
        const auto r = c.wait(std::chrono::seconds(60));
        return r.exited && r.code == 0;
    }
};

std::vector<std::int16_t> read_raw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::int16_t> s(b.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(b[2 * i]) |
                                         (static_cast<std::uint8_t>(b[2 * i + 1]) << 8));
    return s;
}

// Runs the program and gives back what it wrote, as mono 16-bit samples.
std::vector<std::int16_t> play(const PlayDir& run, const std::string& input,
                               const std::vector<std::string>& opts, int* code = nullptr) {
    std::vector<std::string> argv = {
        "/bin/sh", "-c",  "cd \"$0\" && exec \"$@\" </dev/null", run.dir, KORVANE_BINARY, "-f0",
        "-o",      "-xel"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.push_back(input);
    argv.push_back("OUT.wav");
    fs::remove(run.dir + "/OUT.wav");
    auto c = test::Child::start(
        argv, {"KORVANE_HOME=" + run.dir + "/home", "XDG_CONFIG_HOME=" + run.dir + "/xdg"});
    const auto r = c.wait(std::chrono::seconds(60));
    EXPECT_TRUE(r.exited) << r.output;
    if (code) *code = r.code;
    const std::string raw = run.dir + "/OUT.raw";
    fs::remove(raw);
    EXPECT_TRUE(PlayDir::tool(
        {"sox", run.dir + "/OUT.wav", "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", raw}));
    return read_raw(raw);
}

// ---- start position ----

// A ramp: sample n holds n mod 65536 (offset to signed), so every sample tells its position.
constexpr std::int64_t kRampBlocks = 250;  // 6 s
constexpr std::int64_t kRampSamples = kRampBlocks * kBlock;

std::string make_ramp(const PlayDir& run, const std::string& ext) {
    const std::string raw = run.dir + "/ramp.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        for (std::int64_t n = 0; n < kRampSamples; ++n) {
            const auto v = static_cast<std::uint16_t>(n % 65536);
            const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
            out.write(b, 2);
        }
    }
    const std::string file = run.dir + "/ramp." + ext;
    // Unsigned raw in, so that the stored signed value is n mod 65536 - 32768.
    EXPECT_TRUE(PlayDir::tool({"sox", "-t", "raw", "-r", std::to_string(kRate), "-e", "unsigned",
                               "-b", "16", "-c", "1", raw, file}));
    return file;
}

std::int64_t position_of(std::int16_t s) {
    return std::int64_t{s} + 32768;
}

struct StartCase {
    std::vector<std::string> opts;
    std::vector<std::pair<std::string, std::string>> ini;
    std::int64_t first_block;  // the first sample played is this block's first
    std::int64_t end_block;    // playing stops before this block
};

class SeekStart : public ::testing::TestWithParam<std::string> {};

TEST_P(SeekStart, OptionsStartAndStopWhereTheyPoint) {
    PlayDir run;
    const std::string ramp = make_ramp(run, GetParam());
    // 6 s = 6000 ms over 250 blocks; a time of h hundredths is 250 * h * 10 / 6000 blocks.
    const std::vector<StartCase> cases = {
        {{"-psf", "10"}, {}, 10, kRampBlocks},
        {{"-psp", "66"}, {}, 125, kRampBlocks},  // 66 - 16 = 50 %, the exit code's scale
        {{"-pst", "0:0:1.50"}, {}, 62, kRampBlocks},
        {{"-pcf", "20"}, {}, 0, 20},
        {{"-pct", "0:0:2.00"}, {}, 0, 83},
        {{"-pcp", "10"}, {}, 0, 25},
        {{"-pet", "0:0:3.00"}, {}, 0, 125},
        {{"-psf", "10", "-pet", "0:0:3.00"}, {}, 10, 125},  // the end time counts from the start
        {{"-psf", "30", "-pcf", "7"}, {}, 30, 37},
        {{"-psp", "56", "-pcp", "20"}, {}, 100, 150},
        {{"-psf", "10", "-pef", "40"}, {}, 10, 40},  // an end frame becomes the count
        // The start frame gives way to the percent and to the time.
        {{"-psf", "10", "-psp", "36"}, {}, 50, kRampBlocks},
        {{"-psf", "10", "-pst", "0:0:1.00"}, {}, 41, kRampBlocks},
        // Hi-lite scan: the configured start and count, or from the middle.
        {{"-phs"}, {{"PlayHSstart", "0:01"}, {"PlayHScount", "0:02"}}, 41, 41 + 83},
        {{"-phsh"}, {{"PlayHScount", "0:02"}}, 125, 125 + 83},
        // A scan that would run past the end plays the middle instead.
        {{"-phs"}, {{"PlayHSstart", "0:05"}, {"PlayHScount", "0:02"}}, 125, 125 + 83},
        // ... or, when the count is the whole song, the whole song.
        {{"-phs"}, {{"PlayHSstart", "0:05"}, {"PlayHScount", "0:10"}}, 0, kRampBlocks},
    };
    // PCM lands exactly; a compressed format within one block.
    const std::int64_t slack = GetParam() == "wav" ? 0 : kBlock;
    for (const StartCase& c : cases) {
        std::string name;
        for (const auto& o : c.opts) name += o + " ";
        SCOPED_TRACE(name);
        run.set("PlayHSstart", "1:00");
        run.set("PlayHScount", "0:10");
        for (const auto& [k, v] : c.ini) run.set(k, v);
        const auto s = play(run, ramp, c.opts);
        ASSERT_FALSE(s.empty());
        const std::int64_t want_first = c.first_block * kBlock;
        const std::int64_t want_count = (c.end_block - c.first_block) * kBlock;
        const std::int64_t count = static_cast<std::int64_t>(s.size());
        EXPECT_NEAR(double(count), double(want_count), double(slack));
        // The first sample's value gives its position modulo 65536; the count settles the rest.
        const std::int64_t first_mod = position_of(s.front());
        const std::int64_t d = ((first_mod - want_first) % 65536 + 65536 + 32768) % 65536 - 32768;
        EXPECT_LE(std::abs(d), slack) << "first sample " << first_mod;
        const std::int64_t last_mod = position_of(s.back());
        const std::int64_t want_last = want_first + want_count - 1;
        const std::int64_t e = ((last_mod - want_last) % 65536 + 65536 + 32768) % 65536 - 32768;
        EXPECT_LE(std::abs(e), slack) << "last sample " << last_mod;
        // Nothing dropped or doubled in between.
        std::int64_t breaks = 0;
        for (std::size_t i = 1; i < s.size(); ++i)
            if (((position_of(s[i]) - position_of(s[i - 1])) & 0xFFFF) != 1) ++breaks;
        EXPECT_EQ(breaks, 0);
    }
}

// The exit code tells how far the song played (16 + percent); given back as the start percent
// it resumes there.
TEST(SeekStartResume, TheExitCodeGivenBackResumesAtTheSamePlace) {
    PlayDir run;
    const std::string ramp = make_ramp(run, "wav");
    int code = -1;
    const auto first = play(run, ramp, {"-pcf", "100"}, &code);
    ASSERT_EQ(static_cast<std::int64_t>(first.size()), 100 * kBlock);
    ASSERT_EQ(code, 16 + 40);
    const auto resumed = play(run, ramp, {"-psp", std::to_string(code)}, &code);
    ASSERT_FALSE(resumed.empty());
    EXPECT_EQ(position_of(resumed.front()), (100 * kBlock) % 65536);
    EXPECT_EQ(static_cast<std::int64_t>(resumed.size()), kRampSamples - 100 * kBlock);
    EXPECT_EQ(code, 16 + 100);
}

INSTANTIATE_TEST_SUITE_P(Formats, SeekStart, ::testing::Values("wav", "flac"),
                         [](const auto& info) { return info.param; });

// ---- crossfade ----

// Tones with a whole number of cycles in a 20 ms window, so their projections never mix.
constexpr double kToneA = 450.0;
constexpr double kToneB = 1000.0;
constexpr double kAmp = 16384.0;
constexpr std::int64_t kWindow = kRate / 50;

double amplitude(const std::vector<std::int16_t>& s, std::int64_t at, double freq) {
    double re = 0, im = 0;
    for (std::int64_t i = 0; i < kWindow; ++i) {
        const double ph = 2 * M_PI * freq * double(at + i) / kRate;
        re += s[static_cast<std::size_t>(at + i)] * std::cos(ph);
        im += s[static_cast<std::size_t>(at + i)] * std::sin(ph);
    }
    return 2 * std::hypot(re, im) / double(kWindow);
}

std::string make_tone(const PlayDir& run, const std::string& name, double freq,
                      std::int64_t blocks) {
    const std::string file = run.dir + "/songs/" + name;
    fs::create_directories(run.dir + "/songs");
    EXPECT_TRUE(PlayDir::tool({"sox", "-D", "-n", "-r", std::to_string(kRate), "-c", "1", "-b",
                               "16", file, "synth", std::to_string(blocks * kBlock) + "s", "sine",
                               std::to_string(freq), "vol", "0.5"}));
    return file;
}

struct FadeCase {
    const char* name;
    int type;
    std::int64_t out_length, point, in_length;
    bool limit;
    std::int64_t first_blocks;  // length of the first song
};

// The weight of each song at an output sample, from the crossfader's rules (1/128 steps,
// one weight per block).
struct Envelope {
    FadeCase c;
    std::int64_t fade_start, fade_end, new_start;
    explicit Envelope(const FadeCase& fc) : c(fc) {
        const std::int64_t out = c.out_length;
        const std::int64_t point = c.limit ? out : c.point;
        fade_start = std::max<std::int64_t>(0, c.first_blocks - out);
        fade_end = std::min(fade_start + out, c.first_blocks);
        new_start = std::min(fade_start + point, c.first_blocks);
    }
    double old_weight(std::int64_t sample) const {
        const std::int64_t b = sample / kBlock;
        if (b >= c.first_blocks) return 0;
        if (!(c.type & 1) || b < fade_start) return 1;
        const std::int64_t len = std::max<std::int64_t>(1, fade_end - fade_start);
        return double(std::min<std::int64_t>(128, (fade_end - b) * 128 / len)) / 128;
    }
    double new_weight(std::int64_t sample) const {
        const std::int64_t at = sample - new_start * kBlock;
        if (at < 0) return 0;
        const std::int64_t b = at / kBlock;
        if (!(c.type & 2) || b >= c.in_length) return 1;
        return double(b * 128 / c.in_length) / 128;
    }
};

double mean_weight(const Envelope& e, std::int64_t at, bool old) {
    double sum = 0;
    for (std::int64_t i = 0; i < kWindow; ++i)
        sum += old ? e.old_weight(at + i) : e.new_weight(at + i);
    return sum / double(kWindow);
}

TEST(SeekCrossfade, OverlapStartsAtThePointAndEnvelopesFollowTheType) {
    constexpr std::int64_t kSecond = 125;  // blocks of the second song (3 s)
    const std::vector<FadeCase> cases = {
        {"both fades", 3, 50, 20, 40, false, 125},
        {"fade-out only", 1, 50, 20, 40, false, 125},
        {"fade-in only", 2, 60, 30, 40, false, 125},
        {"no fades", 0, 50, 25, 30, false, 125},
        {"limit: no overlap", 3, 50, 20, 40, true, 125},
        {"song shorter than the fade-out", 3, 50, 20, 40, false, 40},
    };
    for (const FadeCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlayDir run;
        // The first song in the list order holds tone A, whatever order the scan gives.
        make_tone(run, "01_first.wav", kToneA, c.first_blocks);
        make_tone(run, "02_second.wav", kToneB, kSecond);
        std::vector<std::string> opts = {"-cf",
                                         "-cft",
                                         std::to_string(c.type),
                                         "-cfo",
                                         std::to_string(c.out_length),
                                         "-cfp",
                                         std::to_string(c.point),
                                         "-cfi",
                                         std::to_string(c.in_length)};
        if (c.limit) opts.insert(opts.end(), {"-cfl", "1"});
        const auto s = play(run, run.dir + "/songs", opts);
        const Envelope env(c);
        const std::int64_t want = (env.new_start + kSecond) * kBlock;
        ASSERT_EQ(static_cast<std::int64_t>(s.size()), want);
        // Which tone comes first is the scan's business; the envelopes are checked either way.
        const bool a_first = amplitude(s, 0, kToneA) > amplitude(s, 0, kToneB);
        const double f_old = a_first ? kToneA : kToneB, f_new = a_first ? kToneB : kToneA;
        int bad = 0;
        double worst = 0;
        for (std::int64_t at = 0; at + kWindow <= want; at += kWindow) {
            const double o = amplitude(s, at, f_old) / kAmp, n = amplitude(s, at, f_new) / kAmp;
            const double eo = mean_weight(env, at, true), en = mean_weight(env, at, false);
            const double err = std::max(std::fabs(o - eo), std::fabs(n - en));
            worst = std::max(worst, err);
            if (err > 0.03) {
                if (++bad <= 5)
                    ADD_FAILURE() << "window at " << double(at) / kRate << " s: old " << o
                                  << " (want " << eo << "), new " << n << " (want " << en << ")";
            }
        }
        EXPECT_EQ(bad, 0);
        std::printf("[crossfade %s] worst envelope error %.4f of full scale\n", c.name, worst);
        // The overlap: both tones audible together exactly where the point puts it.
        if (c.limit) {
            for (std::int64_t at = 0; at + kWindow <= want; at += kWindow)
                EXPECT_FALSE(amplitude(s, at, f_old) > 300 && amplitude(s, at, f_new) > 300)
                    << "overlap at " << double(at) / kRate << " s";
        }
    }
}

}  // namespace
}  // namespace korvane
