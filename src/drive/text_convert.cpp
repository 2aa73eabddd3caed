#include "drive/text_convert.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "config/settings.h"

namespace korvane {
namespace {

// Besides standing in for unusable input, this value marks bytes a code page does not define.
constexpr std::uint32_t REPLACEMENT = 0xFFFD;

// High halves (0x80-0xFF) of the built-in pages. The bytes that code page 1252 leaves
// undefined map to the C1 controls of the same value, so every byte survives a round trip.
constexpr std::array<std::uint16_t, 128> CP1252_HIGH = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
    0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3,
    0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB,
    0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3,
    0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB,
    0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF};

// Indexed by byte minus 0x80. Lower bytes never reach the table, so 0x01, for example, stays a
// control code.
constexpr std::array<std::uint16_t, 128> CP437_HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// A single-byte page with lookups both ways. Only the upper half is stored because the lower half
// is ASCII in each page built here. Pages are handed out as const and not changed after
// construction, which is what allows reading them without a lock.
struct codepage {
    std::string name;
    std::array<std::uint32_t, 128> high{};
    std::vector<std::pair<std::uint32_t, std::uint8_t>> reverse;  // sorted by code point

    codepage(std::string n, const std::array<std::uint32_t, 128>& h) : name(std::move(n)), high(h) {
        // Undefined bytes stay out of the reverse list, so U+FFFD itself has no byte and
        // from_unicode() returns -1 for it.
        for (int i = 0; i < 128; ++i)
            if (high[static_cast<std::size_t>(i)] != REPLACEMENT)
                reverse.emplace_back(high[static_cast<std::size_t>(i)],
                                     static_cast<std::uint8_t>(0x80 + i));
        std::sort(reverse.begin(), reverse.end());
    }
    std::uint32_t to_unicode(std::uint8_t b) const { return b < 0x80 ? b : high[b - 0x80u]; }
    int from_unicode(std::uint32_t cp) const {
        if (cp < 0x80) return static_cast<int>(cp);
        // Byte 0 sorts before any stored byte (0x80 and up), so the search lands on the first pair
        // for cp. If two bytes share a code point, the lower byte is chosen.
        auto it =
            std::lower_bound(reverse.begin(), reverse.end(), std::make_pair(cp, std::uint8_t{0}));
        if (it != reverse.end() && it->first == cp) return it->second;
        return -1;
    }
};

// The built-in tables fit 16 bits, while pages made through iconv may hold larger code points;
// widening lets both use one type.
std::array<std::uint32_t, 128> widen(const std::array<std::uint16_t, 128>& t) {
    std::array<std::uint32_t, 128> r{};
    for (std::size_t i = 0; i < 128; ++i) r[i] = t[i];
    return r;
}

// Guards the list in pages(), not the pages themselves.
std::mutex pages_mutex;
std::deque<codepage>& pages() {
    // A deque keeps references to its elements valid when one is added at the end; a vector would
    // move them and break the pointers held by readers.
    static std::deque<codepage> p;  // pages are never removed: readers keep pointers
    return p;
}
const codepage& builtin_cp1252() {
    static const codepage p("CP1252", widen(CP1252_HIGH));
    return p;
}
const codepage& builtin_cp437() {
    static const codepage p("CP437", widen(CP437_HIGH));
    return p;
}
const codepage& builtin_latin1() {
    // In this page each byte equals its code point, so the upper half is computed rather than
    // tabulated.
    static const codepage p("ISO-8859-1", [] {
        std::array<std::uint32_t, 128> h{};
        for (std::uint32_t i = 0; i < 128; ++i) h[i] = 0x80 + i;
        return h;
    }());
    return p;
}
// Null until a page has been selected; page() then falls back to CP1252.
std::atomic<const codepage*> current_page{nullptr};

const codepage& page() {
    // Acquire pairs with the release store in text_set_codepage(), so a reader that sees the
    // pointer also sees the finished page. The pointer is loaded on each call, so a switch during
    // a conversion affects the characters that follow.
    const codepage* p = current_page.load(std::memory_order_acquire);
    return p ? *p : builtin_cp1252();
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Builds a page through iconv: every byte must decode alone, and 0x00-0x7F must be ASCII.
const codepage* page_from_iconv(const std::string& name) {
    // Naming the byte order keeps iconv from putting a byte order mark in front of the output,
    // which would upset the four-byte check below.
    iconv_t cd = iconv_open("UTF-32LE", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    std::array<std::uint32_t, 256> all{};
    bool ok = true;
    for (int b = 0; b < 256 && ok; ++b) {
        // Returns the descriptor to its initial state, so a byte that failed or was incomplete
        // does not influence the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in = static_cast<char>(b);
        unsigned char outb[8] = {};
        char* ip = &in;
        char* op = reinterpret_cast<char*>(outb);
        std::size_t il = 1, ol = sizeof outb;
        const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
        const std::size_t produced = sizeof outb - ol;
        // Exactly one code point, four bytes, is accepted. A lead byte of a multi-byte set is
        // incomplete alone and is marked undefined, as is a byte that yields nothing or two code
        // points.
        if (r == static_cast<std::size_t>(-1) || produced != 4) {
            all[static_cast<std::size_t>(b)] = REPLACEMENT;
        } else {
            all[static_cast<std::size_t>(b)] = static_cast<std::uint32_t>(outb[0]) |
                                               (outb[1] << 8) | (outb[2] << 16) |
                                               (static_cast<std::uint32_t>(outb[3]) << 24);
        }
        // to_unicode() and from_unicode() pass values below 0x80 straight through, so a page whose
        // lower half differs from ASCII, such as an EBCDIC one, has to be refused.
        if (b < 0x80 && all[static_cast<std::size_t>(b)] != static_cast<std::uint32_t>(b))
            ok = false;
    }
    iconv_close(cd);
    if (!ok) return nullptr;
    std::array<std::uint32_t, 128> high{};
    std::copy(all.begin() + 128, all.end(), high.begin());
    // The slow iconv work is done by now; the lock covers the append and the read of back(), so a
    // page added by another thread cannot be returned instead.
    std::lock_guard<std::mutex> g(pages_mutex);
    pages().emplace_back(name, high);
    return &pages().back();
}

bool is_surrogate(std::uint32_t cp) {
    return cp >= 0xD800 && cp <= 0xDFFF;
}

// Maps the internal encoding to UTF-8 and gives -1 for a nibble above the last known encoding.
int encoding_of(int nibble) {
    if (nibble == TE_INTERNAL) return TE_UTF8;
    return nibble <= TE_UTF16BE ? nibble : -1;
}

// The characters a reference may contain. decoded() stops collecting at any other, so an '&' in
// ordinary text is held back only briefly.
bool ref_char(std::uint32_t cp) {
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') ||
           cp == '#';
}

// Parses "&...;" (given without '&' and ';'); 0 when it is not a reference we decode.
std::uint32_t parse_ref(const std::uint32_t* s, int n) {
    std::string t;
    // The cast loses nothing, since ref_char() admitted ASCII characters only.
    for (int i = 0; i < n; ++i) t.push_back(static_cast<char>(s[i]));
    if (t == "amp") return '&';
    if (t == "lt") return '<';
    if (t == "gt") return '>';
    if (t == "quot") return '"';
    if (t == "apos") return '\'';
    if (t.size() < 2 || t[0] != '#') return 0;
    std::uint64_t v = 0;
    std::size_t i = 1;
    int base = 10;
    if (t[1] == 'x' || t[1] == 'X') {
        base = 16;
        i = 2;
    }
    // Refuses "&#x;", which has a base but no digits.
    if (i >= t.size()) return 0;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return 0;
        // "#x41" runs 4, then 4 * 16 + 1 = 65, which is 'A'. Checking the limit after each digit
        // also keeps v far from overflowing, however many digits follow.
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        if (v > 0x10FFFF) return 0;
    }
    // 0 is the answer for "not a reference", so "&#0;" cannot be decoded and stays in the text as
    // written.
    if (v == 0 || is_surrogate(static_cast<std::uint32_t>(v))) return 0;
    return static_cast<std::uint32_t>(v);
}

}  // namespace

void utf8_append(std::string& out, std::uint32_t cp) {
    // Replacing bad values first means the output is well-formed UTF-8 for whatever cp comes in.
    if (cp > 0x10FFFF || is_surrogate(cp)) cp = REPLACEMENT;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC splits into 2, 0x02 and 0x2C, giving the bytes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

namespace {
// Decodes one UTF-8 sequence at s[0..n). Returns the bytes used (>0) with cp set, 0 when the
// sequence is incomplete (needs more bytes), or -1 when s[0] is an invalid byte.
int utf8_decode(const unsigned char* s, std::size_t n, std::uint32_t& cp) {
    // Needs n of at least 1, as the first byte is read unchecked.
    const unsigned char c = s[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    int len;
    std::uint32_t min;
    // 0xC0 and 0xC1 could only start overlong forms and 0xF5 upwards would exceed U+10FFFF, so
    // none of them is a lead byte; nor is a stray 0x80-0xBF.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else
        return -1;
    for (int i = 1; i < len; ++i) {
        if (static_cast<std::size_t>(i) >= n) {
            // Incomplete so far: only when what is there could still become valid.
            return 0;
        }
        if ((s[i] & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (s[i] & 0x3Fu);
        // Early checks so an incomplete prefix is already known to be bad.
        if (i == 1 && len == 3 && ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] > 0x9F)))
            return -1;
        // After 0xF0 a second byte below 0x90 would encode less than U+10000, and after 0xF4 one
        // above 0x8F would pass U+10FFFF.
        if (i == 1 && len == 4 && ((c == 0xF0 && s[1] < 0x90) || (c == 0xF4 && s[1] > 0x8F)))
            return -1;
    }
    if (cp < min || cp > 0x10FFFF || is_surrogate(cp)) return -1;
    return len;
}
}  // namespace

bool utf8_take(std::string_view text, std::size_t& pos, std::uint32_t& cp) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    const int r = utf8_decode(s, text.size() - pos, cp);
    if (r > 0) {
        pos += static_cast<std::size_t>(r);
        return true;
    }
    cp = s[0];
    ++pos;
    return false;
}

bool utf8_valid(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t cp;
        const int r = utf8_decode(s + i, text.size() - i, cp);
        // A sequence cut off at the end (0) counts as invalid too, because no more bytes will
        // come.
        if (r <= 0) return false;
        i += static_cast<std::size_t>(r);
    }
    return true;
}

std::string utf8_clean(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t cp;
        const int r = utf8_decode(s + i, text.size() - i, cp);
        if (r > 0) {
            out.append(text.substr(i, static_cast<std::size_t>(r)));
            i += static_cast<std::size_t>(r);
        } else {
            // Only one byte is skipped, so each bad byte gets its own mark: a lone E2 82 at the
            // end becomes two U+FFFD. The result can therefore be longer than the input.
            utf8_append(out, REPLACEMENT);
            ++i;
        }
    }
    return out;
}

text_stream_converter::text_stream_converter(int code) {
    reset(code);
}

// The low nibble of code selects the source and the next one the target; any bit above 0x1FF makes
// the code invalid. Everything carried over from an earlier text is dropped. After a false return
// feed() does nothing until a valid reset().
bool text_stream_converter::reset(int code) {
    const int t = encoding_of((code >> 4) & 0xF);
    const int s = encoding_of(code & 0xF);
    valid_ = t >= 0 && s >= 0 && (code & ~0x1FF) == 0;
    target_ = t < 0 ? TE_UTF8 : t;
    source_ = s < 0 ? TE_UTF8 : s;
    xml_ = (code & TC_XML_REFS) != 0;
    at_start_ = true;
    pend_len_ = 0;
    high_surrogate_ = 0;
    ref_len_ = 0;
    return valid_;
}

// raw means cp is a byte that could not be decoded, not a code point. A UTF-8 target gets that
// byte back unchanged, UTF-16 gets U+FFFD and a code page '?'.
void text_stream_converter::emit(std::uint32_t cp, bool raw, std::string& out) {
    switch (target_) {
        case TE_UTF8:
            if (raw)
                out.push_back(static_cast<char>(cp));
            else
                utf8_append(out, cp);
            break;
        case TE_UTF16LE:
        case TE_UTF16BE: {
            if (raw || cp > 0x10FFFF || is_surrogate(cp)) cp = REPLACEMENT;
            auto unit = [&](std::uint32_t u) {
                const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
                if (target_ == TE_UTF16LE) {
                    out.push_back(lo);
                    out.push_back(hi);
                } else {
                    out.push_back(hi);
                    out.push_back(lo);
                }
            };
            if (cp >= 0x10000) {
                // U+1F600 leaves 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten,
                // 0x200, give DE00.
                cp -= 0x10000;
                unit(0xD800 | (cp >> 10));
                unit(0xDC00 | (cp & 0x3FF));
            } else {
                unit(cp);
            }
            break;
        }
        default: {
            // The page returns -1 for characters it lacks, U+FFFD among them, and these become
            // '?'.
            const int b = raw ? -1 : page().from_unicode(cp);
            out.push_back(b < 0 ? '?' : static_cast<char>(b));
            break;
        }
    }
}

void text_stream_converter::flush_ref(std::string& out) {
    // Goes straight to emit(), because decoded() would take the leading '&' as the start of a new
    // reference.
    for (int i = 0; i < ref_len_; ++i) emit(ref_[i], false, out);
    ref_len_ = 0;
}

// With XML references on, characters from '&' onwards wait in ref_ until ';' completes them or
// something else shows they are plain text. The buffer is a member, so a reference may be split
// between two chunks.
void text_stream_converter::decoded(std::uint32_t cp, bool raw, std::string& out) {
    if (!xml_) {
        emit(cp, raw, out);
        return;
    }
    if (ref_len_ > 0) {
        if (!raw && cp == ';') {
            // ref_ holds "&amp" without the ';', so the name starts at offset 1.
            const std::uint32_t v = parse_ref(ref_ + 1, ref_len_ - 1);
            if (v != 0) {
                ref_len_ = 0;
                // Written through emit() so that the result is not read again: "&amp;lt;" becomes
                // "&lt;" and not '<'.
                emit(v, false, out);
                return;
            }
            // An unknown reference such as "&foo;" is passed on unchanged, including the ';'.
            flush_ref(out);
            emit(cp, false, out);
            return;
        }
        // When ref_ is full the text is too long for a reference and is flushed below, which
        // bounds the write.
        if (!raw && ref_char(cp) && ref_len_ < static_cast<int>(std::size(ref_))) {
            ref_[ref_len_++] = cp;
            return;
        }
        // The current character is still to be handled and may itself open a reference: in "&&lt;"
        // the first '&' is flushed and the second starts collecting.
        flush_ref(out);
    }
    if (!raw && cp == '&') {
        ref_[0] = cp;
        ref_len_ = 1;
        return;
    }
    emit(cp, raw, out);
}

void text_stream_converter::feed(std::string_view chunk, std::string& out, bool final) {
    if (!valid_) return;
    // Join what was left over with the new bytes; left-overs are at most 3 bytes.
    std::string joined;
    std::string_view work = chunk;
    // Copies only if there are left-overs; joined must outlive the loops below, since work and s
    // then point into it.
    if (pend_len_ > 0) {
        joined.assign(reinterpret_cast<const char*>(pend_), static_cast<std::size_t>(pend_len_));
        joined.append(chunk);
        work = joined;
        pend_len_ = 0;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(work.data());
    std::size_t n = work.size();
    std::size_t i = 0;
    // Saves the unread tail for the next call. Its users return at once, before the final block,
    // because they run only when more input is expected.
    auto keep = [&](std::size_t from) {
        pend_len_ = static_cast<int>(n - from);
        std::memcpy(pend_, s + from, n - from);
    };

    if (at_start_ && n == 0 && !final) return;  // nothing to decide the mark on yet
    if (at_start_ && n == 0) {
        at_start_ = false;
    } else if (at_start_) {
        if (source_ == TE_UTF8) {
            static constexpr unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
            // Compares as much of the mark as has arrived. A lone EF waits for more, while EF 41
            // differs from the mark and is decoded as text.
            const std::size_t m = std::min<std::size_t>(n, 3);
            if (std::memcmp(s, bom, m) == 0 && m < 3 && !final) {
                keep(0);
                return;
            }
            if (m == 3 && std::memcmp(s, bom, 3) == 0) i = 3;
            at_start_ = false;
        } else if (source_ == TE_UTF16LE || source_ == TE_UTF16BE) {
            if (n < 2 && !final) {
                keep(0);
                return;
            }
            // A mark overrides the byte order asked for: FE FF makes text declared little-endian
            // be read as big-endian. Without a mark the declared order holds. The mark itself is
            // not written out.
            if (n >= 2 && s[0] == 0xFF && s[1] == 0xFE) {
                source_ = TE_UTF16LE;
                i = 2;
            } else if (n >= 2 && s[0] == 0xFE && s[1] == 0xFF) {
                source_ = TE_UTF16BE;
                i = 2;
            }
            at_start_ = false;
        } else {
            at_start_ = false;
        }
    }

    switch (source_) {
        case TE_UTF8:
            while (i < n) {
                std::uint32_t cp;
                const int r = utf8_decode(s + i, n - i, cp);
                if (r > 0) {
                    decoded(cp, false, out);
                    i += static_cast<std::size_t>(r);
                } else if (r == 0 && !final) {
                    keep(i);
                    return;
                } else {
                    decoded(s[i], true, out);  // an invalid byte stays a raw byte
                    ++i;
                }
            }
            break;
        case TE_UTF16LE:
        case TE_UTF16BE:
            while (i + 1 < n) {
                const std::uint32_t u =
                    source_ == TE_UTF16LE ? (s[i] | (s[i + 1] << 8)) : ((s[i] << 8) | s[i + 1]);
                i += 2;
                // The first half of a pair is kept in a member, so the second half may arrive in a
                // later chunk. D83D with DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                if (high_surrogate_) {
                    if (u >= 0xDC00 && u <= 0xDFFF) {
                        decoded(0x10000 + ((high_surrogate_ - 0xD800) << 10) + (u - 0xDC00), false,
                                out);
                        high_surrogate_ = 0;
                        continue;
                    }
                    // The waiting half had no partner. It is replaced, and the current unit is
                    // then handled normally, as it may be a character or start a new pair.
                    decoded(REPLACEMENT, false, out);
                    high_surrogate_ = 0;
                }
                if (u >= 0xD800 && u <= 0xDBFF)
                    high_surrogate_ = u;
                else if (u >= 0xDC00 && u <= 0xDFFF)
                    decoded(REPLACEMENT, false, out);
                else
                    decoded(u, false, out);
            }
            if (i < n) {
                if (!final) {
                    keep(i);
                    return;
                }
                decoded(REPLACEMENT, false, out);  // an odd byte at the end
            }
            break;
        default:
            // Each byte is a complete character here, so nothing has to be kept for the next
            // chunk.
            for (; i < n; ++i) decoded(page().to_unicode(s[i]), false, out);
            break;
    }
    if (final) {
        // Done before flush_ref() and through decoded(), which writes any waiting reference text
        // first and so keeps the output in order.
        if (high_surrogate_) {
            decoded(REPLACEMENT, false, out);
            high_surrogate_ = 0;
        }
        // An unfinished reference such as "&am" at the end of the text is written as it stands.
        flush_ref(out);
        at_start_ = true;
    }
}

// Returns the number of bytes, or a negative code. On overflow out still holds the part that fits.
// src must not view into out, which is cleared before src is read.
int text_convert(int code, std::string_view src, std::string& out, std::size_t max_bytes) {
    out.clear();
    text_stream_converter conv(code);
    if (!conv.valid()) return TC_ERR_CODE;
    conv.feed(src, out, true);
    if (out.size() <= max_bytes)
        return static_cast<int>(std::min<std::size_t>(out.size(), 0x7FFFFFFF));
    // Cut on a character boundary of the target.
    std::size_t cut = max_bytes;
    const int target = encoding_of((code >> 4) & 0xF);
    // If the first byte to be dropped is a continuation byte, the cut moves back to the lead byte,
    // so that character goes entirely: E2 82 AC with a limit of 2 leaves nothing.
    if (target == TE_UTF8) {
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    } else if (target == TE_UTF16LE || target == TE_UTF16BE) {
        cut &= ~static_cast<std::size_t>(1);
        if (cut >= 2) {
            // Finds the upper byte of the last unit kept, which is second in little-endian and
            // first in big-endian; D8 to DB there marks the first half of a pair.
            const std::size_t hi = target == TE_UTF16LE ? cut - 1 : cut - 2;
            const auto b = static_cast<unsigned char>(out[hi]);
            if (b >= 0xD8 && b <= 0xDB) cut -= 2;  // do not leave half a pair
        }
    }
    out.resize(cut);
    return TC_ERR_OVERFLOW;
}

std::string text_convert(int code, std::string_view src) {
    std::string out;
    // Any error, overflow included, gives an empty string, so the caller cannot tell it from an
    // empty result.
    if (text_convert(code, src, out) < 0) out.clear();
    return out;
}

// Tries the built-in pages, then those loaded earlier, then iconv. When none fits it returns false
// and the current page stays in use.
bool text_set_codepage(std::string_view name) {
    const codepage* p = nullptr;
    if (iequals(name, "CP1252") || iequals(name, "WINDOWS-1252"))
        p = &builtin_cp1252();
    else if (iequals(name, "CP437") || iequals(name, "IBM437"))
        p = &builtin_cp437();
    else if (iequals(name, "ISO-8859-1") || iequals(name, "LATIN1"))
        p = &builtin_latin1();
    else {
        {
            // The lock has to end with this block: page_from_iconv() takes the same non-recursive
            // mutex and would otherwise deadlock.
            std::lock_guard<std::mutex> g(pages_mutex);
            for (const auto& q : pages())
                if (iequals(q.name, name)) p = &q;
        }
        if (!p && !name.empty() && name.size() < 64) p = page_from_iconv(std::string(name));
    }
    if (!p) return false;
    // Release publishes the finished page to readers that load the pointer with acquire in page().
    current_page.store(p, std::memory_order_release);
    return true;
}

bool text_codepage_from_config() {
    return text_set_codepage(cfg::CodePage);
}
std::string text_codepage_name() {
    // Gives the page's own name, not the alias used to select it: choosing "latin1" reports
    // "ISO-8859-1". A page from iconv keeps the spelling it was first loaded with.
    return page().name;
}
std::uint32_t codepage_to_unicode(std::uint8_t byte) {
    // A byte the current page leaves undefined gives U+FFFD.
    return page().to_unicode(byte);
}
int unicode_to_codepage(std::uint32_t cp) {
    const int b = page().from_unicode(cp);
    // A missing character and a real question mark both come back as '?'.
    return b < 0 ? '?' : b;
}
std::uint32_t cp437_to_unicode(std::uint8_t byte) {
    // Uses the built-in page directly, whatever page is currently selected.
    return builtin_cp437().to_unicode(byte);
}
int unicode_to_cp437(std::uint32_t cp) {
    const int b = builtin_cp437().from_unicode(cp);
    return b < 0 ? '?' : b;
}

}  // namespace korvane
