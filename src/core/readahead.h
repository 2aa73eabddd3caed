#pragma once
// The buffered file operations and the read-ahead ring of a frame.
#include <cstdint>

namespace korvane {

struct main_state;
struct play_frame;

// 1 when nothing needed reading or the end was reached, 0 after a block was read.
int buffer_fill(play_frame& frame, int blocking);
// The fill step of the playback cycle for the current frame, with the stream policy.
int buffer_fill_step(main_state& ms, play_frame& frame);
int buffer_fill_partner(play_frame& frame);
int buffer_alloc(main_state& ms, play_frame& frame, int blocks);
int buffer_load(main_state& ms, play_frame& frame);

}  // namespace korvane
