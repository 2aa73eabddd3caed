#pragma once
// The quick search in filter mode: while a side has search text (and PlayListCntrl bit 4 is
// clear) only the entries that match it are shown, and the side's count is theirs.
#include <cstdint>
#include <vector>

namespace korvane {

struct playlist_side;

bool list_filter_active(const playlist_side& side);
// The indexes of the entries shown, in order (every entry when no filter is active).
std::vector<std::int32_t> list_filter_rows(const playlist_side& side);
// The count the side's title shows.
std::int32_t list_filter_count(const playlist_side& side);

}  // namespace korvane
