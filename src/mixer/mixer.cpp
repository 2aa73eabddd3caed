/*
 * Turns blocks of decoded samples into the bytes the output plays, running them through a fixed
 * table of sound functions that are switched on and off by name. mixer_setup_frame fits a frame to
 * its formats, mixer_input gathers a block, mixer_stage1 converts it to float and runs the first
 * two rows, mixer_stage2 runs the others, writes the output format and feeds the meter, and
 * mixer_end_block carries leftover samples over. A setting change ends in check_one, which updates
 * the shared mask g_active; stage 1 copies that mask into the frame, so both stages of a block
 * work with the same set.
 */
#include "mixer/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "input/input.h"
#include "mixer/crossfader.h"
#include "mixer/effects.h"
#include "output/output.h"
#include "sched/messages.h"

namespace korvane {

// Blocks left of a timed mute, counted down by mute_process once per block; 0 is no mute and
// MUTE_HELD is a mute that does not count down.
setting_int mixer_mute_state{0};
// The limiter's working value, 0 to 18. cfg::MixerLimiterOut holds the stored one:
// mixer_apply_settings copies it in here and mixer_fetch_settings copies it back.
setting_int mixer_limiter_db{0};
setting_int mixer_crossfade_running{0};
setting_int mixer_loudness{0};
setting_int mixer_speedseek{0};

namespace {

// Counted in frames. It stands in when a decoder names no block size, and it is the lower bound
// when buffers and limiter tables are sized.
constexpr std::uint32_t kMinBlock = 1152;
constexpr std::int32_t kVolumeDefault = 100;
// Samples in fbuf stay on the 16-bit scale, so 16-bit input converts without scaling, while float
// input is multiplied by this value and float output divided by it.
constexpr float kFullScale = 32768.0f;
// The stages wait for the frame's mixer record as long as it takes.
constexpr int kWaitForever = 1 << 30;

// The mute's divisor; the short-mute divisor ("mxmd") is copied in while a mute runs.
std::atomic<std::int32_t> g_mute_divisor{1};

int volume_check(mixer_frame* m);
int volume_set(mixer_frame* m, int kind, std::int32_t amount);
void volume_process(mixer_frame& m);
int balance_check(mixer_frame* m);
int limiter_init(mixer_frame* m, int mode);
int limiter_check(mixer_frame* m);
int mute_set(mixer_frame* m, int kind, std::int32_t amount);
void mute_process(mixer_frame& m);
void autovolume_process(mixer_frame& m);
int swap_check(mixer_frame* m);
void swap_process(mixer_frame& m);

// A row's place is its index, its bit in the active mask and its turn in the chain, so it must
// match the MIX_ constants. Stage 1 runs the first two rows and stage 2 runs from the crossfader
// on. Volume stands last, so its limiter sees the peaks that all the earlier functions have made.
mixer_function g_table[MIX_FUNCTION_COUNT] = {
    {"MIX_SPEED",
     "mxsp",
     &cfg::Speed,
     {16},
     50,
     999,
     100,
     1,
     speed_init,
     0,
     speed_process,
     speed_check,
     speed_set,
     {}},
    {"MIX_TONE_BASS",
     "mxtb",
     &cfg::SoundcardBass,
     {48},
     0,
     200,
     100,
     6,
     bass_init,
     0,
     bass_process,
     bass_check,
     bass_set,
     {}},
    {"MIX_CROSSFADER",
     nullptr,
     &mixer_crossfade_running,
     {8},
     0,
     1,
     0,
     0,
     nullptr,
     0,
     crossfader_process,
     nullptr,
     nullptr,
     {}},
    {"MIX_SWAPCHAN",
     "mxsw",
     &cfg::Swapchan,
     {24},
     0,
     1,
     0,
     0,
     nullptr,
     0,
     swap_process,
     swap_check,
     nullptr,
     {}},
    {"MIX_SURROUND",
     "mxsr",
     &cfg::Surround,
     {16},
     10,
     500,
     100,
     10,
     surround_init,
     0,
     surround_process,
     surround_check,
     nullptr,
     {}},
    {"MIX_TONE_LOUDNESS",
     "mxtl",
     &mixer_loudness,
     {8},
     0,
     1,
     0,
     0,
     nullptr,
     0,
     nullptr,
     loudness_check,
     loudness_set,
     {150, 130, 120, 230}},
    {"MIX_TONE_TREBLE",
     "mxtt",
     &cfg::SoundcardTrbl,
     {48},
     0,
     200,
     100,
     6,
     nullptr,
     0,
     nullptr,
     treble_check,
     treble_set,
     {}},
    {"MIX_SPEEDSEEK",
     nullptr,
     &mixer_speedseek,
     {0},
     0,
     890,
     0,
     10,
     nullptr,
     0,
     speedseek_process,
     nullptr,
     speedseek_set,
     {}},
    {"MIX_AUTOVOLUME",
     "sva",
     &cfg::AutoVolume,
     {8},
     0,
     1,
     0,
     0,
     nullptr,
     0,
     autovolume_process,
     nullptr,
     nullptr,
     {}},
    {"MIX_MUTE",
     nullptr,
     &mixer_mute_state,
     {8},
     0,
     0,
     0,
     0,
     nullptr,
     0,
     mute_process,
     nullptr,
     mute_set,
     {1}},
    {"MIX_BALANCE",
     "mxbl",
     &cfg::Balance,
     {0},
     -99,
     99,
     0,
     3,
     nullptr,
     0,
     nullptr,
     balance_check,
     nullptr,
     {}},
    {"MIX_LIMITER",
     "mxlo",
     &mixer_limiter_db,
     {32},
     0,
     18,
     0,
     1,
     limiter_init,
     0,
     nullptr,
     limiter_check,
     nullptr,
     {8192, 1, 100}},
    {"MIX_VOLUME",
     "mxv",
     &cfg::SoundVolume,
     {32},
     0,
     700,
     100,
     6,
     nullptr,
     0,
     volume_process,
     volume_check,
     volume_set,
     {8}},
};

// The active mask shared by the frames; each frame takes a copy at the start of a block.
std::atomic<std::uint32_t> g_active{0};
std::once_flag g_started;

// There is no range check here: a result of find() has to be tested for -1 before it is used as an
// index.
mixer_function& fn(int i) {
    return g_table[i];
}
bool is_active(int i) {
    return (fn(i).flags.load(std::memory_order_acquire) & MXF_ACTIVE) != 0;
}

// Matches the long name or the short id exactly, upper and lower case included. Some rows have a
// null id, which is tested first because comparing a string_view with a null pointer would read
// through it.
int find(std::string_view name) {
    for (int i = 0; i < MIX_FUNCTION_COUNT; ++i)
        if (name == g_table[i].name || (g_table[i].id && name == g_table[i].id)) return i;
    return -1;
}

// Until this has run, check_one leaves every row as it is, because none is marked available.
// Nothing called in here may come back to start_once: entering call_once again for the same flag
// from inside would deadlock.
void start_once() {
    std::call_once(g_started, [] {
        for (auto& f : g_table) f.flags.fetch_or(MXF_AVAILABLE, std::memory_order_acq_rel);
        limiter_init(nullptr, MXI_ALLOC);
        surround_init(nullptr, MXI_ALLOC);
    });
}

// The value comes in as 64 bits so that a step computed past the 32-bit range is still clamped to
// the right end instead of wrapping first. The speed row is recognised by its address, so f must
// be the table's own entry and not a copy.
std::int32_t clamp_to(const mixer_function& f, std::int64_t v) {
    if (&f == &g_table[MIX_SPEED]) {
        // The speed's range follows its unit (percent or tenths of a percent).
        const speed_limits l = speed_current_limits();
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, l.minimum, l.maximum));
    }
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, f.minimum, f.maximum));
}

// Used for rows without a set function of their own. It only changes the setting; whether the row
// becomes active is settled afterwards by check_one.
void generic_set(mixer_function& f, int kind, std::int32_t amount) {
    setting_int& s = *f.setting;
    const std::int32_t cur = get(s);
    if (f.flags.load() & MXF_BITSET) {
        // For a bitset row the maximum is no upper limit but the mask of the bits this row owns in
        // its setting. The other bits of the same setting may belong to something else and are
        // left alone.
        const std::int32_t mask = f.maximum;
        switch (kind) {
            case MXS_STEP:
                toggle_bits(s, mask);
                break;
            case MXS_SET:
                if (amount >= 1)
                    set_bits(s, mask);
                else
                    clear_bits(s, mask);
                break;
            case MXS_DEFAULT:
                put_bits(s, mask, f.def);
                break;
            default:
                break;
        }
        return;
    }
    std::int64_t v = cur;
    switch (kind) {
        case MXS_STEP: {
            v = cur + std::int64_t{amount} * f.step;
            // A step that would jump over the default stops on it, so the neutral value can always
            // be reached by stepping. Balance has default 0 and step 3: from -2 one step up gives
            // 1, which crosses 0, so the result is 0.
            if ((cur < f.def && v > f.def) || (cur > f.def && v < f.def)) v = f.def;
            break;
        }
        case MXS_SET:
            v = amount;
            break;
        case MXS_DEFAULT:
            v = f.def;
            break;
        default:
            break;
    }
    put(s, clamp_to(f, v));
}

// Returns 1 when the function is active afterwards.
int check_one(mixer_frame* m, int i) {
    mixer_function& f = fn(i);
    const std::uint32_t fl = f.flags.load(std::memory_order_acquire);
    // A row that is already being checked answers with its present state. A check or init that
    // leads back to the same row therefore ends here instead of recursing.
    if (!(fl & MXF_AVAILABLE) || (fl & MXF_BUSY)) return (fl & MXF_ACTIVE) ? 1 : 0;
    f.flags.fetch_or(MXF_BUSY, std::memory_order_acq_rel);
    const bool bitset = (fl & MXF_BITSET) != 0;
    // The setting may have been changed from elsewhere or read from a file, so it is brought into
    // range before the check looks at it. A bitset row is skipped, since its maximum is a mask and
    // clamping to it would damage the other bits.
    if (!bitset) put(*f.setting, clamp_to(f, get(*f.setting)));
    bool on;
    if (f.check)
        on = f.check(m) != 0;
    else
        on = bitset ? get(*f.setting) != 0 : get(*f.setting) != f.def;
    const bool was = (fl & MXF_ACTIVE) != 0;
    // init is asked only on the change from off to on. If it returns 0 the function cannot run: it
    // is told at once that it is deactivated, and the row stays off although its setting asks for
    // it.
    if (on && !was && f.init && f.init(m, MXI_PREPARE2) == 0) {
        f.init(m, MXI_DEACTIVATED);
        on = false;
    }
    const std::uint32_t bit = 1u << i;
    if (on) {
        f.flags.fetch_or(MXF_ACTIVE, std::memory_order_acq_rel);
        // Rows without a process routine, such as treble or balance, can be active but get no bit
        // in the mask. A mask of zero therefore means that no routine has to run, which lets stage
        // 1 pass a block through untouched.
        if (f.process) g_active.fetch_or(bit, std::memory_order_acq_rel);
    } else {
        f.flags.fetch_and(~MXF_ACTIVE, std::memory_order_acq_rel);
        g_active.fetch_and(~bit, std::memory_order_acq_rel);
        // The mask bit is cleared before the function is told to stop, so a block that starts
        // after this point no longer picks it up. A row that was off already is not told again.
        if (was && f.init) f.init(m, MXI_DEACTIVATED);
    }
    f.flags.fetch_and(~MXF_BUSY, std::memory_order_acq_rel);
    return on ? 1 : 0;
}

void recheck_group(mixer_frame* m, std::uint32_t group) {
    for (int i = 0; i < MIX_FUNCTION_COUNT; ++i)
        if (fn(i).flags.load() & group) check_one(m, i);
}

// A check by name; an activation re-checks everything that depends on the others.
int check_and_follow(mixer_frame* m, int i) {
    const bool was = is_active(i);
    const int on = check_one(m, i);
    if (on && !was) recheck_group(m, MXF_RECHECK_OTHERS);
    return on;
}

// The frame's own channel count counts first, then the configured one. A configured count of zero
// or less means stereo.
std::uint32_t out_channels_of(const mixer_frame* m) {
    if (m && m->out_channels) return m->out_channels;
    const std::int32_t sc = get(cfg::SoundcardChan);
    return sc > 0 ? static_cast<std::uint32_t>(sc) : 2;
}

}  // namespace

mixer_function& mixer_row(int index) {
    return g_table[index];
}
bool mixer_row_active(int index) {
    return is_active(index);
}
void mixer_generic_set(int index, int kind, std::int32_t amount) {
    generic_set(g_table[index], kind, amount);
}
std::uint32_t mixer_out_channels(const mixer_frame* m) {
    return out_channels_of(m);
}

namespace {

// ---- volume and balance ----

void channel_volumes(std::array<std::int32_t, MIXER_LEVEL_CHANNELS>& vol) {
    // Balance only lowers one side and never raises the other. With volume 80 and balance 25 the
    // first channel gets 80 * 75 / 100 = 60 and the second keeps 80; balance -25 swaps the two.
    // Channels from the third on take the plain volume.
    const std::int32_t v = get(cfg::SoundVolume);
    const std::int32_t b = get(cfg::Balance);
    vol.fill(v);
    if (b > 0) vol[0] = v * (100 - b) / 100;
    if (b < 0) vol[1] = v * (b + 100) / 100;
}

// Of a step's amount only the sign counts, zero being a step up: the size of the step depends on
// the present volume, so that steps sound about even over the whole range.
int volume_set(mixer_frame*, int kind, std::int32_t amount) {
    mixer_function& f = fn(MIX_VOLUME);
    const std::int32_t e = get(cfg::SoundVolume);
    std::int64_t v = e;
    if (kind == MXS_STEP) {
        const int s = amount >= 0 ? 1 : -1;
        // Below 14, and where six down would land at 13 or less, the volume moves by 1: from 19
        // down gives 18, while from 20 down gives 14. Above 100 it moves by about 5.9 percent up
        // or 5.6 percent down, so 200 goes to 212 or to 189. In between it moves by 6.
        if (e < 14 || e + 6 * s <= 13)
            v = e + s;
        else if (e > 100)
            v = s > 0 ? (std::int64_t{e} * 1059 + 500) / 1000
                      : (std::int64_t{e} * 944 + 500) / 1000;
        else
            v = e + 6 * s;
        // A step across 100 stops there: 97 up would give 103 and 103 down would give 97, and both
        // become 100.
        if ((e < kVolumeDefault && v > kVolumeDefault) ||
            (e > kVolumeDefault && v < kVolumeDefault))
            v = kVolumeDefault;
    } else if (kind == MXS_SET) {
        v = amount;
    } else if (kind == MXS_DEFAULT) {
        v = kVolumeDefault;
    }
    put(cfg::SoundVolume, clamp_to(f, v));
    return 0;
}

int volume_check(mixer_frame* m) {
    // A mute or a balance has no routine of its own that changes samples at the output;
    // volume_process applies both. The volume row must therefore be active for either of them even
    // when the volume itself is at 100.
    return get(cfg::SoundVolume) != kVolumeDefault || get(mixer_mute_state) != 0 ||
           get(cfg::Balance) != 0 || limiter_check(m) != 0;
}

int balance_check(mixer_frame*) {
    return get(cfg::Balance) != 0;
}

// ---- limiter ----

struct limiter_segment {
    // First frame of the half-wave within the block.
    std::int32_t start;
    // The signed sample with the largest magnitude in the half-wave. The sign is kept because the
    // upper and the lower bound differ by one.
    std::int32_t peak;
    // Gain in the limiter's scale: a value equal to limiter_state::unit leaves the sample as it
    // is.
    double gain;
};
// Closes each segment list. Its start is larger than a frame index can be, so the loop that
// applies the gains can look one entry ahead without testing the list's size.
inline constexpr limiter_segment kSentinel{0x7FFFFFFF, 0x7FFF, 0};

// The limiter's gains and tables: one for all frames, so the gain runs on across a song
// change and a crossfade. Owner: the mixer as a whole; stage 2 on the decoding thread uses
// it, and init and check run on whichever thread changes a setting (the keys, the cycle).
// Every field is guarded by `mutex`.
struct limiter_state {
    std::mutex mutex;
    bool tables = false;
    bool active = false;
    std::uint32_t room = 0;  // segments per channel
    // x is how far above full scale a peak may go before the gain is cut, and unit is the gain
    // that means unchanged, 8192 / x. limiter_check sets the two together.
    double x = 1.0, unit = 8192.0;
    // The gain the next block starts from, already moved on by one recovery step.
    std::array<double, MIXER_LEVEL_CHANNELS> gain{};
    // The gain actually applied at the end of the last block; 0 when there is none, which switches
    // off the fade into the next block.
    std::array<double, MIXER_LEVEL_CHANNELS> prev{};
    std::array<std::vector<limiter_segment>, MIXER_LEVEL_CHANNELS> seg;
};
limiter_state g_lim;

// Reserves the whole room up front, so that limit_channel does not allocate memory while it holds
// the mutex during playback. The caller must hold g_lim.mutex.
void limiter_alloc(std::uint32_t room) {
    g_lim.room = std::max<std::uint32_t>(room, 4);
    for (auto& s : g_lim.seg) {
        s.clear();
        s.reserve(g_lim.room);
    }
    g_lim.tables = true;
}

// All modes run under the limiter's mutex, so tables are never resized while volume_process is
// using them. The mutex is not recursive: nothing called from here may lock it again.
int limiter_init(mixer_frame* m, int mode) {
    std::lock_guard lk(g_lim.mutex);
    switch (mode) {
        case MXI_ALLOC: {
            std::uint32_t room = 20064 / 2;
            if (m && m->out_channels)
                room = 10032;
            else if (get(cfg::SoundcardChan) > 0)
                room = 40128 / 4;
            limiter_alloc(room);
            g_lim.gain.fill(8192.0);
            g_lim.prev.fill(0.0);
            return 1;
        }
        case MXI_PREPARE:
        case MXI_PREPARE2: {
            if (m && m->in_rate && m->block_capacity && m->in_channels) {
                const std::uint64_t spb =
                    std::max<std::uint64_t>(kMinBlock, m->block_capacity / m->in_channels);
                const std::uint64_t rate = std::max(m->out_rate, m->in_rate);
                // A block cannot hold more half-waves than frames, so the room follows the largest
                // frame count: twice the block for the speed change, some spare, and the rate
                // change. For 1152 frames going from 44100 to 48000 this is 48000 * 2432 / 44100 =
                // 2647.
                const std::uint64_t room = rate * (2 * spb + 128) / m->in_rate;
                // The tables only grow here. They are shared by both frames of a crossfade, so a
                // frame with a smaller format must not shrink what the other one needs; the
                // running gains are left alone as well.
                if (room > g_lim.room || !g_lim.tables)
                    limiter_alloc(
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(room, 1u << 22)));
            } else if (!g_lim.tables) {
                limiter_alloc(10032);
            }
            return 1;
        }
        case MXI_RESET: {
            g_lim.prev.fill(0.0);
            std::array<std::int32_t, MIXER_LEVEL_CHANNELS> vol{};
            channel_volumes(vol);
            // The gain starts directly at the current volume instead of climbing towards it. While
            // a crossfade runs it is kept, because the other song is still playing through the
            // same gains.
            if (!get(mixer_crossfade_running))
                for (std::uint32_t k = 0; k < MIXER_LEVEL_CHANNELS; ++k)
                    g_lim.gain[k] = g_lim.unit * vol[k] / 100.0;
            return 1;
        }
        case MXI_FREE:
            // Swapping with an empty vector gives the memory back, which clear() would not do.
            // With tables false, limiter_check keeps the limiter off until a prepare or alloc call
            // has made new ones.
            for (auto& s : g_lim.seg) std::vector<limiter_segment>().swap(s);
            g_lim.tables = false;
            g_lim.active = false;
            return 1;
        default:
            return 1;
    }
}

// More than a query: it also sets the threshold, the unit and the active flag that volume_process
// reads. It takes the limiter's mutex, so it must not be called by code that already holds it.
int limiter_check(mixer_frame* m) {
    std::lock_guard lk(g_lim.mutex);
    bool on = has_bits(cfg::MixerControl, 1) && g_lim.tables;
    if (on) {
        // Folding several channels into one or two is one of the cases for which the limiter is
        // wanted even at volume 100, next to a volume above 100 and an active crossfader, surround
        // or bass.
        const bool downmix =
            m && m->out_channels && m->out_channels < m->in_channels && m->out_channels < 3;
        on = get(cfg::SoundVolume) > kVolumeDefault || is_active(MIX_CROSSFADER) ||
             is_active(MIX_SURROUND) || is_active(MIX_TONE_BASS) || downmix;
    }
    if (on) {
        const std::int32_t L = std::clamp<std::int32_t>(get(mixer_limiter_db), 0, 18);
        // Decibels to an amplitude factor: 0 gives 1 and a unit of 8192, while 6 gives about 1.995
        // and a unit of about 4106.
        g_lim.x = std::pow(10.0, L * 0.05);
        g_lim.unit = 8192.0 / g_lim.x;
    } else {
        g_lim.unit = 8192.0;
        // Every gain goes back to unchanged, so that a limiter switched on later does not start
        // from a reduction left over from an earlier passage.
        g_lim.gain.fill(8192.0);
    }
    g_lim.active = on;
    return on ? 1 : 0;
}

// Limits one channel in place in three passes: cut the block into half-waves with their peaks,
// give each half-wave a gain that fits its peak, then apply the gains. A gain mostly changes where
// the wave crosses zero, so the change makes no click. vol is the channel's volume in percent and
// d the mute's divisor; the caller holds the limiter's mutex.
void limit_channel(float* data, std::uint32_t frames, std::uint32_t C, std::uint32_t k, double vol,
                   double d) {
    auto& segs = g_lim.seg[k];
    segs.clear();
    const std::size_t cap = std::max<std::size_t>(g_lim.room, 2) - 1;  // one entry for the sentinel
    std::int32_t sign = 0;
    std::int32_t first_peak_at = 0;
    bool first_peak_known = false;
    segs.push_back({0, 0, 0});
    for (std::uint32_t i = 0; i < frames; ++i) {
        const std::int32_t s = static_cast<std::int32_t>(std::lrint(data[std::size_t{i} * C + k]));
        // A zero belongs to the half-wave around it and neither ends it nor starts a new one. A
        // silent channel keeps its single segment with peak 0, for which no gain is cut.
        if (s == 0) continue;
        const std::int32_t sg = s > 0 ? 1 : -1;
        if (sign == 0) {
            sign = sg;
            segs.back().peak = s;
            first_peak_at = static_cast<std::int32_t>(i);
            continue;
        }
        if (sg != sign && segs.size() < cap) {
            segs.push_back({static_cast<std::int32_t>(i), s, 0});
            sign = sg;
            first_peak_known = true;
            continue;
        }
        // Beyond the table's room the half-waves join the last segment; it only gets safer.
        limiter_segment& cur = segs.back();
        if (sg != sign) sign = sg;
        if (std::abs(s) > std::abs(cur.peak)) cur.peak = s;
        // Follows the peak of the block's first half-wave, the one that may have begun in the
        // block before. For equal peaks the later frame wins, which makes the fade up to it
        // longer. Once the sign has changed the position is final.
        if (!first_peak_known && segs.size() == 1 && sg == (segs.front().peak > 0 ? 1 : -1) &&
            std::abs(s) >= std::abs(segs.front().peak))
            first_peak_at = static_cast<std::int32_t>(i);
    }
    const double U = g_lim.unit;
    // The gain the volume asks for, in the limiter's scale; no half-wave gets more than this.
    const double T = vol * U / 100.0;
    const double hi = std::lrint(g_lim.x * 32767.0), lo = std::lrint(g_lim.x * -32768.0);
    // A lower volume takes effect at once, while a higher one is approached gradually from the
    // gain of the last block.
    double g = std::min(g_lim.gain[k], T);
    // Recovery is spread over the number of half-waves in the block, so the time it takes depends
    // on the length of the block rather than on the pitch of the sound.
    const double kk = 15.0 * static_cast<double>(segs.size());
    for (auto& sgm : segs) {
        const double p = sgm.peak;
        if (p != 0) {
            // With volume 200 and unit 8192 the target gain is 16384. A peak of 20000 would come
            // out at 40000, above 32767, so the gain becomes 8192 * 32767 / 20000 = 13421.4 and
            // the peak lands exactly on 32767. With x above 1, peaks between full scale and the
            // threshold pass here and are clipped when the block is written.
            const double out = std::nearbyint(g / U * p);
            if (out > hi)
                g = U * 32767.0 / p;
            else if (out < lo)
                g = U * -32768.0 / p;
        }
        sgm.gain = g;
        // One small step back towards the target after each half-wave. In the example above, with
        // ten half-waves, kk is 150 and the gain goes from 13421.4 to 13441.
        g = std::min(T, std::nearbyint(((kk - 1) * g + T) / kk));
    }
    g_lim.gain[k] = g;
    segs.push_back(kSentinel);
    // Application
    const double scale = 1.0 / (d * U);
    std::size_t si = 0;
    std::uint32_t i = 0;
    const double g0 = segs[0].gain;
    // The block can start in the middle of a half-wave, where a sudden drop in gain would click. A
    // drop is therefore spread in a straight line from frame 0 up to the first peak, which is
    // reached with the full reduction in place.
    if (g_lim.prev[k] > 0 && g0 < g_lim.prev[k] && first_peak_at > 1) {
        const double from = g_lim.prev[k];
        const auto n = static_cast<std::uint32_t>(first_peak_at);
        for (; i < n && i < frames; ++i) {
            const double gi = from + (g0 - from) * (static_cast<double>(i) / n);
            float& v = data[std::size_t{i} * C + k];
            v = static_cast<float>(v * gi * scale);
        }
    }
    for (; i < frames; ++i) {
        while (segs[si + 1].start != kSentinel.start &&
               static_cast<std::int32_t>(i) >= segs[si + 1].start)
            ++si;
        float& v = data[std::size_t{i} * C + k];
        v = static_cast<float>(v * segs[si].gain * scale);
    }
    // The entry before the sentinel is the last real half-wave. Its gain is what the last sample
    // was multiplied by, and the next block's fade has to start from there.
    g_lim.prev[k] = segs[segs.size() - 2].gain;
}

void volume_process(mixer_frame& m) {
    const std::uint32_t C = m.out_channels;
    if (C == 0 || m.samples == 0) return;
    const std::uint32_t frames = m.samples / C;
    std::array<std::int32_t, MIXER_LEVEL_CHANNELS> vol{};
    channel_volumes(vol);
    // Divides every channel while a mute runs; at least 1, so there is never a division by zero.
    const double d = std::max<std::int32_t>(1, g_mute_divisor.load(std::memory_order_relaxed));
    float* data = m.fbuf.data();
    // Held for the whole limiting pass, because the segment lists and the running gains are used
    // throughout. The plain path below needs none of them and lets the lock go first.
    std::unique_lock lk(g_lim.mutex);
    if (g_lim.active && g_lim.tables) {
        for (std::uint32_t k = 0; k < C && k < MIXER_LEVEL_CHANNELS; ++k)
            limit_channel(data, frames, C, k, vol[k], d);
        return;
    }
    lk.unlock();
    for (std::uint32_t k = 0; k < C; ++k) {
        // With volume 50 and a mute divisor of 4 the factor is 50 / 400 = 0.125. Channels past the
        // last one with a level of its own use that last level.
        const float factor =
            static_cast<float>(vol[std::min(k, MIXER_LEVEL_CHANNELS - 1)] / (100.0 * d));
        // An unchanged channel is skipped, so its samples keep their exact values.
        if (factor == 1.0f) continue;
        for (std::uint32_t i = 0; i < frames; ++i) data[std::size_t{i} * C + k] *= factor;
    }
}

// ---- mute ----

std::int32_t short_mute_divisor() {
    return std::max<std::int32_t>(1, get(cfg::MixerMode));
}

int mute_set(mixer_frame* m, int kind, std::int32_t amount) {
    const std::int32_t st = get(mixer_mute_state);
    switch (kind) {
        case MXS_STEP:
            // A step with MUTE_HELD switches the held mute on and off.
            if (amount == MUTE_HELD) {
                if (st == MUTE_HELD) {
                    put(mixer_mute_state, 0);
                    g_mute_divisor.store(1);
                } else {
                    put(mixer_mute_state, MUTE_HELD);
                    g_mute_divisor.store(short_mute_divisor());
                }
            } else {
                // Another step starts a mute of 25 blocks, or shortens one that is already running
                // to its last 8. Both states keep the divisor on until mute_process has counted
                // down to zero.
                put(mixer_mute_state, st != 0 && st != MUTE_HELD ? 8 : 25);
                g_mute_divisor.store(short_mute_divisor());
            }
            break;
        case MXS_SET:
            put(mixer_mute_state, std::clamp<std::int32_t>(amount, 0, MUTE_HELD));
            g_mute_divisor.store(amount ? short_mute_divisor() : 1);
            break;
        case MXS_DEFAULT:
            put(mixer_mute_state, 0);
            g_mute_divisor.store(1);
            break;
        default:
            break;
    }
    // The volume routine applies the divisor: it follows the mute on and off.
    check_one(m, MIX_VOLUME);
    return 0;
}

void mute_process(mixer_frame& m) {
    const std::int32_t st = get(mixer_mute_state);
    // A held mute waits for another mute_set call; only the timed one is counted here.
    if (st == MUTE_HELD || st == 0) return;
    put(mixer_mute_state, st - 1);
    if (st - 1 == 0) {
        // The divisor goes back first and the checks follow, so that the mute row switches itself
        // off and the volume row does too if nothing else needs it.
        g_mute_divisor.store(1);
        mixer_control(&m, MXC_CHECK, "MIX_MUTE", nullptr);
        mixer_control(&m, MXC_CHECK, "MIX_VOLUME", nullptr);
    }
}

// ---- automatic volume ----

void autovolume_process(mixer_frame& m) {
    // Measures how much louder the block could be played and moves the volume setting by at most
    // one per block. It lowers the volume as soon as the block calls for it but raises it only
    // after a wait, so the level does not pump with the music.
    if (m.samples == 0 || !m.main) return;
    autovolume_state& g_av = m.main->autovolume;
    g_av.hist.fill(0);
    const float* d = m.fbuf.data();
    for (std::uint32_t i = 0; i < m.samples; ++i) {
        // Capping at 32767 keeps the class at 1023 or below, the last entry of the histogram.
        const auto a = static_cast<std::uint32_t>(std::min(std::fabs(d[i]), 32767.0f));
        ++g_av.hist[a / 32];
    }
    std::uint32_t total = 0;
    // A is the volume in percent at which the loudest class would just reach full scale. The
    // loudest five samples are ignored as stray peaks. If the sixth lies in class 512, near 16384,
    // A is 102400 / 512 = 200.
    std::uint32_t A = 102400;
    for (int i = 1023; i >= 0; --i) {
        total += g_av.hist[static_cast<std::size_t>(i)];
        if (total > 5) {
            // An all-quiet block (only the lowest class) has all the headroom there is.
            A = i > 0 ? 102400u / static_cast<std::uint32_t>(i) : 102400u;
            break;
        }
    }
    const auto V = static_cast<std::uint32_t>(std::max<std::int32_t>(0, get(cfg::SoundVolume)));
    std::uint32_t nv = V;
    if (V >= A) {
        if (A < V) {
            nv = V - 1;
            // After a reduction the long hold delays the next increase, so one loud passage is not
            // followed at once by a climb back.
            g_av.hold = 30;
        }
    } else {
        // The automatic part stops raising at 400, although the volume row itself goes up to 700.
        if (V > 399) return;
        // While a crossfade runs the volume stays, unless only a fade-in without its type
        // is left (the new song plays on at its own level).
        const crossfade_view xf = crossfader_published(*m.main);
        const bool fade_in_type = (crossfade_config_published(*m.main).type & 2) != 0;
        if (xf.running && !(xf.phase == XP_IN && !fade_in_type)) return;
        // A running mean with a weight of one eighth for the new block, so a single quiet block
        // hardly moves the volume.
        g_av.smooth = (A + 7 * g_av.smooth) / 8;
        if (g_av.delay != 0) {
            --g_av.delay;
            return;
        }
        nv = V + 1;
        const std::uint32_t D = g_av.smooth - (V + 1);
        std::uint32_t G = D / 32;
        if (D < 100) {
            nv = (D <= 39 && V > 100) ? V - 1 : V;
        } else {
            G = std::min<std::uint32_t>(G, 25);
        }
        // The larger the headroom, the shorter the wait before the next step. With a smoothed
        // value of 501 and volume 100, D is 400 and G is 12, so hold becomes at least 13 and the
        // delay 21 blocks. With headroom of 800 or more G reaches 25 and hold only runs down.
        if (25 > G && 25 - G > g_av.hold)
            g_av.hold = 25 - G;
        else if (g_av.hold > 0)
            --g_av.hold;
        g_av.delay = g_av.hold + 8;
    }
    nv = std::min<std::uint32_t>(nv, 400);
    if (nv != V) {
        std::int32_t amount = static_cast<std::int32_t>(nv);
        // Set by name rather than written directly, so the value is clamped and the volume row is
        // checked: leaving 100 can switch it on and coming back can switch it off.
        mixer_control(&m, MXC_SET, "MIX_VOLUME", &amount);
        request_refresh(REFRESH_ALL);
    }
}

// ---- channel swap ----

int swap_check(mixer_frame* m) {
    return get(cfg::Swapchan) != 0 && out_channels_of(m) > 1;
}

void swap_process(mixer_frame& m) {
    const std::uint32_t C = m.out_channels;
    if (C < 2) return;
    // Only the first two channels of each frame change places. The bound on i + 1 keeps an
    // incomplete last frame from being read past its end.
    for (std::uint32_t i = 0; i + 1 < m.samples; i += C) std::swap(m.fbuf[i], m.fbuf[i + 1]);
}

// ---- sample conversion ----

float read_sample(const std::uint8_t* p, std::uint32_t bytes, bool is_float) {
    // Each width is brought to the 16-bit scale. Samples are copied out with memcpy because the
    // bytes of a block need not be aligned for a float or an integer.
    if (is_float) {
        float f;
        std::memcpy(&f, p, 4);
        return f * kFullScale;
    }
    switch (bytes) {
        case 1:
            // 8-bit samples are unsigned with silence at 128: 128 gives 0 and 255 gives 127 * 256
            // = 32512.
            return float(int(p[0]) - 128) * 256.0f;
        case 2:
            return float(std::int16_t(std::uint16_t(p[0] | (p[1] << 8))));
        case 3: {
            std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
            // Extends the sign of a 24-bit value by hand: 0x800000 becomes -8388608, which divided
            // by 256 is -32768.
            if (v & 0x800000) v -= 0x1000000;
            return float(double(v) / 256.0);
        }
        default: {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            return float(double(v) / 65536.0);
        }
    }
}

void write_int(std::uint8_t* p, double v, std::uint32_t bytes) {
    // Scale, round to nearest (ties to even), clip in double, then convert.
    const double scaled = std::nearbyint(v * std::ldexp(1.0, int(8 * bytes) - 16));
    const double lo = -std::ldexp(1.0, int(8 * bytes) - 1);
    const double hi = std::ldexp(1.0, int(8 * bytes) - 1) - 1;
    const auto s = static_cast<std::int64_t>(std::clamp(scaled, lo, hi));
    if (bytes == 1) {
        p[0] = static_cast<std::uint8_t>(s + 128);
        return;
    }
    for (std::uint32_t i = 0; i < bytes; ++i)
        p[i] = static_cast<std::uint8_t>((static_cast<std::uint64_t>(s) >> (8 * i)) & 0xFF);
}

void write_sample(std::uint8_t* p, float v, std::uint32_t bytes, bool is_float) {
    if (is_float) {
        const float f = std::clamp(v * (1.0f / kFullScale), -1.0f, 1.0f);
        std::memcpy(p, &f, 4);
        return;
    }
    write_int(p, v, bytes);
}

// Rounds to nearest with ties to even, as lrint does in the default rounding mode, for
// |x| < 2^51 and without a library call per sample: adding 1.5 * 2^52 leaves no bits for a
// fraction, so the addition itself rounds.
inline double round_even(double x) {
    constexpr double kNoFraction = 6755399441055744.0;
    // The two operations must stay as written. A build mode that lets the compiler regroup
    // floating-point arithmetic would cancel them and lose the rounding.
    return (x + kNoFraction) - kNoFraction;
}

// The whole block at once: the scale and the bounds are the same for every sample. Clipping
// in double before the conversion keeps 32-bit output from overflowing; the rounding is to
// nearest with ties to even.
void write_block(std::uint8_t* o, const float* in, std::uint32_t n, std::uint32_t bytes,
                 bool is_float) {
    if (is_float) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const float f = std::clamp(in[i] * (1.0f / kFullScale), -1.0f, 1.0f);
            std::memcpy(o + std::size_t{i} * 4, &f, 4);
        }
        return;
    }
    const double scale = std::ldexp(1.0, int(8 * bytes) - 16);
    const double lo = -std::ldexp(1.0, int(8 * bytes) - 1);
    const double hi = std::ldexp(1.0, int(8 * bytes) - 1) - 1;
    switch (bytes) {
        case 2: {
            // In float, twice the samples per vector step. Exact: a clipped 16-bit value plus
            // 1.5 * 2^23 lies where floats are whole numbers, so the addition rounds (ties to
            // even) just as the double form does.
            const auto lo16 = static_cast<float>(lo), hi16 = static_cast<float>(hi);
            for (std::uint32_t i = 0; i < n; ++i) {
                constexpr float kNoFraction16 = 12582912.0f;
                const float c = std::clamp(in[i], lo16, hi16);
                const auto v = static_cast<std::int16_t>(
                    static_cast<std::int32_t>((c + kNoFraction16) - kNoFraction16));
                std::memcpy(o + std::size_t{i} * 2, &v, 2);
            }
            return;
        }
        case 4:
            for (std::uint32_t i = 0; i < n; ++i) {
                const auto v = static_cast<std::int32_t>(
                    round_even(std::clamp(double(in[i]) * scale, lo, hi)));
                std::memcpy(o + std::size_t{i} * 4, &v, 4);
            }
            return;
        default:
            // One- and three-byte samples have no conversion to a native type of their own and are
            // written byte by byte.
            for (std::uint32_t i = 0; i < n; ++i)
                write_sample(o + std::size_t{i} * bytes, in[i], bytes, false);
            return;
    }
}

// Integer sample to a signed value of 'bytes' width, and back with another width.
std::int64_t read_int(const std::uint8_t* p, std::uint32_t bytes) {
    if (bytes == 1) return std::int64_t{p[0]} - 128;
    std::uint64_t u = 0;
    for (std::uint32_t i = 0; i < bytes; ++i) u |= std::uint64_t{p[i]} << (8 * i);
    const std::uint64_t sign = std::uint64_t{1} << (8 * bytes - 1);
    // Extends the sign without a branch for any width. For the two bytes 0xFFFE: flipping the sign
    // bit gives 0x7FFE, and taking away 0x8000 leaves -2.
    return static_cast<std::int64_t>((u ^ sign) - sign);
}

// Stereo downmix weights by speaker position (0 FL, 1 FR, 2 FC, 3 RL, 4 RR, 5 LFE, 6 RC,
// 7 SL, 8 SR, 9 FLC, 10 FRC); every output channel's weights are normalised to sum 1 so a
// downmix never clips.
constexpr float kS = 0.70710678f;
void stereo_weights(std::uint8_t pos, float& l, float& r) {
    switch (pos) {
        case 0:
            l = 1;
            r = 0;
            break;
        case 1:
            l = 0;
            r = 1;
            break;
        case 2:
            l = kS;
            r = kS;
            break;
        case 3:
        case 7:
            l = kS;
            r = 0;
            break;
        case 4:
        case 8:
            l = 0;
            r = kS;
            break;
        case 6:
            l = 0.5f;
            r = 0.5f;
            break;
        case 9:
            l = 1;
            r = 0;
            break;
        case 10:
            l = 0;
            r = 1;
            break;
        default:
            l = 0;
            r = 0;
            break;  // LFE and empty slots
    }
}

std::uint8_t position_of(const mixer_frame& m, std::uint32_t c) {
    if (m.has_channel_map && c < m.channel_map.size()) return m.channel_map[c];
    // The order assumed when the decoder gives no map, with LFE in the fourth place. A channel
    // past the eighth gets 126, which stereo_weights answers with zero for both sides, so it is
    // left out of a downmix.
    static constexpr std::uint8_t kDefault[8] = {0, 1, 2, 5, 3, 4, 7, 8};
    return c < 8 ? kDefault[c] : 126;
}

// Converts the gathered block into fbuf with out_channels per frame.
void convert_block(mixer_frame& m) {
    const std::uint32_t ic = m.in_channels, oc = m.out_channels;
    const std::uint32_t frames = m.block_samples / ic;
    // The block is appended behind the samples kept from the one before, and resize keeps those in
    // place. dst is taken after the resize because that may move the buffer.
    const std::size_t need = std::size_t{m.rest} + std::size_t{frames} * std::max(ic, oc);
    if (m.fbuf.size() < need) m.fbuf.resize(need);
    float* dst = m.fbuf.data() + m.rest;
    const std::uint8_t* src = m.block.data();
    const std::uint32_t ib = m.in_bytes;
    // The plain copies are tried first, the commonest formats ahead of the general one. Anything
    // else has a different channel count, or a map over more than two channels.
    if (ic == oc && !(m.has_channel_map && ic > 2) && ib == 2 && !m.in_float) {
        for (std::uint32_t i = 0; i < frames * ic; ++i) {
            std::int16_t v;
            std::memcpy(&v, src + std::size_t{i} * 2, 2);
            dst[i] = float(v);
        }
    } else if (ic == oc && !(m.has_channel_map && ic > 2) && m.in_float) {
        // The lossy decoders' float, in one sweep without a branch per sample.
        for (std::uint32_t i = 0; i < frames * ic; ++i) {
            float f;
            std::memcpy(&f, src + std::size_t{i} * 4, 4);
            dst[i] = f * kFullScale;
        }
    } else if (ic == oc && !(m.has_channel_map && ic > 2)) {
        for (std::uint32_t i = 0; i < frames * ic; ++i)
            dst[i] = read_sample(src + std::size_t{i} * ib, ib, m.in_float);
    } else if (ic == 1) {
        for (std::uint32_t f = 0; f < frames; ++f) {
            const float v = read_sample(src + std::size_t{f} * ib, ib, m.in_float);
            float* o = dst + std::size_t{f} * oc;
            // Mono goes to the first two channels at full level, and the others stay silent. This
            // branch has to come before the downmix, which would also accept mono to stereo.
            for (std::uint32_t c = 0; c < oc; ++c) o[c] = c < 2 ? v : 0.0f;
        }
    } else if (oc <= 2) {
        float wl[8], wr[8], sl = 0, sr = 0;
        for (std::uint32_t c = 0; c < ic && c < 8; ++c) {
            stereo_weights(position_of(m, c), wl[c], wr[c]);
            sl += wl[c];
            sr += wr[c];
        }
        // Each side is divided by the sum of its weights. For six channels in the default order
        // the left side gets 1 from front left and 0.707 each from centre and rear left, 2.414 in
        // all, so front left counts for 0.414 and the other two for 0.293. A side without any
        // weight stays silent.
        sl = sl > 0 ? 1.0f / sl : 0;
        sr = sr > 0 ? 1.0f / sr : 0;
        for (std::uint32_t f = 0; f < frames; ++f) {
            const std::uint8_t* in = src + std::size_t{f} * ic * ib;
            float l = 0, r = 0;
            for (std::uint32_t c = 0; c < ic && c < 8; ++c) {
                const float v = read_sample(in + std::size_t{c} * ib, ib, m.in_float);
                l += wl[c] * v;
                r += wr[c] * v;
            }
            l *= sl;
            r *= sr;
            if (oc == 2) {
                dst[std::size_t{f} * 2] = l;
                dst[std::size_t{f} * 2 + 1] = r;
            } else {
                // Mono output is the mean of the finished stereo pair, so it cannot be louder than
                // the louder side.
                dst[f] = 0.5f * (l + r);
            }
        }
    } else {
        // n to m over two output channels: same channel index where the output has it; the
        // channels the output lacks fold into front left and right.
        for (std::uint32_t f = 0; f < frames; ++f) {
            const std::uint8_t* in = src + std::size_t{f} * ic * ib;
            float* o = dst + std::size_t{f} * oc;
            std::fill(o, o + oc, 0.0f);
            for (std::uint32_t c = 0; c < ic; ++c) {
                const float v = read_sample(in + std::size_t{c} * ib, ib, m.in_float);
                if (c < oc) {
                    o[c] += v;
                } else {
                    float l, r;
                    stereo_weights(position_of(m, c), l, r);
                    o[0] += l * v;
                    o[1] += r * v;
                }
            }
        }
    }
    // The kept samples count as part of this block from here on.
    m.samples = m.rest + frames * oc;
    m.bytes_per_sample = 4;
    m.converted = true;
}

// Rounds and clips to 16 bits exactly as clamp(lrint(v)) does (a NaN gives the low bound, as
// lrint's out-of-range value does), without a library call per sample.
inline std::int16_t meter_sample(float v) {
    const double c = v >= 32767.0f ? 32767.0 : (v > -32768.0f ? double(v) : -32768.0);
    return static_cast<std::int16_t>(round_even(c));
}

// The finished block as 16-bit samples for the display's meter and analyser.
void block_as16(mixer_frame& m, std::uint32_t n) {
    m.meter16.resize(n);
    const std::uint32_t ob = m.out_bytes;
    const std::uint8_t* o = m.out_block.data();
    std::int16_t* d = m.meter16.data();
    if (!m.out_float && ob == 2) {
        // 16-bit output already has the form the meter needs and is copied as it is.
        std::memcpy(d, o, std::size_t{n} * 2);
        return;
    }
    if (m.out_float) {
        for (std::uint32_t i = 0; i < n; ++i) {
            float f;
            std::memcpy(&f, o + std::size_t{i} * 4, 4);
            d[i] = meter_sample(f * kFullScale);
        }
        return;
    }
    // Brings other integer widths to 16 bits: an 8-bit sample of 200 is read as 72 and becomes 72
    // * 256 = 18432.
    const double scale = std::ldexp(1.0, 16 - 8 * int(ob));
    for (std::uint32_t i = 0; i < n; ++i)
        d[i] = meter_sample(float(double(read_int(o + std::size_t{i} * ob, ob)) * scale));
}

// The levels serve the silence detector too; the display's slot is only fed while the meter
// shows.
level_values feed_meter(mixer_frame& m) {
    const level_values v = meter_compute(m.meter16, static_cast<int>(m.out_channels));
    m.meter_left = v.level[0];
    m.meter_right = v.level[1];
    return v;
}

// Stage 2 on the decoding thread: the detector only tells the playback cycle what it found
// (mixer_main::reports); the cycle changes the song or moves the crossfade point itself.
void report_quiet(mixer_main& main, mixer_report bit, std::atomic<std::int64_t>& at,
                  std::int64_t block) {
    // The position is stored before the bit is set with release order. mixer_take_reports takes
    // the bits with acquire order, so whoever sees the bit also sees the position that belongs to
    // it.
    at.store(block, std::memory_order_relaxed);
    main.reports.fetch_or(bit, std::memory_order_release);
}

void silence_detector(mixer_frame& m, const mixer_place& place) {
    if (!m.main) return;
    mixer_main& main = *m.main;
    // Each meter value is the mean level times 32, so the sum of both over 64 is the mean of the
    // two channels. With 1152 frames at a mean level of 1000 each value is 32000, and the result
    // is 1000.
    const std::uint32_t level = (m.meter_left + m.meter_right) / 64;
    const std::int32_t limit = get(cfg::SoundLimitVol);
    const std::int32_t len = std::max<std::int32_t>(0, get(cfg::SoundLimitLen));
    if (has_bits(cfg::PlayControl, PC_STARTED_NORMALLY)) {
        // While the flag from a normal start is set, the quiet lead-in of a song is blanked. The
        // first block with at least half the limit clears the flag, and later blocks go to the
        // tests below. With a limit of 0 the first block does so.
        if (static_cast<std::int32_t>(level) * 2 < limit) {
            // Only blocks the chain already rewrote: a neutral chain stays bit-exact.
            if (get(cfg::SoundVolume) != 0 && m.converted) {
                // Unsigned 8-bit samples are silent at 0x80; for the other formats silence is all
                // bytes zero.
                if (m.out_bytes == 1 && !m.out_float)
                    std::fill_n(m.out_block.begin(), m.out_samples, std::uint8_t{0x80});
                else
                    std::fill_n(m.out_block.begin(), std::size_t{m.out_samples} * m.out_bytes,
                                std::uint8_t{0});
            }
        } else {
            clear_bits(cfg::PlayControl, PC_STARTED_NORMALLY);
        }
        return;
    }
    const std::int32_t cf_limit = crossfade_config_published(main).limit;
    if (cf_limit > 0 && !crossfader_published(main).running) {
        if (static_cast<std::int32_t>(level) < cf_limit) {
            // Counts quiet blocks in a row, since a loud one sets the count back. With a length of
            // 10 the 21st quiet block is the first to be reported. The count runs on afterwards,
            // so later quiet blocks report again with their own position.
            if (main.quiet_blocks.fetch_add(1) + 1 > static_cast<std::uint32_t>(2 * len))
                report_quiet(main, MXR_QUIET_FADE, main.fade_at, place.position);
        } else {
            main.quiet_blocks.store(0);
        }
        return;
    }
    if (limit <= 0) return;
    if (static_cast<std::int32_t>(level) >= limit) {
        main.quiet_blocks.store(0);
        return;
    }
    const std::uint32_t q = main.quiet_blocks.fetch_add(1) + 1;
    if (q <= static_cast<std::uint32_t>(len)) return;
    const std::int64_t end = place.section_end;
    const std::int64_t pos = place.position;
    // Silence counts as the end of a song only close to it: within SoundLimitBeg of the end, but
    // never in the first half of the section. For a section from 0 to 1000 and a setting of 800,
    // near is 500.
    const std::int64_t near =
        std::min<std::int64_t>(get(cfg::SoundLimitBeg), (end - place.section_start) / 2);
    if (end > pos && end - pos <= near) {
        // Quiet blocks further from the end leave the count standing, so a silence that began
        // earlier is reported as soon as the position comes near enough. The reset then makes the
        // next report wait for a full count again.
        report_quiet(main, MXR_QUIET_NEAR_END, main.near_end_at, pos);
        main.quiet_blocks.store(0);
    }
}

}  // namespace

std::span<mixer_function, MIX_FUNCTION_COUNT> mixer_table() {
    start_once();
    return std::span<mixer_function, MIX_FUNCTION_COUNT>(g_table);
}

void mixer_apply_settings() {
    start_once();
    const std::int32_t lo = get(cfg::MixerLimiterOut);
    // A negative stored value means nothing to take over, and the working value stays as it is.
    if (lo >= 0) put(mixer_limiter_db, std::clamp<std::int32_t>(lo, 0, 18));
    if (get(cfg::MixerMode) < 1) put(cfg::MixerMode, 1);
    // The divisor must be at least 1 before it is copied into the table, hence the line above.
    g_table[MIX_VOLUME].constants[0] = get(cfg::MixerMode);
    g_table[MIX_TONE_LOUDNESS].constants = {get(cfg::LoudnessTrebl), get(cfg::LoudnessBass),
                                            get(cfg::LoudnessSurr), get(cfg::LoudnessVol)};
    // The speed from the file may be in the other unit: convert it before it is clamped.
    speed_set(nullptr, MXS_REVALIDATE, 0);
    for (int i = 0; i < MIX_FUNCTION_COUNT; ++i) check_one(nullptr, i);
    // In the pass above, rows near the start were checked while later ones still had their old
    // state. Those that depend on others are checked once more now that all are settled.
    recheck_group(nullptr, MXF_RECHECK_OTHERS);
}

void mixer_fetch_settings() {
    // A running speed seek ends here: its raised speed is the seek's, not a setting of the
    // user's, and the file keeps the speed the seek began from.
    if (get(mixer_speedseek) != 0) mixer_set_by_name(nullptr, "MIX_SPEEDSEEK", MXS_DEFAULT, 0);
    // A negative stored value is kept as long as the limiter is at 0, so saving does not turn an
    // unset value into a chosen one.
    if (get(cfg::MixerLimiterOut) >= 0 || get(mixer_limiter_db) != 0)
        put(cfg::MixerLimiterOut, get(mixer_limiter_db));
}

void mixer_deinit() {
    limiter_init(nullptr, MXI_FREE);
    surround_init(nullptr, MXI_FREE);
}

int mixer_set_by_name(mixer_frame* m, std::string_view name, int kind, std::int32_t amount) {
    start_once();
    const int i = find(name);
    if (i < 0) return MXC_ERR_UNKNOWN;
    mixer_function& f = fn(i);
    // The result of a row's own set function is not passed on. The caller gets 1 or 0 for active
    // or not, or the error for an unknown name.
    if (f.set)
        f.set(m, kind, amount);
    else
        generic_set(f, kind, amount);
    return check_and_follow(m, i);
}

int mixer_check_by_name(mixer_frame* m, std::string_view name) {
    start_once();
    const int i = find(name);
    if (i < 0) return MXC_ERR_UNKNOWN;
    return check_and_follow(m, i);
}

std::int32_t mixer_get_by_name(std::string_view name) {
    const int i = find(name);
    // An unknown name gives 0, which cannot be told from a setting of 0; mixer_control looks the
    // name up first for that reason.
    return i < 0 ? 0 : get(*fn(i).setting);
}

bool mixer_is_active(std::string_view name) {
    const int i = find(name);
    return i >= 0 && is_active(i);
}

std::int32_t mixer_channel_volume(std::uint32_t channel) {
    if (channel >= MIXER_LEVEL_CHANNELS) return -1;
    std::array<std::int32_t, MIXER_LEVEL_CHANNELS> vol{};
    channel_volumes(vol);
    return vol[channel];
}

// The codes come in three groups by what they need: the first work without a frame, the second
// need m, and the third also need its output. A new code must go into the right group, or it is
// refused for a missing record or reads through a null pointer. For codes that take a name, data
// must be a string ending in zero.
int mixer_control(mixer_frame* m, std::uint32_t code, const void* data, std::int32_t* extra) {
    const auto name = [&]() { return std::string_view(static_cast<const char*>(data)); };
    const auto answer = [&](std::int64_t v) {
        if (extra) *extra = static_cast<std::int32_t>(v);
        return static_cast<int>(v);
    };
    switch (code) {
        case MXC_CHECK:
            if (!data) return MXC_ERR_NO_ARGUMENT;
            return mixer_check_by_name(m, name());
        // The value goes out through extra alone and the return is 0, so a negative setting such
        // as a balance to the left is not mistaken for an error.
        case MXC_GET:
            if (!data || !extra) return MXC_ERR_NO_ARGUMENT;
            if (find(name()) < 0) return MXC_ERR_UNKNOWN;
            *extra = mixer_get_by_name(name());
            return 0;
        case MXC_STEP:
        case MXC_SET:
            if (!data || !extra) return MXC_ERR_NO_ARGUMENT;
            return mixer_set_by_name(m, name(), code == MXC_STEP ? MXS_STEP : MXS_SET, *extra);
        case MXC_DEFAULT:
            if (!data) return MXC_ERR_NO_ARGUMENT;
            return mixer_set_by_name(m, name(), MXS_DEFAULT, 0);
        case MXC_GET_ACTIVE:
            return answer(g_active.load());
        default:
            break;
    }
    if (!m) return MXC_ERR_NO_RECORD;
    switch (code) {
        case MXC_GET_FLAGS:
            return m->main ? answer(m->main->flags.load()) : MXC_ERR_NO_RECORD;
        case MXC_SET_FLAGS:
            if (!extra) return MXC_ERR_NO_ARGUMENT;
            if (!m->main) return MXC_ERR_NO_RECORD;
            m->main->flags.store(static_cast<std::uint32_t>(*extra));
            return 0;
        case MXC_SAMPLES_PER_BLOCK:
            return answer(m->block_capacity);
        case MXC_BUFFER_SIZE:
            return answer(static_cast<std::int64_t>(m->fbuf.size() * sizeof(float)));
        default:
            break;
    }
    if (!m->output) return MXC_ERR_NO_RECORD;
    output_info& o = *m->output;
    switch (code) {
        case MXC_OUT_WORD0:
            return answer(o.freq_input);
        case MXC_OUT_WORD1:
            return answer(o.channels_input);
        case MXC_OUT_WORD2:
            return answer(o.bits_input);
        case MXC_OUT_STATUS:
            return answer(o.status_bits.load());
        case MXC_CARD_CHANNELS:
            return answer(o.channels_card
                              ? o.channels_card
                              : (get(cfg::SoundcardChan) > 0 ? get(cfg::SoundcardChan) : 2));
        case MXC_OUT_BYTES:
            return answer(o.card_bytes);
        case MXC_OUT_FREQ:
            return answer(o.freq_card);
        case MXC_OUT_CHANNELS:
            return answer(o.channels_card);
        case MXC_OUT_BITS:
            return answer(o.bits_card);
        case MXC_GET_BASS:
            return answer(get(cfg::SoundcardBass));
        case MXC_GET_TREBLE:
            return answer(get(cfg::SoundcardTrbl));
        case MXC_SET_BASS:
        case MXC_SET_TREBLE: {
            if (!extra) return MXC_ERR_NO_ARGUMENT;
            const std::int32_t v = std::clamp<std::int32_t>(*extra, 0, 200);
            put(code == MXC_SET_BASS ? cfg::SoundcardBass : cfg::SoundcardTrbl, v);
            // The setting is stored in either case; the driver is told only if the card reports
            // tone controls and has a routine to set them.
            if (o.has_status(OS_CARD_TONE) && o.driver && o.driver->mixer_write)
                o.driver->mixer_write(o, code == MXC_SET_BASS ? 1u : 2u,
                                      static_cast<std::uint32_t>(v));
            return 0;
        }
        case MXC_BLOCK_HINT:
            if (!extra) return MXC_ERR_NO_ARGUMENT;
            o.decode_loops = static_cast<std::uint32_t>(std::clamp<std::int32_t>(*extra, 1, 64));
            return 0;
        default:
            return MXC_ERR_UNKNOWN;
    }
}

bool mixer_setup_frame(mixer_main& main, output_info& out, input_info* in,
                       std::unique_ptr<mixer_frame>& slot, mixer_frame* partner) {
    // Makes a frame ready for one song: formats from the decoder and the card, buffers to match,
    // then the functions. It returns false before touching the slot when the output carries a
    // bitstream, there is no input, or the decoder's format cannot be used.
    start_once();
    if (out.has_status(OS_BITSTREAM_OK)) return false;
    if (!in) return false;
    const decoder_info& d = in->decoder;
    if (d.channels == 0 || d.channels > MAX_CHANNELS || d.rate == 0) return false;
    if (!slot) slot = std::make_unique<mixer_frame>();
    mixer_frame& m = *slot;
    // A frame that is used again keeps its lock, which another thread may be waiting on or
    // holding; only a lock whose word is still zero is set up.
    if (m.lock.word.load() == 0) soft_lock_init(&m.lock);
    soft_lock_guard lk(&m.lock, kWaitForever);
    if (!lk.owns()) return false;
    m.output = &out;
    m.main = &main;
    m.input = in;
    // The frames are partners both ways; a record that is gone is no partner.
    if (partner == &m) partner = nullptr;
    // The old partner is cut loose only if it still points here. It may have been paired with
    // another frame since, and that link must survive.
    if (m.partner && m.partner != partner && m.partner->partner == &m) m.partner->partner = nullptr;
    m.partner = partner;
    if (partner) partner->partner = &m;
    // What an earlier song reported is no news for this one.
    main.reports.store(0, std::memory_order_release);
    m.in_rate = d.rate;
    m.in_channels = d.channels;
    m.in_float = (d.flags & DI_FLOAT) != 0 || d.bits == 1;  // bits 1 also marks float
    // Without a byte count from the decoder the bits are rounded up to whole bytes: 20 bits give
    // 27 / 8 = 3.
    m.in_bytes = m.in_float ? 4
                            : std::clamp<std::uint32_t>(
                                  d.bytes_per_sample ? d.bytes_per_sample : (d.bits + 7) / 8, 1, 4);
    m.channel_map = d.channel_map;
    m.has_channel_map = d.has_channel_map;
    m.out_rate = out.freq_card ? out.freq_card : d.rate;
    m.out_channels = out.channels_card ? out.channels_card : d.channels;
    m.out_float = out.card_format == 3;
    m.out_bytes =
        m.out_float ? 4
                    : std::clamp<std::uint32_t>(out.card_bytes ? out.card_bytes : m.in_bytes, 1, 4);
    const std::uint32_t spb = d.samples_per_block ? d.samples_per_block : kMinBlock;
    m.block_capacity = spb * m.in_channels;
    m.block.assign(std::size_t{m.block_capacity} * m.in_bytes, 0);
    // Room for the speed change (ratio 2) and a rate change to the output's rate.
    const std::uint64_t ch = std::max(m.out_channels, m.in_channels);
    const std::uint64_t base = spb < kMinBlock ? 2 * kMinBlock : std::uint64_t{spb} + kMinBlock;
    // For 1152 stereo frames going from 44100 to 48000 this is 2 * 2304 * 2 * 48000 / 44100 =
    // 10031 samples. The conversion and the output step still enlarge their buffers if a block
    // needs more.
    const std::uint64_t fsamples = ch * base * 2 * std::max(m.out_rate, m.in_rate) / m.in_rate;
    m.fbuf.assign(static_cast<std::size_t>(fsamples), 0.0f);
    m.out_block.assign(static_cast<std::size_t>(fsamples) * 4, 0);
    m.block_samples = 0;
    m.samples = 0;
    m.rest = 0;
    m.out_samples = 0;
    // A crossfade continues with the partner's functions and their state.
    const bool xf = crossfader_published(main).running;
    if (partner) {
        mixer_frame& p = *partner;
        m.active_mask = p.active_mask;
        // Own copies: the frames never share a work buffer.
        m.speed = p.speed;
        m.tone = p.tone;
    }
    effects_note_frame(m);
    limiter_init(&m, MXI_PREPARE);
    // The speed's work buffer and the tone filter's ring are sized for this format.
    if (m.speed.work.empty()) speed_init(&m, MXI_ALLOC);
    speed_init(&m, MXI_PREPARE);
    bass_init(&m, MXI_PREPARE);
    check_one(&m, MIX_SPEED);
    check_one(&m, MIX_TONE_BASS);
    // During a crossfade the other functions go on as they are, so that the song still playing
    // does not change its sound in the middle.
    if (!xf) recheck_group(&m, MXF_RECHECK_FORMAT | MXF_RECHECK_OTHERS);
    // Taken last, because the checks above may have changed the shared mask.
    m.active_mask = g_active.load();
    return true;
}

std::uint32_t mixer_input(mixer_frame& m, std::span<const std::uint8_t> data,
                          std::uint32_t samples) {
    if (m.in_bytes == 0) return 0;
    // Sizes are counted in samples over all channels, not in frames. Only what still fits is
    // taken, and the caller has to offer the remainder again after the block has been processed.
    const std::uint32_t room = m.block_capacity - std::min(m.block_samples, m.block_capacity);
    const std::uint32_t take =
        std::min({room, samples, static_cast<std::uint32_t>(data.size() / m.in_bytes)});
    if (take == 0) return 0;
    std::memcpy(m.block.data() + std::size_t{m.block_samples} * m.in_bytes, data.data(),
                std::size_t{take} * m.in_bytes);
    m.block_samples += take;
    return take;
}

bool mixer_block_complete(const mixer_frame* m) {
    return m && m->block_capacity && m->block_samples >= m->block_capacity;
}

bool mixer_block_partial(const mixer_frame* m) {
    // True for a block that has begun but is not full, as at the end of a song.
    return m && m->block_samples > 0 && m->in_channels && m->block_samples < m->block_capacity;
}

std::uint32_t mixer_stage1(mixer_frame& m) {
    soft_lock_guard lk(&m.lock, kWaitForever);
    if (!lk.owns()) return 0;
    // The end of the input counts for this block only, whichever way the stage ends.
    struct end_mark {
        bool& ended;
        ~end_mark() { ended = false; }
    } mark{m.input_ended};
    m.converted = false;
    effects_note_frame(m);
    tone_follow_routing(m);
    m.active_mask = g_active.load(std::memory_order_acquire);
    if (m.in_channels == 0 || m.out_channels == 0) return m.samples = 0;
    // An incomplete frame at the end would shift the channels of everything after it, so it is
    // dropped.
    m.block_samples -= m.block_samples % m.in_channels;  // whole frames only
    if (m.output && m.output->has_status(OS_BITSTREAM_OK)) return m.samples = m.block_samples;
    const bool downmix_map = m.in_channels > 2 && m.out_channels <= 2 && m.has_channel_map;
    // If none of these holds, the block stays in its original bytes and stage 2 copies it or
    // shifts its width, bit for bit where the widths agree. Float on either side has to take the
    // long way, since that shortcut handles integers only, and kept samples do too, because they
    // are already in fbuf.
    const bool need = m.active_mask != 0 || downmix_map || m.in_channels != m.out_channels ||
                      m.in_float || m.out_float || m.rest != 0;
    if (!need) return m.samples = m.block_samples;
    convert_block(m);
    for (int i = MIX_SPEED; i <= MIX_TONE_BASS; ++i) {
        if (!(m.active_mask & (1u << i)) || !fn(i).process) continue;
        fn(i).process(m);
        // A function may swallow a whole block to fill its own buffer. The next one then has
        // nothing to work on, and the caller gets 0.
        if (m.samples == 0) break;
    }
    // The kept samples have become part of the block; what is kept for the next one is decided
    // anew after this.
    m.rest = 0;
    return m.samples;
}

void mixer_stage2(mixer_frame& m, output_info& out, const mixer_place& place) {
    soft_lock_guard lk(&m.lock, kWaitForever);
    if (!lk.owns()) return;
    m.place = place;
    // Cleared first, so that each early return below leaves the output with nothing to play
    // instead of the block before.
    out.pcm_samples = 0;
    if (m.in_channels == 0 || m.out_channels == 0) return;
    if (out.has_status(OS_BITSTREAM_OK)) {
        // A bitstream is handed on exactly as it was gathered, without volume, meter or any other
        // function.
        out.pcm_buffer = m.block.data();
        out.pcm_samples = m.block_samples;
        return;
    }
    const std::uint32_t oc = m.out_channels, ob = m.out_bytes;
    if (m.converted) {
        for (int i = MIX_CROSSFADER; i < MIX_FUNCTION_COUNT; ++i) {
            if (!(m.active_mask & (1u << i)) || !fn(i).process) continue;
            fn(i).process(m);
            if (m.samples == 0) return;
        }
    }
    std::uint32_t n;
    if (m.converted) {
        n = m.samples;
        const std::size_t need = std::size_t{n} * ob;
        if (m.out_block.size() < need) m.out_block.resize(need);
        write_block(m.out_block.data(), m.fbuf.data(), n, ob, m.out_float);
    } else {
        n = m.block_samples;
        const std::uint32_t ib = m.in_bytes;
        const std::size_t need = std::size_t{n} * ob;
        if (m.out_block.size() < need) m.out_block.resize(need);
        if (ib == ob) {
            std::memcpy(m.out_block.data(), m.block.data(), need);
        } else {
            const int shift = 8 * (int(ob) - int(ib));
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::int64_t v = read_int(m.block.data() + std::size_t{i} * ib, ib);
                // From 8 to 16 bits a sample is multiplied by 256, and from 24 to 16 it is shifted
                // right by 8, which rounds down. Widening multiplies because shifting a negative
                // value left was undefined before C++20.
                const std::int64_t w = shift >= 0 ? v * (std::int64_t{1} << shift) : (v >> -shift);
                std::uint8_t* p = m.out_block.data() + std::size_t{i} * ob;
                if (ob == 1) {
                    p[0] = static_cast<std::uint8_t>(w + 128);
                } else {
                    for (std::uint32_t b = 0; b < ob; ++b)
                        p[b] = static_cast<std::uint8_t>(
                            (static_cast<std::uint64_t>(w) >> (8 * b)) & 0xFF);
                }
            }
        }
    }
    m.out_samples = n - n % oc;
    const bool shown = has_bits(cfg::Displaymode, 2);
    // The levels are needed without a visible meter too, for the silence detector and the
    // crossfade's own limit. If nobody wants them, the 16-bit copy of the block is saved.
    const bool meter = shown || get(cfg::SoundLimitVol) != 0 ||
                       (m.main && crossfade_config_published(*m.main).limit > 0);
    // The bands are only worth their transform while a display draws them.
    const bool analyser = analyser_shown();
    if (meter || analyser) block_as16(m, m.out_samples);
    band_values bands;
    if (analyser) bands = analyser_compute(m.meter16, static_cast<int>(oc));
    level_values levels;
    if (meter) levels = feed_meter(m);
    // The display gets the block's values in one piece: the levels only while the meter shows.
    if ((meter && shown) || analyser)
        the_level_board().publish_block(meter && shown ? &levels : nullptr,
                                        analyser ? &bands : nullptr);
    // Runs after the levels are measured and before the block is handed out, since it may
    // overwrite the output bytes with silence. Input that is marked as silence itself is left out,
    // so it does not count towards the end of a song.
    if (meter && !(m.input && (m.input->decoder.flags & DI_SILENCE))) silence_detector(m, place);
    // The output gets a pointer into the frame's own buffer, not a copy. It has to be used before
    // the next block is written there or the frame is set up again.
    out.pcm_buffer = m.out_block.data();
    out.pcm_samples = m.out_samples;
    if (m.main) {
        m.main->out_block = m.out_block.data();
        m.main->out_size = m.out_samples * ob;
    }
}

void mixer_shift_rest(mixer_frame& m) {
    // The tail moves to the front, where convert_block appends the next block: with 5000 samples
    // and 1200 kept, samples 3800 to 4999 go to 0. The ranges can overlap, hence memmove.
    if (m.rest && m.rest <= m.samples)
        std::memmove(m.fbuf.data(), m.fbuf.data() + (m.samples - m.rest), m.rest * sizeof(float));
}

void mixer_end_block(mixer_frame& m) {
    // Has to come before samples is changed, because the place of the tail is counted from the old
    // end.
    mixer_shift_rest(m);
    m.block_samples = 0;
    m.samples = m.rest;
}

void mixer_input_ended(mixer_frame& m) {
    // Holds for the next stage 1 only, which clears the mark when it ends.
    m.input_ended = true;
}

bool mixer_holds_samples(const mixer_frame* m) {
    if (!m) return false;
    // After a reset the converter's history is dropped with the next block, not given out.
    const speed_state& st = m->speed;
    return st.converting && !st.reset && st.converter.holds();
}

void mixer_reset(mixer_frame* m) {
    if (!m) return;
    m->block_samples = 0;
    m->samples = 0;
    m->rest = 0;
    m->input_ended = false;
    // The limiter is shared by all frames: its reset keeps the gains while a crossfade runs, but
    // drops the fade from the last block for everyone.
    limiter_init(m, MXI_RESET);
    speed_init(m, MXI_RESET);
    bass_init(m, MXI_RESET);
    surround_init(m, MXI_RESET);
}

mixer_reports_taken mixer_take_reports(mixer_main& main) {
    mixer_reports_taken r;
    // Reading and clearing are one step, so a report that arrives meanwhile is either taken now or
    // left for the next call, never lost. A position means something only if its bit is set.
    r.bits = main.reports.exchange(0, std::memory_order_acquire);
    if (r.bits) {
        r.near_end_at = main.near_end_at.load(std::memory_order_relaxed);
        r.fade_at = main.fade_at.load(std::memory_order_relaxed);
    }
    return r;
}

}  // namespace korvane
