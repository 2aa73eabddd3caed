// The scheduler's threads on the real clock: the table growing under running timers, own-thread
// entries, the worker threads, the hold-off handshake and shutdown with everything running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "sched/timer.h"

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

// The threads that ran a function marked with census_mark, and how many of them have ended:
// a thread that has ended calls nothing more, however long one waits for it to.
std::atomic<int> g_threads_seen{0};
std::atomic<int> g_threads_ended{0};
struct census_entry {
    census_entry() { g_threads_seen.fetch_add(1); }
    ~census_entry() { g_threads_ended.fetch_add(1); }
};
void census_mark() {
    thread_local census_entry mark;
    static_cast<void>(mark);
}
void census_reset() {
    g_threads_seen = 0;
    g_threads_ended = 0;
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

    std::atomic<bool> stop{false};
    std::atomic<int> runs{0};
    std::thread runner([&] {
        while (!stop.load()) {
            timer_run_due();
            runs.fetch_add(1);
            std::this_thread::sleep_for(200us);  // a pace, not an order
        }
    });
    std::thread reader([&] {
        timer_entry e;
        int i = 0;
        while (!stop.load()) {
            timer_get(i, &e);
            i = (i + 7) % N;
            std::this_thread::yield();
        }
    });
    std::vector<int> index(N);
    for (int n = 0; n < N; ++n) {
        const std::uint32_t flags = TIMER_PERIODIC | (n % 2 ? std::uint32_t{TIMER_THREAD} : 0u);
        index[n] = timer_add(count_call, &counters[n], flags, 0);
        ASSERT_GE(index[n], 0);
        // The runs interleave with the growth: one more run has begun and ended since.
        if (n % 8 == 0) {
            const int r = runs.load();
            EXPECT_TRUE(wait_for([&] { return runs.load() > r + 1; }));
        }
    }
    EXPECT_EQ(timer_capacity(), 384);
    EXPECT_TRUE(wait_for([&] {
        for (int n = 0; n < N; ++n)
            if (counters[n].load() == 0) return false;
        return true;
    })) << "every entry ran, on its thread";
    for (int n = 0; n < N; ++n) {
        timer_entry e;
        ASSERT_TRUE(timer_get(index[n], &e));
        EXPECT_EQ(e.data, &counters[n]);
    }
    stop.store(true);
    runner.join();
    reader.join();
    timer_shutdown();  // before the counters go
}

std::atomic<int> g_own_calls{0};
std::atomic<int> g_once_calls{0};
std::atomic<int> g_self_calls{0};
std::atomic<int> g_deferred_calls{0};

void own_periodic(void*) {
    census_mark();
    g_own_calls.fetch_add(1);
}
void own_once(void*) {
    g_once_calls.fetch_add(1);
}
void deferred(void*) {
    g_deferred_calls.fetch_add(1);
}
void own_self_removing(void* d) {
    g_self_calls.fetch_add(1);
    timer_add(deferred, nullptr, 0, 0);  // work handed to the scheduler
    // The scheduler runs that work before the removal below, as it does on a busy machine.
    wait_for([] { return g_deferred_calls.load() >= 1; });
    timer_remove(own_self_removing, d);
}

TEST_F(TimerThreadTest, OwnThreadEntriesStartStopAndJoin) {
    g_own_calls = 0;
    g_once_calls = 0;
    g_self_calls = 0;
    g_deferred_calls = 0;
    census_reset();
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
    EXPECT_EQ(g_threads_seen.load(), 1);
    EXPECT_EQ(g_threads_ended.load(), 1) << "stopped and joined when the removal returned";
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
    timer_add(deferred, &g_once_calls, TIMER_PERIODIC, 1000);  // any search
    ASSERT_TRUE(timer_get(o, &e));
    EXPECT_TRUE(e.function == nullptr || e.function == deferred);
    EXPECT_NE(e.function, own_once);

    // Removed from inside its own function: it ends after the call, joined at shutdown.
    static int tag = 0;
    const int self = timer_add(own_self_removing, &tag, TIMER_OWN_THREAD | TIMER_PERIODIC, 0);
    ASSERT_GE(self, 0);
    EXPECT_TRUE(wait_for([] { return g_self_calls.load() >= 1; }));
    EXPECT_TRUE(wait_for([] {
        timer_run_due();
        return g_deferred_calls.load() >= 1;
    }));
    // The deferred work can run before the function's own removal has returned; a shutdown
    // in between would refuse that removal and the thread would call again.
    EXPECT_TRUE(wait_for([&] {
        timer_entry x;
        return !timer_get(self, &x) || x.function != own_self_removing;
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
void worker_cycle(void*) {
    census_mark();
    if (g_starts.load() == 0) g_cycles_before_start.fetch_add(1);
    g_cycles.fetch_add(1);
    std::this_thread::sleep_for(1ms);  // the real cycle sleeps by its own policy
}
std::atomic<std::thread::id> g_sched_thread{};
void worker_sched(void*) {
    census_mark();
    g_sched_thread.store(std::this_thread::get_id());
    g_sched_calls.fetch_add(1);
    timer_run_due();
}

// The clock of this process while a test runs, keeping a log of the sleeps of one thread.
class SleepLog final : public platform::Clock {
  public:
    std::uint64_t now_us() override { return system_.now_us(); }
    void sleep_ms(std::uint32_t ms) override {
        if (watched_.load() == std::this_thread::get_id()) {
            std::lock_guard lk(mutex_);
            log_.push_back(ms);
        }
        system_.sleep_ms(ms);
    }
    void watch(std::thread::id id) { watched_.store(id); }
    std::size_t size() {
        std::lock_guard lk(mutex_);
        return log_.size();
    }
    std::vector<std::uint32_t> since(std::size_t from) {
        std::lock_guard lk(mutex_);
        return {log_.begin() + static_cast<std::ptrdiff_t>(std::min(from, log_.size())),
                log_.end()};
    }

  private:
    platform::SystemClock system_;
    std::atomic<std::thread::id> watched_{};
    std::mutex mutex_;
    std::vector<std::uint32_t> log_;
};

TEST_F(TimerThreadTest, WorkerThreadsRunUntilRunStateEnds) {
    g_starts = 0;
    g_cycles = 0;
    g_cycles_before_start = 0;
    g_sched_calls = 0;
    census_reset();
    static SleepLog sleeps;  // outlives a thread still inside it should the test end early
    platform::ScopedClock scoped(sleeps);
    std::atomic<int> timer_calls{0};
    // Due at every tick: the scheduler thread sleeps until then, and runs again.
    timer_add(count_call, &timer_calls, TIMER_PERIODIC, 1);
    static int ms = 0;
    EXPECT_EQ(worker_threads_start(&ms, worker_start, worker_cycle, worker_sched), 1);
    EXPECT_TRUE(scheduler_thread_running());
    EXPECT_TRUE(wait_for([&] {
        return g_cycles.load() >= 5 && g_sched_calls.load() >= 5 && timer_calls.load() >= 3;
    }));
    EXPECT_EQ(g_starts.load(), 1);
    EXPECT_EQ(g_cycles_before_start.load(), 0);

    // An urgent event wakes the scheduler thread and makes it yield instead of sleeping, for
    // one round: the round that takes the event is followed by a yield (the only thing it
    // does through the clock), and the rounds after it by its ordinary sleep until the next
    // due timer again.
    sleeps.watch(g_sched_thread.load());
    const std::size_t from = sleeps.size();
    raise_event(EV_EXITING);
    ASSERT_TRUE(wait_for([&] { return sleeps.size() >= from + 1; }));
    const int calls = g_sched_calls.load();
    ASSERT_TRUE(wait_for([&] { return g_sched_calls.load() >= calls + 3; }));
    const std::vector<std::uint32_t> after = sleeps.since(from);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0], 0u) << "the scheduler thread slept " << after[0] << " ms after the event";
    EXPECT_EQ(after.size(), 1u) << "one event gives one quick round, not a spin";
    EXPECT_EQ(scheduler_events.load() & EV_EXITING, 0u) << "the event was taken";

    run_state_.store(0);
    EXPECT_TRUE(wait_for([] { return g_threads_ended.load() == 2; }))
        << "both loops end by themselves";
    EXPECT_EQ(g_threads_seen.load(), 2);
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

    std::atomic<int> waited{-1};
    std::atomic<bool> saw_done{false};
    std::thread waiter([&] {
        waited.store(timer_wait_idle(20000) ? 1 : 0);
        saw_done.store(g_done.load());
    });
    EXPECT_TRUE(wait_for([] { return timer_idle_waiters() == 1; })) << "the waiter waits";
    EXPECT_EQ(waited.load(), -1) << "still waiting for the pass";
    g_release.store(true);
    waiter.join();
    EXPECT_EQ(waited.load(), 1);
    EXPECT_TRUE(saw_done.load()) << "returned only after the pass ended";

    // Held off: no pass runs a thread entry until the scope ends. The timer thread says when it
    // goes to rest, so the test knows that it has been round its loop while held off.
    static std::atomic<int> rests{0};
    scheduler_hooks h;
    h.bind_processor0 = false;
    h.run_state = &run_state_;
    h.timer_idle_ms = [] {
        rests.fetch_add(1);
        return std::uint32_t{5};
    };
    scheduler_set_hooks(h);
    g_held = false;
    g_watch_calls = 0;
    g_violations = 0;
    runtime_flags.fetch_or(RT_TIMER_DECODES);
    timer_add(watcher, nullptr, TIMER_THREAD | TIMER_PERIODIC, 0);
    ASSERT_TRUE(wait_for([] { return g_watch_calls.load() >= 3; }));
    for (int round = 0; round < 5; ++round) {
        int calls = 0;
        {
            timer_hold_off hold;
            EXPECT_TRUE(hold.idle());
            EXPECT_EQ(runtime_flags.load() & RT_TIMER_DECODES, 0u);
            g_held.store(true);
            calls = g_watch_calls.load();
            // The first rest may close the pass the hold waited for; the second closes a
            // round that began held off.
            const int r = rests.load();
            EXPECT_TRUE(wait_for([&] { return rests.load() >= r + 2; }));
            EXPECT_EQ(g_watch_calls.load(), calls);
            g_held.store(false);
        }
        EXPECT_NE(runtime_flags.load() & RT_TIMER_DECODES, 0u) << "put back as it was";
        EXPECT_TRUE(wait_for([&] { return g_watch_calls.load() > calls; })) << "passes resume";
    }
    EXPECT_EQ(g_violations.load(), 0);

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
    h.timer_pass_allowed = [] { return allowed_left.fetch_sub(1) > 0; };
    scheduler_set_hooks(h);
    timer_add(count_call, &calls, TIMER_THREAD | TIMER_PERIODIC, 0);
    ASSERT_TRUE(timer_thread_start());
    EXPECT_TRUE(wait_for([&] { return allowed_left.load() < 0; }));
    EXPECT_TRUE(wait_for([&] { return calls.load() >= 150; })) << calls.load();
    timer_shutdown();
}

std::atomic<int> g_all_calls[6];
void any_count(void* d) {
    g_all_calls[reinterpret_cast<std::intptr_t>(d)].fetch_add(1);
}
void own_count(void* d) {
    census_mark();
    any_count(d);
}
void slow_thread_entry(void* d) {
    census_mark();
    any_count(d);
    std::this_thread::sleep_for(2ms);  // a call under way when the shutdown comes
}

TEST_F(TimerThreadTest, ShutdownWithEverythingRunning) {
    for (auto& c : g_all_calls) c = 0;
    census_reset();
    auto id = [](int n) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(n)); };
    ASSERT_TRUE(timer_thread_start());
    timer_add(slow_thread_entry, id(0), TIMER_THREAD | TIMER_PERIODIC, 0);
    timer_add(any_count, id(1), TIMER_PERIODIC, 0);
    timer_add(own_count, id(2), TIMER_OWN_THREAD | TIMER_PERIODIC, 0);
    timer_add(own_count, id(3), TIMER_OWN_THREAD | TIMER_PERIODIC, 5);
    static int ms = 0;
    worker_threads_start(&ms, nullptr, worker_cycle, worker_sched);
    std::atomic<bool> stop{false};
    std::atomic<int> outside_runs{0};
    std::thread outside([&] {
        while (!stop.load()) {
            timer_run_due();
            outside_runs.fetch_add(1);
            std::this_thread::sleep_for(100us);  // a pace, not an order
        }
    });
    EXPECT_TRUE(wait_for([] {
        for (int n = 0; n < 4; ++n)
            if (g_all_calls[n].load() < 2) return false;
        return g_threads_seen.load() == 5;
    }));
    // run_state stays 1: the worker threads are stopped by the shutdown itself.
    timer_shutdown();
    EXPECT_FALSE(timer_thread_running());
    EXPECT_FALSE(scheduler_thread_running());
    EXPECT_EQ(timer_capacity(), 0);
    // The timer thread, the two own threads and both worker threads have all ended.
    EXPECT_EQ(g_threads_seen.load(), 5);
    EXPECT_EQ(g_threads_ended.load(), 5);
    int snapshot[4];
    for (int n = 0; n < 4; ++n) snapshot[n] = g_all_calls[n].load();
    // Runs from outside the scheduler that begin after the shutdown find no entry.
    const int r = outside_runs.load();
    EXPECT_TRUE(wait_for([&] { return outside_runs.load() > r + 1; }));
    for (int n = 0; n < 4; ++n) EXPECT_EQ(g_all_calls[n].load(), snapshot[n]) << "entry " << n;
    stop.store(true);
    outside.join();
}

}  // namespace
}  // namespace korvane
