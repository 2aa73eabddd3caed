// The mixer chain on 1152-frame stereo blocks against a plain memcpy of the same block:
// the neutral path, float conversion with a volume, the limiter, and every level function.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_report.h"
#include "config/settings.h"
#include "core/main_state.h"
#include "input/input.h"
#include "mixer/mixer.h"
#include "output/output.h"

namespace {

using namespace korvane;

constexpr std::uint32_t kFrames = 1152;
constexpr std::uint32_t kSamples = kFrames * 2;

struct chain {
    std::unique_ptr<main_state> ms = std::make_unique<main_state>();
    crossfade_settings cf;
    output_info out;
    std::vector<std::uint8_t> in;

    chain() {
        main_state_wire(*ms, cf, &out);
        play_frame& fr = ms->frames[0];
        fr.infile = std::make_unique<input_info>();
        decoder_info& d = fr.infile->decoder;
        d.rate = 44100;
        d.channels = 2;
        d.bits = 16;
        d.bytes_per_sample = 2;
        d.samples_per_block = kFrames;
        out.freq_card = 44100;
        out.channels_card = 2;
        out.card_bytes = 2;
        out.bits_card = 16;
        mixer_setup_frame(*ms, out, fr);
        in.resize(kSamples * 2);
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            const auto s = static_cast<std::int16_t>(
                std::lrint(30000 * std::sin(2 * M_PI * 997.0 * i / 44100.0)));
            std::memcpy(&in[i * 4], &s, 2);
            std::memcpy(&in[i * 4 + 2], &s, 2);
        }
    }
    void block() {
        play_frame& fr = ms->frames[0];
        mixer_input(fr, in, kSamples);
        mixer_stage1(fr);
        mixer_stage2(fr, out);
        benchmark::DoNotOptimize(out.pcm_buffer);
        mixer_end_block(fr);
    }
};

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

void run(benchmark::State& state, chain& c) {
    for (auto _ : state) c.block();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kSamples);
}

void BM_memcpy_block(benchmark::State& state) {
    std::vector<std::uint8_t> src(kSamples * 2, 1), dst(kSamples * 2);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kSamples);
}

void BM_mixer_neutral(benchmark::State& state) {
    settings(100, 0, 1, 0, 0);
    chain c;
    run(state, c);
}

void BM_mixer_volume80(benchmark::State& state) {
    settings(80, 0, 1, 0, 0);
    chain c;
    run(state, c);
}

void BM_mixer_limiter200(benchmark::State& state) {
    settings(200, 0, 1, 0, 0);
    chain c;
    run(state, c);
}

void BM_mixer_all_levels(benchmark::State& state) {
    settings(200, -30, 1, 1, 1);
    chain c;
    run(state, c);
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
