// The ID3v2 tag (versions 3 and 4) at the start of a file. The frames are read one at a time
// from the file; only a version 3 tag unsynchronised as a whole is read into memory first,
// because its frame sizes count the bytes after the unsynchronisation is undone.
#include <array>
#include <memory>
#include <new>
#include <vector>

#include "drive/text_convert.h"
#include "input/tags/tag_readers.h"
#include "playlist/playlist.h"

namespace korvane {

namespace {

constexpr std::size_t kHeaderBytes = 10;
constexpr std::size_t kFrameHeaderBytes = 10;
constexpr std::uint8_t kSyncSafeLimit = 0x80;
constexpr int kSyncSafeShift = 7;
// Reading limits: a text frame is cut at this size, and a version 3 tag unsynchronised as a
// whole is read only this far.
constexpr std::uint32_t kFrameTextMaxBytes = 1u << 20;
constexpr std::int64_t kResyncMaxBytes = std::int64_t{16} << 20;
// "COMM": encoding byte and language, then the description and the text.
constexpr std::size_t kCommentHeadBytes = 4;
constexpr std::size_t kCommentMinBytes = 6;
constexpr std::size_t kGroupBytes = 1;
constexpr std::size_t kDataLengthBytes = 4;
constexpr std::size_t kNumberDigitsMax = 4;

enum header_flag : std::uint8_t {
    HF_UNSYNC = 0x80,
    HF_EXTENDED = 0x40,
};
// The second flags byte of a frame header.
enum frame_flag_v3 : std::uint8_t {
    F3_COMPRESSED = 0x80,
    F3_ENCRYPTED = 0x40,
    F3_GROUPED = 0x20,
};
enum frame_flag_v4 : std::uint8_t {
    F4_GROUPED = 0x40,
    F4_COMPRESSED = 0x08,
    F4_ENCRYPTED = 0x04,
    F4_UNSYNC = 0x02,
    F4_DATA_LENGTH = 0x01,
};
enum text_encoding_byte : std::uint8_t {
    ENC_LATIN = 0,
    ENC_UTF16_BOM = 1,
    ENC_UTF16BE = 2,
    ENC_UTF8 = 3,
};
constexpr std::uint8_t kUnsyncMark = 0xFF;

constexpr tag_key kFramesV3[] = {
    {"TIT2", TAG_TITLE},   {"TPE1", TAG_ARTIST}, {"TALB", TAG_ALBUM}, {"TYER", TAG_YEAR},
    {"COMM", TAG_COMMENT}, {"TCON", TAG_GENRE},  {"TRCK", TAG_TRACK},
};
constexpr tag_key kFramesV4[] = {
    {"TIT2", TAG_TITLE}, {"TPE1", TAG_ARTIST},  {"TALB", TAG_ALBUM}, {"TYER", TAG_YEAR},
    {"TDRC", TAG_YEAR},  {"COMM", TAG_COMMENT}, {"TCON", TAG_GENRE}, {"TRCK", TAG_TRACK},
};

struct header {
    int major = 0;
    std::uint8_t flags = 0;
    std::uint32_t size = 0;  // the bytes after the header
};

// Four bytes of seven bits each; a byte with its top bit set is no sync-safe number.
bool sync_safe(const std::uint8_t* p, std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        if (p[i] >= kSyncSafeLimit) return false;
        out = (out << kSyncSafeShift) | p[i];
    }
    return true;
}

bool read_header(tag_source& src, header& h) {
    std::array<std::uint8_t, kHeaderBytes> b{};
    if (src.size() < std::int64_t{kHeaderBytes} || !src.read_at(0, b)) return false;
    if (tag_chars(std::span(b).first(3)) != "ID3") return false;
    h.major = b[3];
    h.flags = b[5];
    return (h.major == 3 || h.major == 4) && sync_safe(&b[6], h.size);
}

// A part of another source.
class window_source : public tag_source {
  public:
    window_source(tag_source& src, std::int64_t offset, std::int64_t size)
        : src_(src), offset_(offset), size_(size) {}
    std::int64_t size() const override { return size_; }
    bool read_at(std::int64_t offset, std::span<std::uint8_t> out) override {
        const auto n = static_cast<std::int64_t>(out.size());
        if (offset < 0 || offset > size_ || n > size_ - offset) return false;
        return src_.read_at(offset_ + offset, out);
    }

  private:
    tag_source& src_;
    std::int64_t offset_;
    std::int64_t size_;
};

// Undoes the unsynchronisation (a zero put after every 0xFF) in place; returns the bytes left.
std::size_t resync(std::span<std::uint8_t> b) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        b[out++] = b[i];
        if (b[i] == kUnsyncMark && i + 1 < b.size() && b[i + 1] == 0) ++i;
    }
    return out;
}

tag_charset charset_of(std::uint8_t encoding) {
    switch (encoding) {
        case ENC_UTF16_BOM:
            return TAG_CS_UTF16LE;  // the mark at the start names the real order
        case ENC_UTF16BE:
            return TAG_CS_UTF16BE;
        case ENC_UTF8:
            return TAG_CS_UTF8;
        default:
            return TAG_CS_CODEPAGE;
    }
}

// Takes one text from the front of `rest`, up to its terminator: a zero byte, or in UTF-16
// two zero bytes at an even offset. `rest` keeps what follows the terminator.
std::string_view take_text(std::span<const std::uint8_t>& rest, std::uint8_t encoding) {
    const bool wide = encoding == ENC_UTF16_BOM || encoding == ENC_UTF16BE;
    const std::size_t step = wide ? 2 : 1;
    std::size_t end = 0;
    while (end + step <= rest.size() && (rest[end] != 0 || (wide && rest[end + 1] != 0)))
        end += step;
    if (end + step > rest.size()) end = rest.size();  // no terminator: up to the end
    const std::string_view text = tag_chars(rest.first(end));
    rest = rest.subspan(std::min(rest.size(), end + step));
    return text;
}

// A genre number (from 1 to 147, or "0") at the start of the text, after an optional "(":
// its name; otherwise the text as written.
std::string_view genre_text(std::string_view text) {
    std::string_view t = text;
    if (t.starts_with('(')) t.remove_prefix(1);
    if (t.starts_with('0')) return tag_genre_name(0);
    int n = 0;
    std::size_t digits = 0;
    while (digits < t.size() && digits < kNumberDigitsMax && t[digits] >= '0' && t[digits] <= '9')
        n = n * 10 + (t[digits++] - '0');
    if (digits > 0 && digits < kNumberDigitsMax && n >= 1 && n < TAG_GENRE_COUNT)
        return tag_genre_name(n);
    return text;
}

void frame_text(int tag, std::string_view id, std::span<const std::uint8_t> b, tag_sink& sink) {
    if (b.empty() || b[0] > ENC_UTF8) return;
    const std::uint8_t encoding = b[0];
    std::span<const std::uint8_t> rest = b.subspan(1);
    if (id == "COMM") {
        if (b.size() < kCommentMinBytes) return;
        rest = b.subspan(kCommentHeadBytes);
        take_text(rest, encoding);  // the short description
    }
    const std::string_view text = take_text(rest, encoding);
    if (tag != TAG_GENRE) {
        sink.put(tag, charset_of(encoding), text);
        return;
    }
    const std::string utf8 = text_convert(tc_code(TE_UTF8, charset_of(encoding)), text);
    sink.put(tag, TAG_CS_UTF8, genre_text(utf8));
}

bool frame_id_char(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The frame's body without the prefixes its flags announce, resynchronised where needed;
// empty for a frame whose body cannot be read as text (compressed, encrypted).
std::span<const std::uint8_t> frame_body(const header& h, std::uint8_t flags,
                                         std::span<std::uint8_t> b) {
    std::size_t skip = 0;
    if (h.major == 3) {
        if (flags & (F3_COMPRESSED | F3_ENCRYPTED)) return {};
        if (flags & F3_GROUPED) skip += kGroupBytes;
    } else {
        if (flags & (F4_COMPRESSED | F4_ENCRYPTED)) return {};
        if (flags & F4_GROUPED) skip += kGroupBytes;
        if (flags & F4_DATA_LENGTH) skip += kDataLengthBytes;
    }
    if (skip >= b.size()) return {};
    b = b.subspan(skip);
    if (h.major == 4 && ((flags & F4_UNSYNC) || (h.flags & HF_UNSYNC))) b = b.first(resync(b));
    return b;
}

int walk_frames(const header& h, tag_source& tag, tag_sink& sink) {
    const std::int64_t size = tag.size();
    std::int64_t pos = 0;
    if (h.flags & HF_EXTENDED) {
        std::array<std::uint8_t, 4> b{};
        if (!tag.read_at(0, b)) return TAG_DAMAGED;
        std::uint32_t ext = 0;
        if (h.major == 3) {
            ext = tag_be32(b.data());
            pos = std::int64_t{ext} + 4;  // the size does not count itself
        } else {
            if (!sync_safe(b.data(), ext)) return TAG_DAMAGED;
            pos = ext;
        }
        if (pos > size) return TAG_DAMAGED;
    }
    const std::span<const tag_key> table =
        h.major == 3 ? std::span<const tag_key>(kFramesV3) : std::span<const tag_key>(kFramesV4);
    while (size - pos >= std::int64_t{kFrameHeaderBytes}) {
        std::array<std::uint8_t, kFrameHeaderBytes> fh{};
        if (!tag.read_at(pos, fh)) return TAG_READ_FAILED;
        if (fh[0] == 0) break;  // the padding
        if (!frame_id_char(fh[0]) || !frame_id_char(fh[1]) || !frame_id_char(fh[2]) ||
            !frame_id_char(fh[3]))
            break;
        std::uint32_t frame_size = 0;
        if (h.major == 3)
            frame_size = tag_be32(&fh[4]);
        else if (!sync_safe(&fh[4], frame_size))
            break;
        const std::int64_t at = pos + std::int64_t{kFrameHeaderBytes};
        if (std::int64_t{frame_size} > size - at) break;  // runs past the tag
        pos = at + frame_size;
        const std::string_view id = tag_chars(std::span(fh).first(4));
        const int n = tag_key_lookup(table, id);
        if (n < 0 || frame_size == 0) continue;
        const std::uint32_t len = std::min(frame_size, kFrameTextMaxBytes);
        std::unique_ptr<std::uint8_t[]> body(new (std::nothrow) std::uint8_t[len]);
        if (!body) return TAG_NO_MEMORY;
        if (!tag.read_at(at, std::span(body.get(), len))) return TAG_READ_FAILED;
        frame_text(n, id, frame_body(h, fh[9], std::span(body.get(), len)), sink);
    }
    return 0;
}

}  // namespace

bool id3v2_present(tag_source& src) {
    header h;
    return read_header(src, h);
}

int id3v2_read(tag_source& src, tag_sink& sink) {
    header h;
    if (!read_header(src, h)) return TAG_DAMAGED;
    // The tag ends where the file does when its size says more.
    const std::int64_t len =
        std::min<std::int64_t>(h.size, src.size() - std::int64_t{kHeaderBytes});
    window_source tag(src, kHeaderBytes, len);
    if (h.major == 4 || !(h.flags & HF_UNSYNC)) return walk_frames(h, tag, sink);
    const auto n = static_cast<std::size_t>(std::min(len, kResyncMaxBytes));
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[n ? n : 1]);
    if (!bytes) return TAG_NO_MEMORY;
    const std::span<std::uint8_t> all(bytes.get(), n);
    if (!tag.read_at(0, all)) return TAG_READ_FAILED;
    memory_tag_source resynced(all.first(resync(all)));
    return walk_frames(h, resynced, sink);
}

}  // namespace korvane
