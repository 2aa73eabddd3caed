// Which entries a side shows while the quick search filters it.
#include "display/list_filter.h"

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

std::int32_t list_filter_count(const playlist_side& side) {
    if (!list_filter_active(side)) return side.count();
    return static_cast<std::int32_t>(list_filter_rows(side).size());
}

}  // namespace korvane
