#pragma once
// The thread that stands in for a sound card's DMA: it takes sound from a driver's buffer and
// hands it to ALSA, applying the driver's volume as a software gain. When the device swallows
// sound without playing it (ALSA's "null" and "file" plugins report no delay), the thread
// keeps to the clock instead.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/alsa_pcm.h"

namespace korvane {

struct feeder_format {
    platform::alsa_sample sample = platform::alsa_sample::s16;
    unsigned channels = 2;
    unsigned rate = 44100;
};

class alsa_feeder {
  public:
    // Fills `buf` with up to `max_bytes` (whole frames) of sound; returns the bytes given,
    // 0 when there is nothing to play. Runs on the feeder thread.
    using source = std::function<std::uint32_t(std::uint8_t* buf, std::uint32_t max_bytes)>;

    alsa_feeder() = default;
    ~alsa_feeder();
    alsa_feeder(const alsa_feeder&) = delete;
    alsa_feeder& operator=(const alsa_feeder&) = delete;

    platform::alsa_pcm& pcm() { return pcm_; }
    // Starts the thread over a configured device.
    void begin(const feeder_format& f, source src);
    // Stops and joins the thread.
    void end();
    // Plays what the source still gives, lets the device play it out, then ends the thread;
    // waits at most timeout_ms.
    void finish(unsigned timeout_ms);
    bool draining() const { return draining_.load(std::memory_order_acquire); }
    void set_playing(bool on);
    // Throws away what the device still holds; done by the thread itself before its next piece.
    void request_drop() { drop_.store(true, std::memory_order_release); }
    bool playing() const { return playing_.load(std::memory_order_acquire); }
    // Linear gain, 0 to 1.
    void set_gain(float g) { gain_.store(g, std::memory_order_relaxed); }
    float gain() const { return gain_.load(std::memory_order_relaxed); }
    // Frames handed to the device since begin (for tests and measurements).
    std::uint64_t frames_fed() const { return fed_.load(std::memory_order_relaxed); }
    bool clockless() const { return clockless_.load(std::memory_order_relaxed); }

  private:
    void run();
    void apply_gain(std::uint8_t* p, std::uint32_t bytes) const;

    platform::alsa_pcm pcm_;
    feeder_format fmt_;
    source src_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool quit_ = false;
    std::atomic<bool> playing_{false};
    std::atomic<float> gain_{1.0f};
    std::atomic<std::uint64_t> fed_{0};
    std::atomic<bool> clockless_{false};
    std::atomic<bool> drop_{false};
    std::atomic<bool> draining_{false};
    bool finished_ = false;
};

}  // namespace korvane
