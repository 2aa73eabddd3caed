// The ALSA drivers in-process: the rate each runs a 22050 Hz input at, as the device saw it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/settings.h"
#include "input/input.h"
#include "output/alsa_env.h"
#include "output/alsa_outputs.h"
#include "output/output.h"

namespace korvane {
namespace {

// Plays short buffers through the two drivers into a device whose received sound is read back as
// WAV bytes. A case builds a fresh output_info, fills in its fields before test::start_output,
// sends PCM through output_write_block and closes the output before dev.read(). The first test
// compares the rate and channel fields of the WAV header, the second the loudest sample after a
// level was set. Both share the one AlsaFileDevice from get(), so the cases run one after another.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

// A channels_set of 0 goes with two channels on the card, 6 with six; want_rate has WDS taking
// 22050 Hz up to 48000 where WIN keeps it.
struct RateCase {
    const char* driver;
    std::uint32_t input_rate, channels_set, want_rate, want_channels;
};

TEST(AlsaRate, CardRateAndChannelsReachTheDevice) {
    auto& dev = test::AlsaFileDevice::get();
    const RateCase cases[] = {
        {"WDS", 22050, 0, 48000, 2}, {"WIN", 22050, 0, 22050, 2}, {"WDS", 96000, 0, 96000, 2},
        {"WDS", 44100, 6, 44100, 6},  // asked for six channels: no forced stereo
        {"WIN", 44100, 0, 44100, 2},
    };
    for (const RateCase& c : cases) {
        output_info out;
        out.driver = std::string(c.driver) == "WDS" ? &output_wds_driver() : &output_win_driver();
        out.ring_size = out.ring_max = 36864;
        out.channels_set = c.channels_set;
        ASSERT_EQ(test::start_output(out, c.input_rate, 6), 1) << c.driver;
        EXPECT_EQ(out.freq_card, c.want_rate) << c.driver << " " << c.input_rate;
        EXPECT_EQ(out.channels_card, c.want_channels) << c.driver;
        EXPECT_EQ(out.frame_bytes, c.want_channels * 2) << c.driver;
        // A tenth of a second of sound.
        std::vector<std::uint8_t> pcm(out.freq_card / 10 * out.frame_bytes, 0x11);
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < pcm.size(); at += out.block_bytes) {
            out.pcm_buffer = pcm.data() + at;
            out.pcm_samples = static_cast<std::uint32_t>(
                std::min<std::size_t>(out.block_bytes, pcm.size() - at) / 2);
            output_write_block(out);
        }
        // Played out, so the device gets all that was written.
        output_close(out, true);
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const auto wav = dev.read();
        ASSERT_GE(wav.size(), 44u) << c.driver;
        EXPECT_EQ(le32(wav, 24), c.want_rate) << c.driver;
        EXPECT_EQ(wav[22], c.want_channels) << c.driver;
        std::printf("%s %u Hz in -> %u Hz x %u: 0.1 s of sound (plus start silence) in %.3f s\n",
                    c.driver, c.input_rate, c.want_rate, c.want_channels, secs);
    }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// The card level is a gain on the feeder: what the device gets is scaled.
TEST(AlsaLevel, MasterLevelScalesTheSamples) {
    auto& dev = test::AlsaFileDevice::get();
    struct Case {
        const output_driver* driver;
        std::int32_t level;
        double gain;  // WIN: linear in the level; WDS: hundredths of a decibel of attenuation
    } cases[] = {
        {&output_win_driver(), 50, 32767.0 / 65535.0},
        {&output_win_driver(), 100, 1.0},
        {&output_wds_driver(), 100, 1.0},
        {&output_wds_driver(), 75, 0.0946237},  // 8191 - 6143 = 2048: -20.48 dB
        {&output_wds_driver(), 0, 0.0},
    };
    for (const Case& c : cases) {
        output_info out;
        out.driver = c.driver;
        out.ring_size = out.ring_max = 36864;
        ASSERT_EQ(test::start_output(out), 1);
        EXPECT_EQ(output_set_level(out, 0, 1, c.level), c.level);
        std::vector<std::int16_t> pcm(4410 * 2, 10000);
        out.pcm_buffer = reinterpret_cast<std::uint8_t*>(pcm.data());
        out.pcm_samples = static_cast<std::uint32_t>(pcm.size());
        output_write_block(out);
        output_close(out, true);
        const auto wav = dev.read();
        std::int16_t loudest = 0;
        for (std::size_t i = 44; i + 2 <= wav.size(); i += 2) {
            std::int16_t v;
            std::memcpy(&v, &wav[i], 2);
            loudest = std::max(loudest, v);
        }
        EXPECT_NEAR(loudest, 10000 * c.gain, 1.0) << c.driver->name << " level " << c.level;
    }
}

}  // namespace
}  // namespace korvane

#include "output/alsa_feeder.h"
#include "platform/alsa_pcm.h"

namespace korvane {
namespace {

// A device that takes no channel map plays ALSA's default order; the feeder moves every
// channel of the mixer's order (that of the extensible format's mask) to its speaker there.
TEST(AlsaChannels, TheDefaultOrderPutsEveryChannelOnItsSpeaker) {
    using namespace platform;
    struct Case {
        std::vector<unsigned> mixer;  // the mask's order
        std::vector<unsigned> device;
        std::vector<int> route;
    } cases[] = {
        {{ALSA_POS_FL, ALSA_POS_FR, ALSA_POS_LFE}, {ALSA_POS_FL, ALSA_POS_FR, ALSA_POS_LFE}, {}},
        {{ALSA_POS_FL, ALSA_POS_FR, ALSA_POS_RL, ALSA_POS_RR},
         {ALSA_POS_FL, ALSA_POS_FR, ALSA_POS_RL, ALSA_POS_RR},
         {}},
        {{ALSA_POS_FL, ALSA_POS_FR, ALSA_POS_FC, ALSA_POS_RL, ALSA_POS_RR},
         {ALSA_POS_FL, ALSA_POS_FR, ALSA_POS_RL, ALSA_POS_RR, ALSA_POS_FC},
         {0, 1, 3, 4, 2}},
        {{ALSA_POS_FL, ALSA_POS_FR, ALSA_POS_FC, ALSA_POS_LFE, ALSA_POS_RL, ALSA_POS_RR},
         {ALSA_POS_FL, ALSA_POS_FR, ALSA_POS_RL, ALSA_POS_RR, ALSA_POS_FC, ALSA_POS_LFE},
         {0, 1, 4, 5, 2, 3}},
        {{ALSA_POS_FL, ALSA_POS_FR, ALSA_POS_FC, ALSA_POS_RL, ALSA_POS_RR, ALSA_POS_SL,
          ALSA_POS_SR},
         {ALSA_POS_FL, ALSA_POS_FR, ALSA_POS_RL, ALSA_POS_RR, ALSA_POS_FC, ALSA_POS_SL,
          ALSA_POS_SR},
         {0, 1, 3, 4, 2, 5, 6}},
        {{ALSA_POS_FL, ALSA_POS_FR, ALSA_POS_FC, ALSA_POS_LFE, ALSA_POS_RL, ALSA_POS_RR,
          ALSA_POS_SL, ALSA_POS_SR},
         {ALSA_POS_FL, ALSA_POS_FR, ALSA_POS_RL, ALSA_POS_RR, ALSA_POS_FC, ALSA_POS_LFE,
          ALSA_POS_SL, ALSA_POS_SR},
         {0, 1, 4, 5, 2, 3, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mixer.size());
        EXPECT_EQ(alsa_default_order(c.mixer), c.device);
        EXPECT_EQ(feeder_route(c.mixer, c.device), c.route);
    }
    // A speaker the sound has no channel for stays silent.
    EXPECT_EQ(feeder_route({ALSA_POS_FL, ALSA_POS_FR, ALSA_POS_LFE},
                           {ALSA_POS_FL, ALSA_POS_FR, ALSA_POS_FC}),
              (std::vector<int>{0, 1, -1}));
}

// The two drivers share their device handling but each keeps its own numbering: "WDS" counts
// the device list from 0, "WIN" gives the default device number 0 and counts the others from
// 1, a number past the last naming the last. No number, or none such, is the default device.
TEST(AlsaDevices, EachDriverNamesDevicesByItsOwnNumbers) {
    struct Case {
        device_numbering numbering;
        std::uint32_t number;
        std::size_t devices;  // in the list, the default device first
        int index;            // -1: the default device
    };
    const Case cases[] = {
        {device_numbering::from_zero, 0, 4, -1},    {device_numbering::from_zero, 2, 4, 2},
        {device_numbering::from_zero, 3, 4, 3},     {device_numbering::from_zero, 4, 4, -1},
        {device_numbering::from_zero, 9, 0, -1},    {device_numbering::after_default, 0, 4, -1},
        {device_numbering::after_default, 2, 4, 2}, {device_numbering::after_default, 9, 4, 3},
        {device_numbering::after_default, 1, 1, -1}, {device_numbering::after_default, 1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.numbering == device_numbering::from_zero ? "WDS" : "WIN")
                                        << " number " << c.number << " of " << c.devices);
        EXPECT_EQ(output_alsa_device_index(c.numbering, c.number, c.devices), c.index);
    }
}

}  // namespace
}  // namespace korvane
