// Vorbis comments: the tags of Ogg Vorbis, Opus, Speex and FLAC streams.
#include "input/tags/tag_readers.h"
#include "playlist/playlist.h"

namespace korvane {

namespace {

constexpr std::size_t kLengthBytes = 4;
constexpr std::string_view kVorbisHeader = "\x03vorbis";
constexpr std::string_view kOpusHeader = "OpusTags";

// DESCRIPTION is the comment field of the Vorbis comment standard (what encoders such as the
// ffmpeg CLI write for a comment) and YEAR an older form of DATE; the texts fill only, so the
// first of two such fields in the block is the one shown.
constexpr tag_key kKeys[] = {
    {"title", TAG_TITLE},       {"artist", TAG_ARTIST},       {"album", TAG_ALBUM},
    {"date", TAG_YEAR},         {"comment", TAG_COMMENT},     {"genre", TAG_GENRE},
    {"tracknumber", TAG_TRACK}, {"description", TAG_COMMENT}, {"year", TAG_YEAR},
};

// A 32-bit length and the bytes it counts, taken from the front of `rest`.
bool take_string(std::span<const std::uint8_t>& rest, std::string_view& out) {
    if (rest.size() < kLengthBytes) return false;
    const std::uint32_t n = tag_le32(rest.data());
    rest = rest.subspan(kLengthBytes);
    if (n > rest.size()) return false;
    out = tag_chars(rest.first(n));
    rest = rest.subspan(n);
    return true;
}

}  // namespace

int vorbis_comment_parse(std::span<const std::uint8_t> body, tag_sink& sink) {
    std::span<const std::uint8_t> rest = body;
    std::string_view vendor;
    if (!take_string(rest, vendor)) return IN_FAILED;
    if (rest.size() < kLengthBytes) return 0;
    const std::uint32_t count = tag_le32(rest.data());
    rest = rest.subspan(kLengthBytes);
    int handed = 0;
    std::string_view comment;
    for (std::uint32_t i = 0; i < count && take_string(rest, comment); ++i) {
        const std::size_t eq = comment.find('=');
        if (eq == std::string_view::npos) continue;
        const int tag = tag_key_lookup(kKeys, comment.substr(0, eq));
        const std::string_view value = comment.substr(eq + 1);
        if (tag < 0 || value.empty()) continue;
        sink.put(tag, TAG_CS_UTF8, value);
        ++handed;
    }
    return handed;
}

std::span<const std::uint8_t> vorbis_comment_body(std::span<const std::uint8_t> packet) {
    const std::string_view text = tag_chars(packet);
    if (text.starts_with(kVorbisHeader)) return packet.subspan(kVorbisHeader.size());
    if (text.starts_with(kOpusHeader)) return packet.subspan(kOpusHeader.size());
    return packet;
}

int vorbis_comment_read(std::span<const std::uint8_t> body, input_frame& frame,
                        std::uint32_t group) {
    frame_tag_sink sink(frame, group);
    return vorbis_comment_parse(body, sink);
}

}  // namespace korvane
