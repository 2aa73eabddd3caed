#pragma once
// The keys a side's songs are sorted by (sort.h sorts with them).
#include <array>
#include <cstddef>
#include <cstdint>

namespace korvane {

// The comparisons, numbered as the settings and the saved tabs give them.
enum class sort_key : std::uint8_t {
    title = 0,   // title, else artist, else the file name without directory
    artist = 1,  // artist, else title, else the file name without directory
    album = 2,
    year = 3,
    comment = 4,
    genre = 5,
    track = 6,      // the track number, as a number
    play_time = 7,  // for an index entry the length of its section
    directory = 8,  // the directory of the file name
    name = 9,       // the file name without directory
    whole_name = 10,
    extension = 11,
    size = 12,
    date = 13,
    filetype = 14,     // special entries before files, by their filetype
    index_start = 15,  // for two index entries of the same file
    none = 16,
};
inline constexpr int SORT_KEY_NUMBERS = 16;
inline constexpr std::size_t SORT_KEYS_PER_SIDE = 5;

struct side_sort_keys {
    std::array<sort_key, SORT_KEYS_PER_SIDE> keys{sort_key::none, sort_key::none, sort_key::none,
                                                  sort_key::none, sort_key::none};
    bool descending = false;
    // Set for keys the side was given (by a sort key, or with its saved tab); without, the
    // side sorts by the configured keys.
    bool own = false;

    friend bool operator==(const side_sort_keys&, const side_sort_keys&) = default;
};

}  // namespace korvane
