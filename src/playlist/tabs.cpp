// The two panels and their tabs: one array of sides, the left panel's tabs first.
#include <algorithm>
#include <memory>
#include <new>

#include "config/settings.h"
#include "playlist/playlist.h"
#include "playlist/playlist_internal.h"

namespace korvane {

namespace {

std::unique_ptr<playlist_side> make_side(playlist_state& ps) {
    auto side = std::make_unique<playlist_side>();
    side->owner = &ps;
    side_init_storage(*side, get(cfg::MaxFilenames));
    return side;
}

int first_of_panel(const playlist_state& ps, int panel) {
    return panel == 0 ? 0 : ps.tab_counts[0];
}

bool valid_panel(int panel) {
    return panel == 0 || panel == 1;
}

}  // namespace

int sides_create(playlist_state& ps) {
    try {
        ps.sides.clear();
        ps.sides.push_back(make_side(ps));
        ps.sides.push_back(make_side(ps));
    } catch (const std::bad_alloc&) {
        ps.sides.clear();
        return PL_ERR_NOMEM;
    }
    ps.sides[0]->mode = SM_DIRECTORY;
    ps.tab_counts = {1, 1};
    ps.tab_index = {0, 0};
    ps.active_side_index = 0;
    sides_relink(ps);
    ps.play_side = ps.sides[0].get();
    ps.list_side = ps.sides[0].get();
    ps.new_entry = {ps.play_side, -1};
    drive_event_bind(&ps);
    return 0;
}

void sides_apply_storage(playlist_state& ps) {
    for (auto& side : ps.sides)
        if (side && side->max_entries != get(cfg::MaxFilenames))
            side_init_storage(*side, get(cfg::MaxFilenames));
}

void sides_relink(playlist_state& ps) {
    ps.side_count = static_cast<std::int32_t>(ps.sides.size());
    for (int p = 0; p < 2; ++p)
        ps.tab_index[static_cast<std::size_t>(p)] =
            std::clamp(ps.tab_index[static_cast<std::size_t>(p)], 0,
                       std::max(ps.tab_counts[static_cast<std::size_t>(p)] - 1, 0));
    playlist_side* current[2] = {side_get(ps, 0, -1), side_get(ps, 1, -1)};
    for (std::int32_t i = 0; i < ps.side_count; ++i) {
        playlist_side& s = *ps.sides[static_cast<std::size_t>(i)];
        s.panel = i < ps.tab_counts[0] ? 0 : 1;
        s.tab = i - first_of_panel(ps, s.panel);
        s.owner = &ps;
        s.other_side = current[1 - s.panel];
    }
    ps.active_side_index = ps.active_side_index == 1 ? 1 : 0;
    ps.editor_side = current[ps.active_side_index];
}

playlist_side* side_get(playlist_state& ps, int panel, int tab) {
    if (!valid_panel(panel)) return nullptr;
    const auto p = static_cast<std::size_t>(panel);
    if (tab < 0) tab = ps.tab_index[p];
    if (tab >= ps.tab_counts[p]) return nullptr;
    const auto i = static_cast<std::size_t>(first_of_panel(ps, panel) + tab);
    return i < ps.sides.size() ? ps.sides[i].get() : nullptr;
}

void panel_activate(playlist_state& ps, int panel) {
    ps.active_side_index = panel < 0 ? 1 - ps.active_side_index : (panel ? 1 : 0);
    sides_relink(ps);
}

int panel_select_tab(playlist_state& ps, int panel, int tab) {
    if (!valid_panel(panel) || tab < 0 || tab >= ps.tab_counts[static_cast<std::size_t>(panel)])
        return PL_ERR_BADARG;
    ps.tab_index[static_cast<std::size_t>(panel)] = tab;
    sides_relink(ps);
    return 0;
}

void panel_next_tab(playlist_state& ps) {
    const auto p = static_cast<std::size_t>(ps.active_side_index);
    if (ps.tab_counts[p] > 0) ps.tab_index[p] = (ps.tab_index[p] + 1) % ps.tab_counts[p];
    sides_relink(ps);
}

playlist_side* tab_add(playlist_state& ps, int panel) {
    if (!valid_panel(panel) || get(cfg::MaxFilenames) != 0) return nullptr;
    try {
        auto side = make_side(ps);
        playlist_side* raw = side.get();
        const auto at = static_cast<std::ptrdiff_t>(first_of_panel(ps, panel) +
                                                    ps.tab_counts[static_cast<std::size_t>(panel)]);
        ps.sides.insert(ps.sides.begin() + at, std::move(side));
        ++ps.tab_counts[static_cast<std::size_t>(panel)];
        sides_relink(ps);
        return raw;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int tab_close(playlist_state& ps, int panel, int tab) {
    if (!valid_panel(panel) || get(cfg::MaxFilenames) != 0) return PL_ERR_BADARG;
    const auto p = static_cast<std::size_t>(panel);
    if (tab < 0) tab = ps.tab_index[p];
    if (tab >= ps.tab_counts[p] || ps.tab_counts[p] <= 1) return PL_ERR_BADARG;
    const auto i = static_cast<std::size_t>(first_of_panel(ps, panel) + tab);
    playlist_side* gone = ps.sides[i].get();
    side_destroy(*gone);
    for (entry_ref* r : {&ps.new_entry, &ps.next_entry, &ps.jump_entry})
        if (r->side == gone) *r = {};
    ps.sides.erase(ps.sides.begin() + static_cast<std::ptrdiff_t>(i));
    --ps.tab_counts[p];
    if (ps.tab_index[p] > tab || ps.tab_index[p] >= ps.tab_counts[p])
        ps.tab_index[p] = std::max(ps.tab_index[p] - 1, 0);
    sides_relink(ps);
    playlist_side* replacement = side_get(ps, panel, -1);
    if (ps.play_side == gone) {
        ps.play_side = replacement;
        ps.new_entry = {replacement, replacement->first_song - 1};
    }
    if (ps.list_side == gone) ps.list_side = replacement;
    for (auto& s : ps.sides)
        if (s->other_side == gone) s->other_side = replacement;
    return 0;
}

}  // namespace korvane
