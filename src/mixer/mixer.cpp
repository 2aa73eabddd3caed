#include "mixer/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/main_state.h"
#include "input/input.h"
#include "output/output.h"

namespace korvane {

namespace {

// Reads one sample onto the 16-bit float scale (full scale +-32768).
float read_sample(const std::uint8_t* p, std::uint32_t bytes, bool is_float) {
    if (is_float) {
        float f;
        std::memcpy(&f, p, 4);
        return f * 32768.0f;
    }
    switch (bytes) {
        case 1: return float(int(p[0]) - 128) * 256.0f;
        case 2: return float(std::int16_t(p[0] | (p[1] << 8)));
        case 3: {
            std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
            if (v & 0x800000) v -= 0x1000000;
            return float(v) / 256.0f;
        }
        default: {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            return float(double(v) / 65536.0);
        }
    }
}

void write_sample(std::uint8_t* p, float v, std::uint32_t bytes, bool is_float) {
    if (is_float) {
        const float f = std::clamp(v / 32768.0f, -1.0f, 1.0f);
        std::memcpy(p, &f, 4);
        return;
    }
    const double scaled = std::nearbyint(double(v) * std::ldexp(1.0, int(8 * bytes) - 16));
    const double lo = -std::ldexp(1.0, int(8 * bytes) - 1);
    const double hi = std::ldexp(1.0, int(8 * bytes) - 1) - 1;
    const std::int64_t s = static_cast<std::int64_t>(std::clamp(scaled, lo, hi));
    if (bytes == 1) {
        p[0] = static_cast<std::uint8_t>(s + 128);
        return;
    }
    for (std::uint32_t i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>((static_cast<std::uint64_t>(s) >> (8 * i)) & 0xFF);
}

}  // namespace

bool mixer_setup_frame(main_state&, output_info& out, play_frame& frame) {
    if (out.has_status(OS_BITSTREAM_OK)) return false;
    if (!frame.infile) return false;
    const decoder_info& d = frame.infile->decoder;
    if (d.channels == 0 || d.channels > MAX_CHANNELS || d.rate == 0) return false;
    if (!frame.mixer) frame.mixer = std::make_unique<mixer_frame>();
    mixer_frame& m = *frame.mixer;
    m.frame = &frame;
    m.output = &out;
    if (m.lock.word.load() == 0) soft_lock_init(&m.lock);
    m.in_rate = d.rate;
    m.in_channels = d.channels;
    m.in_float = (d.flags & DI_FLOAT) != 0;
    m.in_bytes = m.in_float ? 4 : std::max<std::uint32_t>(1, d.bytes_per_sample ? d.bytes_per_sample : (d.bits + 7) / 8);
    m.out_rate = out.freq_card ? out.freq_card : d.rate;
    m.out_channels = out.channels_card ? out.channels_card : d.channels;
    m.out_float = out.card_format == 3;
    m.out_bytes = out.card_bytes ? out.card_bytes : m.in_bytes;
    std::uint32_t spb = d.samples_per_block ? d.samples_per_block : 1152;
    m.block_capacity = spb * m.in_channels;
    m.block.assign(std::size_t{m.block_capacity} * m.in_bytes, 0);
    const std::uint32_t out_ch = std::max(m.out_channels, m.in_channels);
    m.out_block.assign(std::size_t{spb} * out_ch * std::max(m.out_bytes, 4u), 0);
    m.block_samples = 0;
    m.out_samples = 0;
    // A crossfade continues with the partner's active functions.
    if (frame.partner && frame.partner != &frame && frame.partner->mixer)
        m.active_mask = frame.partner->mixer->active_mask;
    return true;
}

std::uint32_t mixer_input(play_frame& frame, std::span<const std::uint8_t> data, std::uint32_t samples) {
    if (!frame.mixer) return 0;
    mixer_frame& m = *frame.mixer;
    const std::uint32_t room = m.block_capacity - std::min(m.block_samples, m.block_capacity);
    const std::uint32_t take = std::min({room, samples, static_cast<std::uint32_t>(data.size() / m.in_bytes)});
    std::memcpy(m.block.data() + std::size_t{m.block_samples} * m.in_bytes, data.data(), std::size_t{take} * m.in_bytes);
    m.block_samples += take;
    return take;
}

bool mixer_block_complete(const play_frame& frame) {
    return frame.mixer && frame.mixer->block_capacity && frame.mixer->block_samples >= frame.mixer->block_capacity;
}

std::uint32_t mixer_stage1(play_frame& frame) { return frame.mixer ? frame.mixer->block_samples : 0; }

void mixer_stage2(play_frame& frame, output_info& out) {
    if (!frame.mixer) return;
    mixer_frame& m = *frame.mixer;
    const std::uint32_t frames = m.in_channels ? m.block_samples / m.in_channels : 0;
    const std::uint32_t oc = out.channels_card ? out.channels_card : m.in_channels;
    const std::uint32_t ob = out.card_bytes ? out.card_bytes : m.in_bytes;
    const bool of = out.card_format == 3;
    m.out_block.resize(std::size_t{frames} * oc * std::max(ob, 4u));
    if (oc == m.in_channels && ob == m.in_bytes && of == m.in_float) {
        std::memcpy(m.out_block.data(), m.block.data(), std::size_t{frames} * oc * ob);
    } else {
        for (std::uint32_t f = 0; f < frames; ++f) {
            const std::uint8_t* in = m.block.data() + std::size_t{f} * m.in_channels * m.in_bytes;
            std::uint8_t* o = m.out_block.data() + std::size_t{f} * oc * ob;
            for (std::uint32_t c = 0; c < oc; ++c) {
                float v;
                if (m.in_channels == 1) {
                    v = read_sample(in, m.in_bytes, m.in_float);
                } else if (oc >= m.in_channels) {
                    v = c < m.in_channels ? read_sample(in + std::size_t{c} * m.in_bytes, m.in_bytes, m.in_float) : 0.0f;
                } else {
                    // Fold the extra channels onto the outputs evenly.
                    float sum = 0;
                    int n = 0;
                    for (std::uint32_t k = c; k < m.in_channels; k += oc, ++n)
                        sum += read_sample(in + std::size_t{k} * m.in_bytes, m.in_bytes, m.in_float);
                    v = n ? sum / float(n) : 0.0f;
                }
                write_sample(o + std::size_t{c} * ob, v, ob, of);
            }
        }
    }
    m.out_samples = frames * oc;
    out.pcm_buffer = m.out_block.data();
    out.pcm_samples = m.out_samples;
}

void mixer_end_block(play_frame& frame) {
    if (!frame.mixer) return;
    frame.mixer->block_samples = 0;
}

void mixer_reset(play_frame& frame) {
    if (frame.mixer) frame.mixer->block_samples = 0;
}

}  // namespace korvane
