/*
 * Supplies the real and fake clocks and the global pointer through which callers reach the current
 * one. Without an installed clock that pointer leads to the system clock. Waiting comes in two
 * forms: the system clock blocks on the condition variable, while the default polls through
 * sleep_ms so that a fake clock can drive it.
 */
#include "platform/clock.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace korvane::platform {

namespace {
SystemClock g_system_clock;
std::atomic<Clock*> g_clock{&g_system_clock};
}  // namespace

Clock& clock() {
    // Acquire pairs with the release in set_clock, so a thread that sees a new pointer also sees
    // the clock's finished construction.
    return *g_clock.load(std::memory_order_acquire);
}

void set_clock(Clock* c) {
    g_clock.store(c ? c : &g_system_clock, std::memory_order_release);
}

std::uint64_t SystemClock::now_us() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

void SystemClock::sleep_ms(std::uint32_t ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    // 1500 ms splits into 1 s and 500000000 ns, since nanosleep requires the nanosecond part to
    // stay below one second.
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep writes the time left into `req`, so the retry neither shortens nor
    // restarts the sleep.
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
}

bool Clock::wait_for(std::condition_variable&, std::unique_lock<std::mutex>& lock, std::uint32_t ms,
                     const std::function<bool()>& ready) {
    // `waited` adds up steps and does not read the clock. For 25 ms the sleeps are 10, 10 and 5;
    // `ready` is then checked once more under the lock before giving up.
    for (std::uint32_t waited = 0; !ready(); waited += WAIT_STEP_MS) {
        if (waited >= ms) return false;
        lock.unlock();
        sleep_ms(std::min(WAIT_STEP_MS, ms - waited));
        lock.lock();
    }
    return true;
}

bool SystemClock::wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           std::uint32_t ms, const std::function<bool()>& ready) {
    return cv.wait_for(lock, std::chrono::milliseconds(ms), ready);
}

void FakeClock::sleep_ms(std::uint32_t ms) {
    if (auto_advance_.load(std::memory_order_relaxed)) {
        advance_ms(ms);
        std::this_thread::yield();
        return;
    }
    // Wait for the test to move the clock, but never block a thread for long in real time.
    const std::uint64_t until = now_us() + std::uint64_t{ms} * 1000;
    // At most 200 naps of 0.1 ms, about 20 ms plus scheduling delay, even if the fake time never
    // moves.
    for (int i = 0; i < 200 && now_us() < until; ++i) {
        timespec req{0, 100000};  // 0.1 ms
        nanosleep(&req, nullptr);
    }
}

}  // namespace korvane::platform
