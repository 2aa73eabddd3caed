// Options that decide which songs play, in which order and when: a whole player process (the
// test program with the synthetic input) writes into a WAV file, which tells which songs were
// played, in which order. The ESC key during a whole-file load is tried in this process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/settings.h"
#include "app/lifecycle.h"
#include "core/main_state.h"
#include "sched/messages.h"
#include "core/play_cycle.h"
#include "sched/timer.h"
#include "display/console.h"
#include "display/console_keys.h"
#include "input/input.h"
#include "output/output.h"
#include "playlist/playlist.h"
#include "support/child.h"
#include "support/synthetic.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
const std::string kHelper = std::string(KORVANE_TEST_HELPERS) + "/player_helper";

// One run's directory with its own home.
class PlayerRun {
  public:
    PlayerRun() {
        char tmpl[] = "/tmp/korvane-start-XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::create_directories(dir_ + "/home");
        ini_ = std::string(ini_default_text());
    }
    ~PlayerRun() { fs::remove_all(dir_); }
    const std::string& dir() const { return dir_; }
    // Sets a [global] key of the run's KORVANE.INI.
    void set(const std::string& key, const std::string& value) {
        const auto at = ini_.find("\n" + key + "=");
        ASSERT_NE(at, std::string::npos) << key;
        const auto end = ini_.find_first_of(" ;\r\n", at + key.size() + 2);
        ini_.replace(at + 1, end - at - 1, key + "=" + value);
    }
    // Runs the program in the directory; `input` is its standard input.
    test::ChildResult play(const std::vector<std::string>& args, const std::string& input = {},
                           const std::string& program = kHelper) const {
        std::ofstream(dir_ + "/home/KORVANE.INI") << ini_;
        std::vector<std::string> argv = {
            "/bin/sh", "-c", "cd \"$0\" && printf '%s' \"$KV_INPUT\" | \"$@\"", dir_, program};
        argv.insert(argv.end(), args.begin(), args.end());
        test::Child c =
            test::Child::start(argv, {"KORVANE_HOME=" + dir_ + "/home",
                                      "XDG_CONFIG_HOME=" + dir_ + "/xdg", "KV_INPUT=" + input});
        return c.wait(std::chrono::seconds(60));
    }
    // The songs in the WAV file, in the order they were played (left channel = song number).
    std::vector<int> songs(const std::string& wav) const {
        std::ifstream in(dir_ + "/" + wav, std::ios::binary);
        const std::vector<char> b{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
        std::vector<int> v;
        for (std::size_t i = 44; i + 4 <= b.size(); i += 4) {
            std::int16_t left;
            std::memcpy(&left, &b[i], 2);
            if (v.empty() || v.back() != left) v.push_back(left);
        }
        return v;
    }

  private:
    std::string dir_;
    std::string ini_;
};

std::vector<int> one_to(int n) {
    std::vector<int> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), 1);
    return v;
}

TEST(StartOptions, TheListPlaysAsTheOptionsAsk) {
    struct Case {
        const char* label;
        const char* key;  // a [global] key to set, or empty
        const char* value;
        std::vector<std::string> args;
        std::string input;  // standard input
        std::vector<int> want;
        bool shuffled;  // want holds the songs in some order other than the given one
    };
    const std::vector<Case> cases = {
        {"start with song 2",
         "",
         "",
         {"-pss", "2", "song1_2.syn", "out.wav", "song2_2.syn", "song3_2.syn"},
         "",
         {2, 3},
         false},
        {"a fixed list size keeps the first 512 entries",
         "MaxFilenames",
         "512",
         {"big.m3u", "out.wav"},
         "",
         one_to(512),
         false},
        {"a fixed list size below the least is the least",
         "MaxFilenames",
         "7",
         {"big.m3u", "out.wav"},
         "",
         one_to(512),
         false},
        {"shuffle once: files named on the command line",
         "",
         "",
         {"-prn2", "song1_1.syn", "out.wav", "song2_1.syn", "song3_1.syn", "song4_1.syn",
          "song5_1.syn", "song6_1.syn", "song7_1.syn", "song8_1.syn", "song9_1.syn"},
         "",
         one_to(9),
         true},
        {"shuffle once: a list and files together",
         "PlayRandom",
         "2",
         {"ten.m3u", "out.wav", "song11_1.syn", "song12_1.syn"},
         "",
         one_to(12),
         true},
        {"a list on standard input",
         "",
         "",
         {"-@i", "out.wav"},
         "song4_2.syn\nsong5_3.syn\n",
         {4, 5},
         false},
        {"a list on standard input, then files",
         "",
         "",
         {"-@i", "out.wav", "song6_1.syn"},
         "song4_2.syn\r\nsong5_3.syn\r\n",
         {4, 5, 6},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PlayerRun run;
        {
            std::ofstream big(run.dir() + "/big.m3u");
            for (int i = 1; i <= 600; ++i) big << test::syn_name(i, 1) << "\n";
            std::ofstream ten(run.dir() + "/ten.m3u");
            for (int i = 1; i <= 10; ++i) ten << test::syn_name(i, 1) << "\n";
        }
        if (*c.key) run.set(c.key, c.value);
        std::vector<std::string> args = {"-o", "-f0", "-xel"};
        // A shuffled list is saved at the end as it stood.
        if (c.shuffled) args.insert(args.end(), {"-@s", "saved.m3u"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run.play(args, c.input);
        ASSERT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.code, 116) << r.output;
        std::vector<int> got = run.songs("out.wav");
        if (c.shuffled) {
            EXPECT_NE(got, c.want) << "played in the given order";
            // The list itself was shuffled once and then played in its order, not picked
            // at random song by song.
            std::ifstream saved(run.dir() + "/saved.m3u");
            std::vector<int> listed;
            for (std::string line; std::getline(saved, line);) {
                int song = 0, blocks = 0;
                if (std::sscanf(line.c_str(), "song%d_%d", &song, &blocks) == 2)
                    listed.push_back(song);
            }
            EXPECT_EQ(got, listed);
            std::sort(got.begin(), got.end());
        }
        EXPECT_EQ(got, c.want);
    }
}

// A timed start waits paused until its time of day and then plays.
TEST(StartOptions, TimedStartStartsPlayingAtItsTime) {
    PlayerRun run;
    // A few seconds from now, so the player has started before the time comes.
    const std::time_t at = std::time(nullptr) + 4;
    std::tm local{};
    ASSERT_NE(localtime_r(&at, &local), nullptr);
    char when[16];
    std::snprintf(when, sizeof when, "%d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    const auto r = run.play({"-o", "-f0", "-xel", "-xts", when, "song2_5.syn", "out.wav"});
    ASSERT_TRUE(r.exited) << "never started: " << r.output;
    EXPECT_EQ(r.code, 116) << r.output;
    EXPECT_EQ(run.songs("out.wav"), std::vector<int>{2});
}

// ESC while a whole file is loaded stops the loading; the song plays through the ring.
TEST(StartOptions, EscapeStopsLoadingAWholeFile) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sox here";
    PlayerRun run;
    const std::string song = run.dir() + "/song.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + song + "' synth 2 sine 440").c_str()),
              0);
    test::register_recording_output(OD_TIMER_THREAD);
    test::the_recording().clear();
    cfg::SoundcardName = "REC";
    put(cfg::Intsoundcfg, 0);
    put(cfg::PlayControl, PC_START_OUTPUT | PC_QUIT_AT_END);
    put(cfg::PlaySongCount, 2147483647);
    put(cfg::Prebuffertype, 0x44);  // load the whole file
    put(cfg::Bufferblocks, 32);
    std::vector<std::string> shown;
    set_message_sink([&](int line, std::string_view text) {
        if (line == MSG_LINE_1 && text.starts_with("Loading song")) shown.emplace_back(text);
    });
    {
        auto ms = std::make_unique<main_state>();
        crossfade_settings cf;
        output_info out;
        ASSERT_EQ(player_wire(*ms, cf, out), 0);
        playlist_entry* e = side_new_entry(*ms->list_side);
        e->filename = song;
        key_push_code(KEY_ESC);
        ASSERT_EQ(player_prepare(*ms, out), 0);
        for (int pass = 0; pass < 200000 && ms->run_state.load() != RUN_END; ++pass)
            main_cycle(*ms);
        EXPECT_EQ(ms->run_state.load(), RUN_END);
        timer_shutdown();
        input_deinit_all(*ms);
    }
    set_message_sink({});
    test::unregister_recording_output();
    cfg::SoundcardName = "AUTO";
    put(cfg::PlayControl, 0);
    put(cfg::Prebuffertype, 0x42);
    put(cfg::Bufferblocks, 0);
    EXPECT_FALSE(key_pending()) << "the ESC key was left for the key functions";
    EXPECT_EQ(shown, std::vector<std::string>{"Loading song : 0%"});
    std::lock_guard lock(test::the_recording().mutex);
    EXPECT_EQ(test::the_recording().bytes.size(), std::size_t{2 * 44100 * 4}) << "the whole song";
}

// Tags given on the command line are the songs' tags: the WAV file of each song is named
// after them.
TEST(StartOptions, ForcedTagsNameTheSongsFiles) {
    PlayerRun run;
    fs::create_directories(run.dir() + "/out");
    const auto r = run.play({"-o", "-f0", "-xel", "-ita", "The Artist", "-itt", "A Title",
                             "song3_7.syn", "out", "song4_2.syn"});
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.code, 116) << r.output;
    EXPECT_TRUE(fs::exists(run.dir() + "/out/01. The Artist - A Title.WAV"));
    EXPECT_TRUE(fs::exists(run.dir() + "/out/02. The Artist - A Title.WAV"));
    EXPECT_FALSE(fs::exists(run.dir() + "/out/song3_7.WAV"));
}

}  // namespace
}  // namespace korvane
