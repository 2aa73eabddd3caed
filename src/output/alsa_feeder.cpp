#include "output/alsa_feeder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/clock.h"

namespace korvane {

namespace {

// One piece handed to ALSA: about 10 ms of sound.
constexpr unsigned kPieceMs = 10;
// A clock-paced device is kept at most this far ahead of real time.
constexpr std::uint64_t kClockLeadMs = 40;
// ... and this far while it is not yet known whether the device keeps time.
constexpr std::uint64_t kUnknownLeadMs = 150;
// Writes after which a device that never reports a delay counts as clockless.
constexpr int kClocklessAfter = 3;

}  // namespace

alsa_feeder::~alsa_feeder() {
    end();
}

void alsa_feeder::begin(const feeder_format& f, source src) {
    end();
    fmt_ = f;
    src_ = std::move(src);
    {
        std::lock_guard lock(mutex_);
        quit_ = false;
        finished_ = false;
    }
    draining_.store(false);
    fed_.store(0);
    clockless_.store(false);
    thread_ = std::thread([this] { run(); });
}

void alsa_feeder::end() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void alsa_feeder::finish(unsigned timeout_ms) {
    if (!thread_.joinable()) return;
    {
        std::unique_lock lock(mutex_);
        draining_.store(true, std::memory_order_release);
        playing_.store(true, std::memory_order_release);
        cv_.notify_all();
        cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return finished_; });
    }
    end();
}

void alsa_feeder::set_playing(bool on) {
    {
        std::lock_guard lock(mutex_);
        playing_.store(on, std::memory_order_release);
    }
    cv_.notify_all();
}

void alsa_feeder::apply_gain(std::uint8_t* p, std::uint32_t bytes) const {
    const float g = gain();
    if (g >= 0.9999f) return;
    switch (fmt_.sample) {
        case platform::alsa_sample::s16:
            for (std::uint32_t i = 0; i + 1 < bytes; i += 2) {
                std::int16_t v;
                std::memcpy(&v, p + i, 2);
                v = static_cast<std::int16_t>(std::lrint(v * g));
                std::memcpy(p + i, &v, 2);
            }
            break;
        case platform::alsa_sample::s32:
            for (std::uint32_t i = 0; i + 3 < bytes; i += 4) {
                std::int32_t v;
                std::memcpy(&v, p + i, 4);
                v = static_cast<std::int32_t>(std::llrint(static_cast<double>(v) * g));
                std::memcpy(p + i, &v, 4);
            }
            break;
        case platform::alsa_sample::f32:
            for (std::uint32_t i = 0; i + 3 < bytes; i += 4) {
                float v;
                std::memcpy(&v, p + i, 4);
                v *= g;
                std::memcpy(p + i, &v, 4);
            }
            break;
        case platform::alsa_sample::s24_3:
            for (std::uint32_t i = 0; i + 2 < bytes; i += 3) {
                std::int32_t v = static_cast<std::int32_t>((std::uint32_t{p[i]} << 8) |
                                                           (std::uint32_t{p[i + 1]} << 16) |
                                                           (std::uint32_t{p[i + 2]} << 24)) >>
                                 8;
                v = static_cast<std::int32_t>(std::lrint(v * g));
                p[i] = static_cast<std::uint8_t>(v);
                p[i + 1] = static_cast<std::uint8_t>(v >> 8);
                p[i + 2] = static_cast<std::uint8_t>(v >> 16);
            }
            break;
        case platform::alsa_sample::u8:
            for (std::uint32_t i = 0; i < bytes; ++i)
                p[i] = static_cast<std::uint8_t>(128 + std::lrint((p[i] - 128) * g));
            break;
    }
}

void alsa_feeder::run() {
    const unsigned fb = std::max(pcm_.frame_bytes(), 1u);
    const std::uint32_t piece = std::max<std::uint32_t>(fmt_.rate * kPieceMs / 1000, 1) * fb;
    std::vector<std::uint8_t> buf(piece);
    int no_delay_writes = 0;
    std::uint64_t clock_base = 0, clock_frames = 0;
    bool was_playing = false;
    for (;;) {
        if (drop_.exchange(false, std::memory_order_acq_rel)) {
            pcm_.drop();
            was_playing = false;
        }
        {
            std::unique_lock lock(mutex_);
            if (!quit_ && !playing_.load(std::memory_order_acquire)) {
                // A stop only stops the feeding: the device plays out the little it holds
                // and runs dry (recovered at the next write). Pausing and resuming a sound
                // server's stream lost sound at the resume.
                was_playing = false;
                cv_.wait_for(lock, std::chrono::milliseconds(50));
                continue;
            }
            if (quit_) break;
        }
        if (!was_playing) {
            was_playing = true;
            clock_base = platform::clock_ms();
            clock_frames = 0;
        }
        const std::uint32_t n = src_(buf.data(), piece);
        if (n == 0 && draining_.load(std::memory_order_acquire)) {
            pcm_.drain(500);
            break;
        }
        if (n == 0) {
            platform::sleep_ms(kPieceMs / 2);
            continue;
        }
        apply_gain(buf.data(), n);
        const unsigned long frames = n / fb;
        unsigned long done = 0;
        const std::uint64_t started = platform::clock_ms();
        while (done < frames) {
            const long w = pcm_.write(buf.data() + done * fb, frames - done, 100);
            if (w < 0) break;  // the device is gone: the sound is dropped, the song goes on
            if (w == 0) {
                // No room for a long time: the device stands still; drop this piece.
                if (platform::clock_ms() - started > 500) break;
                std::lock_guard lock(mutex_);
                if (quit_) break;
                continue;
            }
            done += static_cast<unsigned long>(w);
        }
        fed_.fetch_add(frames, std::memory_order_relaxed);
        clock_frames += frames;
        const long d = pcm_.delay();
        if (!clockless_.load(std::memory_order_relaxed)) {
            // A device that holds nothing tells, once it runs or has been given more than it
            // could hold: before its start a sound server reports no delay as well.
            if (pcm_.running() || clock_frames > fmt_.rate / 4)
                no_delay_writes = d <= 0 ? no_delay_writes + 1 : 0;
            if (no_delay_writes >= kClocklessAfter)
                clockless_.store(true, std::memory_order_relaxed);
        }
        const bool clockless = clockless_.load(std::memory_order_relaxed);
        if (!clockless && d > 0) {
            // A device that plays holds the feeder back itself: the clock only keeps watch
            // from what it holds now on.
            clock_base = platform::clock_ms();
            clock_frames = static_cast<std::uint64_t>(d);
        }
        // Until the device has shown what it is, the clock keeps the feeder from running far
        // ahead of the writer.
        const std::uint64_t lead = clockless ? kClockLeadMs : kUnknownLeadMs;
        const std::uint64_t due_ms = clock_frames * 1000 / std::max(fmt_.rate, 1u);
        const std::uint64_t now = platform::clock_ms() - clock_base;
        if (due_ms > now + lead) platform::sleep_ms(static_cast<unsigned>(due_ms - now - lead));
    }
    std::lock_guard lock(mutex_);
    finished_ = true;
    cv_.notify_all();
}

}  // namespace korvane
