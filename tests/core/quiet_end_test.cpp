// Quiet near the end of a song, end to end through the real program: the mixer's silence
// detector reports it, the playback cycle ends the song there, in every thread arrangement.
// The fixture is made by sox at test time and the WAV the program writes is measured by soxi.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/child.h"
#include "support/ini_edit.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kBlock = 1152;
constexpr std::int64_t kRate = 48000;

// Runs a tool from the PATH; false when it failed. Its output goes to `out`.
bool tool(std::vector<std::string> argv, std::string* out = nullptr) {
    argv.insert(argv.begin(), {"/usr/bin/env", "--"});
    auto c = test::Child::start(argv, {});
    const auto r = c.wait(std::chrono::seconds(60));
    if (out) *out = r.output;
    return r.exited && r.code == 0;
}

TEST(QuietEnd, TheSongEndsWhereItsEndFallsQuiet) {
    char tmpl[] = "/tmp/korvane-quiet-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    fs::create_directories(dir + "/home");
    // 4 s of a loud tone, then 4 s of silence.
    ASSERT_TRUE(
        tool({"sox", "-n", "-r", std::to_string(kRate), "-c", "2", "-b", "16", dir + "/song.wav",
              "synth", "4", "sine", "1000", "vol", "0.5", "pad", "0", "4"}));
    // The detector's rule with the default settings (level 5, 23 blocks, within 400 blocks
    // or half the song of its end): the song has 334 blocks, the tone fills blocks 0 to 166,
    // so the 24th quiet block is block 190, 143 blocks before the end. The song ends after it.
    const std::int64_t song_blocks = (8 * kRate + kBlock - 1) / kBlock;
    const std::int64_t first_quiet = (4 * kRate + kBlock - 1) / kBlock;
    const std::int64_t played = first_quiet + 24;
    ASSERT_LE(song_blocks - played, std::min<std::int64_t>(400, song_blocks / 2));
    for (const int mode : {0, 1, 3}) {
        SCOPED_TRACE("Intsoundcfg " + std::to_string(mode));
        const std::string ini = dir + "/home/KORVANE.INI";
        std::ofstream(ini) << ini_default_text();
        test::set_ini_key(ini, "Intsoundcfg", std::to_string(mode));
        fs::remove(dir + "/OUT.wav");
        const std::vector<std::string> argv = {
            "/bin/sh", "-c",           "cd \"$0\" && exec \"$@\" </dev/null",
            dir,       KORVANE_BINARY, "-f0",
            "-o",      "-xel",         "song.wav",
            "OUT.wav"};
        auto c = test::Child::start(
            argv, {"KORVANE_HOME=" + dir + "/home", "XDG_CONFIG_HOME=" + dir + "/xdg"});
        const auto r = c.wait(std::chrono::seconds(60));
        ASSERT_TRUE(r.exited) << r.output;
        // The exit code tells how far the song played: 16 + percent.
        EXPECT_EQ(r.code, 16 + static_cast<int>(played * 100 / song_blocks));
        std::string samples;
        ASSERT_TRUE(tool({"soxi", "-s", dir + "/OUT.wav"}, &samples));
        EXPECT_EQ(std::stoll(samples), played * kBlock);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace korvane
