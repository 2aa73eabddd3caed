#pragma once
// A synthetic input and a recording output for driving the playback cycle in tests.
//
// Files named "song<K>_<N>.syn" open as N blocks of 1152 stereo 16-bit frames at 44100 Hz;
// every frame of block B of song K holds left = K, right = B, so whatever reaches the output
// tells which song and block it came from. The output "REC" records every byte it is given.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace korvane::test {

inline constexpr std::uint32_t kSynFrames = 1152;

std::string syn_name(int song, int blocks);
void register_synthetic_parser();
void unregister_synthetic_parser();

// One (song, block) run as it reached the output.
struct recorded_block {
    int song;
    int block;
    std::uint32_t frames;
    bool operator==(const recorded_block&) const = default;
};

struct recording {
    std::mutex mutex;
    std::vector<std::uint8_t> bytes;
    // song -> id of the frame (0, 1, 2) it was decoded in, in order of first read
    std::vector<std::pair<int, int>> song_frames;
    std::vector<recorded_block> runs();
    void clear();
};
recording& the_recording();

// flags: the driver's flags (0x2 needs the timer thread); the card always has room.
void register_recording_output(std::uint32_t flags);
void unregister_recording_output();
// Makes every write to the recording output take this long (0: none).
void set_recording_pace_ms(unsigned ms);

// The set-up of the player programs that tests start: the synthetic parser, the recording
// output on the timer thread, and the pace of its writes from KV_PACE_MS.
void prepare_recorded_player();

}  // namespace korvane::test
