#pragma once
// A lock taken with a timeout. Its word is 0 for "no lock" (acquire and release do nothing), a
// positive identity when free, and has its top bit set while held. A caller that finds it held
// blocks until the holder releases it or the timeout passes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace korvane {

inline constexpr int LOCK_ERR_NULL = -801;
inline constexpr int LOCK_ERR_TIMEOUT = -804;
inline constexpr std::uint32_t SOFT_LOCK_HELD = 0x80000000u;
// Set while someone waits for the lock; cleared when the last waiter takes it or gives up.
inline constexpr std::uint32_t SOFT_LOCK_WAITED = 0x40000000u;
inline constexpr int SOFT_LOCK_DEFAULT_TIMEOUT_MS = 2000;
// Timeouts count in whole steps of this length; a shorter one does not wait at all.
inline constexpr int SOFT_LOCK_STEP_MS = 10;

struct soft_lock {
    std::atomic<std::uint32_t> word{0};
    // Waiters sleep on `released` until a release wakes them; `waiters` (under `mutex`)
    // counts them, so the last one to leave clears the waited mark.
    std::mutex mutex;
    std::condition_variable released;
    std::uint32_t waiters = 0;
};

// Gives the lock a new identity (free).
void soft_lock_init(soft_lock* lock);
// 0 when taken (or when the lock is 0 and there is nothing to take), LOCK_ERR_NULL for a null
// pointer, LOCK_ERR_TIMEOUT when it stayed held. A negative timeout means 2000 ms. A held lock
// is waited for timeout_ms rounded down to whole steps; below one step the caller only
// yields once.
int soft_lock_acquire(soft_lock* lock, int timeout_ms);
// One attempt that never waits nor yields: 0, LOCK_ERR_NULL or LOCK_ERR_TIMEOUT.
int soft_lock_try(soft_lock* lock);
// True while someone waits for the lock. A holder that takes the lock back to back steps
// aside when it is set: otherwise a waiter woken by the release could find it taken again.
bool soft_lock_contended(const soft_lock* lock);
// Clears the held bit and wakes the waiters. Only the holder may call it (see
// soft_lock_guard).
void soft_lock_release(soft_lock* lock);
void soft_lock_destroy(soft_lock* lock);

// Holds a soft_lock for a scope; releases only what it took.
class soft_lock_guard {
  public:
    soft_lock_guard(soft_lock* lock, int timeout_ms)
        : lock_(lock), result_(soft_lock_acquire(lock, timeout_ms)) {}
    ~soft_lock_guard() { unlock(); }
    soft_lock_guard(const soft_lock_guard&) = delete;
    soft_lock_guard& operator=(const soft_lock_guard&) = delete;
    bool owns() const { return result_ == 0; }
    int result() const { return result_; }
    void unlock() {
        if (result_ == 0 && lock_) soft_lock_release(lock_);
        result_ = LOCK_ERR_TIMEOUT;
    }

  private:
    soft_lock* lock_;
    int result_;
};

}  // namespace korvane
