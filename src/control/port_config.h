#pragma once
// The [serialport] lines as records, and the matcher that turns received bytes into keyboard
// codes. No devices here: the handlers (ports.h) feed these with what their ports deliver.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvane_plugin.h"

namespace korvane {

inline constexpr std::size_t PORT_HANDLERS_MAX = 16;
inline constexpr std::size_t PORT_FUNCTIONS_MAX = 99;
inline constexpr std::uint32_t PORT_SEQUENCE_MAX = KORVANE_PORT_SEQUENCE_MAX;
// A HandlerCfg line without a usable sequence length gets this one.
inline constexpr std::uint32_t PORT_SEQUENCE_DEFAULT = 6;
// The one length beyond the range a line may ask for: stored as 2 with PHF_WIDE.
inline constexpr std::uint32_t PORT_SEQUENCE_WIDE = 128;
inline constexpr std::uint32_t PORT_COM_FIRST = 1, PORT_COM_LAST = 4;
inline constexpr std::uint32_t PORT_LPT_FIRST = 5, PORT_LPT_LAST = 7;

enum port_handler_flag : std::uint32_t {
    PHF_WIDE = 0x1,  // the line asked for 128
};

// One configured handler: the HandlerCfg line and the SerialFunc rows under it.
struct port_handler_config {
    std::string name;
    std::uint32_t port = 0;  // 1-4 COM1-COM4, 5-7 LPT1-LPT3, 0 none
    std::uint32_t baud = 0;
    std::uint32_t sequence_length = PORT_SEQUENCE_DEFAULT;
    std::uint32_t flags = 0;
    std::vector<korvane_port_function> functions;
};

// Reads a HandlerCfg value ("name,port,baud[,length]"). Warnings go to `warn`; nullopt when the
// line starts no handler (an empty name). `known` tells whether a name other than "UIR" names
// a plug-in handler.
std::optional<port_handler_config> port_parse_handler(
    std::string_view value, const std::function<bool(std::string_view)>& known,
    const std::function<void(std::string_view)>& warn);

// Reads a SerialFunc value ("hexbytes,KKKK") for a handler with `length` bytes per code;
// nullopt (with a warning for too few bytes) when the line is discarded.
std::optional<korvane_port_function> port_parse_function(
    std::string_view value, std::uint32_t length,
    const std::function<void(std::string_view)>& warn);

// All of a section's lines in order: the handlers they configure (at most 16, each with at most
// 99 functions). Lines before the first HandlerCfg are ignored.
std::vector<port_handler_config> port_parse_section(
    std::span<const std::pair<std::string, std::string>> lines,
    const std::function<bool(std::string_view)>& known,
    const std::function<void(std::string_view)>& warn);

// Turns received bytes into codes: a whole code that matches a row sends its key; bytes that
// match no row are dropped one at a time, so that a lost byte costs one code, not every
// following one.
class port_sequence_matcher {
  public:
    void configure(std::uint32_t length, std::span<const korvane_port_function> functions);
    // Takes received bytes; calls `send` for every matched code.
    void feed(std::span<const std::uint8_t> bytes, const std::function<void(std::uint16_t)>& send);
    std::size_t pending() const { return size_; }
    void clear() { size_ = 0; }

  private:
    void match(const std::function<void(std::uint16_t)>& send);
    std::uint32_t length_ = PORT_SEQUENCE_DEFAULT;
    std::span<const korvane_port_function> functions_;
    std::array<std::uint8_t, 2 * PORT_SEQUENCE_MAX> buf_{};
    std::size_t size_ = 0;
};

}  // namespace korvane
