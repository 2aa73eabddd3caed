// The APE tag at the end of a file (versions 1000 and 2000): its items are read one at a
// time from the file, so a tag with large binary items costs no more memory than its texts.
#include <array>
#include <memory>
#include <new>

#include "input/tags/tag_readers.h"
#include "playlist/playlist.h"

namespace korvane {

namespace {

constexpr std::int64_t kFooterBytes = 32;
constexpr std::uint32_t kVersion1000 = 1000;
constexpr std::uint32_t kVersion2000 = 2000;
constexpr std::size_t kVersionAt = 8;
constexpr std::size_t kSizeAt = 12;
constexpr std::size_t kCountAt = 16;
constexpr std::int64_t kItemHeaderBytes = 8;
constexpr std::int64_t kKeyMaxBytes = 128;  // with its terminating zero
// Item flags of version 2000: the value is no text.
constexpr std::uint32_t kItemNotText = 0x2;
// The longest value text read; longer texts are cut there.
constexpr std::uint32_t kValueMaxBytes = 65536;

constexpr tag_key kKeys[] = {
    {"Title", TAG_TITLE},     {"Artist", TAG_ARTIST}, {"Album", TAG_ALBUM}, {"Year", TAG_YEAR},
    {"Comment", TAG_COMMENT}, {"Genre", TAG_GENRE},   {"Track", TAG_TRACK},
};

struct footer {
    std::uint32_t version = 0;
    std::int64_t size = 0;  // the items and this footer
    std::uint32_t count = 0;
};

bool read_footer(tag_source& src, footer& f) {
    const std::int64_t file = src.size();
    if (file <= kFooterBytes) return false;
    std::array<std::uint8_t, kFooterBytes> b{};
    if (!src.read_at(file - kFooterBytes, b)) return false;
    if (tag_chars(std::span(b).first(8)) != "APETAGEX") return false;
    f.version = tag_le32(&b[kVersionAt]);
    f.size = tag_le32(&b[kSizeAt]);
    f.count = tag_le32(&b[kCountAt]);
    return (f.version == kVersion1000 || f.version == kVersion2000) && f.size > kFooterBytes &&
           f.size < file && f.count != 0;
}

}  // namespace

bool ape_present(tag_source& src) {
    footer f;
    return read_footer(src, f);
}

int ape_read(tag_source& src, tag_sink& sink) {
    footer f;
    if (!read_footer(src, f)) return TAG_DAMAGED;
    const std::int64_t end = src.size() - kFooterBytes;
    std::int64_t pos = src.size() - f.size;
    const tag_charset charset = f.version == kVersion1000 ? TAG_CS_CODEPAGE : TAG_CS_UTF8;
    for (std::uint32_t i = 0; i < f.count && pos < end; ++i) {
        const std::int64_t left = end - pos;
        if (left <= kItemHeaderBytes) return TAG_DAMAGED;
        std::array<std::uint8_t, kItemHeaderBytes + kKeyMaxBytes> head{};
        const std::int64_t head_bytes = std::min<std::int64_t>(left, head.size());
        if (!src.read_at(pos, std::span(head).first(static_cast<std::size_t>(head_bytes))))
            return TAG_READ_FAILED;
        const std::uint32_t value_size = tag_le32(&head[0]);
        const std::uint32_t flags = tag_le32(&head[4]);
        const std::string_view key_area =
            tag_chars(std::span(head).subspan(kItemHeaderBytes, head_bytes - kItemHeaderBytes));
        const std::size_t key_len = key_area.find('\0');
        if (key_len == std::string_view::npos) return TAG_DAMAGED;  // too long, or cut off
        const std::int64_t value_at = pos + kItemHeaderBytes + std::int64_t(key_len) + 1;
        if (std::int64_t{value_size} > end - value_at) return TAG_DAMAGED;
        pos = value_at + value_size;
        const int tag = tag_key_lookup(kKeys, key_area.substr(0, key_len));
        if (tag < 0 || value_size == 0) continue;
        if (f.version == kVersion2000 && (flags & kItemNotText)) continue;
        const std::uint32_t n = std::min(value_size, kValueMaxBytes);
        std::unique_ptr<std::uint8_t[]> value(new (std::nothrow) std::uint8_t[n]);
        if (!value) return TAG_NO_MEMORY;
        if (!src.read_at(value_at, std::span(value.get(), n))) return TAG_READ_FAILED;
        // Version 1000 stores a terminating zero; version 2000 separates the values of a list
        // by zeros, and the first value is the one shown.
        std::string_view text = tag_chars(std::span<const std::uint8_t>(value.get(), n));
        sink.put(tag, charset, text.substr(0, text.find('\0')));
    }
    return 0;
}

}  // namespace korvane
