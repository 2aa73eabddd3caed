// The mixer while two songs crossfade (both blocks converted, weighted and mixed) against one
// song through the neutral chain measured in the same run, in samples per second of output on
// 1152-frame stereo blocks.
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
#include "core/play_cycle.h"
#include "core/seek.h"
#include "input/input.h"
#include "mixer/crossfader.h"
#include "mixer/mixer.h"
#include "output/output.h"

namespace {

using namespace korvane;

// Pushes generated tones block by block through the mixer, with one song neutral, one song fading
// out, or two songs crossfading. The player holds a current frame and its partner, each with its
// own mixer, and block() takes one output block through them. Neutral settings are applied before
// a player is built, and crossfade_run then sets the fade state and puts it back afterwards. main
// collects the times by benchmark name and prints rates relative to the neutral run.
constexpr std::uint32_t kFrames = 1152;
// Counts both channels: 2304 samples, or 4608 bytes at 16 bits.
constexpr std::uint32_t kSamples = kFrames * 2;

std::vector<std::uint8_t> tone(double freq) {
    std::vector<std::uint8_t> in(kSamples * 2);
    for (std::uint32_t i = 0; i < kSamples; ++i) {
        // i / 2 is an integer division, so both channels of a frame get the same value: samples 2
        // and 3 are both frame 1. The peak of 12000 leaves room for two tones, 24000 in sum.
        const auto v = static_cast<std::int16_t>(
            std::lrint(12000 * std::sin(2 * M_PI * freq * (i / 2) / 44100.0)));
        std::memcpy(&in[i * 2], &v, 2);
    }
    return in;
}

struct player {
    std::unique_ptr<main_state> ms = std::make_unique<main_state>();
    crossfade_settings cf;
    output_info out;
    std::vector<std::uint8_t> a = tone(450), b = tone(1000);

    player() {
        main_state_wire(*ms, cf, &out);
        out.freq_card = 44100;
        out.channels_card = 2;
        out.card_bytes = 2;
        out.bits_card = 16;
        // Both frames get the card's own format, 44100 Hz, stereo, 16 bits. The decoder fields and
        // the output have to be filled in before frame_setup_mixer, which is given both.
        for (play_frame* f : {ms->current_frame, ms->current_frame->partner}) {
            f->infile = std::make_unique<input_info>();
            decoder_info& d = f->infile->decoder;
            d.rate = 44100;
            d.channels = 2;
            d.bits = 16;
            d.bytes_per_sample = 2;
            d.samples_per_block = kFrames;
            frame_setup_mixer(*ms, out, *f);
        }
    }
    void block(bool both) {
        play_frame& f = *ms->current_frame;
        play_frame& p = *f.partner;
        // The partner's block goes through stage 1 before the current frame's stage 2, the single
        // call that is given the output. Blocks are ended after that, and the partner's only if it
        // was given input.
        if (both) {
            mixer_input(*p.mixer, a, kSamples);
            mixer_stage1(*p.mixer);
        }
        mixer_input(*f.mixer, b, kSamples);
        mixer_stage1(*f.mixer);
        mixer_stage2(*f.mixer, out, frame_place(f));
        benchmark::DoNotOptimize(out.pcm_buffer);
        mixer_end_block(*f.mixer);
        if (both) mixer_end_block(*p.mixer);
    }
};

void neutral_settings() {
    put(cfg::MixerControl, 1);
    put(cfg::SoundLimitVol, 0);
    put(cfg::Displaymode, 0);
    // Comes after the puts, so that it applies the new values.
    mixer_apply_settings();
}

void BM_neutral(benchmark::State& state) {
    neutral_settings();
    player pl;
    for (auto _ : state) pl.block(false);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kSamples);
}

void crossfade_run(benchmark::State& state, int xf_state) {
    neutral_settings();
    player pl;
    crossfade_settings cf;
    cf.type = 3;
    cf.out_length = 250;
    cf.in_length = 200;
    cf.fade_out_start = 0;
    cf.fade_out_end = 250;
    cf.fade_length = 250;
    // The fade is set in three places: the state in main_state, the view published to the mixer,
    // and the MIX_CROSSFADER switch below. All three go back to XF_NONE at the end.
    pl.ms->crossfade_state.store(xf_state);
    crossfader_publish(pl.ms->mixer, crossfade_view_of(cf, xf_state));
    // block() does not move these positions, so each iteration is weighted at the same point of
    // the fade: 50 lies inside the fade-out of 0 to 250, and 120 inside the lead-in of 200.
    pl.ms->current_frame->frame_num.store(50);
    pl.ms->current_frame->partner->frame_num.store(120);
    mixer_set_by_name(nullptr, "MIX_CROSSFADER", MXS_SET, xf_state);
    const bool both = xf_state == XF_BOTH;
    for (auto _ : state) pl.block(both);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kSamples);
    // The switch is set without naming a player, so it is put back here and not left for the next
    // benchmark.
    mixer_set_by_name(nullptr, "MIX_CROSSFADER", MXS_SET, XF_NONE);
    pl.ms->crossfade_state.store(XF_NONE);
    crossfader_publish(pl.ms->mixer, crossfade_view_of(cf, XF_NONE));
}

// One song fading out: the conversion and the peak limiter the crossfade switches on, with
// one block to weight; the difference to both songs is the second song and the mix.
void BM_fade_out_only(benchmark::State& state) {
    crossfade_run(state, XF_FADE_OUT);
}
void BM_crossfade_both(benchmark::State& state) {
    crossfade_run(state, XF_BOTH);
}

// These keep the default unit, because print_sample_rates takes the times as nanoseconds.
BENCHMARK(BM_neutral);
BENCHMARK(BM_fade_out_only);
BENCHMARK(BM_crossfade_both);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::time_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    // A block of 2304 samples in 4608 ns would print as 500.0 Msamples/s. Nothing is printed if
    // BM_neutral was filtered out.
    bench::print_sample_rates(rep, {"BM_neutral", "the neutral chain", 20, 2, kSamples},
                              {"BM_neutral", "BM_fade_out_only", "BM_crossfade_both"});
    if (const auto both = rep.ratio("BM_crossfade_both", "BM_fade_out_only"))
        std::printf("both songs take %.2f x the time of one fading song\n", *both);
    return 0;
}
