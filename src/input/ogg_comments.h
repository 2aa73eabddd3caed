#pragma once
// Vorbis comments into the seven tags of the frame's entry: the Ogg demuxer's own small reader,
// with the signature of the common tag reader's, so that the one can replace the other.
#include <cstdint>
#include <span>

namespace korvane {

struct input_frame;

// Puts the known fields of a comment block (vendor, count, "KEY=value" fields) with the
// control codes code_base + tag number. Returns the number of fields taken, or -10 for a block
// that is no comment block.
int ogg_comments_read(std::span<const std::uint8_t> block, input_frame& frame,
                      std::uint32_t code_base);

}  // namespace korvane
