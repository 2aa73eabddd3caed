/*
 * Checks the results, the lock word and the waiting times of a soft_lock on a single thread. A
 * counting clock stands in for the process clock, so a wait takes no real time and leaves a list
 * of its sleeps. The tests compare that list with the timeout they passed and read the word
 * directly to see whether the lock is held.
 */
#include "sched/soft_lock.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/clock.h"

namespace korvane {
namespace {

// Records every sleep, and moves its time by what was slept.
class CountingClock final : public platform::Clock {
  public:
    std::uint64_t now_us() override { return us_; }
    // Moving the time along keeps now_us() in step with the sleeps, so a waiter that measures
    // elapsed time would also see its timeout pass.
    void sleep_ms(std::uint32_t ms) override {
        sleeps.push_back(ms);
        us_ += std::uint64_t{ms} * 1000;
    }
    std::vector<std::uint32_t> sleeps;

  private:
    std::uint64_t us_ = 5'000'000;
};

class SoftLockTest : public ::testing::Test {
  protected:
    CountingClock clock_;
    // Declared after clock_, so it is built after the clock it refers to and destroyed before it.
    platform::ScopedClock scoped_{clock_};
};

TEST_F(SoftLockTest, NullPointerAndZeroWord) {
    EXPECT_EQ(soft_lock_acquire(nullptr, 100), LOCK_ERR_NULL);
    soft_lock_release(nullptr);
    soft_lock_destroy(nullptr);
    soft_lock_init(nullptr);
    soft_lock none;  // word 0: nothing to lock
    EXPECT_EQ(soft_lock_acquire(&none, 100), 0);
    // A second acquire without a release succeeds too, because a zero word records no holder; a
    // null pointer is an error instead.
    EXPECT_EQ(soft_lock_acquire(&none, 100), 0);
    EXPECT_EQ(none.word.load(), 0u);
    soft_lock_release(&none);
    EXPECT_EQ(none.word.load(), 0u);
    EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(SoftLockTest, IdentitiesArePositiveDistinct28BitValues) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 1000; ++i) {
        soft_lock l;
        soft_lock_init(&l);
        const std::uint32_t w = l.word.load();
        EXPECT_NE(w, 0u);
        // The top four bits must be clear in a free lock's word.
        EXPECT_EQ(w & ~0x0FFFFFFFu, 0u);
        seen.insert(w);
    }
    // The set drops duplicates, so a single repeated identity would make it smaller than 1000.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST_F(SoftLockTest, AcquireReleaseKeepsTheIdentity) {
    soft_lock l;
    soft_lock_init(&l);
    const std::uint32_t id = l.word.load();
    EXPECT_EQ(soft_lock_acquire(&l, 0), 0);
    EXPECT_EQ(l.word.load(), id | SOFT_LOCK_HELD);
    soft_lock_release(&l);
    EXPECT_EQ(l.word.load(), id);
    EXPECT_EQ(soft_lock_acquire(&l, 1000), 0);
    EXPECT_TRUE(clock_.sleeps.empty()) << "a free lock is taken without waiting";
    soft_lock_release(&l);
    soft_lock_destroy(&l);
    EXPECT_EQ(l.word.load(), 0u);
}

// Waiting goes in whole polls of 10 ms: 35 gives three sleeps and the remaining 5 ms are not
// slept. Below 10 there is one sleep of 0.
TEST_F(SoftLockTest, TimeoutsOnAHeldLock) {
    struct row {
        int timeout_ms;
        std::vector<std::uint32_t> sleeps;
    };
    const row rows[] = {
        {0, {0}},
        {9, {0}},
        {10, {10}},
        {35, {10, 10, 10}},
    };
    soft_lock l;
    soft_lock_init(&l);
    ASSERT_EQ(soft_lock_acquire(&l, 0), 0);
    for (const row& r : rows) {
        SCOPED_TRACE(r.timeout_ms);
        clock_.sleeps.clear();
        EXPECT_EQ(soft_lock_acquire(&l, r.timeout_ms), LOCK_ERR_TIMEOUT);
        EXPECT_EQ(clock_.sleeps, r.sleeps);
        EXPECT_NE(l.word.load() & SOFT_LOCK_HELD, 0u) << "still held by its owner";
    }
    clock_.sleeps.clear();
    EXPECT_EQ(soft_lock_acquire(&l, -1), LOCK_ERR_TIMEOUT);
    // 2000 / 10 = 200 polls.
    EXPECT_EQ(clock_.sleeps.size(), 200u) << "a negative timeout is 2000 ms";
}

TEST_F(SoftLockTest, GuardReleasesOnlyWhatItTook) {
    soft_lock l;
    soft_lock_init(&l);
    {
        soft_lock_guard g(&l, 0);
        EXPECT_TRUE(g.owns());
        {
            // The same thread is refused as well: the lock does not count repeated holds.
            soft_lock_guard second(&l, 0);
            EXPECT_FALSE(second.owns());
            EXPECT_EQ(second.result(), LOCK_ERR_TIMEOUT);
        }
        EXPECT_NE(l.word.load() & SOFT_LOCK_HELD, 0u) << "the failed guard left the lock alone";
    }
    EXPECT_EQ(l.word.load() & SOFT_LOCK_HELD, 0u);
    soft_lock_guard n(nullptr, 0);
    EXPECT_FALSE(n.owns());
    EXPECT_EQ(n.result(), LOCK_ERR_NULL);
}

}  // namespace
}  // namespace korvane
