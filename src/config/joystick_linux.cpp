// The Linux joystick API (/dev/input/jsN): events of axes and buttons, read without blocking.
#include <fcntl.h>
#include <linux/joystick.h>
#include <unistd.h>

#include <cerrno>

#include "config/joystick.h"

namespace korvane {
namespace {

// Owns the descriptor and closes it on destruction; a copy would close it a second time.
class linux_joystick final : public joystick_device {
  public:
    explicit linux_joystick(int fd) : fd_(fd) {}
    ~linux_joystick() override { ::close(fd_); }
    linux_joystick(const linux_joystick&) = delete;
    linux_joystick& operator=(const linux_joystick&) = delete;

    // Events carry single changes, so state_ is kept between calls and updated until the queue is
    // empty. The guard bounds one call to 4096 reads, so a steady stream of events cannot hold up
    // the poll.
    joystick_reading read() override {
        js_event ev{};
        for (int guard = 0; guard < 4096; ++guard) {
            const ssize_t n = ::read(fd_, &ev, sizeof ev);
            if (n != static_cast<ssize_t>(sizeof ev)) {
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno != EAGAIN) state_.valid = false;
                break;
            }
            state_.valid = true;
            // The driver marks the events that report the initial state with JS_EVENT_INIT;
            // without the mask they would match neither type.
            const unsigned type = ev.type & ~static_cast<unsigned>(JS_EVENT_INIT);
            if (type == JS_EVENT_AXIS && ev.number < 2) {
                // Moves -32768..32767 to 0..65535, so a centred 0 becomes 32768.
                const auto v =
                    static_cast<std::uint32_t>(static_cast<std::int32_t>(ev.value) + 32768);
                (ev.number == 0 ? state_.x : state_.y) = v;
            } else if (type == JS_EVENT_BUTTON && ev.number < 2) {
                const std::uint32_t bit = 1u << ev.number;
                state_.buttons = ev.value ? (state_.buttons | bit) : (state_.buttons & ~bit);
            }
        }
        return state_;
    }

  private:
    int fd_;
    joystick_reading state_{32768, 32768, 0, true};
};

}  // namespace

std::unique_ptr<joystick_device> joystick_open(const std::string& path) {
    // Without O_NONBLOCK, read would wait for the next event instead of ending with EAGAIN.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<linux_joystick>(fd);
}

}  // namespace korvane
