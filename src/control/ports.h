#pragma once
// The port handlers of [serialport]: infrared receivers and similar devices whose codes become
// key presses. The built-in handler "UIR" talks to a serial infrared receiver; others come from
// plug-in modules (korvane_plugin.h, KORVANE_MODULE_SERIALHANDLER).
//
// COMn is /dev/ttyS(n-1) unless a "SerialDevice=COMn,path" line of the section names another
// device. Parallel ports have no built-in handler.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "control/port_config.h"

namespace korvane {

// Fills in the configuration's [serialport] start and end operations.
void ports_set_hooks(config_hooks& hooks);

// Reads the section's lines (with SerialEnable 0 nothing is configured). Returns the number of
// handlers configured.
std::size_t ports_configure(std::int32_t enable,
                            std::span<const std::pair<std::string, std::string>> lines);
// Starts every configured handler; codes go to `push`. With one running, the poll is
// registered as a timer 18 times a second. Returns the number running.
std::size_t ports_init(std::function<void(std::uint16_t)> push);
// Closes every handler, last first, and forgets the configuration.
void ports_close();
// One pass of every running handler's poll (the timer's work; tests call it directly).
void ports_poll();
// Waits up to timeout_ms until a built-in handler's port has received bytes (tests).
bool ports_wait_input(int timeout_ms);

// The device path of COMn.
std::string ports_device_path(std::uint32_t com);

}  // namespace korvane
