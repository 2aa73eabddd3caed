#include "core/play_cycle.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "config/settings.h"
#include "sched/exit_table.h"
#include "core/main_state.h"
#include "sched/messages.h"
#include "buffer/readahead.h"
#include "core/seek.h"
#include "sched/timer.h"
#include "drive/drive.h"
#include "drive/file_events.h"
#include "input/input.h"
#include "input/tags/tags.h"
#include "mixer/mixer.h"
#include "output/output.h"
#include "platform/clock.h"

namespace korvane {

namespace {

// The read-ahead step of the current frame; a stream that ended while it refilled goes on
// to the next song.
int fill_current(main_state& ms, play_frame& frame) {
    const int r = buffer_fill_step(frame);
    if (r != BUFFER_STREAM_ENDED) return r;
    ms.change_request.store(CR_NEXT, std::memory_order_release);
    return 1;
}


// Timer flags of the deferred frame close: one-shot, always a new entry, marker 0x800.
constexpr std::uint32_t kDeferredCloseFlags = TIMER_ALWAYS_NEW | TIMER_MARK_800;
constexpr std::uint64_t kPreloadWaitMs = 10000;
constexpr int kDecodePasses = 32;
// Blocks of the new song that wait for a busy old input before it is left out of one block.
constexpr int kOldBusyRetries = 16;
std::atomic<int> g_old_busy{0};

bool output_playing() {
    return has_bits(cfg::PlayControl, PC_PLAYING);
}

bool repeat_one() {
    return has_bits(cfg::PlayReplay, PR_SONG);
}

bool same_file(const playlist_entry* a, const playlist_entry* b) {
    return a && b && !a->filename.empty() && a->filename == b->filename;
}

bool crossfading(const main_state& ms) {
    return ms.crossfade_state.load(std::memory_order_acquire) != XF_NONE;
}

void close_frame_entry(void* data) {
    auto& frame = *static_cast<play_frame*>(data);
    // On the scheduler thread this runs beside the playback cycle, which may be filling or
    // reading this very frame: close it only between the cycle's passes, else a tick later.
    // A frame whose lock is held elsewhere (a block being decoded) is tried again a tick later.
    std::unique_lock<std::recursive_mutex> lock;
    if (main_state* ms = frame.owner) {
        lock = std::unique_lock(ms->song_mutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            timer_add(close_frame_entry, &frame, kDeferredCloseFlags, 1);
            return;
        }
    }
    if (frame_close_now(frame) != 0) timer_add(close_frame_entry, &frame, kDeferredCloseFlags, 1);
}

// Whether the drive keeps reading this file for us: then preloading waits ten seconds after
// the ring first filled, so the playing song is not starved.
bool drive_waits_for_data(play_frame& f) {
    if (!f.file_ops || !f.file_ops->control || !f.file_handle) return false;
    std::int32_t on = 1;
    return f.file_ops->control(&f, DRVCMD_SET_WAIT_FOR_DATA, &on) > 0;
}

void preload_next(main_state& ms, play_frame& P) {
    if (P.buffer.empty()) {
        show_message(MSG_LINE_1, "No buffer (free memory) to preload next file!");
        P.buffer_flags.fetch_or(BF_PRELOAD_TRIED, std::memory_order_acq_rel);
        return;
    }
    const entry_ref remembered = ms.next_entry;
    playlist_side* side = ms.play_side;
    const std::int32_t cursor = side ? side->cursor : 0;
    entry_ref e = ms.next_entry ? ms.next_entry : nav_select_next(ms);
    bool ok = false;
    if (e && e.get()) {
        playlist_entry* pe = e.get();
        const bool names_playing = ms.new_entry.get() && same_file(pe, ms.playing_entry.get());
        const bool not_decoded = ((pe->filetype >> 28) & FFT_NOT_DECODED) != 0;
        if (!names_playing && !not_decoded) {
            // The decoding thread may still be in P from before the frames swapped roles: the
            // open waits for it, and a P in use elsewhere is preloaded at the next pass.
            const frame_lock p_lock(P, SOFT_LOCK_DEFAULT_TIMEOUT_MS);
            if (!p_lock.owns() || frame_close_now(P) != 0) {
                ms.next_entry = remembered;
                if (side) side->cursor = cursor;
                return;
            }
            ok = frame_open_entry(ms, P, e) == 0 && buffer_load(P) && input_seek(P, 0) >= 0;
        }
    }
    if (ok) {
        P.buffer_flags.fetch_or(BF_PRELOADED, std::memory_order_acq_rel);
        request_refresh(REFRESH_ALL);
    } else {
        P.buffer_flags.fetch_or(BF_PRELOAD_TRIED, std::memory_order_acq_rel);
        ms.next_entry = remembered;
    }
    if (side) side->cursor = cursor;
}

void crossfade_step(main_state& ms, play_frame& F, play_frame& P) {
    crossfade_settings& cf = *ms.crossfade;
    if (cf.retry_wait > 0) {
        const std::uint64_t now = ticks_now();
        if (cf.wait_since == 0) cf.wait_since = now;
        if (double(now - cf.wait_since) >= TICKS_PER_36TH) {
            --cf.retry_wait;
            cf.wait_since = now;
        }
        return;
    }
    const std::int64_t frame = F.frame_num.load(std::memory_order_acquire);
    const bool side_ok = !(ms.play_side && ms.play_side->is_jukebox()) || ms.play_side->count() > 1;
    const bool no_pause = !has_bits(cfg::PlayControl, PC_AUTOPAUSE | PC_PAUSE_REQUEST);
    switch (ms.crossfade_state.load(std::memory_order_acquire)) {
        case XF_NONE:
            if (!F.is_stream() && frame >= cf.fade_out_start && side_ok && no_pause &&
                (repeat_one() ||
                 crossfade_possible(ms, ms.next_entry ? &ms.next_entry : nullptr, true)))
                crossfade_control(ms, XF_FADE_OUT);
            break;
        case XF_FADE_OUT:
            cf.fade_out_start =
                static_cast<std::int32_t>(std::min<std::int64_t>(cf.fade_out_start, frame));
            if (frame >= std::int64_t{cf.point} + cf.fade_out_start) {
                if (side_ok && no_pause)
                    crossfade_control(ms, XF_POINT);
                else if (cf.fade_out_end < frame)
                    ms.change_request.store(CR_NEXT, std::memory_order_release);
            }
            break;
        case XF_FADE_IN:
            if (!(cf.type & 2) || frame >= std::int64_t{cf.in_length} + F.index_start)
                crossfade_control(ms, XF_NONE);
            break;
        case XF_BOTH:
            if (std::int64_t{P.frame_num.load()} >= cf.fade_out_end ||
                frame >= std::int64_t{cf.in_length} + F.index_start)
                crossfade_control(ms, XF_FADE_IN);
            break;
        default:
            break;
    }
}

// The part of the block being gathered that lies inside the section, in samples of one
// channel: a section starts and ends at its exact sample, inside a block.
struct block_bounds {
    std::uint32_t from = 0, to = 0;
};
block_bounds section_bounds(const play_frame& fr) {
    const mixer_frame& m = *fr.mixer;
    const std::uint32_t spb = m.in_channels ? m.block_capacity / m.in_channels : 0;
    const std::uint32_t block = fr.frame_num.load(std::memory_order_acquire);
    block_bounds b{0, spb};
    if (block == fr.index_start) b.from = std::min(fr.index_start_offset, spb);
    if (fr.index_end && block == fr.index_end) b.to = std::min(fr.index_end_offset, spb);
    return b;
}

// Samples of one channel of the block being gathered that were taken or passed over.
std::uint32_t block_taken(const play_frame& fr) {
    const mixer_frame& m = *fr.mixer;
    return fr.block_skip.load(std::memory_order_acquire) +
           (m.in_channels ? m.block_samples / m.in_channels : 0);
}

// Sample-exact sections apply to the song being played in PCM; the old song of a crossfade
// and a bitstream pass through in whole blocks.
bool bounded_by_section(const play_frame& fr, const output_info& out) {
    return fr.mixer && fr.mixer->in_channels && !out.has_status(OS_BITSTREAM_OK);
}

bool block_done(const play_frame& fr, bool bounded) {
    if (!bounded) return mixer_block_complete(fr.mixer.get());
    return block_taken(fr) >= section_bounds(fr).to;
}

// The section has been played to its last sample: nothing more of it is decoded.
bool section_over(const play_frame& fr) {
    if (!fr.index_end) return false;
    const std::uint32_t block = fr.frame_num.load(std::memory_order_acquire);
    if (block != fr.index_end) return block > fr.index_end;
    return fr.index_end_offset == 0 ||
           fr.block_skip.load(std::memory_order_acquire) >= fr.index_end_offset;
}

// The block under way is the section's last, cut inside: it is full when the section ends.
bool section_tail_done(const play_frame& fr, bool bounded) {
    return bounded && fr.index_end && fr.index_end_offset &&
           fr.frame_num.load(std::memory_order_acquire) == fr.index_end && block_done(fr, true);
}

// A block was gathered whole: the next one starts with nothing taken.
void count_block(play_frame& fr) {
    fr.block_skip.store(0, std::memory_order_release);
    fr.frame_num.fetch_add(1, std::memory_order_acq_rel);
    fr.frames_played.fetch_add(1, std::memory_order_acq_rel);
}

// The clear type a seek leaves in the input's seek flags. The seek and the decoding side
// change the flags under the frame's lock; the cycle looks at them without it, to leave the
// fill alone while a seek is still to be cleared, so the look and the clear are atomic.

bool seek_clear_pending(const play_frame& fr) {
    return fr.infile &&
           (std::atomic_ref<std::uint32_t>(fr.infile->seek_flags).load(std::memory_order_acquire) &
            ISF_CLEAR_MASK) != 0;
}

// A seek leaves its clear type in the input's seek flags: the parser and the decoder drop
// what they held of the old place before anything is read from the new one.
void clear_after_seek(play_frame& fr) {
    input_info& info = *fr.infile;
    // The seek handler sets these flags on its own thread while this one decodes.
    const std::uint32_t flags =
        std::atomic_ref<std::uint32_t>(info.seek_flags).load(std::memory_order_acquire);
    if (flags & ISF_CLEAR_MASK) {
        const int type = static_cast<int>(flags & ISF_CLEAR_MASK);
        if (fr.parser && fr.parser->clear) fr.parser->clear(fr.file_ops, fr, info, type);
        decoder_clear(info, fr, type);
        std::atomic_ref<std::uint32_t>(info.seek_flags)
            .fetch_and(~ISF_CLEAR_MASK, std::memory_order_acq_rel);
        // The decoder now starts at the first sample of the block it was moved to.
        fr.block_skip.store(0, std::memory_order_release);
    }
}

// Hands the samples left in the decoder's output to the mixer, then reads and decodes the
// next piece, until the mixer's block is full or the input reports something. Bounded by the
// section, the samples before its start are passed over and its end closes the block.
int feed_mixer(play_frame& fr, output_info& out, bool bounded) {
    input_info& info = *fr.infile;
    clear_after_seek(fr);
    int result = 0;
    for (int pass = 0; pass < kDecodePasses; ++pass) {
        const decoder_info& d = info.decoder;
        if (fr.pcm_left > 0 && d.out) {
            const std::uint32_t bps =
                (d.flags & DI_FLOAT) ? 4 : std::max<std::uint32_t>(1, d.bytes_per_sample);
            std::uint32_t offer = fr.pcm_left;
            if (bounded) {
                const std::uint32_t ch = fr.mixer->in_channels;
                const block_bounds b = section_bounds(fr);
                std::uint32_t taken = block_taken(fr);
                if (taken < b.from) {
                    const std::uint32_t pass_over = std::min(b.from - taken, fr.pcm_left / ch);
                    fr.pcm_left -= pass_over * ch;
                    fr.pcm_offset += pass_over * ch * bps;
                    fr.block_skip.fetch_add(pass_over, std::memory_order_acq_rel);
                    taken += pass_over;
                }
                offer = std::min(fr.pcm_left, (b.to > taken ? b.to - taken : 0) * ch);
            }
            std::span<const std::uint8_t> data(d.out + fr.pcm_offset, std::size_t{offer} * bps);
            const std::uint32_t taken = offer ? mixer_input(*fr.mixer, data, offer) : 0;
            fr.pcm_left -= taken;
            fr.pcm_offset += taken * bps;
            if (fr.pcm_left > 0) break;  // the block is full
        }
        if (out.has_status(OS_BITSTREAM_OK) || block_done(fr, bounded)) break;
        if (result != 0) break;
        if (fr.pending_seek >= 0) {
            result = IN_END_OR_BUSY;
            break;
        }
        result = input_read(fr);
        if (result == IN_STOP) break;
        if (result == 0) result = decoder_decode(info);
        fr.pcm_samples = info.decoder.out_samples;
        fr.pcm_left = info.decoder.out_samples;
        fr.pcm_offset = 0;
        info.decoder.out_samples = 0;
        if (result != 0 && fr.pcm_left == 0) break;
    }
    return result;
}

}  // namespace

void output_wire(main_state& ms, output_info& out) {
    out.player.decoder_status = &ms.decoder_status;
    out.player.decode_block = [&ms](output_info&) { return decode_block(ms); };
    out.player.playing_entry = [&ms]() -> const playlist_entry* { return ms.playing_entry.get(); };
    out.player.any_list_file = [&ms](const std::function<bool(const std::string&)>& visit) {
        for (const auto& side : ms.sides)
            if (side)
                for (const playlist_entry& e : side->entries)
                    if (visit(e.filename.str())) return true;
        return false;
    };
    out.player.played_blocks = [&ms]() -> std::uint32_t {
        return ms.current_frame ? ms.current_frame->frame_num.load(std::memory_order_acquire) : 0;
    };
}

int frame_close_now(play_frame& frame) {
    // The buffer's close guards the ring with this very lock: held as a frame_lock, it does
    // not wait for itself (which held the playback cycle the lock's whole timeout at every
    // song change).
    const frame_lock lock(frame, SOFT_LOCK_DEFAULT_TIMEOUT_MS);
    if (!lock.owns()) return lock.result();
    input_close(frame);
    frame.parser = nullptr;
    frame.side = nullptr;
    frame.entry = -1;
    frame.frame_num.store(0, std::memory_order_release);
    frame.frames_played.store(0, std::memory_order_release);
    frame.buffer_flags.fetch_and(~(BF_PRELOADED | BF_PRELOAD_TRIED), std::memory_order_acq_rel);
    mixer_reset(frame.mixer.get());
    return 0;
}

void frame_close_deferred(play_frame& frame) {
    timer_add(close_frame_entry, &frame, kDeferredCloseFlags, 0);
}

int frame_open_entry(main_state& ms, play_frame& frame, const entry_ref& entry) {
    playlist_entry* pe = entry.get();
    if (!pe) return CTL_NO_OBJECT;
    // A deferred close reads the owner on another thread: it is written only the first time.
    if (frame.owner != &ms) frame.owner = &ms;
    frame.side = entry.side;
    frame.entry = entry.index;
    frame.file_type.store(((pe->filetype >> 28) & 0xF) | FFT_NOT_DECODED,
                          std::memory_order_release);
    const int r = input_open(frame, pe->drive, pe->filename, PLAY_OPEN_MODE);
    if (r != 0) {
        frame.last_error = r;
        frame.file_type.fetch_or(FFT_NOT_DECODED, std::memory_order_acq_rel);
        return r;
    }
    frame.block_skip.store(0, std::memory_order_release);
    // The file's own tags fill what the list left empty: the display and the names of the
    // per-song output files come from them.
    input_read_tags(frame);
    song_section(frame, ms, pe);
    return 0;
}

namespace {

// While the output timer thread decodes and the read-ahead is full, the cycle only has the
// timers to run: it sleeps until the next one is due (a tick at the least), but never so long
// that a song's end or a request from another thread waits for it noticeably.
constexpr std::uint32_t kCycleTickMs = 7;
constexpr std::uint32_t kCycleIdleMaxMs = 30;
// With no timer of its own due (no display, no keyboard) the cycle only refills a read-ahead
// that holds seconds of sound, and watches for the song's end, which the buffered sound
// covers many times over.
constexpr std::uint32_t kCycleQuietMaxMs = 100;

bool output_never_blocks(const main_state& ms) {
    return ms.output && ms.output->driver && !ms.output->driver->get_position;
}

// An output without a play position (the silent and the file outputs) takes every block at
// once: a decoder on the output timer thread drains the read-ahead as fast as it decodes, a
// ring's worth in well under a millisecond at high rates. Neither side may then nap for a
// fixed time: the cycle rests until the decoder has taken a block (it wakes the cycle), and
// the decoder until the cycle's pass is done.
bool decoder_waits_for_cycle(const main_state& ms) {
    return output_never_blocks(ms) &&
           (runtime_flags.load(std::memory_order_acquire) & RT_TIMER_DECODES);
}

int idle_sleep_ms(main_state& ms, std::uint32_t rt) {
    // With a scheduler thread the timers are not the cycle's.
    if (rt & RT_SCHED_THREAD) return static_cast<int>(kCycleIdleMaxMs);
    // A seek or song change that a key asked for is carried out at the next tick.
    if (cycle_has_requests(ms)) return static_cast<int>(kCycleTickMs);
    // A crossfade starts when the cycle sees the song reach its point.
    const bool fading = ms.crossfade && ms.crossfade->use_crossfade;
    return static_cast<int>(
        std::max(kCycleTickMs, timer_next_due_ms(fading ? kCycleIdleMaxMs : kCycleQuietMaxMs)));
}

}  // namespace

bool cycle_may_sleep(main_state& ms) {
    if (!output_playing()) return true;
    play_frame& F = *ms.current_frame;
    if (F.buffer_has(BF_OWN_READER)) return true;
    if (!(runtime_flags.load(std::memory_order_acquire) & RT_TIMER_DECODES) && ms.output &&
        !ms.output->has_status(OS_FULL))
        return false;
    return F.buffer_has(BF_FILL_IDLE);
}

int cycle_sleep_ms(main_state& ms) {
    // Nothing plays: only the timers need the cycle, and they are due at most once a tick.
    if (!output_playing()) return static_cast<int>(kCycleTickMs);
    // The scheduler's own "a timer was called" mark is no reason to come back sooner: the
    // entries that run at every pass raise it at every pass.
    const std::uint32_t ev =
        scheduler_events.load(std::memory_order_acquire) & ~std::uint32_t{EV_TIMER_CALLED};
    const std::uint32_t rt = runtime_flags.load(std::memory_order_acquire);
    const bool stream = ms.current_frame->is_stream();
    if (rt & RT_TIMER_DECODES) {
        if (cycle_may_sleep(ms)) {
            if (output_never_blocks(ms)) return idle_sleep_ms(ms, rt);
            if ((rt & RT_SCHED_THREAD) || !(ev & EV_URGENT)) return idle_sleep_ms(ms, rt);
            if (!(ev & EV_FILE_ACCESS)) return 5;
        }
        return stream ? 0 : -1;
    }
    if (stream) return 0;
    if (ms.output && output_needs_timer_thread(*ms.output)) return 0;
    return -1;
}

// A decoder on another thread reads the ring that the playback cycle fills, and it holds
// the frame's lock while it decodes. Should the ring run dry under it, the read would wait for
// data that the cycle cannot bring in without that very lock. So a block is only started while
// the ring holds enough for it (or the file's end is already in), and the cycle refills it in
// between.
bool ring_too_low_to_decode(const play_frame& F) {
    if (!F.buffer_has(BF_LOCKED) || F.is_stream() || F.pending_seek >= 0) return false;
    if ((F.buffer_flags.load(std::memory_order_acquire) & BF_TYPE_MASK) != BF_TYPE_RING)
        return false;
    if (!F.file_handle || F.file_size <= 0 || F.file_pos >= F.file_size) return false;
    const std::int32_t want = std::min(F.buffer_size / 4, 2 * std::max(F.block_size, 0));
    return F.ahead_bytes < want;
}

// Beside an output that never blocks, the decoder on the output timer thread drains the ring
// faster than a cycle that fills it between blocks could keep up: it tops the ring up itself
// before each block (it holds the frame's lock already), so it never waits for the cycle, and
// a block never runs the ring dry halfway through a read.
void top_up_ring(const main_state& ms, play_frame& F) {
    if (!on_timer_thread() || !output_never_blocks(ms)) return;
    if (!F.buffer_has(BF_LOCKED) || F.is_stream() || F.pending_seek >= 0 || F.block_size <= 0)
        return;
    if ((F.buffer_flags.load(std::memory_order_acquire) & BF_TYPE_MASK) != BF_TYPE_RING) return;
    if (seek_clear_pending(F)) return;
    const std::int32_t fills = F.buffer_size / F.block_size + 1;
    for (std::int32_t i = 0; i < fills; ++i)
        if (buffer_fill(F, 0) != 0) break;
}

// The output timer thread holds the frame's lock for each block it decodes, and takes it back
// at once for the next. A fill that waited for it would wait a whole block, and the decoder
// then rest for the fill. So while that thread decodes, the cycle only tries the lock
// (it comes back for the ring a moment later) and keeps it across the fill, whose ring guard
// would otherwise meet the decoder again between the file read and the copy into the ring.
class fill_lock {
  public:
    // Out of line: inlined into its callers it gives the compiler a false warning about the
    // lock's optional member.
    [[gnu::noinline]] explicit fill_lock(play_frame& F) {
        if (!(runtime_flags.load(std::memory_order_acquire) & RT_TIMER_DECODES) ||
            !F.buffer_has(BF_LOCKED) || F.is_stream())
            return;
        lock_.emplace(F, 0);
    }
    bool may_fill() const { return !lock_ || lock_->owns(); }

  private:
    std::optional<frame_lock> lock_;
};

int decode_block(main_state& ms) {
    if (!ms.output) return IN_FAILED;
    output_info& out = *ms.output;
    play_frame& F = *ms.current_frame;
    play_frame& P = *F.partner;
    const bool two_inputs =
        ms.crossfade_state.load(std::memory_order_acquire) == XF_BOTH && &P != &F;
    // The output timer thread runs these back to back while the card has room. A waiter for a
    // frame's lock (the cycle's read-ahead, a seek) is woken by the release but could find it
    // taken again at once: it gets its turn before the next block, and the thread rests until
    // the waiter has had it.
    if (on_timer_thread() &&
        (soft_lock_contended(&F.lock) || (two_inputs && soft_lock_contended(&P.lock))))
        return IN_END_OR_BUSY;
    const frame_lock f_lock(F, 1);
    if (!f_lock.owns()) return IN_END_OR_BUSY;
    if (!F.infile || !F.mixer || F.has_flag(FFT_NOT_DECODED)) return IN_END_OR_BUSY;
    top_up_ring(ms, F);
    // A seek outside the ring leaves a block or so in it, and the cycle does not fill while
    // the seek's clear is still to be done: done here, it no longer keeps the fill away.
    if (ring_too_low_to_decode(F)) {
        clear_after_seek(F);
        return IN_END_OR_BUSY;
    }
    // The next section of the file starts with the rest of this block: it waits for the
    // song change.
    if (section_over(F)) return IN_END_OR_BUSY;

    const bool bounded = bounded_by_section(F, out);
    const int r = feed_mixer(F, out, bounded);
    if (section_tail_done(F, bounded)) {
        // The section ends inside this block: its part plays as a short block, the rest of
        // the block stays with the decoder for the section after it.
        mixer_frame& m = *F.mixer;
        mixer_stage1(m);
        mixer_stage2(m, out, frame_place(F));
        output_write_block(out);
        mixer_end_block(m);
        F.block_skip.store(F.index_end_offset, std::memory_order_release);
        return 0;
    }
    if (!block_done(F, bounded)) {
        if (r >= IN_STOP && r <= IN_NEED_DATA) {
            // The song's last, short block still plays, so the next song joins without a gap,
            // and with it what the mixer still holds (the rate converter's last samples).
            const bool partial = mixer_block_partial(F.mixer.get());
            if (r >= IN_READ_ERROR && r <= IN_NEED_DATA && F.pending_seek < 0 &&
                (partial || mixer_holds_samples(F.mixer.get()))) {
                mixer_frame& m = *F.mixer;
                mixer_input_ended(m);
                mixer_stage1(m);
                mixer_stage2(m, out, frame_place(F));
                output_write_block(out);
                mixer_end_block(m);
                // A short block counts like any block, so a song played to its end reaches its
                // full length; the rate converter's last samples alone are no block.
                if (partial) count_block(F);
            }
            out.control_bits.fetch_and(~OC_SEEKED, std::memory_order_acq_rel);
            return r;
        }
    }
    // While both songs play, the old one's block is gathered too. The new song's full block
    // waits (it stays gathered, nothing is counted twice) while the old input is briefly busy.
    bool old_block = false;
    if (two_inputs && block_done(F, bounded)) {
        const frame_lock p_lock(P, SOFT_LOCK_DEFAULT_TIMEOUT_MS);
        if (p_lock.owns() && P.infile && P.mixer) {
            const int pr = feed_mixer(P, out, false);
            if (mixer_block_complete(P.mixer.get())) {
                old_block = true;
            } else if (pr >= IN_READ_ERROR && pr <= IN_NEED_DATA) {
                old_block = mixer_block_partial(P.mixer.get());
                crossfade_decoder_end_from_output(ms);
            } else if ((pr == IN_END_OR_BUSY || pr == IN_STOP) && ++g_old_busy < kOldBusyRetries) {
                return pr;
            }
            g_old_busy = 0;
            if (old_block) {
                P.frame_num.fetch_add(1, std::memory_order_acq_rel);
                P.frames_played.fetch_add(1, std::memory_order_acq_rel);
                mixer_stage1(*P.mixer);
            }
        }
    }
    if (block_done(F, bounded)) count_block(F);
    mixer_frame& m = *F.mixer;
    mixer_stage1(m);
    mixer_stage2(m, out, frame_place(F));
    output_write_block(out);
    mixer_end_block(m);
    if (two_inputs && P.mixer) mixer_end_block(*P.mixer);
    return 0;
}

bool frame_setup_mixer(main_state& ms, output_info& out, play_frame& N) {
    // The partner's record: a crossfade goes on with its functions and their state.
    mixer_frame* partner = (N.partner && N.partner != &N) ? N.partner->mixer.get() : nullptr;
    return mixer_setup_frame(ms.mixer, out, N.infile.get(), N.mixer, partner);
}

mixer_place frame_place(const play_frame& F) {
    mixer_place place;
    place.position = F.frame_num.load(std::memory_order_acquire);
    place.section_start = F.index_start;
    place.section_end = F.index_end ? std::int64_t{F.index_end}
                                    : std::int64_t{F.all_frames.load(std::memory_order_acquire)};
    const play_frame* P = F.partner;
    place.partner_position = (P && P != &F) ? P->frame_num.load(std::memory_order_acquire) : 0;
    return place;
}

void follow_mixer_reports(main_state& ms) {
    const mixer_reports_taken r = mixer_take_reports(ms.mixer);
    if (r.bits == 0) return;
    crossfade_settings* cf = ms.crossfade;
    // Quiet below the crossfade limit moves the fade-out point here, as long as no crossfade
    // has begun since: the record is the cycle's, and so is the decision.
    if ((r.bits & MXR_QUIET_FADE) && cf && !crossfading(ms))
        cf->fade_out_start = static_cast<std::int32_t>(r.fade_at);
    // Quiet near the end: the crossfade starts there, or the next song does.
    if (r.bits & MXR_QUIET_NEAR_END) {
        if (cf && cf->use_crossfade)
            cf->fade_out_start = static_cast<std::int32_t>(r.near_end_at);
        else
            ms.change_request.store(CR_NEXT, std::memory_order_release);
    }
}

namespace {

// What one pass found, for its sleep.
struct cycle_pass {
    bool progress = false;      // a block was read or decoded
    bool seek_pending = false;  // the current input still has a seek to carry out or clear
};

// A song is to be opened and started (run_state RUN_START).
void cycle_start_song(main_state& ms) {
    ms.song_start_in_progress.store(true, std::memory_order_release);
    start_song(ms);
    ms.song_start_in_progress.store(false, std::memory_order_release);
    if (decoder_waits_for_cycle(ms)) timer_thread_wake();
}

// One fill step of the current song's ring under the fill lock; nothing when the decoder on
// the output timer thread holds the frame.
std::optional<int> fill_current_locked(main_state& ms, play_frame& F) {
    const fill_lock fill(F);
    if (!fill.may_fill()) return std::nullopt;
    // A fill that found the ring in use elsewhere comes back at the next pass.
    const int r = fill_current(ms, F);
    if (r == BFE_BUSY) return std::nullopt;
    return r;
}

// The current song's read-ahead with the ten-second rule, and the preload of the next one.
void cycle_read_ahead(main_state& ms, play_frame& F, play_frame& P, cycle_pass& pass) {
    if (pass.seek_pending) return;
    const std::optional<int> filled = fill_current_locked(ms, F);
    if (!filled) return;
    const int ready = *filled;
    pass.progress |= ready == 0;
    ms.read_ahead_ready.store(ready, std::memory_order_release);
    if (ready && !F.is_stream() && !F.buffer_has(BF_FILL_IDLE) && drive_waits_for_data(F)) {
        const std::uint64_t now = platform::clock_ms();
        if (F.wait_deadline == 0) F.wait_deadline = now + kPreloadWaitMs;
        if (now < F.wait_deadline) ms.read_ahead_ready.store(0, std::memory_order_release);
    } else {
        F.wait_deadline = 0;
    }
    if (has_bits(cfg::Prebuffertype, PBT_PRELOAD_NEXT) && !repeat_one() &&
        ms.read_ahead_ready.load(std::memory_order_acquire) && &P != &F &&
        !P.buffer_has(BF_PRELOADED | BF_PRELOAD_TRIED) &&
        ms.crossfade_state.load(std::memory_order_acquire) != XF_BOTH)
        preload_next(ms, P);
}

// The partner's read-ahead, while it is preloaded or fading out.
void cycle_partner_read_ahead(main_state& ms, play_frame& P, cycle_pass& pass) {
    if ((P.buffer_has(BF_PRELOADED) || ms.crossfade_state.load() == XF_BOTH) &&
        P.file_type.load(std::memory_order_acquire) != FFT_NOT_DECODED)
        pass.progress |= buffer_fill_partner(P) == 0;
}

// A block decoded here, unless the output timer thread decodes. A hold-off of the timer
// thread clears its bit for a moment: a decode begun here then holds the output's decode
// turn, so the timer thread, its bit back, passes over its own until this one is done.
void cycle_decode(main_state& ms, cycle_pass& pass) {
    if ((runtime_flags.load(std::memory_order_acquire) & RT_TIMER_DECODES) || !ms.output) return;
    std::unique_lock turn(ms.output->decode_turn, std::try_to_lock);
    if (!turn.owns_lock()) return;
    const int r = decode_block(ms);
    ms.decoder_status.store(r, std::memory_order_release);
    pass.progress |= r == 0;
}

// What the decoder said: a stream to restart, the song's end, or a passing condition.
void cycle_decoder_status(main_state& ms, play_frame& F, const cycle_pass& pass) {
    const int status = ms.decoder_status.load(std::memory_order_acquire);
    if (status == 0) return;
    const bool ready =
        ms.read_ahead_ready.load(std::memory_order_acquire) != 0 && !pass.seek_pending;
    if (status == IN_READ_ERROR && F.is_stream()) {
        set_bits(cfg::PlayControl, PC_START_OUTPUT);
        ms.change_request.store(CR_RESTART_STREAM, std::memory_order_release);
    } else if (status == IN_FAILED ||
               ((status == IN_READ_ERROR || status == IN_NEED_DATA) && ready)) {
        crossfade_on_decoder_end(ms);
        ms.change_request.store(CR_NEXT, std::memory_order_release);
    } else {
        ms.decoder_status.store(0, std::memory_order_release);
    }
}

// The crossfade's steps, and the end of a play count in blocks.
void cycle_crossfade_and_count(main_state& ms, play_frame& F, play_frame& P) {
    if (ms.crossfade->use_crossfade && ms.decoder_status.load(std::memory_order_acquire) == 0)
        crossfade_step(ms, F, P);
    const std::int32_t count = get(cfg::PlayCount);
    if (count > 0 &&
        F.frames_played.load(std::memory_order_acquire) >= static_cast<std::uint32_t>(count))
        ms.change_request.store(CR_NEXT, std::memory_order_release);
}

// A playing song's work: the read-ahead of both frames, a block decoded, what the mixer
// found and what the decoder said, then the crossfade and the play count.
void cycle_playing(main_state& ms, play_frame& F, play_frame& P, cycle_pass& pass) {
    pass.seek_pending = F.pending_seek >= 0 || seek_clear_pending(F);
    cycle_read_ahead(ms, F, P, pass);
    cycle_partner_read_ahead(ms, P, pass);
    cycle_decode(ms, pass);
    // What the mixer found (quiet near the end) is acted on here, on the cycle's thread.
    follow_mixer_reports(ms);
    cycle_decoder_status(ms, F, pass);
    cycle_crossfade_and_count(ms, F, P);
}

// Stopped or paused: the read-ahead still fills.
void cycle_stopped(main_state& ms, play_frame& F, cycle_pass& pass) {
    const int ready = fill_current(ms, F);
    if (ready == BFE_BUSY) return;
    ms.read_ahead_ready.store(ready, std::memory_order_release);
    // A ring that is still filling, or a stream refilling after a pause, comes back at the
    // next step; an own reader fills by itself.
    pass.progress |= (ready == 0 && !F.buffer_has(BF_OWN_READER)) || F.buffer_has(BF_REFILLING);
}

// The section played to its end is a request for the next song.
void cycle_section_end(main_state& ms, const play_frame& F) {
    if (section_over(F) && !ms.jump_entry && ms.song_skip.load(std::memory_order_acquire) == 0)
        ms.change_request.store(CR_NEXT, std::memory_order_release);
}

// The ordinary timers, unless the scheduler thread runs them, and the song change unless a
// timer entry does it.
void cycle_timers(main_state& ms) {
    if (!(runtime_flags.load(std::memory_order_acquire) & RT_SCHED_THREAD)) timer_run_due();
    if (!has_bits(cfg::Intsoundcfg, ISC_THREADS)) song_change_control(ms);
}

// Nothing plays: the cycle has no work of its own time. It sleeps until the next timer of its
// own is due, a request it carries out waits, or something wakes it (a key, a message, a
// timer added, a request from another thread, the start of the output, the end of the run);
// the tick is its finest step, taken only while there is such work.
std::uint32_t stopped_rest_ms(const cycle_pass& pass) {
    if (pass.progress) return kCycleTickMs;
    // With a scheduler thread the timers and the requests are that thread's, and it wakes the
    // cycle for a song to start.
    if (runtime_flags.load(std::memory_order_acquire) & RT_SCHED_THREAD) return WAIT_UNTIL_WOKEN;
    return timers_rest_ms();
}

// The sleep between passes.
void cycle_sleep(main_state& ms, const cycle_pass& pass) {
    // A song change or seek that this pass asked for is the scheduler thread's to carry out.
    if ((runtime_flags.load(std::memory_order_acquire) & RT_SCHED_THREAD) && cycle_has_requests(ms))
        scheduler_wake();
    const bool settled = ms.change_request.load(std::memory_order_acquire) == CR_NONE &&
                         ms.run_state.load(std::memory_order_acquire) == RUN_PLAYING;
    if (!output_playing()) {
        if (settled) cycle_rest(stopped_rest_ms(pass));
        return;
    }
    if (!settled) {
        if (decoder_waits_for_cycle(ms)) timer_thread_wake();
        return;
    }
    int ms_sleep = cycle_sleep_ms(ms);
    // Never spin: a pass that moved nothing waits a little.
    if (!pass.progress && ms_sleep <= 0) ms_sleep = 1;
    if (decoder_waits_for_cycle(ms)) timer_thread_wake();
    if (ms_sleep >= 0) cycle_rest(static_cast<std::uint32_t>(ms_sleep));
}

}  // namespace

bool cycle_has_requests(main_state& ms) {
    return ms.seek_target.load(std::memory_order_acquire) != 0 ||
           ms.seek_step.load(std::memory_order_acquire) != 0 ||
           has_bits(cfg::PlayControl, PC_KEEP_SEEKING) ||
           ms.change_request.load(std::memory_order_acquire) != CR_NONE ||
           ms.song_skip.load(std::memory_order_acquire) != 0 || static_cast<bool>(ms.jump_entry) ||
           ms.run_state.load(std::memory_order_acquire) == RUN_START;
}

void main_cycle(main_state& ms) {
    std::unique_lock song_lock(ms.song_mutex);
    const int rs = ms.run_state.load(std::memory_order_acquire);
    if (rs == RUN_START) {
        cycle_start_song(ms);
        return;
    }
    if (rs != RUN_PLAYING) return;
    if (const int stop = ms.stop_retry.exchange(0, std::memory_order_acq_rel); stop > 0)
        stop_playback(ms, stop - 1);
    play_frame& F = *ms.current_frame;
    play_frame& P = *F.partner;
    cycle_pass pass;
    // The mixer reads the crossfade's configuration (the keys may have changed it) as handed
    // over by its one writer.
    crossfade_publish_config(ms);
    if (!F.has_flag(FFT_NOT_DECODED) && output_playing())
        cycle_playing(ms, F, P, pass);
    else if (!output_playing())
        cycle_stopped(ms, F, pass);
    cycle_section_end(ms, F);
    cycle_timers(ms);
    song_lock.unlock();
    cycle_sleep(ms, pass);
    // The urgent events have been served
    scheduler_events.fetch_and(~EV_URGENT, std::memory_order_acq_rel);
}

namespace {

// One output file per song for a song of the play side that opened, when the output writes
// files: decided once the open has brought the entry's information (its tags) in.
void choose_file_per_song(main_state& ms, const play_frame& opened) {
    const playlist_entry* ne = ms.new_entry.get();
    constexpr std::uint32_t kFileWriter = OD_NO_AUTODETECT | OD_RESET_PER_SONG | OD_NOT_A_CARD;
    const bool file_output =
        has_bits(cfg::Outmode, OM_WAV) ||
        (ms.output->driver && (ms.output->driver->flags & kFileWriter) == kFileWriter);
    const bool per_song =
        ne && ms.new_entry.side == ms.play_side && opened.is_real_file() && file_output;
    if (per_song)
        ms.output->control_bits.fetch_or(OC_FILE_PER_SONG, std::memory_order_acq_rel);
    else
        ms.output->control_bits.fetch_and(~OC_FILE_PER_SONG, std::memory_order_acq_rel);
}

}  // namespace

namespace {

// What one song start carries from step to step (and, when a frame's lock was held, from one
// pass of the cycle to the next: main_state's start_resume).
struct song_start {
    // The song before ended by itself (not skipped): its end is still to be heard.
    bool ended_by_itself = false;
    bool failed_here = false;  // an entry failed to open in this start
    bool search_failed = false;
};

enum class step_result { go_on, leave_search, end_of_run, busy };

// The songs left to play: none ends the run.
bool take_song_count(main_state& ms) {
    if (get(cfg::PlaySongCount) == 0) {
        ms.list_played_out.store(true, std::memory_order_release);
        end_run(ms);
        return false;
    }
    cfg::PlaySongCount.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

// The list has nothing more to play: how far the last song was heard, and the card plays out
// what it holds now rather than keeping it for a later start or the exit.
void play_out_last_song(main_state& ms) {
    const play_frame& F = *ms.current_frame;
    const std::uint32_t all = std::max(F.all_frames.load(std::memory_order_acquire), 1u);
    const int heard = exit_code_for(EXIT_NORMAL, F.frame_num.load(std::memory_order_acquire), all) -
                      EXIT_PERCENT_BASE;
    ms.list_end_percent.store(heard, std::memory_order_release);
    if (ms.output) output_play_out(*ms.output);
}

// Moves the next entry of the list into new_entry when a song change asks for one.
step_result take_next_entry(main_state& ms, song_start& s) {
    const int cr = ms.change_request.load(std::memory_order_acquire);
    if (cr == CR_NONE || cr == CR_RESTART_STREAM) return step_result::go_on;
    if (!has_bits(cfg::PlayControl, PC_HILITE_SCAN)) reset_start_options();
    playlist_side* side = ms.play_side;
    const bool jukebox =
        side && side->is_jukebox() &&
        !(side == ms.editor_side && ms.step_direction != 0 && cr != CR_NEXT && !crossfading(ms));
    const int got = jukebox ? nav_take_next_jukebox(ms) : nav_take_next(ms);
    if (got && ms.new_entry.get()) return step_result::go_on;
    if (has_bits(cfg::PlayControl, PC_QUIT_AT_END) && side && side->count() > 0) {
        ms.list_played_out.store(true, std::memory_order_release);
        end_run(ms);
        return step_result::end_of_run;
    }
    // Nothing of the list could be opened: waiting would wait for nothing.
    if (ms.end_if_nothing_plays && s.failed_here) {
        end_run(ms);
        return step_result::end_of_run;
    }
    if (s.ended_by_itself) play_out_last_song(ms);
    stop_playback(ms, 2);
    s.search_failed = true;
    return step_result::leave_search;
}

// The partner when the output timer thread decodes or a crossfade runs, else the current one.
play_frame& frame_to_open(main_state& ms) {
    return (has_bits(cfg::Intsoundcfg, ISC_TIMER_DECODES) || crossfading(ms)) ? ms.partner()
                                                                              : *ms.current_frame;
}

// Nothing is started while the user keeps playback stopped.
step_result keep_stopped(main_state& ms, play_frame& N) {
    if (N.buffer_has(BF_PRELOADED) || has_bits(cfg::PlayControl, PC_START_OUTPUT | PC_PLAYING))
        return step_result::go_on;
    if (frame_close_now(N) != 0) return step_result::busy;
    const playlist_entry* ne = ms.new_entry.get();
    const bool before_first =
        ms.new_entry.side && ms.new_entry.index < ms.new_entry.side->first_song;
    if (!has_bits(cfg::PlayControl, PC_USER_STOPPED) ||
        !(ms.new_entry == ms.next_entry || before_first || !ne))
        return step_result::go_on;
    if (frame_close_now(*ms.current_frame) != 0) return step_result::busy;
    if (!ms.next_entry && ms.new_entry.in_songs()) ms.next_entry = ms.new_entry;
    ms.new_entry = {};
    ms.change_request.store(CR_NONE, std::memory_order_release);
    return step_result::leave_search;
}

// The song opened: it becomes the playing entry, the old frame is closed later, and the
// output is asked to start when playback is on.
void note_song_opened(main_state& ms, play_frame& N) {
    ms.list_end_percent.store(-1, std::memory_order_release);
    if (const playlist_entry* ne = ms.new_entry.get()) {
        if (!ms.playing_entry) ms.playing_entry = std::make_unique<playlist_entry>();
        entry_copy(*ms.playing_entry, *ne);
        lifecycle_note_playing(ne->filename);
    }
    if (!crossfading(ms) && has_bits(cfg::Intsoundcfg, ISC_TIMER_DECODES) && ms.current_frame != &N)
        frame_close_deferred(*ms.current_frame);
    // A stream's titles come on the thread that reads it; the queue hands them to the
    // playlist on the timers' thread.
    if (auto* file = static_cast<drive_file*>(N.file_handle))
        drv_file_ioctl(file, DRVCMD_SET_FILE_EVENT_CALLBACK,
                       reinterpret_cast<void*>(&drv_queue_file_event), nullptr);
    if (has_bits(cfg::PlayControl, PC_PLAYING) && !has_bits(cfg::PlayControl, PC_PAUSE_REQUEST) &&
        (!ms.output || !ms.output->running() || has_bits(cfg::PlayControl, PC_START_PENDING)))
        set_bits(cfg::PlayControl, PC_START_OUTPUT);
    else if (has_bits(cfg::PlayControl, PC_START_OUTPUT))
        set_bits(cfg::PlayControl, PC_START_PENDING);
}

// The output takes the new song's format; during a crossfade into PCM it only learns it.
void set_output_for(main_state& ms, play_frame& N, bool ended_by_itself) {
    if (!ms.output || !N.infile) return;
    choose_file_per_song(ms, N);
    if (!crossfading(ms)) {
        output_set_format(*ms.output, N.infile->decoder, ended_by_itself);
    } else {
        ms.output->channels_input = N.infile->decoder.channels;
        ms.output->bits_input = N.infile->decoder.bits;
        ms.output->freq_input = N.infile->decoder.rate;
    }
    ms.output->song_entry = ms.playing_entry.get();
}

// Seeks N to the song's start block; false when no place of it could be reached.
bool seek_to_start(main_state& ms, play_frame& N) {
    const std::int64_t start = start_position(N, ms);
    if (N.is_stream()) return true;
    // A freshly opened input already stands at block 0: seeking there would make the decoder
    // start over without its own start handling (encoder delay).
    const bool at_start = start <= 0 && N.frame_num.load(std::memory_order_acquire) == 0;
    auto seek = [&N](std::int64_t block) {
        return input_seek(N, static_cast<std::uint32_t>(std::max<std::int64_t>(block, 0)));
    };
    std::int64_t reached = at_start ? 0 : seek(start);
    if (reached < 0 && ms.seek_step.load() < 0)
        reached = seek(std::max<std::int64_t>(start - 100, N.index_start));
    if (reached < 0) reached = seek(N.index_start);
    if (reached < 0) return false;
    N.frame_num.store(static_cast<std::uint32_t>(reached), std::memory_order_release);
    return true;
}

// A network file is read ahead by what its drive asks for before it plays, so that it does
// not stall at once; a preloaded one has been read ahead already.
void prebuffer_song(main_state& ms, play_frame& N) {
    auto* file = static_cast<drive_file*>(N.file_handle);
    if (!file || N.buffer_has(BF_PRELOADED)) return;
    const int bytes = drv_file_ioctl(file, DRVCMD_GET_PREBUFFER_SIZE, nullptr, nullptr);
    if (bytes <= 0) return;
    const playlist_entry* e = ms.new_entry.get();
    const std::string name = e ? std::string(std::string_view(e->filename)) : std::string();
    show_message(MSG_LINE_1, "Preloading next file:" + name, 256);
    buffer_prebuffer(N, bytes);
}

// Opens new_entry into N (a preloaded N has it already) and readies it to play from its
// start: go_on when it is ready, leave_search when that failed, busy when N's lock stayed
// held elsewhere (a pass of the decoding thread that began before the frames swapped roles
// may still be in it); then nothing was changed.
step_result open_song(main_state& ms, play_frame& N, song_start& s) {
    const frame_lock n_lock(N, SOFT_LOCK_DEFAULT_TIMEOUT_MS);
    if (!n_lock.owns()) return step_result::busy;
    ms.change_request.store(CR_SEARCHING, std::memory_order_release);
    const bool preloaded = N.buffer_has(BF_PRELOADED);
    bool opened = preloaded;
    if (!preloaded) {
        opened = frame_open_entry(ms, N, ms.new_entry) == 0;
        if (!opened) {
            nav_open_failed(ms, ms.new_entry);
            s.failed_here = true;
        }
    }
    N.buffer_flags.fetch_and(~(BF_PRELOADED | BF_PRELOAD_TRIED), std::memory_order_acq_rel);
    if (!opened) return step_result::leave_search;
    note_song_opened(ms, N);
    set_output_for(ms, N, s.ended_by_itself);
    if (!seek_to_start(ms, N)) return step_result::leave_search;
    prebuffer_song(ms, N);
    if (ms.new_entry.side) ms.new_entry.side->cursor = ms.new_entry.index;
    return step_result::go_on;
}

// Makes N the current frame under its lock, with the output timer thread and the scheduler
// thread held off. busy when N's lock stayed held: then nothing was changed.
step_result make_current(main_state& ms, play_frame& N) {
    frame_lock n_lock(N, SOFT_LOCK_DEFAULT_TIMEOUT_MS);
    if (!n_lock.owns()) return step_result::busy;
    const std::uint32_t saved_rt =
        runtime_flags.fetch_and(~(RT_TIMER_DECODES | RT_SCHED_THREAD), std::memory_order_acq_rel);
    timer_wait_idle();
    const bool mixed = ms.output && frame_setup_mixer(ms, *ms.output, N);
    if (mixed) {
        if (has_bits(cfg::Intsoundcfg, ISC_TIMER_DECODES)) N.buffer_flags.fetch_or(BF_LOCKED);
        main_state_make_current(ms, N);
        if (!crossfading(ms)) {
            mixer_reset(N.mixer.get());
            if (ms.seek_step.load() >= 0 && !(saved_rt & RT_TIMER_DECODES))
                set_bits(cfg::PlayControl, PC_STARTED_NORMALLY);
        }
        n_lock.unlock();
        crossfade_control(ms, ms.crossfade_state.load() == XF_POINT ? XF_BOTH : XF_NONE);
        ms.song_loaded = 1;
        ms.end_if_nothing_plays = false;
        ms.change_request.store(CR_NONE, std::memory_order_release);
        ms.decoder_status.store(0, std::memory_order_release);
        N.frames_played.store(0, std::memory_order_release);
    }
    runtime_flags.fetch_or(saved_rt & (RT_TIMER_DECODES | RT_SCHED_THREAD),
                           std::memory_order_acq_rel);
    if (get(cfg::PlayRandom) && ms.new_entry.side)
        random_history_push(*ms.new_entry.side, ms.new_entry.index);
    return step_result::go_on;
}

// After an entry that did not start: true when the search goes on in its direction.
bool keep_searching(main_state& ms, song_start& s) {
    if (ms.change_request.load(std::memory_order_acquire) == CR_NONE) return false;
    const std::int32_t number =
        ms.new_entry.side ? ms.new_entry.index - ms.new_entry.side->first_song + 1 : 0;
    const std::int32_t total =
        ms.new_entry.side ? ms.new_entry.side->count() - ms.new_entry.side->first_song : 0;
    show_message(MSG_LINE_1, format_message("Searching next file (%2d/%d)", number, total), 64);
    clear_message(MSG_LINE_2);
    if (ms.step_direction == 0 || has_bits(cfg::PlayControl, PC_STOP_SEARCH)) {
        s.search_failed = true;
        return false;
    }
    ms.change_request.store(CR_SEARCHING, std::memory_order_release);
    return true;
}

// Pause requests stop the output, a start request starts it.
void apply_play_state(main_state& ms) {
    if (has_bits(cfg::PlayControl, PC_STOP_SEARCH)) set_bits(cfg::PlayControl, PC_PAUSE_REQUEST);
    if (has_bits(cfg::PlayControl, PC_AUTOPAUSE)) set_bits(cfg::PlayControl, PC_PAUSE_REQUEST);
    if (has_bits(cfg::PlayControl, PC_PAUSE_REQUEST)) {
        if (ms.output) output_stop(*ms.output);
        clear_bits(cfg::PlayControl, PC_PAUSE_REQUEST | PC_START_OUTPUT);
    }
    if (!output_playing() && !has_bits(cfg::PlayControl, PC_START_OUTPUT)) {
        if (ms.output)
            ms.output->control_bits.fetch_or(OC_CLEAR_BEFORE_START, std::memory_order_acq_rel);
        mixer_reset(ms.current_frame->mixer.get());
        crossfade_cancel(ms);
    }
    if (has_bits(cfg::PlayControl, PC_START_OUTPUT) && ms.output) output_play(*ms.output);
    clear_bits(cfg::PlayControl, PC_START_OUTPUT);
    if (output_playing()) clear_bits(cfg::PlayControl, PC_USER_STOPPED);
    clear_bits(cfg::PlayControl, PC_TOP_BITS);
}

// Resets what the search and the seeking left, and the song plays.
void finish_start(main_state& ms, bool search_failed) {
    if (search_failed || (ms.next_entry == ms.new_entry && ms.current_frame->is_real_file()))
        ms.next_entry = {};
    clear_bits(cfg::PlayControl, PC_KEEP_SEEKING);
    ms.read_ahead_ready.store(0, std::memory_order_release);
    ms.change_request.store(CR_NONE, std::memory_order_release);
    ms.seek_step.store(0, std::memory_order_release);
    ms.step_direction = 0;
    timer_reset_all(ms.output && output_needs_timer_thread(*ms.output));
    raise_event(EV_SONG_STARTED);
    clear_message(MSG_LINE_1);
    request_refresh(REFRESH_ALL);
    // A quit while the song was being opened (a signal, or an exit key during a wait for a
    // pipe) has ended the run already: it stays ended.
    std::int32_t starting = RUN_START;
    ms.run_state.compare_exchange_strong(starting, RUN_PLAYING, std::memory_order_acq_rel);
}

// A step met a frame's lock held elsewhere: the start goes on there at the next pass.
void wait_for_lock(main_state& ms, play_frame& N, start_step step, const song_start& s) {
    ms.start_resume = {&N, step, s.ended_by_itself, s.failed_here};
}

}  // namespace

void start_song(main_state& ms) {
    const start_resume_point resume = std::exchange(ms.start_resume, {});
    start_step step = resume.frame ? resume.step : start_step::choose;
    play_frame* N = resume.frame;
    song_start s;
    s.ended_by_itself = resume.frame ? resume.ended_by_itself
                                     : ms.change_request.load(std::memory_order_acquire) == CR_NEXT;
    s.failed_here = resume.failed_here;
    if (!resume.frame && !take_song_count(ms)) return;
    for (;;) {
        if (step == start_step::choose) {
            const step_result got = take_next_entry(ms, s);
            if (got == step_result::end_of_run) return;
            if (got == step_result::leave_search) break;
            N = &frame_to_open(ms);
            step = start_step::open;
        }
        if (step == start_step::open) {
            const step_result stopped = keep_stopped(ms, *N);
            if (stopped == step_result::busy) return wait_for_lock(ms, *N, step, s);
            if (stopped == step_result::leave_search) break;
            const step_result opened = open_song(ms, *N, s);
            if (opened == step_result::busy) return wait_for_lock(ms, *N, step, s);
            if (opened == step_result::go_on) step = start_step::make_current;
        }
        if (step == start_step::make_current && make_current(ms, *N) == step_result::busy)
            return wait_for_lock(ms, *N, step, s);
        if (!keep_searching(ms, s)) break;
        step = start_step::choose;
    }
    apply_play_state(ms);
    finish_start(ms, s.search_failed);
}

namespace {

// A song is to be started (again), unless the run has ended meanwhile: end_run may come from
// another thread at any moment, and its end is never undone.
void ask_song_start(main_state& ms) {
    std::int32_t state = ms.run_state.load(std::memory_order_acquire);
    while (state != RUN_END &&
           !ms.run_state.compare_exchange_weak(state, RUN_START, std::memory_order_acq_rel)) {
    }
}

}  // namespace

void song_change_control(main_state& ms) {
    play_frame& F = *ms.current_frame;
    crossfade_settings& cf = *ms.crossfade;
    if (ms.jump_entry) nav_queue_jump(ms, ms.editor_side);
    if (ms.jump_entry || ms.song_skip.load(std::memory_order_acquire) != 0) {
        const int state = ms.crossfade_state.load(std::memory_order_acquire);
        if (state != XF_FADE_OUT && state != XF_POINT && (F.is_real_file() || ms.jump_entry)) {
            bool faded = false;
            if (cf.retry_wait == 0 &&
                crossfade_possible(ms, ms.next_entry ? &ms.next_entry : nullptr, false)) {
                crossfade_control(ms, XF_NONE);
                cf.fade_out_start = static_cast<std::int32_t>(F.frame_num.load());
                crossfade_control(ms, XF_FADE_OUT);
                faded = ms.crossfade_state.load() == XF_FADE_OUT;
            }
            if (!faded) {
                if (ms.song_skip.load() < 0 || ms.jump_entry || !ms.next_entry) {
                    const bool before_first =
                        ms.new_entry.side && ms.new_entry.index < ms.new_entry.side->first_song;
                    if (!before_first) ms.next_entry = {};
                    if (nav_select_next(ms))
                        ms.change_request.store(CR_SEARCHING, std::memory_order_release);
                } else {
                    ms.song_skip.store(0, std::memory_order_release);
                    ms.change_request.store(CR_SEARCHING, std::memory_order_release);
                }
            }
        } else {
            nav_select_next(ms);
            request_refresh(REFRESH_ALL);
            cf.retry_wait = 10;
        }
    }
    const int cr = ms.change_request.load(std::memory_order_acquire);
    if (cr == CR_NONE) return;
    if (cr == CR_RESTART_STREAM) {
        reset_start_options();
        if (!has_bits(cfg::PlayControl, PC_HILITE_SCAN))
            put(cfg::StartFrame, static_cast<std::int32_t>(F.frame_num.load() - F.index_start));
        ask_song_start(ms);
        return;
    }
    if (get(cfg::PlaySongCount) != 0) {
        if (cr == CR_NEXT && repeat_one() && !ms.next_entry) {
            reset_start_options();
            ms.read_ahead_ready.store(0);
            ms.change_request.store(CR_NONE);
            ms.seek_target.store(static_cast<std::uint32_t>(start_position(F, ms) + 1));
            ms.seek_step.store(0);
            seek_handler(ms);
            if (ms.change_request.load() == CR_NONE) {
                cfg::PlaySongCount.fetch_sub(1);
                F.frames_played.store(0);
                ms.decoder_status.store(0);
                return;
            }
        }
        const int state = ms.crossfade_state.load(std::memory_order_acquire);
        if ((state == XF_FADE_OUT || state == XF_POINT) && output_playing()) {
            // The new song opens into the partner frame; the fade goes on.
        } else {
            entry_ref e = ms.next_entry;
            if (!e) {
                ms.step_direction = 0;
                e = nav_select_next(ms);
            }
            if (!e) {
                ask_song_start(ms);
                return;
            }
            if (e.side == ms.play_side && e.get()) {
                const playlist_entry* pe = e.get();
                const bool continues = ms.playing_entry && same_file(pe, ms.playing_entry.get());
                if (continues ||
                    input_control(F, PCTL_PROGRAM_SELECT, const_cast<char*>(pe->filename.c_str()),
                                  nullptr) == 0) {
                    const int switched = switch_to_index(ms, e);
                    if (switched == 0 || switched == LOCK_ERR_TIMEOUT) return;
                }
            }
        }
    }
    ask_song_start(ms);
}

int switch_to_index(main_state& ms, const entry_ref& entry) {
    play_frame& F = *ms.current_frame;
    // The decoding thread reads the frame's entry and section edges inside its block: they
    // change under the frame's lock. A frame in use elsewhere is switched at the next pass.
    const frame_lock f_lock(F, SOFT_LOCK_DEFAULT_TIMEOUT_MS);
    if (!f_lock.owns()) return f_lock.result();
    playlist_side* side = ms.play_side;
    entry_ref e = entry;
    if (side) {
        side->cursor = e.index;
        if (side->is_jukebox() && (side != ms.editor_side || ms.step_direction == 0 ||
                                   ms.change_request.load() == CR_NEXT)) {
            if (nav_take_next_jukebox(ms) && ms.next_entry) e = ms.next_entry;
        }
    }
    const bool next_request = ms.change_request.load() == CR_NEXT;
    const std::uint32_t previous_end = ms.playing_entry ? ms.playing_entry->index_end : 0;
    ms.new_entry = e;
    ms.next_entry = {};
    playlist_entry* pe = e.get();
    if (pe) {
        if (!ms.playing_entry) ms.playing_entry = std::make_unique<playlist_entry>();
        entry_copy(*ms.playing_entry, *pe);
        lifecycle_note_playing(pe->filename);
        F.side = e.side;
        F.entry = e.index;
        if (next_request && !has_bits(cfg::PlayControl, PC_HILITE_SCAN) && previous_end != 0 &&
            previous_end == pe->index_start) {
            song_section(F, ms, pe);
        } else {
            reset_start_options();
            ms.read_ahead_ready.store(0);
            ms.change_request.store(CR_NONE);
            ms.seek_target.store(static_cast<std::uint32_t>(start_position(F, ms) + 1));
            seek_handler(ms);
            if (ms.change_request.load() != CR_NONE) return -3;
            ms.decoder_status.store(0);
        }
    }
    if (get(cfg::PlayRandom) && e.side) random_history_push(*e.side, e.index);
    ms.song_loaded = 1;
    ms.change_request.store(CR_NONE);
    ms.song_skip.store(0);
    F.frames_played.store(0);
    recompute_fade_out_start(ms);
    cfg::PlaySongCount.fetch_sub(1);
    if (ms.output && F.infile &&
        ((ms.output->control_bits.load() & OC_FILE_PER_SONG) ||
         (ms.output->driver && (ms.output->driver->flags & OD_RESET_PER_SONG))))
        output_set_format(*ms.output, F.infile->decoder);
    if (has_bits(cfg::PlayControl, PC_START_OUTPUT) && ms.output) {
        output_play(*ms.output);
        clear_bits(cfg::PlayControl, PC_START_OUTPUT);
    }
    request_refresh(REFRESH_ALL);
    raise_event(EV_SONG_STARTED);
    return 0;
}

int stop_playback(main_state& ms, int mode) {
    ms.stop_retry.store(0, std::memory_order_relaxed);
    raise_event(EV_EXITING);
    set_bits(cfg::PlayControl, PC_STOP_SEARCH);
    for (play_frame* f : {ms.current_frame, ms.current_frame->partner})
        if (f->file_handle) drv_file_abort(static_cast<drive_file*>(f->file_handle));
    if (ms.output) stop_output(ms, mode | 1);
    // An open or read under way sees the abort and ends; it is waited for, up to 5 s.
    drv_wait_io_idle(499);
    play_frame& F = *ms.current_frame;
    play_frame& P = *F.partner;
    frame_lock p_lock(P, SOFT_LOCK_DEFAULT_TIMEOUT_MS);
    frame_lock f_lock(F, SOFT_LOCK_DEFAULT_TIMEOUT_MS);
    if (!p_lock.owns() || !f_lock.owns()) {
        ms.stop_retry.store(mode + 1, std::memory_order_release);
        cycle_wake();
        return BFE_BUSY;
    }
    playlist_side* side = ms.play_side;
    if (!ms.song_loaded || !ms.new_entry || ms.new_entry.side != side) {
        if (side) {
            ms.new_entry = {side, side->first_song - 1};
            side->cursor = side->first_song;
            random_reset(*side);
            request_refresh(REFRESH_ALL);
        }
        ms.next_entry = {};
    } else {
        ms.next_entry = ms.new_entry;
    }
    crossfade_cancel(ms);
    f_lock.unlock();
    p_lock.unlock();
    frame_close_deferred(F);
    if (ms.playing_entry) {
        *ms.playing_entry = playlist_entry{};
        ms.playing_entry->filename.clear();
    }
    lifecycle_note_playing({});
    if (&P != &F) frame_close_deferred(P);
    clear_bits(cfg::PlayControl,
               PC_HILITE_SCAN | PC_PAUSE_REQUEST | PC_KEEP_SEEKING | PC_START_OUTPUT | PC_TOP_BITS);
    reset_start_options();
    ms.song_skip.store(0);
    ms.step_direction = 0;
    ms.song_loaded = 0;
    ms.jump_entry = {};
    ms.decoder_status.store(-2);
    request_refresh(REFRESH_ALL);
    return 0;
}

void play_pause(main_state& ms) {
    // Playing is the player's word, not the device's: a writing output starts its device
    // only once its buffer first fills, so just after a song started it plays but does not
    // run yet, and a press then has to pause it, not start it.
    if (ms.output && (output_playing() || ms.output->running()))
        output_stop(*ms.output);
    else
        start_playing(ms);
}

void start_playing(main_state& ms) {
    if (ms.current_frame->is_real_file() && ms.output) {
        output_start(*ms.output);
        clear_bits(cfg::PlayControl, PC_USER_STOPPED);
    } else {
        set_bits(cfg::PlayControl, PC_START_PENDING | PC_START_OUTPUT);
        ms.change_request.store(CR_SEARCHING, std::memory_order_release);
    }
}

void stop_output(main_state& ms, int mode) {
    if (!ms.output) return;
    if (!output_playing() && !ms.output->running()) return;
    if (mode & 2)
        output_pause(*ms.output);
    else
        output_stop(*ms.output);
}

}  // namespace korvane
