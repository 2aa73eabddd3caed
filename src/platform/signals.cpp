/*
 * Handles signals in two ways. Ordinary ones are blocked, read from a signalfd by a watcher thread
 * and passed to a callback there; a pipe wakes that thread for stop. Crash signals run a handler
 * on a separate stack and end the process, and the raw helpers use only calls allowed in that
 * state.
 */
#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace korvane::platform {

// SIG_BLOCK adds to the thread's current mask, so signals blocked earlier stay blocked.
void block_signals(std::span<const int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool SignalWatcher::start(std::span<const int> signals, std::function<void(int)> on_signal) {
    if (fd_ >= 0) return false;
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) sigaddset(&set, s);
    fd_ = signalfd(-1, &set, SFD_CLOEXEC);
    if (fd_ < 0) return false;
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        close(fd_);
        fd_ = -1;
        return false;
    }
    // The thread works on its own copies of the descriptor numbers and so never reads the members
    // that stop resets.
    const int fd = fd_;
    const int wake = wake_[0];
    return thread_.start(
        [fd, wake, on_signal = std::move(on_signal)](const std::atomic<bool>& stop) {
            while (!stop.load(std::memory_order_acquire)) {
                pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
                if (poll(p, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                // Checked before the signal descriptor, so once a stop is seen no further signal
                // is delivered.
                if (p[1].revents) return;
                signalfd_siginfo info{};
                if (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                    on_signal(static_cast<int>(info.ssi_signo));
            }
        });
}

void SignalWatcher::stop() {
    if (fd_ < 0) return;
    thread_.request_stop();
    // The thread sleeps in poll without a timeout and would not notice the stop flag alone.
    if (wake_[1] >= 0) {
        char c = 1;
        (void)!write(wake_[1], &c, 1);
    }
    // Must come before the closes: the thread may still be polling these descriptors, and their
    // numbers could be reused.
    thread_.join();
    close(fd_);
    fd_ = -1;
    for (int& w : wake_) {
        if (w >= 0) close(w);
        w = -1;
    }
}

void write_all_raw(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

bool same_open_file(int fd_a, int fd_b) {
    struct stat a {
    }, b{};
    if (fstat(fd_a, &a) != 0 || fstat(fd_b, &b) != 0) return false;
    // An inode number is unique only within its device, so both must match.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {
CrashHandler g_crash_handler = nullptr;

void on_crash(int signo) {
    const int code = g_crash_handler ? g_crash_handler(signo) : 1;
    // _exit skips atexit handlers and stream flushing, which could hang or fault again in a
    // crashed process.
    _exit(code);
}
}  // namespace

void install_crash_handler(CrashHandler handler) {
    // Stored before the signals are hooked up, so a crash during the installation already finds
    // it.
    g_crash_handler = handler;
    // An overflowed stack can only be reported from a stack of its own.
    static std::unique_ptr<char[]> alt_stack(new char[SIGSTKSZ * 4]);
    stack_t ss{};
    ss.ss_sp = alt_stack.get();
    ss.ss_size = SIGSTKSZ * 4;
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_handler = on_crash;
    // SA_RESETHAND restores the default action on entry, so the same fault inside the handler ends
    // the process instead of looping.
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(s, &sa, nullptr);
}

}  // namespace korvane::platform
