/*
 * Reads handler and function lines into records and later matches received bytes against those
 * records. port_parse_section walks the lines in order and attaches each function to the handler
 * accepted just before it, whose sequence length decides how many bytes the function must have. At
 * run time port_sequence_matcher has to be configured first; feed then fills its fixed buffer and
 * match empties it into key codes. The matcher keeps only a span of the functions, so their
 * storage must outlive its use.
 */
#include "control/port_config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "config/text_util.h"
#include "sched/messages.h"

namespace korvane {
namespace {

// ports.cpp compares against its own copy of this name when it picks the operations, so the two
// must agree.
constexpr std::string_view kBuiltinHandler = "UIR";
constexpr std::size_t kKeyDigits = 4;
// Decimal fields longer than this are no port, speed or length.
constexpr std::size_t kNumberDigitsMax = 9;

// The next ","-separated field; `rest` moves past it.
std::string_view next_field(std::string_view& rest) {
    const std::size_t comma = rest.find(',');
    const std::string_view f = rest.substr(0, comma);
    // After the last field `rest` is empty, so further calls return empty fields and missing
    // fields read like blank ones.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    return trim_blanks(f);
}

// A decimal number; -1 when the text is none (or too long to be one).
std::int64_t decimal(std::string_view s) {
    s = trim_blanks(s);
    // Nine digits at most also means that the result fits 32 bits, which the casts of the callers
    // rely on. Leading zeros count towards the limit.
    if (s.empty() || s.size() > kNumberDigitsMax) return -1;
    std::int64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole field must be a number: "9600x" gives -1. from_chars accepts a minus sign, hence
    // the test for a negative value.
    if (ec != std::errc() || p != s.data() + s.size() || v < 0) return -1;
    return v;
}

void say(const std::function<void(std::string_view)>& warn, const std::string& text) {
    if (warn) warn(text);
}

// The port field: "COM1".."COM4" or "LPT1".."LPT3"; 0 for none; nullopt when refused.
std::optional<std::uint32_t> parse_port(std::string_view f, std::string_view handler,
                                        const std::function<void(std::string_view)>& warn) {
    constexpr std::size_t kPrefix = 3;
    // Short or differently named text is not refused; the handler is kept with port 0.
    if (f.size() < kPrefix) return 0u;
    const std::string_view kind = f.substr(0, kPrefix);
    const bool com = iequals(kind, "COM");
    if (!com && !iequals(kind, "LPT")) return 0u;
    const std::int64_t n = decimal(f.substr(kPrefix));
    // COM allows 1 to 4; LPT allows 1 to 7 - 5 + 1 = 3.
    const std::int64_t last = com ? PORT_COM_LAST : PORT_LPT_LAST - PORT_LPT_FIRST + 1;
    if (n < 1 || n > last) {
        const std::string name(handler);
        // The clamp limits what the message shows: a missing or unreadable number appears as -1.
        say(warn, format_message(com ? "Warning: invalid port : COM%d at handler %s "
                                     : "Warning: invalid port : LPT%d at handler %s ",
                                 static_cast<int>(std::clamp<std::int64_t>(n, -1, 999999)),
                                 name.c_str()));
        return std::nullopt;
    }
    // LPT numbers continue after the COM ones: LPT1 becomes 1 + 5 - 1 = 5.
    return static_cast<std::uint32_t>(com ? n : n + PORT_LPT_FIRST - 1);
}

}  // namespace

std::optional<port_handler_config> port_parse_handler(
    std::string_view value, const std::function<bool(std::string_view)>& known,
    const std::function<void(std::string_view)>& warn) {
    std::string_view rest = value;
    const std::string_view name = next_field(rest);
    if (name.empty()) {
        say(warn, "Warning: empty HandlerCFG");
        return std::nullopt;
    }
    const std::string name_text(name);
    // The built-in name is accepted without asking `known`; with no `known` function it is the
    // only one accepted.
    if (!iequals(name, kBuiltinHandler) && !(known && known(name))) {
        say(warn, format_message("Warning: unknown serial handler: %s ", name_text.c_str()));
        return std::nullopt;
    }
    port_handler_config h;
    h.name = name_text;
    // A port out of range discards the whole line, whereas a bad baud rate becomes 0 and a bad
    // length leaves the default.
    const std::optional<std::uint32_t> port = parse_port(next_field(rest), name, warn);
    if (!port) return std::nullopt;
    h.port = *port;
    const std::int64_t baud = decimal(next_field(rest));
    h.baud = baud > 0 ? static_cast<std::uint32_t>(baud) : 0;
    const std::string_view len_field = next_field(rest);
    if (!len_field.empty()) {
        const std::int64_t len = decimal(len_field);
        // Tested before the range so that 128 is never stored as a byte count; the flag alone
        // records the request.
        if (len == PORT_SEQUENCE_WIDE) {
            h.sequence_length = 2;
            h.flags |= PHF_WIDE;
        } else if (len >= 1 && len <= PORT_SEQUENCE_MAX) {
            h.sequence_length = static_cast<std::uint32_t>(len);
        } else {
            const std::string f(len_field);
            say(warn, format_message("Warning: invalid sequence length %s at handler %s ",
                                     f.c_str(), name_text.c_str()));
        }
    }
    return h;
}

std::optional<korvane_port_function> port_parse_function(
    std::string_view value, std::uint32_t length,
    const std::function<void(std::string_view)>& warn) {
    korvane_port_function f{};
    length = std::clamp<std::uint32_t>(length, 1, PORT_SEQUENCE_MAX);
    const std::string_view v = trim_blanks(value);
    std::size_t pos = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        // With length 2, "0A,1234" yields 0A and then meets the comma where the second byte should
        // be, which gives the warning.
        if (pos + 2 > v.size() || v[pos] == ',' || v[pos + 1] == ',') {
            const std::string text(v);
            say(warn, format_message("Warning: too few bytes in SerialFunc %s ", text.c_str()));
            return std::nullopt;
        }
        const int hi = hex_digit(v[pos]), lo = hex_digit(v[pos + 1]);
        // Only a code that is too short is reported; the other malformed lines are dropped
        // silently.
        if (hi < 0 || lo < 0) return std::nullopt;
        f.sequence[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        pos += 2;
    }
    std::string_view rest = v.substr(pos);
    rest = trim_blanks(rest);
    // The comma must come right after `length` bytes, blanks aside, so a code with more bytes than
    // the handler expects is refused here.
    if (rest.empty() || rest.front() != ',') return std::nullopt;
    rest = trim_blanks(rest.substr(1));
    // Short keys are not padded: "1C" is refused, "001C" gives 0x001C. Four digits fill the 16-bit
    // key exactly.
    if (rest.size() != kKeyDigits) return std::nullopt;
    std::uint32_t key = 0;
    for (const char c : rest) {
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        key = key * 16 + static_cast<std::uint32_t>(d);
    }
    f.key = static_cast<std::uint16_t>(key);
    return f;
}

std::vector<port_handler_config> port_parse_section(
    std::span<const std::pair<std::string, std::string>> lines,
    const std::function<bool(std::string_view)>& known,
    const std::function<void(std::string_view)>& warn) {
    std::vector<port_handler_config> out;
    bool current = false;  // a SerialFunc line belongs to the handler above it
    for (const auto& [key, value] : lines) {
        if (iequals(trim_blanks(key), "HandlerCfg")) {
            // Cleared before anything can fail, so functions below a refused or surplus handler
            // are ignored and not added to the previous handler.
            current = false;
            if (out.size() >= PORT_HANDLERS_MAX) continue;
            if (auto h = port_parse_handler(value, known, warn)) {
                out.push_back(std::move(*h));
                current = true;
            }
        } else if (iequals(trim_blanks(key), "SerialFunc")) {
            // `current` is tested first because it is true only after a push_back, which
            // guarantees that out.back() exists.
            if (!current || out.back().functions.size() >= PORT_FUNCTIONS_MAX) continue;
            if (auto f = port_parse_function(value, out.back().sequence_length, warn))
                out.back().functions.push_back(*f);
        }
    }
    return out;
}

void port_sequence_matcher::configure(std::uint32_t length,
                                      std::span<const korvane_port_function> functions) {
    length_ = std::clamp<std::uint32_t>(length, 1, PORT_SEQUENCE_MAX);
    functions_ = functions;
    // Bytes gathered under the old length would be cut at the wrong places under the new one.
    size_ = 0;
}

// With length 2 and a row 0A 0B, the bytes FF 0A 0B first lose FF, then match and send the key. On
// return fewer than length_ bytes remain, and feed depends on that for free room.
void port_sequence_matcher::match(const std::function<void(std::uint16_t)>& send) {
    while (size_ >= length_) {
        // The first matching row wins, so a later duplicate is never reached.
        const auto row = std::find_if(functions_.begin(), functions_.end(),
                                      [this](const korvane_port_function& f) {
                                          return std::memcmp(f.sequence, buf_.data(), length_) == 0;
                                      });
        // A whole code goes; a stray byte alone, so the next code is found where it starts.
        const std::size_t used = row != functions_.end() ? length_ : 1;
        if (row != functions_.end() && send) send(row->key);
        // The two ranges can overlap, which memcpy does not allow.
        std::memmove(buf_.data(), buf_.data() + used, size_ - used);
        size_ -= used;
    }
}

void port_sequence_matcher::feed(std::span<const std::uint8_t> bytes,
                                 const std::function<void(std::uint16_t)>& send) {
    while (!bytes.empty()) {
        // The buffer holds twice the longest code and match leaves less than one, so `take` is at
        // least 1 and the loop advances however long the input is.
        const std::size_t take = std::min(bytes.size(), buf_.size() - size_);
        std::memcpy(buf_.data() + size_, bytes.data(), take);
        size_ += take;
        bytes = bytes.subspan(take);
        match(send);
    }
}

}  // namespace korvane
