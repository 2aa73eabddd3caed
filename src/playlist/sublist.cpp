// Playlists opened in place on a side (sub-lists), the stack of their names, and the lists a
// browser opens into the list side.
#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "config/settings.h"
#include "drive/drive.h"
#include "drive/path.h"
#include "playlist/browse.h"
#include "playlist/list_formats/list_formats.h"
#include "playlist/playlist_internal.h"
#include "sched/messages.h"

namespace korvane {

namespace {

constexpr char STACK_SEPARATOR = '|';
// Slot 0 names what the side shows with no sub-list open, and slots 1 to sublist_depth name the
// open lists, outermost first, so the deepest list needs one slot more than the maximum depth.
constexpr std::size_t STACK_SLOTS = SUBLIST_MAX_DEPTH + 1;
// State bits a browser side drops once a list was opened from it: the marks of the list
// operations that concern what it showed before.
constexpr std::uint32_t SS_DROPPED_BY_LIST_OPEN = 0x79;

bool is_browser(const playlist_side& side) {
    return (side.mode & SM_DIRECTORY) != 0;
}

std::string up_name(std::string_view list) {
    std::string n(list);
    n += "/..";
    return n;
}

void sync_sublist_bit(playlist_side& side) {
    if (side.sublist_depth > 0)
        side.state |= SS_SUBLIST_OPEN;
    else
        side.state &= ~SS_SUBLIST_OPEN;
}

// Loads a list or a wildcard path into the side, keeping the side's own list name.
int load_list_into(playlist_side& side, const std::string& name) {
    // The name is put back after either way of loading, so the side goes on naming its own list
    // while it shows a sub-list's entries.
    const std::string keep = side.list_name;
    int r = 0;
    if (path_has_wildcards(name))
        r = browse_read_path(side, name) == BROWSE_READ_ESC ? 1 : (side.count() > 0 ? 1 : 0);
    else
        r = list_load(side, name, 0, "");
    side.list_name = keep;
    return r;
}

// The entries of list sides that no single list file stands for (the start arguments), kept
// while a sub-list is open in them: there is nothing to read them back from.
std::map<const playlist_side*, std::vector<playlist_entry>>& base_copies() {
    static std::map<const playlist_side*, std::vector<playlist_entry>> copies;
    return copies;
}

// Must run while the depth is still 0, since it returns at once for any other depth. A browser
// needs nothing kept, as its directory can be read again.
void keep_base(playlist_side& side) {
    if (is_browser(side) || side.sublist_depth != 0) return;
    if (side.list_stack[0].empty()) side.list_stack[0] = side.list_name;
    if (side.list_stack[0].empty())
        base_copies()[&side] = side.entries;
    else
        base_copies().erase(&side);
}

// Reads what the side shows at depth 0 again: its directory, or its list.
int reload_base(playlist_side& side) {
    if (is_browser(side)) return browse_reload(side);
    side_clear(side);
    // The copy is used up here. The next sublist_open makes a new one through keep_base, from the
    // entries as they are by then.
    if (const auto it = base_copies().find(&side); it != base_copies().end()) {
        for (const playlist_entry& e : it->second) side_append_copy(side, e);
        base_copies().erase(it);
        random_index_invalidate(side);
        return side.count() > 0 ? 1 : 0;
    }
    if (side.list_stack[0].empty()) return 0;
    const std::string keep = side.list_name;
    const int r = list_load(side, side.list_stack[0], 0, "");
    side.list_name = keep;
    // The base has no up entry in front, unlike a sub-list, so its songs start at 0.
    side.first_song = 0;
    return r;
}

int reload_any(playlist_side& side) {
    if (side.sublist_depth > 0) {
        side_clear(side);
        return sublist_load_top(side);
    }
    return reload_base(side);
}

}  // namespace

void sublist_add_up_entry(playlist_side& side) {
    if (side.sublist_depth <= 0) return;
    const std::string& list = side.list_stack[static_cast<std::size_t>(side.sublist_depth)];
    const std::int32_t idx = side_append(side);
    if (idx < 0) return;
    // The up entry is named after the list it leaves, with "/.." behind it. If the name cannot be
    // set, the entry is taken out again and the list stays without one.
    if (side_set_filename(side, idx, up_name(list)) <= 0) {
        side_delete_entry(side, idx);
        return;
    }
    side_set_tag(side, idx, TAG_TITLE, SUBLIST_UP_TITLE);
    side.entries[static_cast<std::size_t>(idx)].filetype = FT_UP_LIST;
    side.entries[static_cast<std::size_t>(idx)].drive = side.drive;
    // It stands in front of the list's songs.
    const auto snap = detail::side_refs_capture(side);
    std::rotate(side.entries.begin(), side.entries.begin() + idx, side.entries.end());
    detail::side_refs_restore(side, snap);
    side.first_song = 1;
}

// At a depth above 0 the callers clear the side first. The load's result is not looked at: a list
// that gives nothing still gets its up entry, so the user can leave it, and the return value is 1
// all the same.
int sublist_load_top(playlist_side& side) {
    if (side.sublist_depth <= 0) return reload_base(side);
    const std::string name = side.list_stack[static_cast<std::size_t>(side.sublist_depth)];
    load_list_into(side, name);
    sublist_add_up_entry(side);
    // With the up entry in front first_song is 1, but a list without songs has only entry 0, so
    // the cursor is held to the last entry and never goes below 0.
    side.cursor = std::min(side.first_song, side.last_index());
    if (side.cursor < 0) side.cursor = 0;
    random_index_invalidate(side);
    return 1;
}

int sublist_open(playlist_side& side, std::string_view list_name) {
    if (list_name.empty() || side.sublist_depth >= SUBLIST_MAX_DEPTH) return 0;
    std::string full;
    const std::string_view base =
        is_browser(side) ? std::string_view(side.current_path) : std::string_view();
    // In a browser the name is taken relative to the shown directory; a list side, or a failed
    // join, uses the name as given. The result is a string of its own, made before side_clear
    // drops the entries.
    if (base.empty() || path_join(base, list_name, full) != PATH_OK) full.assign(list_name);
    if (!path_fits(full)) return 0;
    keep_base(side);
    ++side.sublist_depth;
    side.list_stack[static_cast<std::size_t>(side.sublist_depth)] = full;
    sync_sublist_bit(side);
    side_clear(side);
    sublist_load_top(side);
    // An opened list starts with the cursor on its first entry, normally the up entry, not on the
    // first song that sublist_load_top chose.
    side.cursor = 0;
    return 1;
}

int sublist_up(playlist_side& side) {
    if (side.sublist_depth <= 0) return 0;
    // Copied before the slot is cleared, because the name is needed after the reload to put the
    // cursor on the list just left. sublist_step counts on that cursor position.
    const std::string left = side.list_stack[static_cast<std::size_t>(side.sublist_depth)];
    side.list_stack[static_cast<std::size_t>(side.sublist_depth)].clear();
    --side.sublist_depth;
    sync_sublist_bit(side);
    reload_any(side);
    browse_cursor_to(side, left);
    return 1;
}

int sublist_close(playlist_side& side) {
    // Slot 0 is left alone, since reload_base reads a list side's own list from it.
    for (std::size_t i = 1; i < STACK_SLOTS; ++i) side.list_stack[i].clear();
    side.sublist_depth = 0;
    sync_sublist_bit(side);
    return reload_base(side);
}

int sublist_subdirs(playlist_side& side) {
    if (!is_browser(side)) return 0;
    // Works as a switch: with any sub-list open, at whatever depth, it closes them all and shows
    // the directory again.
    if (side.sublist_depth > 0) return sublist_close(side);
    std::string mask;
    if (path_join(side.current_path, SUBDIRS_MASK, mask) != PATH_OK) return 0;
    return sublist_open(side, mask);
}

// Goes up one level and opens the nearest playlist before or after the one left, so the depth ends
// as it began. Only the sign of step counts: 5 moves like 1, and 0 goes forward.
int sublist_step(playlist_side& side, int step) {
    if (side.sublist_depth <= 0) return 0;
    const std::string current = side.list_stack[static_cast<std::size_t>(side.sublist_depth)];
    if (sublist_up(side) != 1) return 0;
    const int dir = step < 0 ? -1 : 1;
    for (std::int32_t i = side.cursor + dir; i >= 0 && i < side.count(); i += dir) {
        const playlist_entry& e = side.entries[static_cast<std::size_t>(i)];
        if (e.filetype == FT_UP_LIST || e.filetype == FT_UP_DIR || e.filetype == FT_SUB_DIR ||
            e.filetype == FT_DRIVE)
            continue;
        if (!list_is_playlist(side, e.filename)) continue;
        const std::string name = e.filename.str();
        side.cursor = i;
        return sublist_open(side, name);
    }
    // No playlist lies further in that direction, so the list just left is opened again; the
    // search does not wrap around.
    return sublist_open(side, current);
}

int sublist_stack_text(playlist_side& side, std::string& out, std::size_t size) {
    out.clear();
    if (is_browser(side)) {
        // The drive's own address of the directory (a server's URL), else the path itself.
        std::array<char, PATH_BUFFER_SIZE> url{};
        std::size_t url_size = url.size();
        side.list_stack[0] = side.current_path;
        if (side.drive && drv_ioctl(side.drive, DRVCMD_GET_FULL_URL, url.data(), &url_size) >= 0) {
            url.back() = '\0';
            if (url[0] != '\0') side.list_stack[0] = url.data();
        }
    }
    int written = 0;
    for (std::int32_t i = 0; i <= side.sublist_depth && i < static_cast<std::int32_t>(STACK_SLOTS);
         ++i) {
        const std::string& piece = side.list_stack[static_cast<std::size_t>(i)];
        const std::size_t need = piece.size() + (i > 0 ? 1 : 0);
        // Only whole pieces are written, with one byte kept for a terminating null. With size 10,
        // "abc" and "defg" give "abc|defg" (3 + 5 + 1 = 9), while a further "x" would need 8 + 2 +
        // 1 = 11 and ends the loop.
        if (out.size() + need + 1 > size) break;
        if (i > 0) out.push_back(STACK_SEPARATOR);
        out += piece;
        ++written;
    }
    return written;
}

// Only fills the stack and the depth; the entries are not loaded here. "base|a|b" gives depth 2,
// and an empty text gives one empty piece and depth 0. Pieces beyond the last slot are ignored,
// and each is cut to PATH_MAX_LEN.
int sublist_stack_parse(playlist_side& side, std::string_view text) {
    base_copies().erase(&side);
    for (std::string& s : side.list_stack) s.clear();
    std::size_t pieces = 0;
    while (pieces < STACK_SLOTS) {
        const std::size_t bar = text.find(STACK_SEPARATOR);
        const std::string_view piece = text.substr(0, bar);
        side.list_stack[pieces++].assign(piece.substr(0, PATH_MAX_LEN));
        if (bar == std::string_view::npos) break;
        text.remove_prefix(bar + 1);
    }
    side.sublist_depth = static_cast<std::int32_t>(pieces) - 1;
    if (side.sublist_depth > 0) side.state |= SS_SUBLIST_OPEN;
    return side.sublist_depth;
}

namespace {

// The list of a "[playlist]" entry goes into the list side, which may start playing it.
void open_in_list_side(playlist_state& ps, playlist_side& target, std::string name) {
    // Read before the mode changes below: playing starts only if the side had no part in list
    // operations before, the load gave entries, and nothing is playing.
    const bool took_part = (target.mode & SM_LIST_OPS) != 0;
    target.mode &= ~SM_DIRECTORY;
    target.sublist_depth = 0;
    sync_sublist_bit(target);
    side_clear(target);
    std::string full = name;
    if (!target.current_path.empty() && path_join(target.current_path, name, full) != PATH_OK)
        full = name;
    target.list_name = full;
    target.list_stack[0] = full;
    target.state &= ~SS_UNSAVED_MARKS;
    const int loaded = list_load(target, full, 0, "");
    // Set again after the load, so the side carries the full name whatever the load left there.
    target.list_name = full;
    if (loaded > 0) target.mode |= SM_LIST_OPS;
    target.cursor = target.first_song;
    request_refresh(RF_LISTS | RF_BROWSER_FRAME | RF_COUNTERS);
    if (took_part || !(target.mode & SM_LIST_OPS) || has_bits(cfg::PlayControl, PC_PLAYING)) return;
    if (target.song_count() == 0) return;
    ps.play_side = &target;
    random_reset(target);
    std::int32_t first = target.first_song;
    if (get(cfg::PlayRandom) != 0) {
        // Without a random pick, playing starts at the first song.
        if (const auto pick = random_pick(target)) first = *pick;
    }
    ps.next_entry = {};
    ps.new_entry = {&target, target.first_song - 1};
    ps.jump_entry = {&target, first};
    set_bits(cfg::PlayControl, PC_START_OUTPUT);
    if (ps.core.start_playing) ps.core.start_playing();
}

}  // namespace

playlist_side* sublist_enter(playlist_side& side, std::uint32_t request) {
    playlist_side* shown = &side;
    const playlist_entry* e = side.at(side.cursor);
    switch (request) {
        case BROWSE_CLOSE_SUBLISTS:
            sublist_close(side);
            break;
        case FT_UP_LIST:
            sublist_up(side);
            break;
        case FT_SUB_LIST:
            if (e) sublist_open(side, std::string(e->filename));
            break;
        case FT_PLAYLIST: {
            playlist_state* ps = side.owner;
            playlist_side* target = ps ? ps->list_side : nullptr;
            if (!target || target == &side) target = side.other_side;
            if (!e || !ps || !target) break;
            shown = target;
            const std::string name = e->filename.str();
            // The name is captured by value and the entry is not used, so the call still works if
            // the hook runs it later, when the browser's entries may have changed. The state and
            // the target side are held as pointers and must still exist then.
            auto go = [ps, target, name] { open_in_list_side(*ps, *target, name); };
            const auto& hooks = browse_hooks_get();
            const bool unsaved =
                target->count() > 0 && (target->state & SS_UNSAVED_MARKS) && !target->is_jukebox();
            if (unsaved && hooks.confirm_discard)
                hooks.confirm_discard(*target, go);
            else
                go();
            break;
        }
        default:
            break;
    }
    if (shown) {
        sync_sublist_bit(*shown);
        if (is_browser(*shown)) shown->state &= ~SS_DROPPED_BY_LIST_OPEN;
    }
    return shown;
}

}  // namespace korvane
