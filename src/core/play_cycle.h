#pragma once
// The playback cycle: opening and starting songs, decoding and mixing blocks, and turning
// end-of-song and user requests into song changes.
#include <cstdint>

namespace korvane {

struct main_state;
struct output_info;
struct play_frame;
struct entry_ref;

// Open modes of a song opened for playing.
inline constexpr std::uint32_t PLAY_OPEN_MODE = 0x20800000;

void main_cycle(main_state& ms);
void start_song(main_state& ms);
void song_change_control(main_state& ms);
int switch_to_index(main_state& ms, const entry_ref& entry);
// Decodes, mixes and writes one block of the current frame (and of the partner during a
// crossfade). Returns 0, or the input's code (-1 .. -5).
int decode_block(output_info& out);
void stop_playback(main_state& ms, int mode);
void play_pause(main_state& ms);
void start_playing(main_state& ms);
void stop_output(main_state& ms, int mode);
bool cycle_may_sleep(main_state& ms);
// How long the cycle sleeps after a pass: -1 = not at all, else milliseconds (0 = yield).
int cycle_sleep_ms(main_state& ms);

// Opens a playlist entry into a frame for playing. 0 or a negative code.
int frame_open_entry(main_state& ms, play_frame& frame, const entry_ref& entry);
// Closes a frame later, on the playback thread (a one-shot timer entry).
void frame_close_deferred(play_frame& frame);
// Closes a frame at once under its lock: 0, or LOCK_ERR_TIMEOUT when the lock stayed held
// elsewhere (nothing was closed; the caller tries again).
int frame_close_now(play_frame& frame);

// The main_state the decoding entry and the cycle work on.
void play_cycle_bind(main_state& ms);

}  // namespace korvane
