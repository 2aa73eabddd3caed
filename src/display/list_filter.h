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
// The first of `rows` shown in a list `height` rows high, so that the cursor is in view.
std::int32_t list_filter_top(const std::vector<std::int32_t>& rows, std::int32_t cursor,
                             int height);
// The entry shown on a row of the list (counted from its top), or -1.
std::int32_t list_filter_entry_at(const playlist_side& side, int row, int height);
// The count the side's title shows.
std::int32_t list_filter_count(const playlist_side& side);

}  // namespace korvane
