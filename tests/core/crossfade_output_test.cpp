// The crossfade through whole program runs in each thread arrangement, into the WAV writer and
// into ALSA (its default device the "file" plugin over "null", so the device's input lands in a
// file). The songs are two tones made by sox; what reached the output is read back through
// sox and both tones are looked for in it.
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

constexpr int kRate = 48000;
constexpr std::int64_t kBlock = 1152;
// Whole numbers of cycles in a 20 ms window: the two projections do not leak into each other.
constexpr double kToneA = 450.0, kToneB = 1000.0;
constexpr std::int64_t kWindow = kRate / 50;
constexpr std::int64_t kBlocksA = 90, kBlocksB = 60;  // about 2.2 s and 1.4 s
// Fade-out 50 blocks, the new song joins 20 blocks into it, fades in over 40.
const std::vector<std::string> kFadeOptions = {"-cf",  "-cft", "3",    "-cfo", "50",
                                               "-cfp", "20",   "-cfi", "40"};
constexpr double kAudible = 1000.0;  // amplitude (of 16384) that counts as playing
constexpr double kSilent = 100.0;

struct PlayRun {
    std::string dir;
    PlayRun() {
        char tmpl[] = "/tmp/korvane-xfout-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::create_directories(dir + "/home");
        fs::create_directories(dir + "/songs");
        std::ofstream(dir + "/home/KORVANE.INI") << ini_default_text();
        std::ofstream(dir + "/asound.conf")
            << "pcm.!default {\n type file\n slave.pcm { type null }\n file \"" << dir
            << "/capture.wav\"\n format \"wav\"\n}\n";
    }
    ~PlayRun() { fs::remove_all(dir); }
    PlayRun(const PlayRun&) = delete;
    PlayRun& operator=(const PlayRun&) = delete;

    void set(const std::string& key, const std::string& value) const {
        test::set_ini_key(dir + "/home/KORVANE.INI", key, value);
    }
    static bool tool(std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"/usr/bin/env", "--"});
        auto c = test::Child::start(argv, {});
        const auto r = c.wait(std::chrono::seconds(60));
        return r.exited && r.code == 0;
    }
    bool tone(const std::string& name, double freq, std::int64_t blocks) const {
        return tool({"sox", "-D", "-n", "-r", std::to_string(kRate), "-c", "2", "-b", "16",
                     dir + "/songs/" + name, "synth", std::to_string(blocks * kBlock) + "s", "sine",
                     std::to_string(freq), "vol", "0.5"});
    }
    // Plays the songs folder; the program's exit code.
    int play(const std::vector<std::string>& opts) const {
        std::vector<std::string> argv = {
            "/bin/sh", "-c",  "cd \"$0\" && exec \"$@\" </dev/null", dir, KORVANE_BINARY,
            "-f0",     "-xel"};
        argv.insert(argv.end(), opts.begin(), opts.end());
        auto c = test::Child::start(
            argv, {"KORVANE_HOME=" + dir + "/home", "XDG_CONFIG_HOME=" + dir + "/xdg",
                   "ALSA_CONFIG_PATH=" + dir + "/asound.conf"});
        const auto r = c.wait(std::chrono::seconds(60));
        EXPECT_TRUE(r.exited) << r.output;
        return r.exited ? r.code : -1;
    }
    // A WAV file as mono samples at kRate, through sox.
    std::vector<std::int16_t> samples(const std::string& wav) const {
        const std::string raw = dir + "/read.raw";
        fs::remove(raw);
        EXPECT_TRUE(tool({"sox", wav, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", "-r",
                          std::to_string(kRate), raw}));
        std::ifstream in(raw, std::ios::binary);
        std::vector<char> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::vector<std::int16_t> s(b.size() / 2);
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(b[2 * i]) |
                                             (static_cast<std::uint8_t>(b[2 * i + 1]) << 8));
        return s;
    }
};

double amplitude(const std::vector<std::int16_t>& s, std::size_t at, double freq) {
    double re = 0, im = 0;
    for (std::int64_t i = 0; i < kWindow; ++i) {
        const double ph = 2 * M_PI * freq * double(i) / kRate;
        re += s[at + static_cast<std::size_t>(i)] * std::cos(ph);
        im += s[at + static_cast<std::size_t>(i)] * std::sin(ph);
    }
    return 2 * std::hypot(re, im) / double(kWindow);
}

struct Shape {
    int a_alone = 0, both = 0, b_alone = 0;  // windows
    int b_before_a_ends = 0;                 // B alone before A's last window: out of order
};

Shape shape_of(const std::vector<std::int16_t>& s) {
    Shape sh;
    bool b_seen_alone = false;
    for (std::size_t at = 0; at + kWindow <= s.size(); at += kWindow) {
        const double a = amplitude(s, at, kToneA), b = amplitude(s, at, kToneB);
        if (a > kAudible && b > kAudible) {
            ++sh.both;
        } else if (a > kAudible && b < kSilent) {
            ++sh.a_alone;
            if (b_seen_alone) ++sh.b_before_a_ends;
        } else if (b > kAudible && a < kSilent) {
            ++sh.b_alone;
            b_seen_alone = true;
        }
    }
    return sh;
}

TEST(CrossfadeOutput, BothTonesOverlapInEveryThreadArrangement) {
    struct Case {
        const char* output;  // -scs name, or "WAV" for the writer
        const char* intsoundcfg;
    };
    const std::vector<Case> cases = {
        {"WAV", "0"}, {"WAV", "1"}, {"WAV", "3"}, {"WDS", "0"},
        {"WDS", "1"}, {"WDS", "3"}, {"WIN", "0"}, {"WIN", "1"},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.output) + ", Intsoundcfg " + c.intsoundcfg;
        SCOPED_TRACE(name);
        PlayRun run;
        ASSERT_TRUE(run.tone("01_a.wav", kToneA, kBlocksA));
        ASSERT_TRUE(run.tone("02_b.wav", kToneB, kBlocksB));
        run.set("Intsoundcfg", c.intsoundcfg);
        const bool wav = std::string(c.output) == "WAV";
        std::vector<std::string> opts = kFadeOptions;
        if (wav)
            opts.insert(opts.end(), {std::string("-o"), run.dir + "/songs", run.dir + "/OUT.wav"});
        else
            opts.insert(opts.end(),
                        {std::string("-scs"), std::string(c.output), run.dir + "/songs"});
        const auto t0 = std::chrono::steady_clock::now();
        const int code = run.play(opts);
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(code, 116);
        const auto s = run.samples(run.dir + (wav ? "/OUT.wav" : "/capture.wav"));
        ASSERT_GT(s.size(), std::size_t(kRate)) << "nothing captured";
        const Shape sh = shape_of(s);
        // The old tone alone, both together, the new one alone, in that order.
        EXPECT_GT(sh.a_alone, 0);
        EXPECT_GT(sh.both, 0) << "no crossfade: the tones never overlap";
        EXPECT_GT(sh.b_alone, 0);
        EXPECT_EQ(sh.b_before_a_ends, 0);
        // Where the new song joins is the cycle's business in the threaded arrangements;
        // measured, not asserted.
        std::printf("[%s] windows: A alone %d, both %d, B alone %d; %.2f s\n", name.c_str(),
                    sh.a_alone, sh.both, sh.b_alone, secs);
    }
}

}  // namespace
}  // namespace korvane
