#include "sched/soft_lock.h"

#include "platform/clock.h"

namespace korvane {

namespace {

constexpr std::uint32_t IDENTITY_MASK = 0x0FFFFFFFu;

std::atomic<std::uint32_t> g_identity{0};

// One attempt: true when the lock was free and is now ours, or when there is no lock at all.
// The waited mark stays as it is: only the waiters themselves keep it.
bool try_take(soft_lock* lock) {
    std::uint32_t w = lock->word.load(std::memory_order_relaxed);
    for (;;) {
        if (w == 0) return true;
        if (w & SOFT_LOCK_HELD) return false;
        if (lock->word.compare_exchange_weak(w, w | SOFT_LOCK_HELD, std::memory_order_acquire,
                                             std::memory_order_relaxed))
            return true;
    }
}

// Waits (blocking) for a held lock; `lock->mutex` is held by the caller.
bool wait_and_take(soft_lock* lock, std::unique_lock<std::mutex>& lk, std::uint32_t wait_ms) {
    ++lock->waiters;
    // Marked before the first look: a release after it sees the mark and wakes this waiter.
    lock->word.fetch_or(SOFT_LOCK_WAITED, std::memory_order_relaxed);
    const bool taken =
        platform::clock().wait_for(lock->released, lk, wait_ms, [lock] { return try_take(lock); });
    if (--lock->waiters == 0) lock->word.fetch_and(~SOFT_LOCK_WAITED, std::memory_order_relaxed);
    return taken;
}

}  // namespace

void soft_lock_init(soft_lock* lock) {
    if (!lock) return;
    std::uint32_t id;
    do {
        id = (g_identity.fetch_add(1, std::memory_order_relaxed) + 1) & IDENTITY_MASK;
    } while (id == 0);
    lock->word.store(id, std::memory_order_release);
}

int soft_lock_try(soft_lock* lock) {
    if (!lock) return LOCK_ERR_NULL;
    return try_take(lock) ? 0 : LOCK_ERR_TIMEOUT;
}

int soft_lock_acquire(soft_lock* lock, int timeout_ms) {
    if (!lock) return LOCK_ERR_NULL;
    if (timeout_ms < 0) timeout_ms = SOFT_LOCK_DEFAULT_TIMEOUT_MS;
    if (try_take(lock)) return 0;
    const int steps = timeout_ms / SOFT_LOCK_STEP_MS;
    if (steps == 0) {
        platform::sleep_ms(0);
        return LOCK_ERR_TIMEOUT;
    }
    std::unique_lock lk(lock->mutex);
    const bool taken =
        wait_and_take(lock, lk, static_cast<std::uint32_t>(steps) * SOFT_LOCK_STEP_MS);
    return taken ? 0 : LOCK_ERR_TIMEOUT;
}

bool soft_lock_contended(const soft_lock* lock) {
    return lock && (lock->word.load(std::memory_order_relaxed) & SOFT_LOCK_WAITED) != 0;
}

void soft_lock_release(soft_lock* lock) {
    if (!lock) return;
    const std::uint32_t was = lock->word.fetch_and(~SOFT_LOCK_HELD, std::memory_order_release);
    if (!(was & SOFT_LOCK_WAITED)) return;
    // Taken before the wake-up: a waiter between its look and its sleep holds the mutex, so
    // it cannot miss it.
    { const std::lock_guard lk(lock->mutex); }
    lock->released.notify_all();
}

void soft_lock_destroy(soft_lock* lock) {
    if (!lock) return;
    lock->word.store(0, std::memory_order_release);
    // Waiters find "no lock" and go on.
    { const std::lock_guard lk(lock->mutex); }
    lock->released.notify_all();
}

}  // namespace korvane
