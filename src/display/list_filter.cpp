// Which entries a side shows while the quick search filters it.
#include "display/list_filter.h"

#include <algorithm>

#include "config/settings.h"
#include "display/key_dispatch.h"
#include "playlist/playlist.h"

namespace korvane {

bool list_filter_active(const playlist_side& side) {
    return !side.quick_search.empty() && !has_bits(cfg::PlayListCntrl, PLC_SEARCH_JUMP);
}

std::vector<std::int32_t> list_filter_rows(const playlist_side& side) {
    std::vector<std::int32_t> rows;
    const bool filtering = list_filter_active(side);
    const bool names_only = has_bits(cfg::Displaymode, DM_COMMANDER);
    rows.reserve(static_cast<std::size_t>(side.count()));
    for (std::int32_t i = 0; i < side.count(); ++i)
        if (!filtering || key_search_matches(side, i, side.quick_search, names_only))
            rows.push_back(i);
    return rows;
}

std::int32_t list_filter_top(const std::vector<std::int32_t>& rows, std::int32_t cursor,
                             int height) {
    const auto at = std::lower_bound(rows.begin(), rows.end(), cursor);
    const auto pos = static_cast<std::int32_t>(at - rows.begin());
    return pos < height ? 0 : pos - height + 1;
}

std::int32_t list_filter_entry_at(const playlist_side& side, int row, int height) {
    if (!list_filter_active(side)) return side.first_shown + row;
    const std::vector<std::int32_t> rows = list_filter_rows(side);
    const std::int64_t k = std::int64_t{list_filter_top(rows, side.cursor, height)} + row;
    return k >= 0 && k < static_cast<std::int64_t>(rows.size()) ? rows[static_cast<std::size_t>(k)]
                                                                : -1;
}

std::int32_t list_filter_count(const playlist_side& side) {
    if (!list_filter_active(side)) return side.count();
    return static_cast<std::int32_t>(list_filter_rows(side).size());
}

}  // namespace korvane
