// What a redraw of a dialog window over a large screen costs (200x60, a window of twenty
// centred lines), against a plain copy of the screen's cells measured in the same run: the
// least a redraw that restores what lies under the window does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_report.h"
#include "display/console.h"
#include "display/dialog.h"

namespace {

using namespace korvane;

constexpr int kColumns = 200, kRows = 60;

// A screen of the size with no terminal behind it, filled with a pattern.
console_state& bench_console() {
    dialog_close_all();
    console_state& con = the_console();
    con.columns = kColumns;
    con.rows = kRows;
    con.screen.resize(kColumns, kRows);
    con.target = nullptr;
    for (std::size_t i = 0; i < con.screen.cells.size(); ++i)
        con.screen.cells[i] = make_cell(0x1E, static_cast<std::uint16_t>('a' + i % 26));
    return con;
}

void BM_dialog_redraw(benchmark::State& state) {
    bench_console();
    auto w = dialog_open(0, " Measure ");
    for (int i = 0; i < 20; ++i) dialog_add_text(*w, DIF_CENTRE, 0, -1, std::string(100, 'm'));
    const dialog_id id = dialog_show(std::move(w));
    if (id == 0) state.SkipWithError("the window did not open");
    for (auto _ : state) dialog_tick();
    dialog_close(id);
}

void BM_screen_copy(benchmark::State& state) {
    const console_state& con = bench_console();
    std::vector<console_cell> copy;
    for (auto _ : state) {
        copy = con.screen.cells;
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_dialog_redraw);
BENCHMARK(BM_screen_copy);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korvane::bench::time_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    if (const auto r = rep.ratio("BM_dialog_redraw", "BM_screen_copy"))
        std::printf("dialog redraw %dx%d: %.2f us, %.1f x the time of a screen copy\n", kColumns,
                    kRows, rep.ns("BM_dialog_redraw") / 1e3, *r);
    benchmark::Shutdown();
    return 0;
}
