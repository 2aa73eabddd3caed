// Bass, treble and loudness: where the tone is applied (card, decoder equaliser or the
// software filter here) and the software filter itself.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "input/input.h"
#include "mixer/effects.h"
#include "output/output.h"

namespace korvane {

namespace {

constexpr std::uint32_t kNoDecoderTone = 0x10;  // "MixerControl": no decoder equaliser
constexpr std::uint32_t kNoTone = 0x20;         // "MixerControl": no tone control at all
constexpr double kBassBoost = 0.06666667;       // per percent above 100
constexpr double kTrebleBoost = 0.05;           // per percent above 100
constexpr double kEqDbPerPercent = 0.15;
constexpr std::uint32_t kMinBassWindow = 8;

// Loudness constants in the row: treble, bass, surround, volume.
enum loudness_constant : int { LC_TREBLE = 0, LC_BASS = 1, LC_SURROUND = 2, LC_VOLUME = 3 };

// The routing as the frames and the keys see it: single atomic words, written by stage 1 on
// the decoding thread and by the setting changes of any thread.
std::atomic<int> g_route{TONE_ROUTE_SOFTWARE};
// Bumped for every change the frames have to follow (their decoder's equaliser, the card).
std::atomic<std::uint32_t> g_route_gen{1};
// What the last frame told, for changes that come without a frame.
std::atomic<bool> g_card_tone{false};
std::atomic<bool> g_decoder_eq{false};
// The filter state of the frame that ran last, for checks that come without a frame.
std::atomic<int> g_filter_state{TONE_IDLE};
std::atomic<const mixer_frame*> g_filter_frame{nullptr};

void note_filter_state(const mixer_frame& m) {
    g_filter_state.store(m.tone.state);
    g_filter_frame.store(&m);
}

bool decoder_has_control(const mixer_frame& m) {
    return m.input && m.input->audio_dec && m.input->audio_dec->control;
}

int compute_route(const mixer_frame* m) {
    const bool card = m && m->output ? m->output->has_status(OS_CARD_TONE) : g_card_tone.load();
    const bool decoder = m ? decoder_has_control(*m) : g_decoder_eq.load();
    const std::int32_t mc = get(cfg::MixerControl);
    if (card) return TONE_ROUTE_CARD;
    if (!(mc & kNoDecoderTone) && decoder) return TONE_ROUTE_DECODER;
    if (mc & kNoTone) return TONE_ROUTE_NONE;
    return TONE_ROUTE_SOFTWARE;
}

// Recomputes the routing; 'always' marks the frames to apply it even when it stays the same.
void recompute_route(const mixer_frame* m, bool always) {
    const int r = compute_route(m);
    const int was = g_route.exchange(r, std::memory_order_acq_rel);
    if (always || was != r) g_route_gen.fetch_add(1, std::memory_order_acq_rel);
}

bool card_does_tone(const mixer_frame* m) {
    return m && m->output ? m->output->has_status(OS_CARD_TONE) : g_card_tone.load();
}

void clear_filter(tone_state& st) {
    std::fill(st.ring.begin(), st.ring.end(), 0.0f);
    std::fill(st.bass_sum.begin(), st.bass_sum.end(), 0.0);
    std::fill(st.treble_sum.begin(), st.treble_sum.end(), 0.0);
    st.pos = 0;
}

// Sizes the filter for the frame's output format; a change of the window starts it afresh.
bool size_filter(mixer_frame& m) {
    tone_state& st = m.tone;
    const std::uint32_t rate = m.out_rate ? m.out_rate : m.in_rate;
    const std::uint32_t C = m.out_channels;
    if (rate == 0 || C == 0) return true;
    const std::uint32_t a = tone_bass_window(rate);
    const std::uint32_t b = tone_treble_window(rate);
    if (st.a == a && st.b == b && st.channels == C && st.ring.size() == std::size_t{a} * C)
        return true;
    try {
        st.ring.assign(std::size_t{a} * C, 0.0f);
        st.bass_sum.assign(C, 0.0);
        st.treble_sum.assign(C, 0.0);
    } catch (const std::bad_alloc&) {
        st.ring.clear();
        st.a = 0;
        return false;
    }
    st.a = a;
    st.b = b;
    st.channels = C;
    st.pos = 0;
    st.skip = 0;
    st.state = TONE_STARTING;
    return true;
}

std::int32_t loudness_constant_of(int which) {
    return mixer_row(MIX_TONE_LOUDNESS).constants[static_cast<std::size_t>(which)];
}

}  // namespace

std::uint32_t tone_bass_window(std::uint32_t rate) {
    // The treble window and its neighbours must fit beside the delayed sample.
    const auto a = static_cast<std::uint32_t>(std::uint64_t{rate} * 5 / 1000);
    return std::max({a, kMinBassWindow, 2 * tone_treble_window(rate) + 4});
}

std::uint32_t tone_treble_window(std::uint32_t rate) {
    return std::max<std::uint32_t>(3, static_cast<std::uint32_t>(rate * 0.0000666667));
}

double tone_eq_gain(std::int32_t level) {
    if (level <= TONE_NEUTRAL) return level * 0.01;
    return std::pow(10.0, (level - TONE_NEUTRAL) * kEqDbPerPercent * 0.05);
}

std::array<std::int32_t, EQ_BANDS> tone_eq_levels(std::int32_t bass, std::int32_t treble) {
    std::array<std::int32_t, EQ_BANDS> l{};
    l.fill(TONE_NEUTRAL);
    l[0] = l[1] = bass;
    l[7] = TONE_NEUTRAL + (treble - TONE_NEUTRAL) / 4;
    l[8] = TONE_NEUTRAL + (treble - TONE_NEUTRAL) / 2;
    l[9] = treble;
    return l;
}

int tone_route_now() {
    return g_route.load(std::memory_order_acquire);
}

void tone_follow_routing(mixer_frame& m) {
    if (m.output) g_card_tone.store(m.output->has_status(OS_CARD_TONE));
    g_decoder_eq.store(decoder_has_control(m));
    const std::uint32_t gen = g_route_gen.load(std::memory_order_acquire);
    if (m.tone.routed == gen) return;
    m.tone.routed = gen;
    recompute_route(&m, false);
    m.tone.routed = g_route_gen.load(std::memory_order_acquire);
    const int route = tone_route_now();
    std::int32_t bass = get(cfg::SoundcardBass), treble = get(cfg::SoundcardTrbl);
    if (route == TONE_ROUTE_CARD) {
        mixer_control(&m, MXC_SET_BASS, nullptr, &bass);
        mixer_control(&m, MXC_SET_TREBLE, nullptr, &treble);
    }
    if (decoder_has_control(m)) {
        // A decoder that is not to do the tone gets a flat equaliser, never a stale one.
        const auto levels = route == TONE_ROUTE_DECODER
                                ? tone_eq_levels(bass, treble)
                                : tone_eq_levels(TONE_NEUTRAL, TONE_NEUTRAL);
        std::array<float, EQ_BANDS> gains{};
        for (std::size_t i = 0; i < EQ_BANDS; ++i)
            gains[i] = static_cast<float>(tone_eq_gain(levels[i]));
        std::array<std::uint32_t, EQ_BANDS> centres = EQ_CENTRES;
        m.input->audio_dec->control(m.input->decoder, DECODER_CTL_EQUALISER, gains.data(),
                                    centres.data(), nullptr, nullptr, nullptr);
    }
    mixer_control(&m, MXC_CHECK, "MIX_TONE_BASS", nullptr);
    mixer_control(&m, MXC_CHECK, "MIX_TONE_TREBLE", nullptr);
}

int bass_init(mixer_frame* m, int mode) {
    switch (mode) {
        case MXI_ALLOC:
        case MXI_PREPARE:
        case MXI_PREPARE2:
            if (m) {
                if (m->output) g_card_tone.store(m->output->has_status(OS_CARD_TONE));
                g_decoder_eq.store(decoder_has_control(*m));
            }
            recompute_route(m, false);
            if (m && mode != MXI_PREPARE2) m->tone.routed = 0;  // a new input follows anew
            return m && !size_filter(*m) ? 0 : 1;
        case MXI_RESET:
            if (m) {
                clear_filter(m->tone);
                // Whatever the ring held belongs to the old position: hide the latency again.
                if (m->tone.state != TONE_IDLE) {
                    m->tone.state = TONE_STARTING;
                    m->tone.skip = 0;
                }
            }
            return 1;
        case MXI_DEACTIVATED:
            if (m) m->tone.state = TONE_IDLE;
            return 1;
        case MXI_FREE:
            if (m) {
                std::vector<float>().swap(m->tone.ring);
                m->tone.a = 0;
                m->tone.state = TONE_IDLE;
            }
            return 1;
        default:
            return 1;
    }
}

int bass_check(mixer_frame* m) {
    const int route = tone_route_now();
    if (route != TONE_ROUTE_SOFTWARE && route != TONE_ROUTE_DECODER) {
        if (m) m->tone.state = TONE_IDLE;
        return 0;
    }
    if (get(cfg::SoundcardBass) != TONE_NEUTRAL || get(cfg::SoundcardTrbl) != TONE_NEUTRAL)
        return 1;
    if (route != TONE_ROUTE_SOFTWARE) return 0;
    // Neutral again: a running filter stays on until the samples in its ring are out.
    const int state = m ? m->tone.state : g_filter_state.load();
    if (state == TONE_STOPPING || state == TONE_RUNNING) {
        if (m) m->tone.state = TONE_STOPPING;
        return 1;
    }
    if (m) m->tone.state = TONE_IDLE;
    return 0;
}

int treble_check(mixer_frame*) {
    const int route = tone_route_now();
    return (route == TONE_ROUTE_SOFTWARE || route == TONE_ROUTE_DECODER) &&
           get(cfg::SoundcardTrbl) != TONE_NEUTRAL;
}

namespace {

int tone_value_set(mixer_frame* m, int row, std::uint32_t code, int kind, std::int32_t amount) {
    mixer_generic_set(row, kind, amount);
    std::int32_t v = get(*mixer_row(row).setting);
    mixer_control(m, code, nullptr, &v);
    // Without a frame the card write and the equaliser are left to the next block.
    if (!card_does_tone(m) || !m) recompute_route(m, true);
    mixer_control(m, MXC_CHECK, "MIX_TONE_LOUDNESS", nullptr);
    return 0;
}

}  // namespace

int bass_set(mixer_frame* m, int kind, std::int32_t amount) {
    return tone_value_set(m, MIX_TONE_BASS, MXC_SET_BASS, kind, amount);
}

int treble_set(mixer_frame* m, int kind, std::int32_t amount) {
    const int r = tone_value_set(m, MIX_TONE_TREBLE, MXC_SET_TREBLE, kind, amount);
    // The bass routine filters both: it follows the treble on and off.
    mixer_control(m, MXC_CHECK, "MIX_TONE_BASS", nullptr);
    return r;
}

int loudness_check(mixer_frame*) {
    if (get(mixer_loudness) != 0) return 1;
    if (get(cfg::SoundcardBass) >= loudness_constant_of(LC_BASS) &&
        get(cfg::SoundcardTrbl) >= loudness_constant_of(LC_TREBLE)) {
        put(mixer_loudness, 1);
        return 1;
    }
    return 0;
}

int loudness_set(mixer_frame* m, int kind, std::int32_t amount) {
    const bool on = get(mixer_loudness) != 0;
    if (kind != MXS_STEP && kind != MXS_SET && !(kind == MXS_DEFAULT && on)) return 0;
    const bool want = kind == MXS_STEP ? !on : (kind == MXS_SET ? amount != 0 : false);
    const char* const names[] = {"MIX_VOLUME", "MIX_SURROUND", "MIX_TONE_BASS", "MIX_TONE_TREBLE"};
    if (want) {
        put(mixer_loudness, 1);
        std::int32_t values[] = {loudness_constant_of(LC_VOLUME), loudness_constant_of(LC_SURROUND),
                                 loudness_constant_of(LC_BASS), loudness_constant_of(LC_TREBLE)};
        for (std::size_t i = 0; i < 4; ++i) mixer_control(m, MXC_SET, names[i], &values[i]);
    } else if (on) {
        put(mixer_loudness, 0);
        for (const char* n : names) mixer_control(m, MXC_DEFAULT, n, nullptr);
    }
    if (!card_does_tone(m) || !m) recompute_route(m, true);
    return 0;
}

void bass_process(mixer_frame& m) {
    if (tone_route_now() != TONE_ROUTE_SOFTWARE) return;
    tone_state& st = m.tone;
    const std::uint32_t C = m.out_channels;
    if (C == 0 || m.samples <= m.rest) return;
    if (!size_filter(m) || st.a == 0) return;  // no memory: the sound passes unfiltered
    if (st.state == TONE_IDLE) {
        clear_filter(st);
        st.state = TONE_STARTING;
        st.skip = 0;
    }
    const std::int32_t bass = get(cfg::SoundcardBass);
    const std::int32_t treble = get(cfg::SoundcardTrbl);
    if (bass == TONE_NEUTRAL && treble == TONE_NEUTRAL && st.state == TONE_RUNNING)
        st.state = TONE_STOPPING;
    const std::uint32_t a = st.a, b = st.b, half = a / 2;
    const double kb = bass > TONE_NEUTRAL   ? (bass - TONE_NEUTRAL) * kBassBoost
                      : bass < TONE_NEUTRAL ? bass / 100.0 - 1.0
                                            : 0.0;
    const bool treble_on = treble != TONE_NEUTRAL;
    const double gt =
        treble > TONE_NEUTRAL ? (treble - TONE_NEUTRAL) * kTrebleBoost + 1.0 : treble / 100.0;
    // Frames ago, from the newest: the delayed sample, and the ends of the treble window
    // around it (the one entering and the one leaving it).
    const std::uint32_t enter = half + b / 2 - (b - 1);
    const std::uint32_t leave = half + b / 2 + 1;
    const std::uint32_t off = m.rest;
    const std::uint32_t frames = (m.samples - off) / C;
    float* data = m.fbuf.data() + off;
    float* ring = st.ring.data();
    const double inv_a = 1.0 / a, inv_b = 1.0 / b;
    std::uint32_t pos = st.pos;
    // Every 'ago' is below a: one compare instead of a division per tap.
    const auto slot = [&](std::uint32_t ago) { return ago <= pos ? pos - ago : pos + a - ago; };
    for (std::uint32_t f = 0; f < frames; ++f) {
        float* frame = data + std::size_t{f} * C;
        const std::size_t now = std::size_t{pos} * C;
        const std::size_t jd = std::size_t{slot(half)} * C;
        const std::size_t te = std::size_t{slot(enter)} * C;
        const std::size_t tl = std::size_t{slot(leave)} * C;
        for (std::uint32_t c = 0; c < C; ++c) {
            const double x = frame[c];
            st.bass_sum[c] += x - ring[now + c];
            ring[now + c] = frame[c];
            const double J = ring[jd + c];
            st.treble_sum[c] += double(ring[te + c]) - double(ring[tl + c]);
            const double K = J + kb * (st.bass_sum[c] * inv_a);
            double Jt = J;
            if (treble_on) {
                const double mean = st.treble_sum[c] * inv_b;
                Jt = mean + gt * (J - mean);
            }
            frame[c] = static_cast<float>((K + Jt) * 0.5);
        }
        pos = pos + 1 == a ? 0 : pos + 1;
    }
    st.pos = pos;
    bool finite = true;
    for (std::uint32_t c = 0; c < C; ++c)
        finite = finite && std::isfinite(st.bass_sum[c]) && std::isfinite(st.treble_sum[c]);
    if (!finite) {
        clear_filter(st);
        std::fill(data, data + std::size_t{frames} * C, 0.0f);
    }
    const bool both_play = m.main && crossfader_published(*m.main).phase == (XP_OUT | XP_IN);
    if (st.state == TONE_STARTING) {
        // The first half window of output is the ring's silence: drop it, so nothing is
        // doubled. While two songs are mixed the blocks must keep their length: zero instead.
        const std::uint32_t drop = std::min(frames, half - std::min(half, st.skip));
        if (both_play) {
            std::fill(data, data + std::size_t{drop} * C, 0.0f);
        } else {
            std::memmove(data, data + std::size_t{drop} * C,
                         std::size_t{frames - drop} * C * sizeof(float));
            m.samples -= drop * C;
        }
        st.skip += drop;
        if (st.skip >= half) st.state = TONE_RUNNING;
    } else if (st.state == TONE_STOPPING && !both_play) {
        // The ring still holds the newest half window: hand it out unfiltered, so nothing
        // is lost.
        const std::size_t need = std::size_t{m.samples} + std::size_t{half} * C;
        if (m.fbuf.size() < need) m.fbuf.resize(need);
        float* o = m.fbuf.data() + m.samples;
        for (std::uint32_t k = 0; k < half; ++k) {
            // pos is now one past the newest frame.
            const std::size_t s = std::size_t{slot(half - k)} * C;
            std::memcpy(o + std::size_t{k} * C, ring + s, C * sizeof(float));
        }
        m.samples += half * C;
        clear_filter(st);
        st.state = TONE_IDLE;
        note_filter_state(m);
        mixer_control(&m, MXC_CHECK, "MIX_TONE_BASS", nullptr);
        return;
    }
    note_filter_state(m);
}

void tone_forget_frame(const mixer_frame& m) {
    const mixer_frame* self = &m;
    // A frame that is gone holds no samples any more.
    if (g_filter_frame.compare_exchange_strong(self, nullptr)) g_filter_state.store(TONE_IDLE);
}

}  // namespace korvane
