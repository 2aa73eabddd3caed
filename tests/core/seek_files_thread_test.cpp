// Seeks in real files while the output timer thread decodes from the read-ahead: WAV, FLAC and
// MP3 made by sox and ffmpeg, played through the FFmpeg adapter into the recording output. The
// request is made by a timer of the playback cycle, where the keyboard's requests are served.
// Whatever the direction, the format and the buffer, the song plays on from where the seek
// landed to its end, and the list ends.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/lifecycle.h"
#include "buffer/buffer_flags.h"
#include "buffer/readahead.h"
#include "config/settings.h"
#include "core/main_state.h"
#include "input/input.h"
#include "output/output.h"
#include "recorded_player.h"
#include "sched/timer.h"
#include "support/sound_server.h"
#include "support/synthetic.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::Player;

constexpr int kSongSeconds = 10;
constexpr std::int32_t kSeekFrames = 50;
// A ring of 8 blocks of 32 KB: smaller than every song, so a seek back to a place the ring no
// longer holds repositions the file and leaves one block in it.
constexpr std::int32_t kRingBlocks = 8;
// Blocks between the decoder's place and what the output has written when the two are read
// together (the blocks on their way through the mixer), and a last short block.
constexpr std::int64_t kSlackBlocks = 20;

enum class request { back, back_to_start, forward, restart };
enum class buffering { ring, whole };

struct Case {
    const char* name;
    const char* ext;
    buffering buffer;
    int song;  // 1: a list of that song alone; 2: after a one-second song of the same format
    request what;
    std::int64_t at;  // the request is made once the song has played this many blocks
};

bool run_ok(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// What the request timer saw when it asked.
struct Asked {
    std::atomic<bool> done{false};
    std::string song;
    const Case* c = nullptr;
    main_state* ms = nullptr;
    std::int64_t frame = 0;
    std::int64_t all = 0;
    std::size_t bytes = 0;
    int buffer_type = 0;
    std::uint32_t frame_bytes = 0;
    // Once the seek has been served: the song's place and what the output had written, read
    // together at the timer's first look after it (the seek may come late on a busy machine,
    // and the song plays on meanwhile), and the last place seen before it.
    std::atomic<bool> served{false};
    std::int64_t served_frame = 0;
    std::size_t served_bytes = 0;
    std::int64_t last_before = 0;
};

std::size_t recorded_bytes() {
    std::lock_guard lock(test::the_recording().mutex);
    return test::the_recording().bytes.size();
}

// After the request: waits for the seek handler to have taken it (both request words clear)
// and notes where the song then stands.
void watch_served(Asked& a, main_state& ms) {
    if (a.served.load()) return;
    const std::int64_t frame = ms.current_frame->frame_num.load();
    if (ms.seek_step.load() != 0 || ms.seek_target.load() != 0) {
        a.last_before = frame;
        return;
    }
    a.served_bytes = recorded_bytes();
    a.served_frame = ms.current_frame->frame_num.load();
    a.served.store(true);
}

void ask(void* data) {
    Asked& a = *static_cast<Asked*>(data);
    main_state& ms = *a.ms;
    if (a.done.load()) return watch_served(a, ms);
    if (!ms.playing_entry || ms.playing_entry->filename != a.song) return;
    play_frame& f = *ms.current_frame;
    const std::int64_t frame = f.frame_num.load();
    if (frame < a.c->at) return;
    a.bytes = recorded_bytes();
    a.frame = frame;
    a.last_before = frame;
    a.all = f.all_frames.load();
    a.buffer_type = static_cast<int>(f.buffer_flags.load() & BF_TYPE_MASK);
    if (ms.output) a.frame_bytes = ms.output->frame_bytes;
    switch (a.c->what) {
        case request::back:
        case request::back_to_start:
            ms.seek_step.store(-kSeekFrames);
            break;
        case request::forward:
            ms.seek_step.store(kSeekFrames);
            break;
        case request::restart:  // what the restart keys ask for
            ms.seek_step.store(0);
            ms.seek_target.store(f.index_start + 1);
            break;
    }
    a.done.store(true);
}

// Where the seek lands, by the seek rules: a step back that ends in the first 100 blocks goes
// to the start.
std::int64_t landing(const Asked& a) {
    switch (a.c->what) {
        case request::back:
        case request::back_to_start: {
            const std::int64_t t = a.frame - kSeekFrames;
            return t <= 99 ? 0 : t;
        }
        case request::forward:
            return a.frame + kSeekFrames;
        case request::restart:
            return 0;
    }
    return 0;
}

class SeekFiles : public test::RecordedCycleTest {
  protected:
    void SetUp() override {
        if (!test::have_tool("sox") || !test::have_tool("ffmpeg"))
            GTEST_SKIP() << "sox and ffmpeg make the songs";
        set_up_player(false);
        put(cfg::Bufferblocks, kRingBlocks);
        put(cfg::SeekFrames, kSeekFrames);
        char tmpl[] = "/tmp/korvane-seekfiles-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Noise, so that even the compressed songs are larger than the ring.
        const std::string wav = dir_ + "/long.wav", short_wav = dir_ + "/short.wav";
        ASSERT_TRUE(run_ok("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth " +
                           std::to_string(kSongSeconds) + " whitenoise vol 0.3"));
        ASSERT_TRUE(
            run_ok("sox -n -r 44100 -c 2 -b 16 '" + short_wav + "' synth 1 whitenoise vol 0.3"));
        for (const char* ext : {"flac", "mp3"}) {
            for (const char* base : {"long", "short"}) {
                const std::string to = dir_ + "/" + base + "." + ext;
                ASSERT_TRUE(run_ok("ffmpeg -nostdin -y -i '" + dir_ + "/" + base + ".wav' " +
                                   (std::string(ext) == "mp3" ? "-b:a 320k " : "") + "'" + to +
                                   "'"));
            }
        }
    }
    void TearDown() override {
        test::set_recording_pace_ms(0);
        put(cfg::Prebuffertype, 0);
        put(cfg::Bufferblocks, 0);
        if (!dir_.empty()) fs::remove_all(dir_);
        RecordedCycleTest::TearDown();
    }
    std::string dir_;
};

TEST_P(SeekFiles, EverySeekPlaysOnFromWhereItLandedToTheEnd) {
    std::vector<Case> cases;
    for (const char* ext : {"wav", "flac", "mp3"}) {
        // In the ring the decoding thread reads only what the cycle brought in.
        cases.push_back({"ring, back", ext, buffering::ring, 1, request::back, 200});
        cases.push_back(
            {"ring, back to the start", ext, buffering::ring, 1, request::back_to_start, 120});
        cases.push_back({"ring, forward", ext, buffering::ring, 1, request::forward, 60});
        cases.push_back({"ring, restart", ext, buffering::ring, 1, request::restart, 150});
        cases.push_back(
            {"ring, restart the second song", ext, buffering::ring, 2, request::restart, 150});
        // The whole file in memory: the second song, preloaded whole while the first played.
        cases.push_back({"whole, back", ext, buffering::whole, 2, request::back, 200});
        cases.push_back({"whole, forward", ext, buffering::whole, 2, request::forward, 60});
        cases.push_back({"whole, restart", ext, buffering::whole, 2, request::restart, 150});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + ": " + c.name);
        test::the_recording().clear();
        put(cfg::Prebuffertype,
            c.buffer == buffering::ring ? PBT_RING : (PBT_WHOLE_FILE | PBT_PRELOAD_NEXT));
        Player p;
        ASSERT_EQ(player_wire(*p.ms, p.cf, p.out), 0);
        p.ms->seek_frames = kSeekFrames;
        const std::string song = dir_ + "/long." + c.ext;
        if (c.song == 2) side_new_entry(*p.ms->list_side)->filename = dir_ + "/short." + c.ext;
        side_new_entry(*p.ms->list_side)->filename = song;
        ASSERT_EQ(player_prepare(*p.ms, p.out), 0);
        Asked asked;
        asked.song = song;
        asked.c = &c;
        asked.ms = p.ms.get();
        ASSERT_GE(timer_add(ask, &asked, TIMER_PERIODIC, 1), 0);
        // Each block takes a moment at the output, so the request comes near its block.
        test::set_recording_pace_ms(1);
        const bool ended = test::run_until_end(p, 15000);
        test::set_recording_pace_ms(0);
        ASSERT_TRUE(asked.done.load()) << "the song never reached block " << c.at;
        EXPECT_TRUE(ended) << "playing stopped after the seek from block " << asked.frame;
        if (c.buffer == buffering::whole) {
            EXPECT_EQ(asked.buffer_type, BF_TYPE_WHOLE);
        }
        ASSERT_TRUE(asked.served.load()) << "the seek was never served";
        // The seek moved the song the asked way: from the block it was served at (the request's
        // block or later) by the step, to the start, or on to the start of a restart.
        const std::int64_t landed = asked.served_frame;
        switch (c.what) {
            case request::back:
            case request::back_to_start:
                EXPECT_LT(landed, asked.last_before) << "no step back";
                EXPECT_GE(landed, landing(asked));
                // A step asked late on a busy machine may end past the first 100 blocks: it
                // is then a plain step back, checked above.
                if (c.what == request::back_to_start && landing(asked) == 0) {
                    EXPECT_LT(landed, kSlackBlocks) << "not back at the start";
                }
                break;
            case request::forward:
                EXPECT_GE(landed, landing(asked)) << "no step forward";
                break;
            case request::restart:
                EXPECT_LT(landed, kSlackBlocks) << "not back at the start";
                break;
        }
        // From the seek on: the rest of the song from where it landed, every block once.
        const std::size_t bytes = recorded_bytes();
        ASSERT_GT(asked.frame_bytes, 0u);
        const auto after =
            static_cast<std::int64_t>((bytes - asked.served_bytes) / asked.frame_bytes);
        const std::int64_t want = (asked.all - landed) * test::kSynFrames;
        EXPECT_NEAR(double(after), double(want), double(kSlackBlocks * test::kSynFrames))
            << "asked at block " << asked.frame << ", landed at " << landed << " of " << asked.all;
        std::printf(
            "[%s: %s] asked at block %lld, landed at %lld of %lld: %lld frames after, %lld "
            "expected\n",
            c.ext, c.name, static_cast<long long>(asked.frame), static_cast<long long>(landed),
            static_cast<long long>(asked.all), static_cast<long long>(after),
            static_cast<long long>(want));
    }
}

// The output timer thread decodes, as the default configuration has it.
INSTANTIATE_TEST_SUITE_P(ThreadModes, SeekFiles, ::testing::Values(1), [](const auto& info) {
    return "Intsoundcfg" + std::to_string(info.param);
});

}  // namespace
}  // namespace korvane
