/*
 * Cleans status text for the terminal and hands it to one installed callback. show_message passes
 * text through sanitize_message, which asks utf8_length about each position, then calls the sink
 * and wakes the timer threads. The sink is swapped and called under g_sink_mutex, so it cannot
 * change during a call, and it must not call show_message or set_message_sink itself: the mutex is
 * not recursive. format_message is independent and touches no shared state.
 */
#include "sched/messages.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "sched/timer.h"

namespace korvane {

std::atomic<std::uint32_t> refresh_request{0};

namespace {
std::mutex g_sink_mutex;
message_sink g_sink;

// Length of a valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to n - 1 bytes past i.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Refuses overlong forms: E0 80 80 decodes to 0, below 0x800. Two-byte ones never get here,
    // because lead bytes C0 and C1 are not accepted above.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}
}  // namespace

std::string sanitize_message(std::string_view text, std::size_t max_bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size() < max_bytes ? text.size() : max_bytes);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8_length(text, i);
        std::string_view piece;
        char space = ' ';
        if (n == 0) {
            piece = kReplacement;
            // Only one byte is skipped, so decoding resumes at the next one. A cut-off E2 82 at
            // the end gives two replacement characters.
            i += 1;
        } else if (n == 1) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            piece = (c < 0x20 || c == 0x7F) ? std::string_view(&space, 1) : text.substr(i, 1);
            i += 1;
        } else if (n == 2 && static_cast<unsigned char>(text[i]) == 0xC2 &&
                   static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            piece = std::string_view(&space, 1);  // a C1 control, U+0080 to U+009F
            i += 2;
        } else {
            piece = text.substr(i, n);
            i += n;
        }
        // Stops at the first piece that does not fit whole: with max_bytes 4, "ab" plus a
        // three-byte character gives just "ab".
        if (out.size() + piece.size() > max_bytes) break;
        out.append(piece);
    }
    return out;
}

void set_message_sink(message_sink sink) {
    std::lock_guard lock(g_sink_mutex);
    g_sink = std::move(sink);
}

void show_message(int line, std::string_view text, std::size_t max_bytes) {
    std::string clean;
    const std::size_t nl = line == MSG_TIMED ? text.find('\n') : std::string_view::npos;
    if (nl != std::string_view::npos) {
        // a timed message keeps its first line break: the display splits it into its two lines
        clean = sanitize_message(text.substr(0, nl), max_bytes);
        clean.push_back('\n');
        // The budget left counts the line break. The comparison keeps the unsigned subtraction
        // from wrapping when the first line used it all. Further line breaks become spaces here.
        clean += sanitize_message(text.substr(nl + 1),
                                  max_bytes > clean.size() ? max_bytes - clean.size() : 0);
    } else {
        clean = sanitize_message(text, max_bytes);
    }
    {
        std::lock_guard lock(g_sink_mutex);
        if (g_sink) g_sink(line, clean);
    }
    // The display shows it at its next refresh: a sleeping timer thread comes to it now.
    timers_wake();
}

void clear_message(int line) {
    show_message(line, {});
}

std::string format_message(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return {};
    // vsnprintf returns the full length wanted, not the length written: for 2000 it stored 1023
    // characters and a terminator, so 1023 are copied.
    return std::string(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n)
                                                                     : sizeof buf - 1);
}

}  // namespace korvane
