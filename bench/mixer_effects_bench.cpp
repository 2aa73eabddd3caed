// The mixer chain with the effects on (speed, the software tone filter, surround, and the rate
// conversion) against the neutral chain measured in the same run, in samples per second of
// input on 1152-frame stereo blocks.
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

    explicit chain(std::uint32_t in_rate, std::uint32_t out_rate) {
        main_state_wire(*ms, cf, &out);
        play_frame& fr = ms->frames[0];
        fr.infile = std::make_unique<input_info>();
        decoder_info& d = fr.infile->decoder;
        d.rate = in_rate;
        d.channels = 2;
        d.bits = 16;
        d.bytes_per_sample = 2;
        d.samples_per_block = kFrames;
        out.freq_card = out_rate;
        out.channels_card = 2;
        out.card_bytes = 2;
        out.bits_card = 16;
        mixer_setup_frame(*ms, out, fr);
        in.resize(kSamples * 2);
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            const auto l = static_cast<std::int16_t>(
                std::lrint(12000 * std::sin(2 * M_PI * 997.0 * i / in_rate)));
            const auto r = static_cast<std::int16_t>(
                std::lrint(12000 * std::sin(2 * M_PI * 443.0 * i / in_rate)));
            std::memcpy(&in[i * 4], &l, 2);
            std::memcpy(&in[i * 4 + 2], &r, 2);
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

void effects(std::int32_t speed, std::int32_t bass, std::int32_t treble, std::int32_t surround,
             std::int32_t mixer_control = 1) {
    put(cfg::MixerControl, mixer_control);
    put(cfg::SoundLimitVol, 0);
    put(cfg::Displaymode, 0);
    mixer_set_by_name(nullptr, "MIX_SPEED", MXS_SET, speed);
    mixer_set_by_name(nullptr, "MIX_TONE_BASS", MXS_SET, bass);
    mixer_set_by_name(nullptr, "MIX_TONE_TREBLE", MXS_SET, treble);
    mixer_set_by_name(nullptr, "MIX_SURROUND", MXS_SET, surround);
    put(mixer_loudness, 0);
    mixer_apply_settings();
}

void run(benchmark::State& state, chain& c) {
    for (auto _ : state) c.block();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kSamples);
}

void BM_neutral(benchmark::State& state) {
    effects(100, 100, 100, 100);
    chain c(44100, 44100);
    run(state, c);
}

void BM_speed_130(benchmark::State& state) {
    effects(130, 100, 100, 100);
    chain c(44100, 44100);
    run(state, c);
}

void BM_rate_48000_to_44100(benchmark::State& state) {
    effects(100, 100, 100, 100);
    chain c(48000, 44100);
    run(state, c);
}

void BM_tone_bass_treble(benchmark::State& state) {
    effects(100, 136, 148, 100);
    chain c(44100, 44100);
    run(state, c);
}

void BM_surround_wide(benchmark::State& state) {
    effects(100, 100, 100, 250);
    chain c(44100, 44100);
    run(state, c);
}

void BM_speed_tone_surround(benchmark::State& state) {
    effects(130, 136, 148, 250);
    chain c(44100, 44100);
    run(state, c);
    effects(100, 100, 100, 100);
}

// The same without the peak limiter, which the tone and surround switch on by themselves.
void BM_speed_tone_surround_no_limiter(benchmark::State& state) {
    effects(130, 136, 148, 250, 0);
    chain c(44100, 44100);
    run(state, c);
    effects(100, 100, 100, 100);
}

BENCHMARK(BM_neutral);
BENCHMARK(BM_speed_130);
BENCHMARK(BM_rate_48000_to_44100);
BENCHMARK(BM_tone_bass_treble);
BENCHMARK(BM_surround_wide);
BENCHMARK(BM_speed_tone_surround);
BENCHMARK(BM_speed_tone_surround_no_limiter);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::time_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    bench::print_sample_rates(
        rep, {"BM_neutral", "the neutral chain", 34, 2, kSamples},
        {"BM_neutral", "BM_speed_130", "BM_rate_48000_to_44100", "BM_tone_bass_treble",
         "BM_surround_wide", "BM_speed_tone_surround", "BM_speed_tone_surround_no_limiter"});
    return 0;
}
