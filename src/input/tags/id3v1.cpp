// The ID3v1 tag: 128 bytes at the end of the file, fixed fields in the local code page.
#include <array>
#include <cstdio>

#include "input/tags/tag_readers.h"
#include "playlist/playlist.h"

namespace korvane {

namespace {

constexpr std::int64_t kTagBytes = 128;
constexpr std::size_t kMarkBytes = 3;
constexpr std::size_t kBodyBytes = kTagBytes - kMarkBytes;
constexpr std::size_t kFieldBytes = 30;
constexpr std::size_t kYearBytes = 4;
// Offsets inside the body (after "TAG").
constexpr std::size_t kTitleAt = 0;
constexpr std::size_t kArtistAt = kTitleAt + kFieldBytes;
constexpr std::size_t kAlbumAt = kArtistAt + kFieldBytes;
constexpr std::size_t kYearAt = kAlbumAt + kFieldBytes;
constexpr std::size_t kCommentAt = kYearAt + kYearBytes;
constexpr std::size_t kGenreAt = kCommentAt + kFieldBytes;
// The ID3v1.1 track number: a zero at comment byte 28, the number in byte 29.
constexpr std::size_t kTrackZeroAt = 28;
constexpr std::size_t kTrackAt = 29;
constexpr std::uint8_t kFirstPrintable = 32;

// A field up to its first zero, without the spaces some writers pad with.
std::string_view field(std::span<const std::uint8_t> bytes) {
    std::string_view s = tag_chars(bytes);
    s = s.substr(0, s.find('\0'));
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

bool id3v1_present(tag_source& src) {
    const std::int64_t size = src.size();
    if (size < kTagBytes) return false;
    std::array<std::uint8_t, kMarkBytes> mark{};
    return src.read_at(size - kTagBytes, mark) && tag_chars(mark) == "TAG";
}

int id3v1_read(tag_source& src, tag_sink& sink) {
    std::array<std::uint8_t, kBodyBytes> b{};
    if (src.size() < kTagBytes || !src.read_at(src.size() - kTagBytes + kMarkBytes, b))
        return TAG_SHORT_READ;
    const std::span<const std::uint8_t> body(b);
    sink.put(TAG_TITLE, TAG_CS_CODEPAGE, field(body.subspan(kTitleAt, kFieldBytes)));
    sink.put(TAG_ARTIST, TAG_CS_CODEPAGE, field(body.subspan(kArtistAt, kFieldBytes)));
    sink.put(TAG_ALBUM, TAG_CS_CODEPAGE, field(body.subspan(kAlbumAt, kFieldBytes)));
    sink.put(TAG_YEAR, TAG_CS_CODEPAGE, field(body.subspan(kYearAt, kYearBytes)));
    std::span<const std::uint8_t> comment = body.subspan(kCommentAt, kFieldBytes);
    const std::uint8_t last = comment[kTrackAt];
    const bool has_track = comment[kTrackZeroAt] == 0 && last != 0;
    if (last < kFirstPrintable) comment = comment.first(kTrackAt);
    sink.put(TAG_COMMENT, TAG_CS_CODEPAGE, field(comment));
    if (has_track) {
        char text[8];
        const int n = std::snprintf(text, sizeof text, "%d", int{last});
        sink.put(TAG_TRACK, TAG_CS_CODEPAGE, std::string_view(text, static_cast<std::size_t>(n)));
    }
    sink.put(TAG_GENRE, TAG_CS_UTF8, tag_genre_name(body[kGenreAt]));
    return 0;
}

}  // namespace korvane
