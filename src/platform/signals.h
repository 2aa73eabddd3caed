#pragma once
// Delivery of process signals to one orderly exit path.
//
// Asynchronous signals (SIGINT, SIGHUP, SIGTERM, SIGQUIT) are blocked in every thread and
// read from a signalfd by a watcher thread, which calls the program's handler as ordinary
// code. Crash signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) cannot wait for a thread:
// their handler does only async-signal-safe work and ends the process with _exit.
#include <csignal>
#include <functional>
#include <span>

#include "platform/thread.h"

namespace korvane::platform {

// Blocks the given signals in the calling thread. Call from main before any thread starts,
// so that every later thread inherits the mask.
void block_signals(std::span<const int> signals);

class SignalWatcher {
  public:
    SignalWatcher() = default;
    ~SignalWatcher() { stop(); }
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // The signals must already be blocked (block_signals). on_signal runs on the watcher thread.
    bool start(std::span<const int> signals, std::function<void(int)> on_signal);
    void stop();
    // True when called from inside on_signal.
    bool is_watcher_thread() const { return thread_.is_current(); }

  private:
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    Thread thread_;
};

// Called inside the crash handler; must be async-signal-safe. Returns the exit code to use.
using CrashHandler = int (*)(int signo);
// Installs `handler` for the crash signals on an alternate signal stack.
void install_crash_handler(CrashHandler handler);

// Async-signal-safe write of a whole buffer to a file descriptor.
void write_all_raw(int fd, const char* data, std::size_t len);

// Async-signal-safe: whether two descriptors lead to the same file (a terminal both standard
// output and standard error write to, say).
bool same_open_file(int fd_a, int fd_b);

}  // namespace korvane::platform
