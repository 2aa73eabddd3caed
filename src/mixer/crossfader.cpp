#include "mixer/crossfader.h"

#include <algorithm>
#include <atomic>

#include "core/main_state.h"
#include "core/seek.h"
#include "mixer/mixer.h"

namespace korvane {

std::int32_t crossfade_weight_out(const crossfade_settings& cf, std::int64_t pos) {
    if (!(cf.type & CF_FADE_OUT)) return CROSSFADE_UNITY;
    const std::int64_t end = cf.fade_out_end;
    if (pos >= end) return 0;
    // The fade runs over the length fixed when it began: a song shorter than the configured
    // length fades over what it has instead of being cut at a raised level.
    const std::int64_t length =
        std::max<std::int32_t>(1, cf.fade_length > 0 ? cf.fade_length : cf.out_length);
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(CROSSFADE_UNITY, (end - pos) * CROSSFADE_UNITY / length));
}

std::int32_t crossfade_weight_in(const crossfade_settings& cf, std::int64_t pos,
                                 std::int64_t start) {
    const std::int64_t length = cf.in_length;
    const std::int64_t d = pos - start;
    if (!(cf.type & 2) || length <= 0 || d >= length) return CROSSFADE_UNITY;
    return static_cast<std::int32_t>(std::max<std::int64_t>(0, d) * CROSSFADE_UNITY / length);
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

namespace {

struct published_settings {
    std::atomic<std::int32_t> type{1}, out_length{0}, in_length{0};
    std::atomic<std::int32_t> fade_out_start{0}, fade_out_end{0}, fade_length{0};
};
published_settings g_published;

}  // namespace

void crossfader_publish(const crossfade_settings& cf) {
    constexpr auto r = std::memory_order_relaxed;
    g_published.type.store(cf.type, r);
    g_published.out_length.store(cf.out_length, r);
    g_published.in_length.store(cf.in_length, r);
    g_published.fade_out_start.store(cf.fade_out_start, r);
    g_published.fade_out_end.store(cf.fade_out_end, r);
    g_published.fade_length.store(cf.fade_length, std::memory_order_release);
}

crossfade_settings crossfader_published() {
    crossfade_settings cf;
    cf.fade_length = g_published.fade_length.load(std::memory_order_acquire);
    constexpr auto r = std::memory_order_relaxed;
    cf.type = g_published.type.load(r);
    cf.out_length = g_published.out_length.load(r);
    cf.in_length = g_published.in_length.load(r);
    cf.fade_out_start = g_published.fade_out_start.load(r);
    cf.fade_out_end = g_published.fade_out_end.load(r);
    return cf;
}

namespace {

// The block in hand: the frame counter has already moved past it.
std::int64_t block_in_hand(const play_frame& f) {
    return std::max<std::int64_t>(0, std::int64_t{f.frame_num.load(std::memory_order_acquire)} - 1);
}

void scale(float* data, std::uint32_t n, std::int32_t weight) {
    if (weight == CROSSFADE_UNITY) return;
    const float w = static_cast<float>(weight) / CROSSFADE_UNITY;
    for (std::uint32_t i = 0; i < n; ++i) data[i] *= w;
}

}  // namespace

void crossfader_process(mixer_frame& m) {
    if (!m.ms || !m.ms->crossfade || !m.frame || m.out_channels == 0) return;
    main_state& ms = *m.ms;
    // One copy per block, of what the playback side handed over.
    const crossfade_settings cf = crossfader_published();
    const std::uint32_t phase =
        crossfade_phase_of(ms.crossfade_state.load(std::memory_order_acquire));
    if (phase == 0) return;
    play_frame& f = *m.frame;
    float* data = m.fbuf.data();
    if (phase == XP_OUT) {
        scale(data, m.samples, crossfade_weight_out(cf, block_in_hand(f)));
        return;
    }
    const std::int32_t w_in = crossfade_weight_in(cf, block_in_hand(f), f.index_start);
    if (phase == XP_IN) {
        scale(data, m.samples, w_in);
        return;
    }
    // Both: the current frame is the new song, the partner holds the old one. The partner's
    // block was converted in this round when it has samples; a finished old song adds nothing.
    const play_frame* p = f.partner;
    const mixer_frame* old = (p && p != &f && p->mixer) ? p->mixer.get() : nullptr;
    const std::int32_t w_out = old ? crossfade_weight_out(cf, block_in_hand(*p)) : 0;
    const std::uint32_t oc = m.out_channels;
    const std::uint32_t frames = m.samples / oc;
    const std::uint32_t pc = old ? old->out_channels : 0;
    const std::uint32_t old_frames =
        (old && old->converted && pc) ? std::min(frames, old->samples / pc) : 0;
    const float wi = static_cast<float>(w_in) / CROSSFADE_UNITY;
    const float wo = static_cast<float>(w_out) / CROSSFADE_UNITY;
    for (std::uint32_t i = 0; i < frames; ++i) {
        float* o = data + std::size_t{i} * oc;
        const float* q = i < old_frames ? old->fbuf.data() + std::size_t{i} * pc : nullptr;
        for (std::uint32_t c = 0; c < oc; ++c) {
            const float v = q && c < pc ? q[c] : 0.0f;
            o[c] = wi * o[c] + wo * v;
        }
    }
}

}  // namespace korvane
