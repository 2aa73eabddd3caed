#pragma once
// The two status lines through which long operations report progress and errors, and the
// display refresh request word. The display installs the sink; until then messages go nowhere
// (or to a test's sink).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sched/timer.h"

namespace korvane {

enum message_line : int { MSG_LINE_1 = 0, MSG_LINE_2 = 1, MSG_TIMED = 2 };

// Makes text from files, tags or the network safe for the terminal: control characters
// (C0, DEL, C1) become spaces, invalid UTF-8 becomes U+FFFD, and the result is cut to at most
// max_bytes bytes on a character boundary.
std::string sanitize_message(std::string_view text, std::size_t max_bytes);

using message_sink = std::function<void(int line, std::string_view text)>;
void set_message_sink(message_sink sink);
// Shows text on a status line (or as a timed message), sanitised and cut to max_bytes.
void show_message(int line, std::string_view text, std::size_t max_bytes = 256);
void clear_message(int line);

// printf-style formatting into a bounded std::string.
std::string format_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The refresh request word: any part ORs bits in, the display refresh takes them. The display
// sleeps until there is something to draw: a request raises EV_DISPLAY and wakes the thread
// that runs its timers, once until the display takes the requests (later requests join the
// same wake).
// Refresh request bits
enum refresh_bit : std::uint32_t {
    RF_TITLE = 0x1,
    RF_FORMAT = 0x2,
    RF_VOLUME = 0x4,
    RF_MIXER = 0x8,
    RF_LISTS = 0x10,
    RF_COUNTERS = 0x20,
    RF_MESSAGES = 0x40,  // the status lines changed (the message sink)
    RF_LAYOUT = 0x400,
    RF_ANALYSER = 0x800,
    RF_PANEL = 0x1000,
    RF_PANEL_FRAME = 0x2000,
    RF_BROWSER_FRAME = 0x4000,
    RF_FORGET_LISTS = 0x8000,
};
// Everything is drawn again (the panel and the volume follow from the layout).
inline constexpr std::uint32_t REFRESH_ALL = RF_TITLE | RF_FORMAT | RF_MIXER | RF_LISTS |
                                             RF_COUNTERS | RF_LAYOUT | RF_ANALYSER |
                                             RF_PANEL_FRAME | RF_BROWSER_FRAME | RF_FORGET_LISTS;
// The first drawing: the counters come with the first time display.
inline constexpr std::uint32_t RF_START = REFRESH_ALL & ~RF_COUNTERS;
// The display serves only the low sixteen bits; higher ones are dropped.
inline constexpr std::uint32_t RF_SERVED_BITS = 0xFFFF;
extern std::atomic<std::uint32_t> refresh_request;
inline void request_refresh(std::uint32_t bits) {
    refresh_request.fetch_or(bits, std::memory_order_acq_rel);
    if (!(scheduler_events.fetch_or(EV_DISPLAY, std::memory_order_acq_rel) & EV_DISPLAY))
        timers_wake();
}
// What the display shows may change without a request of its own (the output started or
// stopped, so a song's time moves or holds): the display looks again.
inline void refresh_look_again() {
    request_refresh(0);
}
// Lowers EV_DISPLAY before the word is taken: a request after it wakes the display again.
inline std::uint32_t take_refresh_requests() {
    scheduler_events.fetch_and(~EV_DISPLAY, std::memory_order_acq_rel);
    return refresh_request.exchange(0, std::memory_order_acq_rel);
}

}  // namespace korvane
