#include "output/output.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "config/config.h"
#include "config/settings.h"
#include "input/input.h"
#include "platform/clock.h"
#include "platform/terminal.h"
#include "sched/messages.h"
#include "sched/timer.h"

namespace korvane {

// Bytes handed to blocking_write, added up from a start of 1. timer_thread_write does not count
// here.
std::atomic<std::uint64_t> output_stat_total{1};
// Free space found at the start of each blocking_write, added up from 1. Set against the total it
// shows how far the ring had drained when new data came.
std::atomic<std::uint64_t> output_stat_busy{1};

namespace {

constexpr std::uint32_t kGranularity = 4608;
constexpr std::uint32_t kInitialLimit = 65535;
// A device that takes nothing for this long is given up on instead of waited for forever.
constexpr std::uint64_t kStallMs = 500;
// The longest a format change waits for a card to play the end of the song before it: the
// card buffer and the device behind it hold about half a second.
constexpr std::uint32_t kPlayOutMs = 1500;
// The longest the close at the end of the list waits for the card to play out.
constexpr std::uint32_t kCloseDrainMs = 3000;
// The driver's poll and the decoding run periodically on the output timer thread, at every
// pass; the marker bits (no effect on scheduling) tell the two entries apart in the table.
constexpr std::uint32_t kPollTimerFlags =
    TIMER_PERIODIC | TIMER_THREAD | TIMER_MARK_200 | TIMER_MARK_400;
constexpr std::uint32_t kDecodingTimerFlags =
    TIMER_PERIODIC | TIMER_THREAD | TIMER_MARK_400 | TIMER_MARK_1000;
// The control bits a format change decides on.
constexpr std::uint32_t kBitstreamControl = OC_BITSTREAM | OC_BITSTREAM_V1 | OC_BITSTREAM_V2;
// What a decoder's flags say about a bitstream; all cleared when the card takes none.
constexpr std::uint32_t kDecoderBitstreamFlags =
    DI_BITSTREAM | DI_BITSTREAM_V2 | DI_BITSTREAM_ON | DI_BITSTREAM_V2_OUT;

// Guards g_module_drivers. It is held only while the list is copied or changed, not while a
// driver's functions run.
std::mutex g_drivers_mutex;
std::vector<const output_driver*> g_module_drivers;

using write_routine = void (*)(output_info&, std::uint32_t bytes);
// Null until output_register_work has run; output_write_block takes null to mean blocking_write.
// output_play and output_timer_writes compare it with timer_thread_write to learn who decodes.
std::atomic<write_routine> g_write{nullptr};
output_info* g_registered_output = nullptr;

// Returns a copy, so output_select can call detect and init without holding the lock. Built-in
// drivers come first, and since both the name search and autodetection take the first match, a
// built-in driver wins over a registered one of the same name.
std::vector<const output_driver*> all_drivers() {
    std::lock_guard lock(g_drivers_mutex);
    std::vector<const output_driver*> v = output_builtin_drivers();
    v.insert(v.end(), g_module_drivers.begin(), g_module_drivers.end());
    return v;
}

// Puts the configured name and the driver names into one form for comparison. Only ASCII letters
// change case, and what follows the 31st character is dropped, so longer names compare equal when
// their first 31 characters agree.
std::string trim_upper(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    std::string r(s.substr(0, 31));
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return r;
}

// Rounds the wanted size up to the granularity, then caps it. Without OC_DDMA 32768 becomes 8 *
// 4608 = 36864; with it 65536 would become 69120 and is held to 64512.
std::uint32_t initial_ring_size(bool ddma) {
    const std::uint32_t want = 2 * 16384 * (ddma ? 2 : 1);
    const std::uint32_t up = (want + kGranularity - 1) / kGranularity * kGranularity;
    const std::uint32_t limit = kInitialLimit / kGranularity * kGranularity;
    return std::min(up, limit);
}

// Rounds down to a frame boundary. A negative count, such as a driver's position may give, becomes
// 0, and a frame size of 0 counts as 1 so the modulo stays defined.
std::uint32_t whole_frames(const output_info& out, std::int64_t bytes) {
    if (bytes <= 0) return 0;
    const std::uint32_t fb = out.frame_bytes ? out.frame_bytes : 1;
    return static_cast<std::uint32_t>(bytes - bytes % fb);
}

// Advances `last_put` around the ring, even for a driver with no write function. Callers pass
// whole frames no larger than the free space they have just asked for.
void driver_write(output_info& out, const std::uint8_t* data, std::uint32_t n) {
    if (out.driver && out.driver->write) out.driver->write(out, data, n);
    out.last_put += n;
    if (out.ring_size) out.last_put %= out.ring_size;
}

// How long to sleep for `want` more bytes of room: about the time the card needs to play
// them, in 1 to 20 ms steps, so a waiting write neither spins a core nor oversleeps.
unsigned room_wait_ms(const output_info& out, std::uint32_t want) {
    // At 44100 Hz and 4-byte frames the card plays 176400 bytes a second: 1152 missing bytes give
    // 6 ms, 100 bytes round to 0 and become 1 ms, and 4608 bytes give 26 ms, cut to 20.
    const std::uint64_t per_second = std::uint64_t{out.freq_card ? out.freq_card : 44100} *
                                     (out.frame_bytes ? out.frame_bytes : 4);
    const std::uint64_t ms = std::uint64_t{want} * 1000 / std::max<std::uint64_t>(per_second, 1);
    return static_cast<unsigned>(std::clamp<std::uint64_t>(ms, 1, 20));
}

std::atomic<std::uint64_t> g_room_waits{0};

// A write that found no room sleeps until the card has played some; counted, so that an
// output that never has to wait can be seen never to.
void wait_for_room(const output_info& out, std::uint32_t want) {
    g_room_waits.fetch_add(1, std::memory_order_relaxed);
    platform::sleep_ms(room_wait_ms(out, want));
}

void blocking_write(output_info& out, std::uint32_t bytes) {
    out.clear_status(OS_FULL);
    output_stat_total.fetch_add(bytes, std::memory_order_relaxed);
    std::uint32_t space = output_free_space(out);
    output_stat_busy.fetch_add(space, std::memory_order_relaxed);
    const std::uint8_t* p = out.pcm_buffer;
    std::uint64_t last_progress = platform::clock_ms();
    bool resynced = false;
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
            // Room made by a resynchronisation is no sign of life: a second stall in the
            // same write stops the device.
            if (bytes == 0) break;
        } else {
            if (platform::clock_ms() - last_progress > kStallMs) {
                if (!resynced) {
                    // The play position stood still: put the write position back in step
                    // with it once; should that not help either, the device is stopped.
                    out.set_status(OS_RESYNC);
                    resynced = true;
                    last_progress = platform::clock_ms();
                } else {
                    output_stop(out);
                    return;
                }
            } else {
                const std::uint32_t want =
                    std::min(bytes, std::max(out.block_bytes, out.frame_bytes));
                wait_for_room(out, want > space ? want - space : out.frame_bytes);
            }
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
            // What was written used up the room counted before; the card may have made more
            // meanwhile, and an output without a play position always has a block's worth.
            // Only an answer of no room is a reason to wait.
            space = output_free_space(out);
            if (out.frame_bytes && space >= out.frame_bytes) continue;
            if (platform::clock_ms() - last_progress > kStallMs) return;
            wait_for_room(out, std::min(bytes, std::max(out.block_bytes, out.frame_bytes)));
            space = output_free_space(out);
        }
    }
}

void decoding_entry(void* data) {
    auto& out = *static_cast<output_info*>(data);
    std::atomic<std::int32_t>* status = out.player.decoder_status;
    if (!status || !out.player.decode_block) return;
    if (!(runtime_flags.load(std::memory_order_acquire) & RT_TIMER_DECODES) || !out.running() ||
        status->load(std::memory_order_acquire) == -2)
        return;
    // The cycle may be decoding a block it began while this thread was held off.
    std::unique_lock turn(out.decode_turn, std::try_to_lock);
    if (!turn.owns_lock()) return;
    const bool has_poll = out.driver && out.driver->poll;
    // Asked every pass, with or without a poll: a stale free space would hold decoding off.
    output_free_space(out);
    if (out.ring_size - std::min(out.filled, out.ring_size) < out.block_bytes ||
        (has_poll && out.free_space < out.block_bytes)) {
        out.set_status(OS_FULL);
        return;
    }
    out.clear_status(OS_FULL);
    if (status->load(std::memory_order_acquire) == -5) return;
    for (std::uint32_t i = 0; i < std::max<std::uint32_t>(out.decode_loops, 1); ++i) {
        const int r = out.player.decode_block(out);
        status->store(r, std::memory_order_release);
        // An output that never blocks lets the decoder drain the read-ahead as fast as it
        // decodes: the cycle resting until now refills it (or sees the song's end) at once.
        if (!has_poll && out.driver && !out.driver->get_position) cycle_wake();
        if (r == -1 || r == -2 || r == -4 || r == -5) break;
        output_free_space(out);
        if (out.free_space < out.block_bytes) {
            out.set_status(OS_FULL);
            break;
        }
        if (!(runtime_flags.load(std::memory_order_acquire) & RT_TIMER_DECODES)) break;
    }
    // An output without a play position always has a block of room: its full mark only says
    // that it was asked. Left set, it would end the timer thread's passes after every few
    // blocks, and a silent output could never go faster than its wake-ups.
    if (out.driver && !out.driver->get_position && out.running()) out.clear_status(OS_FULL);
}

void poll_entry(void* data) {
    auto& out = *static_cast<output_info*>(data);
    if (out.running() && out.driver && out.driver->poll) out.driver->poll(out);
}

}  // namespace

// Keeps the pointer, not a copy, so the driver must stay alive until it is unregistered.
// Registering the same pointer twice has no further effect.
void output_register_driver(const output_driver* driver) {
    std::lock_guard lock(g_drivers_mutex);
    if (std::find(g_module_drivers.begin(), g_module_drivers.end(), driver) ==
        g_module_drivers.end())
        g_module_drivers.push_back(driver);
}

void output_unregister_driver(const output_driver* driver) {
    std::lock_guard lock(g_drivers_mutex);
    std::erase(g_module_drivers, driver);
}

// -1 means "not set": output_apply_levels later fills such a level from the master volume or from
// the card itself.
void output_defaults(output_info& out) {
    out.volume = -1;
    std::fill(std::begin(out.levels), std::end(out.levels), -1);
}

// The hook gets the line without a newline. Only the stdout path adds one, and flushes so that a
// message shows before a slow driver test begins.
void output_console(std::string_view line) {
    auto& hook = config_get_hooks().console_line;
    if (hook) {
        hook(line);
    } else {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

bool output_wait_key_is_escape() {
    std::fflush(stdout);
    // The console may hold the terminal already; then it keeps it afterwards too.
    const bool opened_here =
        !platform::terminal_is_open() && platform::terminal_open(STDIN_FILENO, STDOUT_FILENO) == 0;
    const platform::terminal_key key = platform::terminal_wait_key(STDIN_FILENO);
    if (opened_here) platform::terminal_close();
    // Without a terminal the end of the input stands for ESC.
    return key != platform::terminal_key::other;
}

int output_init(output_info& out, bool fallback) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.card_state = ~std::uint64_t{0};
        out.channels_card = 2;
        out.freq_card = 44100;
        if (has_bits(cfg::Outmode, OM_FLOAT)) {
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
                output_console(
                    "Warning: initial soundcard config failed! Using default values: stereo, 16 "
                    "bits");
            if ((out.control_bits.load() & OC_TEST) && out.driver->info) out.driver->info(out);
            return 1;
        }
        if (!fallback) return 0;
        clear_bits(cfg::Outmode, OM_FLOAT);
        out.freq_set = out.bits_set = out.channels_set = 0;
    }
    return 0;
}

namespace {

// The output's fields that the configuration layer keeps until the output exists. The output
// flags of the settings are the control bits they become, bit for bit.
constexpr std::uint32_t flag_bit(output_flag f) {
    return static_cast<std::uint32_t>(f);
}
static_assert(flag_bit(OF_TEST_DRIVER) == OC_TEST && flag_bit(OF_DIRECT) == OC_DDMA &&
              flag_bit(OF_MIDI) == OC_SCM && flag_bit(OF_OAT) == OC_OAT);
void take_settings(output_info& out) {
    out.freq_set = static_cast<std::uint32_t>(std::max(get(cfg::SoundcardFreq), 0));
    out.channels_set = static_cast<std::uint32_t>(std::clamp(get(cfg::SoundcardChan), 0, 8));
    out.bits_set = static_cast<std::uint32_t>(std::clamp(get(cfg::SoundcardBits), 0, 32));
    out.device_number = static_cast<std::uint32_t>(std::max(get(cfg::SoundcardDevice), 0));
    out.card_config = get(cfg::SoundcardCfg);
    const std::uint32_t of = static_cast<std::uint32_t>(get(cfg::OutputFlags));
    constexpr std::uint32_t options = OC_TEST | OC_DDMA | OC_SCM | OC_OAT;
    update(out.control_bits, [of](std::uint32_t cb) { return (cb & ~options) | (of & options); });
    if (get(cfg::SoundcardVol) >= 0) out.volume = std::min(get(cfg::SoundcardVol), 100);
    for (int i = 0; i < 8; ++i)
        if (get(cfg::SoundcardMixLevel[i]) >= 0)
            out.levels[i < 4 ? i : i + 1] = std::min(get(cfg::SoundcardMixLevel[i]), 100);
}

// Gives the exit code for output_select: 15 if Escape was pressed, 0 to carry on with the tested
// driver.
int finish_test(std::string_view line) {
    output_console(line);
    return output_wait_key_is_escape() ? 15 : 0;
}

}  // namespace

void output_publish_half_ring(output_info& out) {
    const std::uint64_t per_second = std::uint64_t{out.freq_card} * out.frame_bytes;
    const std::uint64_t ms = per_second ? std::uint64_t{out.ring_size} * 1000 / per_second / 2 : 0;
    out.half_ring_ms.store(static_cast<std::uint32_t>(std::min<std::uint64_t>(
                               ms, std::numeric_limits<std::uint32_t>::max())),
                           std::memory_order_relaxed);
}

int output_select(output_info& out) {
    take_settings(out);
    out.ring_max = out.ring_size = initial_ring_size(out.control_bits.load() & OC_DDMA);
    out.card_name = trim_upper(cfg::SoundcardName);
    const bool test = (out.control_bits.load() & OC_TEST) != 0;
    const auto drivers = all_drivers();
    if (!out.card_name.empty() && out.card_name != "AUTO") {
        const auto it = std::find_if(drivers.begin(), drivers.end(), [&](const output_driver* d) {
            return trim_upper(d->name) == out.card_name;
        });
        if (it == drivers.end()) {
            output_console("Unknown soundcard (output module) name : " + out.card_name);
            return 8;
        }
        out.driver = *it;
        if (!out.driver->detect || !out.driver->detect(out) || test) {
            if (test)
                output_console("Testing selected output/soundcard (" + out.card_name +
                               "), please wait...");
            if (!output_init(out, true)) {
                output_console("Cannot initialize " + out.card_name +
                               " soundcard (not exists or unsupported settings)!");
                return 8;
            }
        }
        if (test) {
            if (const int r = finish_test(
                    "Testing finished... Press ESC to exit, other key to start Korvane...");
                r != 0) {
                if (out.driver->close) out.driver->close(out);
                out.driver_data = nullptr;
                return r;
            }
        }
    } else {
        out.driver = nullptr;
        if (test) {
            output_console("Autodetecting/testing available outputs/soundcards, please wait...");
        } else {
            for (const output_driver* d : drivers) {
                if ((d->flags & OD_NO_AUTODETECT) || !d->detect) continue;
                out.driver = d;
                if (d->detect(out)) break;
                out.driver = nullptr;
            }
        }
        if (!out.driver) {
            for (const output_driver* d : drivers) {
                if ((d->flags & OD_NO_AUTODETECT) || !d->init) continue;
                out.driver = d;
                if (output_init(out, false)) {
                    if (!test) break;
                    if (d->close) d->close(out);
                    out.driver_data = nullptr;
                }
                out.driver = nullptr;
            }
            if (test) {
                output_console("Autodetecting finished... Exiting...");
                return 15;
            }
        }
        if (!out.driver) {
            output_console("No soundcard found! (use -t option if you want to see something)");
            return 8;
        }
    }
    if (!(out.driver->flags & OD_TIMER_THREAD) || has_bits(cfg::Intsoundcfg, ISC_NO_TIMER_THREAD))
        clear_bits(cfg::Intsoundcfg, ISC_THREAD_BITS);
    out.channels_card = out.bits_card = out.freq_card = 0;
    return 0;
}

std::uint64_t output_room_waits() {
    return g_room_waits.load(std::memory_order_relaxed);
}

bool output_timer_writes() {
    return g_write.load(std::memory_order_acquire) == timer_thread_write;
}

bool output_needs_timer_thread(const output_info& out) {
    return out.driver && (out.driver->flags & OD_TIMER_THREAD) &&
           !has_bits(cfg::Intsoundcfg, ISC_NO_TIMER_THREAD);
}

void output_register_work(output_info& out) {
    // The card levels of the settings, now that the driver is up.
    output_apply_levels(out);
    g_write.store(blocking_write, std::memory_order_release);
    g_registered_output = &out;
    if (output_needs_timer_thread(out)) timer_thread_start();
    if (out.driver && out.driver->poll) timer_add(poll_entry, &out, kPollTimerFlags, 0);
    if (has_bits(cfg::Intsoundcfg, ISC_TIMER_DECODES)) {
        timer_add(decoding_entry, &out, kDecodingTimerFlags, 0);
        g_write.store(timer_thread_write, std::memory_order_release);
    }
}

void output_set_format(output_info& out, decoder_info& d, bool play_out) {
    if (out.player.playing_entry)
        if (const playlist_entry* e = out.player.playing_entry()) out.song_entry = e;
    out.channels_input = d.channels;
    out.bits_input = d.bits;
    const std::uint32_t old_control = out.control_bits.load();
    // The song start has already decided on one file per song; that is kept here.
    std::uint32_t control = old_control & ~kBitstreamControl;
    // A decoder's bitstream asks for bitstream output only while that is switched on.
    const bool bitstream = (d.flags & DI_BITSTREAM) && has_bits(cfg::Outmode, OM_BITSTREAM);
    if (bitstream) {
        control |= OC_BITSTREAM;
        if (d.flags & DI_BITSTREAM_V2) control |= OC_BITSTREAM_V2;
        if (d.flags & DI_BITSTREAM_V1) control |= OC_BITSTREAM_V1;
        out.codec_name = d.codec_name;
    }
    const std::uint32_t file_per_song =
        has_bits(cfg::Outmode, OM_FILE_PER_SONG) ? std::uint32_t{OC_FILE_PER_SONG} : 0u;
    control |= file_per_song;
    const std::uint32_t rate_now = out.freq_set ? out.freq_card : out.freq_input;
    const bool reset_driver = out.driver && (out.driver->flags & OD_RESET_PER_SONG);
    const std::uint32_t channels = out.channels_set ? out.channels_set : d.channels;
    const std::uint32_t in_bits = (d.bits < 2 && (d.flags & DI_FLOAT)) ? 16 : d.bits;
    const std::uint32_t bits = out.bits_set ? out.bits_set : in_bits;
    const bool changed = rate_now != d.rate || (old_control & OC_FORCE_FORMAT) || reset_driver ||
                         (control & ~OC_FORCE_FORMAT) != (old_control & ~OC_FORCE_FORMAT) ||
                         ((old_control & OC_BITSTREAM) && d.wave_id != out.card_format) ||
                         channels != out.channels_asked || bits != out.bits_asked ||
                         out.card_bytes == 0;
    if (changed) {
        if (reset_driver) {
            if (out.driver->stop) out.driver->stop(out);
            out.clear_status(OS_RUNNING);
        } else if (out.running()) {
            if (play_out && out.driver && out.driver->play_out) {
                timer_hold_off hold;
                out.driver->play_out(out, kPlayOutMs);
            }
            output_stop(out);
            set_bits(cfg::PlayControl, PC_START_OUTPUT);
        }
        out.freq_input = d.rate;
        out.freq_card = out.freq_set ? out.freq_set : d.rate;
        out.channels_card = channels;
        out.bits_card = bits;
        out.channels_asked = channels;
        out.bits_asked = bits;
        out.card_format = (control & OC_BITSTREAM)           ? d.wave_id
                          : has_bits(cfg::Outmode, OM_FLOAT) ? 3
                                                             : 1;
        out.clear_status(OS_BITSTREAM_OK | OS_BITSTREAM_V2_OK);
        // Only the bits decided here change: a seek or a clear another thread marked in the
        // meantime stays.
        update(out.control_bits, [control, file_per_song](std::uint32_t cb) {
            return (cb & ~kBitstreamControl) | (control & kBitstreamControl) | file_per_song;
        });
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
        if (out.freq_set) out.freq_set = out.freq_card;
        if (out.channels_set) out.channels_set = out.channels_card;
        if (out.bits_set) out.bits_set = out.bits_card;
        if (out.has_status(OS_BITSTREAM_OK)) {
            out.card_bytes = 1;
            if (!out.has_status(OS_BITSTREAM_V2_OK)) d.flags &= ~std::uint32_t{DI_BITSTREAM_V2_OUT};
        } else {
            // The card takes no bitstream: the decoder delivers PCM instead.
            out.control_bits.fetch_and(~(OC_BITSTREAM | OC_BITSTREAM_V2 | OC_FORCE_FORMAT),
                                       std::memory_order_acq_rel);
            out.control_bits.fetch_or(OC_CLEAR_BEFORE_START, std::memory_order_acq_rel);
            if (bitstream) d.flags &= ~kDecoderBitstreamFlags;
            if (out.card_format != 1 && out.card_format != 3)
                out.card_format = has_bits(cfg::Outmode, OM_FLOAT) ? 3 : 1;
        }
        // channels_card is what the driver settled on (stereo on a driver that forces it), so
        // the mixer writes frames of the card's size.
        out.frame_bytes = out.card_bytes * out.channels_card;
        out.block_bytes = out.ring_size / 4;
        if (out.frame_bytes) out.block_bytes -= out.block_bytes % out.frame_bytes;
        output_publish_half_ring(out);
    }
    out.freq_input = d.rate;
}

// Refreshes `free_space` and `filled`, and returns the free bytes less a safety gap. Writers use
// the returned value; decoding_entry uses the stored one. It also carries out a pending OS_RESYNC
// and must not be taken for a plain getter.
std::uint32_t output_free_space(output_info& out) {
    if (out.frame_bytes == 0) return 0;
    // The smallest number of whole frames that covers 32 bytes: 32 for 4-byte frames, 36 for
    // 6-byte ones. Equal play and write positions read as a full ring, so the gap keeps a writer
    // from running up to the play position.
    const std::uint32_t gap = (out.frame_bytes + 31) - ((out.frame_bytes + 31) % out.frame_bytes);
    if (out.last_put >= out.ring_size) out.last_put = 0;
    const output_driver* d = out.driver;
    // Without a play position there is nothing to wait for: one block is reported free after the
    // gap is taken off, as far as the ring is that large.
    if (!d || !d->get_position) {
        out.set_status(OS_FULL);
        out.free_space = gap + out.block_bytes;
    } else if (d->flags & OD_POSITION_IS_FREE) {
        // Such a driver reports its free room directly. While it is stopped each call takes one
        // block off instead, so the room shrinks until blocking_write starts the device.
        if (out.running())
            out.free_space = whole_frames(out, d->get_position(out));
        else
            out.free_space =
                out.free_space > out.block_bytes ? out.free_space - out.block_bytes : 0;
    } else {
        std::uint32_t pos = 0;
        if (out.running()) {
            pos = whole_frames(out, d->get_position(out));
            if (pos >= out.ring_size) pos = 0;
            if (out.has_status(OS_RESYNC)) {
                // Puts the write position one block behind the play position, so that exactly a
                // block counts as free and the waiting writer can go on.
                out.last_put =
                    (pos + out.ring_size - out.block_bytes % out.ring_size) % out.ring_size;
                out.clear_status(OS_RESYNC);
            }
        }
        // The free part runs from the write position forward to the play position. With a ring of
        // 36864, a play position of 4096 and `last_put` 30000 it is 36864 - 30000 + 4096 = 10960.
        out.free_space =
            pos >= out.last_put ? pos - out.last_put : out.ring_size - out.last_put + pos;
    }
    out.free_space = std::min(out.free_space, out.ring_size);
    out.filled = out.ring_size - out.free_space;
    return out.free_space > gap ? out.free_space - gap : 0;
}

// Hands the mixer's block to the registered writer. `pcm_samples` counts samples over all channels
// and is 0 on return even if the writer gave up, so the buffer can be filled again.
void output_write_block(output_info& out) {
    if (out.pcm_samples == 0 || out.channels_card == 0 || out.card_bytes == 0) {
        out.pcm_samples = 0;
        return;
    }
    std::uint32_t bytes;
    // In bitstream mode the count is already in bytes. Otherwise an incomplete last frame is
    // dropped first: 2304 samples of 16-bit stereo give 4608 bytes.
    if (out.control_bits.load() & OC_BITSTREAM) {
        bytes = out.pcm_samples;
    } else {
        out.pcm_samples -= out.pcm_samples % out.channels_card;
        bytes = out.pcm_samples * out.card_bytes;
    }
    out.block_bytes = whole_frames(out, std::min(out.ring_size / 4, bytes));
    write_routine w = g_write.load(std::memory_order_acquire);
    (w ? w : blocking_write)(out, bytes);
    out.pcm_samples = 0;
}

namespace {
// The song's time moves from here on: the display looks again (once, not at every block that
// finds the output started).
void start_playing_mark() {
    if (!(set_bits(cfg::PlayControl, PC_PLAYING) & PC_PLAYING)) refresh_look_again();
}
}  // namespace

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
    start_playing_mark();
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
    start_playing_mark();
}

namespace {
void stop_common(output_info& out, bool keep_fill) {
    if (clear_bits(cfg::PlayControl, PC_PLAYING) & PC_PLAYING) refresh_look_again();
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

void output_stop(output_info& out) {
    stop_common(out, false);
}
void output_pause(output_info& out) {
    stop_common(out, true);
}

void output_play_out(output_info& out) {
    if (out.running() && out.driver && out.driver->play_out) {
        timer_hold_off hold;
        out.driver->play_out(out, kPlayOutMs);
    }
    output_stop(out);
    // The next start begins from a cleared card buffer, as after a format change.
    out.control_bits.fetch_or(OC_CLEAR_BEFORE_START, std::memory_order_acq_rel);
}

void output_close(output_info& out, bool play_out) {
    // Playing out, the driver lets the device play what it was given before anything stops
    // it: a stop first would hold the sound and set it going again. Any other close drops
    // the sound at once.
    if (play_out && out.driver && out.driver->play_out) out.driver->play_out(out, kCloseDrainMs);
    output_stop(out);
    if (out.driver && out.driver->close) out.driver->close(out);
    out.driver_data = nullptr;
}

// The entries are removed by the same function and address pair that output_register_work added
// them with.
void output_close_all(output_info& out, bool play_out) {
    output_close(out, play_out);
    timer_remove(poll_entry, &out);
    timer_remove(decoding_entry, &out);
}

// Scales 16384 bytes per channel at 44100 Hz to the given rate, counting mono as stereo, then
// rounds up to the granularity and caps at the limit. For 48000 Hz stereo and a granularity of
// 4608: 2 * 17832 = 35664, rounded up to 36864. The result is at least one granule, even if the
// limit is smaller.
std::uint32_t output_size_rule(std::uint32_t rate, std::uint32_t channels,
                               std::uint32_t granularity, std::uint32_t limit, bool ddma) {
    const std::uint64_t g = std::max<std::uint32_t>(granularity, 1);
    const std::uint64_t per_channel = rate ? std::uint64_t{rate} * 16384 / 44100 : 16384;
    std::uint64_t size = std::max<std::uint32_t>(channels, 2) * per_channel * (ddma ? 2 : 1);
    size = (size + g - 1) / g * g;
    const std::uint64_t lim = limit / g * g;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(std::min(size, lim), g));
}

void output_card_setup(output_info& out, std::uint32_t device_bytes, std::uint32_t align,
                       std::uint32_t rate) {
    const std::uint32_t bits = out.card_format == 3 ? 32 : out.bits_card;
    out.frame_bytes = out.channels_card * ((bits + 7) / 8);
    const std::uint64_t a = std::max<std::uint32_t>(align, 1);
    const std::uint64_t r = rate ? rate : 44100;
    std::uint64_t ring = (a + std::uint64_t{device_bytes} * out.freq_card / r) / a * a;
    ring = std::max<std::uint64_t>(ring, 2 * a);
    ring = std::min<std::uint64_t>(ring, std::max<std::uint64_t>(device_bytes / a * a, a));
    out.ring_size = static_cast<std::uint32_t>(ring);
    output_publish_half_ring(out);
    if (out.block_bytes == 0) out.block_bytes = out.frame_bytes * 1152;
    const std::uint32_t fb = std::max<std::uint32_t>(out.frame_bytes, 1);
    const std::int64_t tick = std::int64_t{fb} +
                              static_cast<std::int64_t>(out.freq_card * 0.0070495605 * fb) -
                              std::int64_t{out.tick_bytes % fb} - 1;
    out.tick_bytes = static_cast<std::uint32_t>(std::max<std::int64_t>(tick, fb));
    // Half the ring counts as written, at a whole frame.
    out.last_put = out.ring_size / 2 - (out.ring_size / 2) % fb;
    out.filled = out.last_put;
    out.free_space = out.ring_size - out.filled;
    out.decode_loops =
        static_cast<std::uint32_t>(
            0.0070495605 *
            static_cast<double>(std::max<std::uint32_t>(out.freq_input, 22050) / 1152)) +
        1;
}

namespace {

// The driver's list may end early with a null entry. Null is returned for a channel the driver
// does not offer.
const output_mixer_channel* level_descriptor(const output_info& out, std::uint32_t channel) {
    if (!out.driver) return nullptr;
    for (const output_mixer_channel* c : out.driver->mixer_channels) {
        if (!c) break;
        if (c->channel == channel) return c;
    }
    return nullptr;
}

// Channels 9 and 10 run from 0 to 200, the others from 0 to 100.
std::int32_t level_scale(std::uint32_t channel) {
    return channel >= 9 ? 200 : 100;
}

}  // namespace

std::int32_t output_set_level(output_info& out, std::int32_t channel, std::int32_t mode,
                              std::int32_t value) {
    if (channel < 0 || (channel & ~(OL_CHANNEL_MASK | OL_SWITCH)) != 0) return value;
    const std::uint32_t ch = static_cast<std::uint32_t>(channel & OL_CHANNEL_MASK);
    const bool sw = (channel & OL_SWITCH) != 0;
    // Eleven channels, 0 to 10.
    if (ch >= OUTPUT_LEVEL_CHANNELS) return value;
    const output_mixer_channel* desc = level_descriptor(out, ch);
    if (!desc || desc->count < 1 || desc->count > 8 || !out.driver->mixer_write ||
        !out.driver->mixer_read)
        return value;
    const std::int64_t scale = sw ? 100 : level_scale(ch);
    std::int64_t level;
    if (mode == 1) {
        level = std::max(value, 0);
    } else if (mode == 0) {
        if (sw)
            level = value >= 0 ? 100 : 0;
        else
            level = std::max<std::int64_t>(std::int64_t{out.levels[ch]} + value, 0);
    } else {
        return value;
    }
    level = std::min(level, scale);
    {
        timer_hold_off hold;
        for (std::uint32_t i = 0; i < desc->count; ++i) {
            const output_mixer_item& it = desc->items[i];
            if (it.reg > 65535 || it.shift > 32) continue;
            const std::uint64_t max = it.maximum;
            const std::uint64_t scaled =
                std::min<std::uint64_t>(max, (max * level + scale / 2 - 1) / scale);
            const std::uint64_t v = (it.flags & MI_ATTENUATION) ? max - scaled : scaled;
            const std::uint64_t field = it.shift >= 32 ? 0 : (max << it.shift);
            const std::uint64_t old = out.driver->mixer_read(out, it.reg);
            const std::uint64_t word = (old & ~field) | (it.shift >= 32 ? 0 : (v << it.shift));
            out.driver->mixer_write(out, it.reg, static_cast<std::uint32_t>(word));
        }
    }
    if (!sw) out.levels[ch] = static_cast<std::int32_t>(level);
    return static_cast<std::int32_t>(level);
}

// Applies the change to channels 0 to 3 and reports channel 0, whose level becomes the master
// volume. A relative change keeps the differences between the channels until one reaches its
// limit.
std::int32_t output_set_master(output_info& out, std::int32_t mode, std::int32_t value) {
    std::int32_t r = value;
    for (std::int32_t ch = 0; ch <= 3; ++ch) {
        const std::int32_t got = output_set_level(out, ch, mode, value);
        if (ch == 0) r = got;
    }
    out.volume = out.levels[0];
    return r;
}

// Brings settings and card together: known levels are written to the card, unknown ones are read
// from it. The master volume fills in only channels 0 to 3 that have no level of their own.
void output_apply_levels(output_info& out) {
    if (!out.driver) return;
    if (out.volume >= 0)
        for (int ch = 0; ch <= 3; ++ch)
            if (out.levels[ch] < 0) out.levels[ch] = out.volume;
    for (std::uint32_t ch = 0; ch < OUTPUT_LEVEL_CHANNELS; ++ch) {
        const output_mixer_channel* desc = level_descriptor(out, ch);
        if (!desc || desc->count < 1 || desc->count > 8 || !out.driver->mixer_read ||
            !out.driver->mixer_write)
            continue;
        const std::int64_t scale = level_scale(ch);
        if (out.levels[ch] < 0) {
            const output_mixer_item& it = desc->items[0];
            if (it.reg > 65535 || it.shift > 32 || it.maximum == 0) continue;
            const std::uint64_t raw = out.driver->mixer_read(out, it.reg);
            // The reverse of the conversion in output_set_level, taken from the channel's first
            // item only: a reading of 15 out of 31 becomes level 48. A maximum of 0 was skipped
            // above because it is the divisor.
            std::uint64_t v = it.shift >= 32 ? 0 : (raw >> it.shift) & it.maximum;
            if (it.flags & MI_ATTENUATION) v = it.maximum - std::min<std::uint64_t>(v, it.maximum);
            out.levels[ch] =
                static_cast<std::int32_t>(std::min<std::int64_t>(scale * v / it.maximum, scale));
        } else {
            // Switches the channel on before setting its volume, so a muted channel becomes
            // audible at the configured level.
            output_set_level(out, static_cast<std::int32_t>(ch) | OL_SWITCH, 1, 100);
            output_set_level(out, static_cast<std::int32_t>(ch), 1, out.levels[ch]);
        }
    }
}

}  // namespace korvane
