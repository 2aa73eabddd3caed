#pragma once
// The level meter and the 32-band spectrum analyser of the status panel, in integer
// arithmetic: a 1024-point and a 128-point transform over 1152 frames of each block. They run
// on the mixer's thread for every finished block; the display only reads what was published
// (the level board), so it never sees a block half written.
#include <array>
#include <atomic>
#include <cstddef>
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

// A group of words written by one thread at a time and read by any number, read whole or not
// at all: a writer makes the sequence odd, stores the words and makes it even again; a reader
// takes the words only when the sequence was even and the same before and after. A writer
// never waits for a reader (only, for a few stores, for another writer). The words are atomics
// with release stores and acquire loads, so a reader that saw one word of a newer write also
// sees the odd sequence that began it.
template <std::size_t N>
class seq_words {
  public:
    // Words [from, from + values.size()) get the values.
    void write(std::size_t from, std::span<const std::uint32_t> values) {
        std::uint32_t s = seq_.load(std::memory_order_relaxed);
        // Making the sequence odd is the writer's claim: compare-exchange, so two writers
        // never interleave their words.
        while ((s & 1u) || !seq_.compare_exchange_weak(s, s + 1, std::memory_order_acquire,
                                                       std::memory_order_relaxed))
            s = seq_.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < values.size() && from + i < N; ++i)
            words_[from + i].store(values[i], std::memory_order_release);
        seq_.store(s + 2, std::memory_order_release);
    }
    // Any thread: one consistent copy of all words.
    std::array<std::uint32_t, N> read() const {
        std::array<std::uint32_t, N> out{};
        for (;;) {
            const std::uint32_t before = seq_.load(std::memory_order_acquire);
            if (before & 1u) continue;  // a write is under way: a few stores, then it is done
            for (std::size_t i = 0; i < N; ++i) out[i] = words_[i].load(std::memory_order_acquire);
            if (seq_.load(std::memory_order_relaxed) == before) return out;
        }
    }
    // Writes begun since the start (each counts twice).
    std::uint32_t sequence() const { return seq_.load(std::memory_order_acquire); }

  private:
    std::atomic<std::uint32_t> seq_{0};
    std::array<std::atomic<std::uint32_t>, N> words_{};
};

// What the display draws of one slot.
struct level_snapshot {
    level_values levels;
    band_values bands;
};

// The values the display draws: the mixer fills the slot the display picked with every block;
// the display reads a slot whole. Owner of the writes: the mixer's decoding thread (one at a
// time: the stages run under the frame's mixer lock and only the current frame's stage 2
// publishes); the slot choice belongs to the display. Each slot is guarded by its sequence.
class level_board {
  public:
    // The display's choice of the slot the next blocks fill.
    void set_slot(int slot) { slot_.store(slot & (SPECTRUM_SLOTS - 1), std::memory_order_release); }
    int slot() const { return slot_.load(std::memory_order_acquire); }
    // The mixer's thread. A block's levels and bands go out in one write (either may be left
    // as it was: null), so a reader never finds the bands of one block beside the levels of
    // another.
    void publish_block(const level_values* levels, const band_values* bands);
    void publish_levels(const level_values& v) { publish_block(&v, nullptr); }
    void publish_bands(const band_values& v) { publish_block(nullptr, &v); }
    // Any thread: the slot picked, or the one named.
    level_snapshot read() const { return read(slot()); }
    level_snapshot read(int slot) const;

  private:
    static constexpr std::size_t kWords = 2 + ANALYSER_BANDS;
    std::array<seq_words<kWords>, SPECTRUM_SLOTS> slots_;
    std::atomic<int> slot_{0};
};
level_board& the_level_board();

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
// The bands of a block, counted as a transformed block but not published (the mixer's
// thread: the analyser's work buffer is its own).
band_values analyser_compute(std::span<const std::int16_t> samples, int channels);

}  // namespace korvane
