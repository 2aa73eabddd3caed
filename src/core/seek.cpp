#include "core/seek.h"

#include <algorithm>

#include "config/settings.h"
#include "core/main_state.h"
#include "core/messages.h"
#include "core/play_cycle.h"
#include "core/readahead.h"
#include "core/timer.h"
#include "input/input.h"
#include "mixer/mixer.h"
#include "output/output.h"

namespace korvane {

namespace {

std::int64_t length_ms_of(const play_frame& f) {
    return f.infile ? std::int64_t{f.infile->length_ms} : 0;
}

bool output_playing() {
    return has_bits(cfg::PlayControl, PC_PLAYING);
}

}  // namespace

void recompute_fade_out_start(main_state& ms) {
    crossfade_settings& cf = *ms.crossfade;
    const play_frame& f = *ms.current_frame;
    if (cf.limit) cf.point = cf.out_length;
    const std::int64_t end =
        f.index_end ? f.index_end : f.all_frames.load(std::memory_order_acquire);
    cf.fade_out_start =
        static_cast<std::int32_t>(std::max<std::int64_t>(f.index_start, end - cf.out_length));
}

void song_section(play_frame& frame, main_state& ms, const playlist_entry* entry) {
    const std::int64_t all = frame.all_frames.load(std::memory_order_acquire);
    const std::int64_t len = length_ms_of(frame);
    const std::int64_t start_ms = entry ? entry->index_start : 0;
    const std::int64_t end_ms = entry ? entry->index_end : 0;
    std::int64_t start = len > 0 ? start_ms * all / len : 0;
    if (start >= all) start = ms.seek_frames < all ? all - ms.seek_frames : 0;
    std::int64_t end = 0;
    if (end_ms && len > 0) end = std::min(all, end_ms * all / len);
    frame.index_start = static_cast<std::uint32_t>(std::max<std::int64_t>(start, 0));
    frame.index_end = static_cast<std::uint32_t>(end);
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
        return all * (c + s * 100 + m * 6000 + h * 360000) * 10 / len;
    };
    std::int64_t A = get(cfg::StartFrame);
    if (get(cfg::StartPercent))
        A = get(cfg::StartPercent) * index_len / 100;
    else if ((get(cfg::PlayControl) & (PC_HILITE_SCAN | PC_HILITE_MIDDLE)) ==
             (PC_HILITE_SCAN | PC_HILITE_MIDDLE))
        A = index_len / 2;
    else if (get(cfg::StartTime))
        A = hundredths_to_frames(get(cfg::StartTime));
    if (get(cfg::StartPosMs) && !has_bits(cfg::PlayControl, PC_HILITE_SCAN) && len > 0)
        A = std::int64_t{get(cfg::StartPosMs)} * all / len;
    put(cfg::StartFrame, static_cast<std::int32_t>(A));
    std::int64_t K = get(cfg::PlayCount);
    if (get(cfg::CountPercent)) K = get(cfg::CountPercent) * index_len / 100;
    if (get(cfg::CountTime)) K = hundredths_to_frames(get(cfg::CountTime));
    if (K == 0 && get(cfg::EndTime)) {
        const std::int64_t end = hundredths_to_frames(get(cfg::EndTime)) - A;
        if (end > 0) K = end;
    }
    put(cfg::PlayCount, static_cast<std::int32_t>(K));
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

void seek_handler(main_state& ms) {
    play_frame& f = *ms.current_frame;
    const std::uint32_t target_plus_one = ms.seek_target.load(std::memory_order_acquire);
    const std::int32_t step = ms.seek_step.load(std::memory_order_acquire);
    if ((step == 0 && target_plus_one == 0) || !f.is_real_file()) return;
    const std::int64_t T = target_plus_one
                               ? std::int64_t{target_plus_one} - 1
                               : std::int64_t{f.frame_num.load(std::memory_order_acquire)} + step;
    crossfade_settings& cf = *ms.crossfade;
    auto finish = [&] { ms.seek_target.store(0, std::memory_order_release); };
    if (T < std::int64_t{f.index_start}) {
        ms.song_skip.store(-1, std::memory_order_release);
        crossfade_cancel(ms);
        cf.retry_wait = 15;
        return finish();
    }
    std::int64_t target = T;
    if (f.index_end && T >= f.index_end) {
        if (step >= 0 || target_plus_one) {
            if (ms.crossfade_state.load() == XF_FADE_OUT) crossfade_control(ms, XF_POINT);
            ms.change_request.store(CR_SEARCHING, std::memory_order_release);
            ms.seek_step.store(0, std::memory_order_release);
            return finish();
        }
        target = (T - f.index_start <= 99) ? f.index_start : T;
    } else if (step <= 0 && T <= std::int64_t{f.index_start} + 99) {
        target = f.index_start;
    }
    std::int64_t reached;
    {
        timer_hold_off hold;
        soft_lock_guard lock(&f.lock, SOFT_LOCK_DEFAULT_TIMEOUT_MS);
        if (!lock.owns()) return finish();
        const ring_lock_held held(f);
        reached = input_seek(f, static_cast<std::uint32_t>(target));
        if (reached == IN_FAILED) {
            ms.change_request.store(CR_SEARCHING, std::memory_order_release);
            ms.seek_step.store(0, std::memory_order_release);
            return finish();
        }
        if (reached < 0) return finish();
        if (!output_playing() && ms.output) {
            ms.output->control_bits.fetch_or(OC_CLEAR_BEFORE_START, std::memory_order_acq_rel);
            mixer_reset(f);
        }
        f.frame_num.store(static_cast<std::uint32_t>(reached), std::memory_order_release);
        if (f.infile) {
            f.infile->seek_flags = (f.infile->seek_flags & ~0x7u) | (target != 0 ? 1u : 2u);
            if (!output_playing()) f.infile->seek_flags |= 0x4;
        }
        if (target != 0 && ms.output)
            ms.output->control_bits.fetch_or(OC_SEEKED, std::memory_order_acq_rel);
        if (target == 0 && output_playing()) mixer_reset(f);
        if (ms.crossfade_state.load() == XF_FADE_OUT && step < 0) {
            crossfade_control(ms, XF_NONE);
            cf.retry_wait = 5;
        }
    }
    if (!has_bits(cfg::PlayControl, PC_KEEP_SEEKING))
        ms.seek_step.store(0, std::memory_order_release);
    request_refresh(REFRESH_ALL);
    finish();
}

void crossfade_control(main_state& ms, int kind) {
    // The output timer thread never sees the record half updated.
    timer_hold_off hold;
    crossfade_settings& cf = *ms.crossfade;
    play_frame& P = ms.partner();
    switch (kind) {
        case XF_NONE:
            recompute_fade_out_start(ms);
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
            else if ((get(cfg::PlayReplay) & 1) && ms.new_entry.side == ms.play_side &&
                     ms.new_entry.in_songs())
                have_next = true;
            else
                have_next = static_cast<bool>(nav_select_next(ms));
            if (!have_next) {
                cf.retry_wait = 15;
                recompute_fade_out_start(ms);
                return;
            }
            cf.fade_out_end = cf.fade_out_start + cf.out_length;
            break;
        }
        case XF_BOTH:
            recompute_fade_out_start(ms);
            break;
        case XF_POINT:
            ms.change_request.store(CR_NEXT, std::memory_order_release);
            break;
        default:
            break;
    }
    ms.crossfade_state.store(kind, std::memory_order_release);
    request_refresh(REFRESH_ALL);
}

void crossfade_cancel(main_state& ms) {
    if (ms.crossfade_state.load(std::memory_order_acquire) != XF_NONE) {
        ms.step_direction = 0;
        crossfade_control(ms, XF_NONE);
    }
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
            crossfade_control(ms, (ms.crossfade->type & 2) ? XF_FADE_IN : XF_NONE);
            break;
        default:
            break;
    }
}

int crossfade_possible(main_state& ms, const entry_ref* entry, bool check_same_file) {
    if (!ms.crossfade->use_crossfade || !output_playing()) return 0;
    entry_ref e = entry ? *entry : entry_ref{};
    if (!e) {
        ms.step_direction = 0;
        e = nav_select_next(ms);
    }
    if (!e || e.side != ms.play_side || !e.in_songs()) return 0;
    const playlist_entry* pe = e.get();
    if (check_same_file && ms.playing_entry && pe && pe->filename == ms.playing_entry->filename &&
        pe->index_start == ms.playing_entry->index_end)
        return 0;
    // An input without the control (-300/-301) has nothing against opening a second file.
    const int r = input_control(*ms.current_frame, 0x2006000, nullptr, nullptr);
    return (r == 0 || r == 1 || r == CTL_NO_OBJECT || r == CTL_UNKNOWN) ? 1 : 0;
}

}  // namespace korvane
