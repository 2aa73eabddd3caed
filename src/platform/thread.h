#pragma once
// Threads that are started, asked to stop through a flag and joined; never killed.
// Priority and processor affinity are best effort: a refusal by the system is not an error.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace korvane::platform {

enum class ThreadPriority { idle, below_normal, normal, above_normal };

class Thread {
  public:
    using Body = std::function<void(const std::atomic<bool>& stop)>;

    Thread() = default;
    ~Thread() { stop_and_join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // affinity_mask: bit n = processor n; 0 leaves the placement to the system.
    bool start(Body body, ThreadPriority priority = ThreadPriority::normal,
               std::uint64_t affinity_mask = 0);
    void request_stop() { stop_.store(true, std::memory_order_release); }
    bool stop_requested() const { return stop_.load(std::memory_order_acquire); }
    // Joins; a thread may not join itself (then it only detaches the handle's duty to the caller).
    void join();
    void stop_and_join() {
        request_stop();
        join();
    }
    bool running() const { return thread_.joinable(); }
    bool is_current() const { return thread_.get_id() == std::this_thread::get_id(); }
    // Applies to the running thread from any thread.
    void set_priority(ThreadPriority p);

  private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> tid_{0};
};

// Best effort for the calling thread.
void set_current_thread_priority(ThreadPriority p);
// Shown by top -H, ps -L and debuggers; the system keeps the first 15 bytes.
void name_current_thread(const char* name);
void bind_current_thread(std::uint64_t affinity_mask);
// Binds every thread created later by this process (and the caller) to the given processors.
void bind_process(std::uint64_t affinity_mask);

// How many processors the process may use (as it was started), at least 1.
int processors_at_start();

// While it lives, the calling thread may run on every processor the process was started with,
// so that threads it creates meanwhile (a library's own worker pool) are not bound with it.
// The caller's binding comes back at the end.
class UnboundScope {
  public:
    UnboundScope();
    ~UnboundScope();
    UnboundScope(const UnboundScope&) = delete;
    UnboundScope& operator=(const UnboundScope&) = delete;

  private:
    unsigned char saved_[128];  // the caller's cpu_set_t
    bool changed_ = false;
};

}  // namespace korvane::platform
