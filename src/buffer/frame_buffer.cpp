/*
 * Drops a frame's file handle without closing it and empties the ring, leaving lock, drive and
 * allocated buffer untouched.
 */
#include "buffer/frame_buffer.h"

namespace korvane {

void frame_buffer::reset_buffer_positions() {
    file_type.store(0, std::memory_order_release);
    file_size = file_pos = 0;
    buffer_flags.store(0, std::memory_order_release);
    get_pos = put_pos = back_bytes = 0;
    ahead_bytes.store(0, std::memory_order_release);
    pending_seek = -1;
    file_handle = nullptr;
}

}  // namespace korvane
