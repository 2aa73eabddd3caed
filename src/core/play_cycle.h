#pragma once
// The playback cycle: opening and starting songs, decoding and mixing blocks, and turning
// end-of-song and user requests into song changes.
#include <cstdint>

#include "mixer/mixer.h"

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
// Switches the current frame to another section of its file in place. 0, LOCK_ERR_TIMEOUT
// when the frame stayed in use elsewhere (tried again at the next song change pass), or a
// negative code when the section cannot be reached so (the song is then opened anew).
int switch_to_index(main_state& ms, const entry_ref& entry);
// Decodes, mixes and writes one block of the current frame (and of the partner during a
// crossfade) to the main state's output. Returns 0, or the input's code (-1 .. -5).
int decode_block(main_state& ms);
// Gives the output what it asks of the player: the decoding of a block for its timer thread,
// the playing song, the lists' files and the blocks played.
void output_wire(main_state& ms, output_info& out);
// Sets the frame's mixer up for its newly opened input, beside the partner frame's. The
// caller holds the decoding thread off. False when nothing can be mixed.
bool frame_setup_mixer(main_state& ms, output_info& out, play_frame& N);
// Where the frame's block stands, as stage 2 of the mixer gets it.
mixer_place frame_place(const play_frame& F);
// Acts on what stage 2 of the mixer reported since the last pass (quiet near the end of the
// song: the next song, or the crossfade point). The cycle's thread, under the song lock.
void follow_mixer_reports(main_state& ms);
// Stops playing and closes both frames. 0, or BFE_BUSY when a frame's lock could not be had:
// the output is stopped then, the frames are left alone and the cycle's next pass stops again.
int stop_playback(main_state& ms, int mode);
void play_pause(main_state& ms);
void start_playing(main_state& ms);
void stop_output(main_state& ms, int mode);
bool cycle_may_sleep(main_state& ms);
// A request for the ordinary timers is waiting (a seek, a skip, a jump, a song change or a
// song to start): whoever runs them comes back after a tick.
bool cycle_has_requests(main_state& ms);
// How long the cycle sleeps after a pass: -1 = not at all, else milliseconds (0 = yield).
int cycle_sleep_ms(main_state& ms);

// Opens a playlist entry into a frame for playing. 0 or a negative code.
int frame_open_entry(main_state& ms, play_frame& frame, const entry_ref& entry);
// Closes a frame later, on the playback thread (a one-shot timer entry).
void frame_close_deferred(play_frame& frame);
// Closes a frame at once under its lock: 0, or LOCK_ERR_TIMEOUT when the lock stayed held
// elsewhere (nothing was closed; the caller tries again).
int frame_close_now(play_frame& frame);

}  // namespace korvane
