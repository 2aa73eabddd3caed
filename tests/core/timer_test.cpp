// The scheduler on a fake clock: periods, one-shots, events, reuse, removal from inside a call,
// reset, growth, idle-only gating, main_state data and ticks beyond 32 bits of milliseconds.
#include "sched/timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/clock.h"

namespace korvane {
namespace {

// What the timer functions saw, shared by the plain functions below.
struct call_log {
    std::vector<int> order;  // ids of the calls, in order
    // Indexed by call id without a check in note(), so ids must stay below 64.
    int count[64] = {};
    std::vector<void*> data;
};
// Timer functions are plain functions with one data pointer, so their record has to live at
// namespace scope. SetUp empties it before each test.
call_log g_log;

// Adds to order and data together, so data[k] belongs to the call order[k].
void note(int id, void* data) {
    g_log.order.push_back(id);
    ++g_log.count[id];
    g_log.data.push_back(data);
}

// The three functions differ only in the id they record, which lets a test tell from the counts
// which entry ran.
void fn_a(void* d) {
    note(1, d);
}
void fn_b(void* d) {
    note(2, d);
}
void fn_c(void* d) {
    note(3, d);
}

// Gives each test an empty log, a cleared event word and a clock that moves only when told to. The
// clock members are built before SetUp and destroyed after TearDown, so the table is created and
// shut down under the fake clock. Shutting the table down also makes the next test's entries start
// at slot 0, which several tests rely on.
class TimerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_log = {};
        scheduler_events.store(0);
        runtime_flags.store(0);
        scheduler_hooks h;
        // Setting hooks replaces the whole set, so tests that install their own must repeat this
        // setting.
        h.bind_processor0 = false;
        scheduler_set_hooks(h);
    }
    void TearDown() override {
        timer_shutdown();
        scheduler_set_hooks({});
        scheduler_events.store(0);
    }
    // Whole ticks (10 ms each before the output timer thread exists).
    void advance_ticks(std::uint64_t n) { clock_.advance_ms(n * tick_length_ms()); }

    // The start is tick 100000, so moving an entry's last run back by a period of 1000 stays well
    // above zero.
    platform::FakeClock clock_{1'000'000, false};
    platform::ScopedClock scoped_{clock_};
};

TEST_F(TimerTest, PeriodicEntryRunsOncePerPeriod) {
    const int i = timer_add(fn_a, nullptr, TIMER_PERIODIC, 5);
    ASSERT_GE(i, 0);
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 0) << "added now, not due before one period";
    advance_ticks(5);
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 1);
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 1);
    // Five ticks are 50 ms. At 49 ms only four whole ticks have passed since the last run, and the
    // next millisecond completes the fifth.
    clock_.advance_ms(49);
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 1);
    clock_.advance_ms(1);
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 2);
    // A late run calls once, not once per missed period.
    advance_ticks(50);
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 3);
    timer_entry e;
    ASSERT_TRUE(timer_get(i, &e));
    EXPECT_EQ(e.function, fn_a);
    // The last run is set to the current tick and not moved on by one period, which is why ten
    // missed periods produce a single call.
    EXPECT_EQ(e.last_run, ticks_now());
    EXPECT_EQ(e.flags & TIMER_CALLING, 0u);
}

TEST_F(TimerTest, PeriodZeroRunsEveryRunAndMarksTheEventWord) {
    ASSERT_GE(timer_add(fn_a, nullptr, TIMER_PERIODIC, 0), 0);
    for (int n = 1; n <= 3; ++n) {
        // Cleared before each run so that the bit checked below can only come from this run.
        scheduler_events.store(0);
        timer_run_due();
        EXPECT_EQ(g_log.count[1], n);
        EXPECT_NE(scheduler_events.load() & EV_TIMER_CALLED, 0u);
    }
    // A periodic entry with a real period leaves the word alone.
    timer_remove(fn_a, nullptr);
    // fn_a is removed first because its period of zero would mark the word in the same run and
    // hide what fn_b does.
    ASSERT_GE(timer_add(fn_b, nullptr, TIMER_PERIODIC, 1), 0);
    advance_ticks(1);
    scheduler_events.store(0);
    timer_run_due();
    EXPECT_EQ(g_log.count[2], 1);
    EXPECT_EQ(scheduler_events.load() & EV_TIMER_CALLED, 0u);
}

// Without the periodic flag an entry leaves its slot after one call. The index itself stays valid,
// so timer_get succeeds and shows a null function.
TEST_F(TimerTest, OneShotRunsAtTheNextRunAndDisappears) {
    const int i = timer_add(fn_a, nullptr, 0, 0);
    ASSERT_GE(i, 0);
    timer_run_due();
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 1);
    timer_entry e;
    ASSERT_TRUE(timer_get(i, &e));
    EXPECT_EQ(e.function, nullptr);
}

// Adds the one-shot fn_c from inside a timer function; the slot it lands in decides whether
// the current run reaches it.
std::uint32_t g_oneshot_period = 0;
// Reads the period when called, so each row can set it before its run.
void adder(void* d) {
    note(4, d);
    timer_add(fn_c, nullptr, TIMER_ALWAYS_NEW, g_oneshot_period);
}

// A run walks the slots upwards. With the adder in slot 0 the new entry lands in slot 1, still
// ahead of the walk, and is called in the same run if due. With slot 0 free it lands behind the
// walk and waits for the next run.
TEST_F(TimerTest, OneShotAddedDuringARun) {
    struct row {
        const char* what;
        bool free_slot_before;  // slot 0 is free, so the one-shot lands before the adder
        std::uint32_t period;
        int calls_in_same_run;
    };
    const row rows[] = {
        {"later slot, due", false, 0, 1},
        {"later slot, not yet due", false, 2, 0},
        {"earlier slot", true, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        g_log = {};
        g_oneshot_period = r.period;
        if (r.free_slot_before) {
            ASSERT_EQ(timer_add(fn_b, nullptr, TIMER_PERIODIC, 1000), 0);
        }
        const int adder_index = timer_add(adder, nullptr, 0, 0);
        ASSERT_EQ(adder_index, r.free_slot_before ? 1 : 0);
        // Freed only after the adder has taken slot 1; this leaves the hole in front of it.
        if (r.free_slot_before) timer_remove(fn_b, nullptr);
        timer_run_due();
        EXPECT_EQ(g_log.count[4], 1);
        EXPECT_EQ(g_log.count[3], r.calls_in_same_run);
        advance_ticks(r.period);
        timer_run_due();
        EXPECT_EQ(g_log.count[3], 1) << "runs at the next run after it is due";
        timer_run_due();
        EXPECT_EQ(g_log.count[3], 1) << "and only once";
        EXPECT_EQ(g_log.count[4], 1);
        // The next row expects to start at slot 0, so the table is thrown away between rows.
        timer_shutdown();
    }
}

// For event entries the period argument carries the mask of events to wait for. A run takes a
// snapshot of the subscribable bits and clears them in the word, even if no entry wanted them, so
// an event is offered to one run only.
TEST_F(TimerTest, EventEntriesFollowTheEventWord) {
    const int i =
        timer_add(fn_a, nullptr, TIMER_EVENT | TIMER_PERIODIC, EV_SONG_STARTED | EV_KEYBOARD);
    ASSERT_GE(i, 0);
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 0);
    raise_event(EV_MESSAGE_SHOWN | EV_FILE_ACCESS);
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 0) << "no subscribed bit";
    EXPECT_EQ(scheduler_events.load() & EV_SUBSCRIBABLE, 0u) << "the subscribable bits are cleared";
    EXPECT_NE(scheduler_events.load() & EV_FILE_ACCESS, 0u) << "other bits stay";
    // Removes the file access bit left from above and any earlier call mark before the word is
    // checked again.
    scheduler_events.store(0);
    raise_event(EV_SONG_STARTED);
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 1);
    EXPECT_NE(scheduler_events.load() & EV_TIMER_CALLED, 0u);
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 1) << "the snapshot was cleared";
    // Event entries never run by time.
    advance_ticks(100000);
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 1);
    // A one-shot event entry goes after its call.
    const int j = timer_add(fn_b, nullptr, TIMER_EVENT, EV_CONSOLE);
    raise_event(EV_CONSOLE);
    timer_run_due();
    raise_event(EV_CONSOLE);
    timer_run_due();
    EXPECT_EQ(g_log.count[2], 1);
    timer_entry e;
    ASSERT_TRUE(timer_get(j, &e));
    EXPECT_EQ(e.function, nullptr);
}

// Raises its event after the run has taken its snapshot, which is the case the next test needs.
void raiser(void*) {
    raise_event(EV_MESSAGE_CLEARED);
}

// An event raised by a timer function must not be lost with the bits the run clears at its start.
// The call mark is set as well, although the entry has a period of 3 and would leave the word
// alone by itself.
TEST_F(TimerTest, EventRaisedDuringARunMarksTheWord) {
    ASSERT_GE(timer_add(raiser, nullptr, TIMER_PERIODIC, 3), 0);
    advance_ticks(3);
    scheduler_events.store(0);
    timer_run_due();
    const std::uint32_t w = scheduler_events.load();
    EXPECT_NE(w & EV_MESSAGE_CLEARED, 0u) << "kept for the next run";
    EXPECT_NE(w & EV_TIMER_CALLED, 0u);
}

// Function and data together identify an entry. Adding the same pair again returns the old index
// and overwrites its fields; TIMER_ALWAYS_NEW skips that search and makes a second entry with the
// same pair.
TEST_F(TimerTest, SameFunctionAndDataIsReusedUnlessAlwaysNew) {
    int d1 = 0, d2 = 0;
    const int a = timer_add(fn_a, &d1, TIMER_PERIODIC, 5);
    const int b = timer_add(fn_a, &d1, TIMER_PERIODIC, 9);
    EXPECT_EQ(a, b);
    timer_entry e;
    ASSERT_TRUE(timer_get(a, &e));
    EXPECT_EQ(e.period, 9u) << "fields overwritten";
    const int c = timer_add(fn_a, &d2, TIMER_PERIODIC, 9);
    EXPECT_NE(c, a) << "other data, other entry";
    const int d = timer_add(fn_a, &d1, TIMER_PERIODIC | TIMER_ALWAYS_NEW, 9);
    EXPECT_NE(d, a);
    EXPECT_NE(d, c);
    advance_ticks(9);
    timer_run_due();
    // One call each for a, c and d; the second add of the first pair made no entry of its own.
    EXPECT_EQ(g_log.count[1], 3);
    EXPECT_EQ(timer_add(nullptr, &d1, TIMER_PERIODIC, 1), -1);
}

// Removes its own entry, then looks at the slot. Id 6 is recorded only if the function is still
// there, marked as being called and stripped of its periodic flag, so that it goes like a one-shot
// once the call returns.
void self_remover(void* d) {
    note(5, d);
    timer_entry e;
    const int index = *static_cast<int*>(d);
    timer_remove(self_remover, d);
    // Still in its slot while the call lasts, no longer periodic.
    if (timer_get(index, &e) && e.function == self_remover && (e.flags & TIMER_CALLING) &&
        !(e.flags & TIMER_PERIODIC))
        note(6, nullptr);
}

TEST_F(TimerTest, RemovalFromInsideTheFunctionTakesEffectAfterItReturns) {
    static int index = -1;
    // The entry's data is the address of index, read only when the function is called, so it
    // already holds the slot number by then.
    index = timer_add(self_remover, &index, TIMER_PERIODIC, 0);
    ASSERT_GE(index, 0);
    timer_run_due();
    EXPECT_EQ(g_log.count[5], 1);
    EXPECT_EQ(g_log.count[6], 1);
    timer_entry e;
    ASSERT_TRUE(timer_get(index, &e));
    EXPECT_EQ(e.function, nullptr);
    timer_run_due();
    EXPECT_EQ(g_log.count[5], 1);
    // By index as well, and an entry that is not being called goes at once.
    const int j = timer_add(fn_b, nullptr, TIMER_PERIODIC, 0);
    // The function must match the one in the slot, so a stale index cannot remove an entry that
    // has since taken the place.
    timer_remove_at(fn_a, j);
    ASSERT_TRUE(timer_get(j, &e));
    EXPECT_EQ(e.function, fn_b) << "wrong function: left alone";
    timer_remove_at(fn_b, j);
    ASSERT_TRUE(timer_get(j, &e));
    EXPECT_EQ(e.function, nullptr);
}

// A value of -1 for flags or period keeps the old one. The result is the entry's index, or -1 when
// function and data, or function and index, do not match an entry.
TEST_F(TimerTest, ModifyChangesOnlyWhatIsGiven) {
    int d = 0;
    const int i = timer_add(fn_a, &d, TIMER_PERIODIC, 5);
    EXPECT_EQ(timer_modify(fn_a, &d, -1, 20), i);
    timer_entry e;
    ASSERT_TRUE(timer_get(i, &e));
    EXPECT_EQ(e.flags, TIMER_PERIODIC);
    EXPECT_EQ(e.period, 20u);
    EXPECT_EQ(timer_modify(fn_a, &d, TIMER_PERIODIC | TIMER_IDLE_ONLY, -1), i);
    ASSERT_TRUE(timer_get(i, &e));
    EXPECT_EQ(e.flags, TIMER_PERIODIC | TIMER_IDLE_ONLY);
    EXPECT_EQ(e.period, 20u);
    EXPECT_EQ(timer_modify(fn_a, nullptr, 0, 0), -1) << "other data";
    EXPECT_EQ(timer_modify(fn_b, &d, 0, 0), -1);
    EXPECT_EQ(timer_modify_at(i, fn_b, 0, 0), -1) << "other function at that index";
    // An index outside the table is refused like a mismatch, on either side of the range.
    EXPECT_EQ(timer_modify_at(999, fn_a, 0, 0), -1);
    EXPECT_EQ(timer_modify_at(-1, fn_a, 0, 0), -1);
    EXPECT_EQ(timer_modify_at(i, fn_a, -1, 3), i);
    ASSERT_TRUE(timer_get(i, &e));
    EXPECT_EQ(e.period, 3u);
}

// Looks an entry up by function and null data and calls it whatever its period says: the clock
// stands still here, yet both calls go through.
TEST_F(TimerTest, RunNowCallsTheEntryWithoutData) {
    int d = 0;
    timer_add(fn_a, &d, TIMER_PERIODIC, 1000);
    timer_run_now(fn_a);
    EXPECT_EQ(g_log.count[1], 0) << "only entries registered without data";
    timer_add(fn_b, nullptr, TIMER_PERIODIC, 1000);
    timer_run_now(fn_b);
    EXPECT_EQ(g_log.count[2], 1);
    timer_run_now(fn_b);
    EXPECT_EQ(g_log.count[2], 2);
    timer_run_now(fn_c);  // not registered: nothing
    EXPECT_EQ(g_log.count[3], 0);
}

// The argument tells whether the output driver wants its own timer thread. If so, thread entries
// keep their flag and wait for timer_thread_pass; if not, the flag is taken off and timer_run_due
// calls them. Entries with a period of 1000 ticks become due although the clock has not moved.
TEST_F(TimerTest, ResetAllMakesEntriesDueAndMovesThreadEntries) {
    const int p = timer_add(fn_a, nullptr, TIMER_PERIODIC, 1000);
    const int t = timer_add(fn_b, nullptr, TIMER_PERIODIC | TIMER_THREAD, 1000);
    const int ev = timer_add(fn_c, nullptr, TIMER_PERIODIC | TIMER_EVENT, EV_DISPLAY);
    // Kept for comparison, because an event entry has no due time that a reset could move.
    timer_entry before;
    ASSERT_TRUE(timer_get(ev, &before));
    raise_event(EV_KEYBOARD | EV_SONG_STARTED | EV_DISPLAY);

    timer_reset_all(true);
    EXPECT_EQ(scheduler_events.load(), std::uint32_t{EV_DISPLAY}) << "subscribable bits cleared";
    timer_entry e;
    ASSERT_TRUE(timer_get(t, &e));
    EXPECT_NE(e.flags & TIMER_THREAD, 0u) << "the driver wants the thread";
    ASSERT_TRUE(timer_get(ev, &e));
    EXPECT_EQ(e.last_run, before.last_run) << "event entries keep their last run";
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 1) << "due at once";
    EXPECT_EQ(g_log.count[2], 0) << "thread entries stay with the output timer thread";
    timer_thread_pass();
    EXPECT_EQ(g_log.count[2], 1);

    timer_reset_all(false);
    ASSERT_TRUE(timer_get(t, &e));
    EXPECT_EQ(e.flags & TIMER_THREAD, 0u);
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 2);
    EXPECT_EQ(g_log.count[2], 2) << "now an ordinary entry";
    ASSERT_TRUE(timer_get(p, &e));
    EXPECT_EQ(e.last_run, ticks_now());
}

// Making the entry due means going back one period, here from tick 3 to below zero; the last run
// stops at 0 instead.
TEST_F(TimerTest, ResetAllNearTickZero) {
    clock_.set_ms(30);  // 3 ticks: below the period
    const int p = timer_add(fn_a, nullptr, TIMER_PERIODIC, 1000);
    timer_reset_all(true);
    timer_entry e;
    ASSERT_TRUE(timer_get(p, &e));
    EXPECT_EQ(e.last_run, 0u);
}

// Capacity doubles when an entry finds no free slot: the 49th takes it from 48 to 96, the 97th to
// 192. Callers hold on to indexes, so growth must leave every entry in its slot. Distinct data
// addresses keep the adds from reusing one entry.
TEST_F(TimerTest, TableGrowsFrom48To96WithIndexesKept) {
    static int data[200];
    std::vector<int> index;
    for (int n = 0; n < 48; ++n) index.push_back(timer_add(fn_a, &data[n], TIMER_PERIODIC, 1));
    EXPECT_EQ(timer_capacity(), 48);
    index.push_back(timer_add(fn_a, &data[48], TIMER_PERIODIC, 1));
    EXPECT_EQ(index.back(), 48);
    EXPECT_EQ(timer_capacity(), 96);
    for (int n = 49; n < 97; ++n) index.push_back(timer_add(fn_a, &data[n], TIMER_PERIODIC, 1));
    EXPECT_EQ(timer_capacity(), 192);
    for (int n = 0; n < 97; ++n) {
        EXPECT_EQ(index[n], n);
        timer_entry e;
        ASSERT_TRUE(timer_get(index[n], &e));
        EXPECT_EQ(e.data, &data[n]);
        EXPECT_EQ(timer_modify_at(index[n], fn_a, -1, 2), index[n]);
    }
    // Valid indexes end at 191, one below the capacity.
    EXPECT_FALSE(timer_get(192, nullptr));
    timer_entry e;
    EXPECT_FALSE(timer_get(192, &e));
    EXPECT_FALSE(timer_get(-1, &e));
    advance_ticks(2);
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 97);
    // A freed slot is taken again before the table grows.
    timer_remove(fn_a, &data[10]);
    // Slot 10 is the only hole below the used entries, so the new entry goes there and not to slot
    // 97.
    EXPECT_EQ(timer_add(fn_b, nullptr, TIMER_PERIODIC, 1), 10);
    EXPECT_EQ(timer_capacity(), 192);
}

// At namespace scope so that the hook, a lambda without captures, can reach them.
int g_may_sleep_asks = 0;
bool g_may_sleep = false;

// The hook's answer is fetched once and holds for the whole run, so two idle-only entries cause
// one question and are either both held back or both called.
TEST_F(TimerTest, IdleOnlyEntriesWaitForTheCycle) {
    scheduler_hooks h;
    h.bind_processor0 = false;
    h.cycle_may_sleep = [] {
        ++g_may_sleep_asks;
        return g_may_sleep;
    };
    scheduler_set_hooks(h);
    g_may_sleep_asks = 0;
    g_may_sleep = false;
    int d1 = 0, d2 = 0;
    timer_add(fn_a, &d1, TIMER_PERIODIC | TIMER_IDLE_ONLY, 0);
    timer_add(fn_a, &d2, TIMER_PERIODIC | TIMER_IDLE_ONLY, 0);
    timer_add(fn_b, nullptr, TIMER_PERIODIC, 0);
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 0);
    EXPECT_EQ(g_log.count[2], 1) << "ordinary entries are not held back";
    EXPECT_EQ(g_may_sleep_asks, 1) << "asked once per run";
    g_may_sleep = true;
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 2);
    // Without the hook the cycle counts as idle.
    scheduler_hooks plain;
    plain.bind_processor0 = false;
    scheduler_set_hooks(plain);
    // A false answer would hold the entries back again, so the two further calls show that the
    // replaced hook is no longer consulted.
    g_may_sleep = false;
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 4);
}

// The flag puts the main_state pointer from the hooks into the entry in place of the null data
// passed to timer_add. The pointer is what the function receives, but lookups still treat the
// entry as one registered with null data.
TEST_F(TimerTest, MainStateFlagSuppliesTheData) {
    static int state = 0;
    scheduler_hooks h;
    h.bind_processor0 = false;
    h.main_state = &state;
    scheduler_set_hooks(h);
    const int i = timer_add(fn_a, nullptr, TIMER_MAIN_STATE | TIMER_PERIODIC, 0);
    const int j = timer_add(fn_b, nullptr, TIMER_PERIODIC, 0);
    timer_entry e;
    ASSERT_TRUE(timer_get(i, &e));
    EXPECT_EQ(e.data, &state);
    timer_run_due();
    // Slots are called in order, so the first item belongs to fn_a and the second to fn_b.
    ASSERT_EQ(g_log.data.size(), 2u);
    EXPECT_EQ(g_log.data[0], &state);
    EXPECT_EQ(g_log.data[1], nullptr);
    // Registered "without data": found by a null data and by timer_run_now.
    timer_run_now(fn_a);
    EXPECT_EQ(g_log.count[1], 2);
    EXPECT_EQ(g_log.data.back(), &state);
    // The add passes null while the slot holds the state's address, and still finds the old entry.
    EXPECT_EQ(timer_add(fn_a, nullptr, TIMER_MAIN_STATE | TIMER_PERIODIC, 0), i) << "reused";
    timer_remove(fn_a, nullptr);
    ASSERT_TRUE(timer_get(i, &e));
    EXPECT_EQ(e.function, nullptr);
    ASSERT_TRUE(timer_get(j, &e));
    EXPECT_EQ(e.function, fn_b);
}

// The second step of 20 ms takes the clock from 15 ms before 2^32 to 5 ms after it. An entry due
// every two ticks must run at each step, with no gap or extra call at the crossing.
TEST_F(TimerTest, TicksGoOnPast32BitMilliseconds) {
    const std::uint64_t start = (std::uint64_t{1} << 32) - 35;  // 49.7 days, just before the wrap
    clock_.set_ms(start);
    EXPECT_EQ(ticks_now(), start / 10);
    ASSERT_GE(timer_add(fn_a, nullptr, TIMER_PERIODIC, 2), 0);
    for (int step = 0; step < 10; ++step) {
        advance_ticks(2);
        timer_run_due();
        EXPECT_EQ(g_log.count[1], step + 1) << "at " << clock_.now_ms() << " ms";
    }
    EXPECT_GT(clock_.now_ms(), std::uint64_t{1} << 32);
    EXPECT_EQ(ticks_now(), clock_.now_ms() / 10);
    // Far beyond: 2^32 ticks as well.
    clock_.set_ms((std::uint64_t{1} << 32) * 10 + 5);
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 11);
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 11);
    advance_ticks(2);
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 12);
}

// Each thread entry starts a nested pass; the nesting stops at seven.
int g_depth = 0;
int g_max_depth = 0;
// Counts itself in before the inner pass and out after it, so g_depth is the number of nester
// calls currently open and g_max_depth the deepest point reached.
void nester(void*) {
    ++g_depth;
    if (g_depth > g_max_depth) g_max_depth = g_depth;
    timer_thread_pass();
    --g_depth;
}

TEST_F(TimerTest, ThreadPassesRunThreadEntriesAndNestAtMostSeven) {
    static int data[12];
    // Twelve entries, more than the limit of seven, so the nesting is not ended by a lack of
    // entries to call.
    for (int& d : data) timer_add(nester, &d, TIMER_PERIODIC | TIMER_THREAD, 0);
    timer_add(fn_a, nullptr, TIMER_PERIODIC, 0);  // ordinary
    timer_add(fn_b, nullptr, TIMER_PERIODIC | TIMER_THREAD | TIMER_EVENT,
              1);  // event: not a pass entry
    scheduler_events.store(0);
    timer_thread_pass();
    EXPECT_EQ(g_max_depth, 7);
    EXPECT_EQ(scheduler_events.load(), 0u) << "passes leave the event word alone";
    EXPECT_EQ(g_log.count[1], 0);
    EXPECT_EQ(g_log.count[2], 0);
    timer_run_due();
    EXPECT_EQ(g_log.count[1], 1);
    EXPECT_EQ(g_log.count[2], 0) << "thread entries are not run by the ordinary scheduler";
}

// The table is created by the first add, so after a shutdown the next one starts again with slot 0
// and 48 places.
TEST_F(TimerTest, ShutdownEmptiesTheTableAndAllowsANewOne) {
    timer_add(fn_a, nullptr, TIMER_PERIODIC, 0);
    timer_shutdown();
    EXPECT_EQ(timer_capacity(), 0);
    timer_run_due();  // no table: nothing
    EXPECT_EQ(g_log.count[1], 0);
    EXPECT_EQ(timer_add(fn_b, nullptr, TIMER_PERIODIC, 0), 0);
    EXPECT_EQ(timer_capacity(), 48);
    timer_run_due();
    EXPECT_EQ(g_log.count[2], 1);
}

// The exit handler may run inside a timer function: the table goes, the run returns cleanly.
void shutter(void* d) {
    note(7, d);
    timer_shutdown();
}

// fn_a sits in the slot after shutter and is due in the same run. Once shutter returns the table
// is gone, so the walk has to end there without touching further slots, and fn_a is not called.
TEST_F(TimerTest, ShutdownFromInsideATimerFunction) {
    timer_add(shutter, nullptr, TIMER_PERIODIC, 0);
    timer_add(fn_a, nullptr, TIMER_PERIODIC, 0);
    timer_run_due();
    EXPECT_EQ(g_log.count[7], 1);
    EXPECT_EQ(g_log.count[1], 0);
    EXPECT_EQ(timer_capacity(), 0);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// The sleep of an idle playback cycle: how long until the next periodic entry falls due.
TEST_F(TimerTest, NextDueTellsTheTimeToTheNearestPeriodicEntry) {
    // The argument is the longest wait in milliseconds, returned as it is when no entry sets a
    // nearer time.
    EXPECT_EQ(timer_next_due_ms(30), 30u) << "no table: the cap";
    // Entries that run at every run, event entries and thread entries set no time.
    ASSERT_GE(timer_add(fn_a, nullptr, TIMER_PERIODIC, 0), 0);
    ASSERT_GE(timer_add(fn_b, nullptr, TIMER_PERIODIC | TIMER_EVENT, EV_KEYBOARD), 0);
    ASSERT_GE(timer_add(fn_c, nullptr, TIMER_PERIODIC | TIMER_THREAD, 1), 0);
    EXPECT_EQ(timer_next_due_ms(30), 30u);
    // A period of 2 ticks, added at the start of a tick: due 20 ms (10 ms ticks) from now.
    const std::uint32_t tick = tick_length_ms();
    // Rounded down to the start of a tick, so that the remaining times below can be worked out
    // exactly.
    clock_.set_ms((clock_.now_ms() / tick) * tick);
    // The data only has to differ from null; with null this add would overwrite the period-zero
    // entry of fn_a.
    const int i = timer_add(fn_a, &g_log, TIMER_PERIODIC, 2);
    ASSERT_GE(i, 0);
    EXPECT_EQ(timer_next_due_ms(1000), 2 * tick);
    EXPECT_EQ(timer_next_due_ms(5), 5u) << "never more than the cap";
    clock_.advance_ms(tick + 3);
    // With 10 ms ticks, 13 of the 20 ms have passed and 7 remain.
    EXPECT_EQ(timer_next_due_ms(1000), tick - 3);
    clock_.advance_ms(tick);
    EXPECT_EQ(timer_next_due_ms(1000), 0u) << "due now";
    timer_run_due();
    // Periods count from the start of a tick, not from the moment of the call. The run happens 23
    // ms in, during tick 2, so the next is due at 40 ms, 17 ms away.
    EXPECT_EQ(timer_next_due_ms(1000), 2 * tick - 3) << "after its run, one period on";
}

}  // namespace
}  // namespace korvane
