#pragma once
// The buffered file operations through which every parser reads its input, and the
// read-ahead ring of a frame. The state lives in frame_buffer (file_pos, buffer, ring
// positions, buffer_flags); the one table of operations is buffered_ops().
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "config/settings.h"
#include "sched/soft_lock.h"

namespace korvane {

struct frame_buffer;

// Results of the buffered operations.
enum buffered_result : int {
    BFE_SEEK_RANGE = -110,   // seek outside the file or unknown whence
    BFE_NOT_IN_RING = -111,  // target not inside the ring
    BFE_POSITION = -112,     // positioning the file failed
    BFE_INVALID = -120,      // null frame, null buffer, zero length
    BFE_NO_ROOM = -201,      // no room in the buffer
    // The frame's lock stayed held elsewhere: nothing was touched, the caller tries again.
    BFE_BUSY = LOCK_ERR_TIMEOUT,
};

// Open modes understood here beside the drive's (drive/drive.h).
inline constexpr std::uint32_t BFO_LOAD = 0x20000000;    // prepare the buffer (buffer_load)
inline constexpr std::uint32_t BFO_WRITE_MODES = 0x30b;  // writing and special modes
inline constexpr std::uint32_t BFO_OWN_OPEN_MODES = 0x103;

// Prebuffertype fields: PBT_* in config/settings.h.

// Bufferblocks limits: BUFFER_BLOCKS_* in config/settings.h.
inline constexpr std::int32_t RING_BLOCK_MIN = 32768;
// The ring never grows past this; sizes are computed in 64 bits and capped here.
inline constexpr std::int64_t RING_MAX_BYTES = std::int64_t{1} << 30;
inline constexpr std::int64_t WHOLE_FILE_DEFAULT_CAP = std::int64_t{512} << 20;

struct buffered_file_ops {
    int (*open)(frame_buffer* f, std::string_view name, std::uint32_t mode, std::int32_t block_size);
    void (*close)(frame_buffer* f);
    std::int32_t (*read)(frame_buffer* f, void* buffer, std::int32_t length);
    std::int32_t (*write)(frame_buffer* f, const void* buffer, std::int32_t length);
    std::int64_t (*seek)(frame_buffer* f, std::int64_t offset, int whence);
    std::int64_t (*tell)(frame_buffer* f);
    std::int64_t (*length)(frame_buffer* f);
    int (*eof)(frame_buffer* f);
    int (*control)(frame_buffer* f, std::uint32_t request, void* value);
    std::int32_t (*read_span)(frame_buffer* f, void* buffer, std::int32_t length);
    std::uint32_t (*get_byte)(frame_buffer* f);
    std::uint32_t (*get_le16)(frame_buffer* f);
    std::uint32_t (*get_le24)(frame_buffer* f);
    std::uint32_t (*get_le32)(frame_buffer* f);
    std::uint64_t (*get_le64)(frame_buffer* f);
    std::uint32_t (*get_be16)(frame_buffer* f);
    std::uint32_t (*get_be24)(frame_buffer* f);
    std::uint32_t (*get_be32)(frame_buffer* f);
    std::uint64_t (*get_be64)(frame_buffer* f);
    std::int32_t (*put_byte)(frame_buffer* f, std::uint32_t v);
    std::int32_t (*put_le16)(frame_buffer* f, std::uint32_t v);
    std::int32_t (*put_le24)(frame_buffer* f, std::uint32_t v);
    std::int32_t (*put_le32)(frame_buffer* f, std::uint32_t v);
    std::int32_t (*put_le64)(frame_buffer* f, std::uint64_t v);
    std::int32_t (*put_be16)(frame_buffer* f, std::uint32_t v);
    std::int32_t (*put_be24)(frame_buffer* f, std::uint32_t v);
    std::int32_t (*put_be32)(frame_buffer* f, std::uint32_t v);
    std::int32_t (*put_be64)(frame_buffer* f, std::uint64_t v);
};

// The one table; every frame's file_ops points to it.
const buffered_file_ops& buffered_ops();

// What the read-ahead needs from the rest of the player. Set once at start-up (before the
// worker threads run); absent members mean: not playing, nothing to stop or start, and
// never aborted.
struct readahead_hooks {
    std::function<bool()> output_playing;
    std::function<void()> stop_output;
    // "request the output start" (the playback cycle starts it).
    std::function<void()> start_output;
    // Polled during the whole-file load: true when ESC was pressed (and consumes the key).
    std::function<bool()> abort_requested;
};
void readahead_set_hooks(readahead_hooks hooks);
// Files larger than this are not loaded whole; they are played through the ring.
void readahead_set_whole_file_cap(std::int64_t bytes);
std::int64_t readahead_whole_file_cap();

// Marks, for the calling thread, that it holds the frame's lock (the decoding pass holds it
// around the whole input read): the ring's own guard inside that read must not wait for the
// lock again, which would stall every read until the lock's timeout.
class ring_lock_held {
  public:
    explicit ring_lock_held(const frame_buffer& frame);
    ~ring_lock_held();
    ring_lock_held(const ring_lock_held&) = delete;
    ring_lock_held& operator=(const ring_lock_held&) = delete;

  private:
    const frame_buffer* previous_;
};

// Takes a frame's lock (waiting at most timeout_ms) and, while it holds it, marks the frame as
// held by this thread (ring_lock_held): whatever runs under it (a read, a seek, the close) may
// guard the ring without waiting for the lock it already has. A caller that does not own it
// touches nothing of the frame and tries again later. Inside this thread's own frame_lock of
// the same frame it owns the frame at once and takes nothing.
class frame_lock {
  public:
    frame_lock(frame_buffer& frame, int timeout_ms);
    ~frame_lock() { unlock(); }
    frame_lock(const frame_lock&) = delete;
    frame_lock& operator=(const frame_lock&) = delete;
    bool owns() const { return result_ == 0; }
    // 0, or the soft_lock's code (LOCK_ERR_TIMEOUT when it stayed held).
    int result() const { return result_; }
    void unlock();

  private:
    soft_lock* lock_;
    int result_;
    bool nested_ = false;  // inside this thread's own frame_lock of the frame: nothing taken
    std::optional<ring_lock_held> held_;
};

// The longest time a caller waited for a frame's lock (taken or given up), in microseconds,
// since the start or the last reset.
std::uint64_t frame_lock_longest_wait_us();
void frame_lock_reset_longest_wait();

// 1 when nothing needed reading or the end was reached, 0 after a full block was read,
// BFE_BUSY when the frame's lock stayed held elsewhere (the fill is to be tried again).
int buffer_fill(frame_buffer& frame, int blocking);
// The fill step of the playback cycle for the current frame, with the stream policy: as
// buffer_fill, or BUFFER_STREAM_ENDED when a stream that was refilling has ended (the cycle
// then goes on to the next song).
inline constexpr int BUFFER_STREAM_ENDED = 2;
int buffer_fill_step(frame_buffer& frame);
int buffer_fill_partner(frame_buffer& frame);
// Fills the ring until it holds `bytes` ahead (a stream's prebuffer at its start), with at
// most bytes / block size + 32 fills, each waiting for the drive's data. The bytes then ahead.
std::int64_t buffer_prebuffer(frame_buffer& frame, std::int64_t bytes);
// Gives the frame a ring of at least `blocks` blocks. 1 / 0.
int buffer_alloc(frame_buffer& frame, int blocks);
// Prepares the frame's buffer according to Prebuffertype. 1 / 0. A frame that is not the
// playing one (frame_buffer::playing) leaves the playing frame's buffer alone.
int buffer_load(frame_buffer& frame);
// Stores data made in memory into the ring; bytes stored or an error.
std::int32_t buffer_append(frame_buffer& frame, const void* data, std::int32_t length);

}  // namespace korvane
