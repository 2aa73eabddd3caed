/*
 * Runs the configured serial handlers from setup to shutdown and passes the keys they recognise to
 * one push function. ports_configure closes what is running and reads the lines; ports_init then
 * starts each handler, either the built-in receiver or a plug-in, and registers a timer if one of
 * them needs polling. The timer calls ports_poll, which lets the handlers read their bytes and
 * push keys. ports_close stops it all, and every step works on the single ports_state.
 */
#include "control/ports.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <memory>

#include "config/device_sections.h"
#include "config/text_util.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "plugin/plugin.h"
#include "sched/messages.h"
#include "sched/timer.h"

namespace korvane {
namespace {

constexpr std::string_view kBuiltinName = "UIR";
constexpr double kPollsPerSecond = 18.0;
// The receiver's wake-up: three attempts per round, two rounds, pauses from 20 ms doubling.
constexpr int kWakeAttempts = 3;
constexpr int kHandshakes = 3;
constexpr int kRounds = 2;
constexpr std::uint32_t kFirstPauseMs = 20;
constexpr std::uint8_t kReceiverHello = 'X';
constexpr std::array<std::uint8_t, 2> kAnswerOk{'O', 'K'};

// The built-in receiver's state behind its port data.
struct uir_state {
    // The port stays open for as long as this state exists in the handler's data.
    platform::serial_port port;
    port_sequence_matcher matcher;
};

// One handler while it is in use. `data` points into cfg.functions and its own address goes to the
// operations, so the object must not move or change its functions while running.
struct active_handler {
    port_handler_config cfg;
    korvane_port_data data{};
    const korvane_port_ops* ops = nullptr;
    plugin_module* module = nullptr;  // for plug-in handlers
    bool running = false;
};

struct ports_state {
    // Held by pointer so that the handlers keep their addresses when the vector grows or entries
    // are erased.
    std::vector<std::unique_ptr<active_handler>> handlers;
    std::vector<std::pair<std::uint32_t, std::string>> device_paths;
    std::function<void(std::uint16_t)> push;
    bool timer = false;
};

ports_state& ps() {
    static ports_state s;
    return s;
}

void warn(std::string_view text) {
    show_message(MSG_LINE_1, text);
}

// Reached through a plain function pointer, so the state comes back as the `host` pointer that
// ports_init stored.
void push_from_handler(void* host, std::uint16_t key) {
    const auto* s = static_cast<const ports_state*>(host);
    if (s && s->push) s->push(key);
}

// Reads until `out` is full or `ms` passed; the count read. Everything readable is taken at
// once, so each wait sleeps until more bytes arrive.
std::size_t read_within(platform::serial_port& port, std::span<std::uint8_t> out,
                        std::uint32_t ms) {
    // One deadline for the whole call: bytes trickling in do not extend the wait.
    const std::uint64_t end = platform::clock_ms() + ms;
    std::size_t got = 0;
    while (got < out.size()) {
        got += port.read(out.subspan(got));
        if (got == out.size()) break;
        const std::uint64_t now = platform::clock_ms();
        // `now >= end` comes first because the unsigned difference would wrap once the deadline
        // has passed.
        if (now >= end || !port.wait_input(static_cast<int>(end - now))) {
            // A last read picks up bytes that arrived after the previous one.
            got += port.read(out.subspan(got));
            break;
        }
    }
    return got;
}

// After the receiver said "X": "I", "R", and "OK" back.
bool uir_handshake(platform::serial_port& port) {
    // Each try uses its pause twice, for the sleep and for the answer: 2 * (20 + 40 + 80) = 280 ms
    // at most, apart from the calls themselves.
    std::uint32_t pause = kFirstPauseMs;
    for (int i = 0; i < kHandshakes; ++i, pause *= 2) {
        const std::uint8_t first = 'I', second = 'R';
        port.write(std::span<const std::uint8_t>(&first, 1));
        platform::sleep_ms(pause);
        port.write(std::span<const std::uint8_t>(&second, 1));
        std::array<std::uint8_t, 2> got{};
        if (read_within(port, got, pause) == got.size() && got == kAnswerOk) {
            // Anything behind the "OK" is dropped so that the matcher does not take it for the
            // start of a code.
            port.discard();
            return true;
        }
    }
    return false;
}

// One round: open, discard, three wake-ups.
bool uir_round(platform::serial_port& port, const korvane_port_data& d) {
    // A failed open ends the round without any pause; uir_init may still try another.
    if (!port.open(ports_device_path(d.port), d.baud)) return false;
    port.discard();
    std::uint32_t pause = kFirstPauseMs;
    for (int attempt = 0; attempt < kWakeAttempts; ++attempt, pause *= 2) {
        // The lines have to stay low for the pause first, since it is their rise that the receiver
        // answers.
        port.set_control_lines(false);
        platform::sleep_ms(pause);
        port.set_control_lines(true);
        // The receiver answers the raised lines; its byte ends the wait at once.
        std::uint8_t b = 0;
        if (read_within(port, std::span<std::uint8_t>(&b, 1), pause) == 1 && b == kReceiverHello &&
            uir_handshake(port))
            return true;
        // Back to low lines and an empty input, so that a late byte is not taken for the answer to
        // the next attempt.
        port.set_control_lines(false);
        port.discard();
    }
    // Only failure closes the port; after success it stays open for polling.
    port.close();
    return false;
}

int uir_init(korvane_port_data* d) {
    // The receiver needs a COM port, so "no port" (0) and the LPT numbers fail here.
    if (!d || d->port < PORT_COM_FIRST || d->port > PORT_COM_LAST) return 0;
    auto st = std::make_unique<uir_state>();
    // A silent receiver costs about 2 * (20 + 40 + 80) = 280 ms a round, so 560 ms for both,
    // during which the caller is blocked.
    for (int round = 0; round < kRounds; ++round) {
        if (uir_round(st->port, *d)) {
            // The matcher refers to the caller's function table without copying it, so the table
            // must stay until uir_close.
            st->matcher.configure(d->sequence_length, std::span(d->functions, d->function_count));
            // Ownership passes to d->state and ends in uir_close. When every round fails, the
            // unique_ptr frees the state instead.
            d->state = st.release();
            return 1;
        }
    }
    return 0;
}

void uir_close(korvane_port_data* d) {
    auto* st = static_cast<uir_state*>(d ? d->state : nullptr);
    if (!st) return;
    st->port.discard();
    st->port.close();
    delete st;
    // Cleared so that a second close or a later poll finds nothing to do.
    d->state = nullptr;
}

void uir_poll(korvane_port_data* d) {
    auto* st = static_cast<uir_state*>(d ? d->state : nullptr);
    if (!st) return;
    // Only what is already waiting is read: the poll never blocks.
    std::array<std::uint8_t, 2 * PORT_SEQUENCE_MAX> buf{};
    while (st->port.waiting() > 0) {
        const std::size_t n = st->port.read(buf);
        // Without this a port that reports waiting bytes but delivers none would keep the loop
        // spinning.
        if (n == 0) break;
        st->matcher.feed(std::span(buf.data(), n), [d](std::uint16_t key) {
            if (d->push_key) d->push_key(d->host, key);
        });
    }
}

// The entries are positional: init, close, poll.
constexpr korvane_port_ops kUirOps{uir_init, uir_close, uir_poll};

bool plugin_handler_known(std::string_view name) {
    return plugin_find(KORVANE_MODULE_SERIALHANDLER, 0, name) != nullptr;
}

void ports_timer(void*) {
    ports_poll();
}

// The reverse of the numbering in the parsed configuration: 6 gives "LPT" and 2. Port 0 comes out
// as "COM" and 0.
std::string port_text(std::uint32_t port, std::uint32_t& number) {
    if (port >= PORT_LPT_FIRST) {
        number = port - PORT_LPT_FIRST + 1;
        return "LPT";
    }
    number = port;
    return "COM";
}

// Handles both a running handler and one whose init failed: close is called only for the first,
// but a module is released in either case. The call guard's scope ends before that release.
void close_handler(active_handler& h) {
    if (h.running && h.ops && h.ops->close) {
        if (h.module) {
            const plugin_call_guard guard(*h.module);
            h.ops->close(&h.data);
        } else {
            h.ops->close(&h.data);
        }
    }
    h.running = false;
    if (h.module) plugin_release(*h.module);
    h.module = nullptr;
    h.ops = nullptr;
}

}  // namespace

// The first path configured for the port wins. Otherwise COM1 maps to /dev/ttyS0, COM2 to
// /dev/ttyS1 and so on.
std::string ports_device_path(std::uint32_t com) {
    for (const auto& [port, path] : ps().device_paths)
        if (port == com) return path;
    return "/dev/ttyS" + std::to_string(com >= 1 ? com - 1 : 0);
}

std::size_t ports_configure(std::int32_t enable,
                            std::span<const std::pair<std::string, std::string>> lines) {
    // A new configuration replaces a running one.
    ports_close();
    ports_state& s = ps();
    s.device_paths.clear();
    // Comes after the closing and clearing, so disabling also stops handlers that were running.
    if (enable == 0) return 0;
    for (const auto& [key, value] : lines) {
        if (!iequals(key, "SerialDevice")) continue;
        const std::size_t comma = value.find(',');
        if (comma == std::string::npos) continue;
        std::string_view port(value.data(), comma);
        if (port.size() < 4 || !iequals(port.substr(0, 3), "COM")) continue;
        // The size test above makes port[3] readable; the next line then insists on exactly one
        // digit, so "COM12" is skipped and not read as COM1.
        const int n = port[3] - '0';
        if (port.size() != 4 || n < 1 || n > static_cast<int>(PORT_COM_LAST)) continue;
        // The path is everything after the first comma, blanks and further commas included.
        s.device_paths.emplace_back(static_cast<std::uint32_t>(n), value.substr(comma + 1));
    }
    // The same lines are read again here; the parser passes over the SerialDevice ones.
    for (port_handler_config& cfg : port_parse_section(lines, plugin_handler_known, warn)) {
        auto h = std::make_unique<active_handler>();
        h->cfg = std::move(cfg);
        s.handlers.push_back(std::move(h));
    }
    if (s.handlers.empty()) warn("Warning: no serial-handler is configured!");
    return s.handlers.size();
}

std::size_t ports_init(std::function<void(std::uint16_t)> push) {
    ports_state& s = ps();
    s.push = std::move(push);
    std::size_t running = 0;
    bool any_poll = false;
    for (auto& hp : s.handlers) {
        active_handler& h = *hp;
        // Starts from empty data, so no state pointer from an earlier run is left for init to
        // meet.
        h.data = korvane_port_data{};
        h.data.port = h.cfg.port;
        h.data.sequence_length = h.cfg.sequence_length;
        h.data.flags = h.cfg.flags;
        h.data.baud = h.cfg.baud;
        h.data.function_count = static_cast<std::uint32_t>(h.cfg.functions.size());
        h.data.functions = h.cfg.functions.data();
        h.data.push_key = push_from_handler;
        h.data.host = &s;
        if (iequals(h.cfg.name, kBuiltinName)) {
            h.ops = &kUirOps;
            // Zero from init means failure, for the built-in handler and for plug-ins alike.
            h.running = h.ops->init(&h.data) != 0;
        } else if ((h.module = plugin_find(KORVANE_MODULE_SERIALHANDLER, 0, h.cfg.name))) {
            const plugin_call_guard guard(*h.module);
            // The guard covers only this block, but the operations pointer is kept for later polls
            // and the close, each made under a guard of its own.
            h.ops = static_cast<const korvane_port_ops*>(guard.ops());
            h.running = h.ops && h.ops->init && h.ops->init(&h.data) != 0;
        }
        if (!h.running) {
            std::uint32_t number = 0;
            const std::string kind = port_text(h.cfg.port, number);
            warn(format_message("Warning: Couldn't initialize port control (%s on %s%u)!",
                                h.cfg.name.c_str(), kind.c_str(), number));
            h.running = false;
            // Gives back a module that was found but did not start; close itself is skipped
            // because `running` is false.
            close_handler(h);
            continue;
        }
        ++running;
        any_poll = any_poll || (h.ops && h.ops->poll);
    }
    // Failed handlers are erased only now, because erasing inside the loop would invalidate its
    // iterators.
    std::erase_if(s.handlers, [](const std::unique_ptr<active_handler>& h) { return !h->running; });
    // Handlers without a poll function need no timer, and the flag prevents a second registration.
    if (running > 0 && any_poll && !s.timer) {
        timer_add(ports_timer, nullptr, TIMER_PERIODIC,
                  static_cast<std::uint32_t>(std::lround(TICKS_PER_SECOND / kPollsPerSecond)));
        s.timer = true;
    }
    return running;
}

void ports_poll() {
    for (auto& hp : ps().handlers) {
        active_handler& h = *hp;
        // Plug-ins may leave `poll` null.
        if (!h.running || !h.ops || !h.ops->poll) continue;
        if (h.module) {
            const plugin_call_guard guard(*h.module);
            h.ops->poll(&h.data);
        } else {
            h.ops->poll(&h.data);
        }
    }
}

bool ports_wait_input(int timeout_ms) {
    std::vector<const platform::serial_port*> ports;
    // The comparison with kUirOps is what makes the cast valid: a plug-in's state has a type of
    // its own. Plug-in ports therefore never end this wait.
    for (auto& hp : ps().handlers)
        if (hp->running && hp->ops == &kUirOps && hp->data.state)
            ports.push_back(&static_cast<uir_state*>(hp->data.state)->port);
    return platform::serial_wait_any(ports, timeout_ms);
}

void ports_close() {
    ports_state& s = ps();
    // The timer goes first so that no poll reaches a handler being closed.
    if (s.timer) timer_remove(ports_timer, nullptr);
    s.timer = false;
    // Last started, first closed.
    for (auto it = s.handlers.rbegin(); it != s.handlers.rend(); ++it) close_handler(**it);
    s.handlers.clear();
}

void ports_set_hooks(config_hooks& hooks) {
    hooks.serial_open = [] {
        const serial_config& sc = devices().serial;
        // Zero means disabled or nothing usable configured, so there is nothing to start.
        if (ports_configure(sc.enable, sc.lines) == 0) return;
        // The push function is copied at this moment; a hook replaced later takes effect at the
        // next open.
        ports_init(config_get_hooks().push_key);
    };
    hooks.serial_close = [] { ports_close(); };
}

}  // namespace korvane
