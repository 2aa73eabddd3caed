#include "output/output.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "config/settings.h"
#include "core/main_state.h"
#include "core/play_cycle.h"
#include "core/timer.h"
#include "input/input.h"
#include "platform/clock.h"

namespace korvane {

std::atomic<std::uint64_t> output_stat_total{1};
std::atomic<std::uint64_t> output_stat_busy{1};

namespace {

constexpr std::uint32_t kGranularity = 4608;
constexpr std::uint32_t kInitialLimit = 65535;
// A device that takes nothing for this long is given up on instead of waited for forever.
constexpr std::uint64_t kStallMs = 500;

std::mutex g_drivers_mutex;
std::vector<const output_driver*> g_module_drivers;
// The built-in drivers register here when their subsystem is linked in.
std::vector<const output_driver*> g_builtin_drivers;

using write_routine = void (*)(output_info&, std::uint32_t bytes);
std::atomic<write_routine> g_write{nullptr};
output_info* g_registered_output = nullptr;

std::vector<const output_driver*> all_drivers() {
    std::lock_guard lock(g_drivers_mutex);
    std::vector<const output_driver*> v = g_builtin_drivers;
    v.insert(v.end(), g_module_drivers.begin(), g_module_drivers.end());
    return v;
}

std::string trim_upper(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    std::string r(s.substr(0, 31));
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return r;
}

std::uint32_t initial_ring_size(bool ddma) {
    const std::uint32_t want = 2 * 16384 * (ddma ? 2 : 1);
    const std::uint32_t up = (want + kGranularity - 1) / kGranularity * kGranularity;
    const std::uint32_t limit = kInitialLimit / kGranularity * kGranularity;
    return std::min(up, limit);
}

std::uint32_t whole_frames(const output_info& out, std::int64_t bytes) {
    if (bytes <= 0) return 0;
    const std::uint32_t fb = out.frame_bytes ? out.frame_bytes : 1;
    return static_cast<std::uint32_t>(bytes - bytes % fb);
}

void driver_write(output_info& out, const std::uint8_t* data, std::uint32_t n) {
    if (out.driver && out.driver->write) out.driver->write(out, data, n);
    out.last_put += n;
    if (out.ring_size) out.last_put %= out.ring_size;
}

void blocking_write(output_info& out, std::uint32_t bytes) {
    out.clear_status(OS_FULL);
    output_stat_total.fetch_add(bytes, std::memory_order_relaxed);
    std::uint32_t space = output_free_space(out);
    output_stat_busy.fetch_add(space, std::memory_order_relaxed);
    const std::uint8_t* p = out.pcm_buffer;
    std::uint64_t last_progress = platform::clock_ms();
    while (bytes > 0) {
        if (space <= out.block_bytes) {
            output_start(out);
            if (out.control_bits.load(std::memory_order_acquire) & OC_SEEKED) {
                out.control_bits.fetch_and(~OC_SEEKED, std::memory_order_acq_rel);
                return;
            }
        }
        if (out.frame_bytes && space >= out.frame_bytes) {
            const std::uint32_t n = whole_frames(out, std::min(bytes, space));
            if (n == 0) break;
            driver_write(out, p, n);
            out.filled = std::min(out.ring_size, out.filled + n);
            p += n;
            bytes -= n;
            last_progress = platform::clock_ms();
            if (bytes == 0) break;
        } else {
            if (platform::clock_ms() - last_progress > kStallMs) {
                // The device made no progress: resynchronise with its position and drop the rest.
                out.set_status(OS_RESYNC);
                return;
            }
            platform::sleep_ms(1);
        }
        space = output_free_space(out);
    }
}

void timer_thread_write(output_info& out, std::uint32_t bytes) {
    std::uint32_t space = output_free_space(out);
    const std::uint8_t* p = out.pcm_buffer;
    std::uint64_t last_progress = platform::clock_ms();
    while (bytes > 0 && out.running()) {
        if (out.frame_bytes && space >= out.frame_bytes) {
            const std::uint32_t n = whole_frames(out, std::min(space, bytes));
            if (n == 0) break;
            driver_write(out, p, n);
            out.filled = std::min(out.ring_size, out.filled + n);
            p += n;
            bytes -= n;
            space -= n;
            last_progress = platform::clock_ms();
        } else {
            if (platform::clock_ms() - last_progress > kStallMs) return;
            platform::sleep_ms(1);
            space = output_free_space(out);
        }
    }
}

void decoding_entry(void* data) {
    auto& out = *static_cast<output_info*>(data);
    main_state* ms = out.owner;
    if (!ms) return;
    if (!(runtime_flags.load(std::memory_order_acquire) & RT_TIMER_DECODES) || !out.running() ||
        ms->decoder_status.load(std::memory_order_acquire) == -2)
        return;
    const bool has_poll = out.driver && out.driver->poll;
    if (!has_poll) output_free_space(out);
    if (out.ring_size - std::min(out.filled, out.ring_size) < out.block_bytes ||
        (has_poll && out.free_space < out.block_bytes)) {
        out.set_status(OS_FULL);
        return;
    }
    out.clear_status(OS_FULL);
    if (ms->decoder_status.load(std::memory_order_acquire) == -5) return;
    for (std::uint32_t i = 0; i < std::max<std::uint32_t>(out.decode_loops, 1); ++i) {
        const int r = decode_block(out);
        ms->decoder_status.store(r, std::memory_order_release);
        if (r == -1 || r == -2 || r == -4 || r == -5) break;
        output_free_space(out);
        if (out.free_space < out.block_bytes) {
            out.set_status(OS_FULL);
            break;
        }
        if (!(runtime_flags.load(std::memory_order_acquire) & RT_TIMER_DECODES)) break;
    }
}

void poll_entry(void* data) {
    auto& out = *static_cast<output_info*>(data);
    if (out.running() && out.driver && out.driver->poll) out.driver->poll(out);
}

}  // namespace

void output_register_driver(const output_driver* driver) {
    std::lock_guard lock(g_drivers_mutex);
    if (std::find(g_module_drivers.begin(), g_module_drivers.end(), driver) == g_module_drivers.end())
        g_module_drivers.push_back(driver);
}

void output_unregister_driver(const output_driver* driver) {
    std::lock_guard lock(g_drivers_mutex);
    std::erase(g_module_drivers, driver);
}

void output_defaults(output_info& out) {
    out.volume = -1;
    std::fill(std::begin(out.levels), std::end(out.levels), -1);
}

int output_init(output_info& out, bool fallback) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.channels_card = 2;
        out.freq_card = 44100;
        if (has_bits(cfg::Outmode, 0x20)) {
            out.card_format = 3;
            out.bits_card = 1;
            out.card_bytes = 4;
        } else {
            out.card_format = 1;
            out.bits_card = 16;
            out.card_bytes = 2;
        }
        out.frame_bytes = out.card_bytes * out.channels_card;
        if (!out.driver || !out.driver->init) return 0;
        if (out.driver->init(out)) {
            if (attempt == 1)
                std::printf("Warning: initial soundcard config failed! Using default values: stereo, 16 bits\n");
            if ((out.control_bits.load() & OC_TEST) && out.driver->info) out.driver->info(out);
            return 1;
        }
        if (!fallback) return 0;
        clear_bits(cfg::Outmode, 0x20);
        out.freq_set = out.bits_set = out.channels_set = 0;
    }
    return 0;
}

int output_select(output_info& out) {
    out.ring_max = out.ring_size = initial_ring_size(out.control_bits.load() & OC_DDMA);
    out.card_name = trim_upper(cfg::SoundcardName);
    const auto drivers = all_drivers();
    if (!out.card_name.empty() && out.card_name != "AUTO") {
        const auto it = std::find_if(drivers.begin(), drivers.end(),
                                     [&](const output_driver* d) { return trim_upper(d->name) == out.card_name; });
        if (it == drivers.end()) {
            std::printf("Unknown soundcard (output module) name : %s\n", out.card_name.c_str());
            return 8;
        }
        out.driver = *it;
        if (!out.driver->detect || !out.driver->detect(out) || (out.control_bits.load() & OC_TEST)) {
            if (!output_init(out, true)) {
                std::printf("Cannot initialize %s soundcard (not exists or unsupported settings)!\n",
                            out.card_name.c_str());
                return 8;
            }
        }
    } else {
        out.driver = nullptr;
        for (const output_driver* d : drivers) {
            if ((d->flags & OD_NO_AUTODETECT) || !d->detect) continue;
            out.driver = d;
            if (d->detect(out)) break;
            out.driver = nullptr;
        }
        if (!out.driver) {
            for (const output_driver* d : drivers) {
                if ((d->flags & OD_NO_AUTODETECT) || !d->init) continue;
                out.driver = d;
                if (output_init(out, false)) break;
                out.driver = nullptr;
            }
        }
        if (!out.driver) {
            std::printf("No soundcard found! (use -t option if you want to see something)\n");
            return 8;
        }
    }
    if (!(out.driver->flags & OD_TIMER_THREAD) || has_bits(cfg::Intsoundcfg, 0x8))
        clear_bits(cfg::Intsoundcfg, ISC_TIMER_DECODES | ISC_THREADS);
    out.channels_card = out.bits_card = out.freq_card = 0;
    return 0;
}

bool output_needs_timer_thread(const output_info& out) {
    return out.driver && (out.driver->flags & OD_TIMER_THREAD) && !has_bits(cfg::Intsoundcfg, 0x8);
}

void output_register_work(output_info& out) {
    g_write.store(blocking_write, std::memory_order_release);
    g_registered_output = &out;
    if (output_needs_timer_thread(out)) timer_thread_start();
    if (out.driver && out.driver->poll) timer_add(poll_entry, &out, 0x605, 0);
    if (has_bits(cfg::Intsoundcfg, ISC_TIMER_DECODES)) {
        timer_add(decoding_entry, &out, 0x1405, 0);
        g_write.store(timer_thread_write, std::memory_order_release);
    }
}

void output_set_format(output_info& out, const decoder_info& d) {
    out.channels_input = d.channels;
    out.bits_input = d.bits;
    const std::uint32_t rate_now = out.freq_set ? out.freq_card : out.freq_input;
    const bool reset_driver = out.driver && (out.driver->flags & OD_RESET_PER_SONG);
    const std::uint32_t channels = out.channels_set ? out.channels_set : d.channels;
    const bool changed = rate_now != d.rate || (out.control_bits.load() & OC_FORCE_FORMAT) || reset_driver ||
                         out.channels_card != channels || out.card_bytes == 0;
    if (changed) {
        if (reset_driver) {
            if (out.driver->stop) out.driver->stop(out);
            out.clear_status(OS_RUNNING);
        } else if (out.running()) {
            output_stop(out);
            set_bits(cfg::PlayControl, PC_START_OUTPUT);
        }
        out.freq_input = d.rate;
        out.freq_card = out.freq_set ? out.freq_set : d.rate;
        out.channels_card = channels;
        const std::uint32_t in_bits = (d.bits < 2 && (d.flags & DI_FLOAT)) ? 16 : d.bits;
        out.bits_card = out.bits_set ? out.bits_set : in_bits;
        out.card_format = has_bits(cfg::Outmode, 0x20) ? 3 : 1;
        out.card_bytes = 0;
        {
            timer_hold_off hold;
            if (out.driver && out.driver->set_format) out.driver->set_format(out);
        }
        if (out.card_format == 3)
            out.card_bytes = 4;
        else if (out.card_bytes == 0)
            out.card_bytes = (out.bits_card + 7) / 8;
        out.control_bits.fetch_and(~OC_FORCE_FORMAT, std::memory_order_acq_rel);
        out.control_bits.fetch_or(OC_CLEAR_BEFORE_START, std::memory_order_acq_rel);
        out.frame_bytes = out.card_bytes * out.channels_card;
        out.block_bytes = out.ring_size / 4;
    }
    out.freq_input = d.rate;
}

std::uint32_t output_free_space(output_info& out) {
    if (out.frame_bytes == 0) return 0;
    const std::uint32_t gap = (out.frame_bytes + 31) - ((out.frame_bytes + 31) % out.frame_bytes);
    if (out.last_put >= out.ring_size) out.last_put = 0;
    const output_driver* d = out.driver;
    if (!d || !d->get_position) {
        out.set_status(OS_FULL);
        out.free_space = gap + out.block_bytes;
    } else if (d->flags & OD_POSITION_IS_FREE) {
        if (out.running())
            out.free_space = whole_frames(out, d->get_position(out));
        else
            out.free_space = out.free_space > out.block_bytes ? out.free_space - out.block_bytes : 0;
    } else {
        std::uint32_t pos = 0;
        if (out.running()) {
            pos = whole_frames(out, d->get_position(out));
            if (pos >= out.ring_size) pos = 0;
            if (out.has_status(OS_RESYNC)) {
                out.last_put = (pos + out.ring_size - out.block_bytes % out.ring_size) % out.ring_size;
                out.clear_status(OS_RESYNC);
            }
        }
        out.free_space = pos >= out.last_put ? pos - out.last_put : out.ring_size - out.last_put + pos;
    }
    out.free_space = std::min(out.free_space, out.ring_size);
    out.filled = out.ring_size - out.free_space;
    return out.free_space > gap ? out.free_space - gap : 0;
}

void output_write_block(output_info& out) {
    if (out.pcm_samples == 0 || out.channels_card == 0 || out.card_bytes == 0) {
        out.pcm_samples = 0;
        return;
    }
    out.pcm_samples -= out.pcm_samples % out.channels_card;
    const std::uint32_t bytes = out.pcm_samples * out.card_bytes;
    out.block_bytes = whole_frames(out, std::min(out.ring_size / 4, bytes));
    write_routine w = g_write.load(std::memory_order_acquire);
    (w ? w : blocking_write)(out, bytes);
    out.pcm_samples = 0;
}

void output_start(output_info& out) {
    if (!out.running()) {
        timer_hold_off hold;
        if (out.control_bits.load() & OC_CLEAR_BEFORE_START) {
            out.control_bits.fetch_and(~OC_CLEAR_BEFORE_START, std::memory_order_acq_rel);
            if (out.driver && out.driver->clear_buffer) out.driver->clear_buffer(out);
        }
        if (out.driver && out.driver->start) out.driver->start(out);
        out.set_status(OS_RUNNING);
    }
    out.set_status(OS_FULL);
    set_bits(cfg::PlayControl, PC_PLAYING);
}

void output_play(output_info& out) {
    // Whether the timer thread decodes is settled by the registered write routine, not by the
    // runtime bit, which start_song clears for a moment and start-up sets only after the threads.
    if (g_write.load(std::memory_order_acquire) == timer_thread_write) {
        output_start(out);
        return;
    }
    if (out.control_bits.load() & OC_CLEAR_BEFORE_START) {
        out.control_bits.fetch_and(~OC_CLEAR_BEFORE_START, std::memory_order_acq_rel);
        if (out.driver && out.driver->clear_buffer) out.driver->clear_buffer(out);
    }
    set_bits(cfg::PlayControl, PC_PLAYING);
}

namespace {
void stop_common(output_info& out, bool keep_fill) {
    clear_bits(cfg::PlayControl, PC_PLAYING);
    if (!out.running()) return;
    out.clear_status(OS_RUNNING);
    timer_hold_off hold;
    if (out.driver && out.driver->stop) out.driver->stop(out);
    out.clear_status(OS_RESYNC);
    if (!keep_fill) {
        out.filled = out.last_put;
        out.free_space = out.ring_size - out.last_put;
    }
}
}  // namespace

void output_stop(output_info& out) { stop_common(out, false); }
void output_pause(output_info& out) { stop_common(out, true); }

void output_close(output_info& out) {
    output_stop(out);
    if (out.driver && out.driver->close) out.driver->close(out);
    out.driver_data = nullptr;
}

void output_close_all(output_info& out) {
    output_close(out);
    timer_remove(poll_entry, &out);
    timer_remove(decoding_entry, &out);
}

}  // namespace korvane
