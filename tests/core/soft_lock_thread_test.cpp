/*
 * Runs the soft_lock with real threads and the real clock, once with several threads competing and
 * once with a single waiter that has to wait for a release. Results are read only after the joins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sched/soft_lock.h"

namespace korvane {
namespace {

TEST(SoftLockThreads, MutualExclusionUnderContention) {
    soft_lock lock;
    soft_lock_init(&lock);
    long counter = 0;  // plain on purpose: only the lock orders the threads
    std::atomic<int> failures{0};
    constexpr int threads = 4, rounds = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                soft_lock_guard g(&lock, 2000);
                if (!g.owns()) {
                    failures.fetch_add(1);
                    continue;
                }
                // Read and write are separate steps, so two threads inside at once could lose an
                // increment and end below 4 * 200 = 800.
                counter = counter + 1;
            }
        });
    for (auto& t : pool) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(counter, threads * rounds);
    EXPECT_EQ(lock.word.load() & SOFT_LOCK_HELD, 0u);
}

TEST(SoftLockThreads, WaiterGetsTheLockWhenReleased) {
    soft_lock lock;
    soft_lock_init(&lock);
    ASSERT_EQ(soft_lock_acquire(&lock, 0), 0);
    // Starts at 1 so that the 0 checked below can only come from the waiter's acquire.
    std::atomic<int> result{1};
    std::thread waiter([&] { result.store(soft_lock_acquire(&lock, 5000)); });
    // Gives the waiter time to meet the held lock. Should it start later, it finds the lock free
    // and the checks still hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    soft_lock_release(&lock);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_NE(lock.word.load() & SOFT_LOCK_HELD, 0u) << "now held by the waiter";
}

}  // namespace
}  // namespace korvane
