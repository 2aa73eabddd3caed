#pragma once
// The readers of [keyboard], [keygroups], [fastlists], [mouse], [joystick] and [serialport],
// and the records they fill for the key handler, the mouse and joystick polls and the port
// handlers.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/ini_file.h"

namespace korvane {

// Fills a small number-only table from a section's lines: the first row with an equal key
// (case ignored) takes the value, hexadecimal when the row has IV_HEX.
void ini_read_table(std::span<const ini_line> lines, std::span<const ini_variable> table);

struct mouse_config {
    std::int32_t enable = 1;
    std::uint32_t btn1_pri = 0, btn1_sec = 0, btn2_pri = 0, btn2_sec = 0, btn3_pri = 0,
                  btn3_sec = 0;
    std::uint32_t wheel_up = 0, wheel_down = 0;
};

struct joystick_keys {
    std::uint32_t port = 0;  // 0: unused
    std::uint32_t left = 0, right = 0, up = 0, down = 0, btn1 = 0, btn2 = 0;
};

struct joystick_config {
    std::array<joystick_keys, 2> joy{};
    std::int32_t axis_pre_delay = 0, axis_delay = 0;
    std::int32_t button_pre_delay = 0, button_delay = 0;
    std::int32_t sensitivity = 0;
};

struct serial_config {
    std::int32_t enable = 0;
    // The HandlerCfg, SerialFunc and SerialDevice lines as written, for the port handlers.
    std::vector<std::pair<std::string, std::string>> lines;
};

inline constexpr int KEY_GROUP_MAX = 32;
inline constexpr int KEY_GROUP_MEMBERS = 15;
struct key_group {
    std::uint16_t key = 0;
    std::vector<std::uint16_t> members;  // 1 to 15
};

inline constexpr int FASTLIST_MAX = 16;
inline constexpr std::size_t FASTLIST_PATH_MAX = 899;
struct fastlist {
    std::uint16_t key = 0;
    std::string path;
};

struct device_config {
    mouse_config mouse;
    joystick_config joystick;
    serial_config serial;
    std::vector<key_group> key_groups;
    std::vector<fastlist> fastlists;
    int fastlist_current = -1;
};

// The records of this run.
device_config& devices();
void devices_reset();

// A [keyboard] line whose value is no key code.
struct bad_key_line {
    std::size_t line = 0;  // index in the section
    std::string key, value;
};
// A key code: blanks, an optional "0x" or "#", one or more hexadecimal digits up to FFFF, and
// nothing but blanks after them.
bool read_key_code(std::string_view value, std::uint16_t& code);
// Lines whose value is no key code leave the function its built-in key; the first of them
// (in the section's order) is returned so that the caller can say so.
std::optional<bad_key_line> load_keyboard_section(std::span<const ini_line> lines);
void load_keygroups_section(std::span<const ini_line> lines);
void load_fastlists_section(std::span<const ini_line> lines);
void load_mouse_section(std::span<const ini_line> lines);
void load_joystick_section(std::span<const ini_line> lines);
void load_serialport_section(std::span<const ini_line> lines);

// The group whose key this is, or null.
const key_group* key_group_by_key(std::uint16_t code);

// Fastlists for the key handler. Loading the chosen list into the active side is the
// playlist's; it is reached through this hook (the path of the entry, its index).
using fastlist_load_fn = std::function<int(const fastlist& entry, int index)>;
void set_fastlist_loader(fastlist_load_fn fn);
int fastlist_count();
// Selects and loads the entry with this key: 1, or 0 when none has it.
int fastlist_by_key(std::uint16_t code);
// Next (direction > 0) or previous entry, wrapping; selects and loads it. Returns its index or -1.
int fastlist_step(int direction);
// Chooses the start entry: the `pslf` number when given, else the entry whose path equals
// `path` (the side's list). Returns the chosen index or -1.
int fastlist_select_start(int side, std::string_view path);

}  // namespace korvane
