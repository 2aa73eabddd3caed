// The previous or next playlist file beside the one a list side holds.
#include <algorithm>
#include <string>
#include <vector>

#include "drive/drive.h"
#include "drive/path.h"
#include "playlist/browse.h"
#include "playlist/editor.h"
#include "playlist/list_formats/list_formats.h"
#include "playlist/sort_name.h"

namespace korvane {

namespace {

// The playlist files of a directory, in the order a browser lists them.
std::vector<std::string> lists_in(playlist_side& side, const std::string& dir) {
    // A failure to build the mask or start the search returns this empty list, which
    // edit_neighbour_list then treats as having no neighbour.
    std::vector<std::string> lists;
    std::string mask;
    if (path_join(dir, "*.*", mask) != PATH_OK) return lists;
    drive_search s;
    if (s.first(drv_slot_for_path(dir), mask, 0) != 0) return lists;
    // The successful first() has already delivered an entry, so the body runs before next() is
    // asked for another.
    do {
        const drive_find_data& e = s.entry();
        if (e.name.empty() || (e.attributes & DA_DIRECTORY)) continue;
        std::string full;
        if (path_join(dir, e.name, full) != PATH_OK) continue;
        if (list_is_playlist(side, full)) lists.push_back(std::move(full));
    } while (s.next() == 0);
    std::sort(lists.begin(), lists.end(), [](const std::string& a, const std::string& b) {
        return sort_name_compare(a, b) < 0;
    });
    return lists;
}

}  // namespace

// An empty string stands for every case without a neighbour, including a step of 0 and a side
// without a list name.
std::string edit_neighbour_list(playlist_side& side, int step) {
    if (side.list_name.empty() || step == 0) return {};
    std::string dir;
    if (path_parent(side.list_name, dir) != PATH_OK) return {};
    const std::vector<std::string> lists = lists_in(side, dir);
    // The directory is read afresh on each call, so a list whose own file is no longer found there
    // has no neighbours.
    const auto at = std::find_if(lists.begin(), lists.end(), [&](const std::string& n) {
        return path_equal(n, side.list_name);
    });
    if (at == lists.end()) return {};
    // Signed arithmetic lets a step before the first list show as -1 instead of wrapping. There is
    // no wrap-around: from index 4 of 5 lists, a step of 1 gives 5 and is refused.
    const std::int64_t to = (at - lists.begin()) + step;
    if (to < 0 || to >= static_cast<std::int64_t>(lists.size())) return {};
    return lists[static_cast<std::size_t>(to)];
}

// Returns 0 when there is no neighbour, else 1, even if the confirm hook has not run the load.
int edit_step_list(playlist_side& side, int step) {
    const std::string next = edit_neighbour_list(side, step);
    if (next.empty()) return 0;
    // The name is captured by value because the hook may keep the callback beyond this call. The
    // side is captured by reference and must outlive it.
    auto go = [&side, next] {
        side_clear(side);
        side.list_name.clear();
        list_load(side, next, 0, "");
        side.list_name = next;
        // Cleared last, so marks set by the steps above do not count as unsaved changes to the new
        // list.
        side.state &= ~SS_UNSAVED_MARKS;
    };
    const browse_hooks& hooks = browse_hooks_get();
    // Without unsaved marks, or without a hook to ask, the load runs at once.
    if ((side.state & SS_UNSAVED_MARKS) && hooks.confirm_discard)
        hooks.confirm_discard(side, go);
    else
        go();
    return 1;
}

}  // namespace korvane
