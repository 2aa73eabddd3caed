#include "sched/soft_lock.h"

#include "platform/clock.h"

namespace korvane {

namespace {

constexpr std::uint32_t IDENTITY_MASK = 0x0FFFFFFFu;
constexpr int POLL_MS = 10;

std::atomic<std::uint32_t> g_identity{0};

// One attempt: true when the lock was free and is now ours, or when there is no lock at all.
bool try_take(soft_lock* lock) {
    std::uint32_t w = lock->word.load(std::memory_order_relaxed);
    for (;;) {
        if (w == 0) return true;
        if (w & SOFT_LOCK_HELD) return false;
        if (lock->word.compare_exchange_weak(w, (w | SOFT_LOCK_HELD) & ~SOFT_LOCK_WAITED,
                                             std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
}

// Marks a held lock as waited for (a free or absent lock is left alone).
void mark_waited(soft_lock* lock) {
    std::uint32_t w = lock->word.load(std::memory_order_relaxed);
    while ((w & SOFT_LOCK_HELD) && !(w & SOFT_LOCK_WAITED) &&
           !lock->word.compare_exchange_weak(w, w | SOFT_LOCK_WAITED, std::memory_order_relaxed,
                                             std::memory_order_relaxed)) {
    }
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

int soft_lock_acquire(soft_lock* lock, int timeout_ms) {
    if (!lock) return LOCK_ERR_NULL;
    if (timeout_ms < 0) timeout_ms = SOFT_LOCK_DEFAULT_TIMEOUT_MS;
    if (try_take(lock)) return 0;
    const int polls = timeout_ms / POLL_MS;
    if (polls == 0) {
        platform::sleep_ms(0);
        return LOCK_ERR_TIMEOUT;
    }
    for (int i = 0; i < polls; ++i) {
        mark_waited(lock);
        platform::sleep_ms(POLL_MS);
        if (try_take(lock)) return 0;
    }
    // Another waiter still polling sets the mark again before its next sleep.
    lock->word.fetch_and(~SOFT_LOCK_WAITED, std::memory_order_relaxed);
    return LOCK_ERR_TIMEOUT;
}

bool soft_lock_contended(const soft_lock* lock) {
    return lock && (lock->word.load(std::memory_order_relaxed) & SOFT_LOCK_WAITED) != 0;
}

void soft_lock_release(soft_lock* lock) {
    if (!lock) return;
    lock->word.fetch_and(~SOFT_LOCK_HELD, std::memory_order_release);
}

void soft_lock_destroy(soft_lock* lock) {
    if (!lock) return;
    lock->word.store(0, std::memory_order_release);
}

}  // namespace korvane
