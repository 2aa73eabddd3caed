#pragma once
// Terminal input bytes to keyboard codes and mouse reports.
//
// The decoder is a pure state machine over bytes and the times they arrived: CSI and SS3
// sequences (with the xterm modifier parameter), ESC-prefixed Alt keys, SGR and X10 mouse
// reports, UTF-8 characters. A lone ESC becomes the Escape key only after ESC_TIMEOUT_MS
// without a following byte; a sequence that arrives in pieces is held until it is complete
// and never turns into ESC plus text; a sequence still unfinished after SEQUENCE_TIMEOUT_MS
// is dropped.
#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

inline constexpr std::uint64_t ESC_TIMEOUT_MS = 100;
inline constexpr std::uint64_t SEQUENCE_TIMEOUT_MS = 1000;

// One mouse report as the terminal sends it (SGR button code, 0-based cell).
struct mouse_report {
    int button = 0;  // SGR code: low two bits the button (3: none), +4 Shift, +8 Alt, +16 Ctrl, +32
                     // motion, +64 wheel, +128 extra buttons
    int column = 0;
    int row = 0;
    bool release = false;
};

struct input_event {
    enum kind_t : std::uint8_t { KEY, MOUSE } kind = KEY;
    std::uint32_t key = 0;  // Unicode character * 65536 + keyboard code
    mouse_report mouse{};
};

class key_decoder {
  public:
    // Decodes the bytes that arrived at now_ms; a held ESC whose time ran out before them is
    // ended first.
    void feed(std::span<const std::uint8_t> bytes, std::uint64_t now_ms,
              std::vector<input_event>& out);
    // Ends a held ESC or drops a stale sequence once its time is up.
    void tick(std::uint64_t now_ms, std::vector<input_event>& out);
    // Bytes held back waiting for the rest of a sequence.
    std::size_t held() const { return len_; }
    // When tick has something to do (0 when nothing is held).
    std::uint64_t deadline_ms() const;
    void reset() {
        len_ = 0;
        skipping_ = false;
    }

    static constexpr std::size_t MAX_HELD = 64;

  private:
    enum class parse : std::uint8_t { DONE, NEED_MORE };
    // Decodes from the start of the held bytes; on DONE sets consumed (at least 1).
    parse parse_one(std::size_t& consumed, std::vector<input_event>& out) const;
    void drain(std::vector<input_event>& out);

    std::uint8_t buf_[MAX_HELD] = {};
    std::size_t len_ = 0;
    std::uint64_t since_ms_ = 0;  // arrival of the oldest held byte
    bool skipping_ = false;       // inside an over-long sequence: drop until its final byte
};

// The keyboard code (low 16 bits) and character (high 16) of a plain character typed
// without a sequence; 0 when the character gives no key.
std::uint32_t key_value_for_char(std::uint32_t ch, std::uint32_t extra_state);

}  // namespace korvane
