// The cost of one key through the key handler (the function dispatcher walks the 245 rows of
// the key table in order) against a library hash lookup of the same code in a table of the
// same size, both measured in the same run. Keys arrive at human speed; this shows how far the
// plain walk is from mattering.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <unordered_map>

#include "bench_report.h"
#include "config/key_table.h"
#include "config/settings.h"
#include "core/main_state.h"
#include "display/key_dispatch.h"
#include "output/output.h"
#include "playlist/playlist.h"

namespace {

using namespace korvane;

struct player {
    crossfade_settings cf;
    output_info out;
    std::unique_ptr<main_state> ms = std::make_unique<main_state>();
    player() {
        main_state_wire(*ms, cf, &out);
        sides_create(*ms);
    }
};

void BM_KeyThroughTheHandler(benchmark::State& state) {
    player p;
    const std::uint16_t key = key_code_of("KeyTimeMode1");  // a row in the middle of the table
    for (auto _ : state) {
        key_handle(key, *p.ms);
        benchmark::DoNotOptimize(get(cfg::TimeMode));
    }
}

void BM_UnknownKeyThroughTheHandler(benchmark::State& state) {
    player p;
    // A key no function has: every row, the fastlists, the number entry and the search look.
    const std::uint16_t key = 0x0000;
    for (auto _ : state) key_handle(key, *p.ms);
}

void BM_HashLookupPeer(benchmark::State& state) {
    std::unordered_map<std::uint16_t, int> table;
    int row = 0;
    // every row a distinct code, as the hash would need
    for (const key_function& f : key_table()) {
        table.emplace(static_cast<std::uint16_t>(f.code + row), row);
        ++row;
    }
    const std::uint16_t key = key_code_of("KeyTimeMode1");
    for (auto _ : state) {
        auto it = table.find(key);
        benchmark::DoNotOptimize(it);
    }
}

BENCHMARK(BM_KeyThroughTheHandler);
BENCHMARK(BM_UnknownKeyThroughTheHandler);
BENCHMARK(BM_HashLookupPeer);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::time_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double key_ns = reporter.ns("BM_KeyThroughTheHandler"),
                 miss_ns = reporter.ns("BM_UnknownKeyThroughTheHandler"),
                 hash_ns = reporter.ns("BM_HashLookupPeer");
    if (hash_ns > 0)
        std::printf(
            "one key through the handler: %.0f ns (%.1fx a hash lookup of %.1f ns); a key of no "
            "function: %.0f ns (%.1fx)\n",
            key_ns, key_ns / hash_ns, hash_ns, miss_ns, miss_ns / hash_ns);
    benchmark::Shutdown();
    return 0;
}
