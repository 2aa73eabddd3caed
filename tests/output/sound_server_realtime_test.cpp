// The sound drivers through a real sound server: a private server with a null sink, ALSA's
// default device routed to it, and the sink's monitor recorded. A server starts its streams
// late, so the check is that what was recorded is the song in order up to its end, with at
// most the first half second missing; the loss at the start and the pacing are reported.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/sound_server.h"

namespace korvane {
namespace {

using test::have_tool;
using test::SoundServer;
const std::string kHelper = std::string(KORVANE_TEST_HELPERS) + "/player_helper";

TEST(SoundServerRealtime, SongsPlayThroughTheServer) {
    if (!have_tool("pulseaudio") || !have_tool("parec")) GTEST_SKIP() << "no sound server here";
    SoundServer server;
    if (!server.up()) GTEST_SKIP() << "the sound server did not start: " << server.output();
    for (const char* driver : {"WIN", "WDS"}) {
        const std::string rec = server.dir() + "/rec.raw";
        test::Child parec = test::Child::start(
            server.with_env(
                {"/bin/sh", "-c",
                 "exec parec -d null.monitor --format=s16le --rate=44100 --channels=2 > '" + rec +
                     "'"}),
            {});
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

}  // namespace
}  // namespace korvane
