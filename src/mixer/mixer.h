#pragma once
// The mixer: takes the decoded PCM of a frame block by block and turns it into the output's
// sample format.
#include <cstdint>
#include <span>
#include <vector>

#include "core/soft_lock.h"

namespace korvane {

struct main_state;
struct play_frame;
struct output_info;

struct mixer_frame {
    play_frame* frame = nullptr;
    output_info* output = nullptr;
    soft_lock lock;
    std::uint32_t active_mask = 0;
    // Input format of the block
    std::uint32_t in_rate = 0, in_channels = 0, in_bytes = 0;
    bool in_float = false;
    // Output format
    std::uint32_t out_rate = 0, out_channels = 0, out_bytes = 0;
    bool out_float = false;
    // Samples of the block being gathered (input format, all channels)
    std::vector<std::uint8_t> block;
    std::uint32_t block_samples = 0;
    std::uint32_t block_capacity = 0;  // samples per block x channels
    // The block in the output format
    std::vector<std::uint8_t> out_block;
    std::uint32_t out_samples = 0;
};

// The main mixer record.
struct mixer_main {
    std::uint32_t flags = 0;
    std::uint8_t* out_block = nullptr;
    std::uint32_t out_size = 0;
};

// Prepares the frame's mixer for its (newly opened) input. False when nothing can be mixed.
bool mixer_setup_frame(main_state& ms, output_info& out, play_frame& frame);
// Offers decoded samples (all channels); returns how many were taken. Fewer than offered
// means the block is full.
std::uint32_t mixer_input(play_frame& frame, std::span<const std::uint8_t> data, std::uint32_t samples);
bool mixer_block_complete(const play_frame& frame);
// Per-block processing of the gathered samples; returns the sample count.
std::uint32_t mixer_stage1(play_frame& frame);
// Converts the block to the output format and hands it to the output record.
void mixer_stage2(play_frame& frame, output_info& out);
// Prepares the next block (samples kept over move to the start).
void mixer_end_block(play_frame& frame);
void mixer_reset(play_frame& frame);

}  // namespace korvane
