#pragma once
// The file and read-ahead part of a play frame: the open file, its drive and the ring the
// parsers read through. The input, the mixer and the core build the rest of the frame on it.
#include <atomic>
#include <cstdint>
#include <vector>

#include "buffer/buffer_flags.h"
#include "sched/soft_lock.h"

namespace korvane {

struct buffered_file_ops;
struct mounted_drive;

// frame_buffer::file_type
enum frame_file_type : std::uint32_t {
    FFT_NO_TAG_WRITE = 0x01,
    FFT_OPENED = 0x02,
    FFT_NOT_DECODED = 0x04,  // set before opening, cleared by a successful open
    FFT_STREAM = 0x08,
    FFT_MODULE = 0x10,
};

// Owner: the playback cycle's thread (the main thread with Intsoundcfg 0), which opens,
// fills and closes the file. Shared with the thread that decodes (the output timer thread
// with Intsoundcfg bit 0) while BF_LOCKED is set; then `lock` guards the file and ring groups
// below, and a thread that did not get it touches neither.
struct frame_buffer {
    frame_buffer() = default;
    frame_buffer(const frame_buffer&) = delete;
    frame_buffer& operator=(const frame_buffer&) = delete;

    // Wiring: set once at start-up, before any worker thread runs, then read-only.
    int id = 0;
    // The other frame of the pair (itself for the info frame): a ring that cannot be
    // allocated takes the partner's, and loading a song whole frees the partner's buffer.
    frame_buffer* ring_partner = nullptr;
    // The frame's lock, see above. Its word is atomic by construction.
    soft_lock lock;

    // The frame the output plays (the other one of the pair gets the next song meanwhile and
    // must leave this one's buffer alone). Set by the owner when the frames swap roles.
    std::atomic<bool> playing{false};

    // What is open: written by the owner on open and close, read by any thread.
    std::atomic<std::uint32_t> file_type{0};

    // The file: the owner, or the holder of `lock` while BF_LOCKED.
    std::int64_t file_size = 0;
    std::int64_t file_pos = 0;
    mounted_drive* drive = nullptr;
    const buffered_file_ops* file_funcs = nullptr;  // a parser's own low-level functions
    void* file_handle = nullptr;
    std::uint64_t wait_deadline = 0;
    const buffered_file_ops* file_ops = nullptr;  // what the parsers read through
    std::int32_t last_error = 0;

    // The ring: the owner, or the holder of `lock` while BF_LOCKED. The flags word is changed
    // by single atomic read-modify-writes only.
    std::atomic<std::uint32_t> buffer_flags{0};
    std::vector<std::uint8_t> buffer;  // buffer_size + 32 bytes
    std::int32_t block_size = 0;
    std::int32_t buffer_size = 0;
    std::int32_t get_pos = 0;
    std::int32_t put_pos = 0;
    std::int32_t back_bytes = 0;
    // Also read by the display without the lock: atomic, so a glance at the fill level never
    // races with the ring's owner.
    std::atomic<std::int32_t> ahead_bytes{0};
    std::int64_t pending_seek = -1;

    bool has_flag(std::uint32_t bits) const {
        return (file_type.load(std::memory_order_acquire) & bits) != 0;
    }
    bool is_stream() const { return has_flag(FFT_STREAM); }
    // A real opened file: opened and decodable.
    bool is_real_file() const {
        const std::uint32_t t = file_type.load(std::memory_order_acquire);
        return (t & (FFT_OPENED | FFT_MODULE)) != 0 && (t & FFT_NOT_DECODED) == 0;
    }
    bool buffer_has(std::uint32_t bits) const {
        return (buffer_flags.load(std::memory_order_acquire) & bits) != 0;
    }
    // No file and an empty ring position (the buffer itself is kept).
    void reset_buffer_positions();
};

}  // namespace korvane
