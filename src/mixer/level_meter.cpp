#include <algorithm>
#include <cstdlib>

#include "mixer/levels.h"

namespace korvane {

level_values meter_compute(std::span<const std::int16_t> samples, int channels) {
    level_values v;
    if (channels <= 0) return v;
    const std::size_t ch = static_cast<std::size_t>(channels);
    const std::size_t n = samples.size() / ch;
    std::uint64_t sum[2] = {0, 0};
    if (ch == 2) {
        // The commonest layout, and the one a block is fed in every time the meter shows: a
        // plain sweep over the pairs, which the compiler turns into vector code.
        const std::int16_t* s = samples.data();
        std::uint64_t left = 0, right = 0;
        for (std::size_t i = 0; i < n; ++i) {
            left += static_cast<std::uint32_t>(std::abs(static_cast<int>(s[2 * i])));
            right += static_cast<std::uint32_t>(std::abs(static_cast<int>(s[2 * i + 1])));
        }
        sum[0] = left;
        sum[1] = right;
    } else if (ch > 2) {
        // Every frame has a second value: no bound to check per frame.
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t first = i * ch;
            sum[0] += static_cast<std::uint64_t>(std::abs(static_cast<int>(samples[first])));
            sum[1] += static_cast<std::uint64_t>(std::abs(static_cast<int>(samples[first + 1])));
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            sum[0] += static_cast<std::uint64_t>(std::abs(static_cast<int>(samples[i])));
            // with one channel the second value is the next frame's, when there is one
            if (i + 1 < samples.size())
                sum[1] += static_cast<std::uint64_t>(std::abs(static_cast<int>(samples[i + 1])));
        }
    }
    if (n > 31) {
        const std::uint64_t d = n / 32;
        sum[0] /= d;
        sum[1] /= d;
    }
    v.level[0] = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum[0], UINT32_MAX));
    v.level[1] = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum[1], UINT32_MAX));
    return v;
}

}  // namespace korvane
