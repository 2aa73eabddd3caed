// Comparing two sides of 50,000 entries each (half of them in both), as lists by whole name
// and as two directory browsers by name and size. The peer is `comm -12` over two sorted
// files of the same names, started as a process and timed in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_report.h"
#include "core/main_state.h"
#include "playlist/editor.h"
#include "process_run.h"

namespace {

using namespace korvane;

constexpr std::int32_t kEntries = 50000;
// Compare in well under this on any machine that runs the tests.
constexpr double kLimitMs = 200.0;

std::string name_of(std::int32_t i) {
    return "/music/" + std::to_string(i / 12) + "/" + std::to_string(i) + ".flac";
}

// Left: entries 0 .. n-1; right: n/2 .. n + n/2 - 1.
struct two_sides {
    std::unique_ptr<main_state> ms = std::make_unique<main_state>();
    two_sides(std::uint32_t mode) {
        sides_create(*ms);
        for (int side = 0; side < 2; ++side) {
            playlist_side& s = *ms->sides[static_cast<std::size_t>(side)];
            side_init_storage(s, 0);
            s.mode = mode;
            const std::int32_t first = side == 0 ? 0 : kEntries / 2;
            side_reserve(s, kEntries);
            for (std::int32_t i = first; i < first + kEntries; ++i) {
                const std::int32_t k = side_append(s);
                side_set_filename(s, k, name_of(i));
                s.entries[static_cast<std::size_t>(k)].filetype = FT_PLAYABLE_MIN;
                s.entries[static_cast<std::size_t>(k)].file_size = 1000 + std::uint64_t(i);
            }
        }
        ms->editor_side = ms->sides[0].get();
    }
};

void compare(benchmark::State& state, std::uint32_t mode) {
    two_sides t(mode);
    for (auto _ : state) {
        const edit_compare_report r = edit_compare_sides(*t.ms);
        if (r.same != kEntries / 2) state.SkipWithError("wrong count of equal entries");
        benchmark::DoNotOptimize(r.different);
    }
    state.SetItemsProcessed(state.iterations() * 2 * kEntries);
}

void BM_CompareLists(benchmark::State& state) {
    compare(state, SM_LIST_OPS);
}
BENCHMARK(BM_CompareLists)->Unit(benchmark::kMillisecond);

void BM_CompareBrowsers(benchmark::State& state) {
    compare(state, SM_DIRECTORY);
}
BENCHMARK(BM_CompareBrowsers)->Unit(benchmark::kMillisecond);

void BM_PeerComm(benchmark::State& state) {
    char tmpl[] = "/tmp/korvane_compare_bench_XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string dir = tmpl;
    for (int side = 0; side < 2; ++side) {
        std::vector<std::string> names;
        const std::int32_t first = side == 0 ? 0 : kEntries / 2;
        for (std::int32_t i = first; i < first + kEntries; ++i) names.push_back(name_of(i));
        std::sort(names.begin(), names.end());
        std::ofstream out(dir + (side == 0 ? "/a" : "/b"));
        for (const std::string& n : names) out << n << '\n';
    }
    const std::vector<std::string> argv = {"comm", "-12", dir + "/a", dir + "/b"};
    // Sorted input is what comm needs; the collation is the byte order of the sort above.
    const std::vector<std::string> env = {"LC_ALL=C"};
    for (auto _ : state) {
        const bench::ProcessCost c = bench::run_process(argv, env);
        if (!c.ok || c.code != 0) {
            state.SkipWithError("comm did not run");
            break;
        }
        state.SetIterationTime(c.wall_s);
    }
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * 2 * kEntries);
}
BENCHMARK(BM_PeerComm)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::time_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"BM_CompareLists", "BM_CompareBrowsers"}) {
        if (!reporter.has(name)) continue;
        const double ms = reporter.ns(name);
        std::printf("%s: %.1f ms for two sides of %d entries (%s %.0f ms)", name, ms, kEntries,
                    ms < kLimitMs ? "under" : "OVER", kLimitMs);
        if (const auto r = reporter.ratio(name, "BM_PeerComm/manual_time"))
            std::printf(", %.2f x the time of comm -12 on the sorted names", *r);
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
