#pragma once
// Joystick polling: readings on a 0-65535 scale per axis, turned into key codes with a dead
// zone and key repeat, 36 times a second while a joystick is in use.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/device_sections.h"

namespace korvane {

struct joystick_reading {
    std::uint32_t x = 32768, y = 32768;  // 0-65535, rest at 32768
    std::uint32_t buttons = 0;           // bit 0 button 1, bit 1 button 2
    bool valid = false;
};

// The device side (Linux joystick API). Joystick n (0 or 1) reads /dev/input/js<n> unless a
// test sets another path.
class joystick_device {
  public:
    virtual ~joystick_device() = default;
    // The newest state after every pending event; valid false when the device is gone.
    virtual joystick_reading read() = 0;
};
std::unique_ptr<joystick_device> joystick_open(const std::string& path);
void joystick_set_path(int joy, std::string path);
std::string joystick_path(int joy);

// The key logic of one joystick, independent of the device.
class joystick_keys_logic {
  public:
    joystick_keys_logic(const joystick_keys& keys, const joystick_config& cfg);
    // One poll: averages with the previous reading and sends the due key codes.
    void poll(const joystick_reading& r, const std::function<void(std::uint16_t)>& send);

  private:
    struct repeat {
        bool active = false;
        std::int32_t wait = 0;
    };
    void step(repeat& rp, bool on, std::uint32_t code, std::int32_t pre, std::int32_t delay,
              const std::function<void(std::uint16_t)>& send);
    joystick_keys keys_;
    joystick_config cfg_;
    std::uint32_t avg_x_ = 32768, avg_y_ = 32768;
    std::array<repeat, 6> rep_{};
};

// Starts and stops the polling timer for the configured joysticks.
void joystick_start(const joystick_config& cfg, std::function<void(std::uint16_t)> send);
void joystick_stop();
// One poll of every open joystick (the timer's work; tests call it directly).
void joystick_poll_once();

}  // namespace korvane
