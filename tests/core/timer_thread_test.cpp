// The scheduler's threads on the real clock: the table growing under running timers, own-thread
// entries, the worker threads, the hold-off handshake and shutdown with everything running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/timer.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// Liveness only: waits for something that must happen, with a generous bound.
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    // The deadline is fixed once, and the condition is tested before the clock, so one that
    // already holds succeeds at once. The predicate is called again after each 1 ms sleep, which
    // lets a caller put work in it, such as a timer_run_due() that drives the scheduler while
    // waiting.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The data pointer must lead to a std::atomic<int> that outlives the entry, so a test passing a
// local counter has to stop the timers before it returns. Relaxed order is enough because the
// counter publishes no other data.
void count_call(void* d) {
    static_cast<std::atomic<int>*>(d)->fetch_add(1, std::memory_order_relaxed);
}

// Scheduler state is global, so each test starts from cleared event and flag words and hands the
// scheduler a run state owned by the fixture. The tests start the threads they need themselves.
class TimerThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scheduler_events.store(0);
        runtime_flags.store(0);
        scheduler_hooks h;
        h.bind_processor0 = false;
        // The scheduler keeps a pointer into this fixture object, so TearDown must stop the
        // threads and replace the hooks before the member is destroyed.
        h.run_state = &run_state_;
        scheduler_set_hooks(h);
    }
    void TearDown() override {
        // The run state drops first so loops watching it can end, then the shutdown stops what is
        // left, and only then are the hooks replaced. Several tests have already called
        // timer_shutdown() themselves, so a second call has to be harmless.
        run_state_.store(0);
        timer_shutdown();
        scheduler_set_hooks({});
        runtime_flags.store(0);
    }
    std::atomic<std::int32_t> run_state_{1};
};

TEST_F(TimerThreadTest, TableGrowsWhileTimersRun) {
    constexpr int N = 300;
    auto counters = std::make_unique<std::atomic<int>[]>(N);
    ASSERT_TRUE(timer_thread_start());
    EXPECT_TRUE(timer_thread_running());
    EXPECT_EQ(tick_length_ms(), 7u);

    // Two threads work against the table while this one adds entries: the runner calls due
    // ordinary timers and the reader copies out slots, including indices not added yet, whose
    // result it ignores.
    std::atomic<bool> stop{false};
    std::atomic<int> runs{0};
    std::thread runner([&] {
        while (!stop.load()) {
            timer_run_due();
            runs.fetch_add(1);
            std::this_thread::sleep_for(200us);
        }
    });
    std::thread reader([&] {
        timer_entry e;
        int i = 0;
        while (!stop.load()) {
            timer_get(i, &e);
            // 7 and 300 share no factor, so the reader reaches every index before repeating: 0, 7,
            // ... 294, then 301 % 300 = 1, 8 and so on.
            i = (i + 7) % N;
            std::this_thread::yield();
        }
    });
    std::vector<int> index(N);
    for (int n = 0; n < N; ++n) {
        // Odd entries go to the timer thread and even ones are left to the runner's
        // timer_run_due(), 150 of each, so growth is exercised against both callers.
        const std::uint32_t flags = TIMER_PERIODIC | (n % 2 ? std::uint32_t{TIMER_THREAD} : 0u);
        index[n] = timer_add(count_call, &counters[n], flags, 0);
        ASSERT_GE(index[n], 0);
        if (n % 8 == 0) std::this_thread::sleep_for(300us);  // let the runs interleave with growth
    }
    EXPECT_EQ(timer_capacity(), 384);
    EXPECT_TRUE(wait_for([&] {
        for (int n = 0; n < N; ++n)
            if (counters[n].load() == 0) return false;
        return true;
    })) << "every entry ran, on its thread";
    // An index returned by timer_add must still name the same entry after the table has grown, so
    // each is checked against the counter it was added with.
    for (int n = 0; n < N; ++n) {
        timer_entry e;
        ASSERT_TRUE(timer_get(index[n], &e));
        EXPECT_EQ(e.data, &counters[n]);
    }
    stop.store(true);
    runner.join();
    reader.join();
    timer_shutdown();  // before the counters go
    std::printf("ordinary runs while growing: %d\n", runs.load());
}

std::atomic<int> g_own_calls{0};
std::atomic<int> g_once_calls{0};
std::atomic<int> g_self_calls{0};
std::atomic<int> g_deferred_calls{0};

void own_periodic(void*) {
    g_own_calls.fetch_add(1);
}
void own_once(void*) {
    g_once_calls.fetch_add(1);
}
void deferred(void*) {
    g_deferred_calls.fetch_add(1);
}
// Runs on the entry's own thread, so the removal cannot wait for that thread to finish. The
// follow-up work is queued before the entry removes itself.
void own_self_removing(void* d) {
    g_self_calls.fetch_add(1);
    timer_add(deferred, nullptr, 0, 0);  // work handed to the scheduler
    timer_remove(own_self_removing, d);
}

TEST_F(TimerThreadTest, OwnThreadEntriesStartStopAndJoin) {
    g_own_calls = 0;
    g_once_calls = 0;
    g_self_calls = 0;
    g_deferred_calls = 0;
    // No timer thread or scheduler thread is started in this test, so the three calls awaited
    // below can come only from the entry's own thread.
    const int p =
        timer_add(own_periodic, nullptr, TIMER_OWN_THREAD | TIMER_PERIODIC | TIMER_ANY_CPU, 1);
    ASSERT_GE(p, 0);
    timer_entry e;
    ASSERT_TRUE(timer_get(p, &e));
    EXPECT_NE(e.thread, nullptr);
    EXPECT_TRUE(wait_for([] { return g_own_calls.load() >= 3; }));
    // Re-adding keeps the one thread with the new pause.
    EXPECT_EQ(
        timer_add(own_periodic, nullptr, TIMER_OWN_THREAD | TIMER_PERIODIC | TIMER_IDLE_ONLY, 0),
        p);
    timer_run_due();  // the scheduler never calls own-thread entries itself
    timer_remove(own_periodic, nullptr);
    // Read after the removal has returned, so a call made by a thread still alive would show up as
    // a difference within the next 30 ms.
    const int after_remove = g_own_calls.load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(g_own_calls.load(), after_remove) << "stopped and joined when the removal returned";
    ASSERT_TRUE(timer_get(p, &e));
    EXPECT_EQ(e.function, nullptr);

    // Without the periodic bit the thread calls once and ends; a later search clears the slot.
    const int o = timer_add(own_once, nullptr, TIMER_OWN_THREAD, 0);
    ASSERT_GE(o, 0);
    EXPECT_TRUE(wait_for([&] {
        timer_entry x;
        return timer_get(o, &x) && (x.flags & TIMER_ENDED);
    }));
    EXPECT_EQ(g_once_calls.load(), 1);
    // The new entry may take over the slot that the ended one leaves, so the check below accepts
    // either an empty slot or this function, but not own_once.
    timer_add(deferred, &g_once_calls, TIMER_PERIODIC, 1000);  // any search
    ASSERT_TRUE(timer_get(o, &e));
    EXPECT_TRUE(e.function == nullptr || e.function == deferred);
    EXPECT_NE(e.function, own_once);

    // Removed from inside its own function: it ends after the call, joined at shutdown.
    static int tag = 0;
    ASSERT_GE(timer_add(own_self_removing, &tag, TIMER_OWN_THREAD | TIMER_PERIODIC, 0), 0);
    EXPECT_TRUE(wait_for([] { return g_self_calls.load() >= 1; }));
    EXPECT_TRUE(wait_for([] {
        timer_run_due();
        return g_deferred_calls.load() >= 1;
    }));
    timer_shutdown();
    EXPECT_EQ(g_self_calls.load(), 1);
}

std::atomic<int> g_starts{0};
std::atomic<int> g_cycles{0};
std::atomic<int> g_cycles_before_start{0};
std::atomic<int> g_sched_calls{0};

void worker_start(void*) {
    g_starts.fetch_add(1);
}
// Counts cycles that begin before the start function has been called; the test expects none.
void worker_cycle(void*) {
    if (g_starts.load() == 0) g_cycles_before_start.fetch_add(1);
    g_cycles.fetch_add(1);
    std::this_thread::sleep_for(1ms);  // the real cycle sleeps by its own policy
}
void worker_sched(void*) {
    g_sched_calls.fetch_add(1);
    timer_run_due();
}

TEST_F(TimerThreadTest, WorkerThreadsRunUntilRunStateEnds) {
    g_starts = 0;
    g_cycles = 0;
    g_cycles_before_start = 0;
    g_sched_calls = 0;
    std::atomic<int> timer_calls{0};
    timer_add(count_call, &timer_calls, TIMER_PERIODIC, 0);
    static int ms = 0;
    EXPECT_EQ(worker_threads_start(&ms, worker_start, worker_cycle, worker_sched), 1);
    EXPECT_TRUE(scheduler_thread_running());
    EXPECT_TRUE(wait_for([&] {
        return g_cycles.load() >= 5 && g_sched_calls.load() >= 5 && timer_calls.load() >= 3;
    }));
    EXPECT_EQ(g_starts.load(), 1);
    EXPECT_EQ(g_cycles_before_start.load(), 0);

    // An urgent event makes the scheduler thread yield instead of sleeping.
    const int before = g_sched_calls.load();
    raise_event(EV_EXITING);
    std::this_thread::sleep_for(30ms);
    scheduler_events.fetch_and(~EV_URGENT);
    std::printf("scheduler calls in 30 ms with an urgent event: %d\n",
                g_sched_calls.load() - before);

    run_state_.store(0);
    // Impossible counts, so the first poll can never look still. Success needs two equal readings
    // at least 20 ms apart: 40 and 38 first differ from -1 and -2, then a second 40 and 38 match.
    // A live cycle loop sleeping 1 ms would have moved on.
    int c = -1, s = -2;
    EXPECT_TRUE(wait_for([&] {
        const int c2 = g_cycles.load(), s2 = g_sched_calls.load();
        const bool still = c2 == c && s2 == s;
        c = c2;
        s = s2;
        if (!still) std::this_thread::sleep_for(20ms);
        return still;
    })) << "both loops end by themselves";
    timer_shutdown();
    EXPECT_FALSE(scheduler_thread_running());
    EXPECT_EQ(g_starts.load(), 1);
}

std::atomic<bool> g_inside{false};
std::atomic<bool> g_release{false};
std::atomic<bool> g_done{false};
// Keeps a timer pass open until the test sets g_release. g_done is set before the function
// returns, so a waiter that sees the pass end must also see it true.
void blocker(void*) {
    g_inside.store(true);
    wait_for([] { return g_release.load(); });
    g_done.store(true);
    g_inside.store(false);
}

std::atomic<bool> g_held{false};
std::atomic<int> g_watch_calls{0};
std::atomic<int> g_violations{0};
void watcher(void*) {
    if (g_held.load()) g_violations.fetch_add(1);
    g_watch_calls.fetch_add(1);
}

std::atomic<int> g_self_hold{0};
void self_holder(void*) {
    timer_hold_off h;  // on the timer thread itself: returns at once
    g_self_hold.store(h.idle() ? 1 : 2);
}

TEST_F(TimerThreadTest, WaitIdleAndHoldOffAreARealHandshake) {
    g_inside = false;
    g_release = false;
    g_done = false;
    EXPECT_TRUE(timer_wait_idle(10)) << "no timer thread: idle";
    ASSERT_TRUE(timer_thread_start());
    timer_add(blocker, nullptr, TIMER_THREAD, 0);
    ASSERT_TRUE(wait_for([] { return g_inside.load(); }));
    EXPECT_NE(runtime_flags.load() & RT_TIMER_IN_PASS, 0u);
    EXPECT_FALSE(on_timer_thread());
    EXPECT_FALSE(timer_wait_idle(20)) << "bounded: gives up while the pass lasts";
    runtime_flags.store(0);  // someone copying the configuration over the runtime word
    EXPECT_FALSE(timer_wait_idle(5)) << "the handshake does not depend on that word";

    // -1 means the wait has not returned, 0 that it ran out of time and 1 that it found the timer
    // thread idle.
    std::atomic<int> waited{-1};
    std::atomic<bool> saw_done{false};
    std::thread waiter([&] {
        waited.store(timer_wait_idle(20000) ? 1 : 0);
        saw_done.store(g_done.load());
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(waited.load(), -1) << "still waiting for the pass";
    g_release.store(true);
    waiter.join();
    EXPECT_EQ(waited.load(), 1);
    EXPECT_TRUE(saw_done.load()) << "returned only after the pass ended";

    // Held off: no pass runs a thread entry until the scope ends.
    g_held = false;
    g_watch_calls = 0;
    g_violations = 0;
    // Set by hand so that the hold has a flag to clear and then put back.
    runtime_flags.fetch_or(RT_TIMER_DECODES);
    timer_add(watcher, nullptr, TIMER_THREAD | TIMER_PERIODIC, 0);
    ASSERT_TRUE(wait_for([] { return g_watch_calls.load() >= 3; }));
    std::chrono::nanoseconds hold_total{0};
    for (int round = 0; round < 5; ++round) {
        int calls = 0;
        {
            const auto t0 = std::chrono::steady_clock::now();
            timer_hold_off hold;
            hold_total += std::chrono::steady_clock::now() - t0;
            EXPECT_TRUE(hold.idle());
            EXPECT_EQ(runtime_flags.load() & RT_TIMER_DECODES, 0u);
            // Set only once the hold is in place, because a pass still finishing while the
            // constructor waits is allowed to call the watcher.
            g_held.store(true);
            calls = g_watch_calls.load();
            std::this_thread::sleep_for(15ms);
            EXPECT_EQ(g_watch_calls.load(), calls);
            // Must be cleared before the scope ends: passes resume when the hold is destroyed, and
            // a watcher call that still saw the flag would count as a violation.
            g_held.store(false);
        }
        EXPECT_NE(runtime_flags.load() & RT_TIMER_DECODES, 0u) << "put back as it was";
        EXPECT_TRUE(wait_for([&] { return g_watch_calls.load() > calls; })) << "passes resume";
    }
    EXPECT_EQ(g_violations.load(), 0);
    std::printf("timer_hold_off took %.1f us on average\n",
                std::chrono::duration<double, std::micro>(hold_total).count() / 5);

    g_self_hold = 0;
    timer_add(self_holder, nullptr, TIMER_THREAD, 0);
    EXPECT_TRUE(wait_for([] { return g_self_hold.load() != 0; }));
    EXPECT_EQ(g_self_hold.load(), 1);

    timer_thread_release();
    EXPECT_EQ(runtime_flags.load() & RT_TIMER_DECODES, 0u);
}

TEST_F(TimerThreadTest, PassesRunBackToBackWhileAllowed) {
    static std::atomic<int> allowed_left{0};
    std::atomic<int> calls{0};
    allowed_left = 200;
    scheduler_hooks h;
    h.bind_processor0 = false;
    h.run_state = &run_state_;
    // fetch_sub returns the old value, so 200 down to 1 allow exactly 200 passes. The next call
    // sees 0, refuses and leaves -1, which is what the wait below looks for.
    h.timer_pass_allowed = [] { return allowed_left.fetch_sub(1) > 0; };
    scheduler_set_hooks(h);
    timer_add(count_call, &calls, TIMER_THREAD | TIMER_PERIODIC, 0);
    ASSERT_TRUE(timer_thread_start());
    EXPECT_TRUE(wait_for([&] { return allowed_left.load() < 0; }));
    EXPECT_TRUE(wait_for([&] { return calls.load() >= 150; })) << calls.load();
    timer_shutdown();
    std::printf("thread entry calls in allowed passes: %d\n", calls.load());
}

std::atomic<int> g_all_calls[6];
void any_count(void* d) {
    // The pointer carries the array index itself and is never dereferenced, so index 0 arrives as
    // a null pointer.
    g_all_calls[reinterpret_cast<std::intptr_t>(d)].fetch_add(1);
}
void slow_thread_entry(void* d) {
    any_count(d);
    std::this_thread::sleep_for(2ms);
}

TEST_F(TimerThreadTest, ShutdownWithEverythingRunning) {
    for (auto& c : g_all_calls) c = 0;
    auto id = [](int n) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(n)); };
    ASSERT_TRUE(timer_thread_start());
    timer_add(slow_thread_entry, id(0), TIMER_THREAD | TIMER_PERIODIC, 0);
    timer_add(any_count, id(1), TIMER_PERIODIC, 0);
    timer_add(any_count, id(2), TIMER_OWN_THREAD | TIMER_PERIODIC, 0);
    timer_add(any_count, id(3), TIMER_OWN_THREAD | TIMER_PERIODIC, 5);
    static int ms = 0;
    worker_threads_start(&ms, nullptr, worker_cycle, worker_sched);
    std::atomic<bool> stop{false};
    // Keeps calling timer_run_due() during and after the shutdown, until the final counts are
    // checked, so running due timers must cope with a table that is being emptied or is gone.
    std::thread outside([&] {
        while (!stop.load()) {
            timer_run_due();
            std::this_thread::sleep_for(100us);
        }
    });
    EXPECT_TRUE(wait_for([] {
        for (int n = 0; n < 4; ++n)
            if (g_all_calls[n].load() < 2) return false;
        return true;
    }));
    // run_state stays 1: the worker threads are stopped by the shutdown itself.
    timer_shutdown();
    EXPECT_FALSE(timer_thread_running());
    EXPECT_FALSE(scheduler_thread_running());
    EXPECT_EQ(timer_capacity(), 0);
    // Taken after the shutdown returns. The outside thread is still running, so equal counts 30 ms
    // later cover the ordinary entry as well as those with threads.
    int snapshot[4];
    for (int n = 0; n < 4; ++n) snapshot[n] = g_all_calls[n].load();
    std::this_thread::sleep_for(30ms);
    for (int n = 0; n < 4; ++n) EXPECT_EQ(g_all_calls[n].load(), snapshot[n]) << "entry " << n;
    stop.store(true);
    outside.join();
}

}  // namespace
}  // namespace korvane
