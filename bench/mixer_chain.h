#pragma once
// One song's frame through the whole mixer chain on 1152-frame 16-bit stereo blocks, the same
// block of two tones again and again.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/main_state.h"
#include "core/play_cycle.h"
#include "input/input.h"
#include "mixer/mixer.h"
#include "output/output.h"

namespace korvane::bench {

constexpr std::uint32_t kChainFrames = 1152;
constexpr std::uint32_t kChainSamples = kChainFrames * 2;

struct mixer_chain {
    std::unique_ptr<main_state> ms = std::make_unique<main_state>();
    crossfade_settings cf;
    output_info out;
    std::vector<std::uint8_t> in;

    // A sine of `left_hz` on the left and one of `right_hz` on the right, of `amplitude`,
    // decoded at `in_rate` for a card at `out_rate`.
    mixer_chain(std::uint32_t in_rate, std::uint32_t out_rate, double amplitude, double left_hz,
                double right_hz) {
        main_state_wire(*ms, cf, &out);
        play_frame& fr = ms->frames[0];
        fr.infile = std::make_unique<input_info>();
        decoder_info& d = fr.infile->decoder;
        d.rate = in_rate;
        d.channels = 2;
        d.bits = 16;
        d.bytes_per_sample = 2;
        d.samples_per_block = kChainFrames;
        out.freq_card = out_rate;
        out.channels_card = 2;
        out.card_bytes = 2;
        out.bits_card = 16;
        frame_setup_mixer(*ms, out, fr);
        in.resize(kChainSamples * 2);
        for (std::uint32_t i = 0; i < kChainFrames; ++i) {
            const auto l = static_cast<std::int16_t>(
                std::lrint(amplitude * std::sin(2 * M_PI * left_hz * i / in_rate)));
            const auto r = static_cast<std::int16_t>(
                std::lrint(amplitude * std::sin(2 * M_PI * right_hz * i / in_rate)));
            std::memcpy(&in[i * 4], &l, 2);
            std::memcpy(&in[i * 4 + 2], &r, 2);
        }
    }
    void block() {
        play_frame& fr = ms->frames[0];
        mixer_input(*fr.mixer, in, kChainSamples);
        mixer_stage1(*fr.mixer);
        mixer_stage2(*fr.mixer, out, frame_place(fr));
        benchmark::DoNotOptimize(out.pcm_buffer);
        mixer_end_block(*fr.mixer);
    }
    // The benchmark's loop, counting input samples.
    void run(benchmark::State& state) {
        for (auto _ : state) block();
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kChainSamples);
    }
};

}  // namespace korvane::bench
