#include "output/alsa_feeder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/clock.h"
#include "platform/thread.h"

namespace korvane {

namespace {

// Below this a looping buffer plays on through what it holds.
constexpr unsigned kDryMs = 15;
constexpr std::uint64_t kQueuedMask = (std::uint64_t{1} << 24) - 1;
// A device that swallows sound is kept this far ahead of the clock; it wakes the feeder at
// half of it.
constexpr unsigned kClocklessLeadMs = 80;
// A device that swallows sound has no clock to keep: while the writer is late it waits this
// long for new sound rather than play silence, so a busy machine leaves no gap in what it
// writes. Past this the writer is waiting on the play position (the end of a song, a full
// ring after a resync), and the looping buffer goes round as on a card.
constexpr unsigned kClocklessHoldMs = 400;
// Writes after which a device that never reports a delay counts as clockless.
constexpr int kClocklessAfter = 3;
// The longest wait for a source that had nothing although the device wanted sound.
constexpr unsigned kRetryMs = 20;
constexpr unsigned kMaxSleepMs = 100;
// The longest wait for room in a device; it is asked again after that.
constexpr int kRoomWaitMs = 200;
constexpr unsigned kDrainWaitMs = 1000;
// The most a single write of the feeder takes on.
constexpr unsigned kMaxPieceMs = kFeederBufferMs;
// A sound server's delay is its estimate, and on a busy machine the estimate runs ahead of
// what its sink really played: a pause keeps this much more than the delay it was told, so a
// resume plays a few milliseconds twice rather than skip them.
constexpr unsigned kPauseOverlapMs = 20;

}  // namespace

std::vector<int> feeder_route(const std::vector<unsigned>& source,
                              const std::vector<unsigned>& device) {
    if (device.empty() || device == source) return {};
    std::vector<int> route(device.size(), -1);
    for (std::size_t i = 0; i < device.size(); ++i) {
        const auto at = std::find(source.begin(), source.end(), device[i]);
        if (at != source.end()) route[i] = static_cast<int>(at - source.begin());
    }
    return route;
}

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
    forget();
    thread_ = std::thread([this] {
        platform::name_current_thread("kv-sound");
        // The device starves whenever this thread waits behind busy ones: it runs at the
        // output timer thread's raised priority (where the system allows it).
        platform::set_current_thread_priority(platform::ThreadPriority::above_normal);
        run();
    });
}

void alsa_feeder::end() {
    std::lock_guard join_lock(join_mutex_);
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    wake_.signal();
    thread_.join();
}

void alsa_feeder::restart() {
    if (thread_.joinable() || !src_ || !pcm_.is_open()) return;
    // A drained device stands still until it is prepared again.
    pcm_.drop(true);
    begin(fmt_, src_);
}

void alsa_feeder::finish(unsigned timeout_ms) {
    if (!thread_.joinable()) return;
    {
        std::unique_lock lock(mutex_);
        draining_.store(true, std::memory_order_release);
        playing_.store(true, std::memory_order_release);
        cv_.notify_all();
        wake_.signal();
        cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                     [this] { return finished_ || quit_; });
    }
    end();
}

void alsa_feeder::set_playing(bool on) {
    {
        std::lock_guard lock(mutex_);
        playing_.store(on, std::memory_order_release);
    }
    cv_.notify_all();
    wake_.signal();
}

void alsa_feeder::request_drop() {
    {
        std::lock_guard lock(mutex_);
        drop_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
    wake_.signal();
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

void alsa_feeder::apply_route(std::uint8_t* p, std::uint32_t bytes) {
    const std::size_t channels = fmt_.route.size();
    const std::uint32_t fb = pcm_.frame_bytes();
    if (channels == 0 || fb == 0 || fb % channels != 0) return;
    const std::size_t sample = fb / channels;
    route_frame_.resize(fb);
    for (std::uint32_t at = 0; at + fb <= bytes; at += fb) {
        std::memcpy(route_frame_.data(), p + at, fb);
        for (std::size_t c = 0; c < channels; ++c) {
            const int from = fmt_.route[c];
            if (from >= 0 && static_cast<std::size_t>(from) < channels)
                std::memcpy(p + at + c * sample, route_frame_.data() + from * sample, sample);
            else
                // Silence of the sample's kind: unsigned 8-bit sound is silent at its middle.
                std::memset(p + at + c * sample,
                            fmt_.sample == platform::alsa_sample::u8 ? 0x80 : 0, sample);
        }
    }
}

void alsa_feeder::publish_queued(std::uint64_t at_ms, std::uint64_t frames) {
    queued_.store((at_ms << 24) | std::min(frames, kQueuedMask), std::memory_order_release);
}

std::uint64_t alsa_feeder::queued_frames() const {
    const std::uint64_t q = queued_.load(std::memory_order_acquire);
    const std::uint64_t frames = q & kQueuedMask, at = q >> 24;
    const std::uint64_t now = platform::clock_ms();
    const std::uint64_t gone = now > at ? (now - at) * std::max(fmt_.rate, 1u) / 1000 : 0;
    return frames > gone ? frames - gone : 0;
}

void alsa_feeder::forget() {
    history_fill_ = 0;
    history_at_ = 0;
    replay_.clear();
    replay_at_ = 0;
    held_since_drop_ = 0;
}

void alsa_feeder::remember(const std::uint8_t* p, std::uint32_t bytes) {
    const std::size_t cap = history_.size();
    if (cap == 0) return;
    if (bytes >= cap) {
        std::memcpy(history_.data(), p + (bytes - cap), cap);
        history_at_ = 0;
        history_fill_ = cap;
        return;
    }
    const std::size_t first = std::min<std::size_t>(bytes, cap - history_at_);
    std::memcpy(history_.data() + history_at_, p, first);
    std::memcpy(history_.data(), p + first, bytes - first);
    history_at_ = (history_at_ + bytes) % cap;
    history_fill_ = std::min(cap, history_fill_ + bytes);
}

void alsa_feeder::hold_back() {
    if (held_since_drop_ == 0) return;
    const unsigned fb = std::max(pcm_.frame_bytes(), 1u);
    const long d = pcm_.delay();
    // A device that tells what it still holds is emptied and its sound kept here: a sound
    // server's stream held still loses part of what its sink had mixed ahead when the
    // machine is busy, so the resume would skip it. Only a device that cannot tell is left
    // to hold still with its sound itself.
    if (d <= 0) {
        paused_ = pcm_.pause(true);
        return;
    }
    // The newest `d` frames written are still unheard: they, with the overlap before them,
    // go before whatever was still waiting to be played again.
    const std::uint64_t overlap = std::uint64_t{kPauseOverlapMs} * std::max(fmt_.rate, 1u) / 1000;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(
        (static_cast<std::uint64_t>(d) + overlap) * fb, history_fill_ / fb * fb));
    std::vector<std::uint8_t> again(n);
    const std::size_t cap = history_.size();
    const std::size_t from = (history_at_ + cap - n) % cap;
    const std::size_t first = std::min(n, cap - from);
    std::memcpy(again.data(), history_.data() + from, first);
    std::memcpy(again.data() + first, history_.data(), n - first);
    again.insert(again.end(), replay_.begin() + static_cast<std::ptrdiff_t>(replay_at_),
                 replay_.end());
    pcm_.drop(true);
    forget();
    queued_.store(0, std::memory_order_release);
    replay_ = std::move(again);
}

std::uint32_t alsa_feeder::take(std::uint8_t* buf, std::uint32_t max, feeder_take how,
                                std::uint32_t& fresh) {
    std::uint32_t got = 0;
    if (replay_at_ < replay_.size()) {
        got = static_cast<std::uint32_t>(std::min<std::size_t>(max, replay_.size() - replay_at_));
        std::memcpy(buf, replay_.data() + replay_at_, got);
        replay_at_ += got;
        if (replay_at_ >= replay_.size()) {
            replay_.clear();
            replay_at_ = 0;
        }
    }
    const std::uint32_t old = got;
    while (got < max) {
        const std::uint32_t n = src_(buf + got, max - got, how);
        if (n == 0) break;
        got += n;
    }
    fresh = got - old;
    apply_gain(buf + old, fresh);
    apply_route(buf + old, fresh);
    return got;
}

void alsa_feeder::run() {
    const unsigned fb = std::max(pcm_.frame_bytes(), 1u);
    const std::uint64_t rate = std::max(fmt_.rate, 1u);
    const auto ms_of = [rate](std::uint64_t frames) { return frames * 1000 / rate; };
    const auto frames_of = [rate](std::uint64_t ms) { return ms * rate / 1000; };
    const std::uint64_t buffer_frames =
        pcm_.buffer_frames() ? pcm_.buffer_frames() : frames_of(kFeederBufferMs);
    // A device that plays is given sound in pieces of at least its period, when it asks.
    const std::uint64_t min_piece = std::clamp<std::uint64_t>(
        pcm_.period_frames() ? pcm_.period_frames() : frames_of(kFeederPeriodMs), 1,
        buffer_frames / 2 ? buffer_frames / 2 : 1);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(frames_of(kMaxPieceMs) + 1) * fb);
    // A sound server's delay also counts what its sink has mixed ahead: the copy holds
    // twice the device buffer.
    history_.assign(static_cast<std::size_t>(2 * buffer_frames + frames_of(kMaxPieceMs)) * fb, 0);
    int no_delay_writes = 0;
    // Frames still ahead of what is heard, as of clock_base.
    std::uint64_t clock_base = 0, clock_frames = 0;
    bool was_playing = false;
    // When the source last gave new sound.
    std::uint64_t last_fresh_ms = 0;
    const auto ahead_frames = [&] {
        const std::uint64_t gone = frames_of(platform::clock_ms() - clock_base);
        return clock_frames > gone ? clock_frames - gone : 0;
    };
    const auto rest = [this](std::uint64_t ms) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::milliseconds(std::clamp<std::uint64_t>(ms, 1, kMaxSleepMs)),
                     [this] {
                         return quit_ || drop_.load(std::memory_order_acquire) ||
                                !playing_.load(std::memory_order_acquire);
                     });
    };
    for (;;) {
        wake_.clear();
        if (drop_.exchange(false, std::memory_order_acq_rel)) {
            // Only a device that holds sound is dropped: one that writes a file would start
            // it over.
            if (held_since_drop_ > 0) pcm_.drop(!clockless_.load(std::memory_order_relaxed));
            paused_ = false;
            forget();
            queued_.store(0, std::memory_order_release);
            was_playing = false;
        }
        {
            std::unique_lock lock(mutex_);
            if (quit_) break;
            if (!playing_.load(std::memory_order_acquire)) {
                if (was_playing) {
                    was_playing = false;
                    if (!clockless_.load(std::memory_order_relaxed)) {
                        lock.unlock();
                        hold_back();
                    }
                    continue;
                }
                cv_.wait_for(lock, std::chrono::milliseconds(500), [this] {
                    return quit_ || playing_.load(std::memory_order_acquire) ||
                           drop_.load(std::memory_order_acquire);
                });
                continue;
            }
        }
        if (!was_playing) {
            was_playing = true;
            clock_base = platform::clock_ms();
            last_fresh_ms = clock_base;
            clock_frames = 0;
            if (paused_) {
                paused_ = false;
                if (!pcm_.pause(false)) {
                    pcm_.drop(true);
                    forget();
                } else {
                    const long d = pcm_.delay();
                    if (d > 0) clock_frames = static_cast<std::uint64_t>(d);
                }
            }
        }
        const bool clockless = clockless_.load(std::memory_order_relaxed);
        const bool draining = draining_.load(std::memory_order_acquire);
        std::uint64_t ahead = ahead_frames();
        std::uint64_t want = 0;
        if (clockless) {
            // Nothing holds the feeder back but the clock: a piece whenever the device is
            // down to half its lead.
            const std::uint64_t lead = frames_of(kClocklessLeadMs);
            if (ahead > lead / 2 && !draining) {
                rest(ms_of(ahead - lead / 2));
                continue;
            }
            want = lead - std::min(ahead, lead);
        } else {
            const long room = pcm_.avail();
            want = room > 0 ? static_cast<std::uint64_t>(room) : 0;
            // Sound is added when the device asks for a period, in one piece: topping it up
            // at every look would wake this thread and the sound server far more often.
            if (want < min_piece && !draining && replay_at_ >= replay_.size()) {
                if (room < 0) {
                    rest(kRetryMs);
                } else {
                    pcm_.wait_room(kRoomWaitMs, wake_.fd());
                }
                continue;
            }
        }
        want = std::min<std::uint64_t>(want, frames_of(kMaxPieceMs));
        if (want == 0) {
            rest(kRetryMs);
            continue;
        }
        // Counted as queued before the source lets go of it, so no one who looks in between
        // finds it neither in the source nor in the device.
        publish_queued(platform::clock_ms(), ahead + want);
        std::uint32_t fresh = 0;
        std::uint32_t n =
            take(buf.data(), static_cast<std::uint32_t>(want * fb), feeder_take::written, fresh);
        if (n == 0 && draining) {
            pcm_.drain(kDrainWaitMs);
            break;
        }
        if (n == 0 && ms_of(ahead) < kDryMs && !clockless) {
            // The device's own count decides: the clock only estimates between writes.
            const long d = pcm_.delay();
            if (d > 0) ahead = static_cast<std::uint64_t>(d);
        }
        if (n == 0 && ms_of(ahead) < kDryMs && clockless && !draining &&
            platform::clock_ms() - last_fresh_ms < kClocklessHoldMs) {
            // The device waits: it counts as holding its lead, so the writer's look at the
            // fill does not take it for run dry and put its write position back.
            publish_queued(platform::clock_ms(), frames_of(kClocklessLeadMs));
            rest(kRetryMs);
            continue;
        }
        if (n == 0 && ms_of(ahead) < kDryMs) {
            // Nothing new while the device runs dry: a looping buffer goes round.
            n = take(buf.data(), static_cast<std::uint32_t>(std::min(want, frames_of(kDryMs)) * fb),
                     feeder_take::keep_moving, fresh);
        }
        n -= n % fb;
        if (n == 0) {
            // Nothing to play: the writer fills the source again in the meantime; look again
            // well before the device runs dry.
            const std::uint64_t left = ms_of(ahead);
            rest(std::min<std::uint64_t>(left > kDryMs ? (left - kDryMs) / 4 : 1, kRetryMs));
            continue;
        }
        const unsigned long frames = n / fb;
        unsigned long done = 0;
        const std::uint64_t started = platform::clock_ms();
        while (done < frames) {
            const long w = pcm_.write(buf.data() + done * fb, frames - done, 20);
            if (w < 0) break;  // the device is gone: the sound is dropped, the song goes on
            if (w == 0) {
                // No room for a long time: the device stands still; drop the rest.
                if (platform::clock_ms() - started > 500) break;
                std::lock_guard lock(mutex_);
                if (quit_) break;
                continue;
            }
            done += static_cast<unsigned long>(w);
        }
        remember(buf.data(), static_cast<std::uint32_t>(done * fb));
        held_since_drop_ += done;
        fed_.fetch_add(fresh / fb, std::memory_order_relaxed);
        if (fresh > 0) last_fresh_ms = platform::clock_ms();
        clock_frames = ahead + done;
        clock_base = platform::clock_ms();
        const long d = pcm_.delay();
        if (!clockless) {
            // A device that holds nothing tells, once it runs or has been given more than it
            // could hold: before its start a sound server reports no delay as well.
            if (pcm_.running() || held_since_drop_ > buffer_frames)
                no_delay_writes = d <= 0 ? no_delay_writes + 1 : 0;
            if (no_delay_writes >= kClocklessAfter)
                clockless_.store(true, std::memory_order_relaxed);
            // A device that plays tells what it still holds; the clock only keeps watch from
            // there on.
            if (!clockless_.load(std::memory_order_relaxed) && d > 0)
                clock_frames = static_cast<std::uint64_t>(d);
        }
        publish_queued(clock_base, clock_frames);
    }
    std::lock_guard lock(mutex_);
    finished_ = true;
    cv_.notify_all();
}

}  // namespace korvane
