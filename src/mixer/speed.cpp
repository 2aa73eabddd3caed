// Speed (with the sample-rate conversion to the output rate) and speed seek.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "input/input.h"
#include "mixer/effects.h"
#include "output/output.h"
#include "sched/messages.h"

namespace korvane {

namespace {

// Plays the block at another speed and converts the sample rate in the same pass, by stepping
// through the input with one fractional read position. speed_set keeps the setting within the
// limits of the unit in use, and speed_check tells whether there is work. speed_init sizes the
// buffer per frame, and speed_process reads from it, carrying the last input frame and the
// position into the next block. Speed seek sits on top: it remembers the speed it started from and
// asks for base plus offset through mixer_control. The atomics hold what the last frame told, for
// calls that come without one.
constexpr speed_limits kPercent{50, 999, SPEED_DEFAULT_PERCENT};
constexpr speed_limits kTenths{500, 9999, SPEED_DEFAULT_TENTHS};
constexpr std::uint32_t kMinBlock = 1152;
constexpr std::uint32_t kHintRateFloor = 22050;
// One timer tick is about 1/141.85 s; the hint counts the blocks of a tick, plus one.
constexpr double kTickSeconds = 0.0070495605;
// A read step below this would turn one block into an unbounded amount of output.
constexpr double kMinRatio = 1.0 / 256.0;
constexpr std::int32_t kSeekMax = 890;
constexpr std::int32_t kSeekHoldFirst = 35;
constexpr std::int32_t kSeekHoldNext = 20;
constexpr std::int32_t kSeekHoldDecay = 2;
constexpr std::int32_t kSeekDecay = -25;
constexpr std::int32_t kSeekMuteBlocks = 48;

// Words shared by the frames and the setting changes of any thread: each is an atomic of its
// own, and none needs to agree with another at every moment.
// The unit last seen in the mixer flags word, and whether a value has been converted into
// it since it changed (a value is multiplied or divided by 10 only once per change).
std::atomic<bool> g_tenths{false};
std::atomic<bool> g_converted{false};

// What the frames last told: the changes from the keys come without a frame.
std::atomic<mixer_main*> g_main{nullptr};
// The program's own record, set at start-up: it counts before any frame was set up.
std::atomic<mixer_main*> g_program{nullptr};
std::atomic<std::uint32_t> g_out_status{0};
std::atomic<bool> g_rates_differ{false};

// The speed setting at the moment a seek starts from 0, in the unit in use then; each seek value
// is added to it.
std::atomic<std::int32_t> g_seek_base{SPEED_DEFAULT_PERCENT};
std::atomic<std::int32_t> g_seek_hold{0};

speed_limits limits_of(bool tenths) {
    return tenths ? kTenths : kPercent;
}

std::uint32_t flags_word(mixer_frame* m, mixer_main*& main) {
    main = m && m->main ? m->main : g_main.load(std::memory_order_acquire);
    // Before any frame was set up (the settings at start-up) the program's own record counts.
    if (!main) main = g_program.load(std::memory_order_acquire);
    return main ? main->flags.load(std::memory_order_acquire) : 0;
}

// The buffer only grows. When memory runs out the old contents and size stay, so the caller can
// give up on this block alone.
bool resize_work(speed_state& st, std::uint64_t floats) {
    if (st.work.size() >= floats) return true;
    try {
        st.work.resize(static_cast<std::size_t>(floats));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

void mixer_attach_program(mixer_main& main) {
    g_program.store(&main, std::memory_order_release);
}

speed_limits speed_current_limits() {
    return limits_of(g_tenths.load(std::memory_order_acquire));
}

// Unknown values (null pointers, zero rates) leave what an earlier frame told in place.
void effects_note_frame(mixer_frame& m) {
    if (m.main) g_main.store(m.main, std::memory_order_release);
    if (m.output) g_out_status.store(m.output->status_bits.load(std::memory_order_acquire));
    if (m.in_rate && m.out_rate) g_rates_differ.store(m.in_rate != m.out_rate);
}

void effects_forget_frame(const mixer_frame& m) {
    mixer_main* main = m.main;
    // What the last frame told goes with it: a later check without a frame knows no rates.
    if (main && g_main.compare_exchange_strong(main, nullptr, std::memory_order_acq_rel))
        g_rates_differ.store(false);
}

mixer_frame::~mixer_frame() {
    // The partner keeps no pointer to a record that is gone.
    if (partner && partner->partner == this) partner->partner = nullptr;
    effects_forget_frame(*this);
    tone_forget_frame(*this);
}

// Speeds below the default count as the default. With def 100, speed 400 and 44100 Hz: (50 + 400)
// / 100 * 44100 / 1152 gives 172 whole blocks, 172 * 0.00705 + 1 = 2.21, so the hint is 2.
std::int32_t speed_block_hint(std::int32_t speed, std::int32_t def, std::uint32_t in_rate) {
    if (def <= 0) return 1;
    const double blocks = (double(def / 2) + double(std::max(def, speed))) / double(def) *
                          double(std::max(in_rate, kHintRateFloor)) / kMinBlock;
    const auto whole = static_cast<std::int64_t>(blocks);
    return static_cast<std::int32_t>(double(whole) * kTickSeconds + 1.0);
}

int speed_set(mixer_frame* m, int kind, std::int32_t amount) {
    mixer_main* main = nullptr;
    const std::uint32_t flags = flags_word(m, main);
    const bool tenths = (flags & MXM_SPEED_TENTHS) != 0;
    // A change of unit makes the stored value count as unconverted, so the range checks below may
    // scale it once.
    if (tenths != g_tenths.load()) {
        g_tenths.store(tenths);
        g_converted.store(false);
    }
    const speed_limits l = limits_of(tenths);
    const bool converted = g_converted.load();
    // 64 bits, so that adding a large step cannot overflow before the clamp.
    std::int64_t v = get(cfg::Speed);
    switch (kind) {
        case MXS_STEP:
            v += amount;
            break;
        case MXS_SET:
            v = amount;
            break;
        case MXS_DEFAULT:
            v = l.def;
            break;
        default:
            break;
    }
    if (tenths) {
        // A percent value meets the tenths unit: it is converted once, then only clamped.
        if (v > l.maximum)
            v = l.maximum;
        else if (v < l.minimum)
            v = converted ? l.minimum : v * 10;
    } else {
        // 1500 left over from tenths exceeds 999 and becomes 150 percent. Once converted, the same
        // 1500 is merely too large and becomes 999.
        if (v > l.maximum) v = converted ? l.maximum : v / 10;
        if (v < l.minimum) v = l.minimum;
    }
    // The scaled value can still be out of range: 20 percent becomes 200 tenths, which is raised
    // to 500 here.
    put(cfg::Speed, static_cast<std::int32_t>(std::clamp<std::int64_t>(v, l.minimum, l.maximum)));
    if (main) {
        if (tenths)
            main->flags.fetch_or(MXM_SPEED_TENTHS_SEEN, std::memory_order_acq_rel);
        else
            main->flags.fetch_and(~std::uint32_t{MXM_SPEED_TENTHS_SEEN}, std::memory_order_acq_rel);
    }
    g_converted.store(true);
    return 0;
}

// Differing rates keep the function active even at default speed, because the rate conversion
// happens in speed_process. With a frame at hand the block hint is passed on as well.
int speed_check(mixer_frame* m) {
    const speed_limits l = speed_current_limits();
    const std::int32_t speed = get(cfg::Speed);
    bool differ = g_rates_differ.load();
    if (m && m->in_rate && m->out_rate) {
        differ = m->in_rate != m->out_rate;
        std::int32_t hint = speed_block_hint(speed, l.def, m->in_rate);
        mixer_control(m, MXC_BLOCK_HINT, nullptr, &hint);
    }
    return speed != l.def || differ;
}

int speed_init(mixer_frame* m, int mode) {
    if (!m) return 1;  // the state is per frame: a frame's own set-up sizes it
    speed_state& st = m->speed;
    switch (mode) {
        case MXI_ALLOC: {
            std::uint64_t floats = 20072;
            if (m->out_channels)
                floats = std::uint64_t{m->out_channels} * 10032 + 8;
            else if (get(cfg::SoundcardChan) > 0)
                floats = std::uint64_t(get(cfg::SoundcardChan)) * 40128 / 4;
            return resize_work(st, floats) ? 1 : 0;
        }
        case MXI_PREPARE:
        case MXI_PREPARE2: {
            if (m->in_rate <= 511 || m->in_channels == 0) return 1;
            const std::uint32_t rule = samples_per_block_rule(
                m->in_rate, m->out_channels,
                static_cast<std::uint32_t>(std::max<std::int32_t>(0, get(cfg::SoundcardChan))));
            const std::uint64_t samples =
                std::max<std::uint64_t>({m->block_capacity / m->in_channels, rule, kMinBlock});
            const speed_limits l = speed_current_limits();
            const double ratio = std::max(double(l.def) / l.minimum, 2.0);
            const std::uint64_t ch = std::max(m->out_channels, m->in_channels);
            const std::uint64_t rate = std::max(m->out_rate, m->in_rate);
            const auto floats = static_cast<std::uint64_t>(ratio * double(ch * (samples + 128)) *
                                                           double(rate) / m->in_rate);
            return resize_work(st, floats) ? 1 : 0;
        }
        case MXI_RESET:
            st.reset = true;
            return 1;
        case MXI_FREE:
            std::vector<float>().swap(st.work);
            st.converter = rate_converter{};
            st.converting = false;
            st.reset = true;
            return 1;
        default:
            return 1;
    }
}

namespace {

// Puts the frames the converter gave out, when the speed left the set one, before the block's
// own output: they are the sound of the blocks before it.
void put_tail_first(mixer_frame& m, std::uint32_t off) {
    speed_state& st = m.speed;
    if (st.tail.empty()) return;
    const std::size_t add = st.tail.size();
    const std::size_t own = m.samples > off ? m.samples - off : 0;
    if (m.fbuf.size() < std::size_t{off} + add + own) m.fbuf.resize(off + add + own);
    float* at = m.fbuf.data() + off;
    std::memmove(at + add, at, own * sizeof(float));
    std::memcpy(at, st.tail.data(), add * sizeof(float));
    m.samples = static_cast<std::uint32_t>(off + add + own);
    st.tail.clear();
}

// Leaves the converter: what its filter holds goes to the tail.
void leave_converter(mixer_frame& m) {
    speed_state& st = m.speed;
    if (!st.converting) return;
    st.converting = false;
    st.reset = true;  // the interpolation starts afresh from here
    const std::uint32_t n = m.out_channels;
    const std::uint64_t room = st.converter.max_out(0);
    st.tail.resize(static_cast<std::size_t>(room * n));
    const std::uint32_t got = st.converter.drain(st.tail.data(), static_cast<std::uint32_t>(room));
    st.tail.resize(std::size_t{got} * n);
}

// The rates at the set speed, through the band-limited converter. False when it cannot run
// (the interpolation converts then).
bool convert_at_rate(mixer_frame& m, bool ended) {
    speed_state& st = m.speed;
    const std::uint32_t n = m.out_channels;
    if (!st.converter.prepare(m.in_rate, m.out_rate, n)) return false;
    if (st.reset || !st.converting) st.converter.clear();
    st.reset = false;
    st.converting = true;
    const std::uint32_t off = m.rest;
    const std::uint64_t g = m.samples > off ? (m.samples - off) / n : 0;
    if (g == 0 && !(ended && st.converter.holds())) return true;
    if (!resize_work(st, g * n)) return false;
    // The converter writes where the block was read from: the block goes to the work buffer.
    std::memcpy(st.work.data(), m.fbuf.data() + off,
                static_cast<std::size_t>(g * n) * sizeof(float));
    std::uint64_t room = st.converter.max_out(static_cast<std::uint32_t>(g));
    if (m.fbuf.size() < off + room * n) m.fbuf.resize(static_cast<std::size_t>(off + room * n));
    std::uint64_t out = st.converter.convert(st.work.data(), static_cast<std::uint32_t>(g),
                                             m.fbuf.data() + off, static_cast<std::uint32_t>(room));
    if (ended) {
        // The song's end: the filter's last samples are part of it.
        room = st.converter.max_out(0);
        if (m.fbuf.size() < off + (out + room) * n)
            m.fbuf.resize(static_cast<std::size_t>(off + (out + room) * n));
        out += st.converter.drain(m.fbuf.data() + off + out * n, static_cast<std::uint32_t>(room));
    }
    m.samples = static_cast<std::uint32_t>(off + out * n);
    return true;
}

}  // namespace

void speed_process(mixer_frame& m) {
    speed_state& st = m.speed;
    const std::uint32_t n = m.out_channels;
    if (n == 0 || m.in_rate == 0 || m.out_rate == 0) return;
    const bool ended = m.input_ended;
    const speed_limits l = speed_current_limits();
    const std::int32_t speed = std::clamp(get(cfg::Speed), l.minimum, l.maximum);
    // At the set speed the rates go through the band-limited converter; the interpolation
    // below serves the changed speeds, where its images move with the pitch anyway.
    if (speed == l.def && m.in_rate != m.out_rate && convert_at_rate(m, ended)) return;
    leave_converter(m);
    const std::uint32_t off = m.rest;
    if (m.samples <= m.rest || (speed == l.def && m.in_rate == m.out_rate)) {
        if (speed == l.def && m.in_rate == m.out_rate) st.reset = true;  // a change starts afresh
        put_tail_first(m, off);
        return;
    }
    const std::uint64_t g = (m.samples - off) / n;
    if (g == 0) {
        put_tail_first(m, off);
        return;
    }
    const double r = std::max(kMinRatio, double(speed) / l.def * double(m.in_rate) / m.out_rate);
    if (!resize_work(st, (g + 1) * n)) {
        st.reset = true;
        put_tail_first(m, off);
        return;  // the block passes at its own speed
    }
    float* s = st.work.data();
    const float* in = m.fbuf.data() + off;
    if (st.reset) {
        std::memcpy(s, in, n * sizeof(float));
        st.pos = r < 1.0 ? r * 0.5 : 0.0;
        st.reset = false;
    }
    std::memcpy(s + n, in, static_cast<std::size_t>(g * n) * sizeof(float));
    // Every output frame is p = pos + k * r: computed afresh, so the steps add up to no drift.
    const double pos = st.pos;
    const double span = double(g) - pos;
    std::uint64_t count = span > 0 ? static_cast<std::uint64_t>(std::ceil(span / r)) : 0;
    while (count > 0 && pos + double(count - 1) * r >= double(g)) --count;
    while (pos + double(count) * r < double(g)) ++count;
    const std::uint64_t need = off + count * n;
    if (m.fbuf.size() < need) m.fbuf.resize(static_cast<std::size_t>(need));
    float* o = m.fbuf.data() + off;
    for (std::uint64_t k = 0; k < count; ++k) {
        const double p = pos + double(k) * r;
        const auto i = static_cast<std::uint64_t>(p);
        const auto f = static_cast<float>(p - double(i));
        const float* a = s + i * n;
        const float* b = a + n;
        for (std::uint32_t c = 0; c < n; ++c) o[k * n + c] = a[c] * (1.0f - f) + b[c] * f;
    }
    std::memmove(s, s + g * n, n * sizeof(float));
    st.pos = pos + double(count) * r - double(g);
    m.samples = static_cast<std::uint32_t>(need);
    put_tail_first(m, off);
}

int speedseek_set(mixer_frame* m, int kind, std::int32_t amount) {
    std::uint32_t status = g_out_status.load();
    if (m && m->output) {
        std::int32_t s = 0;
        if (mixer_control(m, MXC_OUT_STATUS, nullptr, &s) >= 0)
            status = static_cast<std::uint32_t>(s);
    }
    std::int64_t v = get(mixer_speedseek);
    if (v == 0) {
        g_seek_base.store(get(cfg::Speed));
        g_seek_hold.store(kSeekHoldFirst);
    } else {
        g_seek_hold.store(amount < 1 ? kSeekHoldDecay : kSeekHoldNext);
    }
    // Only while the output is full is there decoded sound to run through faster, so only a
    // rise waits for a full output. The decay goes through on every output: an output that is
    // not full at the moment of a step would otherwise keep the raised speed for good.
    const bool rise = (kind == MXS_STEP && amount > 0) || (kind == MXS_SET && amount > v);
    if (rise && !(status & OS_FULL)) amount = 0;
    switch (kind) {
        case MXS_SET:
            v = amount;
            break;
        case MXS_DEFAULT:
            v = 0;
            break;
        case MXS_STEP:
            v += amount;
            break;
        default:
            break;
    }
    v = std::clamp<std::int64_t>(v, 0, kSeekMax);
    put(mixer_speedseek, static_cast<std::int32_t>(v));
    const bool tenths = g_tenths.load();
    std::int32_t speed = static_cast<std::int32_t>((tenths ? v * 10 : v) + g_seek_base.load());
    mixer_control(m, MXC_SET, "MIX_SPEED", &speed);
    std::int32_t mute = v != 0 ? kSeekMuteBlocks : 0;
    mixer_control(m, MXC_SET, "MIX_MUTE", &mute);
    return 0;
}

// Counts the hold down by one per call, then steps the seek value by -25. The step goes through
// mixer_control by name, so that the speed and the mute can follow the new value.
void speedseek_process(mixer_frame& m) {
    const std::int32_t hold = g_seek_hold.load();
    if (hold > 0) {
        g_seek_hold.store(hold - 1);
        return;
    }
    std::int32_t step = kSeekDecay;
    mixer_control(&m, MXC_STEP, "MIX_SPEEDSEEK", &step);
    request_refresh(REFRESH_ALL);
}

}  // namespace korvane
