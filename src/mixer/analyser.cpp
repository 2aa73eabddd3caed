/*
 * Turns blocks of 16-bit samples into spectrum bands and publishes them, like the meter levels, on
 * one shared level board. analyser_feed computes the bands through a single spectrum_analyser,
 * which runs a fixed-point Fourier transform over two stretches of the block and adds both results
 * into the same bands. publish_block and read must agree on the word layout: two level words, then
 * the bands. The twiddle and bit-reverse tables are built once and shared by all transforms.
 */
#include <cmath>

#include "mixer/levels.h"

namespace korvane {

namespace {

// 1.0 is stored as about 2^28, so shifting a product down by 29 multiplies by half the twiddle.
// This matches the halved sums in transform and keeps values from growing from stage to stage.
constexpr int TWIDDLE_SHIFT = 29;  // the table holds 0.5 in this fixed-point reading
constexpr std::int32_t INPUT_SCALE = 4096;
constexpr int MAGNITUDE_SHIFT = 12;

std::array<spectrum_analyser::complex32, 1024> build_twiddles() {
    std::array<spectrum_analyser::complex32, 1024> t{};
    // Entries 0..256 from the first eighth of the circle, scaled so that 1.0 fits 2^28 - 1.
    constexpr double scale = 268435455.0;
    const double pi = std::acos(-1.0);
    for (int k = 0; k <= 256; ++k) {
        const double a = 2.0 * pi * k / 2048.0;
        t[static_cast<std::size_t>(k)] = {
            static_cast<std::int32_t>(std::lround(std::cos(a) * scale)),
            static_cast<std::int32_t>(std::lround(std::sin(a) * scale))};
    }
    // Mirrors about 45 degrees, where cosine and sine swap: entry 512 is entry 0 with its parts
    // exchanged.
    for (int k = 257; k <= 512; ++k) {
        const auto& src = t[static_cast<std::size_t>(512 - k)];
        t[static_cast<std::size_t>(k)] = {src.im, src.re};
    }
    // Mirrors about 90 degrees, where only the cosine changes sign. It reads entries 1 to 511, so
    // both loops above must have run.
    for (int k = 513; k < 1024; ++k) {
        const auto& src = t[static_cast<std::size_t>(1024 - k)];
        t[static_cast<std::size_t>(k)] = {-src.re, src.im};
    }
    return t;
}

// Reverses all 11 bits of the index, so 1 becomes 1024; compute shifts the result down for its
// shorter transforms.
std::array<std::uint16_t, 2048> build_bit_reverse() {
    std::array<std::uint16_t, 2048> r{};
    for (unsigned i = 0; i < 2048; ++i) {
        unsigned v = 0;
        for (int b = 0; b < 11; ++b)
            if (i & (1u << b)) v |= 1u << (10 - b);
        r[i] = static_cast<std::uint16_t>(v);
    }
    return r;
}

// Rounds down: 24 gives 4 and 25 gives 5. The floating-point root may be slightly off, so the two
// loops move it to the exact integer.
std::uint32_t isqrt64(std::uint64_t v) {
    std::uint64_t r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return static_cast<std::uint32_t>(r);
}

}  // namespace

const std::array<spectrum_analyser::complex32, 1024>& spectrum_analyser::twiddles() {
    static const std::array<complex32, 1024> t = build_twiddles();
    return t;
}

const std::array<std::uint16_t, 2048>& spectrum_analyser::bit_reverse() {
    static const std::array<std::uint16_t, 2048> r = build_bit_reverse();
    return r;
}

spectrum_analyser::spectrum_analyser() {
    (void)twiddles();
    (void)bit_reverse();
}

// Works in place on the first 2^m entries of work_, whose imaginary parts the caller must set too.
// The result is in bit-reversed order and, with one halving per stage, divided by 2^m.
void spectrum_analyser::transform(int m) {
    const auto& w = twiddles();
    const std::size_t points = std::size_t{1} << m;
    // j also sets the stride through the table, which is laid out for 2048 points. For m = 10 it
    // starts at 1 with h = 512, for m = 7 at 4 with h = 64; both end at h = 1.
    for (int j = 11 - m; j <= 10; ++j) {
        const std::size_t h = std::size_t{1024} >> j;
        for (std::size_t k = 0; k < h; ++k) {
            const complex32 tw = w[k << j];
            for (std::size_t p = k; p < points; p += 2 * h) {
                complex32& a = work_[p];
                complex32& b = work_[p + h];
                // Taken before a is overwritten, and in 64 bits because the difference of two
                // 32-bit values may not fit in 32.
                const std::int64_t dre = static_cast<std::int64_t>(a.re) - b.re;
                const std::int64_t dim = static_cast<std::int64_t>(a.im) - b.im;
                a.re = static_cast<std::int32_t>((static_cast<std::int64_t>(a.re) + b.re) >> 1);
                a.im = static_cast<std::int32_t>((static_cast<std::int64_t>(a.im) + b.im) >> 1);
                b.re = static_cast<std::int32_t>((dre * tw.re - dim * tw.im) >> TWIDDLE_SHIFT);
                b.im = static_cast<std::int32_t>((dre * tw.im + dim * tw.re) >> TWIDDLE_SHIFT);
            }
        }
    }
}

band_values spectrum_analyser::compute(std::span<const std::int16_t> samples, int channels) {
    band_values out;
    if (channels <= 0) return out;
    const std::size_t ch = static_cast<std::size_t>(channels);
    const auto& rev = bit_reverse();
    // the value of frame i: first + second value, a single channel counted twice
    const auto frame_value = [&](std::size_t i) -> std::int32_t {
        const std::size_t first = i * ch;
        // Frames past the end count as silence, so a block shorter than the 1152 frames of both
        // passes can still be analysed.
        if (first >= samples.size()) return 0;
        if (ch == 1) return 2 * static_cast<std::int32_t>(samples[first]);
        const std::int32_t second = first + 1 < samples.size() ? samples[first + 1] : 0;
        return static_cast<std::int32_t>(samples[first]) + second;
    };
    struct pass {
        int m;
        std::size_t first_frame;
        std::size_t bins_per_band;
    };
    // The first pass groups the 512 bins of frames 0 to 1023 by 16, the second the 64 bins of
    // frames 1024 to 1151 by 2. Either way the band index runs from 0 to 31.
    constexpr pass passes[2] = {{10, 0, 16}, {7, 1024, 2}};
    for (const pass& ps : passes) {
        const std::size_t points = std::size_t{1} << ps.m;
        for (std::size_t i = 0; i < points; ++i)
            work_[i] = {frame_value(ps.first_frame + i) * INPUT_SCALE, 0};
        transform(ps.m);
        const std::size_t bins = points / 2;
        for (std::size_t k = 0; k < bins; ++k) {
            // k + 1 skips the constant part in bin 0. The shift cuts the 11-bit reversal to m
            // bits: bin 1 is at 1024 >> 1 = 512 for m = 10 and at 1024 >> 4 = 64 for m = 7.
            const complex32& e = work_[rev[k + 1] >> (11 - ps.m)];
            const std::int64_t re = e.re >> MAGNITUDE_SHIFT;
            const std::int64_t im = e.im >> MAGNITUDE_SHIFT;
            const std::uint32_t mag = isqrt64(static_cast<std::uint64_t>(re * re + im * im));
            out.band[k / ps.bins_per_band] += 2 * mag;
        }
    }
    return out;
}

level_board& the_level_board() {
    static level_board b;
    return b;
}

// Either pointer may be null. The range given to write then covers just the half that is present:
// words 0 and 1 for levels, 2 onwards for bands.
void level_board::publish_block(const level_values* levels, const band_values* bands) {
    if (!levels && !bands) return;
    std::array<std::uint32_t, kWords> words{};
    if (levels) std::copy(std::begin(levels->level), std::end(levels->level), words.begin());
    if (bands) std::copy(std::begin(bands->band), std::end(bands->band), words.begin() + 2);
    const std::size_t from = levels ? 0 : 2;
    const std::size_t to = bands ? kWords : 2;
    slots_[static_cast<std::size_t>(slot())].write(
        from, std::span<const std::uint32_t>(words.data() + from, to - from));
}

// The mask brings any slot number into range, which relies on SPECTRUM_SLOTS being a power of two.
level_snapshot level_board::read(int slot) const {
    const auto w = slots_[static_cast<std::size_t>(slot & (SPECTRUM_SLOTS - 1))].read();
    level_snapshot s;
    s.levels.level[0] = w[0];
    s.levels.level[1] = w[1];
    for (int b = 0; b < ANALYSER_BANDS; ++b) s.bands.band[b] = w[2 + static_cast<std::size_t>(b)];
    return s;
}

void meter_feed(std::span<const std::int16_t> samples, int channels) {
    meter_store(meter_compute(samples, channels));
}

void meter_store(const level_values& v) {
    the_level_board().publish_levels(v);
}

namespace {
// Relaxed order is enough for these two, as no other data is handed over through them.
std::atomic<bool> g_shown{false};
std::atomic<std::uint64_t> g_blocks{0};
}  // namespace

void analyser_set_shown(bool shown) {
    g_shown.store(shown, std::memory_order_relaxed);
}
bool analyser_shown() {
    return g_shown.load(std::memory_order_relaxed);
}
std::uint64_t analyser_blocks() {
    return g_blocks.load(std::memory_order_relaxed);
}

band_values analyser_compute(std::span<const std::int16_t> samples, int channels) {
    // Counts calls, including those whose channel count makes compute return early.
    g_blocks.fetch_add(1, std::memory_order_relaxed);
    // one work buffer, used only by the mixer's thread
    static spectrum_analyser analyser;
    return analyser.compute(samples, channels);
}

void analyser_feed(std::span<const std::int16_t> samples, int channels) {
    the_level_board().publish_bands(analyser_compute(samples, channels));
}

}  // namespace korvane
