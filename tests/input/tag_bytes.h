#pragma once
// Tags built byte by byte for the reader tests: ID3v1, ID3v2 headers and frames, APE items
// and footers, Vorbis comment bodies.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "drive/text_convert.h"

namespace korvane::test {

using bytes = std::vector<std::uint8_t>;

inline bytes B(std::string_view s) {
    return bytes(s.begin(), s.end());
}
inline bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline bytes be32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
inline bytes le32(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
inline bytes sync_safe(std::uint32_t v) {
    return {std::uint8_t((v >> 21) & 0x7F), std::uint8_t((v >> 14) & 0x7F),
            std::uint8_t((v >> 7) & 0x7F), std::uint8_t(v & 0x7F)};
}
// UTF-16 code units of a UTF-8 text, in either byte order.
inline bytes utf16(std::string_view utf8, bool big_endian) {
    const std::string s =
        text_convert(tc_code(big_endian ? TE_UTF16BE : TE_UTF16LE, TE_UTF8), utf8);
    return B(s);
}

// ID3v2: header (major version, flags, size of what follows) and frames.
inline bytes id3v2(int major, std::uint8_t flags, const bytes& body) {
    return B("ID3") + bytes{std::uint8_t(major), 0, flags} +
           sync_safe(static_cast<std::uint32_t>(body.size())) + body;
}
inline bytes frame_v3(std::string_view id, const bytes& body, std::uint8_t flags = 0) {
    return B(id) + be32(static_cast<std::uint32_t>(body.size())) + bytes{0, flags} + body;
}
inline bytes frame_v4(std::string_view id, const bytes& body, std::uint8_t flags = 0) {
    return B(id) + sync_safe(static_cast<std::uint32_t>(body.size())) + bytes{0, flags} + body;
}
inline bytes text_latin(std::string_view s) {
    return bytes{0} + B(s);
}
inline bytes text_utf8(std::string_view s) {
    return bytes{3} + B(s);
}

// ID3v1: 128 bytes at the end.
inline bytes id3v1(std::string_view title, std::string_view artist, std::string_view album,
                   std::string_view year, const bytes& comment30, std::uint8_t genre) {
    auto field = [](std::string_view s, std::size_t n) {
        bytes b(n, 0);
        for (std::size_t i = 0; i < s.size() && i < n; ++i) b[i] = std::uint8_t(s[i]);
        return b;
    };
    bytes c = comment30;
    c.resize(30, 0);
    return B("TAG") + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) + c +
           bytes{genre};
}

// APE: items, then the footer (optionally a header before them).
inline bytes ape_item(std::string_view key, const bytes& value, std::uint32_t flags = 0,
                      std::uint32_t stored_size = UINT32_MAX) {
    return le32(stored_size == UINT32_MAX ? std::uint32_t(value.size()) : stored_size) +
           le32(flags) + B(key) + bytes{0} + value;
}
inline bytes ape_block(std::uint32_t version, std::uint32_t size, std::uint32_t count,
                       std::uint32_t flags) {
    return B("APETAGEX") + le32(version) + le32(size) + le32(count) + le32(flags) + bytes(8, 0);
}
inline bytes ape_tag(std::uint32_t version, const std::vector<bytes>& items, bool header) {
    bytes body;
    for (const bytes& i : items) body = body + i;
    const auto size = static_cast<std::uint32_t>(body.size() + 32);
    const auto count = static_cast<std::uint32_t>(items.size());
    bytes out;
    if (header) out = ape_block(version, size, count, 0xA0000000);
    return out + body + ape_block(version, size, count, 0x80000000);
}

// A Vorbis comment body.
inline bytes vorbis_body(std::string_view vendor, const std::vector<std::string>& comments) {
    bytes out =
        le32(std::uint32_t(vendor.size())) + B(vendor) + le32(std::uint32_t(comments.size()));
    for (const std::string& c : comments) out = out + le32(std::uint32_t(c.size())) + B(c);
    return out;
}

}  // namespace korvane::test
