/*
 * Runs a serial device as a raw byte channel on a non-blocking descriptor. open saves the line
 * settings before changing them, and close writes them back, so the two work as a pair around
 * saved_state_. Reads and writes take what the driver gives at once; the sleeping is done in
 * serial_wait_any, which wait_input calls with a single port. Without an open port the methods do
 * nothing or report zero or false.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace korvane::platform {
namespace {

static_assert(sizeof(termios) <= 64, "the saved state must hold a termios record");

// B0 stands for a speed not listed here; open then leaves the speed as it was.
speed_t speed_of(std::uint32_t baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B0;
    }
}

}  // namespace

bool serial_port::open(const std::string& path, std::uint32_t baud) {
    close();
    // O_NONBLOCK keeps open from waiting for a carrier signal, and O_NOCTTY keeps the device from
    // becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    termios t{};
    // Fails for anything that is not a terminal device, which is how ordinary files are turned
    // away.
    if (::tcgetattr(fd, &t) != 0) {
        ::close(fd);
        return false;
    }
    std::memcpy(saved_state_, &t, sizeof(t));
    saved_ = true;
    ::cfmakeraw(&t);
    // CSIZE is a mask over the whole size field, so it must be cleared before CS8 is put in.
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE);
    // CLOCAL ignores the modem status lines, so a missing carrier does not hang up the port.
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (const speed_t sp = speed_of(baud); sp != B0) {
        ::cfsetispeed(&t, sp);
        ::cfsetospeed(&t, sp);
    }
    ::tcsetattr(fd, TCSANOW, &t);
    // Assigned only once the setup calls are through, so a failed open leaves the port closed.
    fd_ = fd;
    return true;
}

void serial_port::close() {
    if (fd_ < 0) return;
    if (saved_) {
        termios t{};
        std::memcpy(&t, saved_state_, sizeof(t));
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    ::close(fd_);
    fd_ = -1;
    saved_ = false;
}

void serial_port::discard() {
    if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
}

void serial_port::set_control_lines(bool on) {
    if (fd_ < 0) return;
    // TIOCMBIS and TIOCMBIC touch only the bits named here; the other modem lines keep their
    // state.
    int bits = TIOCM_RTS | TIOCM_DTR;
    ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits);
}

std::size_t serial_port::waiting() const {
    int n = 0;
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<std::size_t>(n);
}

bool serial_port::wait_input(int timeout_ms) const {
    const serial_port* self = this;
    return serial_wait_any(std::span<const serial_port* const>(&self, 1), timeout_ms);
}

std::size_t serial_port::read(std::span<std::uint8_t> out) {
    if (fd_ < 0 || out.empty()) return 0;
    for (;;) {
        const ssize_t n = ::read(fd_, out.data(), out.size());
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        // Nothing waiting, end of input and an error all give 0.
        return 0;
    }
}

// Does not wait for room: when the output queue fills after 10 of 30 bytes, the next write fails
// with EAGAIN, the loop ends and the result is false, with those 10 bytes already on their way.
bool serial_port::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return done == bytes.size();
}

bool serial_wait_any(std::span<const serial_port* const> ports, int timeout_ms) {
    constexpr std::size_t kMaxPorts = 16;
    std::array<pollfd, kMaxPorts> fds{};
    nfds_t n = 0;
    for (const serial_port* p : ports) {
        // Only open ports use up a slot; null and closed entries are skipped without counting.
        if (n == kMaxPorts) break;
        if (!p || !p->is_open()) continue;
        if (p->waiting() > 0) return true;
        fds[n++] = pollfd{p->fd(), POLLIN, 0};
    }
    // With no descriptors poll would just sleep through the timeout, or forever with a negative
    // one.
    if (n == 0) return false;
    int r = 0;
    do {
        r = ::poll(fds.data(), n, timeout_ms);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

}  // namespace korvane::platform
