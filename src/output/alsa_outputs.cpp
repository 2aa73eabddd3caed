// The two sound card drivers. "WDS" keeps a looping buffer that the feeder thread plays round
// and round, with the feeder's read position as the play cursor; "WIN" queues pieces of one
// block in 32 headers that the feeder plays in order. Both reach the card through ALSA.
#include "output/alsa_outputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output/alsa_feeder.h"
#include "output/output.h"
#include "platform/alsa_pcm.h"

namespace korvane {

namespace {

using platform::alsa_sample;

constexpr std::uint32_t kBufferLimit = 1048576;
constexpr std::uint32_t kHeaders = 32;
constexpr std::uint32_t kWdsMaxAttenuation = 8191;
// WIN's device volume: the left channel's level in the low half, the right's in the high.
constexpr std::uint32_t kWinVolumeMax = 0xFFFF;
constexpr int kWinRightShift = 16;

// Speaker positions of the extensible wave format's channel masks, in bit order.
std::vector<unsigned> positions_for_mask(std::uint32_t mask) {
    using namespace platform;
    // The table's order is the order of the result, so the channels of a frame must be laid out
    // the same way. Mask bits without an entry are skipped. 0x33 gives FL, FR, RL, RR.
    static constexpr std::pair<std::uint32_t, unsigned> bits[] = {
        {0x1, ALSA_POS_FL},  {0x2, ALSA_POS_FR},  {0x4, ALSA_POS_FC},   {0x8, ALSA_POS_LFE},
        {0x10, ALSA_POS_RL}, {0x20, ALSA_POS_RR}, {0x200, ALSA_POS_SL}, {0x400, ALSA_POS_SR},
    };
    std::vector<unsigned> v;
    for (auto [bit, pos] : bits)
        if (mask & bit) v.push_back(pos);
    return v;
}

// Each mask has as many bits set as there are channels, so positions_for_mask returns one position
// per channel: 0x0b is FL, FR and LFE for three. Mono and stereo give 0, and open_device sets no
// positions for them.
std::uint32_t channel_mask(std::uint32_t channels) {
    switch (channels) {
        case 3:
            return 0x0b;
        case 4:
            return 0x33;
        case 5:
            return 0x37;
        case 6:
            return 0x3f;
        case 7:
            return 0x637;
        case 8:
            return 0x63f;
        default:
            return 0;
    }
}

// Format 3 is floating point and wins over the bit count, which wds_configure and win_fill_format
// set to 1 for it. A count without a case of its own ends up as 16 bit.
alsa_sample sample_for(std::uint32_t format, std::uint32_t bits) {
    if (format == 3) return alsa_sample::f32;
    switch (bits) {
        case 8:
            return alsa_sample::u8;
        case 24:
            return alsa_sample::s24_3;
        case 32:
            return alsa_sample::s32;
        default:
            return alsa_sample::s16;
    }
}

// Real storage size of a sample, 32 for both s32 and f32. Frame sizes must come from here and not
// from bits_card, which does not hold the width for float.
std::uint32_t sample_bits(alsa_sample s) {
    switch (s) {
        case alsa_sample::u8:
            return 8;
        case alsa_sample::s16:
            return 16;
        case alsa_sample::s24_3:
            return 24;
        default:
            return 32;
    }
}

// Row 0 belongs to three channels, hence the index of channels_card - 3. Outside 3 to 8 channels
// the map stays empty and the flag false, so no row is read past the table.
void set_map_row(output_info& out, const std::uint8_t (&rows)[6][8]) {
    std::fill(std::begin(out.channel_map), std::end(out.channel_map), CHANNEL_MAP_EMPTY);
    out.channel_map_set = false;
    if (out.channels_card >= 3 && out.channels_card <= 8) {
        std::copy(std::begin(rows[out.channels_card - 3]), std::end(rows[out.channels_card - 3]),
                  out.channel_map);
        out.channel_map_set = true;
    }
}

// Opens the device and gives it the format; an empty text on success, else ALSA's reason.
std::string open_device(platform::alsa_pcm& pcm, const std::string& device, alsa_sample s,
                        unsigned channels, unsigned rate) {
    // A device already open (its limits were asked) is set up as it is: every opening of a
    // sound server's device is a connection to the server.
    int r = pcm.is_open() ? 0 : pcm.open(device);
    if (r == 0) {
        // The device is asked for the speakers of the extensible format's mask, the order in
        // which the mixer delivers the channels.
        pcm.set_channel_positions(positions_for_mask(channel_mask(channels)));
        r = pcm.configure(s, channels, rate, kFeederBufferMs * 1000, kFeederPeriodMs * 1000);
    }
    if (r == 0) return {};
    pcm.close();
    return platform::alsa_error_text(r);
}

// The feeder's format for a configured device: a device that plays its channels in another
// order than the mixer delivers them gets each channel moved to its speaker.
feeder_format feeder_format_for(platform::alsa_pcm& pcm, alsa_sample s, unsigned channels,
                                unsigned rate) {
    return {s, channels, rate,
            feeder_route(positions_for_mask(channel_mask(channels)), pcm.device_positions())};
}

// ---------------------------------------------------------------- shared by WDS and WIN
// Each driver's record starts with this: the feeder thread and its device, the lock between
// the writer and the feeder, and the device chosen by number.
struct alsa_card {
    alsa_feeder feeder;
    std::mutex mutex;
    std::vector<platform::alsa_device> devices;  // as listed; [0] is the default device
    int selected = 0;                            // the number the listing marks
    std::string device = "default";
};

alsa_card* card_of(output_info& out) {
    return static_cast<alsa_card*>(out.driver_data);
}

// The driver's own record, made at init (any earlier one is closed first), with the device a
// requested number names by the driver's own rule.
template <class Data>
Data& card_create(output_info& out, void (*close)(output_info&), device_numbering numbering) {
    close(out);
    auto* d = new Data;
    out.driver_data = static_cast<alsa_card*>(d);
    // The device list costs a walk through ALSA's whole configuration: only a device chosen
    // by number needs it here.
    if (out.device_number > 0) d->devices = platform::alsa_playback_devices();
    const int index = output_alsa_device_index(numbering, out.device_number, d->devices.size());
    if (index >= 0) {
        d->selected = index;
        d->device = d->devices[static_cast<std::size_t>(index)].name;
    }
    return *d;
}

// Ends the feeding and lets the device go; the feeder drops what the device still holds.
void card_release(alsa_card& c) {
    c.feeder.end();
    c.feeder.pcm().close();
}

template <class Data>
void card_destroy(output_info& out) {
    alsa_card* c = card_of(out);
    if (!c) return;
    card_release(*c);
    delete static_cast<Data*>(c);
    out.driver_data = nullptr;
}

// Opens the device with the format and sets the feeder going over the driver's source.
std::string card_open(alsa_card& c, alsa_sample s, unsigned channels, unsigned rate) {
    return open_device(c.feeder.pcm(), c.device, s, channels, rate);
}
void card_begin(alsa_card& c, alsa_sample s, unsigned channels, unsigned rate,
                alsa_feeder::source src) {
    c.feeder.begin(feeder_format_for(c.feeder.pcm(), s, channels, rate), std::move(src));
}

// The end of a song that ended by itself is heard before a new format stops the device.
void card_play_out(alsa_card* c, bool has_sound, std::uint32_t max_ms) {
    if (c && has_sound) c->feeder.finish(max_ms);
}

// Played out at the end of the list, the feeder is set going again.
void card_start(alsa_card& c, bool restart) {
    if (restart) c.feeder.restart();
    c.feeder.set_playing(true);
}
void card_stop(output_info& out) {
    if (alsa_card* c = card_of(out)) c->feeder.set_playing(false);
}

// The device listing: one line per device, numbered from 0, the driver's name on the first.
void card_list(output_info& out, const char* driver, std::size_t limit,
               const std::function<std::string(const platform::alsa_device&)>& name_of) {
    const alsa_card* c = card_of(out);
    const auto devices = c && !c->devices.empty() ? c->devices : platform::alsa_playback_devices();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const std::string lead = i == 0 ? std::string(driver) + " :" : std::string(5, ' ');
        char line[512];
        std::snprintf(line, sizeof line, "%s dev%d: %s %s", lead.c_str(), static_cast<int>(i),
                      name_of(devices[i]).c_str(),
                      c && c->selected == static_cast<int>(i) ? "(selected)" : "");
        std::string text(line);
        if (text.size() > limit) text.resize(limit);
        output_console(text);
    }
}

// ---------------------------------------------------------------- WDS
struct wds_data : alsa_card {
    std::vector<std::uint8_t> ring;
    std::uint32_t size = 0;
    std::uint64_t played = 0;  // bytes the feeder took since the last clear
    std::uint64_t written_end =
        0;  // the position (in the same count) up to which sound was written
    std::atomic<std::uint32_t> cursor{0};
    // These limits stand when the device can't be opened to ask for its own.
    unsigned rate_lo = 8000, rate_hi = 192000;
    std::uint32_t config = 1;
    std::atomic<std::uint32_t> attenuation{0};
    // Set by the first start and not cleared by a stop, so a stopped driver still plays out its
    // sound when it closes.
    bool started = false;
    // At least 1, because wds_source divides by it.
    std::uint32_t frame_bytes = 1;
};

wds_data* W(output_info& out) {
    return static_cast<wds_data*>(card_of(out));
}

// Runs on the feeder thread. One call gives a single unbroken stretch; alsa_feeder::take calls
// again until it has enough or gets 0, and that is how sound across the ring's end is put
// together.
std::uint32_t wds_source(wds_data& d, std::uint8_t* buf, std::uint32_t max, feeder_take how) {
    std::lock_guard lock(d.mutex);
    if (d.size == 0) return 0;
    const std::uint32_t cur = d.cursor.load(std::memory_order_relaxed);
    // Stops at the ring's end: with a size of 65536, the cursor at 65000 and 2000 bytes wanted,
    // this call can give 536, and the next one goes on from offset 0.
    std::uint32_t n = std::min(max, d.size - cur);
    // Past the written end the buffer holds old sound: play and leave silence there instead.
    const std::uint64_t valid = d.written_end > d.played ? d.written_end - d.played : 0;
    // The cursor stays a frame behind the written end while it plays what was written: at
    // the write position itself the writer would take the buffer for full.
    const std::uint64_t keep = d.feeder.draining() ? 0 : d.frame_bytes;
    // With 4000 valid bytes and frames of 4, at most 3996 are given. While draining, the last
    // frame goes out too, and even keep_moving stops at the written end; otherwise the ring would
    // go round and the feeder would not get the 0 that ends its drain.
    if (how == feeder_take::written || d.feeder.draining())
        n = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, valid > keep ? valid - keep : 0));
    n -= n % d.frame_bytes;
    if (n == 0) return 0;
    std::memcpy(buf, d.ring.data() + cur, n);
    // Reached when keep_moving runs past the written end. With 400 valid bytes and n at 2640,
    // bytes 400 to 2639 become silence both in the output and in the ring, so the old sound is not
    // heard on the next round either.
    if (valid < n) {
        std::memset(buf + valid, 0, n - valid);
        std::memset(d.ring.data() + cur + valid, 0, n - valid);
    }
    // After keep_moving this count may pass `written_end`; the valid length then reads as 0 until
    // wds_write sets a new end.
    d.played += n;
    d.cursor.store((cur + n) % d.size, std::memory_order_release);
    return n;
}

bool wds_configure(output_info& out) {
    wds_data& d = *W(out);
    card_release(d);
    if (out.freq_card < 44100) out.freq_card = 48000;
    if (d.feeder.pcm().open(d.device) == 0) d.feeder.pcm().rate_range(d.rate_lo, d.rate_hi);
    out.freq_card =
        std::clamp(out.freq_card, std::max(d.rate_lo, 1u), std::max(d.rate_hi, d.rate_lo));
    // The card runs in stereo unless channels are asked for.
    out.channels_card = out.channels_set ? std::min<std::uint32_t>(out.channels_set, 8) : 2;
    // No bitstream passes through ALSA here: the decoder falls back to PCM.
    if (out.card_format != 3) out.card_format = 1;
    const alsa_sample s = sample_for(out.card_format, out.bits_card);
    if (out.card_format == 3) {
        out.bits_card = 1;
    } else {
        out.bits_card = sample_bits(s);
    }
    const std::uint32_t align = out.channels_card * sample_bits(s) / 8;
    const std::uint32_t size = output_size_rule(out.freq_card, align / 2, align, kBufferLimit,
                                                (out.control_bits.load() & OC_DDMA) != 0);
    if (!card_open(d, s, out.channels_card, out.freq_card).empty()) return false;
    output_card_setup(out, size, align, 0);
    {
        std::lock_guard lock(d.mutex);
        d.size = out.ring_size;
        d.ring.assign(d.size, 0);
        d.cursor.store(0);
        d.played = 0;
        d.written_end = out.last_put;
        d.frame_bytes = std::max<std::uint32_t>(align, 1);
    }
    static constexpr std::uint8_t rows[6][8] = {
        {0, 1, 5, 126, 126, 126, 126, 126}, {0, 1, 3, 4, 126, 126, 126, 126},
        {0, 1, 2, 3, 4, 126, 126, 126},     {0, 1, 2, 5, 3, 4, 126, 126},
        {0, 1, 2, 3, 4, 7, 8, 126},         {0, 1, 2, 5, 3, 4, 7, 8},
    };
    set_map_row(out, rows);
    wds_data* dp = &d;
    card_begin(d, s, out.channels_card, out.freq_card,
               [dp](std::uint8_t* b, std::uint32_t m, feeder_take how) {
                   return wds_source(*dp, b, m, how);
               });
    return true;
}

void wds_set_format(output_info& out) {
    if (W(out)) wds_configure(out);
}

void wds_play_out(output_info& out, std::uint32_t max_ms) {
    wds_data* d = W(out);
    card_play_out(d, d && d->started, max_ms);
}

// A close silences the device at once; only a play-out before it lets the device play what
// it was given.
void wds_close(output_info& out) {
    card_destroy<wds_data>(out);
}

int wds_init(output_info& out) {
    wds_data* d = &card_create<wds_data>(out, wds_close, device_numbering::from_zero);
    d->config = out.card_config == -1 ? 1u : static_cast<std::uint32_t>(out.card_config);
    out.freq_card = out.freq_set ? out.freq_set : 44100;
    out.channels_card = out.channels_set ? std::min<std::uint32_t>(out.channels_set, 8) : 2;
    out.bits_card = out.bits_set ? out.bits_set : 16;
    if (out.card_format == 0) out.card_format = 1;
    if (!wds_configure(out)) {
        wds_close(out);
        return 0;
    }
    return 1;
}

void wds_info(output_info& out) {
    card_list(out, "WDS", 80, [](const platform::alsa_device& dev) { return dev.description; });
}

// Copies at out.last_put, which it reads but does not move, so advancing it is left to the caller.
// Null data writes silence.
void wds_write(output_info& out, const std::uint8_t* data, std::uint32_t bytes) {
    wds_data* d = W(out);
    if (!d) return;
    std::lock_guard lock(d->mutex);
    if (d->size == 0) return;
    std::uint32_t at = out.last_put % d->size;
    const std::uint32_t cur = d->cursor.load(std::memory_order_relaxed);
    // Distance from the cursor forward to the write position: at 1000 with the cursor at 60000 in
    // a ring of 65536 it is 6536. Equal positions give 0, meaning empty, which is why wds_source
    // stays a frame behind.
    const std::uint64_t ahead = (std::uint64_t{at} + d->size - cur) % d->size;
    // The end is worked out anew from the ring positions, which also puts it right after
    // keep_moving has run past it. With `played` at 191072, 6536 ahead and 4096 bytes written, it
    // becomes 201704.
    d->written_end = d->played + ahead + bytes;
    std::uint32_t left = std::min(bytes, d->size);
    while (left > 0) {
        // A write over the ring's end is done in two copies, the second from offset 0.
        const std::uint32_t n = std::min(left, d->size - at);
        if (data) {
            std::memcpy(d->ring.data() + at, data, n);
            data += n;
        } else {
            std::memset(d->ring.data() + at, 0, n);
        }
        left -= n;
        at = (at + n) % d->size;
    }
}

std::int64_t wds_position(output_info& out) {
    wds_data* d = W(out);
    return d ? d->cursor.load(std::memory_order_acquire) : 0;
}

void wds_clear(output_info& out) {
    wds_data* d = W(out);
    if (!d) return;
    // This only raises a flag; the feeder thread drops the device's sound on its next pass. Sound
    // held for replay after a pause goes with it.
    d->feeder.request_drop();
    std::lock_guard lock(d->mutex);
    std::fill(d->ring.begin(), d->ring.end(), 0);
    // The cursor and `played` go back to zero under one lock, so the source can't see one without
    // the other.
    d->cursor.store(0);
    d->played = 0;
    // The first half of the ring is silence to play before the first sound.
    const std::uint32_t fb = std::max<std::uint32_t>(out.frame_bytes, 1);
    // Half the ring, rounded down to whole frames: half of 65536 with frames of 6 bytes gives
    // 32766.
    out.last_put = d->size / 2 - (d->size / 2) % fb;
    out.filled = out.last_put;
    out.free_space = d->size - out.last_put;
    d->written_end = out.last_put;
}

void wds_start(output_info& out) {
    if (wds_data* d = W(out)) {
        d->started = true;
        card_start(*d, true);
    }
}

void wds_poll(output_info& out) {
    wds_data* d = W(out);
    if (!d) return;
    std::lock_guard lock(d->mutex);
    // The fill comes from the feeder's own count, so a late wake-up sees what is really left;
    // what the device holds and has not played yet is still to be heard.
    const std::uint64_t in_ring = d->written_end > d->played ? d->written_end - d->played : 0;
    const std::uint64_t fill = in_ring + d->feeder.queued_frames() * d->frame_bytes;
    // The fill belongs to the writer; it is the poll's to keep only when both run on the
    // output timer thread.
    if (output_timer_writes())
        out.filled = static_cast<std::uint32_t>(std::min<std::uint64_t>(in_ring, out.ring_size));
    // Two ticks of sound, in ring and device together, are enough to end the resync state. Below
    // that, the flag makes the silencing run once per shortage and not at every poll.
    if (fill >= 2ull * out.tick_bytes) {
        out.clear_status(OS_RESYNC);
    } else if (!out.has_status(OS_RESYNC)) {
        // Running dry: everything past the sound still to play becomes silence, so nothing
        // old is heard when the write position is put back in step; the rest still plays.
        const std::uint32_t valid =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(in_ring, d->size));
        // Clears everything but the valid stretch. With the cursor at 60000, 2000 valid bytes and
        // a ring of 65536, it starts at 62000, clears 3536 bytes to the end and then 60000 from
        // offset 0.
        std::uint32_t at = (d->cursor.load(std::memory_order_relaxed) + valid) % d->size;
        std::uint32_t left = d->size - valid;
        while (left > 0) {
            const std::uint32_t n = std::min(left, d->size - at);
            std::memset(d->ring.data() + at, 0, n);
            left -= n;
            at = (at + n) % d->size;
        }
        out.set_status(OS_RESYNC);
    }
}

// 2000 hundredths are 20 dB, a gain of 0.1; 0 leaves the sound as it is.
float attenuation_gain(std::uint32_t v) {
    if (v >= kWdsMaxAttenuation) return 0.0f;
    return static_cast<float>(std::pow(10.0, -static_cast<double>(v) / 2000.0));
}

void wds_mixer_write(output_info& out, std::uint32_t, std::uint32_t value) {
    wds_data* d = W(out);
    if (!d) return;
    // Clipped for reading back. The gain can take the raw value, since anything at or over the
    // limit gives 0.
    d->attenuation.store(std::min(value, kWdsMaxAttenuation));
    d->feeder.set_gain(attenuation_gain(value));
}
std::uint32_t wds_mixer_read(output_info& out, std::uint32_t) {
    wds_data* d = W(out);
    return d ? d->attenuation.load() : 0;
}

const output_mixer_channel kWdsMaster{0, 1, {{1, kWdsMaxAttenuation, 0, MI_ATTENUATION}}};

// ---------------------------------------------------------------- WIN
struct win_header {
    // Place of the piece in the block. Headers hold no sound, so the bytes must stay untouched
    // until the feeder has taken them.
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    // win_queue_locked makes a header QUEUED, and win_source makes it DONE once its last byte is
    // taken. FREE and DONE headers can both be filled again.
    enum { FREE, QUEUED, DONE } state = FREE;
};

struct win_data : alsa_card {
    bool open = false;
    std::vector<std::uint8_t> block;
    std::uint32_t block_size = 0;
    std::uint32_t size_rate = 192000;
    std::uint32_t ring = 0;
    win_header headers[kHeaders];
    std::uint32_t next = 0;
    std::uint32_t playing = 0;  // header the feeder plays
    std::uint32_t played_in = 0;
    std::atomic<std::uint32_t> volume{kWinVolumeMax | (kWinVolumeMax << kWinRightShift)};
    alsa_sample sample = alsa_sample::s16;
    std::uint32_t align = 4;
};

win_data* V(output_info& out) {
    return static_cast<win_data*>(card_of(out));
}

// A queue of headers that runs empty simply stops, whatever the feeder asks.
std::uint32_t win_source(win_data& d, std::uint8_t* buf, std::uint32_t max, feeder_take) {
    std::lock_guard lock(d.mutex);
    win_header& h = d.headers[d.playing];
    // `playing` stays on this header, the same one the writer fills next, so a piece queued later
    // is found here.
    if (h.state != win_header::QUEUED) return 0;
    const std::uint32_t n = std::min(max, h.length - d.played_in);
    std::memcpy(buf, d.block.data() + h.offset + d.played_in, n);
    d.played_in += n;
    // One call serves one header. With 2048 bytes of which 1500 are taken, a request for 1000 gets
    // 548 and closes the header; alsa_feeder::take then calls again for the next one.
    if (d.played_in >= h.length) {
        h.state = win_header::DONE;
        d.played_in = 0;
        d.playing = (d.playing + 1) % kHeaders;
    }
    return n;
}

// The wave format of init and set_format.
void win_fill_format(output_info& out, win_data& d) {
    if (out.card_format == 3) {
        out.bits_card = 1;
        d.sample = alsa_sample::f32;
    } else {
        out.card_format = 1;
        // The bits asked for win, then those already set on the card, then 16. A count of 1 left
        // over from float has no case in sample_for and gives 16 bit.
        d.sample =
            sample_for(1, out.bits_set ? out.bits_set : (out.bits_card ? out.bits_card : 16));
        out.bits_card = sample_bits(d.sample);
    }
    out.channels_card = out.channels_set ? std::min<std::uint32_t>(out.channels_set, 8) : 2;
    if (out.freq_set) {
        out.freq_card = out.freq_set;
        // A rate asked for is used as it stands, and the block is sized for it. Without one, the
        // rate is clamped and the block is sized for 192000 whatever the current rate is.
        d.size_rate = out.freq_set;
    } else {
        out.freq_card = std::clamp<std::uint32_t>(out.freq_card, 8192, 192000);
        d.size_rate = 192000;
    }
    d.align = out.channels_card * sample_bits(d.sample) / 8;
}

// The caller holds the mutex. Both indices must go back together: if they differed, the feeder
// would wait at an empty header while the writer filled another.
void win_clear_locked(win_data& d) {
    for (win_header& h : d.headers) h = win_header{};
    d.next = 0;
    d.playing = 0;
    d.played_in = 0;
}

void win_clear(output_info& out) {
    win_data* d = V(out);
    if (!d) return;
    d->feeder.request_drop();
    std::lock_guard lock(d->mutex);
    win_clear_locked(*d);
}

void win_play_out(output_info& out, std::uint32_t max_ms) {
    win_data* d = V(out);
    card_play_out(d, d && d->open, max_ms);
}

void win_close(output_info& out) {
    win_clear(out);
    card_destroy<win_data>(out);
}

int win_init(output_info& out) {
    win_data* d = &card_create<win_data>(out, win_close, device_numbering::after_default);
    win_fill_format(out, *d);
    // Ask the device whether it takes the format; it stays open for the first format set.
    const std::string err = card_open(*d, d->sample, out.channels_card, out.freq_card);
    if (!err.empty()) {
        std::string line = "WIN : " + err;
        if (line.size() > 160) line.resize(160);
        output_console(line);
        win_close(out);
        return 0;
    }
    d->block_size = output_size_rule(d->size_rate, sample_bits(d->sample) / 8, d->align,
                                     kBufferLimit, (out.control_bits.load() & OC_DDMA) != 0);
    d->block.assign(d->block_size, 0);
    return 1;
}

void win_set_format(output_info& out) {
    win_data* d = V(out);
    if (!d) return;
    if (d->open) {
        win_clear(out);
        card_release(*d);
        d->open = false;
    }
    win_fill_format(out, *d);
    if (!card_open(*d, d->sample, out.channels_card, out.freq_card).empty()) return;
    d->open = true;
    d->block_size = output_size_rule(d->size_rate, sample_bits(d->sample) / 8, d->align,
                                     kBufferLimit, (out.control_bits.load() & OC_DDMA) != 0);
    d->block.assign(d->block_size, 0);
    output_card_setup(out, d->block_size, d->align, d->size_rate);
    {
        std::lock_guard lock(d->mutex);
        d->ring = out.ring_size;
        win_clear_locked(*d);
    }
    win_data* dp = d;
    card_begin(*d, d->sample, out.channels_card, out.freq_card,
               [dp](std::uint8_t* b, std::uint32_t m, feeder_take how) {
                   return win_source(*dp, b, m, how);
               });
}

// The caller holds the mutex and has already put the sound in the block. An empty piece is refused
// because its 0 bytes would look to the feeder like an empty queue.
void win_queue_locked(win_data& d, std::uint32_t offset, std::uint32_t length) {
    if (length == 0) return;
    win_header& h = d.headers[d.next];
    // Headers are filled and emptied in order, so a queued one at `next` means that all of them
    // are waiting.
    if (h.state == win_header::QUEUED) return;  // still in use: this piece is not played
    h = win_header{offset, length, win_header::QUEUED};
    d.next = (d.next + 1) % kHeaders;
}

void win_write(output_info& out, const std::uint8_t* data, std::uint32_t bytes) {
    win_data* d = V(out);
    if (!d || !d->open || d->ring == 0) return;
    std::lock_guard lock(d->mutex);
    std::uint32_t at = out.last_put % d->ring;
    std::uint32_t left = std::min(bytes, d->ring);
    while (left > 0) {
        // A header covers one unbroken stretch, so a write over the ring's end takes two: 1000
        // bytes at 16000 in a ring of 16384 become pieces of 384 and 616.
        const std::uint32_t n = std::min(left, d->ring - at);
        if (data) {
            std::memcpy(d->block.data() + at, data, n);
            data += n;
        } else {
            std::memset(d->block.data() + at, 0, n);
        }
        // Queued after the copy and under the same lock, so the feeder can't reach a header before
        // its sound is there.
        win_queue_locked(*d, at, n);
        left -= n;
        at = (at + n) % d->ring;
    }
}

// Returns the room left for writing, not a play cursor as wds_position does.
std::int64_t win_position(output_info& out) {
    win_data* d = V(out);
    if (!d || !d->open) return 0;
    std::lock_guard lock(d->mutex);
    // A write that wraps needs two headers, so with fewer than two to spare the ring is reported
    // as full even if bytes are left.
    if (d->headers[d->next].state == win_header::QUEUED ||
        d->headers[(d->next + 1) % kHeaders].state == win_header::QUEUED)
        return 0;
    std::int64_t queued = 0;
    for (const win_header& h : d->headers)
        if (h.state == win_header::QUEUED) queued += h.length;
    // The part already taken from the current header is free again. Three pieces of 2048 with 500
    // bytes taken leave 5644 queued, and 10740 free in a ring of 16384.
    if (d->headers[d->playing].state == win_header::QUEUED) queued -= d->played_in;
    return std::max<std::int64_t>(std::int64_t{out.ring_size} - queued, 0);
}

void win_start(output_info& out) {
    if (win_data* d = V(out)) card_start(*d, d->open);
}

void win_mixer_write(output_info& out, std::uint32_t, std::uint32_t value) {
    win_data* d = V(out);
    if (!d) return;
    const std::uint32_t left = value & kWinVolumeMax;
    d->volume.store(left | (left << kWinRightShift));
    d->feeder.set_gain(static_cast<float>(left) / static_cast<float>(kWinVolumeMax));
}
std::uint32_t win_mixer_read(output_info& out, std::uint32_t) {
    win_data* d = V(out);
    return d ? (d->volume.load() & kWinVolumeMax) : 0;
}

void win_info(output_info& out) {
    card_list(out, "WIN", 100, [](const platform::alsa_device& dev) {
        // The channel count the device reports when it opens, else stereo.
        unsigned chans = 2;
        platform::alsa_pcm probe;
        if (probe.open(dev.name) == 0) {
            const unsigned m = probe.max_channels();
            // Plug-in devices convert to any count and report a huge maximum; the player
            // never writes more than eight.
            if (m > 0) chans = std::min(m, 8u);
        }
        probe.close();
        return dev.description + " (chans:" + std::to_string(chans) + ")";
    });
}

const output_mixer_channel kWinMaster{0, 1, {{1, kWinVolumeMax, 0, 0}}};

output_driver make_wds() {
    output_driver d;
    d.name = "WDS";
    d.flags = OD_TIMER_THREAD;
    d.init = wds_init;
    d.info = wds_info;
    d.start = wds_start;
    d.stop = card_stop;
    d.close = wds_close;
    d.set_format = wds_set_format;
    d.write = wds_write;
    d.get_position = wds_position;
    d.clear_buffer = wds_clear;
    d.poll = wds_poll;
    d.mixer_write = wds_mixer_write;
    d.mixer_read = wds_mixer_read;
    d.mixer_channels[0] = &kWdsMaster;
    d.play_out = wds_play_out;
    return d;
}

output_driver make_win() {
    output_driver d;
    d.name = "WIN";
    d.flags = OD_TIMER_THREAD | OD_POSITION_IS_FREE;
    d.init = win_init;
    d.info = win_info;
    d.start = win_start;
    d.stop = card_stop;
    d.close = win_close;
    d.set_format = win_set_format;
    d.write = win_write;
    d.get_position = win_position;
    d.clear_buffer = win_clear;
    d.mixer_write = win_mixer_write;
    d.mixer_read = win_mixer_read;
    d.mixer_channels[0] = &kWinMaster;
    d.play_out = win_play_out;
    return d;
}

}  // namespace

const output_driver& output_wds_driver() {
    // Built at the first call and kept at one address, which output_alsa_frames_fed relies on when
    // it compares driver pointers.
    static const output_driver d = make_wds();
    return d;
}
const output_driver& output_win_driver() {
    static const output_driver d = make_win();
    return d;
}

std::uint64_t output_alsa_frames_fed(output_info& out) {
    if (!out.driver || !out.driver_data) return 0;
    if (out.driver != &output_wds_driver() && out.driver != &output_win_driver()) return 0;
    return card_of(out)->feeder.frames_fed();
}

int output_alsa_device_index(device_numbering numbering, std::uint32_t number,
                             std::size_t devices) {
    if (number == 0) return -1;
    if (numbering == device_numbering::from_zero)
        return number < devices ? static_cast<int>(number) : -1;
    // The listing's number 0 is the default device: the others count from 1, and a number
    // past the last names the last.
    const std::size_t count = devices > 0 ? devices - 1 : 0;
    if (count == 0) return -1;
    return static_cast<int>(std::min<std::size_t>(number, count));
}

std::vector<const output_driver*> output_builtin_drivers() {
    return {&output_wds_driver(), &output_win_driver(), &output_wav_driver(),
            &output_non_driver(), &output_tst_driver(), &output_nul_driver()};
}

}  // namespace korvane
