#pragma once
// The thread that stands in for a sound card's DMA: it takes sound from a driver's buffer and
// hands it to ALSA, applying the driver's volume as a software gain. The device buffer is long
// (a quarter of a second), so a sound server's client wakes a few times a second, not a
// hundred; a pause or a stop throws away what the device holds at once, and a pause keeps a
// copy of it to play again when the sound goes on. When the device swallows sound without
// playing it (ALSA's "null" and "file" plugins report no delay), the thread keeps to the clock.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/alsa_pcm.h"
#include "platform/wake_event.h"

namespace korvane {

struct feeder_format {
    platform::alsa_sample sample = platform::alsa_sample::s16;
    unsigned channels = 2;
    unsigned rate = 44100;
    // For each channel of the device, the channel of the source's frames it plays (-1:
    // silence); empty when the device plays them in the source's order.
    std::vector<int> route;
};

// The route that plays sound whose channels sit at `source` positions on a device that plays
// `device` positions; empty when the orders agree.
std::vector<int> feeder_route(const std::vector<unsigned>& source,
                              const std::vector<unsigned>& device);

// How much of its sound a source gives the feeder.
enum class feeder_take {
    // What has been written.
    written,
    // The device is about to run dry and nothing new was written: a looping buffer plays on
    // through what it holds, as a card's would.
    keep_moving,
};

// The device buffer and the pieces it is set up in.
inline constexpr unsigned kFeederBufferMs = 250;
inline constexpr unsigned kFeederPeriodMs = 125;

class alsa_feeder {
  public:
    // Fills `buf` with up to `max_bytes` (whole frames) of sound; returns the bytes given,
    // 0 when there is nothing to play. Runs on the feeder thread.
    using source =
        std::function<std::uint32_t(std::uint8_t* buf, std::uint32_t max_bytes, feeder_take)>;

    alsa_feeder() = default;
    ~alsa_feeder();
    alsa_feeder(const alsa_feeder&) = delete;
    alsa_feeder& operator=(const alsa_feeder&) = delete;

    platform::alsa_pcm& pcm() { return pcm_; }
    // Starts the thread over a configured device.
    void begin(const feeder_format& f, source src);
    // Stops and joins the thread.
    void end();
    // After a finish: the played-out device is set up anew and the thread started again with
    // the format and source it had. Nothing while the thread runs.
    void restart();
    // Plays what the source still gives, lets the device play it out, then ends the thread;
    // waits at most timeout_ms.
    void finish(unsigned timeout_ms);
    bool draining() const { return draining_.load(std::memory_order_acquire); }
    void set_playing(bool on);
    // Throws away what the device still holds; done by the thread itself before its next piece.
    void request_drop();
    bool playing() const { return playing_.load(std::memory_order_acquire); }
    // Linear gain, 0 to 1.
    void set_gain(float g) { gain_.store(g, std::memory_order_relaxed); }
    float gain() const { return gain_.load(std::memory_order_relaxed); }
    // Frames of new sound handed to the device since begin (for tests and measurements).
    std::uint64_t frames_fed() const { return fed_.load(std::memory_order_relaxed); }
    bool clockless() const { return clockless_.load(std::memory_order_relaxed); }
    // Frames handed to the device and not yet heard (an estimate that runs down with the
    // clock between the feeder's wake-ups), so a driver can count them as still to play.
    std::uint64_t queued_frames() const;

  private:
    void run();
    void apply_gain(std::uint8_t* p, std::uint32_t bytes) const;
    // Puts the channels of whole frames into the device's order.
    void apply_route(std::uint8_t* p, std::uint32_t bytes);
    // Fills buf with the sound to play again first, then the source's; bytes given.
    std::uint32_t take(std::uint8_t* buf, std::uint32_t max, feeder_take how, std::uint32_t& fresh);
    void remember(const std::uint8_t* p, std::uint32_t bytes);
    // At a pause: what the device still holds is thrown away and kept to be played again.
    void hold_back();
    void forget();
    // Packs the frames ahead of what is heard with the clock reading they were counted at.
    void publish_queued(std::uint64_t at_ms, std::uint64_t frames);

    platform::alsa_pcm pcm_;
    feeder_format fmt_;
    source src_;
    std::thread thread_;
    // Taken around the join, so an exit that ends the thread while a play-out waits for it
    // does not join it twice.
    std::mutex join_mutex_;
    std::mutex mutex_;
    std::condition_variable cv_;
    // Wakes the thread out of its wait for room in the device.
    platform::wake_event wake_;
    bool quit_ = false;
    std::atomic<bool> playing_{false};
    std::atomic<float> gain_{1.0f};
    std::atomic<std::uint64_t> fed_{0};
    std::atomic<bool> clockless_{false};
    std::atomic<bool> drop_{false};
    std::atomic<bool> draining_{false};
    // The frames ahead of what is heard (low 24 bits) as of a clock reading in ms (the rest).
    std::atomic<std::uint64_t> queued_{0};
    bool finished_ = false;
    // Feeder thread only: the last sound written (a ring of twice the device buffer), and
    // what is to be played again before new sound.
    std::vector<std::uint8_t> history_;
    std::size_t history_at_ = 0, history_fill_ = 0;
    std::vector<std::uint8_t> replay_;
    std::vector<std::uint8_t> route_frame_;
    std::size_t replay_at_ = 0;
    std::uint64_t held_since_drop_ = 0;
    // The device holds still with its sound (a pause it can do itself).
    bool paused_ = false;
};

}  // namespace korvane
