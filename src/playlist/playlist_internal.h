#pragma once
// Pieces shared by the playlist's own files.
#include <cstdint>

#include "playlist/playlist.h"

namespace korvane::detail {

// Keeps the random index in step with a new entry at the end of the side.
void random_index_appended(playlist_side& side, std::int32_t index);
// An entry's infobits changed from old_bits (the index is updated when it is valid).
void random_index_bits_changed(playlist_side& side, std::int32_t index, std::uint32_t old_bits);
// The entry at index was removed: history slots behind it move down, its own slot goes.
void random_history_entry_removed(playlist_side& side, std::int32_t index);
void random_history_drop_side(const playlist_side& side);
bool random_available_entry(const playlist_side& side, const playlist_entry& e);

// Identities of everything that refers into a side, taken before its entries are
// reordered and resolved to the new indexes afterwards.
struct ref_snapshot {
    static constexpr std::uint64_t none = 0;
    std::uint64_t cursor = none, first_shown = none;
    std::uint64_t new_entry = none, next_entry = none, jump_entry = none;
};
ref_snapshot side_refs_capture(playlist_side& side);
// Moves every reference (cursor, display, the core's entries, the random history) to where
// its entry went, and rebuilds the random index.
void side_refs_restore(playlist_side& side, const ref_snapshot& snap);

// The loader, when one is installed; else 1 ("nothing to load").
int load_entry_info(playlist_side& side, std::int32_t index);

// The core has a song open and decoding (false without the core's hook).
inline bool song_open(const playlist_state& ps) {
    return ps.core.song_open && ps.core.song_open();
}

}  // namespace korvane::detail
