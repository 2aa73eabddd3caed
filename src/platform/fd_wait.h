#pragma once
// Waiting for a descriptor that may never become ready (a pipe nobody writes into, a device),
// with a time limit and a wake event that cuts the wait short.
#include <span>

namespace korvane::platform {

enum class fd_wait_result {
    ready,      // the descriptor is ready, or its other end hung up: a read or write won't block
    timed_out,  // the time limit passed
    woken,      // the wake descriptor became readable
    watched,    // the watched descriptor has input
    failed,     // poll itself failed
};

enum class fd_wait_for { reading, writing };

// Waits up to timeout_ms (below 0: without limit) for `fd`, `wake_fd` (an eventfd or pipe end,
// not consumed here) or `watch_fd`; a descriptor below 0 is left out. Interrupted polls go on
// with the time that is left.
fd_wait_result fd_wait(int fd, fd_wait_for what, int wake_fd, int watch_fd, int timeout_ms);

// Waits up to timeout_ms (below 0: without limit) until one of `fds` has input or its other end
// hung up; a descriptor below 0 is left out. At most 8 descriptors. Returns a bit per ready
// descriptor (bit i for fds[i]), 0 when the time passed, -1 when poll itself failed.
// Interrupted polls go on with the time that is left.
int fd_wait_any(std::span<const int> fds, int timeout_ms);

// Reads and drops what a descriptor holds (an eventfd's count), without waiting.
void fd_drain(int fd);

// Switches O_NONBLOCK on or off; false when the descriptor refuses.
bool fd_set_nonblocking(int fd, bool on);

}  // namespace korvane::platform
