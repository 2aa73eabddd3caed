/*
 * Puts a read-ahead buffer between an open file and the parsers, which read, seek and write
 * through one table of functions. Depending on the buffer type, a read goes straight to the file,
 * is served from a song loaded whole, or takes its bytes from a ring that the fill functions top
 * up block by block. The state rests on one rule: file_pos is where the file stands and the ring's
 * data ends, so the reader's position is file_pos minus ahead_bytes. While BF_LOCKED is set,
 * positions change only under the frame's lock, and a seek that misses the ring is left pending
 * for the next fill.
 */
#include "buffer/readahead.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include "config/settings.h"
#include "buffer/frame_buffer.h"
#include "drive/drive.h"
#include "platform/clock.h"
#include "sched/messages.h"
#include "sched/soft_lock.h"
#include "sched/timer.h"

namespace korvane {
namespace {

// Hooks that are not set count as no output playing, no abort wanted and nothing to stop or start.
// They are plain objects without a lock, so they must be in place before another thread reads
// ahead.
readahead_hooks hooks;
std::atomic<std::int64_t> whole_file_cap{WHOLE_FILE_DEFAULT_CAP};

// Flags that outlive a change of the buffer type. The type bits are left out because each place
// that uses this mask sets the type anew.
constexpr std::uint32_t KEEP_ON_RETYPE =
    BF_SEEK_RESETS | BF_FOREIGN_HANDLE | BF_OWN_READER | BF_DIRECT_SEEK;
// The core's preload bookkeeping survives opening and loading (it is set around them).
constexpr std::uint32_t PRELOAD_BITS = BF_PRELOADED | BF_PRELOAD_TRIED;
// The block size used when the drive reports none.
constexpr std::int32_t DEFAULT_READ_BLOCK = 2048;
constexpr std::int32_t LOAD_READ_SIZE = 32768;

bool playing() {
    return hooks.output_playing && hooks.output_playing();
}
void stop_output() {
    if (hooks.stop_output) hooks.stop_output();
}
void start_output() {
    if (hooks.start_output) hooks.start_output();
}

std::uint32_t flags_of(const frame_buffer* f) {
    return f->buffer_flags.load(std::memory_order_acquire);
}
int type_of(const frame_buffer* f) {
    return static_cast<int>(flags_of(f) & BF_TYPE_MASK);
}
bool has(const frame_buffer* f, std::uint32_t bits) {
    return (flags_of(f) & bits) != 0;
}
void set_flags(frame_buffer* f, std::uint32_t bits) {
    f->buffer_flags.fetch_or(bits, std::memory_order_acq_rel);
}
void clear_flags(frame_buffer* f, std::uint32_t bits) {
    f->buffer_flags.fetch_and(~bits, std::memory_order_acq_rel);
}
bool is_stream(const frame_buffer* f) {
    return f->is_stream();
}
// The cast holds only for a handle that came from the drive. A parser with its own open function
// may keep something else in file_handle.
drive_file* dfile(const frame_buffer* f) {
    return static_cast<drive_file*>(f->file_handle);
}

// The frames whose lock this thread already holds (the current one and, while crossfading, its
// partner), see ring_lock_held.
thread_local const frame_buffer* t_held_frames[2] = {nullptr, nullptr};

// Asked before a lock is taken: a thread that already holds the frame through frame_lock would
// otherwise wait for itself.
bool held_by_this_thread(const frame_buffer* f) {
    return t_held_frames[0] == f || t_held_frames[1] == f;
}

std::atomic<std::uint64_t> g_longest_wait_us{0};

// Raises the maximum without a lock. A failed exchange loads the newer value into seen, so the
// loop ends once another thread has stored a longer wait: with us 800 and seen 500, a store of 900
// from elsewhere makes the exchange fail and the test 800 > 900 stops it.
void note_wait(std::uint64_t us) {
    std::uint64_t seen = g_longest_wait_us.load(std::memory_order_relaxed);
    while (us > seen &&
           !g_longest_wait_us.compare_exchange_weak(seen, us, std::memory_order_relaxed)) {
    }
}

// Takes a frame's lock; a wait for it (a lock found held) counts for the longest wait.
int take_frame_lock(soft_lock* lock, int timeout_ms) {
    // The first try does not wait, so a free lock costs no clock reading. Success and errors other
    // than a timeout go back at once, and only a lock found held is waited for and measured.
    const int first = soft_lock_try(lock);
    if (first != LOCK_ERR_TIMEOUT) return first;
    const std::uint64_t from = platform::clock_us();
    const int r = soft_lock_acquire(lock, timeout_ms);
    note_wait(platform::clock_us() - from);
    return r;
}

// Holds the frame's lock while the buffer is shared with the decoding thread. When it could
// not be taken, owns() is false and the caller leaves the ring alone (it reports BFE_BUSY).
class ring_guard {
  public:
    // A guard does not enter itself in t_held_frames. A second guard on the same shared frame in
    // the same thread would therefore wait for the first, so release one before calling a function
    // that makes its own.
    explicit ring_guard(frame_buffer* f) : f_(f) { lock(); }
    ~ring_guard() { unlock(); }
    ring_guard(const ring_guard&) = delete;
    ring_guard& operator=(const ring_guard&) = delete;
    // True when the ring may be touched: not shared, held by this thread already, or taken.
    bool owns() const { return held_ || !needed_; }
    // May be called again after unlock(), as read_block does around its file read. Whether the
    // lock is needed is worked out anew each time, because BF_LOCKED can have changed in between.
    bool lock() {
        if (held_) return true;
        needed_ = has(f_, BF_LOCKED) && !held_by_this_thread(f_);
        if (needed_) held_ = take_frame_lock(&f_->lock, SOFT_LOCK_DEFAULT_TIMEOUT_MS) == 0;
        return owns();
    }
    // For a shared frame owns() is false from here until lock() succeeds again; for an unshared
    // one it stays true.
    void unlock() {
        if (held_) soft_lock_release(&f_->lock);
        held_ = false;
    }

  private:
    frame_buffer* f_;
    bool held_ = false;
    bool needed_ = false;
};

// ---- low-level file access: the parser's own functions or the drive ----

int ll_control(frame_buffer* f, std::uint32_t cmd, void* value) {
    // The most specific answer comes first: the parser's own control, then the open file, then the
    // drive alone, which can still tell its block and buffer sizes when no file is open.
    if (f->file_funcs && f->file_funcs->control) return f->file_funcs->control(f, cmd, value);
    if (f->file_handle) return drv_file_ioctl(dfile(f), cmd, value, nullptr);
    if (f->drive) return drv_ioctl(f->drive, cmd, value, nullptr);
    return DRV_ERR_MISSING;
}

// The request gets the address of a local copy, so the value is there only for the length of the
// call.
int ll_set(frame_buffer* f, std::uint32_t cmd, std::int32_t value) {
    std::int32_t v = value;
    return ll_control(f, cmd, &v);
}

// Bytes read (0 on end or error); does not move file_pos (callers do, under the lock).
std::int32_t ll_read(frame_buffer* f, void* buf, std::int32_t n) {
    if (!f->file_handle || n <= 0) return 0;
    const std::int32_t r = (f->file_funcs && f->file_funcs->read)
                               ? f->file_funcs->read(f, buf, n)
                               : drv_file_read(dfile(f), buf, static_cast<std::uint32_t>(n));
    // last_error keeps the reason why nothing came: 0 for a plain end, a negative code for a
    // failure. The streaming code tells the two apart by it after the 0 returned here.
    if (r < 1) {
        f->last_error = r;
        return 0;
    }
    f->last_error = 0;
    if (!is_stream(f)) raise_event(EV_FILE_ACCESS);
    // A reader that reports more than it was asked for is cut to n, so that the callers' positions
    // cannot run past their buffers.
    return std::min(r, n);
}

// Positions the file without touching file_pos.
std::int64_t ll_seek_file(frame_buffer* f, std::int64_t pos) {
    return (f->file_funcs && f->file_funcs->seek) ? f->file_funcs->seek(f, pos, 0)
                                                  : drv_file_seek(dfile(f), pos, 0);
}

// The lock is taken before the file moves: file_pos always tells where the file stands.
std::int64_t ll_seek(frame_buffer* f, std::int64_t pos) {
    if (!f->file_handle) return BFE_POSITION;
    ring_guard g(f);
    if (!g.owns()) return BFE_BUSY;
    const std::int64_t r = ll_seek_file(f, pos);
    if (r < 0) return BFE_POSITION;
    f->file_pos = r;
    // The lock is given back before the event is raised, so nobody waits for the ring because of
    // the event.
    g.unlock();
    raise_event(EV_FILE_ACCESS);
    return r;
}

// What a seek of the file reports: the target, or why it did not get there.
std::int64_t seek_result(std::int64_t seeked, std::int64_t target) {
    // Busy is kept apart from failure because the caller may simply try again later. Any other
    // negative result becomes the one code for a position that could not be reached.
    if (seeked == BFE_BUSY) return BFE_BUSY;
    return seeked < 0 ? std::int64_t{BFE_POSITION} : target;
}

// No file counts as the end. When the file cannot tell (a negative answer), its position is
// compared with the known length instead.
bool ll_eof(frame_buffer* f) {
    if (!f->file_handle) return true;
    const int r =
        (f->file_funcs && f->file_funcs->eof) ? f->file_funcs->eof(f) : drv_file_eof(dfile(f));
    if (r < 0) return f->file_pos >= f->file_size;
    return r != 0;
}

std::int64_t ll_length(frame_buffer* f) {
    if (f->file_funcs && f->file_funcs->length) return f->file_funcs->length(f);
    return drv_file_length(dfile(f));
}

// ---- ring bookkeeping (callers hold the lock when the buffer is shared) ----

void ring_reset(frame_buffer* f) {
    // With nothing ahead the reader's position becomes file_pos. Unread bytes are skipped by this,
    // so callers either seek the file afterwards or have used up the ring before.
    f->get_pos = f->put_pos = f->back_bytes = f->ahead_bytes = 0;
}

// Restores the ring's rules: get_pos lies inside the buffer, ahead and back bytes together fit
// into it, and put_pos follows from the other two. Without a buffer everything is zero, which also
// avoids a division by zero below.
void normalise(frame_buffer* f) {
    const std::int32_t size = f->buffer_size;
    if (size <= 0) {
        ring_reset(f);
        return;
    }
    if (f->get_pos < 0) f->get_pos = 0;
    f->get_pos %= size;
    f->ahead_bytes = std::clamp(f->ahead_bytes.load(), 0, size);
    // Unread bytes go first; the back bytes get only the space that is left.
    f->back_bytes = std::clamp(f->back_bytes, 0, size - f->ahead_bytes);
    // The sum is made in 64 bits and wraps: with size 8192, get_pos 6000 and 3000 bytes ahead,
    // put_pos is 9000 % 8192 = 808.
    f->put_pos =
        static_cast<std::int32_t>((static_cast<std::int64_t>(f->get_pos) + f->ahead_bytes) % size);
}

// Consumes d bytes ahead (d >= 0) or steps back -d bytes; the caller checked the range.
void ring_move(frame_buffer* f, std::int32_t d) {
    const std::int32_t size = f->buffer_size;
    // The remainder of a negative number is negative in C++, hence the correction below: get_pos
    // 50 and d -100 in a ring of 4096 give -50, which becomes 4046. Bytes only change sides
    // between ahead and back, so their sum stays the same.
    std::int64_t g = static_cast<std::int64_t>(f->get_pos) + d;
    g %= size;
    if (g < 0) g += size;
    f->get_pos = static_cast<std::int32_t>(g);
    f->ahead_bytes -= d;
    f->back_bytes += d;
}

// Bytes copied, or BFE_BUSY.
std::int32_t copy_from_ring(frame_buffer* f, std::uint8_t* dst, std::int32_t len) {
    // Hands out what lies ahead and does not read the file, so fewer bytes than asked, or 0, say
    // nothing about the end of the song.
    ring_guard g(f);
    if (!g.owns()) return BFE_BUSY;
    normalise(f);
    const std::int32_t n = std::min(f->ahead_bytes.load(), len);
    if (n <= 0) return 0;
    // The piece up to the end of the buffer; the rest is copied from its start. With size 4096,
    // get_pos 4000 and n 200 that is 96 bytes and then 104, which leaves get_pos at 104.
    const std::int32_t first = std::min(n, f->buffer_size - f->get_pos);
    std::memcpy(dst, f->buffer.data() + f->get_pos, static_cast<std::size_t>(first));
    if (n > first) std::memcpy(dst + first, f->buffer.data(), static_cast<std::size_t>(n - first));
    f->get_pos = (f->get_pos + n) % f->buffer_size;
    f->ahead_bytes -= n;
    // Bytes just read become back bytes, which a seek can return to without touching the file.
    f->back_bytes = std::min(f->back_bytes + n, f->buffer_size - f->ahead_bytes);
    return n;
}

// wanted 0 means that no read was tried (no file, no free space, or the end). got below wanted is
// a short read, which buffer_fill takes apart further.
struct block_result {
    std::int32_t got = 0;
    std::int32_t wanted = 0;
    bool busy = false;  // the lock stayed held elsewhere: what was read is not in the ring
};

// Reads up to one block at put_pos (in two parts when the ring wraps). The file read runs
// outside the lock, into space that was taken from the back bytes first, so a reader on
// the other thread never sees it half written.
block_result read_block(frame_buffer* f) {
    block_result res;
    if (!f->file_handle || f->buffer_size <= 0 || f->block_size <= 0) return res;
    // The file is asked about its end only when the known length has been reached. With an unknown
    // length (0) the read itself finds out.
    if (f->file_size > 0 && f->file_pos >= f->file_size && ll_eof(f)) return res;
    ring_guard g(f);
    if (!g.owns()) {
        res.busy = true;
        return res;
    }
    normalise(f);
    const std::int32_t size = f->buffer_size;
    const std::int32_t free_space = size - f->ahead_bytes;
    const std::int32_t want = std::min(f->block_size, free_space);
    if (want <= 0) return res;
    res.wanted = want;
    // Gives up the oldest bytes before they are overwritten. With size 8192, 5000 bytes ahead and
    // a block of 2048, at most 1144 back bytes remain. A reader that consumes during the read only
    // turns ahead bytes into back bytes, so the space reserved here stays free.
    f->back_bytes = std::min(f->back_bytes, size - f->ahead_bytes - want);
    std::int32_t left = want;
    while (left > 0) {
        const std::int32_t at = f->put_pos;
        // Up to the end of the buffer at most. When the block wraps, the next turn starts at index
        // 0 with what is left.
        const std::int32_t part = std::min(left, size - at);
        g.unlock();
        const std::int32_t n = ll_read(f, f->buffer.data() + at, part);
        if (!g.lock()) {
            // The part lies in free space nobody reads, but the ring cannot take it in: the
            // file goes back to where the ring's data ends, so the next fill reads it again.
            if (n > 0) ll_seek_file(f, f->file_pos);
            res.busy = true;
            return res;
        }
        // Only now, with the lock held again, do the new bytes count. All three positions move
        // together, which leaves the reader's position (file_pos minus ahead_bytes) as it was.
        f->put_pos = (at + n) % size;
        f->ahead_bytes += n;
        f->file_pos += n;
        res.got += n;
        left -= n;
        if (n < part) break;  // a short part ends the block
    }
    return res;
}

std::int64_t tell_of(frame_buffer* f) {
    ring_guard g(f);
    if (!g.owns()) return BFE_BUSY;
    // A pending seek is reported as if it had been done: the caller asked for that place, and
    // reads give nothing until the fill has gone there.
    if (has(f, BF_LOCKED) && f->pending_seek >= 0) return f->pending_seek;
    // With the file at 10000 and 3000 unread bytes in the ring the reader stands at 7000.
    return f->file_pos - f->ahead_bytes;
}

// The result outside leaves it to the caller to move the file; busy means that nothing was
// changed.
enum class ring_move_result { moved, outside, busy };

// Moves inside the ring by d: moved (with the new position in *pos) when it fits.
ring_move_result move_in_ring(frame_buffer* f, std::int64_t target, std::int64_t* pos,
                              bool reset_on_fail) {
    ring_guard g(f);
    if (!g.owns()) return ring_move_result::busy;
    normalise(f);
    const std::int64_t cur = f->file_pos - f->ahead_bytes;
    std::int64_t d = target - cur;
    // With the reader at 7000, 3000 bytes ahead and 1000 back, the targets 6000 to 6999 and 7001
    // to 9999 fit. The place just behind the last unread byte does not, so at least one byte is
    // left to read after a move forward.
    bool ok = (d > 0 && d < f->ahead_bytes) || (d < 0 && -d <= f->back_bytes);
    // An input that cannot be positioned goes back as far as it can. The position handed out is
    // then later than the one asked for, so callers must use it and not their target.
    if (!ok && d < 0 && has(f, BF_UNSEEKABLE) && f->back_bytes > 0) {
        d = -static_cast<std::int64_t>(f->back_bytes);  // the oldest byte still held
        ok = true;
    }
    if (ok) {
        ring_move(f, static_cast<std::int32_t>(d));
        *pos = cur + d;
        return ring_move_result::moved;
    }
    // Already there. With reset_on_fail the ring is emptied even in this case, and the caller
    // seeks the file.
    if (d == 0 && !reset_on_fail) {
        *pos = cur;
        return ring_move_result::moved;
    }
    if (reset_on_fail) {
        // Keep the logical position: the file stands where the ring's data ended.
        f->back_bytes = 0;
        f->ahead_bytes = 0;
        f->put_pos = f->get_pos;
    }
    return ring_move_result::outside;
}

// Moves the file itself: empties the ring, seeks and reads one block, so that the next read finds
// data. The guard covers only the reset, because ll_seek and read_block take the lock themselves.
std::int64_t reposition(frame_buffer* f, std::int64_t target) {
    {
        ring_guard g(f);
        if (!g.owns()) return BFE_BUSY;
        ring_reset(f);
    }
    if (const std::int64_t r = seek_result(ll_seek(f, target), target); r < 0) return r;
    if (f->buffer_size > 0) {
        const block_result b = read_block(f);
        if (b.busy) return BFE_BUSY;
        // Reading nothing is a failure before the known end or when the length is unknown. At the
        // end itself it is expected, and a stream may just have no data yet.
        if (b.got == 0 && (f->file_size <= 0 || target < f->file_size) && !is_stream(f))
            return BFE_POSITION;
    }
    return target;
}

// A seek in a type 8 ring that did not fit inside the ring (ring already emptied).
std::int64_t buffered_seek(frame_buffer* f, std::int64_t target) {
    // The ring is empty here, so file_pos is also the reader's position.
    const std::int64_t pos = f->file_pos;
    if (has(f, BF_UNSEEKABLE)) {
        if (target < pos || target - pos >= f->buffer_size) return reposition(f, target);
        for (;;) {
            std::int64_t cur = tell_of(f);
            if (cur >= target || cur == BFE_BUSY) return cur;
            {
                ring_guard g(f);
                if (!g.owns()) return BFE_BUSY;
                // Bytes stepped over count as back bytes afterwards, so a later seek can still
                // return to them.
                const std::int64_t step = std::min<std::int64_t>(target - cur, f->ahead_bytes);
                if (step > 0) {
                    ring_move(f, static_cast<std::int32_t>(step));
                    continue;
                }
            }
            const block_result b = read_block(f);
            if (b.busy) return BFE_BUSY;
            if (b.got == 0) return BFE_POSITION;
        }
    }
    // A short way forward is read rather than sought. From 10000 to 11500 with a block of 2048,
    // one read brings the file to 12048, the ring steps over 1500 bytes and 548 stay ahead.
    if (target >= pos && target - pos < f->block_size) {
        // Short reads are no failure: read on until the block holds the target.
        while (f->file_pos < target) {
            const block_result b = read_block(f);
            if (b.busy) return BFE_BUSY;
            if (b.got == 0) return BFE_POSITION;
        }
        ring_guard g(f);
        if (!g.owns()) return BFE_BUSY;
        ring_move(f, static_cast<std::int32_t>(target - pos));
        return target;
    }
    return reposition(f, target);
}

// A seek the next fill has to do (the reader could not). 0 done or none, -1 failed, BFE_BUSY
// when the lock stayed held (the seek stays pending for the next fill).
int do_pending_seek(frame_buffer* f) {
    // The target is copied under the lock and the seek then runs without it, since each function
    // below takes the lock for itself.
    std::int64_t target;
    {
        ring_guard g(f);
        if (!g.owns()) return BFE_BUSY;
        target = f->pending_seek;
    }
    if (target < 0) return 0;
    std::int64_t r = 0;
    std::int64_t pos = 0;
    // The target may have come into the ring since it was asked for. If not, move_in_ring empties
    // the ring, as buffered_seek expects.
    if (type_of(f) == BF_TYPE_RING && !has(f, BF_SEEK_RESETS)) {
        const ring_move_result m = move_in_ring(f, target, &pos, true);
        if (m == ring_move_result::busy) return BFE_BUSY;
        if (m == ring_move_result::outside) r = buffered_seek(f, target);
    } else {
        r = reposition(f, target);
    }
    if (r == BFE_BUSY) return BFE_BUSY;
    {
        ring_guard g(f);
        if (!g.owns()) return BFE_BUSY;
        // The reader may have asked for another place meanwhile: that one stays pending.
        if (f->pending_seek == target) f->pending_seek = -1;
    }
    // A failed seek has been taken off the list as well, so the next fill does not run into it
    // again.
    return r < 0 ? -1 : 0;
}

std::int32_t fill_level(void) {
    // A percentage of the buffer, cut out of the setting's bits; buffer_fill uses it while
    // BF_FILL_LIMIT is set.
    return (get(cfg::Prebuffertype) >> PBT_LEVEL_SHIFT) & PBT_LEVEL_MASK;
}

// ---- the operations of the table ----

int op_open(frame_buffer* f, std::string_view name, std::uint32_t mode, std::int32_t block_size);
void op_close(frame_buffer* f);

// Returns the bytes really read and fills the rest of the caller's buffer with zeros, so old
// contents are not taken for data. On BFE_BUSY and on invalid arguments the buffer is left as it
// was.
std::int32_t op_read(frame_buffer* f, void* buffer, std::int32_t length) {
    if (!f || !buffer || length <= 0) return BFE_INVALID;
    auto* dst = static_cast<std::uint8_t*>(buffer);
    std::int32_t done = 0;
    const int type = type_of(f);
    if (type == BF_TYPE_DIRECT) {
        // A drive may give less than asked; only the end or an error stops the read.
        while (done < length) {
            const std::int32_t n = ll_read(f, dst + done, length - done);
            if (n <= 0) break;
            f->file_pos += n;
            done += n;
        }
        // The file has moved on, so whatever positions the ring still had no longer match it.
        if (done > 0) ring_reset(f);
    } else if (type == BF_TYPE_WHOLE || (type == BF_TYPE_RING && has(f, BF_LOCKED))) {
        // These two types are served from memory alone. With a shared ring, a short result can
        // simply mean that the fill has not caught up, and the reader does not touch the file.
        bool waiting = false;
        if (type == BF_TYPE_RING) {
            ring_guard g(f);
            if (!g.owns()) return BFE_BUSY;
            waiting = f->pending_seek >= 0;  // the ring holds the old place until the fill seeks
        }
        if (!waiting) done = copy_from_ring(f, dst, length);
        if (done == BFE_BUSY) return BFE_BUSY;
    } else if (type == BF_TYPE_RING) {
        while (done < length) {
            const std::int32_t rest = length - done;
            if (f->ahead_bytes == 0 && rest >= f->block_size && f->block_size > 0 &&
                !has(f, BF_UNSEEKABLE)) {
                // The ring is empty and the caller wants at least a block: read straight
                // into the caller's buffer instead of copying through the ring.
                // (Not for inputs that cannot be positioned: they need the back bytes.)
                ring_reset(f);
                const std::int32_t k = ll_read(f, dst + done, rest);
                if (k <= 0) break;
                f->file_pos += k;
                done += k;
                continue;
            }
            // Tops up by one block before copying: with a block of 2048 as soon as 4096 bytes or
            // fewer are ahead, or when the ring cannot cover the rest of the request.
            if (f->ahead_bytes <= 2 * f->block_size || f->ahead_bytes < rest) read_block(f);
            const std::int32_t n = copy_from_ring(f, dst + done, rest);
            if (n == BFE_BUSY) {
                // Bytes already handed over are reported rather than lost behind an error; the
                // next call meets the busy lock again if it is still held.
                if (done == 0) return BFE_BUSY;
                break;
            }
            if (n > 0) {
                done += n;
                continue;
            }
            // The ring gave nothing even after a fill, so one direct read has the last word.
            // Nothing unread is dropped by the reset, as no bytes were ahead.
            ring_reset(f);
            const std::int32_t k = ll_read(f, dst + done, rest);
            f->file_pos += k;
            done += k;
            break;
        }
    }
    if (done < length) std::memset(dst + done, 0, static_cast<std::size_t>(length - done));
    return done;
}

// Writes where the file stands, which is the reader's position only while the ring is empty.
// Errors are reported as 0 bytes written.
std::int32_t op_write(frame_buffer* f, const void* buffer, std::int32_t length) {
    if (!f || !buffer || length <= 0) return BFE_INVALID;
    if (!f->file_handle) return 0;
    std::int32_t r = (f->file_funcs && f->file_funcs->write)
                         ? f->file_funcs->write(f, buffer, length)
                         : drv_file_write(dfile(f), buffer, static_cast<std::uint32_t>(length));
    if (r < 0) r = 0;
    if (r > 0) raise_event(EV_FILE_ACCESS);
    f->file_pos += r;
    // Writing past the end makes the file longer, and the range check of op_seek goes by this
    // length.
    if (f->file_pos > f->file_size) f->file_size = f->file_pos;
    return r;
}

std::int64_t op_tell(frame_buffer* f) {
    if (!f) return BFE_INVALID;
    return tell_of(f);
}

// Returns the new position, which for an input that cannot be positioned may differ from the
// target, or a negative code. BFE_NOT_IN_RING is no failure: the target has been noted and the
// next fill goes there.
std::int64_t op_seek(frame_buffer* f, std::int64_t offset, int whence) {
    if (!f) return BFE_INVALID;
    const std::int64_t cur = tell_of(f);
    if (cur == BFE_BUSY) return BFE_BUSY;
    std::int64_t base;
    switch (whence) {
        case 0:
            base = 0;
            break;
        case 1:
            base = cur;
            break;
        case 2:
            base = f->file_size;
            break;
        default:
            return BFE_SEEK_RANGE;
    }
    std::int64_t target;
    // The offset may come straight out of a damaged file, so the sum is checked before it is used.
    if (__builtin_add_overflow(base, offset, &target)) return BFE_SEEK_RANGE;
    const int type = type_of(f);
    // Nothing to do when the reader is there already. A song loaded whole goes on regardless and
    // has its ring positions set afresh.
    if (target == cur && type != BF_TYPE_WHOLE) return target;
    if (target < 0) return BFE_SEEK_RANGE;
    // A stream's length is no limit, so only real files are held to it.
    if (target > f->file_size && !is_stream(f)) return BFE_SEEK_RANGE;
    switch (type) {
        case BF_TYPE_WHOLE: {
            if (target > f->buffer_size) return BFE_SEEK_RANGE;  // the end itself is a place
            ring_guard g(f);
            if (!g.owns()) return BFE_BUSY;
            f->get_pos = f->back_bytes = static_cast<std::int32_t>(target);
            // Must come before get_pos wraps below. For a song of 1000 bytes and target 1000 this
            // gives 0 ahead and 1000 back, and only then does get_pos become 0, since index 1000
            // is outside the song.
            f->ahead_bytes = f->buffer_size - f->get_pos;
            if (f->get_pos == f->buffer_size) f->get_pos = 0;
            f->put_pos = 0;
            return target;
        }
        case BF_TYPE_RING: {
            std::int64_t pos = 0;
            const bool locked = has(f, BF_LOCKED);
            if (locked) {
                // A seek already waiting for the fill is simply replaced.
                ring_guard g(f);
                if (!g.owns()) return BFE_BUSY;
                if (f->pending_seek >= 0) {
                    f->pending_seek = target;
                    return BFE_NOT_IN_RING;
                }
            }
            // A shared ring is not emptied on a miss: the filling thread may be reading a block
            // into it at this moment, and its positions must still fit when that block is added.
            const ring_move_result m = move_in_ring(f, target, &pos, !locked);
            if (m == ring_move_result::busy) return BFE_BUSY;
            if (m == ring_move_result::moved) return pos;
            if (locked) {
                ring_guard g(f);
                if (!g.owns()) return BFE_BUSY;
                // The file belongs to the filling thread while the ring is shared, so the seek is
                // left to it. Until then op_read returns no bytes and op_tell reports the target.
                f->pending_seek = target;
                return BFE_NOT_IN_RING;
            }
            // With BF_SEEK_RESETS only the file is moved and no block is read in advance.
            if (!has(f, BF_SEEK_RESETS)) return buffered_seek(f, target);
            ring_reset(f);
            return seek_result(ll_seek(f, target), target);
        }
        case BF_TYPE_DIRECT:
            ring_reset(f);
            return seek_result(ll_seek(f, target), target);
        default:
            return target;
    }
}

std::int64_t op_length(frame_buffer* f) {
    return f ? f->file_size : std::int64_t{BFE_INVALID};
}

int op_eof(frame_buffer* f) {
    if (!f) return BFE_INVALID;
    std::int32_t ahead;
    {
        ring_guard g(f);
        if (!g.owns()) return BFE_BUSY;
        // Unread bytes in the ring count: the file is often at its end long before the reader is.
        ahead = f->ahead_bytes;
    }
    return (ahead <= 0 && ll_eof(f)) ? 1 : 0;
}

int op_control(frame_buffer* f, std::uint32_t request, void* value) {
    if (!f) return BFE_INVALID;
    return ll_control(f, request, value);
}

// Straight from the ring when the bytes lie there in one piece.
bool fast_take(frame_buffer* f, std::uint8_t* dst, std::int32_t n) {
    // The short way for small reads, without a guard, and therefore closed to shared buffers. On
    // false nothing has been consumed and the caller goes through op_read.
    const int type = type_of(f);
    if ((type != BF_TYPE_WHOLE && type != BF_TYPE_RING) || has(f, BF_LOCKED)) return false;
    // A value that wraps is left to op_read: with size 4096 and get_pos 4094, four bytes lie in
    // two pieces.
    if (f->ahead_bytes < n || f->get_pos + n > f->buffer_size) return false;
    std::memcpy(dst, f->buffer.data() + f->get_pos, static_cast<std::size_t>(n));
    f->get_pos += n;
    if (f->get_pos == f->buffer_size) f->get_pos = 0;
    f->ahead_bytes -= n;
    f->back_bytes = std::min(f->back_bytes + n, f->buffer_size - f->ahead_bytes);
    return true;
}

std::int32_t op_read_span(frame_buffer* f, void* buffer, std::int32_t length) {
    if (!f || !buffer || length <= 0) return BFE_INVALID;
    if (fast_take(f, static_cast<std::uint8_t*>(buffer), length)) return length;
    return op_read(f, buffer, length);
}

// A short read counts as failure, although the bytes that did come are consumed.
template <int N>
bool take(frame_buffer* f, std::uint8_t (&b)[N]) {
    if (!f) return false;
    if (fast_take(f, b, N)) return true;
    return op_read(f, b, N) == N;
}

// Returns 0 when the bytes are missing, which looks the same as a stored 0. A parser that must
// know the difference has to ask for the end of the file.
template <int N>
std::uint64_t get_le(frame_buffer* f) {
    std::uint8_t b[N];
    if (!take(f, b)) return 0;
    std::uint64_t v = 0;
    // The last byte goes in first and ends up highest: the bytes 34 12 (hex) give 0x1234.
    for (int i = N - 1; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}
template <int N>
std::uint64_t get_be(frame_buffer* f) {
    std::uint8_t b[N];
    if (!take(f, b)) return 0;
    std::uint64_t v = 0;
    // The first byte ends up highest: the bytes 12 34 (hex) give 0x1234.
    for (int i = 0; i < N; ++i) v = (v << 8) | b[i];
    return v;
}
// Returns the bytes written, so anything other than N is an incomplete write.
template <int N>
std::int32_t put_le(frame_buffer* f, std::uint64_t v) {
    std::uint8_t b[N];
    for (int i = 0; i < N; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return op_write(f, b, N);
}
template <int N>
std::int32_t put_be(frame_buffer* f, std::uint64_t v) {
    std::uint8_t b[N];
    // For two bytes the shifts are 8 and then 0, which writes the high byte first.
    for (int i = 0; i < N; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * (N - 1 - i)));
    return op_write(f, b, N);
}

std::uint32_t g8(frame_buffer* f) {
    return static_cast<std::uint32_t>(get_le<1>(f));
}
std::uint32_t gl16(frame_buffer* f) {
    return static_cast<std::uint32_t>(get_le<2>(f));
}
std::uint32_t gl24(frame_buffer* f) {
    return static_cast<std::uint32_t>(get_le<3>(f));
}
std::uint32_t gl32(frame_buffer* f) {
    return static_cast<std::uint32_t>(get_le<4>(f));
}
std::uint64_t gl64(frame_buffer* f) {
    return get_le<8>(f);
}
std::uint32_t gb16(frame_buffer* f) {
    return static_cast<std::uint32_t>(get_be<2>(f));
}
std::uint32_t gb24(frame_buffer* f) {
    return static_cast<std::uint32_t>(get_be<3>(f));
}
std::uint32_t gb32(frame_buffer* f) {
    return static_cast<std::uint32_t>(get_be<4>(f));
}
std::uint64_t gb64(frame_buffer* f) {
    return get_be<8>(f);
}
std::int32_t p8(frame_buffer* f, std::uint32_t v) {
    return put_le<1>(f, v);
}
std::int32_t pl16(frame_buffer* f, std::uint32_t v) {
    return put_le<2>(f, v);
}
std::int32_t pl24(frame_buffer* f, std::uint32_t v) {
    return put_le<3>(f, v);
}
std::int32_t pl32(frame_buffer* f, std::uint32_t v) {
    return put_le<4>(f, v);
}
std::int32_t pl64(frame_buffer* f, std::uint64_t v) {
    return put_le<8>(f, v);
}
std::int32_t pb16(frame_buffer* f, std::uint32_t v) {
    return put_be<2>(f, v);
}
std::int32_t pb24(frame_buffer* f, std::uint32_t v) {
    return put_be<3>(f, v);
}
std::int32_t pb32(frame_buffer* f, std::uint32_t v) {
    return put_be<4>(f, v);
}
std::int32_t pb64(frame_buffer* f, std::uint64_t v) {
    return put_be<8>(f, v);
}  // high 32 bits first

// Filled by position: the order has to match the members of buffered_file_ops. Several entries
// share a signature, so two of them swapped would still compile.
const buffered_file_ops OPS = {op_open,   op_close, op_read,    op_write,     op_seek, op_tell,
                               op_length, op_eof,   op_control, op_read_span, g8,      gl16,
                               gl24,      gl32,     gl64,       gb16,         gb24,    gb32,
                               gb64,      p8,       pl16,       pl24,         pl32,    pl64,
                               pb16,      pb24,     pb32,       pb64};

// ---- loading ----

std::int32_t configured_blocks() {
    std::int32_t b = get(cfg::Bufferblocks);
    // A setting of zero or less means 32 blocks; other values are brought into the permitted
    // range.
    if (b <= 0) b = 32;
    return std::clamp(b, BUFFER_BLOCKS_MIN, BUFFER_BLOCKS_MAX);
}

void free_buffer(frame_buffer* f) {
    // Swapping with an empty vector gives the memory back, whereas clear() would keep it
    // allocated.
    std::vector<std::uint8_t>().swap(f->buffer);
    f->buffer_size = 0;
    ring_reset(f);
}

// Reads exactly n bytes at dst; false on a short read.
bool read_exact(frame_buffer* f, std::uint8_t* dst, std::int64_t n) {
    while (n > 0) {
        // Pieces of at most 64 MB (1 << 26 bytes), so that the count fits the 32 bits ll_read
        // takes.
        const std::int32_t part = static_cast<std::int32_t>(std::min<std::int64_t>(n, 1 << 26));
        const std::int32_t r = ll_read(f, dst, part);
        if (r <= 0) return false;
        f->file_pos += r;
        dst += r;
        n -= r;
    }
    return true;
}

// load() does not look at this result but at the buffer type: after aborted or refused the frame
// is not of the whole type and gets a ring.
enum class whole_result { loaded, aborted, refused };

whole_result load_whole(frame_buffer* f) {
    const std::int64_t size = f->file_size;
    if (size <= 0 || size > readahead_whole_file_cap() || size > RING_MAX_BYTES)
        return whole_result::refused;
    // Clears the type bits, so the frame reads directly while it is loading and stays that way if
    // loading fails.
    f->buffer_flags.store(flags_of(f) & (BF_FOREIGN_HANDLE | PRELOAD_BITS),
                          std::memory_order_release);
    // Preloading the next song must leave the playing one alone.
    const bool preloading = !f->playing.load(std::memory_order_acquire);
    if (!preloading) {
        if (playing()) {
            stop_output();
            start_output();
        }
        // Closes the partner's file and frees its buffer first, so that the whole song has more
        // memory to go into. The info frame is its own partner and must not close itself here.
        frame_buffer* p = f->ring_partner;
        if (p && p != f) {
            if (p->file_ops && p->file_ops->close) p->file_ops->close(p);
            free_buffer(p);
        }
    }
    free_buffer(f);
    try {
        // The extra 32 bytes lie behind the data and are not counted in buffer_size.
        f->buffer.resize(static_cast<std::size_t>(size) + 32);
    } catch (const std::bad_alloc&) {
        free_buffer(f);
        return whole_result::refused;
    }
    ll_set(f, DRVCMD_SET_READ_SIZE, LOAD_READ_SIZE);
    if (ll_seek(f, 0) < 0) {
        free_buffer(f);
        return whole_result::refused;
    }
    bool aborted = false;
    bool ok = true;
    std::int64_t done = 0;
    // Twenty pieces give the display its steps of 5% and a chance to abort between them. A file of
    // 1000010 bytes is read as 20 times 50000, and the last 10 bytes follow below. Files under 20
    // bytes are read in one go there.
    if (size >= 20) {
        const std::int64_t piece = size / 20;
        for (int i = 0; i < 20 && ok; ++i) {
            show_message(MSG_LINE_1, format_message("Loading song : %d%%", i * 5));
            if (hooks.abort_requested && hooks.abort_requested()) {
                aborted = true;
                break;
            }
            ok = read_exact(f, f->buffer.data() + done, piece);
            done += piece;
        }
    }
    if (!aborted && ok) ok = read_exact(f, f->buffer.data() + done, size - done);
    clear_message(MSG_LINE_1);
    if (aborted || !ok) {
        // Back to the start of the file without a buffer, so that a ring or direct reading can
        // take over from the first byte.
        free_buffer(f);
        f->file_pos = 0;
        ll_seek(f, 0);
        return aborted ? whole_result::aborted : whole_result::refused;
    }
    // Set only after everything has been read; until now the size was 0 and the buffer counted as
    // absent.
    f->buffer_size = static_cast<std::int32_t>(size);
    f->get_pos = 0;
    f->back_bytes = 0;
    f->put_pos = 0;
    // The file stands at its end, so with all bytes ahead the reader's position comes out as 0.
    f->ahead_bytes = f->buffer_size;
    f->buffer_flags.store(
        (flags_of(f) & (BF_FOREIGN_HANDLE | PRELOAD_BITS)) | BF_TYPE_WHOLE | BF_FILL_IDLE,
        std::memory_order_release);
    return whole_result::loaded;
}

int load(frame_buffer* f) {
    const std::int32_t pb = get(cfg::Prebuffertype);
    // A wanted whole load also asks for the ring, which is the fallback when the song is too
    // large, is a stream or could not be read.
    bool ring = (pb & (PBT_WHOLE_FILE | PBT_RING)) != 0;
    if ((pb & PBT_WHOLE_FILE) && !is_stream(f)) {
        load_whole(f);
    }
    if (type_of(f) == BF_TYPE_WHOLE) {
        // Loaded whole. A ring wanted as well is not made here: turning this buffer into a
        // smaller ring would throw the loaded song away.
    } else if (ring) {
        // The only failure load() reports; op_open then closes the file again.
        if (!buffer_alloc(*f, configured_blocks())) return 0;
    } else {
        f->buffer_flags.store((flags_of(f) & (KEEP_ON_RETYPE | PRELOAD_BITS)) | BF_FILL_IDLE,
                              std::memory_order_release);
    }
    f->pending_seek = -1;
    return 1;
}

// Returns 1 on success and 0 on failure, with the reason in last_error when the drive refused. The
// order matters: length and stream type must be known before load() picks the buffer, and the
// block size is settled once the buffer's size is known.
int op_open(frame_buffer* f, std::string_view name, std::uint32_t mode, std::int32_t block_size) {
    if (!f) return 0;
    f->last_error = 0;
    if (!f->file_ops) f->file_ops = &OPS;
    if (!f->drive) f->drive = drv_slot_for_path(name);
    if (f->file_handle) {
        // The handle was put there by someone else: the position and ring it came with are kept,
        // and op_close will not close it.
        set_flags(f, BF_FOREIGN_HANDLE);
    } else {
        if (f->file_funcs && f->file_funcs->open) {
            if (!f->file_funcs->open(f, name, mode, block_size)) f->file_handle = nullptr;
        } else {
            int err = 0;
            f->file_handle = drv_file_open(f->drive, name, mode, &err);
            if (!f->file_handle) f->last_error = err;
        }
        if (!f->file_handle) {
            // Also clears the flags, including the preload marks, so the frame is left empty.
            op_close(f);
            return 0;
        }
        f->file_pos = 0;
        f->buffer_flags.store(flags_of(f) & PRELOAD_BITS, std::memory_order_release);
        ring_reset(f);
    }
    f->pending_seek = -1;
    f->file_size = ll_length(f);
    if (f->file_size < 0) f->file_size = 0;
    // A file opened for writing gets no buffer type and no block size from here.
    if (mode & BFO_WRITE_MODES) return 1;
    if (ll_control(f, DRVCMD_IS_LIVE, nullptr) == 1)
        f->file_type.fetch_or(FFT_STREAM, std::memory_order_acq_rel);
    if (mode & BFO_LOAD) {
        if (!load(f)) {
            op_close(f);
            return 0;
        }
    } else if (f->buffer_size > 0) {
        // Without a load, a buffer left from an earlier song is used again as a ring.
        f->buffer_flags.store(BF_TYPE_RING | (flags_of(f) & (KEEP_ON_RETYPE | PRELOAD_BITS)),
                              std::memory_order_release);
    }
    // Set only now, because the steps above may rewrite the flags word without this bit.
    if (is_stream(f) || ll_control(f, DRVCMD_IS_UNSEEKABLE, nullptr) == 1)
        set_flags(f, BF_UNSEEKABLE);
    std::int32_t b = std::max(block_size, 0);
    const int drive_block = ll_control(f, DRVCMD_GET_BLOCK_SIZE, nullptr);
    // The larger of the caller's and the drive's block: 1024 asked and 4096 from the drive give
    // 4096.
    b = std::max(b, drive_block > 0 ? drive_block : DEFAULT_READ_BLOCK);
    if (f->buffer_size > 0) {
        // Two blocks must fit into the buffer. With a buffer of 6000 bytes a block of 4096 becomes
        // 3000.
        b = std::min(b, f->buffer_size / 2);
        if (b > f->block_size) f->block_size = b;
        if (f->block_size <= 0) f->block_size = std::max(1, b);
    } else {
        f->block_size = b;
    }
    ll_set(f, DRVCMD_SET_READ_SIZE, b);
    // Reads wait for data from here on; buffer_fill turns this off for the time of a fill that
    // must not block.
    if (!has(f, BF_SEEK_RESETS)) ll_set(f, DRVCMD_SET_WAIT_FOR_DATA, 1);
    return 1;
}

// A frame whose lock stays held elsewhere is left open: its holder still reads the file. The
// playback core closes frames under a frame_lock and tries again when it cannot take it.
void op_close(frame_buffer* f) {
    if (!f) return;
    ring_guard g(f);
    if (!g.owns()) return;
    // A foreign handle is only forgotten here; closing it remains with whoever opened it.
    if (f->file_handle && !has(f, BF_FOREIGN_HANDLE)) {
        if (f->file_funcs && f->file_funcs->close)
            f->file_funcs->close(f);
        else
            drv_file_close(dfile(f));
    }
    f->file_handle = nullptr;
    f->file_pos = 0;
    ring_reset(f);
    f->pending_seek = -1;
    g.unlock();
    // BF_LOCKED goes with the rest, so guards take no lock for this frame until the bit is set
    // again.
    f->buffer_flags.store(0, std::memory_order_release);
}

}  // namespace

// The two slots work as a small stack: holding A and then B gives {B, A}, and leaving B gives {A,
// none}. Objects must therefore end in the reverse order of their making, and no more than two
// frames are recognised at a time.
ring_lock_held::ring_lock_held(const frame_buffer& frame) : previous_(t_held_frames[1]) {
    t_held_frames[1] = t_held_frames[0];
    t_held_frames[0] = &frame;
}

ring_lock_held::~ring_lock_held() {
    t_held_frames[0] = t_held_frames[1];
    t_held_frames[1] = previous_;
}

frame_lock::frame_lock(frame_buffer& frame, int timeout_ms) : lock_(&frame.lock), result_(0) {
    // Inside an outer frame_lock of this thread the frame is held already: waiting for the
    // lock again would only wait for itself.
    if (held_by_this_thread(&frame)) {
        nested_ = true;
        return;
    }
    result_ = take_frame_lock(lock_, timeout_ms);
    // Entered only once the lock is really held; from then on ring guards of this thread on this
    // frame do not take it again.
    if (result_ == 0) held_.emplace(frame);
}

void frame_lock::unlock() {
    // The mark goes before the lock does. In the other order this thread would still pass as the
    // holder when another one has taken the ring.
    held_.reset();
    if (result_ == 0 && !nested_) soft_lock_release(lock_);
    // Makes a second call harmless: the result is no longer 0, so the lock is not released twice.
    // A nested lock releases nothing, as the outer one still needs it.
    result_ = LOCK_ERR_TIMEOUT;
}

std::uint64_t frame_lock_longest_wait_us() {
    return g_longest_wait_us.load(std::memory_order_relaxed);
}

void frame_lock_reset_longest_wait() {
    g_longest_wait_us.store(0, std::memory_order_relaxed);
}

const buffered_file_ops& buffered_ops() {
    return OPS;
}

void readahead_set_hooks(readahead_hooks h) {
    hooks = std::move(h);
}
void readahead_set_whole_file_cap(std::int64_t bytes) {
    // A negative cap counts as 0, and with 0 load_whole refuses every file.
    whole_file_cap.store(std::max<std::int64_t>(bytes, 0));
}
std::int64_t readahead_whole_file_cap() {
    return whole_file_cap.load();
}

// One fill step, at most one block. Returns 0 after a full block, when more may follow, 1 when
// there is nothing more to do now, and BFE_BUSY when the ring was in use elsewhere.
int buffer_fill(frame_buffer& frame, int blocking) {
    frame_buffer* f = &frame;
    if (f->file_handle) ll_set(f, DRVCMD_SET_WAIT_FOR_DATA, blocking ? 1 : 0);
    // Idle is assumed first and taken back below wherever more data can still come.
    set_flags(f, BF_FILL_IDLE);
    int result = 1;
    // A waiting seek goes first, as data read before it would belong to the old place. When it
    // fails, no block is read in this step.
    if (const int seek = do_pending_seek(f); seek < 0) {
        result = seek == BFE_BUSY ? BFE_BUSY : 1;
    } else if (type_of(f) == BF_TYPE_RING && !has(f, BF_SEEK_RESETS) && f->block_size > 0 &&
               f->buffer_size > 0) {
        bool need = false;
        ring_guard g(f);
        if (!g.owns()) {
            result = BFE_BUSY;
        } else {
            const std::int64_t ahead = f->ahead_bytes;
            if (has(f, BF_FILL_LIMIT)) {
                // With a buffer of 100000 bytes, a level of 50 and a block of 4096 the limit is
                // 50000, so blocks are read while fewer than 45904 bytes are ahead.
                const std::int64_t limit =
                    static_cast<std::int64_t>(f->buffer_size) / 100 * fill_level();
                need = ahead + f->block_size < limit;
            } else {
                // More than one block must be free, so the read is not cut short for lack of
                // space: with 8192 bytes and a block of 2048 it goes on below 6144 bytes ahead.
                need = f->buffer_size - ahead > f->block_size;
            }
        }
        // read_block makes a guard of its own, so this one has to let go first.
        g.unlock();
        if (need) {
            const block_result b = read_block(f);
            if (b.busy) {
                result = BFE_BUSY;
            } else if (b.wanted > 0 && b.got >= b.wanted) {
                clear_flags(f, BF_FILL_IDLE);
                result = 0;
            } else {
                // A short read of a real file that is not at its end leaves more to fetch. A
                // stream stays idle until the next step tries again.
                if (!is_stream(f) && !ll_eof(f)) clear_flags(f, BF_FILL_IDLE);
                result = 1;
            }
        }
        // Nothing needed reading: the ring is as full as it may be, which counts as ready.
    }
    // A fill that found the ring in use elsewhere has not seen the end of anything.
    if (result == BFE_BUSY) clear_flags(f, BF_FILL_IDLE);
    if (!blocking && f->file_handle) ll_set(f, DRVCMD_SET_WAIT_FOR_DATA, 1);
    return result;
}

std::int64_t buffer_prebuffer(frame_buffer& frame, std::int64_t bytes) {
    frame_buffer* f = &frame;
    if (type_of(f) != BF_TYPE_RING || f->block_size <= 0 || bytes <= 0)
        return f->ahead_bytes.load(std::memory_order_acquire);
    // Bounds the number of tries, since a fill may be short or find the ring busy: 65536 bytes in
    // blocks of 4096 allow 16 + 32 = 48. The result may therefore be less than was asked for.
    const std::int64_t fills = bytes / f->block_size + 32;
    for (std::int64_t i = 0; i < fills && f->ahead_bytes.load() < bytes; ++i) {
        const int r = buffer_fill(frame, 1);
        if (r < 0 && r != BFE_BUSY) break;
        if (r == 1 && f->last_error < 0) break;  // the stream broke off or ended
        std::this_thread::yield();
    }
    return f->ahead_bytes.load(std::memory_order_acquire);
}

// The regular step for the playing frame. For streams it also stops the output when data runs
// short and starts it again once enough has gathered.
int buffer_fill_step(frame_buffer& frame) {
    frame_buffer* f = &frame;
    if (has(f, BF_OWN_READER)) return 0;
    const int r = buffer_fill(frame, 0);
    if (!is_stream(f) || r == BFE_BUSY) return r;
    const std::int64_t w = ll_control(f, DRVCMD_GET_PREBUFFER_SIZE, nullptr);
    std::int64_t ahead;
    {
        ring_guard g(f);
        if (!g.owns()) return BFE_BUSY;
        ahead = f->ahead_bytes;
    }
    // The distance between stopping and starting keeps the output from flapping: with a prebuffer
    // size of 65536 it stops below 32768 bytes and starts again above 131072.
    if (w > 0 && !has(f, BF_REFILLING) && playing() && ahead < w / 2) {
        stop_output();
        set_flags(f, BF_REFILLING);
        return r;
    }
    if (has(f, BF_REFILLING)) {
        // A ring smaller than twice the prebuffer size would not reach the mark for starting, so a
        // ring with no more than a block free is enough too.
        const bool ring_full = f->buffer_size > 0 && ahead >= f->buffer_size - f->block_size;
        if (w <= 0 || ahead > 2 * w || ring_full) {
            start_output();
            clear_flags(f, BF_REFILLING);
            clear_message(MSG_LINE_2);
        } else if (playing()) {
            // The output is running again without this function having started it, so the refill
            // is over.
            clear_flags(f, BF_REFILLING);
            clear_message(MSG_LINE_2);
        } else if (r == 0) {
            // Counts towards twice the prebuffer size: with 65536 bytes ahead and a size of 65536
            // it shows 50%.
            show_message(MSG_LINE_2,
                         format_message("Buffer fill: %d%%", static_cast<int>(ahead * 50 / w)),
                         100);
        } else if (ll_eof(f) || f->last_error != 0) {
            // Nothing more will come. The output is started for what is left in the ring, and the
            // caller learns that the stream has ended.
            clear_flags(f, BF_REFILLING);
            clear_message(MSG_LINE_2);
            start_output();
            return BUFFER_STREAM_ENDED;
        }
    }
    return r;
}

int buffer_fill_partner(frame_buffer& frame) {
    // An input with its own reader thread needs no fill here, which counts as ready.
    return has(&frame, BF_OWN_READER) ? 1 : buffer_fill(frame, 0);
}

// Makes the frame a ring of at least the given number of blocks, more if the drive asks for it.
// Returns 0 when no memory could be had or the ring is in use.
int buffer_alloc(frame_buffer& frame, int blocks) {
    frame_buffer* f = &frame;
    const int asked = blocks;
    blocks = std::clamp(blocks, 1, BUFFER_BLOCKS_MAX);
    if (blocks > BUFFER_BLOCKS_MIN) {
        const std::int64_t d = ll_control(f, DRVCMD_GET_BLOCK_SIZE, nullptr);
        std::int64_t s1 = ll_control(f, DRVCMD_GET_MIN_BUFFER, nullptr);
        const std::int64_t s2 = ll_control(f, DRVCMD_GET_PREBUFFER_SIZE, nullptr);
        if (d >= 1) {
            f->block_size =
                static_cast<std::int32_t>(std::min<std::int64_t>(d, RING_MAX_BYTES / 4));
            // Twice the prebuffer size, the mark at which buffer_fill_step starts a stalled stream
            // again. With a drive block of 4096 and 65536 for both sizes this is 131072 bytes, so
            // at least 32 blocks.
            if (s2 > 0 && s2 >= s1) s1 = 2 * s2;
            if (s1 > 0)
                blocks = static_cast<int>(std::clamp<std::int64_t>(
                    std::max<std::int64_t>(blocks, s1 / d), 1, BUFFER_BLOCKS_MAX));
        }
    }
    if (f->block_size < RING_BLOCK_MIN) f->block_size = RING_BLOCK_MIN;
    std::int64_t need = static_cast<std::int64_t>(blocks) * f->block_size;
    // Rounded down to whole blocks after the cut to the maximum.
    if (need > RING_MAX_BYTES) need = RING_MAX_BYTES / f->block_size * f->block_size;
    if (need < 2LL * f->block_size) need = 2LL * f->block_size;
    // A buffer that is large enough is kept together with its contents; only its type and flags
    // are set below.
    if (f->buffer_size < need || f->buffer.size() < static_cast<std::size_t>(f->buffer_size) + 32) {
        ring_guard g(f);
        if (!g.owns()) return 0;  // the ring is in use elsewhere: no new one now
        bool ok = true;
        try {
            // The old buffer is freed before the new one is requested, so the two need not fit
            // into memory together.
            std::vector<std::uint8_t>().swap(f->buffer);
            f->buffer.resize(static_cast<std::size_t>(need) + 32);
            f->buffer_size = static_cast<std::int32_t>(need);
        } catch (const std::bad_alloc&) {
            ok = false;
            f->buffer_size = 0;
        }
        ring_reset(f);
        g.unlock();
        if (!ok) {
            if (playing()) {
                stop_output();
                start_output();
            }
            frame_buffer* p = f->ring_partner;
            if (!p || p == f || p->buffer_size <= 0) return 0;
            // Takes over the partner's buffer at whatever size it has, which can be less than was
            // asked for. The partner is left without a buffer and with its flags cleared.
            f->buffer.swap(p->buffer);
            f->buffer_size = p->buffer_size;
            std::vector<std::uint8_t>().swap(p->buffer);
            p->buffer_size = 0;
            ring_reset(p);
            p->buffer_flags.store(0, std::memory_order_release);
        }
    }
    std::uint32_t fl = BF_TYPE_RING | (flags_of(f) & KEEP_ON_RETYPE);
    if (asked > BUFFER_BLOCKS_MIN && (get(cfg::Prebuffertype) & PBT_FILL_LIMIT))
        fl |= BF_FILL_LIMIT;
    // State that does not depend on the type is carried over, BF_LOCKED above all: losing it would
    // let both threads into the ring without the lock.
    f->buffer_flags.store(fl | (flags_of(f) & (BF_LOCKED | BF_FILL_IDLE | BF_UNSEEKABLE |
                                               BF_PRELOADED | BF_PRELOAD_TRIED)),
                          std::memory_order_release);
    ll_set(f, DRVCMD_SET_READ_SIZE, f->block_size);
    return 1;
}

int buffer_load(frame_buffer& frame) {
    return load(&frame);
}

// Puts data into the ring that did not come through read_block. Returns the bytes taken, which can
// be fewer than offered; the caller has to offer the rest again.
std::int32_t buffer_append(frame_buffer& frame, const void* data, std::int32_t length) {
    frame_buffer* f = &frame;
    if (!data || length <= 0) return BFE_INVALID;
    // Room for the data and at least 131072 bytes, counted in the smallest blocks.
    const std::int64_t want_blocks = std::max<std::int64_t>(length, 131072) / RING_BLOCK_MIN;
    if (f->buffer_size <= 0 || type_of(f) != BF_TYPE_RING) {
        if (!buffer_alloc(*f, static_cast<int>(std::min<std::int64_t>(want_blocks, BUFFER_BLOCKS_MAX))))
            return BFE_NO_ROOM;
    }
    // Taken only after buffer_alloc, which uses a guard of its own.
    ring_guard g(f);
    if (!g.owns()) return BFE_BUSY;
    normalise(f);
    const std::int32_t size = f->buffer_size;
    const std::int32_t n = std::min(length, size - f->ahead_bytes);
    if (n <= 0) return BFE_NO_ROOM;
    const auto* src = static_cast<const std::uint8_t*>(data);
    const std::int32_t first = std::min(n, size - f->put_pos);
    std::memcpy(f->buffer.data() + f->put_pos, src, static_cast<std::size_t>(first));
    if (n > first) std::memcpy(f->buffer.data(), src + first, static_cast<std::size_t>(n - first));
    f->put_pos = (f->put_pos + n) % size;
    f->ahead_bytes += n;
    // The new bytes have overwritten the oldest ones, so those can no longer be stepped back to.
    f->back_bytes = std::min(f->back_bytes, size - f->ahead_bytes);
    // Moves along with ahead_bytes, so the reader's position does not change through an append.
    f->file_pos += n;
    return n;
}

}  // namespace korvane
