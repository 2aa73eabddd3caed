#pragma once
// Playlist entries and sides, and the references the core keeps into them.
//
// A side keeps its entries in one array. References are (side, index) pairs, never
// addresses, so they survive the array growing; operations that move entries (removal,
// sorting) fix the references up. Index first_song - 1 is the position "before the first
// song" that the core uses for a stopped or freshly loaded list.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

struct main_state;
struct mounted_drive;

inline constexpr int TAG_COUNT = 7;
enum tag_number { TAG_TITLE = 0, TAG_ARTIST, TAG_ALBUM, TAG_YEAR, TAG_COMMENT, TAG_GENRE, TAG_TRACK };

// Entry filetype values
inline constexpr std::uint32_t FT_PLAYABLE_MIN = 0x20000000;  // examined and playable from here up
inline constexpr std::uint32_t FT_SPECIAL_MASK = 0xF0000000;
inline constexpr std::uint32_t FT_SPECIAL = 0x10000000;

// Entry infobits
enum entry_infobits : std::uint32_t {
    EIB_IN_HISTORY = 0x8,
    EIB_RANDOM_PICKED = 0x10,
    EIB_SELECTED = 0x40,
    EIB_INDEX_ENTRY = 0x80,
    EIB_DYNAMIC = 0x100,
    EIB_EXCLUDED = 0x400,
};

struct playlist_entry {
    std::uint32_t filetype = 0;
    std::uint32_t infobits = 0;
    std::uint32_t play_time = 0;  // ms, 0 = unknown
    std::uint64_t file_size = 0;
    std::string filename;
    std::array<std::string, TAG_COUNT> tags;
    mounted_drive* drive = nullptr;
    void* decoder_data = nullptr;
    std::uint32_t index_start = 0;  // ms
    std::uint32_t index_end = 0;    // ms, 0 = end of file
    std::uint64_t identity = 0;     // serial number, kept through moves
    std::uint32_t file_date = 0;
};

// Side state flags
enum side_state : std::uint32_t {
    SS_JUKEBOX = 0x4,
    SS_SUBLIST_OPEN = 0x80,
    SS_SKIP_EXCLUDED = 0x100,
    SS_TAB_LOCKED = 0x200,
    SS_SAVED_TAB = 0x400,
    SS_RELOAD = 0x8000,
    SS_CHANGED = 0x20000,
};
// Side mode word
enum side_mode : std::uint32_t {
    SM_LIST_OPS = 0x1,
    SM_DIRECTORY = 0x10,
    SM_SORTED = 0x10000,
};

struct playlist_side {
    std::uint32_t mode = 0;
    std::uint32_t state = 0;
    int panel = 0;
    int tab = 0;
    std::vector<playlist_entry> entries;
    std::int32_t cursor = 0;
    std::int32_t first_song = 0;
    playlist_side* other_side = nullptr;
    main_state* owner = nullptr;
    mounted_drive* drive = nullptr;
    int drive_index = 0;
    std::string current_path;
    std::string list_name;

    std::int32_t count() const { return static_cast<std::int32_t>(entries.size()); }
    std::int32_t last_index() const { return count() - 1; }
    bool is_jukebox() const { return (state & SS_JUKEBOX) != 0; }
    bool is_song_index(std::int32_t i) const { return i >= first_song && i <= last_index(); }
    playlist_entry* at(std::int32_t i) {
        return (i >= 0 && i < count()) ? &entries[static_cast<std::size_t>(i)] : nullptr;
    }
};

// A reference into a side. side == nullptr is "none".
struct entry_ref {
    playlist_side* side = nullptr;
    std::int32_t index = 0;

    explicit operator bool() const { return side != nullptr; }
    playlist_entry* get() const { return side ? side->at(index) : nullptr; }
    bool in_songs() const { return side && side->is_song_index(index); }
    friend bool operator==(const entry_ref&, const entry_ref&) = default;
};

// A new zeroed entry at the end of the side (identity set); null when out of memory.
playlist_entry* side_new_entry(playlist_side& side);
// Copies the entry's texts and times into the core's own record.
void entry_copy(playlist_entry& to, const playlist_entry& from);

// Navigation for the core.
entry_ref nav_select_next(main_state& ms);
int nav_take_next(main_state& ms);
int nav_take_next_jukebox(main_state& ms);
void nav_queue_jump(main_state& ms, playlist_side* editor_side);
void random_history_push(playlist_side& side, std::int32_t index);

}  // namespace korvane
