#pragma once
// The crossfader stage: weights the fading songs' blocks and mixes the old song (in the
// partner frame) into the new one while both play.
#include <cstdint>

#include "mixer/mixer.h"

namespace korvane {

// Weights are in 1/128.
inline constexpr std::int32_t CROSSFADE_UNITY = 128;

// The fade-out weight of the old song's block `pos`: unity without the fade-out type, 0 from
// the fade-out end on, else the remaining part of the fade. A fade of length 0 never divides.
std::int32_t crossfade_weight_out(const crossfade_view& cf, std::int64_t pos);
// The fade-in weight of the new song's block `pos` whose section begins at `start`.
std::int32_t crossfade_weight_in(const crossfade_view& cf, std::int64_t pos, std::int64_t start);

// Stage 2 of the mixer: the current frame's block, weighted and mixed with the partner's.
// The positions come with the block (m.place); the mixer reads only the published view of the
// crossfade, never the record the playback thread keeps changing.
void crossfader_process(mixer_frame& m);

}  // namespace korvane
