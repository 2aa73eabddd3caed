#include "core/main_state.h"
#include "core/readahead.h"

namespace korvane {

// A frame without a ring reads directly: there is never anything to fill.
int buffer_fill(play_frame&, int) { return 1; }
int buffer_fill_step(main_state&, play_frame& frame) { return buffer_fill(frame, 0); }
int buffer_fill_partner(play_frame& frame) {
    return frame.buffer_has(BF_OWN_READER) ? 1 : buffer_fill(frame, 0);
}
int buffer_alloc(main_state&, play_frame&, int) { return 1; }
int buffer_load(main_state&, play_frame&) { return 1; }

}  // namespace korvane
