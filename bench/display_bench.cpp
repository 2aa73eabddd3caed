// One time-display refresh of the status area while a song plays (time, counters, position
// marker, analyser bars every fourth call, the flush of what changed), against a full redraw
// of the same screen sent whole, as a writer without the diff would, measured in the same run:
// CPU per refresh and the bytes per second at the time display's 19 refreshes a second. At
// 80x25 with the analyser off and on, and at 120x50; with the scheduler's refresh call of every
// tick (nothing requested) this gives the display's share of a core while a song plays.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench_report.h"
#include "config/settings.h"
#include "core/main_state.h"
#include "display/console.h"
#include "display/display.h"
#include "input/input.h"
#include "mixer/levels.h"
#include "output/output.h"
#include "playlist/playlist.h"
#include "sched/messages.h"
#include "sched/timer.h"

namespace {

using namespace korvane;

constexpr double kTimeRefreshesPerSecond = 19;
constexpr double kTicksPerSecond = TICKS_PER_SECOND;
double g_time_bytes = 0, g_full_bytes = 0;
// The bytes per time refresh of each size, by benchmark name.
std::map<std::string, double> g_sized_bytes;

constexpr std::int32_t kDisplayMode = DM_TIME | DM_TITLE | DM_FULL_SCREEN | DM_PANEL;

struct player {
    crossfade_settings cf;
    output_info out;
    std::unique_ptr<main_state> ms = std::make_unique<main_state>();
    explicit player(int columns = 120, int rows = 50, bool analyser = true) {
        main_state_wire(*ms, cf, &out);
        sides_create(*ms);
        playlist_side& list = *ms->sides[1];
        for (int i = 0; i < 200; ++i) {
            const std::int32_t at = side_append(list);
            side_set_filename(
                list, at,
                "/music/album " + std::to_string(i / 12) + "/track " + std::to_string(i) + ".flac");
            side_set_tag(list, at, TAG_ARTIST, "Artist " + std::to_string(i / 12));
            side_set_tag(list, at, TAG_TITLE, "A song with a title number " + std::to_string(i));
            list.at(at)->play_time = 180000 + 1000 * static_cast<std::uint32_t>(i);
        }
        ms->play_side = &list;
        play_frame& f = *ms->current_frame;
        f.side = &list;
        f.entry = 3;
        f.all_frames = 40000;
        f.infile = std::make_unique<input_info>();
        f.infile->length_ms = 1044000;
        f.infile->codec_short = "fla";
        f.infile->decoder.codec_name = "FLAC";
        f.infile->decoder.rate = 44100;
        f.infile->decoder.channels = 2;
        f.infile->decoder.bits = 16;
        put(cfg::Displaymode, kDisplayMode | (analyser ? DM_ANALYSER : 0));
        put(cfg::Desktopmode, 507);
        console_state& c = the_console();
        c.columns = columns;
        c.rows = rows;
        c.screen.resize(columns, rows);
        display_init(*ms);
        c.screen.resize(columns, rows);
        request_refresh(REFRESH_ALL);
        display_refresh(*ms);
    }
    ~player() { display_close(); }
    void step(std::uint32_t i) {
        ms->current_frame->frame_num.store(i % 40000);
        level_board& board = the_level_board();
        band_values bands;
        for (int b = 0; b < ANALYSER_BANDS; ++b)
            bands.band[b] = (i * 7919u + static_cast<std::uint32_t>(b) * 104729u) % 60000u;
        board.publish_bands(bands);
        level_values levels;
        levels.level[0] = (i * 31u) % 40000u;
        levels.level[1] = (i * 17u) % 40000u;
        board.publish_levels(levels);
    }
};

// Bytes the console flushed per iteration since `before`, also as counters of the run.
double bytes_per_refresh(benchmark::State& state, std::uint64_t before) {
    const double per = static_cast<double>(the_console().bytes_flushed - before) /
                       static_cast<double>(state.iterations());
    state.counters["bytes/refresh"] = per;
    state.counters["bytes/s@19"] = per * kTimeRefreshesPerSecond;
    return per;
}

void BM_TimeRefresh(benchmark::State& state) {
    player p;
    std::uint32_t i = 0;
    const std::uint64_t before = the_console().bytes_flushed;
    for (auto _ : state) {
        // 40000 blocks in 1044 s: about 2 blocks per 1/19 s
        p.step(i += 2);
        display_time(*p.ms);
    }
    g_time_bytes = bytes_per_refresh(state, before);
}
BENCHMARK(BM_TimeRefresh);

void BM_FullRedraw(benchmark::State& state) {
    player p;
    std::uint32_t i = 0;
    const std::uint64_t before = the_console().bytes_flushed;
    for (auto _ : state) {
        p.step(i += 2);
        the_console().shadow.invalidate(the_console().columns, the_console().rows);
        request_refresh(REFRESH_ALL);
        display_refresh(*p.ms);
    }
    g_full_bytes = bytes_per_refresh(state, before);
}
BENCHMARK(BM_FullRedraw);

// The same time refresh at other sizes, with the analyser off (0) and on (1).
void BM_TimeRefreshAt(benchmark::State& state) {
    const int columns = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
    player p(columns, rows, state.range(2) != 0);
    std::uint32_t i = 0;
    const std::uint64_t before = the_console().bytes_flushed;
    for (auto _ : state) {
        p.step(i += 2);
        display_time(*p.ms);
    }
    g_sized_bytes["BM_TimeRefreshAt/" + std::to_string(columns) + "/" + std::to_string(rows) + "/" +
                  std::to_string(state.range(2))] = bytes_per_refresh(state, before);
}
BENCHMARK(BM_TimeRefreshAt)->Args({80, 25, 0})->Args({80, 25, 1})->Args({120, 50, 1});

// The scheduler's call of every tick when nothing was requested.
void BM_IdleRefreshTick(benchmark::State& state) {
    player p(80, 25, true);
    for (auto _ : state) display_refresh(*p.ms);
}
BENCHMARK(BM_IdleRefreshTick);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::time_reporter rep(bench::time_reporter::clock::cpu);
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    const double time_ns = rep.ns("BM_TimeRefresh"), full_ns = rep.ns("BM_FullRedraw");
    if (time_ns > 0 && full_ns > 0 && g_full_bytes > 0) {
        std::printf(
            "time refresh: %.1f us CPU, %.0f bytes (%.0f bytes/s at 19/s); full redraw: %.1f us, "
            "%.0f bytes (%.0f bytes/s at 19/s)\n",
            time_ns / 1000, g_time_bytes, g_time_bytes * kTimeRefreshesPerSecond, full_ns / 1000,
            g_full_bytes, g_full_bytes * kTimeRefreshesPerSecond);
        std::printf("ratio time refresh / full redraw: CPU %.3f, bytes %.3f\n", time_ns / full_ns,
                    g_time_bytes / g_full_bytes);
    }
    // A second of playing: 19 time refreshes and a refresh call every tick.
    for (const auto& [name, bytes] : g_sized_bytes) {
        const double ns = rep.ns(name);
        const double ns_per_s =
            kTimeRefreshesPerSecond * ns + kTicksPerSecond * rep.ns("BM_IdleRefreshTick");
        std::printf(
            "%s: %.1f us per time refresh, %.0f bytes/s; display %.3f%% of a core "
            "(%.0f us of CPU per second of playing)\n",
            name.c_str(), ns / 1000, bytes * kTimeRefreshesPerSecond, ns_per_s / 1e7,
            ns_per_s / 1000);
    }
    return 0;
}
