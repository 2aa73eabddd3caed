#pragma once
// Seeking, crossfade state and the start position of a song.
#include <cstdint>

#include "mixer/mixer.h"

namespace korvane {

struct main_state;
struct play_frame;
struct entry_ref;
struct playlist_entry;

enum crossfade_state_value : int {
    XF_NONE = 0,
    XF_FADE_OUT = 1,
    XF_FADE_IN = 2,
    XF_BOTH = 3,
    XF_COMMON = 4,
    XF_POINT = 5,
};

void seek_handler(main_state& ms);
void crossfade_control(main_state& ms, int kind);
void crossfade_cancel(main_state& ms);
void crossfade_on_decoder_end(main_state& ms);
int crossfade_possible(main_state& ms, const entry_ref* entry, bool check_same_file);
void song_section(play_frame& frame, main_state& ms, const playlist_entry* entry);
// The first sample of a section time at that rate. CUE sheets count in frames of 1/75 s that
// whole milliseconds cannot hold: a time that is a CUE frame's, cut to the millisecond, stands
// for that frame exactly.
std::int64_t section_sample(std::int64_t ms, std::int64_t rate);
std::int64_t start_position(play_frame& frame, main_state& ms);
struct crossfade_settings;
void recompute_fade_out_start(main_state& ms);
// The fading phase bits (XP_*) of a crossfade state.
std::uint32_t crossfade_phase_of(int state);
// What the mixer gets to see of a crossfade record in a state.
crossfade_view crossfade_view_of(const crossfade_settings& cf, int state);
// Hands the mixer the crossfade's configuration (type, limit) as the record has it now.
void crossfade_publish_config(main_state& ms);
void recompute_fade_out_start(main_state& ms, crossfade_settings& cf);
// The old song's decoder ended while both songs play. On the output timer thread the state
// change is left to the playback side as a one-shot timer call: the crossfade record has one
// writer. Elsewhere it runs at once.
void crossfade_decoder_end_from_output(main_state& ms);

}  // namespace korvane
