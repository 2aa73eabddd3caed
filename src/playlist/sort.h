#pragma once
// Sorting a side by its keys (sort_keys.h).
//
// A side's songs are ordered by the filetype key first, then by the side's keys, then by the
// whole file name and the index start where the keys do not name them already; the first key
// that finds a difference decides, and a descending side reverses every key's result. Entries
// that no key tells apart keep their order (and their marks), and everything that refers into
// the side (the cursor, the first shown entry, the core's entries, the random history) stays
// on its entry. The special entries in front of the songs (drives, the parent, directories)
// stay in front, ordered by filetype and name.
#include <cstdint>

#include "playlist/playlist.h"

namespace korvane {

// A key number as the settings give it; numbers out of 0..15 are no key.
sort_key sort_key_from_number(std::int64_t number);
// The keys of ID3ordertype and the further key settings, descending with SortControl bit 0.
side_sort_keys sort_keys_configured();
// The keys the side sorts with: its own, or the configured ones.
side_sort_keys sort_keys_of(const playlist_side& side);
// The keys as one word for the saved tabs: key i in bits 5i to 5i+4 (31 none), bit 31 for
// descending; and back (an unpacked word gives the side's own keys).
std::uint32_t sort_keys_pack(const side_sort_keys& keys);
side_sort_keys sort_keys_unpack(std::uint32_t word);

// One key's three-way comparison of two entries (negative, 0, positive); no key gives 0.
int sort_key_compare(sort_key key, const playlist_entry& a, const playlist_entry& b);

// Sorts the side with its keys. False when the side is not sorted: a side without keys that
// is not a plain browser, a drive that gives its own order, fewer than two entries to order,
// or no memory.
bool side_sort(playlist_side& side);
// The entries from first_new on were just appended to a side in order: they are sorted among
// themselves and merged into place, the older entries keeping their order. The same rules
// as side_sort decide whether anything moves.
bool side_sort_after_append(playlist_side& side, std::int32_t first_new);

}  // namespace korvane
