#pragma once
// A serial port in raw mode: 8 data bits, one stop bit, no parity, a given speed; the state it
// had is put back when it closes. Reads never block (the caller asks what is waiting first).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace korvane::platform {

class serial_port {
  public:
    serial_port() = default;
    ~serial_port() { close(); }
    serial_port(const serial_port&) = delete;
    serial_port& operator=(const serial_port&) = delete;

    // Opens `path` for reading and writing and sets raw 8N1 at `baud` (an unknown speed keeps
    // the port's own). False when the path is no terminal device or cannot be opened.
    bool open(const std::string& path, std::uint32_t baud);
    void close();
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Drops what was received and not yet read, and what waits to be sent.
    void discard();
    // Sets or clears the RTS and DTR lines together (ignored by devices without them).
    void set_control_lines(bool on);
    // Bytes received and waiting to be read.
    std::size_t waiting() const;
    // Waits up to timeout_ms for received bytes; true when some wait.
    bool wait_input(int timeout_ms) const;
    // Reads what waits, up to the span's size; the count.
    std::size_t read(std::span<std::uint8_t> out);
    // Sends the bytes; false when not all were taken.
    bool write(std::span<const std::uint8_t> bytes);

  private:
    int fd_ = -1;
    bool saved_ = false;
    unsigned char saved_state_[64]{};  // the termios record as it was
};

// Waits up to timeout_ms until one of `ports` has received bytes. At most 16 ports.
bool serial_wait_any(std::span<const serial_port* const> ports, int timeout_ms);

}  // namespace korvane::platform
