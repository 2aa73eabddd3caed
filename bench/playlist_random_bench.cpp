// A whole random-play cycle over a large list: every song picked once, each pick recorded in
// the history as the core does at a song start. The peer is the least any random order costs:
// shuffling the same number of indexes and walking them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_report.h"
#include "config/settings.h"
#include "playlist/playlist.h"

namespace {

using namespace korvane;

// Times random picking over 100,000 entries in two ways, on a fixed list and on one that grows
// during the cycle, beside a shuffle of plain integers. Both pick benchmarks switch random play on
// and replay off, and they rely on random_pick coming back empty once the cycle is over. Fixed
// seeds make the random sequences repeatable. main prints each collected time as a multiple of the
// peer's.
constexpr std::int32_t kSongs = 100000;

// Builds the list on the first call and hands out the same side afterwards, so repeated runs of
// the benchmark do not build it again. Entry 25 gets "/music/2/25.flac".
playlist_side& big_side() {
    static const std::unique_ptr<playlist_side> side = [] {
        auto p = std::make_unique<playlist_side>();
        playlist_side& s = *p;
        side_init_storage(s, 0);
        for (std::int32_t i = 0; i < kSongs; ++i) {
            const std::int32_t k = side_append(s);
            side_set_filename(
                s, k, "/music/" + std::to_string(i / 12) + "/" + std::to_string(i) + ".flac");
            s.entries[static_cast<std::size_t>(k)].filetype = FT_PLAYABLE_MIN;
        }
        return p;
    }();
    return *side;
}

void BM_RandomCycle(benchmark::State& state) {
    playlist_side& side = big_side();
    put(cfg::PlayRandom, 1);
    put(cfg::PlayReplay, 0);
    random_seed(42);
    for (auto _ : state) {
        // The side is shared and the previous iteration used up its cycle, so without a reset the
        // first pick would find nothing left.
        random_reset(side);
        // The indexes 0 to 99,999 add up to 4,999,950,000, more than 32 bits hold.
        std::int64_t sum = 0;
        for (std::int32_t i = 0; i < kSongs; ++i) {
            const auto got = random_pick(side);
            if (!got) {
                state.SkipWithError("cycle ended early");
                return;
            }
            random_history_push(side, *got);
            sum += *got;
        }
        if (random_pick(side)) state.SkipWithError("cycle did not end");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSongs);
}
BENCHMARK(BM_RandomCycle)->Unit(benchmark::kMillisecond);

// The cycle again, while the list grows by a tenth between picks (the index extends in place).
void BM_RandomCycleWhileAppending(benchmark::State& state) {
    put(cfg::PlayRandom, 1);
    put(cfg::PlayReplay, 0);
    random_seed(7);
    for (auto _ : state) {
        // Filling the list is kept off the clock; the picks, the appends and the final reset are
        // on it.
        state.PauseTiming();
        playlist_side side;
        side_init_storage(side, 0);
        for (std::int32_t i = 0; i < kSongs; ++i) side_append(side);
        state.ResumeTiming();
        std::int32_t picks = 0;
        while (random_pick(side)) {
            // One append per ten picks reaches the cap of 110,000 entries at pick 100,000.
            if (++picks % 10 == 0 && side.count() < kSongs + kSongs / 10) side_append(side);
        }
        benchmark::DoNotOptimize(picks);
        random_reset(side);
    }
}
BENCHMARK(BM_RandomCycleWhileAppending)->Unit(benchmark::kMillisecond);

void BM_PeerShuffleWalk(benchmark::State& state) {
    std::vector<std::int32_t> order(static_cast<std::size_t>(kSongs));
    std::mt19937_64 rng(42);
    for (auto _ : state) {
        // Restores the sorted order, so each shuffle starts from the same input.
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), rng);
        std::int64_t sum = 0;
        for (std::int32_t v : order) sum += v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSongs);
}
BENCHMARK(BM_PeerShuffleWalk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::time_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto peer = reporter.all().find("BM_PeerShuffleWalk");
    // Without a time for the peer there is nothing to compare with, and nothing is printed.
    if (peer != reporter.all().end() && peer->second > 0) {
        for (const auto& [name, t] : reporter.all())
            if (name != peer->first)
                std::printf(
                    "%s: %.2f x the shuffle-and-walk peer (%.1f ms per cycle of %d songs)\n",
                    name.c_str(), t / peer->second, t, kSongs);
    }
    benchmark::Shutdown();
    return 0;
}
