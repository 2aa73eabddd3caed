#pragma once
// A one-word lock taken with a timeout. The word is 0 for "no lock" (acquire and release do
// nothing), a positive identity when free, and has its top bit set while held.
#include <atomic>
#include <cstdint>

namespace korvane {

inline constexpr int LOCK_ERR_NULL = -801;
inline constexpr int LOCK_ERR_TIMEOUT = -804;
inline constexpr std::uint32_t SOFT_LOCK_HELD = 0x80000000u;
// Set on a held lock while someone polls for it; cleared when a waiter takes it or gives up.
inline constexpr std::uint32_t SOFT_LOCK_WAITED = 0x40000000u;
inline constexpr int SOFT_LOCK_DEFAULT_TIMEOUT_MS = 2000;

struct soft_lock {
    std::atomic<std::uint32_t> word{0};
};

// Gives the lock a new identity (free).
void soft_lock_init(soft_lock* lock);
// 0 when taken (or when the lock is 0 and there is nothing to take), LOCK_ERR_NULL for a null
// pointer, LOCK_ERR_TIMEOUT when it stayed held. A negative timeout means 2000 ms. Taken with
// compare-and-swap; polls every 10 ms; a timeout below 10 ms only yields once.
int soft_lock_acquire(soft_lock* lock, int timeout_ms);
// True while someone polls for the lock. A holder that takes the lock back to back steps
// aside when it is set: a polling waiter would otherwise only ever find the lock taken.
bool soft_lock_contended(const soft_lock* lock);
// Clears the held bit. Only the holder may call it (see soft_lock_guard).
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
