#pragma once
// The kinds of logical Ogg stream the demuxer plays: recognised by the first packet of a
// stream, which also gives the format; and which of its packets carries the comments.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korvane {

enum class ogg_codec { vorbis, flac, speex, opus };

struct ogg_stream_format {
    ogg_codec codec = ogg_codec::vorbis;
    std::uint32_t wave_id = 0;
    std::string_view name;  // the short codec name
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bits = 16;
    std::uint32_t bitrate = 0;            // bits per second from the header, 0 unknown
    std::uint64_t total_samples = 0;      // from the header (FLAC), 0 unknown
    std::uint32_t pre_skip = 0;           // samples at the start that are not played (Opus)
    std::uint32_t header_packets = 1;     // packets before the first audio packet
    std::uint32_t samples_per_frame = 0;  // Speex: frame size × frames per packet
    std::vector<std::uint8_t> extra;      // FLAC: STREAMINFO; Opus: the whole header
};

// Tries the stream kinds in their order on the first packet of a stream. False for a stream
// of no known kind, and for one whose rate or channel count is 0.
bool ogg_identify(std::span<const std::uint8_t> packet, ogg_stream_format& out);

// The Vorbis comments inside the comment packet of a stream of that kind, or an empty span
// when the packet is not one (for Vorbis without the framing byte at the end).
std::span<const std::uint8_t> ogg_comment_body(ogg_codec codec,
                                               std::span<const std::uint8_t> packet);

// Samples of one channel that an audio packet decodes to, where the packet itself tells
// (Opus, FLAC, Speex); -1 where it takes more (Vorbis).
std::int64_t ogg_packet_samples(const ogg_stream_format& f, std::span<const std::uint8_t> packet);

}  // namespace korvane
