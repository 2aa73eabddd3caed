/*
 * Tells from a stream's first packet which of four codecs it carries, and reads the format from
 * fixed offsets in that packet. ogg_identify runs the four probes in turn; each checks length and
 * magic text before it reads fields. The resulting ogg_stream_format then steers the later calls:
 * its codec selects how ogg_comment_body strips a comment packet and how ogg_packet_samples
 * measures an audio packet.
 */
#include "input/ogg_streams.h"

#include <algorithm>
#include <cstring>

#include "input/input.h"

namespace korvane {

namespace {

// The readers here do no bounds check, so a caller must have compared the packet size first.
std::uint32_t le32(std::span<const std::uint8_t> p, std::size_t at) {
    return std::uint32_t{p[at]} | std::uint32_t{p[at + 1]} << 8 | std::uint32_t{p[at + 2]} << 16 |
           std::uint32_t{p[at + 3]} << 24;
}
std::uint32_t be16(std::span<const std::uint8_t> p, std::size_t at) {
    return std::uint32_t{p[at]} << 8 | p[at + 1];
}
std::uint32_t be24(std::span<const std::uint8_t> p, std::size_t at) {
    return std::uint32_t{p[at]} << 16 | std::uint32_t{p[at + 1]} << 8 | p[at + 2];
}
bool starts_with(std::span<const std::uint8_t> p, std::size_t at, std::string_view s) {
    return p.size() >= at + s.size() && std::memcmp(p.data() + at, s.data(), s.size()) == 0;
}

// Vorbis identification header.
constexpr std::uint8_t kVorbisIdType = 1;
constexpr std::uint8_t kVorbisCommentType = 3;
constexpr std::size_t kVorbisIdSize = 30;
constexpr std::uint32_t kVorbisDefaultBitrate = 128000;
constexpr std::uint32_t kOtherDefaultBitrate = 80000;

// Ogg-FLAC mapping header: 0x7F "FLAC" version (2 bytes) header count (16 bits) "fLaC", then
// the STREAMINFO block with its 4-byte block header.
constexpr std::uint8_t kFlacMappingType = 0x7F;
constexpr std::size_t kFlacCountAt = 7;
constexpr std::size_t kFlacMagicAt = 9;
constexpr std::size_t kFlacBlockAt = 13;
constexpr std::size_t kStreamInfoAt = 17;
constexpr std::size_t kStreamInfoSize = 34;
constexpr std::uint8_t kFlacBlockTypeMask = 0x7F;
constexpr std::uint8_t kFlacStreamInfo = 0;
constexpr std::uint8_t kFlacComment = 4;
constexpr std::size_t kFlacBlockHeader = 4;
constexpr std::uint8_t kFlacFrameSync = 0xFF;

// Speex header fields.
constexpr std::size_t kSpeexRateAt = 36;
constexpr std::size_t kSpeexChannelsAt = 48;
constexpr std::size_t kSpeexBitrateAt = 52;
constexpr std::size_t kSpeexFrameSizeAt = 56;
constexpr std::size_t kSpeexFramesAt = 64;
constexpr std::size_t kSpeexExtraHeadersAt = 68;
constexpr std::size_t kSpeexHeaderSize = 80;
constexpr std::uint32_t kMaxExtraHeaders = 16;
constexpr std::uint32_t kSpeexMaxFrame = 640;
constexpr std::uint32_t kSpeexMaxFrames = 64;

// Opus identification header.
constexpr std::size_t kOpusHeadSize = 19;
constexpr std::size_t kOpusVersionAt = 8;
constexpr std::uint8_t kOpusVersionMajorMask = 0xF0;
constexpr std::uint32_t kOpusRate = 48000;

// Limits of what is taken for a real format.
constexpr std::uint32_t kMaxRate = 768000;

bool vorbis(std::span<const std::uint8_t> p, ogg_stream_format& f) {
    if (p.size() < kVorbisIdSize || p[0] != kVorbisIdType || !starts_with(p, 1, "vorbis"))
        return false;
    // A version other than 0 is refused, as the layout read below belongs to version 0.
    if (le32(p, 7) != 0) return false;
    f.codec = ogg_codec::vorbis;
    f.wave_id = WID_VORBIS;
    f.name = "OgVorbis";
    f.channels = p[11];
    f.rate = le32(p, 12);
    // The bitrates are signed: 0xFFFFFFFF reads as -1 and is clamped to 0 below, which counts as
    // not given.
    const auto rate_word = [&](std::size_t at) {
        return static_cast<std::int64_t>(static_cast<std::int32_t>(le32(p, at)));
    };
    const std::int64_t maximum = std::max<std::int64_t>(rate_word(16), 0);
    const std::int64_t nominal = std::max<std::int64_t>(rate_word(20), 0);
    const std::int64_t minimum = std::max<std::int64_t>(rate_word(24), 0);
    // Without a nominal rate the mean of the limits is used: 256000 and 64000 give 160000. The
    // 64-bit type keeps the sum from overflowing, and if all three are 0 the default is taken.
    const std::int64_t bitrate = nominal ? nominal : (maximum + minimum) / 2;
    f.bitrate = static_cast<std::uint32_t>(bitrate ? bitrate : kVorbisDefaultBitrate);
    f.bits = 16;
    f.header_packets = 3;
    return true;
}

bool flac(std::span<const std::uint8_t> p, ogg_stream_format& f) {
    if (p.size() < kStreamInfoAt + kStreamInfoSize || p[0] != kFlacMappingType ||
        !starts_with(p, 1, "FLAC") || !starts_with(p, kFlacMagicAt, "fLaC"))
        return false;
    // The mask drops the top bit, which only marks the last metadata block. The declared length
    // must cover the 34 bytes that are read.
    if ((p[kFlacBlockAt] & kFlacBlockTypeMask) != kFlacStreamInfo ||
        be24(p, kFlacBlockAt + 1) < kStreamInfoSize)
        return false;
    const auto si = p.subspan(kStreamInfoAt, kStreamInfoSize);
    f.codec = ogg_codec::flac;
    f.wave_id = WID_FLAC;
    f.name = "Ogg-Flac";
    // 20 bits of rate, 3 of channels - 1, 5 of bits - 1, 36 of total samples.
    f.rate = be24(si, 10) >> 4;
    // The fields cross byte borders. With si[12] = 0x42 and si[13] = 0xF0, the channel bits are 1,
    // giving 2 channels, and the depth bits are 15, giving 16 bits; the low half of si[13] tops
    // the sample total.
    f.channels = ((si[12] >> 1) & 0x7) + 1;
    f.bits = (((si[12] & 0x1) << 4) | (si[13] >> 4)) + 1;
    f.total_samples = (std::uint64_t{si[13] & 0xFu} << 32) | std::uint64_t{si[14]} << 24 |
                      std::uint64_t{si[15]} << 16 | std::uint64_t{si[16]} << 8 | si[17];
    // The stored count leaves out this mapping packet, hence the 1: a count of 4 gives 5.
    f.header_packets = 1 + be16(p, kFlacCountAt);
    f.bitrate = kOtherDefaultBitrate;
    // Keeps the 34 bytes alone, without the mapping prefix or the block header.
    f.extra.assign(si.begin(), si.end());
    return true;
}

bool speex(std::span<const std::uint8_t> p, ogg_stream_format& f) {
    if (p.size() < kSpeexHeaderSize || !starts_with(p, 0, "Speex   ")) return false;
    f.codec = ogg_codec::speex;
    f.wave_id = WID_SPEEX;
    f.name = "OggSpeex";
    f.rate = le32(p, kSpeexRateAt);
    f.channels = le32(p, kSpeexChannelsAt);
    const auto bitrate = static_cast<std::int32_t>(le32(p, kSpeexBitrateAt));
    f.bitrate = bitrate > 0 ? static_cast<std::uint32_t>(bitrate) : kOtherDefaultBitrate;
    f.bits = 16;
    // The decoder takes its frame layout from this header too: only the sizes of the three
    // Speex modes are taken.
    const std::uint32_t frame = le32(p, kSpeexFrameSizeAt);
    const std::uint32_t frames = le32(p, kSpeexFramesAt);
    // The bounds come before the product, which is thus at most 640 * 64 = 40960. This can reject
    // a packet after `f` was partly filled; ogg_identify then discards `f`.
    if (frame == 0 || frame > kSpeexMaxFrame || frames == 0 || frames > kSpeexMaxFrames)
        return false;
    f.samples_per_frame = frame * frames;
    // Clamped before use, because a raw 0xFFFFFFFF plus 2 would wrap to 1. The result lies between
    // 2 and 18.
    f.header_packets = 2 + std::min(le32(p, kSpeexExtraHeadersAt), kMaxExtraHeaders);
    f.extra.assign(p.begin(), p.end());
    return true;
}

bool opus(std::span<const std::uint8_t> p, ogg_stream_format& f) {
    if (p.size() < kOpusHeadSize || !starts_with(p, 0, "OpusHead")) return false;
    // Only the upper four bits must be 0, so versions 0 to 15 pass.
    if (p[kOpusVersionAt] & kOpusVersionMajorMask) return false;
    f.codec = ogg_codec::opus;
    f.wave_id = WID_OPUS;
    f.name = "Ogg-Opus";
    f.channels = p[9];
    f.pre_skip = std::uint32_t{p[10]} | std::uint32_t{p[11]} << 8;
    // Fixed, whatever input rate the header names: Opus counts granules and pre-skip at 48 kHz,
    // and opus_samples uses the same unit.
    f.rate = kOpusRate;
    f.bits = 16;
    f.bitrate = kOtherDefaultBitrate;
    f.header_packets = 2;
    f.extra.assign(p.begin(), p.end());
    return true;
}

// Opus frame durations in 48 kHz samples by the configuration number of the TOC byte.
std::int64_t opus_samples(std::span<const std::uint8_t> p) {
    if (p.empty()) return 0;
    // The top five bits select mode and duration, the low two how many frames follow. 0xFC is
    // configuration 31 with code 0: one frame of 960 samples.
    const unsigned config = p[0] >> 3;
    std::int64_t frame;
    if (config < 12) {
        static constexpr std::int64_t silk[4] = {480, 960, 1920, 2880};
        frame = silk[config & 3];
    } else if (config < 16) {
        frame = (config & 1) ? 960 : 480;
    } else {
        static constexpr std::int64_t celt[4] = {120, 240, 480, 960};
        frame = celt[config & 3];
    }
    const unsigned code = p[0] & 3;
    std::int64_t frames = code == 0 ? 1 : code < 3 ? 2 : 0;
    // Code 3 puts the frame count in the low six bits of the second byte; without that byte the
    // packet counts as 0 samples.
    if (code == 3) frames = p.size() > 1 ? (p[1] & 0x3F) : 0;
    return frame * frames;
}

// The block size of a FLAC frame from its header.
std::int64_t flac_samples(std::span<const std::uint8_t> p) {
    // Five bytes are needed because p[4] is read below. The mask accepts both 0xF8 and 0xF9, which
    // differ in the fixed or variable block size bit.
    if (p.size() < 5 || p[0] != kFlacFrameSync || (p[1] & 0xFE) != 0xF8) return -1;
    const unsigned code = p[2] >> 4;
    if (code == 1) return 192;
    // Codes 2 to 5 give 576, 1152, 2304 and 4608; codes 8 to 15 double from 256 up to 32768.
    if (code >= 2 && code <= 5) return 576 << (code - 2);
    if (code >= 8) return 256 << (code - 8);
    if (code != 6 && code != 7) return -1;
    // The size follows the frame number, a UTF-8 style number of 1 to 7 bytes.
    std::size_t len = 1;
    // Each leading one bit adds 1 to the starting 1, so the step after the loop takes one off
    // again. 0xC4 has two: len goes to 3, then 2, and the size is read at offset 6. It is stored
    // less one, so 0x0FFF means 4096.
    for (std::uint8_t b = p[4]; (b & 0x80) && len < 8; b = static_cast<std::uint8_t>(b << 1)) ++len;
    if (len > 1) --len;
    const std::size_t at = 4 + len;
    if (code == 6) return p.size() > at ? p[at] + 1 : -1;
    return p.size() > at + 1 ? static_cast<std::int64_t>(be16(p, at)) + 1 : -1;
}

}  // namespace

// The probes fill a local that is moved to `out` only on success, so a refused packet leaves `out`
// untouched.
bool ogg_identify(std::span<const std::uint8_t> packet, ogg_stream_format& out) {
    ogg_stream_format f;
    const bool known = vorbis(packet, f) || flac(packet, f) || speex(packet, f) || opus(packet, f);
    if (!known || f.rate == 0 || f.channels == 0 || f.rate > kMaxRate) return false;
    out = std::move(f);
    return true;
}

// The result is a view into `p` and is valid only as long as those bytes are.
std::span<const std::uint8_t> ogg_comment_body(ogg_codec codec, std::span<const std::uint8_t> p) {
    switch (codec) {
        case ogg_codec::vorbis:
            // Type, "vorbis", the comments, and the framing byte that is not part of them.
            if (p.size() >= 8 && p[0] == kVorbisCommentType && starts_with(p, 1, "vorbis"))
                return p.subspan(7, p.size() - 8);
            return {};
        case ogg_codec::flac: {
            if (p.size() < kFlacBlockHeader || (p[0] & kFlacBlockTypeMask) != kFlacComment)
                return {};
            // The declared length may exceed the packet, so it is cut to the bytes that follow the
            // block header.
            const std::size_t len = be24(p, 1);
            return p.subspan(kFlacBlockHeader, std::min(len, p.size() - kFlacBlockHeader));
        }
        case ogg_codec::opus:
            if (starts_with(p, 0, "OpusTags")) return p.subspan(8);
            return {};
        // Speex yields an empty span even for its comment packet.
        case ogg_codec::speex:
            return {};
    }
    return {};
}

// -1 does not mean Vorbis alone: a FLAC packet whose frame header is cut short or not recognised
// gives it too. An empty Opus packet gives 0.
std::int64_t ogg_packet_samples(const ogg_stream_format& f, std::span<const std::uint8_t> p) {
    switch (f.codec) {
        case ogg_codec::opus:
            return opus_samples(p);
        case ogg_codec::flac:
            return flac_samples(p);
        case ogg_codec::speex:
            return f.samples_per_frame;
        case ogg_codec::vorbis:
            return -1;
    }
    return -1;
}

}  // namespace korvane
