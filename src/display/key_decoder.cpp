/*
 * Turns the byte stream of a terminal into key and mouse events. feed adds bytes one at a time to
 * a small buffer, and drain has parse_one read from its front until the buffer is empty or more
 * bytes are needed. Since a lone escape byte may be the Escape key or the start of a sequence,
 * tick settles by time what the bytes leave open, and deadline_ms tells when that is due.
 * Recognised keys are reduced to a virtual key, modifier bits and a character, which key_value
 * looks up and packs into one number; zero means no key and produces no event.
 */
#include "display/key_decoder.h"

#include <algorithm>
#include <cstring>

#include "display/console_keys.h"

namespace korvane {

namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr int MAX_PARAMS = 8;
// Parameters stop growing here, so a long run of digits cannot overflow the int: the largest step
// is 65535 * 10 + 9.
constexpr int MAX_PARAM_VALUE = 65535;

// A key on the US layout; vk 0 means that no key gives the character.
struct char_key {
    std::uint16_t vk;
    bool shift;
};

// US layout: which key and whether Shift gives each printable ASCII character.
char_key ascii_key(std::uint8_t c) {
    // Letter keys have the code of the capital letter, so 'a' (0x61) and 'A' both give 0x41 and
    // differ only in Shift. Digit keys have the code of the digit itself.
    if (c >= 'a' && c <= 'z') return {static_cast<std::uint16_t>(c - 'a' + 0x41), false};
    if (c >= 'A' && c <= 'Z') return {static_cast<std::uint16_t>(c), true};
    if (c >= '0' && c <= '9') return {static_cast<std::uint16_t>(c), false};
    switch (c) {
        case ' ':
            return {VK_SPACE, false};
        case '-':
            return {VK_OEM_MINUS, false};
        case '_':
            return {VK_OEM_MINUS, true};
        case '=':
            return {VK_OEM_PLUS, false};
        case '+':
            return {VK_OEM_PLUS, true};
        case '[':
            return {VK_OEM_4, false};
        case '{':
            return {VK_OEM_4, true};
        case ']':
            return {VK_OEM_6, false};
        case '}':
            return {VK_OEM_6, true};
        case ';':
            return {VK_OEM_1, false};
        case ':':
            return {VK_OEM_1, true};
        case '\'':
            return {VK_OEM_7, false};
        case '"':
            return {VK_OEM_7, true};
        case '`':
            return {VK_OEM_3, false};
        case '~':
            return {VK_OEM_3, true};
        case '\\':
            return {VK_OEM_5, false};
        case '|':
            return {VK_OEM_5, true};
        case ',':
            return {VK_OEM_COMMA, false};
        case '<':
            return {VK_OEM_COMMA, true};
        case '.':
            return {VK_OEM_PERIOD, false};
        case '>':
            return {VK_OEM_PERIOD, true};
        case '/':
            return {VK_OEM_2, false};
        case '?':
            return {VK_OEM_2, true};
        case '!':
            return {0x31, true};
        case '@':
            return {0x32, true};
        case '#':
            return {0x33, true};
        case '$':
            return {0x34, true};
        case '%':
            return {0x35, true};
        case '^':
            return {0x36, true};
        case '&':
            return {0x37, true};
        case '*':
            return {0x38, true};
        case '(':
            return {0x39, true};
        case ')':
            return {0x30, true};
        default:
            return {0, false};
    }
}

// The value of a key: 0 when the table has no code for it.
std::uint32_t key_value(std::uint32_t state, std::uint16_t vk, std::uint16_t ch) {
    const std::uint16_t code = key_lookup(state, vk, ch);
    if (code == KEY_NONE) return 0;
    // The character sits in the upper 16 bits and the table's code in the lower 16.
    return (static_cast<std::uint32_t>(ch) << 16) | code;
}

void emit_key(std::vector<input_event>& out, std::uint32_t value) {
    // Lookups that found nothing end here, so callers can pass their result on without a test.
    if (value == 0) return;
    input_event e;
    e.kind = input_event::KEY;
    e.key = value;
    out.push_back(e);
}

std::uint32_t xterm_modifiers(int param) {
    // The parameter is 1 plus a mask of four bits, hence the range 2 to 16. For example 6 gives
    // mask 5, which is Shift (1) and Ctrl (4).
    if (param < 2 || param > 16) return 0;
    const int bits = param - 1;
    std::uint32_t s = 0;
    if (bits & 1) s |= KS_SHIFT;
    if (bits & (2 | 8)) s |= KS_LEFT_ALT;  // Alt, or Meta
    if (bits & 4) s |= KS_LEFT_CTRL;
    return s;
}

// A key with modifiers given as a character code (CSI u, and xterm's modifyOtherKeys).
std::uint32_t modified_char(int code, std::uint32_t mods) {
    // Only ASCII codes are accepted; zero and anything above 0x7F give no key.
    if (code <= 0 || code > 0x7F) return 0;
    return key_value_for_char(static_cast<std::uint32_t>(code), mods);
}

// The keys of CSI number ~ (and rxvt's $ ^ @ forms).
std::uint16_t tilde_key(int n) {
    // The function key numbers have gaps at 16 and 22, so they are mapped in three runs: 11 to 15
    // are F1 to F5, 17 to 21 are F6 to F10, and 23 and 24 are F11 and F12.
    switch (n) {
        case 1:
        case 7:
            return VK_HOME;
        case 2:
            return VK_INSERT;
        case 3:
            return VK_DELETE;
        case 4:
        case 8:
            return VK_END;
        case 5:
            return VK_PRIOR;
        case 6:
            return VK_NEXT;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return static_cast<std::uint16_t>(VK_F1 + n - 11);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return static_cast<std::uint16_t>(VK_F1 + 5 + n - 17);
        case 23:
        case 24:
            return static_cast<std::uint16_t>(VK_F1 + 10 + n - 23);
        default:
            return 0;
    }
}

// Keys common to CSI and SS3 finals.
std::uint16_t letter_key(std::uint8_t f) {
    // The letters are upper case here; rxvt's lower-case arrow finals are converted by the caller,
    // which also adds the modifier.
    switch (f) {
        case 'A':
            return VK_UP;
        case 'B':
            return VK_DOWN;
        case 'C':
            return VK_RIGHT;
        case 'D':
            return VK_LEFT;
        case 'H':
            return VK_HOME;
        case 'F':
            return VK_END;
        case 'E':
        case 'G':
            return VK_NUMPAD0 + 5;  // the keypad's middle key
        case 'P':
            return VK_F1;
        case 'Q':
            return VK_F1 + 1;
        case 'R':
            return VK_F1 + 2;
        case 'S':
            return VK_F1 + 3;
        default:
            return 0;
    }
}

bool is_cont(std::uint8_t b) {
    // UTF-8 continuation bytes have the form 10xxxxxx.
    return (b & 0xC0) == 0x80;
}

}  // namespace

// Works back from a character to the key press that would produce it, adding the Ctrl or Shift it
// implies to the modifiers passed in. Plain bytes, Alt combinations and the character codes of CSI
// u all pass through here, so they share one mapping.
std::uint32_t key_value_for_char(std::uint32_t ch, std::uint32_t extra_state) {
    const bool alt = (extra_state & KS_ALT) != 0;
    if (ch >= 0x80) {
        // characters beyond ASCII have no key of their own; they arrive as text only
        if (ch > 0xFFFF || alt) return 0;
        // The code half stays zero: 0xE9 becomes 0x00E90000.
        return ch << 16;
    }
    const std::uint8_t c = static_cast<std::uint8_t>(ch);
    std::uint32_t state = extra_state;
    std::uint16_t vk = 0;
    std::uint16_t text = static_cast<std::uint16_t>(c);
    // Backspace, Tab, Return and Escape share their codes with Ctrl+H, Ctrl+I, Ctrl+M and Ctrl+[.
    // They must be picked out before the general control rule in the default branch, which would
    // report them as Ctrl combinations.
    switch (c) {
        case 0x00:
            vk = 0x32;
            state |= KS_LEFT_CTRL;
            break;  // Ctrl+@ (Ctrl+Space, Ctrl+2)
        case 0x08:
        case 0x7F:
            // Terminals send either 0x08 or 0x7F for Backspace; both end up as the same key with
            // the text 0x08.
            vk = VK_BACK;
            text = 0x08;
            break;
        case 0x09:
            vk = VK_TAB;
            break;
        case 0x0A:
            vk = 0x4A;
            state |= KS_LEFT_CTRL;
            break;  // Ctrl+J
        case 0x0D:
            vk = VK_RETURN;
            break;
        case 0x1B:
            vk = VK_ESCAPE;
            break;
        case 0x1C:
            vk = VK_OEM_5;
            state |= KS_LEFT_CTRL;
            break;
        case 0x1D:
            vk = VK_OEM_6;
            state |= KS_LEFT_CTRL;
            break;
        case 0x1E:
            vk = 0x36;
            state |= KS_LEFT_CTRL;
            break;
        case 0x1F:
            vk = VK_OEM_MINUS;
            state |= KS_LEFT_CTRL;
            break;
        default:
            if (c < 0x20) {
                // Control characters lie 0x40 below their letter: 0x03 gives 0x43, the C key, with
                // Ctrl.
                vk = static_cast<std::uint16_t>(0x40 + c);
                state |= KS_LEFT_CTRL;
            } else {
                const char_key k = ascii_key(c);
                vk = k.vk;
                if (k.shift) state |= KS_SHIFT;
            }
    }
    if (vk == 0) return 0;
    if (state & (KS_ALT | KS_CTRL)) {
        // Ctrl and Alt combinations carry no text, except the control character itself
        if (alt || c >= 0x20) text = c < 0x20 && !alt ? c : 0;
    }
    return key_value(state, vk, text);
}

std::uint64_t key_decoder::deadline_ms() const {
    // Zero means that nothing is held and no timeout is pending.
    if (len_ == 0) return 0;
    // These are the same two cases that tick waits on with ESC_TIMEOUT_MS. Both places must agree,
    // or the caller would wake at a time when tick has nothing to do.
    const bool lone_escape =
        (len_ == 1 && buf_[0] == ESC) || (len_ == 2 && buf_[0] == ESC && buf_[1] == ESC);
    return since_ms_ + (lone_escape ? ESC_TIMEOUT_MS : SEQUENCE_TIMEOUT_MS);
}

void key_decoder::tick(std::uint64_t now_ms, std::vector<input_event>& out) {
    // A clock value before the stored one is ignored, because the unsigned subtraction below would
    // wrap to a huge age and expire the bytes at once.
    if (len_ == 0 || now_ms < since_ms_) return;
    const std::uint64_t age = now_ms - since_ms_;
    if (len_ == 1 && buf_[0] == ESC) {
        if (age >= ESC_TIMEOUT_MS) {
            // Nothing followed in time, so the byte was the Escape key itself.
            emit_key(out, key_value(0, VK_ESCAPE, ESC));
            len_ = 0;
        }
        return;
    }
    if (len_ == 2 && buf_[0] == ESC && buf_[1] == ESC) {
        if (age >= ESC_TIMEOUT_MS) {
            emit_key(out, key_value(KS_LEFT_ALT, VK_ESCAPE, 0));
            len_ = 0;
        }
        return;
    }
    if (age >= SEQUENCE_TIMEOUT_MS) len_ = 0;  // never finished: dropped, not turned into text
}

void key_decoder::feed(std::span<const std::uint8_t> bytes, std::uint64_t now_ms,
                       std::vector<input_event>& out) {
    // Held bytes are aged before new ones join them. An escape byte that has already timed out is
    // thus reported as Escape, and a following 'a' stays a plain 'a' instead of turning into
    // Alt+a.
    tick(now_ms, out);
    for (const std::uint8_t b : bytes) {
        if (skipping_) {
            // While the rest of an over-long sequence is skipped, its parameter and intermediate
            // bytes are swallowed. A byte that is neither one of these nor a final byte ends the
            // skipping and is decoded normally below, so a new escape byte is not lost.
            if (b >= 0x20 && b <= 0x3F) continue;
            skipping_ = false;
            if (b >= 0x40 && b <= 0x7E) continue;  // the final byte of the over-long sequence
        }
        // The time is taken when the buffer stops being empty, not at each byte, so slowly
        // arriving bytes do not push the timeout back.
        if (len_ == 0) since_ms_ = now_ms;
        buf_[len_++] = b;
        drain(out);
        // Emptying the buffer as soon as it reaches MAX_HELD also keeps the write index above
        // below that limit.
        if (len_ == MAX_HELD) {
            // nothing terminal-made is this long: drop it and the rest of its parameters
            skipping_ = buf_[0] == ESC;
            len_ = 0;
        }
    }
}

void key_decoder::drain(std::vector<input_event>& out) {
    while (len_ > 0) {
        std::size_t consumed = 0;
        // The bytes stay in place when more are needed, and the next call parses them again from
        // the start.
        if (parse_one(consumed, out) == parse::NEED_MORE) return;
        // Removing at least one byte guarantees that the loop ends, and the upper limit keeps the
        // subtraction below from wrapping.
        consumed = std::clamp<std::size_t>(consumed, 1, len_);
        std::memmove(buf_, buf_ + consumed, len_ - consumed);
        len_ -= consumed;
    }
}

// Reads one item from the front of the buffer without changing it. NEED_MORE is returned before
// any event has been emitted, which matters because the same bytes are parsed again when the next
// one arrives. DONE sets consumed, and may come without an event when the input is unknown or
// malformed.
key_decoder::parse key_decoder::parse_one(std::size_t& consumed,
                                          std::vector<input_event>& out) const {
    const std::uint8_t b0 = buf_[0];
    if (b0 != ESC) {
        if (b0 < 0x80) {
            emit_key(out, key_value_for_char(b0, 0));
            consumed = 1;
            return parse::DONE;
        }
        // UTF-8
        std::size_t need = 0;
        std::uint32_t ch = 0;
        // The lead byte gives the number of continuation bytes and the top bits of the character.
        // 0xC0, 0xC1 and anything above 0xF4 cannot start valid UTF-8 and fall through to the
        // stray byte case.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            ch = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            ch = b0 & 0x0F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            ch = b0 & 0x07;
        } else {
            consumed = 1;  // a stray byte
            return parse::DONE;
        }
        for (std::size_t i = 1; i <= need; ++i) {
            if (i >= len_) return parse::NEED_MORE;
            if (!is_cont(buf_[i])) {
                // The byte that broke the character is left in the buffer: for 0xC3 followed by
                // 'a', 0xC3 is dropped and 'a' is decoded next.
                consumed = i;  // cut short: dropped
                return parse::DONE;
            }
            if (i == 1) {
                const std::uint8_t b1 = buf_[1];
                // The second byte reveals encodings that are longer than needed (after 0xE0 and
                // 0xF0), surrogates (after 0xED) and values above 0x10FFFF (after 0xF4). Only the
                // lead byte is dropped; its continuation bytes then go one by one as stray bytes.
                const bool bad = (b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 >= 0xA0) ||
                                 (b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 >= 0x90);
                if (bad) {
                    consumed = 1;
                    return parse::DONE;
                }
            }
            // Each continuation byte adds six bits: 0xC3 0xA9 gives 3 * 64 + 0x29 = 0xE9.
            ch = (ch << 6) | (buf_[i] & 0x3F);
        }
        consumed = need + 1;
        // 0x80 to 0x9F are control characters, not text, and are consumed silently.
        if (ch >= 0xA0) emit_key(out, key_value_for_char(ch, 0));
        return parse::DONE;
    }

    if (len_ < 2) return parse::NEED_MORE;
    // pos is the index of the byte that introduces the sequence, one further on when a second
    // escape byte stands before it.
    std::size_t pos = 1;
    std::uint32_t prefix = 0;
    if (buf_[1] == ESC) {
        // ESC ESC: Alt with Escape, or Alt with a sequence (rxvt)
        if (len_ < 3) return parse::NEED_MORE;
        if (buf_[2] != '[' && buf_[2] != 'O') {
            emit_key(out, key_value(KS_LEFT_ALT, VK_ESCAPE, 0));
            // Only the two escape bytes are taken; the third byte is decoded on its own
            // afterwards.
            consumed = 2;
            return parse::DONE;
        }
        // The first escape byte only stands for Alt, so it becomes a modifier and parsing goes on
        // as if the sequence began at the second.
        prefix = KS_LEFT_ALT;
        pos = 2;
    }
    const std::uint8_t intro = buf_[pos];
    if (intro != '[' && intro != 'O') {
        if (intro >= 0x80) {
            consumed = 1;  // Alt with a non-ASCII character has no code: the character alone
            return parse::DONE;
        }
        // An escape byte directly before an ASCII character means Alt with that character, so ESC
        // x gives Alt+x. ESC [ and ESC O do not get here, as they are taken as the start of a
        // sequence.
        emit_key(out, key_value_for_char(intro, KS_LEFT_ALT));
        consumed = 2;
        return parse::DONE;
    }
    std::size_t i = pos + 1;
    if (i >= len_) return parse::NEED_MORE;

    if (intro == '[' && buf_[i] == '[') {
        // Linux console F1..F5
        if (i + 1 >= len_) return parse::NEED_MORE;
        const std::uint8_t f = buf_[i + 1];
        // The letters run in order from 'A' for F1; other letters are swallowed with the sequence.
        if (f >= 'A' && f <= 'E')
            emit_key(out, key_value(prefix, static_cast<std::uint16_t>(VK_F1 + f - 'A'), 0));
        consumed = i + 2;
        return parse::DONE;
    }
    if (intro == '[' && buf_[i] == 'M') {
        // X10 mouse report: three bytes follow
        if (i + 3 >= len_) return parse::NEED_MORE;
        input_event e;
        e.kind = input_event::MOUSE;
        // The button is sent with 32 added, and the positions with 33 added to a column or row
        // counted from zero: "!!" is the top left cell.
        const int b = static_cast<int>(buf_[i + 1]) - 32;
        e.mouse.button = b < 0 ? 3 : b;
        e.mouse.column = std::max(0, static_cast<int>(buf_[i + 2]) - 33);
        e.mouse.row = std::max(0, static_cast<int>(buf_[i + 3]) - 33);
        // This form does not say which button was released: the low two bits are 3, and the bits
        // for motion (32) and the wheel (64) must be clear.
        e.mouse.release = (e.mouse.button & 3) == 3 && !(e.mouse.button & (32 | 64));
        out.push_back(e);
        consumed = i + 4;
        return parse::DONE;
    }

    // parameters, intermediates, final
    int params[MAX_PARAMS] = {};
    // Stays 0 when the sequence has no parameters. Left-out parameters read as 0, so ";5" gives
    // two, 0 and 5.
    int nparams = 0;
    bool have_digit = false;
    std::uint8_t marker = 0;
    std::uint8_t final_byte = 0;
    // Collects numbers up to the final byte. ESC [ 1 ; 5 A yields the parameters 1 and 5 and the
    // final byte 'A', which is reported further down as Ctrl+Up.
    for (;; ++i) {
        if (i >= len_) return parse::NEED_MORE;
        const std::uint8_t c = buf_[i];
        if (c >= '0' && c <= '9') {
            if (nparams == 0) nparams = 1;
            int& p = params[nparams - 1];
            p = std::min(MAX_PARAM_VALUE, p * 10 + (c - '0'));
            have_digit = true;
            continue;
        }
        if (c == ';') {
            if (nparams == 0) nparams = 1;
            // From the ninth parameter on the count stays at MAX_PARAMS, so the index into params
            // remains in range.
            if (nparams < MAX_PARAMS) ++nparams;
            continue;
        }
        if (c == ':') continue;  // sub-parameters are not used
        if (c >= 0x3C && c <= 0x3F) {
            // A marker counts only directly after the introducer; elsewhere the byte is ignored.
            if (i == pos + 1) marker = c;
            continue;
        }
        // '$' lies in the range of intermediate bytes skipped below, so it must be tested first.
        if (c == '$' && intro == '[') {  // rxvt's Shift form ends with $
            final_byte = c;
            break;
        }
        if (c >= 0x20 && c <= 0x2F) continue;
        if (c >= 0x40 && c <= 0x7E) {
            final_byte = c;
            break;
        }
        // a control or non-ASCII byte cannot be inside a sequence: drop what came before it
        consumed = i;
        return parse::DONE;
    }
    // From here on the whole sequence is consumed whatever the outcome, so an unknown one does not
    // leak its characters as key presses.
    consumed = i + 1;
    (void)have_digit;

    if (intro == '[' && marker == '<') {
        if ((final_byte == 'M' || final_byte == 'm') && nparams >= 3) {
            input_event e;
            e.kind = input_event::MOUSE;
            e.mouse.button = params[0];
            // Columns and rows count from 1 in this form: ESC [ < 0 ; 10 ; 5 M is button 0 at
            // column 9, row 4. A final 'm' marks the release, so the button number is kept, unlike
            // in the older form.
            e.mouse.column = std::max(0, params[1] - 1);
            e.mouse.row = std::max(0, params[2] - 1);
            e.mouse.release = final_byte == 'm';
            out.push_back(e);
        }
        return parse::DONE;
    }
    if (marker != 0) return parse::DONE;  // replies to queries we never make

    // The modifiers are the second parameter, as in ESC [ 3 ; 5 ~ for Ctrl+Delete, and are joined
    // with an Alt from a doubled escape byte.
    std::uint32_t state = prefix | (nparams >= 2 ? xterm_modifiers(params[1]) : 0);
    if (intro == 'O' && nparams == 1) state |= xterm_modifiers(params[0]);  // old form ESC O 5 A
    std::uint16_t vk = 0;
    std::uint16_t ch = 0;

    if (intro == '[') {
        switch (final_byte) {
            case '~':
                // xterm's form for modified characters: ESC [ 27 ; 5 ; 97 ~ is Ctrl with character
                // 97, 'a'. It must be caught before tilde_key, which has no key for 27.
                if (params[0] == 27 && nparams >= 3) {
                    emit_key(out, modified_char(params[2], prefix | xterm_modifiers(params[1])));
                    return parse::DONE;
                }
                vk = tilde_key(params[0]);
                break;
            case '$':
                vk = tilde_key(params[0]);
                state |= KS_SHIFT;
                break;
            case '^':
                // rxvt tells the modifier by the final byte instead of a parameter: ESC [ 5 ^ is
                // Ctrl+Page Up, '$' stands for Shift, and '@' for both.
                vk = tilde_key(params[0]);
                state |= KS_LEFT_CTRL;
                break;
            case '@':
                vk = tilde_key(params[0]);
                state |= KS_LEFT_CTRL | KS_SHIFT;
                break;
            case 'u':
                // The first parameter is a character code here, not a key number, so ESC [ 97 ; 5
                // u is Ctrl+A too.
                emit_key(out,
                         modified_char(params[0],
                                       prefix | (nparams >= 2 ? xterm_modifiers(params[1]) : 0)));
                return parse::DONE;
            case 'Z':
                // Terminals send this final byte for Shift+Tab, so Shift is added although no
                // parameter names it.
                vk = VK_TAB;
                state |= KS_SHIFT;
                break;
            case 'a':
            case 'b':
            case 'c':
            case 'd':  // rxvt Shift+arrows
                vk = letter_key(static_cast<std::uint8_t>(final_byte - 'a' + 'A'));
                state |= KS_SHIFT;
                break;
            default:
                vk = letter_key(final_byte);
        }
    } else {
        switch (final_byte) {
            case 'a':
            case 'b':
            case 'c':
            case 'd':  // rxvt Ctrl+arrows
                vk = letter_key(static_cast<std::uint8_t>(final_byte - 'a' + 'A'));
                state |= KS_LEFT_CTRL;
                break;
            case 'M':
                // The finals from here on come from the keypad in application mode. The keys get
                // their keypad codes, which lets the lookup tell them from the same characters on
                // the main keys.
                vk = VK_GREY_RETURN;
                ch = 0x0D;
                break;
            case 'j':
                vk = VK_MULTIPLY;
                ch = '*';
                break;
            case 'k':
                vk = VK_ADD;
                ch = '+';
                break;
            case 'm':
                vk = VK_SUBTRACT;
                ch = '-';
                break;
            case 'o':
                vk = VK_DIVIDE;
                ch = '/';
                break;
            case 'n':
                vk = VK_DECIMAL;
                break;
            case 'l':
                vk = VK_ADD;
                ch = '+';
                break;  // a keypad's comma key stands in for its plus
            case 'X':
                // The equals sign has no keypad code in this table, so it is reported like the
                // character typed on the main keys.
                emit_key(out, key_value_for_char('=', state));
                return parse::DONE;
            case 'I':
                vk = VK_TAB;
                ch = 0x09;
                break;
            default:
                // 'p' to 'y' are the keypad digits 0 to 9 in order, so 's' gives VK_NUMPAD0 + 3.
                // Other finals are cursor and function keys shared with CSI.
                if (final_byte >= 'p' && final_byte <= 'y')
                    vk = static_cast<std::uint16_t>(VK_NUMPAD0 + final_byte - 'p');
                else
                    vk = letter_key(final_byte);
        }
    }
    if (vk == 0) return parse::DONE;  // unknown: swallowed whole
    // Combinations with Ctrl or Alt carry no text, as in key_value_for_char, so Alt with the
    // keypad's plus is looked up with character 0.
    if (state & (KS_ALT | KS_CTRL)) ch = 0;
    emit_key(out, key_value(state, vk, ch));
    return parse::DONE;
}

}  // namespace korvane
