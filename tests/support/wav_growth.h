#pragma once
// Seconds of sound a WAV file holds so far, from its size and the byte rate in its header:
// for a file that a player is still writing (its header's sizes are not final yet).
#include <fstream>
#include <iterator>
#include <string>

namespace korvane::test {

inline double wav_seconds_so_far(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    constexpr std::size_t kHeader = 44;
    constexpr std::size_t kByteRateAt = 28;
    if (all.size() < kHeader) return 0;
    std::uint32_t rate = 0;
    for (int i = 3; i >= 0; --i)
        rate =
            rate << 8 | static_cast<unsigned char>(all[kByteRateAt + static_cast<std::size_t>(i)]);
    return rate ? static_cast<double>(all.size() - kHeader) / rate : 0;
}

}  // namespace korvane::test
