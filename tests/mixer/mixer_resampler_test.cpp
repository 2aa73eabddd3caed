// The rate conversion at the set speed: the band-limited converter on its own (both of the
// library's engines), and inside the speed function as the speed leaves the set one and
// comes back. Levels are measured by sox on what comes out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "mixer/mixer_rig.h"
#include "mixer/resampler.h"

namespace korvane {
namespace {

class MixerResampler : public test::MixerTest {};

constexpr std::uint32_t kIn = 48000, kOut = 44100, kBlock = 1152;

// A 20 kHz stereo tone at 48 kHz on the mixer's scale, faded in and out over 50 ms so that
// its ends spread nothing over the other bands.
std::vector<float> tone20k(std::uint32_t frames) {
    std::vector<float> v(std::size_t{frames} * 2);
    const double fade = 0.05 * kIn;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double edge = std::min({1.0, i / fade, (frames - 1 - i) / fade});
        const auto s = static_cast<float>(16384.0 * edge * std::sin(2 * M_PI * 20000.0 * i / kIn));
        v[std::size_t{i} * 2] = v[std::size_t{i} * 2 + 1] = s;
    }
    return v;
}

// sox's RMS level (dB) of the first channel of 44.1 kHz floats on the mixer's scale, within a
// band; +1 when sox gave no answer.
double band_db(const std::vector<float>& v, int low, int high) {
    test::temp_dir dir("resampler");
    const std::string file = dir.path + "/out.f32";
    {
        std::vector<float> scaled(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) scaled[i] = v[i] / 32768.0f;
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(scaled.data()),
                static_cast<std::streamsize>(scaled.size() * sizeof(float)));
    }
    const std::string cmd = "sox -t raw -r 44100 -e floating-point -b 32 -c 2 '" + file +
                            "' -n remix 1 sinc " + std::to_string(low) + "-" +
                            std::to_string(high) + " stats 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    const auto at = out.find("RMS lev dB");
    return at == std::string::npos ? 1.0 : std::atof(out.c_str() + at + 10);
}

// Block by block through the converter, then its drain.
std::vector<float> convert_all(rate_converter& rc, const std::vector<float>& in) {
    std::vector<float> out;
    const std::uint32_t frames = static_cast<std::uint32_t>(in.size() / 2);
    for (std::uint32_t at = 0; at < frames; at += kBlock) {
        const std::uint32_t g = std::min(kBlock, frames - at);
        std::vector<float> part(static_cast<std::size_t>(rc.max_out(g)) * 2);
        const std::uint32_t got = rc.convert(in.data() + std::size_t{at} * 2, g, part.data(),
                                             static_cast<std::uint32_t>(part.size() / 2));
        out.insert(out.end(), part.begin(), part.begin() + std::ptrdiff_t{got} * 2);
    }
    std::vector<float> last(static_cast<std::size_t>(rc.max_out(0)) * 2);
    const std::uint32_t got = rc.drain(last.data(), static_cast<std::uint32_t>(last.size() / 2));
    out.insert(out.end(), last.begin(), last.begin() + std::ptrdiff_t{got} * 2);
    return out;
}

TEST_F(MixerResampler, EitherEngineKeepsTheLengthAndLeavesNoAlias) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sox here";
    const struct {
        const char* label;
        resampler_engine engine;
    } cases[] = {{"soxr", resampler_engine::SOXR}, {"own filter", resampler_engine::OWN_FILTER}};
    const std::vector<float> in = tone20k(96005);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        rate_converter rc;
        ASSERT_TRUE(rc.prepare(kIn, kOut, 2, c.engine));
        if (rc.engine() != c.engine) GTEST_SKIP() << "the library has no soxr";
        const std::vector<float> first = convert_all(rc, in);
        EXPECT_FALSE(rc.holds());
        EXPECT_NEAR(double(first.size()) / 2, 96005.0 * kOut / kIn, 1.0);
        const double tone = band_db(first, 19700, 20300), alias = band_db(first, 15800, 16400);
        std::printf("%s: tone %.1f dB, 16.1 kHz band %.1f dB\n", c.label, tone, alias);
        ASSERT_LT(tone, 0.0);
        EXPECT_GT(tone, -13.0);
        EXPECT_LT(alias - tone, -60.0);
        // After a clear (a seek) the same input gives the same output: nothing of the
        // history is left.
        rc.convert(in.data(), kBlock, std::vector<float>(4096).data(), 2048);
        rc.clear();
        EXPECT_FALSE(rc.holds());
        EXPECT_EQ(convert_all(rc, in), first);
    }
}

// Leaving the set speed, the converter's last samples still come out (before the block at
// the new speed), and coming back it starts afresh: the length follows the speeds exactly.
TEST_F(MixerResampler, SpeedChangesAroundTheSetSpeedLoseNothing) {
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({.in_float = true, .out_float = true, .rate = kIn, .out_rate = kOut}));
    const std::vector<float> in = tone20k(30 * kBlock);
    const auto block = [&](int b) {
        return test::f32_bytes(std::vector<float>(in.begin() + std::ptrdiff_t{b} * kBlock * 2,
                                                  in.begin() + std::ptrdiff_t{b + 1} * kBlock * 2));
    };
    std::size_t frames = 0;
    double want = 0;
    const double ratio = double(kOut) / kIn;
    for (int b = 0; b < 30; ++b) {
        const std::int32_t speed = b >= 10 && b < 20 ? 120 : 100;
        mixer_set_by_name(&rig.mixer(), "MIX_SPEED", MXS_SET, speed);
        frames += rig.run(block(b)).size() / 8;
        want += kBlock * ratio * 100.0 / speed;
    }
    frames += rig.finish().size() / 8;
    EXPECT_FALSE(mixer_holds_samples(&rig.mixer()));
    // One interpolated frame either way at each of the two changes.
    EXPECT_NEAR(double(frames), want, 3.0);
}

// A seek resets the frame's mixer: the converter forgets the old place, so the first blocks
// at the new place come out as from a fresh start, with nothing of the old sound in them.
TEST_F(MixerResampler, ASeekStartsTheConverterAfresh) {
    const test::mixer_rig::format f{
        .in_float = true, .out_float = true, .rate = kIn, .out_rate = kOut};
    const std::vector<float> in = tone20k(8 * kBlock);
    const auto block = [&](int b) {
        return test::f32_bytes(std::vector<float>(in.begin() + std::ptrdiff_t{b} * kBlock * 2,
                                                  in.begin() + std::ptrdiff_t{b + 1} * kBlock * 2));
    };
    test::mixer_rig fresh;
    ASSERT_TRUE(fresh.setup(f));
    std::vector<std::uint8_t> want;
    for (int b = 4; b < 8; ++b) {
        const auto o = fresh.run(block(b));
        want.insert(want.end(), o.begin(), o.end());
    }
    test::mixer_rig seeked;
    ASSERT_TRUE(seeked.setup(f));
    for (int b = 0; b < 3; ++b) seeked.run(block(b));
    EXPECT_TRUE(mixer_holds_samples(&seeked.mixer()));
    mixer_reset(&seeked.mixer());
    EXPECT_FALSE(mixer_holds_samples(&seeked.mixer()));
    std::vector<std::uint8_t> got;
    for (int b = 4; b < 8; ++b) {
        const auto o = seeked.run(block(b));
        got.insert(got.end(), o.begin(), o.end());
    }
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace korvane
