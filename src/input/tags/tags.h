#pragma once
// Reading the tags of a file into the seven text fields of its playlist entry: the ID3v1,
// ID3v2 (versions 3 and 4) and APE readers for the raw-audio parsers, the Vorbis comment
// reader for the Ogg demuxer, and the mapping of FFmpeg's metadata for every other container.
// Every reader hands its texts to the framework as INCTL_PUT_TAG codes; the framework
// converts them to UTF-8 and stores them.
#include <cstdint>
#include <span>
#include <string_view>

#include "input/input.h"

struct AVDictionary;

namespace korvane {

// Character sets of a put-tag code (bits 4 to 7).
enum tag_charset : std::uint32_t {
    TAG_CS_CODEPAGE = 0,
    TAG_CS_UTF8 = 1,
    TAG_CS_UTF16LE = 2,
    TAG_CS_UTF16BE = 3,
};

// A put-tag code: the group (INCTL_PUT_TAG fills only an empty tag, INCTL_PUT_TAG_REPLACE
// replaces it and updates the playing entry), the character set and the tag number.
constexpr std::uint32_t tag_put_code(std::uint32_t group, tag_charset charset, int tag) {
    return (group & INCTL_GROUP_MASK) | (std::uint32_t{charset} << INCTL_CHARSET_SHIFT) |
           (static_cast<std::uint32_t>(tag) & INCTL_TAG_NUMBER_MASK);
}
// The bases readers of UTF-8 texts add the tag number to.
inline constexpr std::uint32_t TAG_PUT_FILL_UTF8 = tag_put_code(INCTL_PUT_TAG, TAG_CS_UTF8, 0);
inline constexpr std::uint32_t TAG_PUT_REPLACE_UTF8 =
    tag_put_code(INCTL_PUT_TAG_REPLACE, TAG_CS_UTF8, 0);

// input_info::tag_flags: which tags were read (the parser's flag bits sit above them).
enum tag_read_flag : std::uint32_t {
    TRF_ID3V1 = 0x1,
    TRF_ID3V2 = 0x2,
    TRF_APE = 0x4,
    TRF_READ_MASK = 0x7,
};

// The genre list: the 80 ID3v1 genres and the usual extension, numbers 0 to 147.
inline constexpr int TAG_GENRE_COUNT = 148;
// The name of a genre number; empty for a number outside the list.
std::string_view tag_genre_name(int number);

// Reads the tags of the file open in the frame into its entry (fill only: a text already in
// the entry stays). Streams, files whose tags must not be written and parsers without tag
// flags go to the parser's own tag reader; the others are searched for ID3v2 at the start,
// ID3v1 at the end and an APE footer at the end, in that order, so ID3v2 wins over ID3v1
// and ID3v1 over APE. The file position is where it was before. Returns 0, or the first
// reader's failure code.
int input_read_tags(input_frame& frame);

// The Vorbis comments of a comment packet's body (what follows the packet-type header:
// "\x03vorbis", "OpusTags", or a FLAC metadata block header) into the frame's entry. `group`
// is INCTL_PUT_TAG (fill only) or INCTL_PUT_TAG_REPLACE; the texts are UTF-8. Returns the
// number of texts handed over, or IN_FAILED for a body too short for its vendor string.
int vorbis_comment_read(std::span<const std::uint8_t> body, input_frame& frame,
                        std::uint32_t group = INCTL_PUT_TAG);
// The body of a Vorbis ("\x03vorbis") or Opus ("OpusTags") comment packet; the packet itself
// when it has neither header (a FLAC block's body, a Speex comment packet).
std::span<const std::uint8_t> vorbis_comment_body(std::span<const std::uint8_t> packet);

// FFmpeg's metadata of the container and of the chosen stream (a key of the container wins)
// into the frame's entry, as UTF-8 texts with `group` (INCTL_PUT_TAG or
// INCTL_PUT_TAG_REPLACE). Either dictionary may be null.
void ffmpeg_map_metadata(const AVDictionary* container, const AVDictionary* stream,
                         input_frame& frame, std::uint32_t group);

}  // namespace korvane
