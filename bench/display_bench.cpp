// One time-display refresh of the status area while a song plays (time, counters, position
// marker, analyser bars every fourth call, the flush of what changed), against a full redraw
// of the same screen sent whole, as a writer without the diff would, measured in the same run:
// CPU per refresh and the bytes per second at the time display's 19 refreshes a second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "config/settings.h"
#include "core/main_state.h"
#include "core/messages.h"
#include "display/analyser.h"
#include "display/console.h"
#include "display/display.h"
#include "input/input.h"
#include "output/output.h"
#include "playlist/playlist.h"

namespace {

using namespace korvane;

constexpr double kTimeRefreshesPerSecond = 19;
double g_time_bytes = 0, g_full_bytes = 0, g_time_ns = 0, g_full_ns = 0;

struct player {
    crossfade_settings cf;
    output_info out;
    std::unique_ptr<main_state> ms = std::make_unique<main_state>();
    player() {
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
        put(cfg::Displaymode, DM_TIME | DM_TITLE | DM_FULL_SCREEN | DM_PANEL | DM_ANALYSER);
        put(cfg::Desktopmode, 507);
        console_state& c = the_console();
        c.columns = 120;
        c.rows = 50;
        c.screen.resize(120, 50);
        display_init(*ms);
        c.screen.resize(120, 50);
        request_refresh(REFRESH_ALL);
        display_refresh(*ms);
    }
    ~player() { display_close(); }
    void step(std::uint32_t i) {
        ms->current_frame->frame_num.store(i % 40000);
        auto& sl = the_spectrum_slots();
        for (int b = 0; b < ANALYSER_BANDS; ++b)
            sl.band[0][b].store((i * 7919u + static_cast<std::uint32_t>(b) * 104729u) % 60000u);
        sl.level[0][0].store((i * 31u) % 40000u);
        sl.level[0][1].store((i * 17u) % 40000u);
    }
};

void BM_TimeRefresh(benchmark::State& state) {
    player p;
    std::uint32_t i = 0;
    const std::uint64_t before = the_console().bytes_flushed;
    for (auto _ : state) {
        // 40000 blocks in 1044 s: about 2 blocks per 1/19 s
        p.step(i += 2);
        display_time(*p.ms);
    }
    const double per = static_cast<double>(the_console().bytes_flushed - before) /
                       static_cast<double>(state.iterations());
    g_time_bytes = per;
    state.counters["bytes/refresh"] = per;
    state.counters["bytes/s@19"] = per * kTimeRefreshesPerSecond;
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
    const double per = static_cast<double>(the_console().bytes_flushed - before) /
                       static_cast<double>(state.iterations());
    g_full_bytes = per;
    state.counters["bytes/refresh"] = per;
    state.counters["bytes/s@19"] = per * kTimeRefreshesPerSecond;
}
BENCHMARK(BM_FullRedraw);

class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const double ns = r.GetAdjustedCPUTime();
            if (r.benchmark_name() == "BM_TimeRefresh") g_time_ns = ns;
            if (r.benchmark_name() == "BM_FullRedraw") g_full_ns = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (g_time_ns > 0 && g_full_ns > 0 && g_full_bytes > 0) {
        std::printf(
            "time refresh: %.1f us CPU, %.0f bytes (%.0f bytes/s at 19/s); full redraw: %.1f us, "
            "%.0f bytes (%.0f bytes/s at 19/s)\n",
            g_time_ns / 1000, g_time_bytes, g_time_bytes * kTimeRefreshesPerSecond,
            g_full_ns / 1000, g_full_bytes, g_full_bytes * kTimeRefreshesPerSecond);
        std::printf("ratio time refresh / full redraw: CPU %.3f, bytes %.3f\n",
                    g_time_ns / g_full_ns, g_time_bytes / g_full_bytes);
    }
    return 0;
}
