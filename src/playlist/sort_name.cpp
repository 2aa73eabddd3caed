#include "playlist/sort_name.h"

#include <cstdint>

#include "drive/path.h"
#include "drive/text_convert.h"

namespace korvane {
namespace {

// Past the last code point: bytes that are not UTF-8 sort after every character.
constexpr char32_t STRAY_BYTE_BASE = 0x110000;
// Above every lead byte of UTF-8: a stray byte's sort bytes come after every character's.
constexpr unsigned char STRAY_KEY_BYTE = 0xF8;

// The next character of `s` from `pos`, which moves past it.
char32_t next_char(std::string_view s, std::size_t& pos) {
    std::uint32_t cp = 0;
    if (utf8_take(s, pos, cp)) return cp;
    return STRAY_BYTE_BASE + cp;
}

// Capital letters of the Latin, Greek and Cyrillic alphabets to their small letters.
char32_t fold_case(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c < 0xC0) return c;
    if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;  // Latin-1, but for the multiplication sign
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A: pairs of capital and small letter, in two runs of pairing
        if (c == 0x178) return 0xFF;
        const bool even_capitals = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
        if (even_capitals) return (c % 2 == 0) ? c + 1 : c;
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
            return (c % 2 == 1) ? c + 1 : c;
        return c;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;                // Cyrillic
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

int sign(std::int64_t v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

}  // namespace

int sort_text_compare(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Most names are ASCII: their characters are their bytes, with no decoding.
        const auto p = static_cast<unsigned char>(a[i]), q = static_cast<unsigned char>(b[j]);
        if ((p | q) < 0x80) {
            if (p != q) {
                const char32_t x = fold_case(p), y = fold_case(q);
                if (x != y) return x < y ? -1 : 1;
            }
            ++i;
            ++j;
            continue;
        }
        const char32_t x = fold_case(next_char(a, i));
        const char32_t y = fold_case(next_char(b, j));
        if (x != y) return x < y ? -1 : 1;
    }
    return sign(static_cast<std::int64_t>(i < a.size()) - static_cast<std::int64_t>(j < b.size()));
}

void sort_text_key_append(std::string_view text, std::string& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(fold_case(b)));
            ++i;
            continue;
        }
        const char32_t c = fold_case(next_char(text, i));
        if (c >= STRAY_BYTE_BASE) {
            out.push_back(static_cast<char>(STRAY_KEY_BYTE));
            out.push_back(static_cast<char>(c - STRAY_BYTE_BASE));
        } else {
            utf8_append(out, static_cast<std::uint32_t>(c));
        }
    }
}

int sort_name_compare(std::string_view a, std::string_view b) {
    return sort_text_compare(path_file_name(a), path_file_name(b));
}

int sort_listing_compare(std::string_view a, std::string_view b) {
    for (;;) {
        const std::size_t sa = a.find('/'), sb = b.find('/');
        const std::string_view ca = a.substr(0, sa), cb = b.substr(0, sb);
        const bool a_file = sa == std::string_view::npos, b_file = sb == std::string_view::npos;
        if (ca != cb || a_file || b_file) {
            // A directory's own files come before its subdirectories.
            if (a_file != b_file) return a_file ? -1 : 1;
            if (const int c = sort_text_compare(ca, cb); c != 0) return c;
            if (ca != cb) return ca < cb ? -1 : 1;
            if (a_file) return 0;
        }
        a.remove_prefix(sa + 1);
        b.remove_prefix(sb + 1);
    }
}

}  // namespace korvane
