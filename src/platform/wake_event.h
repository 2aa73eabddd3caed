#pragma once
// A file descriptor that another thread can make readable, so a thread waiting in poll() on
// a device can be woken at once.
namespace korvane::platform {

class wake_event {
  public:
    wake_event();
    ~wake_event();
    wake_event(const wake_event&) = delete;
    wake_event& operator=(const wake_event&) = delete;

    void signal();
    // Takes the signal back; true when there was one.
    bool clear();
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

}  // namespace korvane::platform
