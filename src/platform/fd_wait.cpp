#include "platform/fd_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace korvane::platform {

namespace {

using steady = std::chrono::steady_clock;

// One poll that counts real time toward `deadline` (none when timeout_ms is below 0; poll counts
// real time, so the limit does too, not the program's replaceable clock). An interrupted poll
// goes on with the time that is left. poll's count, 0 when the time is up, -1 when it failed.
int poll_until(pollfd* p, nfds_t n, int timeout_ms, steady::time_point deadline) {
    for (;;) {
        int left = -1;
        if (timeout_ms >= 0) {
            const auto rest =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now()).count();
            left = rest <= 0 ? 0 : static_cast<int>(rest);
        }
        const int r = ::poll(p, n, left);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r > 0 || left == 0) return r;
    }
}

}  // namespace

fd_wait_result fd_wait(int fd, fd_wait_for what, int wake_fd, int watch_fd, int timeout_ms) {
    const short events = what == fd_wait_for::reading ? POLLIN : POLLOUT;
    const steady::time_point deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pollfd p[3] = {{fd, events, 0}, {wake_fd, POLLIN, 0}, {watch_fd, POLLIN, 0}};
        const int r = poll_until(p, 3, timeout_ms, deadline);
        if (r < 0) return fd_wait_result::failed;
        if (r == 0) return fd_wait_result::timed_out;
        // The wake comes first: a quit must not lose against a descriptor that is always ready.
        if (wake_fd >= 0 && (p[1].revents & POLLIN)) return fd_wait_result::woken;
        if (fd >= 0 && p[0].revents != 0) return fd_wait_result::ready;
        if (watch_fd >= 0 && p[2].revents != 0) return fd_wait_result::watched;
    }
}

int fd_wait_any(std::span<const int> fds, int timeout_ms) {
    constexpr std::size_t kMaxFds = 8;
    pollfd p[kMaxFds];
    const std::size_t n = std::min(fds.size(), kMaxFds);
    for (std::size_t i = 0; i < n; ++i) p[i] = {fds[i], POLLIN, 0};
    const int r = poll_until(p, static_cast<nfds_t>(n), timeout_ms,
                             steady::now() + std::chrono::milliseconds(timeout_ms));
    if (r <= 0) return r;
    int ready = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (p[i].fd >= 0 && p[i].revents != 0) ready |= 1 << i;
    return ready;
}

void fd_drain(int fd) {
    if (fd < 0) return;
    std::uint64_t v = 0;
    while (::read(fd, &v, sizeof v) > 0) continue;
}

bool fd_set_nonblocking(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    const int want = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return want == flags || ::fcntl(fd, F_SETFL, want) == 0;
}

}  // namespace korvane::platform
