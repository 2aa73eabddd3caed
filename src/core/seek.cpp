#include "core/seek.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "buffer/readahead.h"
#include "config/settings.h"
#include "core/main_state.h"
#include "core/play_cycle.h"
#include "input/input.h"
#include "mixer/crossfader.h"
#include "mixer/mixer.h"
#include "output/output.h"
#include "sched/messages.h"
#include "sched/timer.h"

namespace korvane {

namespace {

std::int64_t length_ms_of(const play_frame& f) {
    return f.infile ? std::int64_t{f.infile->length_ms} : 0;
}

bool output_playing() {
    return has_bits(cfg::PlayControl, PC_PLAYING);
}

// The crossfade state in which a deferred decoder end was seen, plus one; 0: none pending.
std::atomic<int> g_deferred_end_state{0};

// a * b / c without overflow: frames and milliseconds both reach 2^32, so their product does
// not fit in 64 bits. 0 for a zero divisor.
std::int64_t mul_div(std::int64_t a, std::int64_t b, std::int64_t c) {
    if (c == 0) return 0;
    const __int128 r = static_cast<__int128>(a) * b / c;
    if (r > INT64_MAX) return INT64_MAX;
    if (r < INT64_MIN) return INT64_MIN;
    return static_cast<std::int64_t>(r);
}

}  // namespace

std::int64_t section_sample(std::int64_t ms, std::int64_t rate) {
    constexpr std::int64_t kCueFramesPerSecond = 75;
    // The CUE frame whose time, cut to whole milliseconds, is ms (if any is).
    const std::int64_t cue_frame = (ms * kCueFramesPerSecond + 999) / 1000;
    if (cue_frame * 1000 / kCueFramesPerSecond == ms)
        return (cue_frame * rate + kCueFramesPerSecond / 2) / kCueFramesPerSecond;
    return (ms * rate + 500) / 1000;
}

void recompute_fade_out_start(main_state& ms, crossfade_settings& cf) {
    const play_frame& f = *ms.current_frame;
    if (cf.limit) cf.point = cf.out_length;
    const std::int64_t end =
        f.index_end ? f.index_end : f.all_frames.load(std::memory_order_acquire);
    // Never before the section start: a song shorter than the fade-out fades over all of it.
    const std::int64_t start =
        std::max<std::int64_t>(f.index_start, end - std::max(cf.out_length, 0));
    cf.fade_out_start = static_cast<std::int32_t>(std::min<std::int64_t>(start, INT32_MAX));
}

void recompute_fade_out_start(main_state& ms) {
    recompute_fade_out_start(ms, *ms.crossfade);
}

void song_section(play_frame& frame, main_state& ms, const playlist_entry* entry) {
    const std::int64_t all = frame.all_frames.load(std::memory_order_acquire);
    const std::int64_t len = length_ms_of(frame);
    const std::int64_t start_ms = entry ? entry->index_start : 0;
    const std::int64_t end_ms = entry ? entry->index_end : 0;
    // With blocks of a known sample count the edges are exact samples; otherwise they are
    // whole blocks in proportion to the length.
    const std::int64_t rate = frame.infile ? frame.infile->decoder.rate : 0;
    const std::int64_t spb = frame.infile ? frame.infile->decoder.samples_per_block : 0;
    const bool exact = rate > 0 && spb > 0;
    std::int64_t start = 0, start_offset = 0;
    if (exact) {
        const std::int64_t s = section_sample(start_ms, rate);
        start = s / spb;
        start_offset = s % spb;
    } else if (len > 0) {
        start = mul_div(start_ms, all, len);
    }
    if (start >= all) {
        start = ms.seek_frames < all ? all - ms.seek_frames : 0;
        start_offset = 0;
    }
    std::int64_t end = 0, end_offset = 0;
    if (end_ms && exact) {
        const std::int64_t e = section_sample(end_ms, rate);
        end = e / spb;
        end_offset = e % spb;
        if (end >= all) end = all, end_offset = 0;
    } else if (end_ms && len > 0) {
        end = std::min(all, mul_div(end_ms, all, len));
    }
    frame.index_start = static_cast<std::uint32_t>(std::max<std::int64_t>(start, 0));
    frame.index_end = static_cast<std::uint32_t>(end);
    frame.index_start_offset = static_cast<std::uint32_t>(start_offset);
    frame.index_end_offset = static_cast<std::uint32_t>(end_offset);
    const std::int64_t stop_ms = std::min(end_ms ? end_ms : len, len);
    frame.time_sec =
        static_cast<std::uint32_t>(std::max<std::int64_t>(0, stop_ms - start_ms + 500) / 1000);
    const std::int64_t index_len = (frame.index_end ? frame.index_end : all) - frame.index_start;
    frame.index_len = static_cast<std::uint32_t>(std::max<std::int64_t>(index_len, 1));
}

std::int64_t start_position(play_frame& frame, main_state& ms) {
    const playlist_entry* entry = frame.side ? frame.side->at(frame.entry) : nullptr;
    song_section(frame, ms, entry);
    const std::int64_t all = frame.all_frames.load(std::memory_order_acquire);
    const std::int64_t len = length_ms_of(frame);
    const std::int64_t index_start = frame.index_start;
    const std::int64_t index_len = frame.index_len;
    const std::int64_t E = frame.index_end ? frame.index_end : all;
    auto hundredths_to_frames = [&](std::int64_t packed) -> std::int64_t {
        if (len <= 0 || packed <= 0) return 0;
        const std::int64_t h = (packed >> 24) & 0xFF, m = (packed >> 16) & 0xFF,
                           s = (packed >> 8) & 0xFF, c = packed & 0xFF;
        return mul_div(all, (c + s * 100 + m * 6000 + h * 360000) * 10, len);
    };
    // A negative start frame from the command line means nothing.
    std::int64_t A = std::max<std::int32_t>(get(cfg::StartFrame), 0);
    if (get(cfg::StartPercent))
        A = get(cfg::StartPercent) * index_len / 100;
    else if ((get(cfg::PlayControl) & (PC_HILITE_SCAN | PC_HILITE_MIDDLE)) ==
             (PC_HILITE_SCAN | PC_HILITE_MIDDLE))
        A = index_len / 2;
    else if (get(cfg::StartTime))
        A = hundredths_to_frames(get(cfg::StartTime));
    if (get(cfg::StartPosMs) && !has_bits(cfg::PlayControl, PC_HILITE_SCAN) && len > 0)
        A = mul_div(get(cfg::StartPosMs), all, len);
    put(cfg::StartFrame, static_cast<std::int32_t>(std::clamp<std::int64_t>(A, 0, INT32_MAX)));
    std::int64_t K = get(cfg::PlayCount);
    if (get(cfg::CountPercent)) K = get(cfg::CountPercent) * index_len / 100;
    if (get(cfg::CountTime)) K = hundredths_to_frames(get(cfg::CountTime));
    if (K == 0 && get(cfg::EndTime)) {
        const std::int64_t end = hundredths_to_frames(get(cfg::EndTime)) - A;
        if (end > 0) K = end;
    }
    put(cfg::PlayCount, static_cast<std::int32_t>(std::clamp<std::int64_t>(K, 0, INT32_MAX)));
    std::int64_t S;
    if (A != 0) {
        S = index_start + A;
    } else {
        S = ms.seek_step.load(std::memory_order_acquire);
        if (S < 0) return (index_start - S < E) ? E + S : index_start;
    }
    if (has_bits(cfg::PlayControl, PC_HILITE_SCAN)) {
        const std::int64_t end = frame.index_end ? frame.index_end : index_len + index_start;
        if (end < S + K) {
            S = index_start;
            if (K < index_len) S = index_start + index_len / 2;
        }
    }
    if (S == 0 || (frame.index_end && frame.index_end < S)) S = index_start;
    return S;
}

namespace {

// The mute that covers a seek: long while it runs, a few blocks afterwards.
constexpr std::int32_t kMuteDuringSeek = 255;
constexpr std::int32_t kMuteAfterSeek = 4;
// Seeks that land this close to the section start go to the start itself.
constexpr std::int64_t kSnapFrames = 99;

bool decodable(const play_frame& f) {
    return f.infile != nullptr && f.mixer != nullptr;
}

// The song is over: the cycle moves on as if the decoder had ended.
void seek_past_end(main_state& ms, play_frame& f) {
    if (decodable(f)) mixer_set_by_name(f.mixer.get(), "MIX_MUTE", MXS_DEFAULT, 0);
    if (ms.crossfade_state.load(std::memory_order_acquire) == XF_FADE_OUT)
        crossfade_control(ms, XF_POINT);
    ms.change_request.store(CR_SEARCHING, std::memory_order_release);
    ms.seek_step.store(0, std::memory_order_release);
}

}  // namespace

void seek_handler(main_state& ms) {
    play_frame& f = *ms.current_frame;
    // Signed 64-bit throughout: a step back from block 3 is -47, never a huge forward target.
    const std::int64_t target_plus_one = ms.seek_target.load(std::memory_order_acquire);
    const std::int64_t step = ms.seek_step.load(std::memory_order_acquire);
    if ((step == 0 && target_plus_one == 0) || !f.is_real_file()) return;
    const std::int32_t mute = get(mixer_mute_state);
    // A held mute is the user's: it never keeps seeks waiting.
    if (target_plus_one == 0 && decodable(f) && output_playing() && mute > 2 && mute != MUTE_HELD)
        return;
    auto finish = [&] { ms.seek_target.store(0, std::memory_order_release); };
    const std::int64_t T = target_plus_one
                               ? target_plus_one - 1
                               : std::int64_t{f.frame_num.load(std::memory_order_acquire)} + step;
    crossfade_settings& cf = *ms.crossfade;
    const std::int64_t index_start = f.index_start;
    if (T < index_start) {
        // seek_step stays: the previous song starts that far before its end. The request is
        // kept until that song starts; a tick that comes meanwhile asks for nothing more, so
        // one step back never skips two songs.
        if (ms.song_skip.load(std::memory_order_acquire) != 0 ||
            ms.change_request.load(std::memory_order_acquire) != CR_NONE)
            return finish();
        ms.song_skip.store(-1, std::memory_order_release);
        crossfade_cancel(ms);
        cf.retry_wait = 15;
        return finish();
    }
    const std::int64_t all = f.all_frames.load(std::memory_order_acquire);
    const std::int64_t end = f.index_end ? std::int64_t{f.index_end} : all;
    std::int64_t target = T;
    if (T >= end) {
        if (step >= 0 || target_plus_one) {
            seek_past_end(ms, f);
            return finish();
        }
        target = (T - index_start <= kSnapFrames) ? index_start : T;
    } else if (step <= 0 && T <= index_start + kSnapFrames) {
        target = index_start;
    }
    target = std::clamp<std::int64_t>(target, 0, std::max<std::int64_t>(all, 0));
    const bool long_mute = decodable(f) && mute != 0 && mute != MUTE_HELD;
    if (long_mute) mixer_set_by_name(f.mixer.get(), "MIX_MUTE", MXS_SET, kMuteDuringSeek);
    // A seek that did not happen leaves no long mute behind.
    auto give_up = [&] {
        if (long_mute) mixer_set_by_name(f.mixer.get(), "MIX_MUTE", MXS_SET, kMuteAfterSeek);
        finish();
    };
    std::int64_t reached;
    {
        timer_hold_off hold;
        // The lock keeps the decoding side out while the buffer moves: it never sees half of it.
        // Held as a frame_lock, so the ring's own guard does not wait for it.
        frame_lock lock(f, SOFT_LOCK_DEFAULT_TIMEOUT_MS);
        if (!lock.owns()) {
            // The frame stayed in use elsewhere: the request stays, for the next tick.
            if (long_mute) mixer_set_by_name(f.mixer.get(), "MIX_MUTE", MXS_SET, kMuteAfterSeek);
            return;
        }
        // A ring shared with the output timer thread leaves every seek outside its data to
        // the next fill, and reads nothing meanwhile. An input that must read to find its place
        // (a frame search) would then fail, and the song be taken as over. With that thread
        // held off and the frame locked, nobody else is in the ring: the seek moves the file
        // itself, and a place the fill still had to go to is superseded by this one.
        // The input's seek flags are the decoding side's too: changed only under the lock.
        if (f.infile && step != 0)
            std::atomic_ref<std::uint32_t>(f.infile->seek_flags)
                .fetch_or(ISF_RELATIVE, std::memory_order_acq_rel);
        const bool shared_ring = !f.buffer_has(BF_OWN_READER) && f.buffer_has(BF_LOCKED);
        if (shared_ring) {
            f.buffer_flags.fetch_and(~BF_LOCKED, std::memory_order_acq_rel);
            f.pending_seek = -1;
        }
        reached = input_seek(f, static_cast<std::uint32_t>(target));
        if (shared_ring) f.buffer_flags.fetch_or(BF_LOCKED, std::memory_order_acq_rel);
        if (reached == IN_FAILED) {
            lock.unlock();
            seek_past_end(ms, f);
            return finish();
        }
        if (reached < 0) return give_up();
        const bool playing = output_playing();
        if (decodable(f)) {
            if (!playing && ms.output) {
                ms.output->control_bits.fetch_or(OC_CLEAR_BEFORE_START, std::memory_order_acq_rel);
                mixer_reset(f.mixer.get());
            }
            if (reached != 0)
                mixer_set_by_name(f.mixer.get(), "MIX_MUTE", MXS_SET, kMuteAfterSeek);
            else
                mixer_set_by_name(f.mixer.get(), "MIX_MUTE", MXS_DEFAULT, 0);
        }
        f.frame_num.store(static_cast<std::uint32_t>(reached), std::memory_order_release);
        if (f.infile) {
            // The decoder on the output timer thread reads these flags as they change.
            std::atomic_ref<std::uint32_t> flags(f.infile->seek_flags);
            const std::uint32_t clear = (reached != 0 ? ISF_CLEAR_MOVED : ISF_CLEAR_START) |
                                        (playing ? 0u : ISF_CLEAR_STOPPED);
            flags.fetch_and(~std::uint32_t{ISF_CLEAR_MASK}, std::memory_order_acq_rel);
            flags.fetch_or(clear, std::memory_order_acq_rel);
        }
        if (reached != 0 && ms.output)
            ms.output->control_bits.fetch_or(OC_SEEKED, std::memory_order_acq_rel);
        if (reached == 0 && playing && decodable(f)) mixer_reset(f.mixer.get());
    }
    if (ms.crossfade_state.load(std::memory_order_acquire) == XF_FADE_OUT && step < 0) {
        crossfade_control(ms, XF_NONE);
        cf.retry_wait = 5;
    }
    if (!has_bits(cfg::PlayControl, PC_KEEP_SEEKING))
        ms.seek_step.store(0, std::memory_order_release);
    request_refresh(REFRESH_ALL);
    finish();
}

void crossfade_control(main_state& ms, int kind) {
    crossfade_settings& record = *ms.crossfade;
    // Worked on a copy and written back in one piece while the output timer thread is held
    // off, so the mixer never reads a half-changed record.
    crossfade_settings cf = record;
    play_frame& P = ms.partner();
    switch (kind) {
        case XF_NONE:
            recompute_fade_out_start(ms, cf);
            request_refresh(REFRESH_ALL);
            [[fallthrough]];
        case XF_FADE_IN:
            P.buffer_flags.fetch_and(~(BF_PRELOADED | BF_PRELOAD_TRIED), std::memory_order_acq_rel);
            if (&P != ms.current_frame && P.parser) frame_close_deferred(P);
            break;
        case XF_FADE_OUT: {
            cf.retry_wait = 0;
            bool have_next = static_cast<bool>(ms.next_entry);
            if (have_next)
                ms.song_skip.store(0, std::memory_order_release);
            else if (has_bits(cfg::PlayReplay, PR_SONG) && ms.new_entry.side == ms.play_side &&
                     ms.new_entry.in_songs())
                have_next = true;
            else
                have_next = static_cast<bool>(nav_select_next(ms));
            if (!have_next) {
                cf.retry_wait = 15;
                recompute_fade_out_start(ms, cf);
                timer_hold_off hold;
                record = cf;
                return;
            }
            // The fade ends with the song at the latest: a short song fades over what it has.
            const play_frame& f = *ms.current_frame;
            const std::int64_t end =
                f.index_end ? f.index_end : f.all_frames.load(std::memory_order_acquire);
            const std::int64_t fade_end =
                std::min<std::int64_t>(std::int64_t{cf.fade_out_start} + std::max(cf.out_length, 0),
                                       std::max<std::int64_t>(end, cf.fade_out_start));
            cf.fade_out_end =
                static_cast<std::int32_t>(std::min<std::int64_t>(fade_end, INT32_MAX));
            cf.fade_length = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(fade_end - cf.fade_out_start, 0, INT32_MAX));
            request_refresh(REFRESH_ALL);
            break;
        }
        case XF_BOTH:
            recompute_fade_out_start(ms, cf);
            break;
        case XF_POINT:
            ms.change_request.store(CR_NEXT, std::memory_order_release);
            break;
        default:
            break;
    }
    {
        timer_hold_off hold;
        ms.crossfade_state.store(kind, std::memory_order_release);
        // A decoder end reported for the state left behind is stale now; a new one may come.
        g_deferred_end_state.store(0, std::memory_order_release);
        record = cf;
        crossfader_publish(ms.mixer, crossfade_view_of(cf, kind));
        play_frame& f = *ms.current_frame;
        if (decodable(f)) mixer_set_by_name(f.mixer.get(), "MIX_CROSSFADER", MXS_SET, kind);
    }
    request_refresh(REFRESH_ALL);
}

std::uint32_t crossfade_phase_of(int state) {
    switch (state) {
        case XF_FADE_OUT:
        case XF_POINT:
            return XP_OUT;
        case XF_FADE_IN:
            return XP_IN;
        case XF_BOTH:
            return XP_OUT | XP_IN;
        default:
            return 0;
    }
}

crossfade_view crossfade_view_of(const crossfade_settings& cf, int state) {
    crossfade_view v;
    v.running = state != XF_NONE;
    v.phase = crossfade_phase_of(state);
    v.type = cf.type;
    v.out_length = cf.out_length;
    v.in_length = cf.in_length;
    v.fade_out_start = cf.fade_out_start;
    v.fade_out_end = cf.fade_out_end;
    v.fade_length = cf.fade_length;
    return v;
}

void crossfade_publish_config(main_state& ms) {
    crossfade_config_view v;
    if (ms.crossfade) {
        v.type = ms.crossfade->type;
        v.limit = ms.crossfade->limit;
    }
    const crossfade_config_view now = crossfade_config_published(ms.mixer);
    // Written only when it changed: the decoding side reads it at every block.
    if (ms.mixer.crossfade_config.sequence() == 0 || now.type != v.type || now.limit != v.limit)
        crossfade_config_publish(ms.mixer, v);
}

void crossfade_cancel(main_state& ms) {
    if (ms.crossfade_state.load(std::memory_order_acquire) != XF_NONE) {
        ms.step_direction = 0;
        crossfade_control(ms, XF_NONE);
    }
}

namespace {

void deferred_decoder_end(void* data) {
    main_state& ms = *static_cast<main_state*>(data);
    std::lock_guard song_lock(ms.song_mutex);
    const int seen = g_deferred_end_state.exchange(0, std::memory_order_acq_rel) - 1;
    // Only the change the decoder end asked for: a state moved on meanwhile is left alone.
    if (seen >= 0 && ms.crossfade_state.load(std::memory_order_acquire) == seen)
        crossfade_on_decoder_end(ms);
}

}  // namespace

void crossfade_decoder_end_from_output(main_state& ms) {
    if (!on_timer_thread()) {
        crossfade_on_decoder_end(ms);
        return;
    }
    const int state = ms.crossfade_state.load(std::memory_order_acquire);
    int expected = 0;
    if (g_deferred_end_state.compare_exchange_strong(expected, state + 1,
                                                     std::memory_order_acq_rel))
        timer_add(deferred_decoder_end, &ms, 0, 0);
}

void crossfade_on_decoder_end(main_state& ms) {
    switch (ms.crossfade_state.load(std::memory_order_acquire)) {
        case XF_FADE_OUT:
            crossfade_control(ms, XF_POINT);
            break;
        case XF_FADE_IN:
            crossfade_control(ms, XF_NONE);
            break;
        case XF_BOTH:
            crossfade_control(ms, (ms.crossfade->type & CF_FADE_IN) ? XF_FADE_IN : XF_NONE);
            break;
        default:
            break;
    }
}

int crossfade_possible(main_state& ms, const entry_ref* entry, bool check_same_file) {
    if (!ms.crossfade->use_crossfade || !output_playing()) return 0;
    entry_ref e = entry ? *entry : entry_ref{};
    const bool selected_here = !e;
    if (selected_here) {
        ms.step_direction = 0;
        e = nav_select_next(ms);
    }
    if (!e || e.side != ms.play_side || !e.in_songs()) return 0;
    const playlist_entry* pe = e.get();
    if (!pe) return 0;
    if (check_same_file && ms.playing_entry && !pe->filename.empty() &&
        pe->filename == ms.playing_entry->filename &&
        pe->index_start == ms.playing_entry->index_end)
        return 0;
    // The input is asked whether the name is one of its own programs. An input without
    // programs (-300) or without the request (-301), as every single-program file is, has
    // nothing against a second file opened next to it.
    play_frame& f = *ms.current_frame;
    char* name = const_cast<char*>(pe->filename.c_str());
    std::int64_t program_start = 0;
    const int r =
        (f.infile && f.infile->parser_control)
            ? f.infile->parser_control(*f.infile, PCTL_PROGRAM_LOOKUP, name, &program_start)
            : input_control(f, PCTL_PROGRAM_LOOKUP, name, &program_start);
    if (r == 0 || r == CTL_NO_OBJECT || r == CTL_UNKNOWN) return 1;
    if (selected_here && check_same_file) ms.next_entry = {};
    return 0;
}

}  // namespace korvane
