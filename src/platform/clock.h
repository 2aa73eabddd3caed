#pragma once
// Monotonic time and sleeping, behind an interface that tests replace with a fake clock.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace korvane::platform {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::uint64_t now_us() = 0;
    std::uint64_t now_ms() { return now_us() / 1000; }
    // Sleeps at least `ms` milliseconds; 0 only yields the processor.
    virtual void sleep_ms(std::uint32_t ms) = 0;
    // Waits on `cv` (the caller holds `lock`) until `ready()` holds or `ms` milliseconds have
    // passed; returns ready(). The system clock blocks on the condition variable, and its
    // notify ends the wait at once. This default serves clocks whose time moves only by their
    // sleeps: it looks at the condition every WAIT_STEP_MS, sleeping with `lock` let go.
    virtual bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          std::uint32_t ms, const std::function<bool()>& ready);
};

// The step of the default wait_for.
inline constexpr std::uint32_t WAIT_STEP_MS = 10;

// The clock every part of the program reads. Tests install their own with set_clock.
Clock& clock();
// nullptr restores the system clock. The caller keeps `c` alive while it is installed.
void set_clock(Clock* c);

inline std::uint64_t clock_ms() {
    return clock().now_ms();
}
inline std::uint64_t clock_us() {
    return clock().now_us();
}
inline void sleep_ms(std::uint32_t ms) {
    clock().sleep_ms(ms);
}

// CLOCK_MONOTONIC; sleeps with nanosleep, 0 becomes sched_yield.
class SystemClock final : public Clock {
  public:
    std::uint64_t now_us() override;
    void sleep_ms(std::uint32_t ms) override;
    bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::uint32_t ms,
                  const std::function<bool()>& ready) override;
};

// A clock that moves only when told to. With auto_advance a sleep moves it forward by the
// time slept (and yields), so code that sleeps in loops still makes progress in tests.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(std::uint64_t start_ms = 1000, bool auto_advance = true)
        : us_(start_ms * 1000), auto_advance_(auto_advance) {}
    std::uint64_t now_us() override { return us_.load(std::memory_order_acquire); }
    void sleep_ms(std::uint32_t ms) override;
    void advance_ms(std::uint64_t ms) { us_.fetch_add(ms * 1000, std::memory_order_acq_rel); }
    void set_ms(std::uint64_t ms) { us_.store(ms * 1000, std::memory_order_release); }
    void set_auto_advance(bool on) { auto_advance_.store(on, std::memory_order_relaxed); }

  private:
    std::atomic<std::uint64_t> us_;
    std::atomic<bool> auto_advance_;
};

// Installs a clock for the lifetime of the guard.
class ScopedClock {
  public:
    explicit ScopedClock(Clock& c) { set_clock(&c); }
    ~ScopedClock() { set_clock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace korvane::platform
