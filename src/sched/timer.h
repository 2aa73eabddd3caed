#pragma once
// The timer scheduler: one table of functions called at periods (in ticks) or on event bits,
// an output timer thread for the work that keeps the sound card fed, and the worker threads
// that run the playback cycle and the ordinary timers.
#include <atomic>
#include <cstdint>
#include <functional>

namespace korvane {

using timer_fn = void (*)(void* data);

// timer_entry flags
enum timer_flag : std::uint32_t {
    TIMER_PERIODIC = 0x1,     // stays after it ran; else a deferred one-shot call
    TIMER_THREAD = 0x4,       // runs in the output timer thread
    TIMER_EVENT = 0x8,        // called when a bit of `period` is in the event word
    TIMER_OWN_THREAD = 0x10,  // a thread of its own calls the function repeatedly
    TIMER_ALWAYS_NEW = 0x40,  // never reuse an entry with the same function and data
    TIMER_IDLE_ONLY = 0x80,   // only when the cycle may sleep; own thread: below normal
    TIMER_CALLING = 0x100,    // set while the function is being called
    TIMER_MARK_200 = 0x200,   // markers some registrations carry; no effect on scheduling
    TIMER_MARK_400 = 0x400,
    TIMER_MARK_800 = 0x800,
    TIMER_MARK_1000 = 0x1000,
    TIMER_MAIN_STATE = 0x2000,  // null data means main_state
    TIMER_ANY_CPU = 0x4000,     // own thread: not bound to processor 0
    TIMER_STOP = 0x10000000,    // own thread: stop requested
    TIMER_ENDED = 0x20000000,   // own thread: the thread has ended
};

struct timer_entry {
    timer_fn function = nullptr;  // null = free slot
    void* data = nullptr;
    std::uint32_t flags = 0;
    std::uint32_t period = 0;
    std::uint64_t last_run = 0;  // tick
    void* thread = nullptr;      // own-thread handle, owned by the scheduler
};

// The event word, raised by any part and read and cleared by the scheduler.
enum scheduler_event : std::uint32_t {
    EV_KEYBOARD = 0x1,
    EV_CONSOLE = 0x2,
    EV_MESSAGE_SHOWN = 0x10,
    EV_MESSAGE_CLEARED = 0x20,
    EV_SONG_STARTED = 0x100,
    EV_TIMER_CALLED = 0x1000,
    EV_FILE_ACCESS = 0x2000,
    EV_DRIVE_BLOCKING = 0x4000,
    EV_EXITING = 0x8000,
    EV_DISPLAY = 0x10000,
};
inline constexpr std::uint32_t EV_SUBSCRIBABLE = 0x133;
inline constexpr std::uint32_t EV_URGENT = 0xb000;
// Events that give the ordinary timers work: raising one wakes the thread that runs them.
// The file access and drive bits come with every block read and only shorten rests that are
// running anyway; the scheduler's own mark is no work.
inline constexpr std::uint32_t EV_WAKING = EV_SUBSCRIBABLE | EV_EXITING | EV_DISPLAY;
extern std::atomic<std::uint32_t> scheduler_events;
void timers_wake();
inline void raise_event(std::uint32_t bits) {
    scheduler_events.fetch_or(bits, std::memory_order_acq_rel);
    if (bits & EV_WAKING) timers_wake();
}

// Runtime flags: copied from Intsoundcfg at the end of start-up.
enum runtime_flag : std::uint32_t {
    RT_TIMER_DECODES = 0x1,    // the output timer thread decodes
    RT_SCHED_THREAD = 0x2,     // a scheduler thread runs the ordinary timers
    RT_DISPLAY_FROZEN = 0x10,  // the display draws nothing (command shell)
    RT_TIMER_IN_PASS = 0x400,  // the output timer thread is inside a pass
};
extern std::atomic<std::uint32_t> runtime_flags;

// Ticks: milliseconds of the platform clock divided by the tick length (10 ms, or 7 ms once
// the output timer thread runs). 64-bit: never wraps.
std::uint64_t ticks_now();
std::uint32_t tick_length_ms();
// Fixed conversion used for periods given in seconds, whatever the real tick length is.
inline constexpr double TICKS_PER_SECOND = 141.85281385281385;
inline constexpr double TICKS_PER_36TH = 3.9403559403559405;

// What the scheduler needs from the rest of the player, set once at start-up.
struct scheduler_hooks {
    void* main_state = nullptr;             // data for TIMER_MAIN_STATE entries
    std::function<bool()> cycle_may_sleep;  // for TIMER_IDLE_ONLY entries; absent = true
    // Output timer thread: the output runs, its buffer has room and the decoder is fine; the
    // thread runs passes back to back while it holds. Absent: one pass per 5 ms wake-up.
    std::function<bool()> timer_pass_allowed;
    // Output timer thread: the rest between wake-ups in ms, WAIT_UNTIL_WOKEN for none at all
    // (a stopped output: its start wakes the thread). Absent: 5.
    std::function<std::uint32_t()> timer_idle_ms;
    // The descriptor the key poll reads (the terminal), or -1 while nobody reads it (no
    // terminal, its input ended, a shell has it). The thread that runs the ordinary timers
    // sleeps in one poll on it: input raises EV_KEYBOARD, a resize or continue EV_CONSOLE.
    std::function<int()> key_fd;
    // A request that the ordinary timers carry out (a seek, a song change) is waiting: the
    // thread that runs them comes back after a tick instead of at the next due timer.
    std::function<bool()> requests_pending;
    const std::atomic<std::int32_t>* run_state = nullptr;  // worker threads run while != 0
    // Bind the scheduler's threads (not the whole process) to processor 0. Tests turn it off
    // so that parallel test processes do not all crowd onto one processor.
    bool bind_processor0 = true;
};
void scheduler_set_hooks(scheduler_hooks hooks);

int timer_add(timer_fn function, void* data, std::uint32_t flags, std::uint32_t period);
// flags/period below 0 are left as they are.
int timer_modify(timer_fn function, void* data, std::int64_t flags, std::int64_t period);
int timer_modify_at(int index, timer_fn function, std::int64_t flags, std::int64_t period);
void timer_remove(timer_fn function, void* data);
void timer_remove_at(timer_fn function, int index);
// Calls the entry of `function` registered without data at once on the caller's thread; not
// while a run is inside that entry (no second, concurrent call).
void timer_run_now(timer_fn function);
// driver_needs_thread: the selected output driver asks for the output timer thread.
void timer_reset_all(bool driver_needs_thread);
void timer_run_due();
// Milliseconds until the next ordinary periodic entry falls due, at most `cap` (0 when one is
// due now). Entries that run at every run (period 0) and event entries set no time: they run
// whenever the caller comes anyway.
std::uint32_t timer_next_due_ms(std::uint32_t cap);
// A copy of one slot (for tests and the display); false for an index out of range.
bool timer_get(int index, timer_entry* out);
int timer_capacity();

bool timer_thread_start();
// One pass over the thread entries (flags & 0x11c == 0x4) that are due; the output timer thread
// runs these back to back. Passes nest at most 7 deep.
void timer_thread_pass();
// Tick at which the output timer thread began its current pass (for the output's accounting).
std::uint64_t timer_pass_start_tick();
bool timer_thread_running();
bool on_timer_thread();
// Waits until the output timer thread is outside a pass (returns at once on that thread).
// Bounded: gives up after `max_ms` of real time. Returns true when the thread is idle.
bool timer_wait_idle(std::uint32_t max_ms = 200);
// How many callers are inside timer_wait_idle waiting for a pass to end (for tests, which
// wait for a waiter to be really waiting instead of guessing with a sleep).
int timer_idle_waiters();
// Clears RT_TIMER_DECODES, waits for the pass to end, lowers the threads' priority.
void timer_thread_release();

// A rest without a time limit: only a wake (or the key poll's terminal) ends it.
inline constexpr std::uint32_t WAIT_UNTIL_WOKEN = 0xFFFFFFFF;
// The finest step of the threads that run the timers (the tick once the output timer thread
// runs): they come back after it while a timer is due or a request waits.
inline constexpr std::uint32_t TIMER_STEP_MS = 7;

// The key poll has read the terminal: the sleeping threads watch it again. (Input that
// nobody reads must not end every sleep at once.)
void key_input_taken();

// Rests that the other side's progress cuts short. With an output that never blocks (it has
// no play position), the decoding on the output timer thread and the playback cycle's
// read-ahead only ever wait for each other: the timer thread rests until the cycle's pass is
// done, the cycle until the decoder has taken a block. A wake that comes before the rest ends
// the next rest at once; max_ms only bounds a wake that never comes.
void timer_thread_wake();
// The playback cycle's rest: one poll on its wake event and, while the cycle runs the ordinary
// timers, on the key poll's terminal. max_ms may be WAIT_UNTIL_WOKEN.
void cycle_rest(std::uint32_t max_ms);
void cycle_wake();
// How long the thread that runs the ordinary timers may sleep now: until the next one is due,
// WAIT_UNTIL_WOKEN when none is, TIMER_STEP_MS while a request waits or a timer is overdue.
std::uint32_t timers_rest_ms();
// Wakes the scheduler thread alone (a request for its timers came from the cycle).
void scheduler_wake();
// timers_wake (above) wakes the cycle and the scheduler thread: either may have timers or a
// song start to run.

// Holds the output timer thread off a frame or the output for a scope: clears
// RT_TIMER_DECODES, waits for the pass to end, and puts the bit back as it was.
class timer_hold_off {
  public:
    timer_hold_off();
    ~timer_hold_off();
    timer_hold_off(const timer_hold_off&) = delete;
    timer_hold_off& operator=(const timer_hold_off&) = delete;
    // False when a pass did not end within the wait (a thread entry is stuck in its call).
    bool idle() const { return idle_; }

  private:
    bool had_bit_;
    bool idle_ = true;
};

using worker_fn = void (*)(void* main_state);
// Starts the cycle thread when `cycle` is given and the scheduler thread when `scheduler` is.
int worker_threads_start(void* main_state, worker_fn start, worker_fn cycle, worker_fn scheduler);
bool scheduler_thread_running();
// Stops the threads and the table: threads are stopped and joined, never killed.
void timer_shutdown();

}  // namespace korvane
