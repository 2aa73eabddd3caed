// The mixer chain with the effects on (speed, the software tone filter, surround, and the rate
// conversion) against the neutral chain measured in the same run, in samples per second of
// input on 1152-frame stereo blocks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench_report.h"
#include "config/settings.h"
#include "mixer/mixer.h"
#include "mixer_chain.h"

namespace {

using namespace korvane;

constexpr std::uint32_t kSamples = bench::kChainSamples;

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

struct effect_case {
    const char* name;
    std::int32_t speed, bass, treble, surround;
    std::int32_t mixer_control = 1;
    std::uint32_t in_rate = 44100;
};

const effect_case kCases[] = {
    {"BM_neutral", 100, 100, 100, 100},
    {"BM_speed_130", 130, 100, 100, 100},
    {"BM_rate_48000_to_44100", 100, 100, 100, 100, 1, 48000},
    {"BM_tone_bass_treble", 100, 136, 148, 100},
    {"BM_surround_wide", 100, 100, 100, 250},
    {"BM_speed_tone_surround", 130, 136, 148, 250},
    // The same without the peak limiter, which the tone and surround switch on by themselves.
    {"BM_speed_tone_surround_no_limiter", 130, 136, 148, 250, 0},
};

void BM_effects(benchmark::State& state, const effect_case& c) {
    effects(c.speed, c.bass, c.treble, c.surround, c.mixer_control);
    bench::mixer_chain(c.in_rate, 44100, 12000, 997, 443).run(state);
    effects(100, 100, 100, 100);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> names;
    for (const effect_case& c : kCases) {
        benchmark::RegisterBenchmark(c.name, BM_effects, c);
        names.push_back(c.name);
    }
    benchmark::Initialize(&argc, argv);
    bench::time_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    bench::print_sample_rates(rep, {"BM_neutral", "the neutral chain", 34, 2, kSamples}, names);
    return 0;
}
