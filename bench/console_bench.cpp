// The bytes a flush writes for a typical status-area change (running time, level bars and
// analyser bars moving), against redrawing the whole screen, which is what a writer without
// the diff sends; and the analyser's cost per block against sorting the block's samples
// (a library N log N pass over the same data), both measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "display/console_cells.h"
#include "display/console_output.h"
#include "mixer/levels.h"

namespace {

using namespace korvane;

// Four benchmarks run in two pairs, and each leaves its mean per iteration in these globals, from
// which main prints one ratio line per pair. The flush pair applies the same tick sequence to the
// same 80x50 screen and differs in whether the shadow is invalidated before each render_flush. The
// analyser and the sort work on the same generated block. A global stays 0 when its benchmark is
// filtered out, and when the library runs a function again to settle the iteration count, the last
// run's figures stand.
double g_diff_bytes = 0, g_full_bytes = 0, g_diff_us = 0, g_full_us = 0;
double g_analyser_ns = 0, g_sort_ns = 0;

// A full screen: status panel, analyser, two lists.
void draw_screen(cell_buffer& b) {
    clear_screen(b);
    // Columns 33 to 79 (33 + 47 = 80); columns 0 to 31 stay free for the analyser bars of
    // status_change.
    for (int r = 0; r < 11; ++r)
        write_text(b, 0x01, 33, r, "\xe2\x94\x82 status panel row " + std::to_string(r), 47, ' ');
    // Two lists of 40 columns fill the width from row 15 to the last row, 49.
    for (int r = 15; r < 50; ++r) {
        write_text(
            b, 0x1B, 0, r,
            "Artist " + std::to_string(r) + " - Title of the song number " + std::to_string(r), 40,
            ' ');
        write_text(b, 0x1B, 40, r, "/music/album " + std::to_string(r) + "/track.flac", 40, ' ');
    }
}

// One refresh of the status area: the time, the two level bars, the 32 analyser bars.
void status_change(cell_buffer& b, int tick) {
    // A tick is a tenth of a second: tick 754 gives 1 minute, 75 % 60 = 15 seconds and 4 tenths,
    // "1:15.4".
    char time[16];
    std::snprintf(time, sizeof time, "%d:%02d.%d", tick / 600, (tick / 10) % 60, tick % 10);
    write_text(b, 0x1E, 36, 1, time, 8, ' ');
    for (int ch = 0; ch < 2; ++ch) {
        // The length stays within 1 to 19 of the 20 cells, since the cast cuts toward zero. At
        // tick 1 the first bar is 10 + 5 = 15 cells and the second, one radian ahead, 10 + 8 = 18.
        const int len = 10 + static_cast<int>(9 * std::sin(tick * 0.7 + ch));
        for (int i = 0; i < 20; ++i) put_char(b, 0x1A, 58 + i, 8 + ch, i < len ? 0xDB : 0xFA);
    }
    for (int band = 0; band < 32; ++band) {
        // The height runs from 0 to 8 of nine rows, filled from the bottom: tick 1, band 0 gives 4
        // + 1 = 5, so rows 4 to 8 are filled. The rows above are written as blanks, which clears
        // what a taller bar left there.
        const int h = 4 + static_cast<int>(4 * std::sin(tick * 0.3 + band * 0.4));
        for (int r = 0; r < 9; ++r)
            put_char(b, r < 9 - h ? 0x07 : 0x0B, band, r, r < 9 - h ? ' ' : 0xDC);
    }
}

void BM_FlushStatusChange(benchmark::State& state) {
    cell_buffer b;
    b.resize(80, 50);
    draw_screen(b);
    terminal_shadow s;
    std::string out;
    // Sends the drawn screen before the clock starts, so that the loop counts the status changes
    // and not the first full output.
    render_flush(b, s, cursor_request{}, "", out);
    int tick = 0;
    std::uint64_t bytes = 0;
    // A clock of its own, because main reads the globals and not the library's reporter. It spans
    // the whole loop, so status_change is part of the time in both flush benchmarks.
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        status_change(b, ++tick);
        // Emptied before each flush so that out.size() below is the size of this flush alone.
        out.clear();
        render_flush(b, s, cursor_request{}, "", out);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    g_diff_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
        static_cast<double>(state.iterations());
    g_diff_bytes = static_cast<double>(bytes) / static_cast<double>(state.iterations());
    // Already a mean, so it is set as a plain counter, without a flag that would divide it again.
    state.counters["bytes_per_flush"] = g_diff_bytes;
}
BENCHMARK(BM_FlushStatusChange)->Unit(benchmark::kMicrosecond);

// The peer: the same change sent as a whole screen.
void BM_PeerFullRedraw(benchmark::State& state) {
    cell_buffer b;
    b.resize(80, 50);
    draw_screen(b);
    terminal_shadow s;
    std::string out;
    // Starts at 0 as in the other flush benchmark, so equal iteration counts see equal screens.
    int tick = 0;
    std::uint64_t bytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        status_change(b, ++tick);
        // Must come before render_flush: it discards what the last flush recorded, so the whole
        // screen is sent again. That is also why no flush is needed ahead of the loop.
        s.invalidate(80, 50);
        out.clear();
        render_flush(b, s, cursor_request{}, "", out);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    g_full_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
        static_cast<double>(state.iterations());
    g_full_bytes = static_cast<double>(bytes) / static_cast<double>(state.iterations());
    state.counters["bytes_per_flush"] = g_full_bytes;
}
BENCHMARK(BM_PeerFullRedraw)->Unit(benchmark::kMicrosecond);

// Interleaved stereo, left then right, 2 * ANALYSER_FRAMES values, the same on every call. The
// peaks stay in 16-bit range: left at most 9000 + 4000 + 700 = 13700, right at most 6850 + 3000 =
// 9850.
std::vector<std::int16_t> music_block() {
    std::vector<std::int16_t> s;
    for (std::size_t i = 0; i < ANALYSER_FRAMES; ++i) {
        const double t = static_cast<double>(i);
        const auto l = static_cast<std::int16_t>(
            9000 * std::sin(t * 0.031) + 4000 * std::sin(t * 0.47) + 700 * std::sin(t * 2.1));
        s.push_back(l);
        s.push_back(static_cast<std::int16_t>(l / 2 + 3000 * std::sin(t * 0.11)));
    }
    return s;
}

void BM_AnalyserBlock(benchmark::State& state) {
    spectrum_analyser a;
    const auto block = music_block();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The 2 is the channel count and has to match the interleaving of music_block.
        band_values v = a.compute(block, 2);
        benchmark::DoNotOptimize(v);
    }
    g_analyser_ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
        static_cast<double>(state.iterations());
}
BENCHMARK(BM_AnalyserBlock)->Unit(benchmark::kMicrosecond);

void BM_PeerSortBlock(benchmark::State& state) {
    const auto block = music_block();
    std::vector<std::int16_t> work(block.size());
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Restores the unsorted order; without it, every pass after the first would sort data
        // already in order. The copy is counted in the time.
        std::copy(block.begin(), block.end(), work.begin());
        std::sort(work.begin(), work.end());
        benchmark::DoNotOptimize(work.data());
    }
    g_sort_ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
        static_cast<double>(state.iterations());
}
BENCHMARK(BM_PeerSortBlock)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Both figures are needed, as a filter can leave either at 0 and the ratios divide by the
    // peer's. A ratio below 1 means the diff costs less than the full redraw.
    if (g_full_bytes > 0 && g_diff_bytes > 0)
        std::printf(
            "status-area flush: %.0f bytes (full redraw %.0f bytes, ratio %.3f); time %.2f us vs "
            "%.2f us (ratio %.2f)\n",
            g_diff_bytes, g_full_bytes, g_diff_bytes / g_full_bytes, g_diff_us, g_full_us,
            g_diff_us / g_full_us);
    if (g_analyser_ns > 0 && g_sort_ns > 0)
        std::printf(
            "analyser: %.1f us per block of %zu frames; sorting the block's samples %.1f us (ratio "
            "%.2f)\n",
            g_analyser_ns / 1000, ANALYSER_FRAMES, g_sort_ns / 1000, g_analyser_ns / g_sort_ns);
    return 0;
}
