#pragma once
// The program's own Ogg demuxer: the parser of the Ogg extensions for opens that read a file's
// format, length and tags (opens for playing are refused: FFmpeg's Ogg parser plays). It
// finds the first audio stream of a known kind, measures its length from the granule
// positions and reads its comments. Its reads and seeks are whole all the same: the packets
// are decoded by FFmpeg's decoders, trimmed by the granule positions and delivered as 32-bit
// float, and a seek lands on the first sample of the block asked for.
#include <cstdint>

#include "input/input.h"

namespace korvane {

// Gives a parser slot of the built-in table the demuxer's operations.
void ogg_fill_parser(input_parser& p);

// What the demuxer found in a file it opened, for tests and the information lists.
struct ogg_demux_facts {
    std::uint32_t streams = 0;        // logical streams seen (at most 8 are kept)
    std::uint32_t chosen_serial = 0;  // the serial number of the stream played
    std::int64_t start_granule = 0;   // granule position where the first audio page starts
    std::int64_t end_granule = -1;    // the last granule position (-1 not measured)
    std::uint32_t pre_skip = 0;
    std::uint64_t total_samples = 0;
    std::uint32_t scan_damaged_pages = 0;  // passed over by the open's scan
    std::uint32_t damaged_pages = 0;       // passed over by reads since the open
};
bool ogg_demux_facts_of(const input_info& info, ogg_demux_facts& out);

}  // namespace korvane
