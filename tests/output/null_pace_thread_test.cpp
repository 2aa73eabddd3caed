// An output without a play position ("NUL") never waits, whatever the rate, the sample size
// and the channel count of the input: real files made by sox and the ffmpeg CLI are played
// through the whole player (decoding on the output timer thread, the read-ahead filled by
// the playback cycle) while a clock that counts every sleep of every thread stands in for the
// system's.
#include <gtest/gtest.h>
#include <pthread.h>

#include <map>
#include <mutex>
#include <string>

#include "config/settings.h"
#include "app/lifecycle.h"
#include "core/main_state.h"
#include "sched/timer.h"
#include "drive/test_util.h"
#include "input/input.h"
#include "output/output.h"
#include "platform/clock.h"
#include "playlist/playlist.h"

namespace korvane {
namespace {

bool run_ok(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// The system clock, counting the sleeps (not the yields) of each thread by its name.
class CountingClock final : public platform::Clock {
  public:
    std::uint64_t now_us() override { return system_.now_us(); }
    void sleep_ms(std::uint32_t ms) override {
        if (ms > 0) {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard lk(mutex_);
            ++sleeps_[name];
        }
        system_.sleep_ms(ms);
    }
    std::map<std::string, int> sleeps() {
        std::lock_guard lk(mutex_);
        return sleeps_;
    }

  private:
    platform::SystemClock system_;
    std::mutex mutex_;
    std::map<std::string, int> sleeps_;
};

struct Player {
    std::unique_ptr<main_state> ms = std::make_unique<main_state>();
    crossfade_settings cf;
    output_info out;
};

// Plays one file to its end; false when it was still playing after max_ms.
bool play_to_end(Player& p, const std::string& file, int max_ms) {
    EXPECT_EQ(player_wire(*p.ms, p.cf, p.out), 0);
    side_new_entry(*p.ms->list_side)->filename = file;
    EXPECT_EQ(player_prepare(*p.ms, p.out), 0);
    std::atomic<bool> done{false}, timed_out{false};
    std::mutex m;
    std::condition_variable cv;
    std::thread watchdog([&] {
        std::unique_lock lk(m);
        if (!cv.wait_for(lk, std::chrono::milliseconds(max_ms), [&] { return done.load(); })) {
            timed_out = true;
            p.ms->run_state.store(RUN_END);
        }
    });
    player_loop(*p.ms);
    {
        std::lock_guard lk(m);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
    timer_shutdown();
    input_deinit_all(*p.ms);
    return !timed_out.load();
}

struct PaceCase {
    const char* label;
    const char* make;  // writes IN in the test's directory
    const char* in;
};

TEST(NullOutputPace, NoThreadWaitsWhateverTheRateAndChannels) {
    if (!run_ok("command -v ffmpeg") || !run_ok("command -v sox")) GTEST_SKIP() << "no ffmpeg/sox";
    const PaceCase cases[] = {
        {"44.1 kHz 16-bit stereo FLAC", "sox -n -r 44100 -c 2 -b 16 in.flac synth 2 sine 440",
         "in.flac"},
        {"192 kHz 24-bit stereo FLAC",
         "sox -n -r 192000 -c 2 -b 24 hr.flac synth 2 sine 440 sine 660 vol 0.5", "hr.flac"},
        {"96 kHz 24-bit stereo WAV",
         "sox -n -r 96000 -c 2 -b 24 hr.wav synth 2 sine 440 sine 660 vol 0.5", "hr.wav"},
        {"48 kHz 6-channel FLAC", "sox -n -r 48000 -c 6 -b 16 ch6.flac synth 2 sine 300 vol 0.4",
         "ch6.flac"},
        {"48 kHz 5.1 Opus",
         "sox -n -r 48000 -c 6 -b 16 ch6.wav synth 2 sine 300 sine 500 vol 0.4 && ffmpeg "
         "-nostdin -v error -i ch6.wav -c:a libopus -b:a 256k ch51.opus",
         "ch51.opus"},
        {"96 kHz 8-channel 32-bit float WAV",
         "sox -n -r 96000 -c 8 -b 32 -e floating-point ch8.wav synth 2 sine 700 vol 0.3",
         "ch8.wav"},
    };
    test::TempDir dir;
    for (const PaceCase& c : cases)
        ASSERT_TRUE(run_ok("cd '" + dir.path() + "' && " + c.make)) << c.label;

    // Intsoundcfg 1: the timer thread decodes (what the default Prebuffertype gives); 3 adds
    // the scheduler thread, whose own 7 ms rhythm is no wait of the output's.
    for (const int mode : {1, 3}) {
        for (const PaceCase& c : cases) {
            SCOPED_TRACE(std::string(c.label) + ", Intsoundcfg " + std::to_string(mode));
            cfg::SoundcardName = "NUL";
            put(cfg::Intsoundcfg, mode);
            put(cfg::Prebuffertype, 0x42);
            put(cfg::PlayControl, PC_START_OUTPUT | PC_QUIT_AT_END);
            put(cfg::PlaySongCount, 2147483647);
            put(cfg::Displaymode, 0);
            CountingClock clock;
            const std::uint64_t room_waits = output_room_waits();
            Player p;
            bool ended;
            {
                platform::ScopedClock use(clock);
                ended = play_to_end(p, dir / c.in, 60000);
            }
            ASSERT_TRUE(ended) << "still playing after a minute";
            const play_frame& f = *p.ms->current_frame;
            EXPECT_EQ(exit_code_for(0, f.frame_num.load(), f.all_frames.load()), 116);
            EXPECT_EQ(output_room_waits() - room_waits, 0u) << "writes waited for room";
            std::map<std::string, int> sleeps = clock.sleeps();
            sleeps.erase("kv-scheduler");
            for (const auto& [thread, n] : sleeps)
                ADD_FAILURE() << "thread \"" << thread << "\" slept " << n << " times";
        }
    }
    put(cfg::Intsoundcfg, 0);
    put(cfg::PlayControl, 0);
    cfg::SoundcardName = "AUTO";
}

}  // namespace
}  // namespace korvane
