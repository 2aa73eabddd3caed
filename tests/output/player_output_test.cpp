// The outputs in a whole player process (the test program with the synthetic input): the
// ALSA drivers into ALSA's "file" plugin, the WAV writer's targets, the test mode and the
// speed line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/child.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
const std::string kHelper = std::string(KORVANE_TEST_HELPERS) + "/player_helper";

// One run's private world: a fresh directory holding the player's home, its settings and the ALSA
// configuration, removed with all its contents when the object goes. The loops over drivers make a
// new one each time, so no setting or captured sound carries over.
struct PlayerRun {
    std::string dir;
    PlayerRun() {
        char tmpl[] = "/tmp/korvane-out-XXXXXX";
        // mkdtemp fills in the X's in place, so the template has to be a writable array.
        dir = mkdtemp(tmpl);
        fs::create_directories(dir + "/home");
        std::ofstream(dir + "/home/KORVANE.INI") << ini_default_text();
        // ALSA's default device writes what it is given into a file and plays nothing.
        std::ofstream(dir + "/asound.conf")
            << "pcm.!default {\n type file\n slave.pcm { type null }\n file \"" << dir
            << "/capture.raw\"\n format \"raw\"\n}\n";
    }
    ~PlayerRun() { fs::remove_all(dir); }
    // Rewrites the settings file with one value changed; call it before play(). The newline in the
    // search ties the key to the start of a line, so a longer key that merely ends in the same
    // letters is not hit. A key that is not found is appended.
    void set(const std::string& key, const std::string& value) {
        std::ifstream in(dir + "/home/KORVANE.INI");
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        const auto at = text.find("\n" + key + "=");
        if (at == std::string::npos) {
            text += key + "=" + value + "\n";
        } else {
            // The search starts at the value's first character, past the newline, the key and the
            // equals sign: for Intsoundcfg (11 letters) with the newline at 0, that is 13.
            // Stopping at a space or semicolon keeps whatever follows the value on its line. If
            // none of the four characters follows, end is npos and replace() runs to the end of
            // the text.
            const auto end = text.find_first_of(" ;\r\n", at + key.size() + 2);
            text.replace(at + 1, end - at - 1, key + "=" + value);
        }
        std::ofstream(dir + "/home/KORVANE.INI") << text;
    }
    // Points settings lookups into the run's directory, away from the user's own, and has alsa-lib
    // load the run's asound.conf in place of the system's configuration.
    std::vector<std::string> env() const {
        return {"KORVANE_HOME=" + dir + "/home", "XDG_CONFIG_HOME=" + dir + "/xdg",
                "ALSA_CONFIG_PATH=" + dir + "/asound.conf"};
    }
    // The shell takes the first word after its script as $0, here the directory, and the rest as
    // "$@", the player and its arguments, so none of them needs quoting. Because of exec the
    // player replaces the shell, and the exit code and output are its own. Standard input is
    // /dev/null, so no key press arrives that way.
    test::ChildResult play(std::vector<std::string> args) const {
        args.insert(args.begin(), kHelper);
        // The player works in the run's directory (the WAV writer's current directory).
        std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\" </dev/null",
                                         dir};
        argv.insert(argv.end(), args.begin(), args.end());
        test::Child c = test::Child::start(argv, env());
        return c.wait(std::chrono::seconds(30));
    }
    // A file that is missing reads as empty, which is why the tests check the size or compare the
    // contents afterwards.
    std::vector<std::uint8_t> read(const std::string& name) const {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// Runs of equal stereo frames: (left, right, frames). The synthetic songs hold left = song,
// right = block in every frame.
struct Frames {
    int left, right;
    std::uint32_t count;
    bool operator==(const Frames&) const = default;
};
// Run-length encodes the 16-bit stereo data from `offset` on; the WAV tests pass 44 to step over
// the header. An incomplete frame at the end is ignored.
std::vector<Frames> runs_of(const std::vector<std::uint8_t>& b, std::size_t offset = 0) {
    std::vector<Frames> v;
    for (std::size_t i = offset; i + 4 <= b.size(); i += 4) {
        std::int16_t l, r;
        std::memcpy(&l, &b[i], 2);
        std::memcpy(&r, &b[i + 2], 2);
        if (!v.empty() && v.back().left == l && v.back().right == r)
            ++v.back().count;
        else
            v.push_back({l, r, 1});
    }
    return v;
}
// What runs_of() must give for whole songs: {3, 7} becomes seven runs from (3, 0) to (3, 6), each
// 1152 frames long. Neighbouring blocks differ in the right channel, so they never merge, and a
// single dropped, repeated or altered frame changes a count or adds a run.
std::vector<Frames> song_runs(std::vector<std::pair<int, int>> songs) {
    std::vector<Frames> v;
    for (auto [song, blocks] : songs)
        for (int b = 0; b < blocks; ++b) v.push_back({song, b, 1152});
    return v;
}

// Gives back only what the command prints on standard output. Its exit status is dropped, so a
// caller sees a failure only in the text, with 2>&1 added for error messages.
std::string sh(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

TEST(AlsaOutput, SongsReachTheDeviceSampleExact) {
    for (const char* mode : {"0", "1", "3"}) {
        for (const char* driver : {"WIN", "WDS"}) {
            PlayerRun run;
            run.set("Intsoundcfg", mode);
            const auto t0 = std::chrono::steady_clock::now();
            const auto r = run.play({"-scs", driver, "-xel", "song1_25.syn", "song2_15.syn"});
            const double secs =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            ASSERT_TRUE(r.exited) << driver << " " << r.output;
            // 116 is the exit code the tests here expect once the list has been played to its end.
            EXPECT_EQ(r.code, 116) << driver << " " << r.output;
            auto got = runs_of(run.read("capture.raw"));
            auto want = song_runs({{1, 25}, {2, 15}});
            if (std::string(driver) == "WDS") {
                // The looping buffer starts half full of silence.
                ASSERT_FALSE(got.empty());
                // Song 1 opens with (1, 0), which differs from silence at (0, 0), so the silence
                // is a run of its own and erasing the first entry takes no sound with it. Its
                // length is printed, not checked.
                EXPECT_EQ(got.front().left, 0);
                EXPECT_EQ(got.front().right, 0);
                std::printf("WDS leading silence: %u frames\n", got.front().count);
                got.erase(got.begin());
            }
            EXPECT_EQ(got, want) << driver << " Intsoundcfg " << mode;
            // Pacing: measured, not asserted (40 blocks are 1.04 s of sound).
            std::printf("%s Intsoundcfg %s: 1.04 s of sound in %.2f s\n", driver, mode, secs);
        }
    }
}

TEST(AlsaOutput, TestModeListsTheDevicesAndEndsWith15) {
    for (const char* driver : {"WDS", "WIN"}) {
        PlayerRun run;
        const auto r = run.play({"-sct", "-scs", driver, "-xel", "song1_5.syn"});
        ASSERT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.code, 15) << r.output;
        EXPECT_NE(r.output.find(std::string("Testing selected output/soundcard (") + driver +
                                "), please wait..."),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find(std::string(driver) + " : dev0: "), std::string::npos) << r.output;
        if (std::string(driver) == "WIN") {
            EXPECT_NE(r.output.find("(chans:"), std::string::npos) << r.output;
        }
        EXPECT_NE(
            r.output.find("Testing finished... Press ESC to exit, other key to start Korvane..."),
            std::string::npos);
    }
    // With no driver named, both must be listed in one run, and the closing line announces the
    // exit instead of asking for a key.
    PlayerRun run;
    const auto r = run.play({"-sct", "-xel", "song1_5.syn"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, 15);
    EXPECT_NE(r.output.find("Autodetecting/testing available outputs/soundcards, please wait..."),
              std::string::npos);
    EXPECT_NE(r.output.find("WDS : dev0: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("WIN : dev0: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Autodetecting finished... Exiting..."), std::string::npos) << r.output;
}

TEST(AlsaOutput, UnknownNameEndsWith8) {
    PlayerRun run;
    const auto r = run.play({"-scs", "nosuch", "-xel", "song1_5.syn"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, 8);
    // The name was given in lower case and is expected back in capitals.
    EXPECT_NE(r.output.find("Unknown soundcard (output module) name : NOSUCH"), std::string::npos)
        << r.output;
}

TEST(NullOutput, SpeedLineUnlessTheDisplayIsOff) {
    PlayerRun run;
    auto r = run.play({"-scs", "NUL", "-fl", "-xel", "song1_300.syn"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, 116) << r.output;
    const auto at = r.output.find("Runtime: ");
    ASSERT_NE(at, std::string::npos) << r.output;
    // Searching from `at` makes sure the count belongs to the speed line; 300 is the number of
    // blocks in song1_300.
    EXPECT_NE(r.output.find("decoded frames: 300, speed: ", at), std::string::npos) << r.output;
    std::printf("%s\n", r.output.substr(at, r.output.find('\n', at) - at).c_str());
    r = run.play({"-scs", "NUL", "-f0", "-xel", "song1_300.syn"});
    EXPECT_EQ(r.output.find("Runtime: "), std::string::npos) << r.output;
}

TEST(WavOutput, OneNamedFileTakesEverySongOfTheRun) {
    PlayerRun run;
    // The second argument is the target, not a song.
    const auto r = run.play({"-o", "-f0", "-xel", "song1_20.syn", "OUT.wav", "song2_10.syn"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, 116) << r.output;
    const auto bytes = run.read("OUT.wav");
    ASSERT_GE(bytes.size(), 44u);
    // The second song's blocks must follow the first's directly: a header or padding between them
    // would show up as extra runs.
    EXPECT_EQ(runs_of(bytes, 44), song_runs({{1, 20}, {2, 10}}));
    EXPECT_FALSE(fs::exists(run.dir + "/OUT-2.wav"));
    // sox reads the header the writer left.
    std::string info;
    // One soxi call per flag fixes the order of the answers: rate, channels, bits, then samples
    // per channel, which is 30 blocks of 1152, or 34560.
    for (const char* flag : {"-r", "-c", "-b", "-s"})
        info += sh(std::string("soxi ") + flag + " '" + run.dir + "/OUT.wav' 2>&1");
    EXPECT_EQ(info, "44100\n2\n16\n" + std::to_string(30 * 1152) + "\n");
}

TEST(WavOutput, NeverWritesOverASongOfTheList) {
    PlayerRun run;
    // A song file that is itself a WAV file, reachable under other names.
    const std::string song = run.dir + "/song1_20.syn";
    {
        std::ofstream f(song, std::ios::binary);
        f << "RIFF\x24\0\0\0WAVEfmt " << std::string(28, '\1');
    }
    const auto before = run.read("song1_20.syn");
    // Both links lead to the song's own data under a different name, so comparing names alone
    // would not recognise the target as the song.
    ASSERT_EQ(::link(song.c_str(), (run.dir + "/hard.wav").c_str()), 0);
    ASSERT_EQ(::symlink(song.c_str(), (run.dir + "/soft.wav").c_str()), 0);
    for (const char* target : {"song1_20.syn", "hard.wav", "soft.wav"}) {
        const auto r = run.play({"-o", "-f0", "-xel", "song1_20.syn", target});
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.code, 12) << target << ": " << r.output;
        // The exit code is not enough: the song's bytes must also be the same as before the run.
        EXPECT_EQ(run.read("song1_20.syn"), before) << target;
    }
    // Nor over a file that is no WAV file.
    std::ofstream(run.dir + "/notes.wav") << "my notes";
    const auto r = run.play({"-o", "-f0", "-xel", "song1_20.syn", "notes.wav"});
    EXPECT_EQ(r.code, 12);
    // "my notes" is 8 bytes long, so a header written over it or a truncation would change the
    // size.
    EXPECT_EQ(run.read("notes.wav").size(), 8u);
}

TEST(WavOutput, WithoutTargetEachSongGetsItsOwnFile) {
    PlayerRun run;
    fs::create_directories(run.dir + "/out");
    // The last argument is an existing directory, so the file is expected inside it, named after
    // the song with .WAV as its extension.
    const auto r = run.play({"-o", "-f0", "-xel", "song3_7.syn", "out"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, 116) << r.output;
    const auto bytes = run.read("out/song3_7.WAV");
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(runs_of(bytes, 44), song_runs({{3, 7}}));
}

}  // namespace
}  // namespace korvane
