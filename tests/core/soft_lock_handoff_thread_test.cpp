// A holder that takes a soft_lock back to back and steps aside while someone polls for it: the
// poller gets the lock, and the mark of a waiter never outlives the wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "sched/soft_lock.h"
#include "platform/clock.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// Liveness only: waits for something that must happen, with a generous bound.
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

TEST(SoftLockHandoff, APollingWaiterGetsTheLockFromABackToBackHolder) {
    soft_lock lock;
    soft_lock_init(&lock);
    const std::uint32_t id = lock.word.load();
    std::atomic<bool> stop{false};
    std::atomic<bool> holding{false};
    std::atomic<int> holds{0}, misses{0};
    // Takes the lock again at once whenever it is free, as the decoding thread does, unless a
    // waiter is marked: then it leaves the next turn to the waiter. It keeps each hold until a
    // waiter has marked the lock, so that every waiter below meets a held lock and has to poll.
    std::thread holder([&] {
        while (!stop.load()) {
            if (soft_lock_contended(&lock)) {
                wait_for([&] { return stop.load() || !soft_lock_contended(&lock); });
                continue;
            }
            soft_lock_guard g(&lock, 1);
            if (!g.owns()) {
                misses.fetch_add(1);
                continue;
            }
            holding.store(true);
            holds.fetch_add(1);
            wait_for([&] { return stop.load() || soft_lock_contended(&lock); });
            holding.store(false);
        }
    });
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(wait_for([&] { return holding.load(); })) << "the holder holds again";
        const int got = soft_lock_acquire(&lock, SOFT_LOCK_DEFAULT_TIMEOUT_MS);
        EXPECT_EQ(got, 0) << "the waiter never got its turn";
        if (got != 0) break;
        EXPECT_FALSE(soft_lock_contended(&lock)) << "the mark outlived the wait";
        EXPECT_EQ(lock.word.load(), id | SOFT_LOCK_HELD);
        // The holder goes on trying while the waiter has the lock, and gets it back after.
        const int missed = misses.load(), held = holds.load();
        EXPECT_TRUE(wait_for([&] { return misses.load() > missed; }));
        EXPECT_EQ(holds.load(), held) << "taken while the waiter held it";
        soft_lock_release(&lock);
    }
    EXPECT_TRUE(wait_for([&] { return holding.load(); }));
    stop = true;
    holder.join();
    EXPECT_EQ(lock.word.load(), id);
}

// The clock of this process while a test runs: every sleep of a waiter first stops at a gate,
// where the test looks at the lock, until the test opens it. The waiter sleeps only between
// its polls, after it marked the lock, so what the test sees there is what a holder sees.
class PollGate final : public platform::Clock {
  public:
    std::uint64_t now_us() override { return system_.now_us(); }
    void sleep_ms(std::uint32_t ms) override {
        std::unique_lock lk(mutex_);
        ++sleeps_;
        last_ms_ = ms;
        cv_.notify_all();
        cv_.wait_for(lk, 20s, [this] { return open_; });
    }
    // Waits until the waiter sleeps; its ms argument, or -1 when it never came.
    int wait_sleeping() {
        std::unique_lock lk(mutex_);
        if (!cv_.wait_for(lk, 20s, [this] { return sleeps_ > 0; })) return -1;
        return static_cast<int>(last_ms_);
    }
    void open() {
        {
            std::lock_guard lk(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }

  private:
    platform::SystemClock system_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int sleeps_ = 0;
    std::uint32_t last_ms_ = 0;
    bool open_ = false;
};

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
        PollGate gate;
        platform::ScopedClock scoped(gate);
        std::atomic<int> result{1};
        std::thread waiter([&] { result = soft_lock_acquire(&lock, c.timeout_ms); });
        const bool polls = c.timeout_ms >= 10;
        EXPECT_EQ(gate.wait_sleeping(), polls ? 10 : 0) << "a poll's sleep, or a yield";
        EXPECT_EQ(soft_lock_contended(&lock), polls) << "whether the waiter was marked";
        if (c.released_meanwhile) soft_lock_release(&lock);
        gate.open();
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
