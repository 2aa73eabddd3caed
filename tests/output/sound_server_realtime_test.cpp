// The sound drivers through a real sound server: a private server with a null sink, ALSA's
// default device routed to it, and the sink's monitor recorded. A server starts its streams
// late, so the check is that what was recorded is the song in order up to its end, with at
// most the first half second missing; the loss at the start and the pacing are reported.
// Pause, stop and close are driven in this process, and the time until the monitor goes
// silent is reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "display/tmux_pane.h"
#include "input/input.h"
#include "output/alsa_env.h"
#include "output/alsa_outputs.h"
#include "output/output.h"
#include "platform/clock.h"
#include "support/child.h"
#include "support/damaged_alac.h"
#include "support/sound_server.h"
#include "support/synthetic.h"

namespace korvane {
namespace {

using test::have_tool;
using test::SoundServer;
const std::string kHelper = std::string(KORVANE_TEST_HELPERS) + "/player_helper";

// This process talks to the private server through ALSA's pulse plugin.
void talk_to(const SoundServer& server) {
    setenv("HOME", (server.dir() + "/home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (server.dir() + "/run").c_str(), 1);
    unsetenv("ALSA_CONFIG_PATH");
}

// parec writing the null sink's monitor to a file, as 44.1 kHz stereo 16-bit.
test::Child record_monitor(const SoundServer& server, const std::string& path) {
    return test::Child::start(
        server.with_env({"/bin/sh", "-c",
                         "exec parec -d null.monitor --format=s16le --rate=44100 --channels=2 > '" +
                             path + "'"}),
        {});
}

TEST(SoundServerRealtime, SongsPlayThroughTheServer) {
    if (!have_tool("pulseaudio") || !have_tool("parec")) GTEST_SKIP() << "no sound server here";
    SoundServer server;
    if (!server.up()) GTEST_SKIP() << "the sound server did not start: " << server.output();
    for (const char* driver : {"WIN", "WDS"}) {
        const std::string rec = server.dir() + "/rec.raw";
        test::Child parec = record_monitor(server, rec);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto t0 = std::chrono::steady_clock::now();
        test::Child player = test::Child::start(
            server.with_env({kHelper, "-scs", driver, "-xel", "song1_40.syn"}), {});
        const auto r = player.wait(std::chrono::seconds(30));
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.code, 116) << r.output;
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        ::kill(parec.pid(), SIGTERM);
        parec.wait(std::chrono::seconds(5));
        std::ifstream in(rec, std::ios::binary);
        std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
        // Frame index of the song (block * 1152 + position in the block) for every recorded
        // sound frame; silence is skipped.
        std::vector<std::pair<int, int>> frames;
        for (std::size_t i = 0; i + 4 <= b.size(); i += 4) {
            std::int16_t v[2];
            std::memcpy(v, &b[i], 4);
            if (v[0] != 0 || v[1] != 0) frames.emplace_back(v[0], v[1]);
        }
        ASSERT_FALSE(frames.empty()) << driver;
        // From the first frame heard on, every block follows in order to the last one.
        const int first_block = frames.front().second;
        std::size_t at = 0;
        while (at < frames.size() && frames[at].second == first_block) ++at;
        const std::size_t head = at;
        bool in_order = true;
        for (int blk = first_block + 1; blk < 40 && in_order; ++blk)
            for (int f = 0; f < 1152; ++f, ++at)
                if (at >= frames.size() || frames[at] != std::pair<int, int>(1, blk)) {
                    ADD_FAILURE() << driver << ": block " << blk << " frame " << f << " is "
                                  << (at < frames.size() ? std::to_string(frames[at].first) + "/" +
                                                               std::to_string(frames[at].second)
                                                         : std::string("missing"));
                    in_order = false;
                    break;
                }
        const std::size_t lost = std::size_t(first_block) * 1152 + (1152 - head);
        std::printf(
            "%s through the server: %zu frames lost at the start (%.1f ms), 1.04 s of sound in "
            "%.2f s\n",
            driver, lost, lost / 44.1, secs);
        EXPECT_TRUE(in_order) << driver;
        EXPECT_LT(first_block, 20) << driver << ": at most the first half second may be missing";
    }
}

// A stereo 16-bit WAV file of `frames` frames at `rate`; frame n holds sample(n) (left, right).
template <class Sample>
void write_stereo_wav(const std::string& path, std::uint32_t frames, std::uint32_t rate,
                      Sample sample) {
    const std::uint32_t data = frames * 4;
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(data);
    for (std::uint32_t n = 0; n < frames; ++n) {
        const auto [left, right] = sample(n);
        u16(static_cast<std::uint16_t>(left));
        u16(static_cast<std::uint16_t>(right));
    }
}

// A 44.1 kHz stereo 16-bit WAV file whose frames tell where they come from, as the synthetic
// songs do (left = song, right = block of 1152 frames), but read as a real file is: from the
// drive through the read-ahead and the decoder.
void write_numbered_wav(const std::string& path, int song, int blocks, std::uint32_t rate = 44100) {
    write_stereo_wav(path, static_cast<std::uint32_t>(blocks) * test::kSynFrames, rate,
                     [song](std::uint32_t n) {
                         return std::pair<int, int>(song, static_cast<int>(n / test::kSynFrames));
                     });
}

// Plays the files on `driver` through the server to the end of the list and gives back every
// frame the monitor recorded (left, right), silence included.
std::vector<std::pair<int, int>> play_and_record(const SoundServer& server, const char* driver,
                                                 const std::vector<std::string>& files) {
    const std::string rec = server.dir() + "/songs.raw";
    test::Child parec = record_monitor(server, rec);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::string> argv{kHelper, "-scs", driver, "-xel"};
    argv.insert(argv.end(), files.begin(), files.end());
    test::Child player = test::Child::start(server.with_env(argv), {});
    const auto r = player.wait(std::chrono::seconds(30));
    EXPECT_TRUE(r.exited) << driver << ": " << r.output;
    EXPECT_EQ(r.code, 116) << driver << ": " << r.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ::kill(parec.pid(), SIGTERM);
    parec.wait(std::chrono::seconds(5));
    std::ifstream in(rec, std::ios::binary);
    const std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
    std::vector<std::pair<int, int>> frames;
    for (std::size_t i = 0; i + 4 <= b.size(); i += 4) {
        std::int16_t v[2];
        std::memcpy(v, &b[i], 4);
        frames.emplace_back(v[0], v[1]);
    }
    return frames;
}

// Two songs in a row on a card: the first plays to its last frame and the second follows at
// the very next frame, with no silence between them and nothing of either dropped.
TEST(SoundServerRealtime, TheNextSongFollowsWithoutAGap) {
    if (!have_tool("pulseaudio") || !have_tool("parec")) GTEST_SKIP() << "no sound server here";
    SoundServer server;
    if (!server.up()) GTEST_SKIP() << "the sound server did not start: " << server.output();
    // Longer than what the read-ahead takes in when a song opens, so the second song is read
    // while it plays.
    constexpr int kBlocks = 120;  // 3.1 s each
    for (const char* driver : {"WIN", "WDS"}) {
        const std::string one = server.dir() + "/one.wav", two = server.dir() + "/two.wav";
        write_numbered_wav(one, 1, kBlocks);
        write_numbered_wav(two, 2, kBlocks);
        const std::vector<std::pair<int, int>> frames = play_and_record(server, driver, {one, two});
        const auto find = [&](std::pair<int, int> what, bool last) -> long {
            long at = -1;
            for (std::size_t i = 0; i < frames.size(); ++i)
                if (frames[i] == what) {
                    at = static_cast<long>(i);
                    if (!last) break;
                }
            return at;
        };
        const long end1 = find({1, kBlocks - 1}, true);
        const long start2 = find({2, 0}, false);
        ASSERT_GE(end1, 0) << driver << ": the first song's last block was not heard";
        ASSERT_GE(start2, 0) << driver << ": the second song was not heard";
        std::printf("%s: %ld frames (%.1f ms) between the songs\n", driver, start2 - end1 - 1,
                    (start2 - end1 - 1) / 44.1);
        EXPECT_EQ(start2, end1 + 1) << driver << ": the second song must follow at the next frame";
        // The second song is heard whole, block after block.
        long at = start2;
        for (int blk = 0; blk < kBlocks; ++blk)
            for (std::uint32_t f = 0; f < test::kSynFrames; ++f, ++at)
                if (at >= static_cast<long>(frames.size()) ||
                    frames[static_cast<std::size_t>(at)] != std::pair<int, int>(2, blk)) {
                    ADD_FAILURE() << driver << ": song 2 block " << blk << " frame " << f;
                    blk = kBlocks;
                    break;
                }
        // And the first song's last block whole before it.
        for (long i = end1 - static_cast<long>(test::kSynFrames) + 1; i <= end1; ++i)
            ASSERT_EQ(frames[static_cast<std::size_t>(std::max(i, 0L))],
                      (std::pair<int, int>(1, kBlocks - 1)))
                << driver << ": the first song's last block is cut";
    }
}

// A song followed by one at another rate: the card is set up anew for the second, but only
// after it played the first to its last frame.
TEST(SoundServerRealtime, ASongBeforeANewFormatIsHeardToItsEnd) {
    if (!have_tool("pulseaudio") || !have_tool("parec")) GTEST_SKIP() << "no sound server here";
    SoundServer server;
    if (!server.up()) GTEST_SKIP() << "the sound server did not start: " << server.output();
    constexpr int kBlocks = 60;  // 1.6 s
    for (const char* driver : {"WIN", "WDS"}) {
        const std::string one = server.dir() + "/one.wav", two = server.dir() + "/two48.wav";
        write_numbered_wav(one, 1, kBlocks);
        write_numbered_wav(two, 2, kBlocks, 48000);
        const std::vector<std::pair<int, int>> frames = play_and_record(server, driver, {one, two});
        // The first song is at the monitor's own rate, so its frames arrive unchanged; the
        // second is converted by the server and only has to be there.
        std::vector<int> frames_of_block(kBlocks, 0);
        bool second_heard = false;
        for (const auto& [left, right] : frames) {
            if (left == 1 && right >= 0 && right < kBlocks) ++frames_of_block[right];
            if (left == 2) second_heard = true;
        }
        int last_heard = -1;
        for (int blk = 0; blk < kBlocks; ++blk)
            if (frames_of_block[blk] > 0) last_heard = blk;
        std::printf("%s: the first song heard to block %d of %d\n", driver, last_heard,
                    kBlocks - 1);
        EXPECT_EQ(last_heard, kBlocks - 1) << driver << ": the first song's end was cut";
        for (int blk = 30; blk < kBlocks; ++blk)
            EXPECT_EQ(frames_of_block[blk], static_cast<int>(test::kSynFrames))
                << driver << ": block " << blk << " of the first song";
        EXPECT_TRUE(second_heard) << driver;
    }
}

// parec on the null sink's monitor through a pipe into this process; every chunk is
// stamped on arrival, so the time a frame was heard is known to within parec's latency.
class MonitorRecorder {
  public:
    using clock = std::chrono::steady_clock;
    explicit MonitorRecorder(const SoundServer& server) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        const std::vector<std::string> argv =
            server.with_env({"parec", "-d", "null.monitor", "--format=s16le", "--rate=44100",
                             "--channels=2", "--latency-msec=10", "--raw"});
        std::vector<char*> cargv;
        for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            const int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                dup2(devnull, STDIN_FILENO);
                dup2(devnull, STDERR_FILENO);
            }
            execv(cargv[0], cargv.data());
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
        if (pid_ < 0) return;
        reader_ = std::thread([this] { read_loop(); });
    }
    ~MonitorRecorder() { stop(); }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            waitpid(pid_, &st, 0);
            pid_ = -1;
        }
        quit_.store(true);
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // Frames heard so far with sound in them, and the arrival time of the last one.
    struct Heard {
        std::uint64_t sound_frames = 0;
        // The highest frame number heard, for sound whose frames carry their number (left:
        // number % 30000 + 1, right: number / 30000 + 1).
        long highest_number = -1;
        clock::time_point last_sound{};
        clock::time_point last_chunk{};
    };
    Heard heard() const {
        std::lock_guard lock(mutex_);
        return heard_;
    }

  private:
    void read_loop() {
        std::vector<std::uint8_t> buf(4096);
        std::size_t carry = 0;
        while (!quit_.load()) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(fd_, buf.data() + carry, buf.size() - carry);
            if (n <= 0) break;
            const auto now = clock::now();
            const std::size_t have = carry + std::size_t(n);
            const std::size_t frames = have / 4;
            std::lock_guard lock(mutex_);
            for (std::size_t f = 0; f < frames; ++f) {
                std::int16_t v[2];
                std::memcpy(v, &buf[f * 4], 4);
                if (v[0] != 0 || v[1] != 0) {
                    ++heard_.sound_frames;
                    heard_.highest_number =
                        std::max(heard_.highest_number, long{v[1] - 1} * 30000 + v[0] - 1);
                    // A frame heard earlier in the chunk arrived before its end did.
                    heard_.last_sound =
                        now - std::chrono::microseconds((frames - 1 - f) * 1000000 / 44100);
                }
            }
            heard_.last_chunk = now;
            carry = have % 4;
            std::memmove(buf.data(), buf.data() + frames * 4, carry);
        }
    }
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::atomic<bool> quit_{false};
    mutable std::mutex mutex_;
    Heard heard_;
};

TEST(SoundServerRealtime, PauseAndStopSilenceTheServer) {
    if (!have_tool("pulseaudio") || !have_tool("parec")) GTEST_SKIP() << "no sound server here";
    SoundServer server;
    if (!server.up()) GTEST_SKIP() << "the sound server did not start: " << server.output();
    talk_to(server);
    using clock = MonitorRecorder::clock;
    for (const output_driver* driver : {&output_win_driver(), &output_wds_driver()}) {
        // "close" is the close of a quit or a signal: it drops the sound as a stop does.
        for (const char* action : {"pause", "stop", "close"}) {
            SCOPED_TRACE(driver->name + " " + action);
            MonitorRecorder rec(server);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            output_info out;
            out.driver = driver;
            ASSERT_EQ(test::start_output(out), 1);
            output_start(out);
            test::output_poller poller(out);
            // Every frame carries its own number, so no frame of it is silent. The blocking
            // writes keep the driver's buffer full, so sound is still queued when the call
            // comes.
            constexpr int kBlocks = 80;
            std::vector<std::int16_t> block(1152 * 2);
            for (int b = 0; b < kBlocks; ++b) {
                for (int f = 0; f < 1152; ++f) {
                    const int n = b * 1152 + f;
                    block[2 * f] = static_cast<std::int16_t>(n % 30000 + 1);
                    block[2 * f + 1] = static_cast<std::int16_t>(n / 30000 + 1);
                }
                out.pcm_buffer = reinterpret_cast<std::uint8_t*>(block.data());
                out.pcm_samples = 1152 * 2;
                output_write_block(out);
            }
            const auto called = clock::now();
            if (std::string(action) == "pause") {
                output_pause(out);
            } else if (std::string(action) == "stop") {
                output_stop(out);
            } else {
                poller.stop();
                output_close(out);
            }
            // Wait until the monitor has been silent for 300 ms. On a busy machine the
            // monitor's chunks once stopped coming for more than 4 s, and only a chunk that
            // comes later tells the silence: the wait is long for that.
            bool silent = false;
            while (clock::now() - called < std::chrono::seconds(15)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const auto h = rec.heard();
                if (h.sound_frames > 0 &&
                    h.last_chunk - h.last_sound > std::chrono::milliseconds(300) &&
                    h.last_sound > called - std::chrono::seconds(5)) {
                    silent = true;
                    break;
                }
            }
            poller.stop();
            const auto h = rec.heard();
            rec.stop();
            output_close(out);
            const double latency_ms =
                std::chrono::duration<double, std::milli>(h.last_sound - called).count();
            const std::uint64_t written = std::uint64_t{kBlocks} * 1152;
            std::printf(
                "%s %s: the monitor went silent %.1f ms after the call; %llu of %llu "
                "frames heard, the last one numbered %ld\n",
                driver->name.c_str(), action, latency_ms, (unsigned long long)h.sound_frames,
                (unsigned long long)written, h.highest_number);
            EXPECT_TRUE(silent)
                << "the sound went on after the call, or the monitor stopped: its "
                   "last chunk came "
                << std::chrono::duration<double, std::milli>(h.last_chunk - called).count()
                << " ms after the call";
            EXPECT_GT(h.sound_frames, 0u);
            // What was still queued when the call came is not played: the song's next part
            // up to the last frame written is never heard.
            EXPECT_LT(h.sound_frames, written);
            EXPECT_LT(h.highest_number, static_cast<long>(written) - 1)
                << "the device played out what it held";
        }
    }
}

// Every frame carries its own number (left: number % 30000 + 1, right: number / 30000 + 1), so
// the recording shows which frames were heard, in which order.
TEST(SoundServerRealtime, APauseResumesWhereTheSoundStopped) {
    if (!have_tool("pulseaudio") || !have_tool("parec")) GTEST_SKIP() << "no sound server here";
    SoundServer server;
    if (!server.up()) GTEST_SKIP() << "the sound server did not start: " << server.output();
    talk_to(server);
    // This thread writes the blocks as the output timer thread would (and opens the device,
    // whose sound server client thread takes the opener's priority).
    test::as_output_thread raised;
    for (const output_driver* driver : {&output_win_driver(), &output_wds_driver()}) {
        SCOPED_TRACE(driver->name);
        const std::string rec = server.dir() + "/resume.raw";
        test::Child parec = record_monitor(server, rec);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        output_info out;
        out.driver = driver;
        // The card runs at the song's rate, so the numbers reach the monitor unchanged.
        out.freq_set = 44100;
        ASSERT_EQ(test::start_output(out), 1);
        output_start(out);
        test::output_poller poller(out);
        // Many pauses in one song, each a chance for the device to lose what it held.
        constexpr int kBlocks = 160, kFirstPause = 40, kPauseEvery = 8;
        std::vector<std::int16_t> block(1152 * 2);
        for (int b = 0; b < kBlocks; ++b) {
            for (int f = 0; f < 1152; ++f) {
                const int n = b * 1152 + f;
                block[2 * f] = static_cast<std::int16_t>(n % 30000 + 1);
                block[2 * f + 1] = static_cast<std::int16_t>(n / 30000 + 1);
            }
            out.pcm_buffer = reinterpret_cast<std::uint8_t*>(block.data());
            out.pcm_samples = 1152 * 2;
            output_write_block(out);
            if (b >= kFirstPause && (b - kFirstPause) % kPauseEvery == 0) {
                output_pause(out);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                output_start(out);
            }
        }
        // Everything plays out before the close, as at the end of a list: the play-out follows
        // the last block at once (the looping buffer keeps its last frame until then, and a
        // plain close drops what is left).
        poller.stop();
        output_close(out, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(parec.pid(), SIGTERM);
        parec.wait(std::chrono::seconds(5));
        std::ifstream in(rec, std::ios::binary);
        std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
        std::vector<int> heard;
        for (std::size_t i = 0; i + 4 <= b.size(); i += 4) {
            std::int16_t v[2];
            std::memcpy(v, &b[i], 4);
            if (v[0] != 0 || v[1] != 0) heard.push_back((v[1] - 1) * 30000 + v[0] - 1);
        }
        ASSERT_FALSE(heard.empty());
        // The server settles its own latency in the first half second of a stream and the
        // monitor hears that stretch out of order; from there on, count the frames heard
        // twice at each step back, and the frames never heard anywhere in the recording.
        constexpr std::size_t kSettle = 22050;
        std::uint64_t again = 0, missing = 0, most_again = 0, steps_back = 0;
        for (std::size_t i = kSettle + 1; i < heard.size(); ++i) {
            if (heard[i] <= heard[i - 1]) {
                const auto back = static_cast<std::uint64_t>(heard[i - 1] - heard[i] + 1);
                again += back;
                most_again = std::max(most_again, back);
                ++steps_back;
            }
        }
        std::vector<bool> seen(std::size_t{kBlocks} * 1152, false);
        for (int v : heard)
            if (v >= 0 && static_cast<std::size_t>(v) < seen.size())
                seen[static_cast<std::size_t>(v)] = true;
        std::string gaps;
        if (heard.size() > kSettle) {
            const int from = heard[kSettle], to = heard.back();
            for (int v = from + 1; v < to; ++v) {
                if (seen[static_cast<std::size_t>(v)]) continue;
                int end = v;
                while (end + 1 < to && !seen[static_cast<std::size_t>(end + 1)]) ++end;
                missing += static_cast<std::uint64_t>(end - v + 1);
                char gap[48];
                std::snprintf(gap, sizeof gap, " %d..%d", v, end);
                gaps += gap;
                v = end;
            }
        }
        std::printf(
            "%s pause and resume: last frame heard %d of %d; after the first half second "
            "%llu frames heard twice in %llu steps back (at most %llu at once), %llu never "
            "heard\n",
            driver->name.c_str(), heard.back(), kBlocks * 1152 - 1, (unsigned long long)again,
            (unsigned long long)steps_back, (unsigned long long)most_again,
            (unsigned long long)missing);
        // The sound goes on to the last frame and nothing the device held at a pause is
        // lost. The monitor hears twice what the server had mixed for the sink when the
        // stream stopped (the sink's latency, tens of ms): a card does not play that part.
        ASSERT_GT(heard.size(), kSettle);
        EXPECT_EQ(heard.back(), kBlocks * 1152 - 1);
        std::string tail;
        for (std::size_t i = heard.size() > 12 ? heard.size() - 12 : 0; i < heard.size(); ++i)
            tail.append(" ").append(std::to_string(heard[i]));
        EXPECT_EQ(missing, 0u) << "never heard:" << gaps << "; the last frames heard:" << tail;
        EXPECT_LT(most_again, 4410u);
    }
}

// A damaged file ends on the card as it ends on the silent output: the same blocks decoded,
// so the same exit code (16 plus the part played).
TEST(SoundServerRealtime, ADamagedFileEndsAsOnTheSilentOutput) {
    if (!have_tool("pulseaudio") || !have_tool("ffmpeg")) GTEST_SKIP() << "no sound server here";
    SoundServer server;
    if (!server.up()) GTEST_SKIP() << "the sound server did not start: " << server.output();
    const std::string dir = server.dir() + "/damaged";
    std::filesystem::create_directories(dir);
    const std::vector<test::DamagedFile> files = test::make_damaged_alac(dir);
    ASSERT_FALSE(files.empty()) << "the ffmpeg CLI made no ALAC file";
    for (const test::DamagedFile& f : files) {
        SCOPED_TRACE(f.label);
        auto run = [&](const char* driver) {
            test::Child c = test::Child::start(
                server.with_env({KORVANE_BINARY, "-scs", driver, "-f0", "-xel", f.path}), {});
            return c.wait(std::chrono::seconds(30));
        };
        const auto nul = run("NUL");
        const auto card = run("WDS");
        ASSERT_TRUE(nul.exited) << nul.output;
        ASSERT_TRUE(card.exited) << card.output;
        EXPECT_EQ(card.code, nul.code) << card.output;
        std::printf("%-32s: exit code %d on the card, %d on NUL\n", f.label.c_str(), card.code,
                    nul.code);
    }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// How strongly `freq` sounds in the samples (Goertzel's power at that frequency).
double tone_power(const std::vector<float>& x, double freq, double rate) {
    const double k = 2 * std::cos(2 * M_PI * freq / rate);
    double s1 = 0, s2 = 0;
    for (float v : x) {
        const double s0 = v + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// A 5.1 file made by ffmpeg with one tone per channel, in the file's order FL FR FC LFE BL BR,
// played by the player on six channels into a six-channel sink: the sink's monitor tells which
// tone reached which speaker. Every speaker has to hear the tone of its own channel.
TEST(SoundServerRealtime, EachChannelOfSixReachesItsSpeaker) {
    if (!have_tool("pulseaudio") || !have_tool("parec") || !have_tool("ffmpeg"))
        GTEST_SKIP() << "no sound server or ffmpeg here";
    const std::string map = "front-left,front-right,front-center,lfe,rear-left,rear-right";
    SoundServer server("channels=6 channel_map=" + map);
    if (!server.up()) GTEST_SKIP() << "the sound server did not start: " << server.output();
    const char* names[6] = {"front left", "front right", "centre",
                            "LFE",        "rear left",   "rear right"};
    const double tones[6] = {300, 500, 700, 900, 1100, 1300};
    const std::string wav = server.dir() + "/six.wav";
    std::string expr;
    for (double f : tones) {
        if (!expr.empty()) expr += '|';
        expr += "0.3*sin(2*PI*";
        expr += std::to_string(static_cast<int>(f));
        expr += "*t)";
    }
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i 'aevalsrc=" + expr +
                           ":s=44100:c=5.1:d=2' -c:a pcm_s16le '" + wav + "'")
                              .c_str()),
              0);
    for (const char* driver : {"WIN", "WDS"}) {
        SCOPED_TRACE(driver);
        const std::string rec = server.dir() + "/six.raw";
        test::Child parec = test::Child::start(
            server.with_env({"/bin/sh", "-c",
                             "exec parec -d null.monitor --format=s16le --rate=44100 "
                             "--channels=6 --channel-map=" +
                                 map + " > '" + rec + "'"}),
            {});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        test::Child player = test::Child::start(
            server.with_env({KORVANE_BINARY, "-scs", driver, "-oc", "6", "-f0", "-xel", wav}), {});
        const auto r = player.wait(std::chrono::seconds(30));
        ASSERT_TRUE(r.exited) << r.output;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(parec.pid(), SIGTERM);
        parec.wait(std::chrono::seconds(5));
        std::ifstream in(rec, std::ios::binary);
        const std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
        // The frames with sound in them, channel by channel.
        std::vector<float> ch[6];
        for (std::size_t i = 0; i + 12 <= b.size(); i += 12) {
            std::int16_t v[6];
            std::memcpy(v, &b[i], 12);
            bool sound = false;
            for (std::int16_t s : v) sound = sound || s != 0;
            if (sound)
                for (int c = 0; c < 6; ++c) ch[c].push_back(v[c]);
        }
        ASSERT_GT(ch[0].size(), 22050u) << "less than half a second was heard";
        for (int c = 0; c < 6; ++c) {
            int loudest = 0;
            double powers[6];
            for (int t = 0; t < 6; ++t) {
                powers[t] = tone_power(ch[c], tones[t], 44100);
                if (powers[t] > powers[loudest]) loudest = t;
            }
            std::printf("%s: the %s speaker hears %.0f Hz (the %s channel's tone)\n", driver,
                        names[c], tones[loudest], names[loudest]);
            EXPECT_EQ(loudest, c) << "the " << names[c] << " speaker hears the " << names[loudest]
                                  << " channel";
            EXPECT_GT(powers[c], 0.0);
        }
    }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// A song at the end of a list that does not quit there: the card plays the song's end out when
// the song ends, long before the user quits, and the quit then tells by its exit code that the
// song was heard to its end. Every frame carries its number, so the monitor tells when the last
// one has been heard.
TEST(SoundServerRealtime, TheEndOfTheListIsHeardBeforeTheQuit) {
    if (!have_tool("pulseaudio") || !have_tool("parec") || !have_tool("tmux"))
        GTEST_SKIP() << "no sound server or tmux here";
    SoundServer server;
    if (!server.up()) GTEST_SKIP() << "the sound server did not start: " << server.output();
    constexpr std::uint32_t kFrames = 2 * 44100;
    const std::string song = server.dir() + "/tail.wav";
    write_stereo_wav(song, kFrames, 44100, [](std::uint32_t n) {
        return std::pair<int, int>(static_cast<int>(n % 30000 + 1),
                                   static_cast<int>(n / 30000 + 1));
    });
    for (const char* driver : {"WDS", "WIN"}) {
        SCOPED_TRACE(driver);
        const std::string run = server.dir() + "/run-" + driver;
        std::filesystem::create_directories(run);
        MonitorRecorder rec(server);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        {
            std::ofstream f(run + "/pane.sh");
            f << "cd '" << run << "'\n"
              << server.shell_env() << KORVANE_BINARY << " -scs " << driver << " '" << song << "'\n"
              << "echo \"exit $?\" > code\n"
              << "sleep 60\n";
        }
        test::TmuxPane pane(run);
        if (!pane.start(run + "/pane.sh", 80, 25)) GTEST_SKIP() << "tmux cannot start here";
        // The song's last frame is heard while the player still runs: nobody has quit it.
        const bool tail_heard = test::eventually(
            [&] { return rec.heard().highest_number == static_cast<long>(kFrames) - 1; }, 20000);
        const bool still_running = !std::filesystem::exists(run + "/code");
        std::printf("%s: the last frame heard before the quit: %ld of %u\n", driver,
                    rec.heard().highest_number, kFrames - 1);
        EXPECT_TRUE(tail_heard) << "the song's end was not played when the list ended";
        EXPECT_TRUE(still_running) << "the player ended without a quit";
        // Ctrl+C is one of the quit keys.
        pane.send_keys("C-c");
        ASSERT_TRUE(test::wait_for_text(run + "/code", "exit ", 10000)) << pane.capture();
        EXPECT_EQ(test::trim(test::read_text_file(run + "/code")), "exit 116")
            << "the song was heard to its end";
        rec.stop();
    }
}

}  // namespace
}  // namespace korvane
