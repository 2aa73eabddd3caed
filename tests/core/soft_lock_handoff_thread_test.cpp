// A holder that takes a soft_lock back to back and steps aside while someone polls for it: the
// poller gets the lock, and the mark of a waiter never outlives the wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/soft_lock.h"

namespace korvane {
namespace {

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(SoftLockHandoff, APollingWaiterGetsTheLockFromABackToBackHolder) {
    soft_lock lock;
    soft_lock_init(&lock);
    const std::uint32_t id = lock.word.load();
    std::atomic<bool> stop{false};
    std::atomic<int> steps_aside{0};
    // Takes the lock again at once after every short hold, as the decoding thread does, unless
    // a waiter is marked: then it leaves the next turn to the waiter.
    std::thread holder([&] {
        for (int i = 0; i < 20000 && !stop.load(); ++i) {
            if (soft_lock_contended(&lock)) {
                steps_aside.fetch_add(1);
                sleep_ms(1);
                continue;
            }
            soft_lock_guard g(&lock, 1);
            if (g.owns()) sleep_ms(1);
        }
    });
    sleep_ms(5);
    int got = LOCK_ERR_TIMEOUT;
    for (int round = 0; round < 3; ++round) {
        got = soft_lock_acquire(&lock, SOFT_LOCK_DEFAULT_TIMEOUT_MS);
        ASSERT_EQ(got, 0) << "round " << round << ": the waiter never got its turn";
        EXPECT_FALSE(soft_lock_contended(&lock)) << "the mark outlived the wait";
        EXPECT_EQ(lock.word.load(), id | SOFT_LOCK_HELD);
        sleep_ms(2);
        soft_lock_release(&lock);
        sleep_ms(5);
    }
    stop = true;
    holder.join();
    std::printf("holder stepped aside %d times\n", steps_aside.load());
    EXPECT_EQ(lock.word.load(), id);
}

TEST(SoftLockHandoff, TheMarkLastsOnlyWhileSomeonePolls) {
    struct Case {
        const char* name;
        int timeout_ms;
        bool released_meanwhile;  // the holder lets go while the waiter polls
        int want;
    };
    const Case cases[] = {
        {"taken after a wait", 2000, true, 0},
        {"given up", 40, false, LOCK_ERR_TIMEOUT},
        // Below one poll the caller only yields: no mark is ever made.
        {"no poll", 5, false, LOCK_ERR_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        soft_lock lock;
        soft_lock_init(&lock);
        const std::uint32_t id = lock.word.load();
        ASSERT_EQ(soft_lock_acquire(&lock, 1), 0);
        EXPECT_FALSE(soft_lock_contended(&lock));
        std::atomic<int> result{1};
        std::thread waiter([&] { result = soft_lock_acquire(&lock, c.timeout_ms); });
        bool seen = false;
        for (int i = 0; i < 500 && !seen && result.load() == 1; ++i) {
            seen = soft_lock_contended(&lock);
            if (!seen) sleep_ms(1);
        }
        EXPECT_EQ(seen, c.timeout_ms >= 10) << "whether the waiter was marked";
        if (c.released_meanwhile) soft_lock_release(&lock);
        waiter.join();
        EXPECT_EQ(result.load(), c.want);
        EXPECT_FALSE(soft_lock_contended(&lock));
        // Held throughout: by the waiter that took it, or still by this thread.
        EXPECT_EQ(lock.word.load(), id | SOFT_LOCK_HELD);
    }
    // Neither a free lock nor "no lock" is ever marked.
    soft_lock none;
    EXPECT_FALSE(soft_lock_contended(&none));
    EXPECT_FALSE(soft_lock_contended(nullptr));
}

}  // namespace
}  // namespace korvane
