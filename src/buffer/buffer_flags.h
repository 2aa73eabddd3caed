#pragma once
// play_frame::buffer_flags: the read-ahead buffer's type and state.
#include <cstdint>

namespace korvane {

enum buffer_flag : std::uint32_t {
    BF_TYPE_MASK = 0x0f,
    BF_TYPE_DIRECT = 0x0,
    BF_TYPE_WHOLE = 0x4,
    BF_TYPE_RING = 0x8,
    BF_FILL_LIMIT = 0x20,
    BF_LOCKED = 0x40,      // shared with the decoding thread
    BF_FILL_IDLE = 0x100,  // the last fill reached the end of the data
    BF_SEEK_RESETS = 0x200,
    BF_PRELOADED = 0x400,  // holds a preloaded next song
    BF_PRELOAD_TRIED = 0x800,
    BF_UNSEEKABLE = 0x1000,
    BF_FOREIGN_HANDLE = 0x2000,
    BF_REFILLING = 0x4000,
    BF_OWN_READER = 0x100000,  // the input's own thread fills the buffer
    BF_DIRECT_SEEK = 0x200000,
};

}  // namespace korvane
