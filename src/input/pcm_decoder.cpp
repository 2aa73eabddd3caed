// The built-in PCM decoder: passes raw PCM on, byte-reversing big-endian samples, narrowing
// doubles to floats and regrouping DVD linear PCM.
#include <algorithm>
#include <cstring>
#include <memory>

#include "input/input.h"

namespace korvane {

namespace {

struct pcm_state {
    std::uint32_t wave_id = 0;   // as handled (64-bit 0x3 becomes 0x17015)
    std::uint32_t given_id = 0;  // as the parser named it
    std::uint32_t channels = 0;
    std::uint32_t in_bytes = 0;     // bytes of one stored sample (one pair for DVD groups)
    std::uint32_t block_align = 0;  // bytes of one stored sample frame
    std::vector<std::uint8_t> carry;
    std::uint32_t carry_bytes = 0;
};

constexpr std::array<std::array<std::uint8_t, 8>, 9> kDefaultMaps = {{
    {},
    {},
    {},
    {0, 1, 2, SPEAKER_EMPTY, SPEAKER_EMPTY, SPEAKER_EMPTY, SPEAKER_EMPTY, SPEAKER_EMPTY},
    {0, 1, 3, 4, SPEAKER_EMPTY, SPEAKER_EMPTY, SPEAKER_EMPTY, SPEAKER_EMPTY},
    {0, 1, 2, 3, 4, SPEAKER_EMPTY, SPEAKER_EMPTY, SPEAKER_EMPTY},
    {0, 1, 2, 5, 3, 4, SPEAKER_EMPTY, SPEAKER_EMPTY},
    {0, 1, 2, 5, 3, 4, 6, SPEAKER_EMPTY},
    {0, 1, 2, 5, 3, 4, 7, 8},
}};

pcm_state* state_of(decoder_info& d) {
    return static_cast<pcm_state*>(d.decoder_data);
}

// Works out the stored format; false for one that cannot be played.
bool configure(decoder_info& d, pcm_state& st, std::uint32_t wid) {
    if (d.channels == 0 || d.channels > MAX_CHANNELS || d.rate == 0) return false;
    st.given_id = wid;
    if (wid == WID_FLOAT && d.bits == 64) wid = WID_DOUBLE;
    std::uint32_t in_bytes;
    switch (wid) {
        case WID_FLOAT:
        case WID_FLOAT_BE:
            d.flags |= DI_FLOAT;
            d.bits = 1;
            in_bytes = 4;
            d.bytes_per_sample = 4;
            break;
        case WID_DOUBLE:
        case WID_DOUBLE_BE:
            d.flags |= DI_FLOAT;
            d.bits = 1;
            in_bytes = 8;
            d.bytes_per_sample = 4;
            break;
        case WID_DVD_LPCM:
            if (d.bits != 20 && d.bits != 24) return false;
            d.flags &= ~DI_FLOAT;
            in_bytes = d.bits * 2 / 8;
            d.bytes_per_sample = 3;
            break;
        default:
            if (d.bits == 0 || d.bits > 32) return false;
            d.flags &= ~DI_FLOAT;
            in_bytes = (d.bits + 7) / 8;
            d.bytes_per_sample = in_bytes;
            break;
    }
    if (wid != st.wave_id || d.channels != st.channels || in_bytes != st.in_bytes) {
        st.wave_id = wid;
        st.channels = d.channels;
        st.in_bytes = in_bytes;
        st.block_align = d.channels * in_bytes;
        st.carry.assign(std::size_t{st.block_align} * 2, 0);
        st.carry_bytes = 0;
    }
    d.wave_id = wid;
    return true;
}

void set_texts(decoder_info& d, std::uint32_t wid) {
    if (wid == WID_FLOAT || wid == WID_FLOAT_BE)
        d.format_text = "32-float";
    else if (wid == WID_DOUBLE || wid == WID_DOUBLE_BE)
        d.format_text = "64-float";
    if (d.channels > 5) {
        char text[16];
        std::snprintf(text, sizeof text, "%d.%d chan", int(d.channels - 1), 1);
        d.channel_text = text;
    } else {
        d.channel_text.clear();
    }
}

int pcm_open(decoder_info& d, bitstream_info& b) {
    auto st = std::make_unique<pcm_state>();
    if (!configure(d, *st, b.wave_id)) return IN_BAD_INPUT;
    const std::uint32_t frames = b.block_wanted / std::max<std::uint32_t>(st->block_align, 1);
    // A parser's wanted block is a buffer capacity (the adapter asks for 131072 samples);
    // as a mixer block it would be seconds long, so such a size leaves the choice to the
    // samples-per-block rule of the length computation.
    constexpr std::uint32_t kLongestBlock = 10032;
    d.samples_per_block = frames <= kLongestBlock ? std::max<std::uint32_t>(frames, 1) : 0;
    if (!d.has_channel_map && d.channels >= 3) {
        d.channel_map = kDefaultMaps[d.channels];
        d.has_channel_map = true;
    }
    set_texts(d, d.wave_id);
    d.decoder_data = st.release();
    return 0;
}

void pcm_close(decoder_info& d) {
    delete state_of(d);
    d.decoder_data = nullptr;
    d.format_text.clear();
    d.channel_text.clear();
}

void pcm_clear(decoder_info& d, int) {
    if (pcm_state* st = state_of(d)) st->carry_bytes = 0;
}

void reverse_each(std::uint8_t* p, std::size_t bytes, std::uint32_t width) {
    for (std::size_t i = 0; i + width <= bytes; i += width) std::reverse(p + i, p + i + width);
}

// Doubles to floats in place (the output is never longer than the input).
std::size_t narrow_doubles(std::uint8_t* p, std::size_t bytes) {
    const std::size_t n = bytes / 8;
    for (std::size_t i = 0; i < n; ++i) {
        double v;
        std::memcpy(&v, p + i * 8, 8);
        const float f = static_cast<float>(v);
        std::memcpy(p + i * 4, &f, 4);
    }
    return n * 4;
}

// Regroups DVD groups (two samples of every channel) from `in` into 24-bit little-endian.
std::size_t regroup_dvd(const std::uint8_t* in, std::size_t bytes, std::uint8_t* out,
                        std::uint32_t channels, std::uint32_t bits) {
    const std::size_t group = std::size_t{channels} * (bits * 2 / 8);
    std::size_t o = 0;
    for (std::size_t g = 0; g + group <= bytes; g += group) {
        const std::uint8_t* hi = in + g;
        const std::uint8_t* lo = hi + channels * 4;
        for (std::uint32_t c = 0; c < channels; ++c) {
            for (std::size_t s = 0; s < 2; ++s) {
                const std::uint8_t h0 = hi[c * 4 + s * 2];
                const std::uint8_t h1 = hi[c * 4 + s * 2 + 1];
                std::uint8_t low;
                if (bits == 24)
                    low = lo[c * 2 + s];
                else
                    low =
                        static_cast<std::uint8_t>(s == 0 ? (lo[c] & 0xF0) : ((lo[c] & 0x0F) << 4));
                // Channel c's two samples in order: first of c, second of c.
                std::uint8_t* dst = out + o + (s * channels + c) * 3;
                dst[0] = low;
                dst[1] = h1;
                dst[2] = h0;
            }
        }
        o += std::size_t{channels} * 6;
    }
    return o;
}

int pcm_decode(decoder_info& d, bitstream_info& b) {
    pcm_state* st = state_of(d);
    if (!st || !d.out) return IN_FAILED;
    // A parser may change the format between blocks (a stream that switches its layout).
    if ((d.channels != st->channels || b.wave_id != st->given_id) && !configure(d, *st, b.wave_id))
        return IN_BAD_INPUT;
    const std::uint32_t align = st->block_align;
    const std::uint8_t* src = b.buffer.data();
    const std::size_t have = std::size_t{st->carry_bytes} + b.bytes;
    b.consumed = b.bytes;
    d.flags = (d.flags & ~std::uint32_t{DI_SILENCE}) |
              ((b.flags & BS_SILENCE) ? std::uint32_t{DI_SILENCE} : 0u);
    if (have < align) {
        std::memcpy(st->carry.data() + st->carry_bytes, src, b.bytes);
        st->carry_bytes += b.bytes;
        d.out_samples = 0;
        return IN_NEED_DATA;
    }
    const std::size_t whole = have - have % align;
    // Stored samples first go to the output as they are; the conversions work in place.
    std::uint8_t* out = d.out;
    std::vector<std::uint8_t> staging;
    std::uint8_t* raw = out;
    if (st->wave_id == WID_DVD_LPCM) {
        staging.resize(whole);
        raw = staging.data();
    }
    std::memcpy(raw, st->carry.data(), st->carry_bytes);
    const std::size_t from_new = whole - st->carry_bytes;
    std::memcpy(raw + st->carry_bytes, src, from_new);
    const std::size_t rest = b.bytes - from_new;
    std::memcpy(st->carry.data(), src + from_new, rest);
    st->carry_bytes = static_cast<std::uint32_t>(rest);
    std::size_t out_bytes = whole;
    switch (st->wave_id) {
        case WID_PCM_BE:
            if (d.bits > 8) reverse_each(out, whole, st->in_bytes);
            break;
        case WID_FLOAT_BE:
            reverse_each(out, whole, 4);
            break;
        case WID_DOUBLE_BE:
            reverse_each(out, whole, 8);
            out_bytes = narrow_doubles(out, whole);
            break;
        case WID_DOUBLE:
            out_bytes = narrow_doubles(out, whole);
            break;
        case WID_DVD_LPCM:
            out_bytes = regroup_dvd(raw, whole, out, st->channels, d.bits);
            break;
        default:
            break;
    }
    d.out_samples = static_cast<std::uint32_t>(out_bytes / d.bytes_per_sample);
    return 0;
}

audio_decoder make_pcm_decoder() {
    audio_decoder dec;
    dec.open = pcm_open;
    dec.close = pcm_close;
    dec.decode = pcm_decode;
    dec.clear = pcm_clear;
    for (std::uint32_t id : {WID_PCM, WID_PCM_BE, WID_PCM_U8, WID_PCM_INT, WID_DVD_LPCM, WID_FLOAT,
                             WID_FLOAT_BE, WID_DOUBLE, WID_DOUBLE_BE})
        dec.wave_ids.emplace_back(id, "PCM");
    dec.wave_ids.emplace_back(0, "");
    return dec;
}

}  // namespace

const audio_decoder& pcm_decoder() {
    static const audio_decoder dec = make_pcm_decoder();
    return dec;
}

}  // namespace korvane
