// The mixer chain on 1152-frame stereo blocks against a plain memcpy of the same block:
// the neutral path, float conversion with a volume, the limiter, and every level function.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_report.h"
#include "config/settings.h"
#include "mixer/mixer.h"
#include "mixer_chain.h"

namespace {

using namespace korvane;

// Times a plain copy and four level settings of the mixer chain, then prints their sample rates
// side by side. The settings are global, so each mixer benchmark writes the whole set before it
// constructs a chain, and setup and blocks both run under it. The rates compare because the copy
// and the chain both count 2304 samples per block.
constexpr std::uint32_t kSamples = bench::kChainSamples;

// Stores the plain settings and the named controls first and calls mixer_apply_settings last, so
// that it finds them all in place.
void settings(std::int32_t volume, std::int32_t balance, std::int32_t limiter, std::int32_t swap,
              std::int32_t autovol) {
    put(cfg::MixerControl, limiter);
    put(cfg::Swapchan, swap);
    put(cfg::AutoVolume, autovol);
    put(cfg::SoundLimitVol, 0);
    put(cfg::Displaymode, 0);
    mixer_set_by_name(nullptr, "MIX_BALANCE", MXS_SET, balance);
    mixer_set_by_name(nullptr, "MIX_VOLUME", MXS_SET, volume);
    mixer_apply_settings();
}

void BM_memcpy_block(benchmark::State& state) {
    std::vector<std::uint8_t> src(kSamples * 2, 1), dst(kSamples * 2);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        // These two barriers make the compiler treat the copied bytes as observed; without them it
        // could drop the repeated copies.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kSamples);
}

void BM_mixer_neutral(benchmark::State& state) {
    settings(100, 0, 1, 0, 0);
    bench::mixer_chain(44100, 44100, 30000, 997, 997).run(state);
}

void BM_mixer_volume80(benchmark::State& state) {
    settings(80, 0, 1, 0, 0);
    bench::mixer_chain(44100, 44100, 30000, 997, 997).run(state);
}

void BM_mixer_limiter200(benchmark::State& state) {
    settings(200, 0, 1, 0, 0);
    bench::mixer_chain(44100, 44100, 30000, 997, 997).run(state);
}

void BM_mixer_all_levels(benchmark::State& state) {
    settings(200, -30, 1, 1, 1);
    bench::mixer_chain(44100, 44100, 30000, 997, 997).run(state);
    // Back to the neutral levels, so that balance, swap and automatic volume do not carry over to
    // a later user of the global settings.
    settings(100, 0, 1, 0, 0);
}

BENCHMARK(BM_memcpy_block);
BENCHMARK(BM_mixer_neutral);
BENCHMARK(BM_mixer_volume80);
BENCHMARK(BM_mixer_limiter200);
BENCHMARK(BM_mixer_all_levels);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::time_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    bench::print_sample_rates(
        rep, {"BM_memcpy_block", "memcpy of the block", 22, 1, kSamples},
        {"BM_mixer_neutral", "BM_mixer_volume80", "BM_mixer_limiter200", "BM_mixer_all_levels"});
    return 0;
}
