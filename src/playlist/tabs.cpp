// The two panels and their tabs: one array of sides, the left panel's tabs first.
#include <algorithm>
#include <memory>
#include <new>

#include "config/settings.h"
#include "core/main_state.h"
#include "playlist/playlist.h"
#include "playlist/playlist_internal.h"

namespace korvane {

namespace {

std::unique_ptr<playlist_side> make_side(main_state& ms) {
    auto side = std::make_unique<playlist_side>();
    side->owner = &ms;
    side_init_storage(*side, get(cfg::MaxFilenames));
    return side;
}

int first_of_panel(const main_state& ms, int panel) {
    return panel == 0 ? 0 : ms.tab_counts[0];
}

bool valid_panel(int panel) {
    return panel == 0 || panel == 1;
}

}  // namespace

int sides_create(main_state& ms) {
    try {
        ms.sides.clear();
        ms.sides.push_back(make_side(ms));
        ms.sides.push_back(make_side(ms));
    } catch (const std::bad_alloc&) {
        ms.sides.clear();
        return PL_ERR_NOMEM;
    }
    ms.sides[0]->mode = SM_DIRECTORY;
    ms.tab_counts = {1, 1};
    ms.tab_index = {0, 0};
    ms.active_side_index = 0;
    sides_relink(ms);
    ms.play_side = ms.sides[0].get();
    ms.list_side = ms.sides[0].get();
    ms.new_entry = {ms.play_side, -1};
    drive_event_bind(&ms);
    return 0;
}

void sides_apply_storage(main_state& ms) {
    for (auto& side : ms.sides)
        if (side && side->max_entries != get(cfg::MaxFilenames))
            side_init_storage(*side, get(cfg::MaxFilenames));
}

void sides_relink(main_state& ms) {
    ms.side_count = static_cast<std::int32_t>(ms.sides.size());
    for (int p = 0; p < 2; ++p)
        ms.tab_index[static_cast<std::size_t>(p)] =
            std::clamp(ms.tab_index[static_cast<std::size_t>(p)], 0,
                       std::max(ms.tab_counts[static_cast<std::size_t>(p)] - 1, 0));
    playlist_side* current[2] = {side_get(ms, 0, -1), side_get(ms, 1, -1)};
    for (std::int32_t i = 0; i < ms.side_count; ++i) {
        playlist_side& s = *ms.sides[static_cast<std::size_t>(i)];
        s.panel = i < ms.tab_counts[0] ? 0 : 1;
        s.tab = i - first_of_panel(ms, s.panel);
        s.owner = &ms;
        s.other_side = current[1 - s.panel];
    }
    ms.active_side_index = ms.active_side_index == 1 ? 1 : 0;
    ms.editor_side = current[ms.active_side_index];
}

playlist_side* side_get(main_state& ms, int panel, int tab) {
    if (!valid_panel(panel)) return nullptr;
    const auto p = static_cast<std::size_t>(panel);
    if (tab < 0) tab = ms.tab_index[p];
    if (tab >= ms.tab_counts[p]) return nullptr;
    const auto i = static_cast<std::size_t>(first_of_panel(ms, panel) + tab);
    return i < ms.sides.size() ? ms.sides[i].get() : nullptr;
}

void panel_activate(main_state& ms, int panel) {
    ms.active_side_index = panel < 0 ? 1 - ms.active_side_index : (panel ? 1 : 0);
    sides_relink(ms);
}

int panel_select_tab(main_state& ms, int panel, int tab) {
    if (!valid_panel(panel) || tab < 0 || tab >= ms.tab_counts[static_cast<std::size_t>(panel)])
        return PL_ERR_BADARG;
    ms.tab_index[static_cast<std::size_t>(panel)] = tab;
    sides_relink(ms);
    return 0;
}

void panel_next_tab(main_state& ms) {
    const auto p = static_cast<std::size_t>(ms.active_side_index);
    if (ms.tab_counts[p] > 0) ms.tab_index[p] = (ms.tab_index[p] + 1) % ms.tab_counts[p];
    sides_relink(ms);
}

playlist_side* tab_add(main_state& ms, int panel) {
    if (!valid_panel(panel) || get(cfg::MaxFilenames) != 0) return nullptr;
    try {
        auto side = make_side(ms);
        playlist_side* raw = side.get();
        const auto at = static_cast<std::ptrdiff_t>(first_of_panel(ms, panel) +
                                                    ms.tab_counts[static_cast<std::size_t>(panel)]);
        ms.sides.insert(ms.sides.begin() + at, std::move(side));
        ++ms.tab_counts[static_cast<std::size_t>(panel)];
        sides_relink(ms);
        return raw;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int tab_close(main_state& ms, int panel, int tab) {
    if (!valid_panel(panel) || get(cfg::MaxFilenames) != 0) return PL_ERR_BADARG;
    const auto p = static_cast<std::size_t>(panel);
    if (tab < 0) tab = ms.tab_index[p];
    if (tab >= ms.tab_counts[p] || ms.tab_counts[p] <= 1) return PL_ERR_BADARG;
    const auto i = static_cast<std::size_t>(first_of_panel(ms, panel) + tab);
    playlist_side* gone = ms.sides[i].get();
    side_destroy(*gone);
    for (entry_ref* r : {&ms.new_entry, &ms.next_entry, &ms.jump_entry})
        if (r->side == gone) *r = {};
    ms.sides.erase(ms.sides.begin() + static_cast<std::ptrdiff_t>(i));
    --ms.tab_counts[p];
    if (ms.tab_index[p] > tab || ms.tab_index[p] >= ms.tab_counts[p])
        ms.tab_index[p] = std::max(ms.tab_index[p] - 1, 0);
    sides_relink(ms);
    playlist_side* replacement = side_get(ms, panel, -1);
    if (ms.play_side == gone) {
        ms.play_side = replacement;
        ms.new_entry = {replacement, replacement->first_song - 1};
    }
    if (ms.list_side == gone) ms.list_side = replacement;
    for (auto& s : ms.sides)
        if (s->other_side == gone) s->other_side = replacement;
    return 0;
}

}  // namespace korvane
