// Sample formats and channel layouts, with ffmpeg's own conversion as the reference.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "mixer/mixer_rig.h"

namespace korvane {
namespace {

// Pushes short blocks with known sample values through the mixer and compares what comes out with
// values worked out by hand or produced by the ffmpeg program. Most tests set a rig up with a
// format and then pass bytes to run, which returns the output bytes. The first test drives input,
// stage 1 and stage 2 itself, in that order, to look at the float buffer between the stages. Mixer
// settings are changed without naming a rig, so a test changes them before setting up the rig they
// should affect.
class MixerFormat : public test::MixerTest {};

TEST_F(MixerFormat, FloatFullScaleIs32768InsideAndOneOutside) {
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({.in_float = true, .out_float = true}));
    std::vector<float> in(2304);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = i % 2 ? -1.0f : 1.0f;
    const auto bytes = test::f32_bytes(in);
    // The count is in single values, not frames: 1152 stereo frames are 2304 floats, or 9216
    // bytes.
    ASSERT_EQ(mixer_input(rig.mixer(), bytes, 2304), 2304u);
    mixer_stage1(rig.mixer());
    EXPECT_EQ(rig.mixer().fbuf[0], 32768.0f);
    EXPECT_EQ(rig.mixer().fbuf[1], -32768.0f);
    mixer_stage2(rig.mixer(), rig.out, frame_place(rig.frame()));
    // pcm_samples also counts values over both channels, so four bytes each gives the whole block.
    const std::vector<std::uint8_t> raw(rig.out.pcm_buffer,
                                        rig.out.pcm_buffer + rig.out.pcm_samples * 4);
    EXPECT_EQ(test::f32_values(raw), in);
}

TEST_F(MixerFormat, ChannelMappedSixChannelsDownmixToStereoWithNothingActive) {
    {
        // With the limiter on, a downmix engages it.
        test::mixer_rig rig;
        ASSERT_TRUE(rig.setup({.in_channels = 6, .out_channels = 2, .map = {0, 1, 2, 5, 3, 4}}));
        EXPECT_TRUE(mixer_is_active("MIX_LIMITER"));
    }
    // This has to come before the next setup, because setup alone is enough to engage the limiter
    // for a downmix.
    put(cfg::MixerControl, 0);
    test::mixer_rig rig;
    // FL FR FC LFE RL RR
    ASSERT_TRUE(rig.setup({.in_channels = 6, .out_channels = 2, .map = {0, 1, 2, 5, 3, 4}}));
    EXPECT_FALSE(mixer_is_active("MIX_VOLUME"));
    // Starting from -1 shows that the call really wrote the mask; starting from 0 would pass even
    // if it wrote nothing.
    std::int32_t mask = -1;
    mixer_control(nullptr, MXC_GET_ACTIVE, nullptr, &mask);
    EXPECT_EQ(mask, 0);
    struct one_channel {
        std::uint32_t ch;
        bool left, right;
    } cases[] = {{0, true, false},  {1, false, true}, {2, true, true},
                 {3, false, false}, {4, true, false}, {5, false, true}};
    // One input channel sounds at a time. Input 2 must reach both sides, input 3 neither, and
    // inputs 4 and 5 only the left and the right.
    for (const auto& c : cases) {
        std::vector<std::int16_t> in(1152 * 6, 0);
        for (std::size_t f = 0; f < 1152; ++f) in[f * 6 + c.ch] = 10000;
        const auto out = test::s16_values(rig.run(test::s16_bytes(in)));
        ASSERT_EQ(out.size(), 2304u) << "six channels in, two out";
        EXPECT_EQ(out[0] != 0, c.left) << "channel " << c.ch;
        EXPECT_EQ(out[1] != 0, c.right) << "channel " << c.ch;
        // Even a channel that goes straight to its own side comes out below 10000, since its
        // weight leaves room for the others.
        EXPECT_LT(std::abs(out[0]), 10000);
    }
    // All channels at full scale do not clip: the weights are normalised.
    std::vector<std::int16_t> loud(1152 * 6, 32000);
    const auto out = test::s16_values(rig.run(test::s16_bytes(loud)));
    // The weights of each side add up to one, so six inputs at 32000 give 32000 again; the margin
    // of 2 is for rounding.
    EXPECT_NEAR(out[0], 32000, 2);
    EXPECT_NEAR(out[1], 32000, 2);
}

TEST_F(MixerFormat, MonoSpreadsAndStereoFoldsToMono) {
    test::mixer_rig up;
    ASSERT_TRUE(up.setup({.in_channels = 1, .out_channels = 2}));
    std::vector<std::int16_t> mono(1152, 1234);
    auto out = test::s16_values(up.run(test::s16_bytes(mono)));
    ASSERT_EQ(out.size(), 2304u);
    EXPECT_EQ(out[0], 1234);
    EXPECT_EQ(out[1], 1234);

    test::mixer_rig down;
    ASSERT_TRUE(down.setup({.in_channels = 2, .out_channels = 1}));
    std::vector<std::int16_t> st(2304);
    for (std::size_t i = 0; i < st.size(); ++i) st[i] = i % 2 ? 2000 : 1000;
    out = test::s16_values(down.run(test::s16_bytes(st)));
    ASSERT_EQ(out.size(), 1152u);
    // Folding takes the mean, (1000 + 2000) / 2 = 1500, where a plain sum would give 3000.
    EXPECT_EQ(out[0], 1500);
}

TEST_F(MixerFormat, IntegerWidthsChangeWithoutFloat) {
    // Samples are little-endian and keep their top bits. Widening 0x1234 to 24 bits gives
    // 0x123400, and narrowing 0x123499 drops the low byte. Eight-bit samples are unsigned around
    // 0x80, so 0x80 becomes 0 and 0xFF becomes 0x7F00.
    const struct {
        std::uint32_t in_bytes, out_bytes;
        std::vector<std::uint8_t> in, want;
    } cases[] = {
        {2, 3, {0x34, 0x12, 0x00, 0x80}, {0x00, 0x34, 0x12, 0x00, 0x00, 0x80}},
        {2, 4, {0xFF, 0xFF, 0x01, 0x00}, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}},
        {3, 2, {0x99, 0x34, 0x12, 0x00, 0x00, 0x80}, {0x34, 0x12, 0x00, 0x80}},
        {1, 2, {0x80, 0xFF}, {0x00, 0x00, 0x00, 0x7F}},
        {2, 1, {0x00, 0x80, 0x00, 0x7F}, {0x00, 0xFF}},
    };
    for (const auto& c : cases) {
        test::mixer_rig rig;
        // Each row holds a single stereo frame, hence a block of one.
        ASSERT_TRUE(rig.setup({.in_bytes = c.in_bytes, .out_bytes = c.out_bytes, .block = 1}));
        EXPECT_EQ(rig.run(c.in), c.want) << c.in_bytes << " to " << c.out_bytes;
        EXPECT_FALSE(rig.mixer().converted);
    }
}

// Runs the ffmpeg command line on raw float input; false when it could not.
bool ffmpeg_convert(const std::vector<float>& in, const char* fmt, std::vector<std::uint8_t>& out) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char t[] = "/tmp/korvane_mixer_XXXXXX";
    if (!mkdtemp(t)) return false;
    const std::string dir = t;
    {
        // The inner scope closes the stream, which flushes the samples to disk before ffmpeg reads
        // them.
        std::ofstream f(dir + "/in.raw", std::ios::binary);
        f.write(reinterpret_cast<const char*>(in.data()),
                static_cast<std::streamsize>(in.size() * 4));
    }
    const std::string cmd =
        std::string("ffmpeg -nostdin -loglevel error -y -f f32le -ar 44100 -ac 2 -i '") + dir +
        "/in.raw' -f " + fmt + " '" + dir + "/out.raw'";
    // A missing ffmpeg also gives a non-zero status, so it counts as a failure and out stays as it
    // was.
    const bool ok = std::system(cmd.c_str()) == 0;
    if (ok) {
        std::ifstream f(dir + "/out.raw", std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(f), {});
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return ok;
}

TEST_F(MixerFormat, FloatToIntegerRoundsLikeFfmpeg) {
    // Ties at every half step, values beyond full scale, and noise.
    std::vector<float> in;
    // Scaled to 16 bits these are -39.5 to 40.5. At 2.5, rounding half up gives 3 and rounding to
    // even gives 2, so a different tie rule shows.
    for (int k = -40; k <= 40; ++k) in.push_back((k + 0.5f) / 32768.0f);
    for (float v :
         {1.0f, -1.0f, 1.5f, -1.5f, 0.99999f, -0.99999f, 3.0f / 65536.0f, -5.0f / 65536.0f})
        in.push_back(v);
    // The fixed seed repeats the same noise in every run, and the unsigned arithmetic wraps by
    // definition.
    std::uint32_t seed = 7;
    while (in.size() < 2304) {
        seed = seed * 1664525 + 1013904223;
        // The factor 1.1 takes some values up to a tenth beyond full scale, so clipping is
        // compared too.
        in.push_back(static_cast<float>(static_cast<std::int32_t>(seed)) / 2147483648.0f * 1.1f);
    }
    in.resize(2304);
    for (const auto& [bytes, fmt] : {std::pair{2u, "s16le"}, std::pair{4u, "s32le"}}) {
        std::vector<std::uint8_t> want;
        ASSERT_TRUE(ffmpeg_convert(in, fmt, want)) << "ffmpeg failed";
        test::mixer_rig rig;
        ASSERT_TRUE(rig.setup({.in_float = true, .out_bytes = bytes}));
        const auto got = rig.run(test::f32_bytes(in));
        ASSERT_EQ(got.size(), want.size()) << fmt;
        // Whole samples are counted rather than bytes, so a failure tells how many were rounded
        // differently.
        std::size_t diff = 0;
        for (std::size_t i = 0; i < got.size(); i += bytes)
            if (std::memcmp(&got[i], &want[i], bytes) != 0) ++diff;
        EXPECT_EQ(diff, 0u) << fmt;
    }
}

TEST_F(MixerFormat, NoFormatNoMixing) {
    test::mixer_rig rig;
    EXPECT_FALSE(rig.setup({.in_channels = 0}));
    EXPECT_FALSE(rig.setup({.in_channels = 9}));
    // A mixer record that was never set up passes nothing and divides by nothing; a frame
    // without one has no block at all.
    mixer_frame lone;
    const std::vector<std::uint8_t> data(16);
    EXPECT_EQ(mixer_input(lone, data, 8), 0u);
    EXPECT_EQ(mixer_stage1(lone), 0u);
    output_info out;
    // The 5 is there to be overwritten: stage 2 must set the count to zero, not just leave it
    // alone.
    out.pcm_samples = 5;
    mixer_stage2(lone, out, mixer_place{});
    EXPECT_EQ(out.pcm_samples, 0u);
    EXPECT_FALSE(mixer_block_complete(&lone));
    EXPECT_FALSE(mixer_block_partial(&lone));
    EXPECT_FALSE(mixer_block_complete(nullptr));
    EXPECT_FALSE(mixer_block_partial(nullptr));
    EXPECT_FALSE(mixer_holds_samples(nullptr));
    // An output record without a format yet takes the input's channel count.
    test::mixer_rig bare;
    ASSERT_TRUE(bare.setup({.out_channels = 0}));
    EXPECT_EQ(bare.mixer().out_channels, 2u);
    EXPECT_EQ(bare.run(test::s16_bytes({1, 2, 3, 4})).size(), 8u);
}

TEST_F(MixerFormat, PartnerCopyIsDeep) {
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({}));
    // Recognisable values go straight into the speed state, so that the copy can be told from a
    // fresh one.
    rig.mixer().speed.work.assign(64, 1.5f);
    rig.mixer().speed.pos = 0.25;
    play_frame& other = rig.ms->frames[1];
    ASSERT_EQ(other.partner, &rig.frame());
    other.infile = std::make_unique<input_info>();
    other.infile->decoder = rig.frame().infile->decoder;
    ASSERT_TRUE(frame_setup_mixer(*rig.ms, rig.out, other));
    // The new frame continues where the partner is (a crossfade does not click), on its own
    // buffer, which its own format may have made larger.
    ASSERT_GE(other.mixer->speed.work.size(), 64u);
    EXPECT_NE(other.mixer->speed.work.data(), rig.mixer().speed.work.data());
    EXPECT_EQ(other.mixer->speed.pos, 0.25);
    // If the two frames shared one buffer, emptying it here would take the last of the 64 values
    // away from the copy as well.
    rig.mixer().speed.work.clear();
    EXPECT_EQ(other.mixer->speed.work[63], 1.5f);
}

}  // namespace
}  // namespace korvane
