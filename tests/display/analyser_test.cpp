// The level meter and the analyser against plain double-precision sums.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <vector>

#include "mixer/levels.h"

namespace korvane {
namespace {

const double pi = std::acos(-1.0);

// The bands as the text defines them, computed with a direct transform in doubles.
std::vector<double> oracle_bands(const std::vector<double>& frame_values) {
    std::vector<double> bands(ANALYSER_BANDS, 0.0);
    struct pass {
        std::size_t first, points, per_band;
    };
    for (const pass& p : {pass{0, 1024, 16}, pass{1024, 128, 2}}) {
        for (std::size_t k = 1; k <= p.points / 2; ++k) {
            std::complex<double> sum = 0;
            for (std::size_t i = 0; i < p.points; ++i) {
                const std::size_t f = p.first + i;
                const double v = f < frame_values.size() ? frame_values[f] : 0.0;
                sum += v * std::polar(1.0, -2.0 * pi * static_cast<double>(k * i) /
                                               static_cast<double>(p.points));
            }
            bands[(k - 1) / p.per_band] += 2.0 * std::abs(sum) / static_cast<double>(p.points);
        }
    }
    return bands;
}

std::vector<std::int16_t> stereo_sine(double amplitude, double cycles_per_frame,
                                      std::size_t frames) {
    std::vector<std::int16_t> s;
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * pi * cycles_per_frame * static_cast<double>(i))));
        s.push_back(v);
        s.push_back(v);
    }
    return s;
}

std::vector<double> frame_sums(const std::vector<std::int16_t>& stereo) {
    std::vector<double> v;
    for (std::size_t i = 0; i + 1 < stereo.size(); i += 2)
        v.push_back(double(stereo[i]) + stereo[i + 1]);
    return v;
}

// Each bin loses under one unit to the final shifts and the square root; 18 bins feed a band,
// and each counts twice.
constexpr double BAND_TOLERANCE = 2.0 * 18 * 2 + 8;

TEST(Analyser, MatchesADirectTransformOnBinCentredSines) {
    spectrum_analyser a;
    double worst = 0;
    for (int bin : {8, 64, 200, 256, 504, 512}) {
        for (double amp : {32767.0, 8000.0, 300.0}) {
            const auto s = stereo_sine(amp, bin / 1024.0, ANALYSER_FRAMES);
            const band_values got = a.compute(s, 2);
            const auto want = oracle_bands(frame_sums(s));
            for (int b = 0; b < ANALYSER_BANDS; ++b) {
                const double diff =
                    std::abs(double(got.band[b]) - want[static_cast<std::size_t>(b)]);
                worst = std::max(worst, diff);
                EXPECT_LE(diff, BAND_TOLERANCE)
                    << "bin " << bin << " amp " << amp << " band " << b << ": " << got.band[b]
                    << " vs " << want[static_cast<std::size_t>(b)];
            }
        }
    }
    // and on noise, where every bin carries something
    std::mt19937 rng(7);
    std::vector<std::int16_t> noise(2 * ANALYSER_FRAMES);
    for (auto& v : noise) v = static_cast<std::int16_t>(static_cast<int>(rng() % 20001) - 10000);
    const band_values got = a.compute(noise, 2);
    const auto want = oracle_bands(frame_sums(noise));
    for (int b = 0; b < ANALYSER_BANDS; ++b) {
        const double diff = std::abs(double(got.band[b]) - want[static_cast<std::size_t>(b)]);
        worst = std::max(worst, diff);
        EXPECT_LE(diff, BAND_TOLERANCE) << "noise band " << b;
    }
    std::printf(
        "largest band difference from the double-precision transform: %.1f (allowed %.0f)\n", worst,
        BAND_TOLERANCE);
}

TEST(Analyser, FullScaleSineConcentratesInOneBandOfEachPass) {
    spectrum_analyser a;
    const int bin = 136;  // pass A band (136-1)/16 = 8; pass B bin 17, band (17-1)/2 = 8
    const auto s = stereo_sine(32767, bin / 1024.0, ANALYSER_FRAMES);
    const band_values got = a.compute(s, 2);
    std::uint64_t total = 0;
    for (auto v : got.band) total += v;
    EXPECT_GT(got.band[8], total * 99 / 100);
    // pass A alone puts 2 * amplitude of the frame sums (65534) into its band, pass B as much
    EXPECT_NEAR(double(got.band[8]), 2 * 65534.0, 2 * BAND_TOLERANCE);

    const int bin2 = 40;  // pass A band 2; pass B bin 5, band 2
    const band_values g2 = a.compute(stereo_sine(32767, bin2 / 1024.0, ANALYSER_FRAMES), 2);
    EXPECT_NEAR(double(g2.band[2]), 2 * 65534.0, 2 * BAND_TOLERANCE);
}

TEST(Analyser, SilenceShortBlocksAndChannelCounts) {
    spectrum_analyser a;
    const std::vector<std::int16_t> silence(2 * ANALYSER_FRAMES, 0);
    for (auto v : a.compute(silence, 2).band) EXPECT_EQ(v, 0u);
    const level_values lv = meter_compute(silence, 2);
    EXPECT_EQ(lv.level[0], 0u);
    EXPECT_EQ(lv.level[1], 0u);
    for (auto v : a.compute({}, 2).band) EXPECT_EQ(v, 0u);
    for (auto v : a.compute(silence, 0).band) EXPECT_EQ(v, 0u);

    // a short block is analysed as if padded with silence; only the given samples are read
    // (the vectors are exactly as long as the block, so a read past them trips AddressSanitizer)
    const auto full = stereo_sine(12000, 72 / 1024.0, ANALYSER_FRAMES);
    std::vector<std::int16_t> shortb(full.begin(), full.begin() + 1001);  // also a cut frame
    std::vector<std::int16_t> padded = shortb;
    padded.resize(2 * ANALYSER_FRAMES, 0);  // the cut frame's missing second value is 0
    const band_values s1 = a.compute(shortb, 2);
    const band_values s2 = a.compute(padded, 2);
    for (int b = 0; b < ANALYSER_BANDS; ++b) EXPECT_EQ(s1.band[b], s2.band[b]) << b;

    // one channel counts twice, like the same sound on two channels
    std::vector<std::int16_t> mono;
    for (std::size_t i = 0; i < full.size(); i += 2) mono.push_back(full[i]);
    const band_values m = a.compute(mono, 1);
    const band_values st = a.compute(full, 2);
    for (int b = 0; b < ANALYSER_BANDS; ++b) EXPECT_EQ(m.band[b], st.band[b]) << b;

    // more channels: the first two of each frame
    std::vector<std::int16_t> six;
    for (std::size_t i = 0; i < full.size(); i += 2)
        for (std::int16_t v : {full[i], full[i + 1], std::int16_t(9999), std::int16_t(-9999),
                               std::int16_t(5), std::int16_t(7)})
            six.push_back(v);
    const band_values sx = a.compute(six, 6);
    for (int b = 0; b < ANALYSER_BANDS; ++b) EXPECT_EQ(sx.band[b], st.band[b]) << b;
}

TEST(Analyser, TwiddleTableAndBitReversal) {
    const auto& t = spectrum_analyser::twiddles();
    EXPECT_EQ(t[0].re, 268435455);
    EXPECT_EQ(t[0].im, 0);
    EXPECT_EQ(t[256].re, 189812531);
    EXPECT_EQ(t[256].im, 189812531);
    EXPECT_EQ(t[512].re, 0);
    EXPECT_EQ(t[512].im, 268435455);
    EXPECT_EQ(t[768].re, -189812531);
    EXPECT_EQ(t[768].im, 189812531);
    for (int k = 0; k < 1024; ++k) {
        const double a = 2 * pi * k / 2048.0;
        EXPECT_NEAR(t[static_cast<std::size_t>(k)].re, std::cos(a) * 268435456.0, 2.0) << k;
        EXPECT_NEAR(t[static_cast<std::size_t>(k)].im, std::sin(a) * 268435456.0, 2.0) << k;
    }
    const auto& r = spectrum_analyser::bit_reverse();
    EXPECT_EQ(r[1], 1024);
    EXPECT_EQ(r[2], 512);
    EXPECT_EQ(r[1024], 1);
    EXPECT_EQ(r[2047], 2047);
    for (unsigned i = 0; i < 2048; ++i) EXPECT_EQ(r[r[i]], i);
}

TEST(LevelMeter, MeanAbsoluteLevelTimes32) {
    std::vector<std::int16_t> s;
    for (int i = 0; i < 1152; ++i) {
        s.push_back(static_cast<std::int16_t>(i % 2 ? 1000 : -1000));
        s.push_back(-32768);
    }
    const level_values v = meter_compute(s, 2);
    EXPECT_EQ(v.level[0], 32000u);    // 1152000 / (1152 / 32)
    EXPECT_EQ(v.level[1], 1048576u);  // 32768 * 32: the largest level, with room in 32 bits
    // below 32 frames: plain sums
    const std::vector<std::int16_t> few = {100, -200, 300, -400};
    const level_values f = meter_compute(few, 2);
    EXPECT_EQ(f.level[0], 400u);
    EXPECT_EQ(f.level[1], 600u);
    // one channel: the second value is the next frame's first, where there is one
    const level_values m = meter_compute(few, 1);
    EXPECT_EQ(m.level[0], 1000u);
    EXPECT_EQ(m.level[1], 900u);  // 200 + 300 + 400; the last frame has no next
    // fewer values than channels
    const std::vector<std::int16_t> one = {5000};
    EXPECT_EQ(meter_compute(one, 2).level[0], 0u);
    EXPECT_EQ(meter_compute(one, 2).level[1], 0u);
    // six channels: the first two of each frame
    const std::vector<std::int16_t> six = {10, -20, 999, 999, 999, 999,
                                           30, -40, 999, 999, 999, 999};
    const level_values sx = meter_compute(six, 6);
    EXPECT_EQ(sx.level[0], 40u);
    EXPECT_EQ(sx.level[1], 60u);
}

// The definition read literally, one frame at a time, against the fast sweeps: any channel
// count, block lengths around the 32-frame step, values up to -32768, odd leftovers.
TEST(LevelMeter, MatchesTheDefinitionForAnyLayout) {
    const auto reference = [](const std::vector<std::int16_t>& s, int channels) {
        const std::size_t ch = static_cast<std::size_t>(channels);
        const std::size_t n = s.size() / ch;
        std::uint64_t sum[2] = {0, 0};
        for (std::size_t i = 0; i < n; ++i) {
            sum[0] += static_cast<std::uint64_t>(std::abs(int{s[i * ch]}));
            if (i * ch + 1 < s.size())
                sum[1] += static_cast<std::uint64_t>(std::abs(int{s[i * ch + 1]}));
        }
        if (n > 31) {
            sum[0] /= n / 32;
            sum[1] /= n / 32;
        }
        return std::pair{sum[0], sum[1]};
    };
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(-32768, 32767);
    for (const int channels : {1, 2, 3, 6, 8}) {
        for (const std::size_t frames : {0u, 1u, 31u, 32u, 33u, 1151u, 1152u, 4608u}) {
            for (const std::size_t extra : {0u, 1u}) {
                std::vector<std::int16_t> s(frames * static_cast<std::size_t>(channels) + extra);
                for (auto& v : s) v = static_cast<std::int16_t>(value(rng));
                if (!s.empty()) s[0] = -32768;
                const level_values got = meter_compute(s, channels);
                const auto [l, r] = reference(s, channels);
                SCOPED_TRACE(::testing::Message()
                             << channels << " channels, " << s.size() << " values");
                EXPECT_EQ(got.level[0], l);
                EXPECT_EQ(got.level[1], r);
            }
        }
    }
}

TEST(LevelMeter, FeedsFillTheCurrentSlot) {
    level_board& board = the_level_board();
    board.set_slot(1);
    const auto s = stereo_sine(20000, 64 / 1024.0, ANALYSER_FRAMES);
    meter_feed(s, 2);
    analyser_feed(s, 2);
    EXPECT_GT(board.read(1).levels.level[0], 0u);
    EXPECT_GT(board.read(1).bands.band[3], 0u);
    EXPECT_EQ(board.read(0).levels.level[0], 0u);
    board.set_slot(0);
}

}  // namespace
}  // namespace korvane
