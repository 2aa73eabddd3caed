#pragma once
// The crossfader stage: weights the fading songs' blocks and mixes the old song (in the
// partner frame) into the new one while both play.
#include <cstdint>

namespace korvane {

struct crossfade_settings;
struct mixer_frame;

// Weights are in 1/128.
inline constexpr std::int32_t CROSSFADE_UNITY = 128;

// The fade-out weight of the old song's block `pos`: unity without the fade-out type, 0 from
// the fade-out end on, else the remaining part of the fade. A fade of length 0 never divides.
std::int32_t crossfade_weight_out(const crossfade_settings& cf, std::int64_t pos);
// The fade-in weight of the new song's block `pos` whose section begins at `start`.
std::int32_t crossfade_weight_in(const crossfade_settings& cf, std::int64_t pos,
                                 std::int64_t start);
// The fading phase bits of a crossfade state.
enum crossfade_phase : std::uint32_t { XP_OUT = 0x1, XP_IN = 0x2 };
std::uint32_t crossfade_phase_of(int state);

// The settings the crossfader works with, handed over by the one writer of the crossfade
// record (crossfade_control) while the output timer thread is held off. The mixer reads only
// this copy, never the record the playback thread keeps changing.
void crossfader_publish(const crossfade_settings& cf);
crossfade_settings crossfader_published();

// Stage 2 of the mixer: the current frame's block, weighted and mixed with the partner's.
void crossfader_process(mixer_frame& m);

}  // namespace korvane
