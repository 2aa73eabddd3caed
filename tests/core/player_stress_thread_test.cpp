// A running player under a long run of the user's actions, in every thread arrangement: seeks
// both ways, pause and resume, song steps forward and back, crossfade on and off, volume steps
// and restarts of the song, drawn with a fixed seed. The songs are short files of mixed formats
// made by sox and ffmpeg; they play through the FFmpeg adapter into the silent output and into
// ALSA's "file" plugin (the default device of an .asoundrc in this test's HOME), everything in
// this process, so that ThreadSanitizer sees every thread. After each action the song has to
// go on: its position moves on by blocks that reached the output (into ALSA only as fast as
// the device takes them). The longest wait for a frame's lock during the run is reported.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "buffer/readahead.h"
#include "config/key_table.h"
#include "config/settings.h"
#include "app/lifecycle.h"
#include "core/main_state.h"
#include "display/key_dispatch.h"
#include "input/input.h"
#include "output/output.h"
#include "recorded_player.h"
#include "sched/timer.h"
#include "support/sound_server.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kActions = 300;            // per thread arrangement, shared by both outputs
constexpr std::uint32_t kSeed = 310827;  // the same actions on every run
constexpr int kSongSeconds = 3;
constexpr std::int32_t kSeekFrames = 20;
constexpr std::int32_t kRingBlocks = 8;
// Blocks the song plays on after an action before the next one comes.
constexpr std::uint64_t kPlayOnBlocks = 3;
// Ticks of the player a pause lasts before the resume.
constexpr std::uint64_t kPauseTicks = 3;
// A generous bound on every wait: reaching it means the player stopped.
constexpr auto kWaitLimit = 30s;

struct Action {
    const char* name;
    std::string_view key;  // the key function the user presses
};
// A pause is resumed by the same key, after a few ticks.
const Action kActionTable[] = {
    {"seek back", "KeyRewind1"},           {"seek forward", "KeyForward1"},
    {"pause and resume", "KeyPlayPause1"}, {"next song", "KeyStepForward"},
    {"previous song", "KeyStepBack"},      {"crossfade on or off", "KeyCrossfade1"},
    {"volume up", "KeyVolumeUp1"},         {"volume down", "KeyVolumeDown1"},
    {"restart the song", "KeyStepBegin"},
};
constexpr std::size_t kPauseAction = 2;

// The test's hand in the player: a timer of the player (where the keyboard's requests are
// served) presses the keys the test asks for and counts how far the songs have played.
class Driver {
  public:
    explicit Driver(main_state& ms) : ms_(ms) {}

    static void tick(void* data) { static_cast<Driver*>(data)->on_tick(); }

    struct Seen {
        std::uint64_t ticks = 0, pressed = 0, played = 0;
    };
    Seen seen() {
        std::lock_guard lk(mutex_);
        return seen_;
    }
    // Asks for a key press; true once a tick of the player has pressed it.
    bool press(std::string_view key) {
        std::unique_lock lk(mutex_);
        const std::uint64_t before = seen_.pressed;
        pending_ = key;
        return cv_.wait_for(lk, kWaitLimit, [&] { return seen_.pressed > before; });
    }
    // Waits until `ready` holds, looked at after every tick of the player.
    bool wait(const std::function<bool(const Seen&)>& ready) {
        std::unique_lock lk(mutex_);
        return cv_.wait_for(lk, kWaitLimit, [&] { return ready(seen_); });
    }

  private:
    void on_tick() {
        // On the scheduler thread the song-changing work runs beside the cycle: the frames are
        // looked at under the song lock, as the key functions hold it.
        std::lock_guard song(ms_.song_mutex);
        const play_frame* f = ms_.current_frame;
        const std::uint32_t played = f->frames_played.load(std::memory_order_acquire);
        std::uint64_t more = 0;
        if (f == last_frame_ && played > last_played_) more = played - last_played_;
        last_frame_ = f;
        last_played_ = played;
        std::string_view key;
        {
            std::lock_guard lk(mutex_);
            key = std::exchange(pending_, {});
            seen_.played += more;
            ++seen_.ticks;
        }
        if (!key.empty()) key_dispatch(key_code_of(key), ms_);
        {
            std::lock_guard lk(mutex_);
            if (!key.empty()) ++seen_.pressed;
        }
        cv_.notify_all();
    }

    main_state& ms_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string_view pending_;
    Seen seen_;
    // The tick's own: the frame last looked at and its blocks played then.
    const play_frame* last_frame_ = nullptr;
    std::uint32_t last_played_ = 0;
};

bool run_ok(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

class PlayerStress : public test::RecordedCycleTest {
  protected:
    void SetUp() override {
        if (!test::have_tool("sox") || !test::have_tool("ffmpeg"))
            GTEST_SKIP() << "sox and ffmpeg make the songs";
        char tmpl[] = "/tmp/korvane-stress-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // ALSA's default device writes what it is given to a file (over the null device).
        const char* home = std::getenv("HOME");
        ASSERT_NE(home, nullptr);
        capture_ = dir_ + "/capture.raw";
        std::ofstream(std::string(home) + "/.asoundrc")
            << "pcm.!default {\n type file\n slave.pcm null\n file \"" << capture_
            << "\"\n format \"wav\"\n}\n";
        unsetenv("ALSA_CONFIG_PATH");
        const std::string secs = std::to_string(kSongSeconds);
        const std::string wav = dir_ + "/a.wav", wav48 = dir_ + "/tone48.wav";
        ASSERT_TRUE(
            run_ok("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + secs + " sine 440 vol 0.5"));
        ASSERT_TRUE(run_ok("sox -n -r 48000 -c 2 -b 16 '" + wav48 + "' synth " + secs +
                           " sine 660 vol 0.5"));
        ASSERT_TRUE(run_ok("sox -n -r 22050 -c 1 -b 16 '" + dir_ + "/f.wav' synth " + secs +
                           " sine 550 vol 0.5"));
        const std::vector<std::pair<std::string, std::string>> encoded = {
            {"b.flac", "'" + wav48 + "'"},
            {"c.mp3", "'" + wav + "' -c:a libmp3lame -b:a 192k"},
            {"d.ogg", "'" + wav + "' -c:a libvorbis"},
            {"e.opus", "'" + wav48 + "' -c:a libopus -b:a 96k"},
        };
        for (const auto& [name, from] : encoded)
            ASSERT_TRUE(run_ok("ffmpeg -nostdin -y -i " + from + " '" + dir_ + "/" + name + "'"))
                << name;
        songs_ = {"a.wav", "b.flac", "c.mp3", "d.ogg", "e.opus", "f.wav"};
        set_up_player(false);
        put(cfg::PlayControl, PC_START_OUTPUT);
        put(cfg::PlayReplay, 0x2);  // the list starts over at its end
        put(cfg::Prebuffertype, PBT_RING | PBT_PRELOAD_NEXT);
        put(cfg::Bufferblocks, kRingBlocks);
        put(cfg::SeekFrames, kSeekFrames);
        // Fades short enough for songs of a few seconds.
        put(cfg::CFoutlength, 40);
        put(cfg::CFinlength, 30);
        put(cfg::CFpoint, 15);
        put(cfg::CFtype, 3);
    }
    void TearDown() override {
        put(cfg::PlayReplay, 0);
        put(cfg::Prebuffertype, 0);
        put(cfg::Bufferblocks, 0);
        put(cfg::SeekFrames, 50);
        put(cfg::CFoutlength, 250);
        put(cfg::CFinlength, 200);
        put(cfg::CFpoint, 120);
        put(cfg::CFtype, 1);
        if (!dir_.empty()) fs::remove_all(dir_);
        RecordedCycleTest::TearDown();
    }

    // Plays the list into `output` and makes `actions` of the drawn actions, each after the
    // song went on from the one before. False when the player stopped.
    bool play(const char* output, int actions, std::mt19937& draw) {
        SCOPED_TRACE(output);
        cfg::SoundcardName = output;
        // Each run starts from the run-time bits of a fresh start: the end of the run before
        // may leave its own (a song search the end broke off stops the next start).
        put(cfg::PlayControl, PC_START_OUTPUT);
        const bool alsa = std::string_view(output) != "NUL";
        test::Player p;
        EXPECT_EQ(player_wire(*p.ms, p.cf, p.out), 0);
        p.ms->seek_frames = kSeekFrames;
        for (const std::string& s : songs_)
            side_new_entry(*p.ms->list_side)->filename = dir_ + "/" + s;
        EXPECT_EQ(player_prepare(*p.ms, p.out), 0);
        Driver driver(*p.ms);
        EXPECT_GE(timer_add(Driver::tick, &driver, TIMER_PERIODIC, 1), 0);
        std::thread player([&] { player_loop(*p.ms); });
        bool going = true;
        auto plays_on = [&](const char* after) {
            const std::uint64_t from = driver.seen().played;
            const bool on = driver.wait(
                [&](const Driver::Seen& s) { return s.played >= from + kPlayOnBlocks; });
            if (!on)
                ADD_FAILURE() << "the song did not go on after " << after << " (blocks played "
                              << driver.seen().played - from << ")";
            return on;
        };
        going = plays_on("the start");
        std::uniform_int_distribution<std::size_t> pick(0, std::size(kActionTable) - 1);
        for (int i = 0; i < actions && going; ++i) {
            const std::size_t a = pick(draw);
            const Action& act = kActionTable[a];
            SCOPED_TRACE(std::string("action ") + std::to_string(i) + ": " + act.name);
            going = driver.press(act.key);
            if (going && a == kPauseAction) {
                const std::uint64_t paused_at = driver.seen().ticks;
                going = driver.wait(
                    [&](const Driver::Seen& s) { return s.ticks >= paused_at + kPauseTicks; });
                going = going && driver.press(act.key);
            }
            EXPECT_TRUE(going) << "the player's timers stopped";
            going = going && plays_on(act.name);
        }
        end_run(*p.ms);
        player.join();
        timer_shutdown();
        input_deinit_all(*p.ms);
        if (alsa) {
            EXPECT_TRUE(fs::exists(capture_)) << "ALSA's file device was never opened";
        }
        return going;
    }

    std::string dir_, capture_;
    std::vector<std::string> songs_;
};

TEST_P(PlayerStress, TheSongGoesOnAfterEveryAction) {
    std::mt19937 draw(kSeed + static_cast<std::uint32_t>(GetParam()));
    frame_lock_reset_longest_wait();
    const bool silent = play("NUL", kActions / 2, draw);
    const bool sound = silent && play("WDS", kActions - kActions / 2, draw);
    EXPECT_TRUE(sound);
    const std::uint64_t longest = frame_lock_longest_wait_us();
    RecordProperty("longest_frame_lock_wait_us", std::to_string(longest));
    std::printf("Intsoundcfg %d: longest wait for a frame lock %llu us\n", GetParam(),
                static_cast<unsigned long long>(longest));
}

INSTANTIATE_TEST_SUITE_P(ThreadModes, PlayerStress, ::testing::Values(0, 1, 3),
                         [](const auto& info) {
                             return "Intsoundcfg" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace korvane
