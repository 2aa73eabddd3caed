#include "platform/wake_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace korvane::platform {

wake_event::wake_event() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

wake_event::~wake_event() {
    if (fd_ >= 0) ::close(fd_);
}

void wake_event::signal() {
    if (fd_ < 0) return;
    const std::uint64_t one = 1;
    // A full counter already wakes the waiter: nothing to do about a failed write.
    [[maybe_unused]] const ssize_t r = ::write(fd_, &one, sizeof one);
}

bool wake_event::clear() {
    if (fd_ < 0) return false;
    std::uint64_t v = 0;
    return ::read(fd_, &v, sizeof v) == static_cast<ssize_t>(sizeof v);
}

}  // namespace korvane::platform
