#include "platform/fd_wait.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <chrono>

namespace korvane::platform {

fd_wait_result fd_wait(int fd, fd_wait_for what, int wake_fd, int watch_fd, int timeout_ms) {
    const short events = what == fd_wait_for::reading ? POLLIN : POLLOUT;
    // poll counts real time, so the limit does too (not the program's replaceable clock)
    using steady = std::chrono::steady_clock;
    const steady::time_point deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int left = -1;
        if (timeout_ms >= 0) {
            const auto rest =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now()).count();
            left = rest <= 0 ? 0 : static_cast<int>(rest);
        }
        pollfd p[3] = {{fd, events, 0}, {wake_fd, POLLIN, 0}, {watch_fd, POLLIN, 0}};
        const int r = ::poll(p, 3, left);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fd_wait_result::failed;
        }
        // The wake comes first: a quit must not lose against a descriptor that is always ready.
        if (wake_fd >= 0 && (p[1].revents & POLLIN)) return fd_wait_result::woken;
        if (fd >= 0 && p[0].revents != 0) return fd_wait_result::ready;
        if (watch_fd >= 0 && p[2].revents != 0) return fd_wait_result::watched;
        if (r == 0 && left == 0) return fd_wait_result::timed_out;
    }
}

bool fd_set_nonblocking(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    const int want = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return want == flags || ::fcntl(fd, F_SETFL, want) == 0;
}

}  // namespace korvane::platform
