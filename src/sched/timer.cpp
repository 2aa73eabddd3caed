#include "sched/timer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/fd_wait.h"
#include "platform/terminal.h"
#include "platform/thread.h"
#include "platform/wake_event.h"

namespace korvane {

std::atomic<std::uint32_t> scheduler_events{0};
std::atomic<std::uint32_t> runtime_flags{0};

namespace {

// A rest that another thread can end early; a wake while nobody rests ends the next rest.
class rest_signal {
  public:
    void rest(std::uint32_t max_ms) {
        std::unique_lock lk(mutex_);
        if (max_ms == WAIT_UNTIL_WOKEN)
            cv_.wait(lk, [this] { return woken_; });
        else
            cv_.wait_for(lk, std::chrono::milliseconds(max_ms), [this] { return woken_; });
        woken_ = false;
    }
    void wake() {
        {
            std::lock_guard lk(mutex_);
            woken_ = true;
        }
        cv_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

rest_signal g_timer_rest;

// The key poll has read the terminal since the last time a sleep reported input on it.
std::atomic<bool> g_keys_taken{true};

int key_fd_now();

// The sleep of a thread that runs timers: one poll on its wake event and, while this thread
// runs the key poll, on the terminal and its resize notice, with the time to the next due
// timer as the limit. A wake that comes while nobody sleeps ends the next sleep at once.
class timer_waiter {
  public:
    void wait(std::uint32_t max_ms, bool watch_keys) {
        int key_fd = -1;
        int notice_fd = -1;
        if (watch_keys && g_keys_taken.load(std::memory_order_acquire)) {
            key_fd = static_cast<int>(key_fd_now());
            if (key_fd >= 0) notice_fd = platform::terminal_notice_fd();
        }
        int timeout = max_ms == WAIT_UNTIL_WOKEN
                          ? -1
                          : static_cast<int>(std::min<std::uint32_t>(max_ms, kLongestTimedWaitMs));
        // Without a wake event nothing could end an unlimited wait.
        if (event_.fd() < 0 && timeout < 0) timeout = static_cast<int>(TIMER_STEP_MS);
        const int fds[] = {event_.fd(), key_fd, notice_fd};
        const int ready = platform::fd_wait_any(fds, timeout);
        t_listened_to_keys = key_fd >= 0;
        if (ready <= 0) return;
        if (ready & kWakeBit) {
            event_.clear();
            // What the waker did before its wake is seen here: the descriptor wakes the poll,
            // but only this word hands the memory over in the language's terms.
            wakes_.load(std::memory_order_acquire);
        }
        report_keys(ready, notice_fd);
    }
    void wake() {
        wakes_.fetch_add(1, std::memory_order_release);
        event_.signal();
    }

    // A thread that runs the timers without sleeping in between (a cycle that decodes) looks
    // at the terminal before each run instead; one that slept on it since has heard it.
    static void look_at_keys() {
        if (t_listened_to_keys) {
            t_listened_to_keys = false;
            return;
        }
        if (!g_keys_taken.load(std::memory_order_acquire)) return;
        const int key_fd = key_fd_now();
        if (key_fd < 0) return;
        const int notice_fd = platform::terminal_notice_fd();
        const int fds[] = {-1, key_fd, notice_fd};
        const int ready = platform::fd_wait_any(fds, 0);
        if (ready > 0) report_keys(ready, notice_fd);
    }

  private:
    static constexpr int kWakeBit = 0x1;
    static constexpr int kKeyBit = 0x2;
    static constexpr int kNoticeBit = 0x4;

    static void report_keys(int ready, int notice_fd) {
        std::uint32_t ev = 0;
        if (ready & kKeyBit) ev |= EV_KEYBOARD;
        if (ready & kNoticeBit) {
            platform::fd_drain(notice_fd);
            ev |= EV_CONSOLE;
        }
        if (ev == 0) return;
        // Raised without a wake: this thread runs the key poll next anyway.
        if (ev & EV_KEYBOARD) g_keys_taken.store(false, std::memory_order_release);
        scheduler_events.fetch_or(ev, std::memory_order_acq_rel);
    }

    static thread_local bool t_listened_to_keys;
    static constexpr std::uint32_t kLongestTimedWaitMs = 0x7FFFFFFF;
    platform::wake_event event_;
    std::atomic<std::uint64_t> wakes_{0};
};

thread_local bool timer_waiter::t_listened_to_keys = false;

timer_waiter& cycle_waiter() {
    static timer_waiter w;
    return w;
}
timer_waiter& scheduler_waiter() {
    static timer_waiter w;
    return w;
}

using platform::ThreadPriority;

constexpr int INITIAL_CAPACITY = 48;
// Chunk 0 holds the first 48 slots, chunk k the next 48 * 2^(k-1): the capacity doubles
// while nothing that was handed out ever moves.
constexpr int MAX_CHUNKS = 24;
constexpr int TABLE_LOCK_MS = 1000;
constexpr std::uint32_t TICK_MS_DEFAULT = 10;
constexpr std::uint32_t TICK_MS_MIN_THREAD = 7;
// The platform's finest timer period; Linux timers have millisecond resolution or better.
constexpr std::uint32_t PLATFORM_MIN_PERIOD_MS = 1;
constexpr int PASS_NEST_MAX = 7;
constexpr std::uint32_t PASS_MASK = TIMER_CALLING | TIMER_OWN_THREAD | TIMER_EVENT | TIMER_THREAD;
constexpr std::uint32_t OWN_THREAD_UNIT_MS = 10;
constexpr std::uint32_t OWN_THREAD_STOP_WAIT_MS = 990;
constexpr std::uint64_t SHUTDOWN_GRACE_TICKS = 64;
constexpr std::uint32_t TIMER_THREAD_IDLE_MS = 5;
// The scheduler thread yields instead of sleeping while urgent events are raised; when they
// stay raised (nobody clears them) it falls back to its ordinary sleep rather than spinning.
constexpr int SCHEDULER_MAX_YIELDS = 64;
constexpr std::uint32_t HOLD_OFF_WAIT_MS = 2000;
constexpr std::uint32_t STATE_BITS = TIMER_CALLING | TIMER_STOP | TIMER_ENDED;

// ---------------------------------------------------------------------------------------------
// Hooks

std::mutex g_hooks_mutex;
std::shared_ptr<const scheduler_hooks> g_hooks = std::make_shared<const scheduler_hooks>();

std::shared_ptr<const scheduler_hooks> hooks() {
    std::lock_guard lk(g_hooks_mutex);
    return g_hooks;
}

int key_fd_now() {
    const auto h = hooks();
    return h->key_fd ? h->key_fd() : -1;
}

std::uint64_t affinity_for(const scheduler_hooks& h, bool any_cpu = false) {
    return (h.bind_processor0 && !any_cpu) ? 1u : 0u;
}

// ---------------------------------------------------------------------------------------------
// Own-thread entries

struct own_thread {
    timer_fn function = nullptr;
    void* data = nullptr;
    std::atomic<std::uint32_t> period{0};
    std::atomic<bool> periodic{false};
    std::atomic<bool> ended{false};
    std::mutex mutex;
    std::condition_variable ended_cv;
    platform::Thread thread;  // last: joined before the rest is destroyed

    void body(const std::atomic<bool>& stop) {
        do {
            function(data);
            if (!periodic.load(std::memory_order_acquire)) break;
            std::uint64_t pause =
                std::uint64_t{period.load(std::memory_order_relaxed)} * OWN_THREAD_UNIT_MS;
            if (pause == 0) platform::sleep_ms(0);
            // In steps, so that a stop request is seen within one unit.
            while (pause > 0 && !stop.load(std::memory_order_acquire)) {
                const auto step =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(pause, OWN_THREAD_UNIT_MS));
                platform::sleep_ms(step);
                pause -= step;
            }
        } while (!stop.load(std::memory_order_acquire));
        {
            std::lock_guard lk(mutex);
            ended.store(true, std::memory_order_release);
        }
        ended_cv.notify_all();
    }

    bool wait_ended(std::uint32_t max_ms) {
        std::unique_lock lk(mutex);
        return ended_cv.wait_for(lk, std::chrono::milliseconds(max_ms),
                                 [this] { return ended.load(std::memory_order_acquire); });
    }
};

using own_ptr = std::unique_ptr<own_thread>;

// Threads that were asked to stop but did not end in time; joined at shutdown.
std::mutex g_pending_mutex;
std::vector<own_ptr> g_pending;

// Stops own threads taken out of the table. Runs with the table unlocked: the threads' functions
// may be waiting for the table themselves.
void stop_own_threads(std::vector<own_ptr>& list) {
    for (auto& rec : list) rec->thread.request_stop();
    for (auto& rec : list) {
        if (rec->thread.is_current()) {
            // Removed from inside its own function: it ends by itself once the call returns.
            std::lock_guard lk(g_pending_mutex);
            g_pending.push_back(std::move(rec));
            continue;
        }
        if (rec->wait_ended(OWN_THREAD_STOP_WAIT_MS)) {
            rec.reset();  // joins
        } else {
            std::lock_guard lk(g_pending_mutex);
            g_pending.push_back(std::move(rec));
        }
    }
    list.clear();
}

// Collects own threads during a table operation and stops them after the table is unlocked
// (declare it before the lock).
class retired_threads {
  public:
    retired_threads() = default;
    ~retired_threads() { stop_own_threads(list_); }
    retired_threads(const retired_threads&) = delete;
    retired_threads& operator=(const retired_threads&) = delete;
    void add(own_ptr p) {
        if (p) list_.push_back(std::move(p));
    }

  private:
    std::vector<own_ptr> list_;
};

// ---------------------------------------------------------------------------------------------
// The table

struct slot {
    timer_fn function = nullptr;
    void* data = nullptr;
    std::uint32_t flags = 0;
    std::uint32_t period = 0;
    std::uint64_t last_run = 0;
    own_ptr own;

    void clear() {
        function = nullptr;
        data = nullptr;
        flags = 0;
        period = 0;
        last_run = 0;
        own.reset();
    }
};

struct timer_table {
    std::mutex mutex;  // guards everything below and every slot
    std::unique_ptr<slot[]> chunks[MAX_CHUNKS];
    int capacity = 0;
    int chunk_count = 0;
    bool busy = false;
    std::uint64_t epoch = 1;  // changes when the table is torn down
    int calls_in_progress = 0;
};

timer_table g_table;
std::atomic<std::uint32_t> g_tick_ms{TICK_MS_DEFAULT};
thread_local int t_calls_on_this_thread = 0;

// Holds the table's mutex, taken with retries for at most `timeout_ms`; never pretends.
class table_lock {
  public:
    explicit table_lock(int timeout_ms = TABLE_LOCK_MS) : lk_(g_table.mutex, std::defer_lock) {
        if (lk_.try_lock()) return;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!lk_.try_lock()) {
            if (std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    bool owns() const { return lk_.owns_lock(); }

  private:
    std::unique_lock<std::mutex> lk_;
};

slot& slot_at(int index) {
    if (index < INITIAL_CAPACITY) return g_table.chunks[0][index];
    int chunk = 1;
    int base = INITIAL_CAPACITY;
    while (index >= base * 2) {
        base *= 2;
        ++chunk;
    }
    return g_table.chunks[chunk][index - base];
}

// Adds one chunk: the first gives 48 slots, each further one doubles the capacity.
bool grow() {
    if (g_table.chunk_count >= MAX_CHUNKS) return false;
    const int add = g_table.capacity == 0 ? INITIAL_CAPACITY : g_table.capacity;
    std::unique_ptr<slot[]> chunk(new (std::nothrow) slot[static_cast<std::size_t>(add)]);
    if (!chunk) return false;
    g_table.chunks[g_table.chunk_count++] = std::move(chunk);
    g_table.capacity += add;
    return true;
}

// Own-thread entries whose thread ended go when a search passes them.
void reap_if_ended(slot& s, retired_threads& retired) {
    if (s.function && s.own && s.own->ended.load(std::memory_order_acquire)) {
        retired.add(std::move(s.own));
        s.clear();
    }
}

int find_entry(timer_fn function, void* data, retired_threads& retired) {
    for (int i = 0; i < g_table.capacity; ++i) {
        slot& s = slot_at(i);
        reap_if_ended(s, retired);
        if (s.function == function && s.data == data) return i;
    }
    return -1;
}

// The entry of `function` and `data`; a null `data` also finds an entry that was given
// main_state through TIMER_MAIN_STATE.
int find_entry_or_main(timer_fn function, void* data, retired_threads& retired) {
    int i = find_entry(function, data, retired);
    if (i >= 0 || data) return i;
    void* ms = hooks()->main_state;
    if (!ms) return -1;
    i = find_entry(function, ms, retired);
    if (i >= 0 && !(slot_at(i).flags & TIMER_MAIN_STATE)) return -1;
    return i;
}

int find_free(retired_threads& retired) {
    for (int i = 0; i < g_table.capacity; ++i) {
        slot& s = slot_at(i);
        reap_if_ended(s, retired);
        if (!s.function) return i;
    }
    return -1;
}

void remove_slot(slot& s, retired_threads& retired) {
    if (!s.function) return;
    if (s.flags & TIMER_CALLING) {
        // The run that is calling it removes it when the call returns.
        s.flags &= ~TIMER_PERIODIC;
        return;
    }
    if (s.own) {
        s.flags |= TIMER_STOP;
        retired.add(std::move(s.own));
    }
    s.clear();
}

void apply_modify(slot& s, std::int64_t flags, std::int64_t period) {
    if (flags >= 0) {
        auto f = static_cast<std::uint32_t>(flags) & ~STATE_BITS & ~TIMER_OWN_THREAD;
        f |= s.flags & STATE_BITS;
        if (s.own) {
            f |= TIMER_OWN_THREAD;
            s.own->periodic.store(f & TIMER_PERIODIC, std::memory_order_release);
        }
        s.flags = f;
    }
    if (period >= 0) {
        s.period = static_cast<std::uint32_t>(period);
        if (s.own) s.own->period.store(s.period, std::memory_order_relaxed);
    }
}

// After a call: find the slot again and remove it unless it is periodic. `mark` tells the
// ordinary scheduler's callers that something ran (event entries and entries of period 0).
void finish_call(int index, std::uint64_t epoch, bool event_entry, bool mark = true) {
    --t_calls_on_this_thread;
    std::lock_guard lk(g_table.mutex);
    --g_table.calls_in_progress;
    if (g_table.epoch != epoch || index >= g_table.capacity) return;  // torn down meanwhile
    slot& s = slot_at(index);
    if (!s.function) return;
    if (mark && (event_entry || s.period == 0)) raise_event(EV_TIMER_CALLED);
    if (!(s.flags & TIMER_PERIODIC) && !s.own)
        s.clear();
    else
        s.flags &= ~TIMER_CALLING;
}

enum class run_kind { ordinary, thread_pass };

// One run over the table. The table is locked only to pick and mark an entry and to finish
// it; the calls themselves run unlocked, so timer functions may add, modify and remove entries
// (a slot added behind the current one is visited in this run when it is due).
void run_entries(run_kind kind, std::uint32_t snapshot, const scheduler_hooks& h) {
    std::uint64_t epoch = 0;
    int may_sleep = -1;  // the playback cycle's answer, asked once per run when needed
    int index = 0;
    for (;;) {
        timer_fn fn = nullptr;
        void* data = nullptr;
        bool event_entry = false;
        bool ask_may_sleep = false;
        {
            table_lock lk;
            if (!lk.owns() || g_table.busy || g_table.capacity == 0) return;
            if (epoch == 0) epoch = g_table.epoch;
            if (g_table.epoch != epoch) return;
            const std::uint64_t now = ticks_now();
            for (; index < g_table.capacity; ++index) {
                slot& s = slot_at(index);
                if (!s.function) continue;
                if (kind == run_kind::thread_pass) {
                    if ((s.flags & PASS_MASK) != TIMER_THREAD) continue;
                    if (now < s.last_run + s.period) continue;
                } else {
                    if (s.flags & (TIMER_CALLING | TIMER_OWN_THREAD | TIMER_THREAD)) continue;
                    if (s.flags & TIMER_EVENT) {
                        if (!(snapshot & s.period)) continue;
                        event_entry = true;
                    } else {
                        if (now < s.last_run + s.period) continue;
                        if (s.flags & TIMER_IDLE_ONLY) {
                            if (may_sleep < 0) {
                                ask_may_sleep = true;
                                break;
                            }
                            if (may_sleep == 0) continue;
                        }
                    }
                }
                s.flags |= TIMER_CALLING;
                if (!event_entry) s.last_run = now;
                fn = s.function;
                data = s.data;
                ++g_table.calls_in_progress;
                break;
            }
        }
        if (ask_may_sleep) {
            // Asked with the table unlocked: the answer comes from the player's own state.
            may_sleep = (!h.cycle_may_sleep || h.cycle_may_sleep()) ? 1 : 0;
            continue;
        }
        if (!fn) return;
        ++t_calls_on_this_thread;
        fn(data);
        finish_call(index, epoch, event_entry, kind == run_kind::ordinary);
        ++index;
    }
}

// ---------------------------------------------------------------------------------------------
// Threads

std::mutex g_threads_mutex;  // guards the Thread objects below
platform::Thread g_timer_thread;
platform::Thread g_cycle_thread;
platform::Thread g_sched_thread;
std::atomic<bool> g_timer_running{false};
std::atomic<bool> g_cycle_running{false};
std::atomic<bool> g_sched_running{false};
std::atomic<std::thread::id> g_timer_thread_id{};
std::atomic<std::uint64_t> g_pass_start_tick{0};
std::atomic<int> g_pass_depth{0};
std::atomic<int> g_hold_count{0};
std::mutex g_idle_mutex;
std::condition_variable g_idle_cv;
int g_idle_waiters = 0;  // callers inside timer_wait_idle's wait; under g_idle_mutex
// The same count for the timer thread's loop, read without the mutex: while someone waits for
// the end of a pass, no pass follows back to back.
std::atomic<int> g_idle_wanted{0};

// The handshake runs on its own word, mirrored into RT_TIMER_IN_PASS for everyone else, so that
// code rewriting the runtime flags wholesale cannot break it.
std::atomic<int> g_in_pass{0};
bool in_pass() {
    return g_in_pass.load(std::memory_order_acquire) != 0;
}

void timer_thread_body(const std::atomic<bool>& stop) {
    platform::name_current_thread("kv-output");
    g_timer_thread_id.store(std::this_thread::get_id(), std::memory_order_release);
    while (!stop.load(std::memory_order_acquire)) {
        // Published before the hold-off count is read, and a holder raises the count before it
        // reads this bit: one of the two always sees the other.
        // A read-modify-write, like the waiter's look in timer_wait_idle: whichever comes second
        // sees the first, so either the waiter waits for this pass or this pass sees the
        // waiter's RT_TIMER_DECODES clearing and hold-off count.
        g_in_pass.exchange(1, std::memory_order_acq_rel);
        runtime_flags.fetch_or(RT_TIMER_IN_PASS, std::memory_order_seq_cst);
        g_pass_start_tick.store(ticks_now(), std::memory_order_relaxed);
        const auto h = hooks();
        auto may_pass = [&] {
            return !stop.load(std::memory_order_acquire) &&
                   g_hold_count.load(std::memory_order_seq_cst) == 0;
        };
        if (may_pass()) {
            // One pass at every wake-up (its entries find out whether the card has room),
            // then more back to back while the output allows them.
            do {
                timer_thread_pass();
            } while (h->timer_pass_allowed && may_pass() &&
                     g_idle_wanted.load(std::memory_order_acquire) == 0 && h->timer_pass_allowed());
        }
        {
            std::lock_guard lk(g_idle_mutex);
            runtime_flags.fetch_and(~RT_TIMER_IN_PASS, std::memory_order_seq_cst);
            g_in_pass.store(0, std::memory_order_release);
        }
        g_idle_cv.notify_all();
        if (stop.load(std::memory_order_acquire)) break;
        g_timer_rest.rest(h->timer_idle_ms ? h->timer_idle_ms() : TIMER_THREAD_IDLE_MS);
    }
    g_timer_thread_id.store(std::thread::id{}, std::memory_order_release);
}

bool run_state_nonzero(const std::atomic<std::int32_t>* run_state) {
    return !run_state || run_state->load(std::memory_order_acquire) != 0;
}

void stop_thread(platform::Thread& t, std::atomic<bool>& running) {
    t.request_stop();
    t.join();  // a thread stopping itself only gives up its handle
    running.store(false, std::memory_order_release);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::uint64_t ticks_now() {
    return platform::clock_ms() / g_tick_ms.load(std::memory_order_relaxed);
}
std::uint32_t tick_length_ms() {
    return g_tick_ms.load(std::memory_order_relaxed);
}

void scheduler_set_hooks(scheduler_hooks h) {
    auto p = std::make_shared<const scheduler_hooks>(std::move(h));
    std::lock_guard lk(g_hooks_mutex);
    g_hooks = std::move(p);
}

namespace {

// An entry added or changed has work for the thread that runs it. A run's own thread needs no
// wake: it asks for the next due time after the run (and an entry that adds itself again at
// every run must not turn the sleep into a spin).
thread_local bool t_in_ordinary_run = false;

void wake_for_entry(std::uint32_t flags) {
    if (flags & TIMER_OWN_THREAD) return;
    if (flags & TIMER_THREAD) {
        timer_thread_wake();
        return;
    }
    if (!t_in_ordinary_run) timers_wake();
}

int timer_add_entry(timer_fn function, void* data, std::uint32_t flags, std::uint32_t period);

}  // namespace

int timer_add(timer_fn function, void* data, std::uint32_t flags, std::uint32_t period) {
    const int index = timer_add_entry(function, data, flags, period);
    if (index >= 0) wake_for_entry(flags);
    return index;
}

namespace {

int timer_add_entry(timer_fn function, void* data, std::uint32_t flags, std::uint32_t period) {
    if (!function) return -1;
    const auto h = hooks();
    if (!data && (flags & TIMER_MAIN_STATE)) data = h->main_state;
    retired_threads retired;
    table_lock lk;
    if (!lk.owns() || g_table.busy) return -1;
    if (g_table.capacity == 0 && !grow()) return -1;

    int index = (flags & TIMER_ALWAYS_NEW) ? -1 : find_entry(function, data, retired);
    const bool reused = index >= 0;
    if (reused && slot_at(index).own && (flags & TIMER_OWN_THREAD)) {
        // Its thread keeps running with the new settings.
        slot& s = slot_at(index);
        s.flags = (flags & ~STATE_BITS) | (s.flags & STATE_BITS);
        s.period = period;
        s.last_run = ticks_now();
        s.own->period.store(period, std::memory_order_relaxed);
        s.own->periodic.store(flags & TIMER_PERIODIC, std::memory_order_release);
        return index;
    }
    if (index < 0) index = find_free(retired);
    if (index < 0) {
        const int first_new = g_table.capacity;
        if (!grow()) return -1;
        index = first_new;
    }

    own_ptr rec;
    if (flags & TIMER_OWN_THREAD) {
        // Started before the slot is touched, so that a failure leaves the table as it was.
        rec.reset(new (std::nothrow) own_thread);
        if (!rec) return -1;
        rec->function = function;
        rec->data = data;
        rec->period.store(period, std::memory_order_relaxed);
        rec->periodic.store(flags & TIMER_PERIODIC, std::memory_order_relaxed);
        own_thread* r = rec.get();
        const auto prio =
            (flags & TIMER_IDLE_ONLY) ? ThreadPriority::below_normal : ThreadPriority::normal;
        if (!rec->thread.start(
                [r](const std::atomic<bool>& stop) {
                    platform::name_current_thread("kv-timer");
                    r->body(stop);
                },
                prio, affinity_for(*h, flags & TIMER_ANY_CPU)))
            return -1;
    }

    slot& s = slot_at(index);
    const std::uint32_t calling = reused ? (s.flags & TIMER_CALLING) : 0;
    if (s.own) retired.add(std::move(s.own));
    s.function = function;
    s.data = data;
    s.flags = (flags & ~STATE_BITS) | calling;
    s.period = period;
    s.last_run = ticks_now();
    s.own = std::move(rec);
    return index;
}

}  // namespace

int timer_modify(timer_fn function, void* data, std::int64_t flags, std::int64_t period) {
    if (!function) return -1;
    std::uint32_t now_flags = 0;
    int index = -1;
    {
        retired_threads retired;
        table_lock lk;
        if (!lk.owns() || g_table.busy) return -1;
        index = find_entry_or_main(function, data, retired);
        if (index < 0) return -1;
        apply_modify(slot_at(index), flags, period);
        now_flags = slot_at(index).flags;
    }
    wake_for_entry(now_flags);
    return index;
}

int timer_modify_at(int index, timer_fn function, std::int64_t flags, std::int64_t period) {
    if (!function) return -1;
    std::uint32_t now_flags = 0;
    {
        table_lock lk;
        if (!lk.owns() || g_table.busy || index < 0 || index >= g_table.capacity) return -1;
        slot& s = slot_at(index);
        if (s.function != function) return -1;
        apply_modify(s, flags, period);
        now_flags = s.flags;
    }
    wake_for_entry(now_flags);
    return index;
}

void timer_remove(timer_fn function, void* data) {
    if (!function) return;
    retired_threads retired;
    table_lock lk;
    if (!lk.owns() || g_table.busy) return;
    const int index = find_entry_or_main(function, data, retired);
    if (index >= 0) remove_slot(slot_at(index), retired);
}

void timer_remove_at(timer_fn function, int index) {
    if (!function) return;
    retired_threads retired;
    table_lock lk;
    if (!lk.owns() || g_table.busy || index < 0 || index >= g_table.capacity) return;
    slot& s = slot_at(index);
    if (s.function == function) remove_slot(s, retired);
}

void timer_run_now(timer_fn function) {
    if (!function) return;
    int index = -1;
    void* data = nullptr;
    bool marked = false;
    std::uint64_t epoch = 0;
    {
        retired_threads retired;
        table_lock lk;
        if (!lk.owns() || g_table.busy) return;
        index = find_entry_or_main(function, nullptr, retired);
        if (index < 0) return;
        slot& s = slot_at(index);
        // Not a second time while a run (perhaps on another thread) is inside it.
        if (s.flags & TIMER_CALLING) return;
        data = s.data;
        if (!s.own) {
            s.flags |= TIMER_CALLING;
            ++g_table.calls_in_progress;
            marked = true;
        }
        epoch = g_table.epoch;
    }
    if (marked) ++t_calls_on_this_thread;
    function(data);
    if (marked) finish_call(index, epoch, false);
}

void timer_reset_all(bool driver_needs_thread) {
    {
        table_lock lk;
        if (lk.owns() && !g_table.busy) {
            const std::uint64_t now = ticks_now();
            for (int i = 0; i < g_table.capacity; ++i) {
                slot& s = slot_at(i);
                if (!s.function) continue;
                if ((s.flags & (TIMER_PERIODIC | TIMER_EVENT)) == TIMER_PERIODIC)
                    s.last_run = s.period < now ? now - s.period : 0;
                if (!driver_needs_thread) s.flags &= ~TIMER_THREAD;
            }
        }
    }
    scheduler_events.fetch_and(~EV_SUBSCRIBABLE, std::memory_order_acq_rel);
    // Input that a sleep reported and the key poll has not read yet stays reported: the
    // terminal is not watched again until the poll has read it.
    if (!g_keys_taken.load(std::memory_order_acquire))
        scheduler_events.fetch_or(EV_KEYBOARD, std::memory_order_acq_rel);
    // Every periodic entry is due now.
    wake_for_entry(0);
    timer_thread_wake();
}

void timer_run_due() {
    {
        std::lock_guard lk(g_table.mutex);
        if (g_table.capacity == 0 || g_table.busy) return;
    }
    const auto h = hooks();
    timer_waiter::look_at_keys();
    const std::uint32_t snapshot =
        scheduler_events.fetch_and(~EV_SUBSCRIBABLE, std::memory_order_acq_rel);
    const bool outer = !t_in_ordinary_run;
    t_in_ordinary_run = true;
    run_entries(run_kind::ordinary, snapshot, *h);
    if (outer) t_in_ordinary_run = false;
    if (scheduler_events.load(std::memory_order_acquire) & EV_SUBSCRIBABLE)
        raise_event(EV_TIMER_CALLED);
}

std::uint32_t timer_next_due_ms(std::uint32_t cap) {
    std::lock_guard lk(g_table.mutex);
    if (g_table.capacity == 0 || g_table.busy) return cap;
    const std::uint64_t tick = g_tick_ms.load(std::memory_order_relaxed);
    const std::uint64_t now_ms = platform::clock_ms();
    const std::uint64_t now = now_ms / std::max<std::uint64_t>(tick, 1);
    std::uint64_t best = cap;
    for (int i = 0; i < g_table.capacity; ++i) {
        const slot& s = slot_at(i);
        if (!s.function || (s.flags & (TIMER_OWN_THREAD | TIMER_THREAD | TIMER_EVENT))) continue;
        if (s.period == 0) {
            // A deferred one-shot call runs at the next run.
            if (!(s.flags & TIMER_PERIODIC)) return 0;
            continue;
        }
        const std::uint64_t due = s.last_run + s.period;
        if (due <= now) return 0;
        // The tick it falls due in starts at due * tick milliseconds.
        best = std::min<std::uint64_t>(best, due * tick - now_ms);
    }
    return static_cast<std::uint32_t>(best);
}

void timer_thread_pass() {
    if (g_pass_depth.fetch_add(1, std::memory_order_acq_rel) < PASS_NEST_MAX) {
        const auto h = hooks();
        run_entries(run_kind::thread_pass, 0, *h);
    }
    g_pass_depth.fetch_sub(1, std::memory_order_acq_rel);
}

std::uint64_t timer_pass_start_tick() {
    return g_pass_start_tick.load(std::memory_order_relaxed);
}

bool timer_get(int index, timer_entry* out) {
    if (!out) return false;
    std::lock_guard lk(g_table.mutex);
    if (index < 0 || index >= g_table.capacity) return false;
    const slot& s = slot_at(index);
    out->function = s.function;
    out->data = s.data;
    out->flags = s.flags;
    if (s.own && s.own->ended.load(std::memory_order_acquire)) out->flags |= TIMER_ENDED;
    out->period = s.period;
    out->last_run = s.last_run;
    out->thread = s.own.get();
    return true;
}

int timer_capacity() {
    std::lock_guard lk(g_table.mutex);
    return g_table.capacity;
}

bool timer_thread_start() {
    std::lock_guard lk(g_threads_mutex);
    if (g_timer_running.load(std::memory_order_acquire)) return true;
    g_tick_ms.store(
        std::max(TICK_MS_MIN_THREAD, std::max<std::uint32_t>(PLATFORM_MIN_PERIOD_MS, 1)),
        std::memory_order_relaxed);
    const auto h = hooks();
    // Only the timer thread itself is bound to processor 0: binding the whole process would
    // also pin the decoder and network threads that start later.
    if (!g_timer_thread.start(timer_thread_body, ThreadPriority::above_normal, affinity_for(*h)))
        return false;
    g_timer_running.store(true, std::memory_order_release);
    return true;
}

bool timer_thread_running() {
    return g_timer_running.load(std::memory_order_acquire);
}

bool on_timer_thread() {
    return g_timer_thread_id.load(std::memory_order_acquire) == std::this_thread::get_id();
}

bool timer_wait_idle(std::uint32_t max_ms) {
    if (on_timer_thread()) return true;
    // The caller has just cleared RT_TIMER_DECODES or raised the hold-off count; this
    // read-modify-write publishes that to the next pass (see the timer thread's loop).
    if (g_in_pass.fetch_or(0, std::memory_order_acq_rel) == 0) return true;
    std::unique_lock lk(g_idle_mutex);
    // Counted under the mutex the wait releases: whoever reads a count also sees the waiter
    // inside its wait, not about to begin it.
    ++g_idle_waiters;
    g_idle_wanted.fetch_add(1, std::memory_order_acq_rel);
    const bool idle =
        g_idle_cv.wait_for(lk, std::chrono::milliseconds(max_ms), [] { return !in_pass(); });
    --g_idle_waiters;
    g_idle_wanted.fetch_sub(1, std::memory_order_acq_rel);
    return idle;
}

int timer_idle_waiters() {
    std::lock_guard lk(g_idle_mutex);
    return g_idle_waiters;
}

void timer_thread_release() {
    runtime_flags.fetch_and(~RT_TIMER_DECODES, std::memory_order_acq_rel);
    timer_wait_idle();
    std::lock_guard lk(g_threads_mutex);
    g_timer_thread.set_priority(ThreadPriority::idle);
    g_cycle_thread.set_priority(ThreadPriority::idle);
    g_sched_thread.set_priority(ThreadPriority::idle);
}

void timer_thread_wake() {
    g_timer_rest.wake();
}

void cycle_rest(std::uint32_t max_ms) {
    if (max_ms == 0) {
        platform::sleep_ms(0);
        return;
    }
    // The thread that runs the ordinary timers runs the key poll: it listens to the keyboard.
    const bool runs_timers = !(runtime_flags.load(std::memory_order_acquire) & RT_SCHED_THREAD);
    cycle_waiter().wait(max_ms, runs_timers);
}

void cycle_wake() {
    cycle_waiter().wake();
}

void timers_wake() {
    cycle_waiter().wake();
    if (g_sched_running.load(std::memory_order_acquire)) scheduler_waiter().wake();
}

void scheduler_wake() {
    if (g_sched_running.load(std::memory_order_acquire)) scheduler_waiter().wake();
}

void key_input_taken() {
    g_keys_taken.store(true, std::memory_order_release);
}

std::uint32_t timers_rest_ms() {
    const auto h = hooks();
    if (h->requests_pending && h->requests_pending()) return TIMER_STEP_MS;
    const std::uint32_t next = timer_next_due_ms(WAIT_UNTIL_WOKEN);
    // Due now means a run passed it over (an entry that waits for the cycle to be idle): it
    // is asked again a step later, never in a spin.
    return next == 0 ? TIMER_STEP_MS : next;
}

timer_hold_off::timer_hold_off()
    : had_bit_(runtime_flags.fetch_and(~RT_TIMER_DECODES, std::memory_order_acq_rel) &
               RT_TIMER_DECODES) {
    g_hold_count.fetch_add(1, std::memory_order_seq_cst);
    idle_ = timer_wait_idle(HOLD_OFF_WAIT_MS);
}

timer_hold_off::~timer_hold_off() {
    g_hold_count.fetch_sub(1, std::memory_order_seq_cst);
    if (had_bit_) runtime_flags.fetch_or(RT_TIMER_DECODES, std::memory_order_acq_rel);
    // What was held off (an output started meanwhile, a cycle thread waiting for the bit)
    // goes on now, not at the next time-out.
    timer_thread_wake();
    cycle_wake();
}

int worker_threads_start(void* main_state, worker_fn start, worker_fn cycle, worker_fn scheduler) {
    std::lock_guard lk(g_threads_mutex);
    const auto h = hooks();
    const std::atomic<std::int32_t>* run_state = h->run_state;
    const std::uint64_t mask = affinity_for(*h);
    // The cycle thread looks at this flag, so it is set before either thread runs.
    if (scheduler && !g_sched_running.load(std::memory_order_acquire)) g_sched_running.store(true);
    if (cycle && !g_cycle_running.load(std::memory_order_acquire)) {
        const bool started = g_cycle_thread.start(
            [=](const std::atomic<bool>& stop) {
                platform::name_current_thread("kv-cycle");
                if (start) start(main_state);
                while (!stop.load(std::memory_order_acquire) && run_state_nonzero(run_state)) {
                    cycle(main_state);
                    if (g_sched_running.load(std::memory_order_relaxed) || in_pass())
                        platform::sleep_ms(0);
                }
            },
            ThreadPriority::normal, mask);
        g_cycle_running.store(started, std::memory_order_release);
    }
    if (scheduler && !g_sched_thread.running()) {
        const bool started = g_sched_thread.start(
            [=](const std::atomic<bool>& stop) {
                platform::name_current_thread("kv-scheduler");
                int yields = 0;
                while (!stop.load(std::memory_order_acquire) && run_state_nonzero(run_state)) {
                    scheduler(main_state);
                    // The scheduler's own "a timer was called" mark is no reason to run again
                    // at once (every-tick entries set it on every run); the other urgent bits
                    // are taken, so one event gives one quick round, not a spin.
                    constexpr std::uint32_t wake_bits = EV_URGENT & ~EV_TIMER_CALLED;
                    if ((scheduler_events.fetch_and(~wake_bits, std::memory_order_acq_rel) &
                         wake_bits) &&
                        yields < SCHEDULER_MAX_YIELDS) {
                        ++yields;
                        platform::sleep_ms(0);
                        continue;
                    }
                    yields = 0;
                    // Until the next timer is due, a key or a wake: nothing to do meanwhile.
                    if (stop.load(std::memory_order_acquire) || !run_state_nonzero(run_state))
                        break;
                    scheduler_waiter().wait(timers_rest_ms(), true);
                }
            },
            ThreadPriority::normal, mask);
        g_sched_running.store(started, std::memory_order_release);
    }
    return 1;
}

bool scheduler_thread_running() {
    return g_sched_running.load(std::memory_order_acquire);
}

void timer_shutdown() {
    timer_thread_release();

    // No run starts from here on; calls already under way finish first.
    {
        // Waits without a limit: the table is only ever held for a few slot updates.
        std::lock_guard lk(g_table.mutex);
        g_table.busy = true;
    }
    {
        std::lock_guard lk(g_threads_mutex);
        // Resting threads see their stop flag at once.
        g_timer_thread.request_stop();
        g_cycle_thread.request_stop();
        g_sched_thread.request_stop();
        g_timer_rest.wake();
        cycle_wake();
        scheduler_waiter().wake();
        stop_thread(g_timer_thread, g_timer_running);
        stop_thread(g_cycle_thread, g_cycle_running);
        stop_thread(g_sched_thread, g_sched_running);
    }

    // Calls in progress on other threads (a caller of timer_run_due outside the worker
    // threads) get a grace period; calls on this thread are the ones that led here.
    const std::uint64_t start = ticks_now();
    for (;;) {
        {
            std::lock_guard lk(g_table.mutex);
            if (g_table.calls_in_progress <= t_calls_on_this_thread) break;
        }
        if (ticks_now() > start + SHUTDOWN_GRACE_TICKS) break;
        platform::sleep_ms(1);
    }

    std::unique_ptr<slot[]> chunks[MAX_CHUNKS];
    std::vector<own_ptr> own;
    {
        std::lock_guard lk(g_table.mutex);
        for (int c = 0; c < g_table.chunk_count; ++c) chunks[c] = std::move(g_table.chunks[c]);
        int base = 0;
        for (int c = 0; c < g_table.chunk_count; ++c) {
            const int size = c == 0 ? INITIAL_CAPACITY : base;
            for (int i = 0; i < size; ++i)
                if (chunks[c][i].own) own.push_back(std::move(chunks[c][i].own));
            base += size;
        }
        g_table.capacity = 0;
        g_table.chunk_count = 0;
        ++g_table.epoch;  // a call still returning finds the table gone and leaves it alone
        g_table.busy = false;
    }
    stop_own_threads(own);
    for (auto& c : chunks) c.reset();

    std::vector<own_ptr> pending;
    {
        std::lock_guard lk(g_pending_mutex);
        pending.swap(g_pending);
    }
    for (auto& rec : pending) {
        if (rec->thread.is_current()) {
            // The call that shut the scheduler down runs on this thread; it cannot join itself.
            static_cast<void>(rec.release());
            continue;
        }
        rec->thread.stop_and_join();
        rec.reset();
    }

    g_tick_ms.store(TICK_MS_DEFAULT, std::memory_order_relaxed);
    scheduler_events.fetch_and(~EV_SUBSCRIBABLE, std::memory_order_acq_rel);
}

}  // namespace korvane
