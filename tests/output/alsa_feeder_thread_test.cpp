// The sound drivers with their feeder threads while another thread polls, as the output
// timer thread does: what reaches the device is what was written, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "input/input.h"
#include "output/alsa_env.h"
#include "output/alsa_outputs.h"
#include "output/output.h"
#include "platform/clock.h"

namespace korvane {
namespace {

TEST(AlsaFeederThread, WrittenFramesArriveInOrderWhilePolled) {
    auto& dev = test::AlsaFileDevice::get();
    for (const output_driver* driver : {&output_wds_driver(), &output_win_driver()}) {
        output_info out;
        out.driver = driver;
        out.ring_size = out.ring_max = 36864;
        ASSERT_EQ(test::start_output(out), 1);
        test::output_poller poller(out);
        // 40 blocks of 1152 frames, every frame holding its block number.
        constexpr int kBlocks = 40;
        std::vector<std::uint8_t> block(1152 * 4);
        for (int b = 0; b < kBlocks; ++b) {
            for (int f = 0; f < 1152; ++f) {
                const std::int16_t v[2] = {static_cast<std::int16_t>(b + 1),
                                           static_cast<std::int16_t>(f)};
                std::memcpy(&block[static_cast<std::size_t>(f) * 4], v, 4);
            }
            out.pcm_buffer = block.data();
            out.pcm_samples = 1152 * 2;
            output_write_block(out);
        }
        poller.stop();
        // Played out, as at the end of the list: a plain close would drop what is queued.
        output_close(out, true);
        const auto wav = dev.read();
        ASSERT_GT(wav.size(), 44u);
        // Skip the leading silence; then every frame of every block, in order.
        std::size_t at = 44;
        while (at + 4 <= wav.size() && wav[at] == 0 && wav[at + 1] == 0 && wav[at + 2] == 0 &&
               wav[at + 3] == 0)
            at += 4;
        int bad = 0;
        for (int b = 0; b < kBlocks && bad == 0; ++b)
            for (int f = 0; f < 1152; ++f, at += 4) {
                std::int16_t v[2] = {0, 0};
                if (at + 4 <= wav.size()) std::memcpy(v, &wav[at], 4);
                if (v[0] != b + 1 || v[1] != f) {
                    ADD_FAILURE() << driver->name << ": block " << b << " frame " << f << " holds "
                                  << v[0] << "/" << v[1];
                    bad = 1;
                    break;
                }
            }
    }
}

}  // namespace
}  // namespace korvane
