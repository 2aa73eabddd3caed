#include "mixer/crossfader.h"

#include <algorithm>
#include <atomic>

#include "mixer/mixer.h"

namespace korvane {

std::int32_t crossfade_weight_out(const crossfade_view& cf, std::int64_t pos) {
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

std::int32_t crossfade_weight_in(const crossfade_view& cf, std::int64_t pos, std::int64_t start) {
    const std::int64_t length = cf.in_length;
    const std::int64_t d = pos - start;
    if (!(cf.type & 2) || length <= 0 || d >= length) return CROSSFADE_UNITY;
    return static_cast<std::int32_t>(std::max<std::int64_t>(0, d) * CROSSFADE_UNITY / length);
}

namespace {

// The view's words, in order.
enum view_word : std::size_t {
    VW_STATE = 0,  // bit 0 running, bits 8 and up the phase
    VW_TYPE,
    VW_OUT_LENGTH,
    VW_IN_LENGTH,
    VW_FADE_OUT_START,
    VW_FADE_OUT_END,
    VW_FADE_LENGTH,
    VW_COUNT
};
constexpr std::uint32_t kRunningBit = 0x1;
constexpr int kPhaseShift = 8;
enum config_word : std::size_t { CW_TYPE = 0, CW_LIMIT, CW_COUNT };
static_assert(VW_COUNT <= 8 && CW_COUNT <= 2, "the views fit their words");

std::uint32_t word_of(std::int32_t v) {
    return static_cast<std::uint32_t>(v);
}
std::int32_t value_of(std::uint32_t w) {
    return static_cast<std::int32_t>(w);
}

// The block in hand: the frame counter has already moved past it.
std::int64_t block_in_hand(std::int64_t position) {
    return std::max<std::int64_t>(0, position - 1);
}

void scale(float* data, std::uint32_t n, std::int32_t weight) {
    if (weight == CROSSFADE_UNITY) return;
    const float w = static_cast<float>(weight) / CROSSFADE_UNITY;
    for (std::uint32_t i = 0; i < n; ++i) data[i] *= w;
}

}  // namespace

void crossfader_publish(mixer_main& main, const crossfade_view& v) {
    const std::uint32_t state = (v.running ? kRunningBit : 0u) | (v.phase << kPhaseShift);
    const std::uint32_t words[VW_COUNT] = {state,
                                           word_of(v.type),
                                           word_of(v.out_length),
                                           word_of(v.in_length),
                                           word_of(v.fade_out_start),
                                           word_of(v.fade_out_end),
                                           word_of(v.fade_length)};
    main.crossfade.write(0, words);
}

crossfade_view crossfader_published(const mixer_main& main) {
    crossfade_view v;
    // Nothing published yet reads as no crossfade of the default type.
    if (main.crossfade.sequence() == 0) return v;
    const auto w = main.crossfade.read();
    v.running = (w[VW_STATE] & kRunningBit) != 0;
    v.phase = w[VW_STATE] >> kPhaseShift;
    v.type = value_of(w[VW_TYPE]);
    v.out_length = value_of(w[VW_OUT_LENGTH]);
    v.in_length = value_of(w[VW_IN_LENGTH]);
    v.fade_out_start = value_of(w[VW_FADE_OUT_START]);
    v.fade_out_end = value_of(w[VW_FADE_OUT_END]);
    v.fade_length = value_of(w[VW_FADE_LENGTH]);
    return v;
}

void crossfade_config_publish(mixer_main& main, const crossfade_config_view& v) {
    const std::uint32_t words[CW_COUNT] = {word_of(v.type), word_of(v.limit)};
    main.crossfade_config.write(0, words);
}

crossfade_config_view crossfade_config_published(const mixer_main& main) {
    crossfade_config_view v;
    if (main.crossfade_config.sequence() == 0) return v;
    const auto w = main.crossfade_config.read();
    v.type = value_of(w[CW_TYPE]);
    v.limit = value_of(w[CW_LIMIT]);
    return v;
}

void crossfader_process(mixer_frame& m) {
    const mixer_place& place = m.place;
    if (!m.main || m.out_channels == 0) return;
    // One copy per block, of what the playback side handed over.
    const crossfade_view cf = crossfader_published(*m.main);
    const std::uint32_t phase = cf.phase;
    if (phase == 0) return;
    float* data = m.fbuf.data();
    const std::int64_t pos = block_in_hand(place.position);
    if (phase == XP_OUT) {
        scale(data, m.samples, crossfade_weight_out(cf, pos));
        return;
    }
    const std::int32_t w_in = crossfade_weight_in(cf, pos, place.section_start);
    if (phase == XP_IN) {
        scale(data, m.samples, w_in);
        return;
    }
    // Both: the current frame is the new song, the partner holds the old one. The partner's
    // block was converted in this round when it has samples; a finished old song adds nothing.
    const mixer_frame* old = (m.partner && m.partner != &m) ? m.partner : nullptr;
    const std::int32_t w_out =
        old ? crossfade_weight_out(cf, block_in_hand(place.partner_position)) : 0;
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
