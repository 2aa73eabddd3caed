#pragma once
// The level meter and the 32-band spectrum analyser of the status panel, in integer
// arithmetic: a 1024-point and a 128-point transform over 1152 frames of each block.
#include <array>
#include <atomic>
#include <cstdint>
#include <span>

namespace korvane {

inline constexpr int ANALYSER_BANDS = 32;
inline constexpr std::size_t ANALYSER_FRAMES = 1152;  // 1024 + 128
inline constexpr int SPECTRUM_SLOTS = 2;

struct level_values {
    std::uint32_t level[2] = {0, 0};
};
struct band_values {
    std::uint32_t band[ANALYSER_BANDS] = {};
};

// The two level values of a block: the mean absolute level of the first and the second value
// of each frame, times 32 (plain sums below 32 frames). One channel: the second value is the
// next frame's first. Only the given samples are read.
level_values meter_compute(std::span<const std::int16_t> samples, int channels);

// The analyser's transform tables and work buffer. Frames past the end of the samples count
// as silence; nothing past them is read.
class spectrum_analyser {
  public:
    spectrum_analyser();
    band_values compute(std::span<const std::int16_t> samples, int channels);

    struct complex32 {
        std::int32_t re;
        std::int32_t im;
    };
    // entry k: cos and sin of 2*pi*k/2048, times 2^28
    static const std::array<complex32, 1024>& twiddles();
    static const std::array<std::uint16_t, 2048>& bit_reverse();

  private:
    void transform(int m);
    std::array<complex32, 1024> work_{};
};

// The values the display draws: one slot is filled per block, the display picks which.
struct spectrum_slots {
    std::atomic<std::uint32_t> level[SPECTRUM_SLOTS][2] = {};
    std::atomic<std::uint32_t> band[SPECTRUM_SLOTS][ANALYSER_BANDS] = {};
    std::atomic<int> current{0};
};
spectrum_slots& the_spectrum_slots();

// Whether a display shows the analyser. The display tells whenever it draws; the mixer
// transforms its blocks only while the analyser is shown, since nothing else reads the bands.
void analyser_set_shown(bool shown);
bool analyser_shown();
// Blocks transformed by analyser_feed since the start.
std::uint64_t analyser_blocks();

// Feed a block into the current slot (the mixer's thread).
void meter_feed(std::span<const std::int16_t> samples, int channels);
// The same with the block's levels already computed (by meter_compute).
void meter_store(const level_values& v);
void analyser_feed(std::span<const std::int16_t> samples, int channels);

}  // namespace korvane
