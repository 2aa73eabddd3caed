/*
 * Wraps std::thread with a stop flag, a kernel thread id, a nice value and a processor mask.
 * Thread::start launches a lambda that records its id, applies mask and priority to itself and
 * then runs the body with the flag. Separately, the process's processor mask is captured during
 * static initialization, and UnboundScope uses it to lift the calling thread's binding for a
 * while.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace korvane::platform {

namespace {

int nice_for(ThreadPriority p) {
    switch (p) {
        case ThreadPriority::idle:
            return 19;
        case ThreadPriority::below_normal:
            return 5;
        case ThreadPriority::normal:
            return 0;
        case ThreadPriority::above_normal:
            return -5;
    }
    return 0;
}

// On Linux a nice value belongs to one thread, and setpriority takes the kernel's id for it, not a
// pthread_t.
int current_tid() {
    return static_cast<int>(syscall(SYS_gettid));
}

void set_nice(int tid, ThreadPriority p) {
    // Raising priority needs privileges; lowering always works. Either way it is only a hint.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_for(p));
}

void set_affinity(pthread_t t, std::uint64_t mask) {
    if (mask == 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    // Mask 5 selects processors 0 and 2. Processors from 64 up cannot be named by the mask.
    for (int cpu = 0; cpu < 64; ++cpu)
        if (mask & (std::uint64_t{1} << cpu)) CPU_SET(cpu, &set);
    (void)pthread_setaffinity_np(t, sizeof set, &set);
}

}  // namespace

void name_current_thread(const char* name) {
    char cut[16] = {};
    // Copies at most 15 bytes, so the zero-filled last byte ends the name; pthread_setname_np
    // refuses longer names.
    std::strncpy(cut, name, sizeof cut - 1);
    (void)pthread_setname_np(pthread_self(), cut);
}

bool Thread::start(Body body, ThreadPriority priority, std::uint64_t affinity_mask) {
    // A finished thread is still joinable until join is called, so a restart needs a join first.
    if (thread_.joinable()) return false;
    stop_.store(false, std::memory_order_release);
    try {
        thread_ = std::thread([this, body = std::move(body), priority, affinity_mask] {
            tid_.store(current_tid(), std::memory_order_release);
            set_affinity(pthread_self(), affinity_mask);
            set_nice(current_tid(), priority);
            body(stop_);
        });
    } catch (...) {
        return false;
    }
    return true;
}

void Thread::join() {
    if (!thread_.joinable()) return;
    // std::thread would throw on a self-join. Detaching also makes the handle no longer joinable,
    // so its destructor does not terminate the program.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    thread_.join();
}

void Thread::set_priority(ThreadPriority p) {
    const int tid = tid_.load(std::memory_order_acquire);
    // The id is 0 until the new thread has stored it; a call in that short time has no effect.
    if (tid != 0 && thread_.joinable()) set_nice(tid, p);
}

void set_current_thread_priority(ThreadPriority p) {
    set_nice(current_tid(), p);
}

void bind_current_thread(std::uint64_t affinity_mask) {
    set_affinity(pthread_self(), affinity_mask);
}

void bind_process(std::uint64_t affinity_mask) {
    // New threads inherit the creating thread's mask.
    bind_current_thread(affinity_mask);
}

namespace {

// Taken before main, before anything binds a thread.
struct start_mask {
    cpu_set_t set;
    bool known = false;
    start_mask() {
        CPU_ZERO(&set);
        known = sched_getaffinity(0, sizeof set, &set) == 0;
    }
};
const start_mask g_start_mask;

static_assert(sizeof(cpu_set_t) <= 128, "the saved mask must hold a cpu_set_t");

}  // namespace

int processors_at_start() {
    // An unreadable mask counts as one processor.
    return g_start_mask.known ? std::max(CPU_COUNT(&g_start_mask.set), 1) : 1;
}

UnboundScope::UnboundScope() {
    if (!g_start_mask.known) return;
    cpu_set_t now;
    CPU_ZERO(&now);
    if (pthread_getaffinity_np(pthread_self(), sizeof now, &now) != 0) return;
    // With the masks already equal there is nothing to undo, and changed_ stays false.
    if (CPU_EQUAL(&now, &g_start_mask.set)) return;
    if (pthread_setaffinity_np(pthread_self(), sizeof g_start_mask.set, &g_start_mask.set) != 0)
        return;
    // Saved only once the wider mask is in force, so the destructor acts just when there is a
    // binding to bring back.
    std::memcpy(saved_, &now, sizeof now);
    changed_ = true;
}

UnboundScope::~UnboundScope() {
    if (!changed_) return;
    cpu_set_t old;
    std::memcpy(&old, saved_, sizeof old);
    (void)pthread_setaffinity_np(pthread_self(), sizeof old, &old);
}

}  // namespace korvane::platform
