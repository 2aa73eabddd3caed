#pragma once
// Damaged input made at test time: an ALAC song in an M4A file written by the ffmpeg CLI,
// then bytes of its body (the mdat box) overwritten at fixed offsets, one file per kind of
// damage. The container's index stays whole, so every packet is still found; the damaged
// ones no longer decode.
#include <string>
#include <vector>

namespace korvane::test {

struct DamagedFile {
    std::string label;  // what was done to the body
    std::string path;
};

// Writes the undamaged song (3 s, 44.1 kHz stereo) and its damaged copies into DIR; empty
// when the ffmpeg CLI could not make the song.
std::vector<DamagedFile> make_damaged_alac(const std::string& dir);

// The interleaved 16-bit stereo frames the ffmpeg CLI decodes from FILE (-1 when it fails).
long cli_decoded_frames(const std::string& file);

}  // namespace korvane::test
