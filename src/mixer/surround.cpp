// Surround: narrowing the stereo image below 100 %, widening it above with a delayed,
// high-passed mid signal added to one side and taken from the other.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

#include "mixer/effects.h"

namespace korvane {

namespace {

// Changes the stereo width of the first two channels in place. Narrowing is plain arithmetic on
// each frame, while widening runs the mid signal through a delay and two high-pass stages whose
// rings are shared by all frames. surround_init allocates and clears these rings, surround_check
// sets the delay length, and surround_process uses both under the same mutex. Until the rings are
// allocated, widening leaves the sound unchanged.
constexpr std::int32_t kNeutral = 100;
constexpr std::uint32_t kShortRing = 2;
constexpr std::uint32_t kLateRing = 32;
constexpr std::uint32_t kMeanRing = 64;
constexpr std::uint32_t kDefaultRate = 44100;

// The widening's delay line and rings: one for all frames, so a song change or a crossfade
// does not restart it. Owner: the mixer as a whole; stage 2 on the decoding thread runs it,
// and init and check come from whichever thread changes a setting (the keys, the cycle).
// Every field is guarded by `mutex`; the output rate the check last saw is an atomic.
struct surround_state {
    std::mutex mutex;
    bool allocated = false;
    std::vector<float> delay, ring2, ring32, ring64;
    std::uint32_t delay_len = 0;
    std::uint32_t dpos = 0, p2 = 0, p32 = 0, p64 = 0;
    // The running sums are double: they add and take away the same values for hours.
    double pair_sum = 0;  // F of this and the previous frame
    double mean = 0;      // running mean of M over 64 frames
};
surround_state g_sr;
// The output rate last seen by surround_check, used when it is called without a frame.
std::atomic<std::uint32_t> g_rate{kDefaultRate};

// The caller holds the mutex. Rings and sums go to zero together: each sum stands for what its
// ring holds, and clearing one alone would leave a lasting offset.
void clear_locked() {
    std::fill(g_sr.delay.begin(), g_sr.delay.end(), 0.0f);
    std::fill(g_sr.ring2.begin(), g_sr.ring2.end(), 0.0f);
    std::fill(g_sr.ring32.begin(), g_sr.ring32.end(), 0.0f);
    std::fill(g_sr.ring64.begin(), g_sr.ring64.end(), 0.0f);
    g_sr.dpos = g_sr.p2 = g_sr.p32 = g_sr.p64 = 0;
    g_sr.pair_sum = 0;
    g_sr.mean = 0;
}

// The caller holds the mutex. The flag is set only after all four buffers exist, so a failed
// attempt is repeated on the next call.
bool allocate_locked() {
    if (g_sr.allocated) return true;
    try {
        g_sr.delay.assign(SURROUND_DELAY_MAX, 0.0f);
        g_sr.ring2.assign(kShortRing, 0.0f);
        g_sr.ring32.assign(kLateRing, 0.0f);
        g_sr.ring64.assign(kMeanRing, 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    g_sr.allocated = true;
    clear_locked();
    return true;
}

}  // namespace

// A surround of 150 gives q = 5 and 8 ms, which is 352 frames at 44100 Hz. From 310 upwards it
// stays at 23 ms, and the result never exceeds the delay buffer.
std::uint32_t surround_delay_frames(std::int32_t surround, std::uint32_t rate) {
    if (surround <= kNeutral) return 0;
    const std::int32_t q = (surround - kNeutral) / 10;
    const std::int32_t ms = q == 0 ? 4 : (q < 21 ? q + 3 : 23);
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t(ms) * rate / 1000, SURROUND_DELAY_MAX));
}

int surround_init(mixer_frame*, int mode) {
    std::lock_guard lk(g_sr.mutex);
    switch (mode) {
        case MXI_ALLOC:
            return allocate_locked() ? 1 : 0;
        case MXI_PREPARE2:
        case MXI_RESET:
            if (!allocate_locked()) return 0;
            clear_locked();
            return 1;
        case MXI_FREE:
            for (auto* v : {&g_sr.delay, &g_sr.ring2, &g_sr.ring32, &g_sr.ring64})
                std::vector<float>().swap(*v);
            // Makes surround_process return before it touches the emptied rings.
            g_sr.allocated = false;
            return 1;
        default:
            return 1;
    }
}

int surround_check(mixer_frame* m) {
    if (m && m->out_rate) g_rate.store(m->out_rate);
    const std::int32_t s = get(cfg::Surround);
    if (s == kNeutral || mixer_out_channels(m) < 2) return 0;
    const std::uint32_t len = surround_delay_frames(s, g_rate.load());
    std::lock_guard lk(g_sr.mutex);
    if (len != g_sr.delay_len) {
        g_sr.delay_len = len;
        // The old position could lie beyond a shorter delay.
        g_sr.dpos = 0;
    }
    return 1;
}

void surround_process(mixer_frame& m) {
    const std::uint32_t C = m.out_channels;
    if (C < 2 || m.samples == 0) return;
    const std::int32_t s = get(cfg::Surround);
    if (s == kNeutral) return;
    const std::uint32_t frames = m.samples / C;
    float* data = m.fbuf.data();
    if (s < kNeutral) {
        // At 0 both sides become the mid signal; at 50 the factor is 0.25 and half the width
        // remains; 100 would give 0.5, the unchanged sound.
        const float side = static_cast<float>(s * 0.005);
        for (std::uint32_t f = 0; f < frames; ++f) {
            float* p = data + std::size_t{f} * C;
            const float mid = (p[0] + p[1]) * 0.5f;
            const float d = (p[0] - p[1]) * side;
            p[0] = mid + d;
            p[1] = mid - d;
        }
        return;
    }
    std::lock_guard lk(g_sr.mutex);
    if (!g_sr.allocated) return;
    const double gain = s * 0.0025;
    const std::uint32_t len = std::min(g_sr.delay_len, SURROUND_DELAY_MAX);
    float* delay = g_sr.delay.data();
    for (std::uint32_t f = 0; f < frames; ++f) {
        float* p = data + std::size_t{f} * C;
        // The rings keep floats; the sums add exactly what the rings give back later.
        const auto F = static_cast<float>((double(p[0]) + p[1]) * gain);
        // The slot holds F from two frames ago, so the sum becomes this F plus the previous one.
        // Taking half of it from F leaves half the difference of the two, and a constant level
        // gives 0.
        g_sr.pair_sum += double(F) - g_sr.ring2[g_sr.p2];
        g_sr.ring2[g_sr.p2] = F;
        g_sr.p2 ^= 1;
        const double in = F - g_sr.pair_sum * 0.5;
        double M = in;
        if (len) {
            // Reading the slot before overwriting it gives the value from len frames ago.
            M = delay[g_sr.dpos];
            delay[g_sr.dpos] = static_cast<float>(in);
            if (++g_sr.dpos >= len) g_sr.dpos = 0;
        }
        const double O = g_sr.ring32[g_sr.p32];
        g_sr.ring32[g_sr.p32] = static_cast<float>(M);
        g_sr.p32 = (g_sr.p32 + 1) % kLateRing;
        const double N = g_sr.ring64[g_sr.p64];
        const auto m64 = static_cast<float>(M / kMeanRing);
        g_sr.ring64[g_sr.p64] = m64;
        g_sr.p64 = (g_sr.p64 + 1) % kMeanRing;
        g_sr.mean += double(m64) - N;
        // O is M from 32 frames ago, the middle of the 64-frame mean, so this removes the slow
        // part of the signal around it.
        const double X = O - g_sr.mean;
        // Adding on one side what the other loses leaves the sum of both channels as it was, apart
        // from rounding.
        p[0] = static_cast<float>(p[0] + X);
        p[1] = static_cast<float>(p[1] - X);
    }
    // An infinity or NaN would never leave a running sum again, so the filter starts over and this
    // block is silenced.
    if (!std::isfinite(g_sr.pair_sum) || !std::isfinite(g_sr.mean)) {
        clear_locked();
        std::fill(data, data + std::size_t{frames} * C, 0.0f);
    }
}

}  // namespace korvane
