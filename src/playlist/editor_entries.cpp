// Copying, moving and removing entries between the two sides, copying a whole side and
// clearing a list.
#include <algorithm>
#include <unordered_set>

#include "drive/path.h"
#include "playlist/browse.h"
#include "playlist/editor.h"
#include "playlist/list_formats/list_formats.h"
#include "playlist/playlist_internal.h"
#include "sched/messages.h"

namespace korvane {

namespace {

bool is_browser(const playlist_side& side) {
    return (side.mode & SM_DIRECTORY) != 0;
}

// Entries that name a list themselves. FT_UP_LIST is not among them: its list comes from the
// stack, and load_into tests for it separately.
bool is_list_entry(const playlist_entry& e) {
    return e.filetype == FT_PLAYLIST || e.filetype == FT_SUB_LIST;
}

// Without a hook ESC counts as not pressed, so the long operations run to their end.
bool esc_pressed() {
    const auto& hooks = playlist_hooks_get();
    return hooks.esc_pressed && hooks.esc_pressed();
}

// The drive part of a drive entry's name ("C:" of "C:  label").
std::string_view drive_root_of(std::string_view name) {
    const std::size_t space = name.find(' ');
    return space == std::string_view::npos ? name : name.substr(0, space);
}

// What a special entry stands for on the other side: a recursive path under it, or a list.
std::string load_name_of(const playlist_side& from, const playlist_entry& e,
                         std::string_view mask) {
    std::string name;
    switch (e.filetype) {
        case FT_DRIVE:
            name = drive_root_of(e.filename);
            if (name.empty()) return {};
            break;
        case FT_UP_DIR:
            // The parent entry stands for the directory being shown, not for the one above it.
            name = from.current_path;
            break;
        case FT_SUB_DIR:
            name = e.filename;
            break;
        case FT_PLAYLIST:
        case FT_SUB_LIST:
            return std::string(e.filename);
        case FT_UP_LIST:
            // The up-list entry stands for the sub-list that is open, the top of the stack. The
            // depth is capped at SUBLIST_MAX_DEPTH before it is used as an index.
            if (from.sublist_depth > 0)
                return from.list_stack[static_cast<std::size_t>(
                    std::min<std::int32_t>(from.sublist_depth, SUBLIST_MAX_DEPTH))];
            return {};
        default:
            return {};
    }
    if (name.empty()) return {};
    if (name.back() != '/') name += '/';
    name += "*.*/";
    name += mask;
    return name;
}

// The entries an operation works on: the selected ones in order, or the cursor entry.
std::vector<std::int32_t> chosen_entries(const playlist_side& side, bool only_cursor) {
    // The indices are collected before any work starts, because the caller clears the selection
    // bits while it goes through them.
    std::vector<std::int32_t> chosen;
    if (!only_cursor && side.selected_count > 0) {
        for (std::int32_t i = 0; i <= side.last_index(); ++i)
            if (side.entries[static_cast<std::size_t>(i)].infobits & EIB_SELECTED)
                chosen.push_back(i);
    } else if (side.at(side.cursor)) {
        chosen.push_back(side.cursor);
    }
    return chosen;
}

// Reads a list or a recursive path into the side; the entries it added.
std::int32_t load_into(playlist_side& to, const playlist_entry& e, const std::string& name,
                       std::string_view mask, bool& stopped) {
    const std::int32_t before = to.count();
    // The side's list name is put back after the load, whatever reading did to it; the caller
    // decides which name the side ends up with.
    const std::string keep = to.list_name;
    // An open sub-list may be a mask (the files of every subdirectory) rather than a file.
    if ((is_list_entry(e) || e.filetype == FT_UP_LIST) && !path_has_wildcards(name)) {
        // The mask for all files is handed over as an empty one.
        list_load(to, name, 0, mask == EDIT_ALL_FILES_MASK ? std::string_view{} : mask);
    } else {
        stopped = browse_read_path(to, name) == BROWSE_READ_ESC;
    }
    to.list_name = keep;
    // Counted as a difference, so entries read before an ESC are included.
    return to.count() - before;
}

// An identity that is not found leaves the cursor where it was.
void cursor_to_identity(playlist_side& side, std::uint64_t identity) {
    for (std::int32_t i = 0; i <= side.last_index(); ++i) {
        if (side.entries[static_cast<std::size_t>(i)].identity == identity) {
            side.cursor = i;
            return;
        }
    }
}

// The other side got entries from `first` on: one sort, its cursor on the first of them.
void added_to(playlist_side& to, std::int32_t first) {
    if (!to.at(first)) return;
    // The sort moves the entry, so its index is worthless afterwards; the identity finds it again.
    const std::uint64_t first_id = to.entries[static_cast<std::size_t>(first)].identity;
    if (!is_browser(to)) to.mode |= SM_LIST_OPS;
    editor_sort_after_add(to, first);
    cursor_to_identity(to, first_id);
}

}  // namespace

bool edit_takes_part(const playlist_side& side) {
    return (side.mode & SM_LIST_OPS) != 0 || !is_browser(side);
}

bool edit_is_fixed_entry(const playlist_entry& e) {
    return e.filetype == FT_DRIVE || e.filetype == FT_UP_DIR || e.filetype == FT_UP_LIST;
}

bool edit_is_selectable(const playlist_entry& e) {
    return !edit_is_fixed_entry(e);
}

char edit_plural(std::int64_t n) {
    return n >= 2 ? 's' : ' ';
}

void edit_set_selected(playlist_side& side, std::int32_t index, bool on) {
    playlist_entry* e = side.at(index);
    if (!e) return;
    const bool was = (e->infobits & EIB_SELECTED) != 0;
    // An unchanged bit must not touch the count: selecting the same entry twice would otherwise
    // add 2 to selected_count for one entry.
    if (was == on) return;
    if (on) {
        e->infobits |= EIB_SELECTED;
        ++side.selected_count;
    } else {
        e->infobits &= ~EIB_SELECTED;
        side.selected_count = std::max(side.selected_count - 1, 0);
    }
}

edit_add_report edit_add_entries(playlist_state&, playlist_side& from, std::string_view mask,
                                 bool only_cursor) {
    edit_add_report report;
    playlist_side* to = from.other_side;
    // These cases give an empty report, so a move that follows removes nothing. `to` must differ
    // from `from` also because the loop holds references into one array while it appends to the
    // other.
    if (!to || to == &from || !edit_takes_part(from) || (to->state & SS_TAB_LOCKED)) return report;
    const std::string m(mask.empty() ? EDIT_ALL_FILES_MASK : mask);
    const bool every_file = m == EDIT_ALL_FILES_MASK;
    const bool was_empty = to->count() == 0;
    // Both values are taken before anything is appended: first_new later tells where the batch
    // begins, and was_empty whether the side can take over a loaded name.
    const std::int32_t first_new = to->count();
    const std::vector<std::int32_t> chosen = chosen_entries(from, only_cursor);
    std::string loaded_name;
    int loads = 0;
    // Room for the files at once, so a long copy does not move the array again and again.
    side_reserve(*to, to->count() + static_cast<std::int32_t>(chosen.size()));
    for (const std::int32_t i : chosen) {
        // The selection goes before the outcome is known; a file that the mask then rejects is no
        // longer selected either.
        edit_set_selected(from, i, false);
        const playlist_entry& e = from.entries[static_cast<std::size_t>(i)];
        if (!e.is_special()) {
            // The mask is matched against the file name without its directory.
            if (!every_file && !path_mask_match(m, path_file_name(e.filename))) continue;
            if (side_append_copy(*to, e) < 0) {
                // The entries copied so far stay and are still sorted in below; the flag tells
                // that the rest is missing.
                report.out_of_memory = true;
                break;
            }
            ++report.added;
            report.taken.push_back(e.identity);
            continue;
        }
        const std::string name = load_name_of(from, e, m);
        if (name.empty()) continue;
        bool stopped = false;
        const std::int32_t n = load_into(*to, e, name, m, stopped);
        if (n > 0) {
            report.added += n;
            loaded_name = name;
            ++loads;
            // Only lists are noted as gone over. After a move, directories and drives therefore
            // stay on this side although their files were added, and so does a list that gave no
            // entries.
            if (is_list_entry(e)) report.taken.push_back(e.identity);
        }
        // ESC drops the remaining entries but keeps what was already read.
        if (stopped) break;
    }
    if (report.added == 0) return report;
    // Comparing with the number of chosen entries keeps a mixture from taking a list's name: one
    // list and one file give loads 1 but two chosen entries, and the side counts as changed.
    if (was_empty && loads == 1 && static_cast<std::size_t>(loads) == chosen.size()) {
        // The side holds just what that one list or path gave.
        to->list_name = loaded_name;
    } else {
        if (!was_empty) to->list_name.clear();
        to->state |= SS_LIST_CHANGED;
    }
    added_to(*to, first_new);
    return report;
}

int edit_copy_after_cursor(playlist_state&, playlist_side& from) {
    playlist_side* to = from.other_side;
    const playlist_entry* e = from.at(from.cursor);
    // Special entries are not read here as edit_add_entries does; the answer is 0.
    if (!to || to == &from || !e || e->is_special()) return 0;
    if (to->state & SS_TAB_LOCKED) return EDIT_ERR_LOCKED;
    const std::int32_t k = side_append_copy(*to, *e);
    if (k < 0) return k;
    // From the end to just behind the cursor; everything that points into the side follows.
    const std::int32_t at = std::clamp(to->cursor + 1, to->first_song, k);
    if (at < k) {
        // The rotation puts the last entry at `at` and moves those from there to k - 1 up by one.
        // The references have to be captured before it and restored after it, or they would point
        // to the neighbours.
        const auto snap = detail::side_refs_capture(*to);
        std::rotate(to->entries.begin() + at, to->entries.begin() + k, to->entries.end());
        detail::side_refs_restore(*to, snap);
    }
    // The cursor goes onto the copy, so repeated copies line up in the order they were made.
    to->cursor = at;
    if (!is_browser(*to)) to->mode |= SM_LIST_OPS;
    to->state |= SS_LIST_CHANGED;
    return 1;
}

edit_add_report edit_move_entries(playlist_state& ps, playlist_side& from) {
    edit_add_report report = edit_add_entries(ps, from, EDIT_ALL_FILES_MASK);
    // Only what the report lists as taken is removed, so entries that did not arrive stay here.
    // When this side is locked nothing is removed and the move amounts to a copy.
    if (!(from.state & SS_TAB_LOCKED)) edit_remove_identities(from, report.taken);
    return report;
}

int edit_remove_identities(playlist_side& side, const std::vector<std::uint64_t>& identities) {
    if (identities.empty()) return 0;
    const std::unordered_set<std::uint64_t> gone(identities.begin(), identities.end());
    int removed = 0;
    // Going from the end, a deletion shifts only entries that were already looked at.
    for (std::int32_t i = side.last_index(); i >= 0; --i) {
        const playlist_entry& e = side.entries[static_cast<std::size_t>(i)];
        if (edit_is_fixed_entry(e) || !gone.contains(e.identity)) continue;
        if (side_delete_entry(side, i) == 0) ++removed;
    }
    return removed;
}

int edit_delete_entries(playlist_state&, playlist_side& side, bool use_selection) {
    if (side.state & SS_TAB_LOCKED) return EDIT_ERR_LOCKED;
    if (side.count() == 0) return 0;
    // Without a selection only the cursor entry is meant, and a fixed entry there gives 0.
    if (!use_selection || side.selected_count == 0) {
        const playlist_entry* e = side.at(side.cursor);
        if (!e || edit_is_fixed_entry(*e)) return 0;
        return side_delete_entry(side, side.cursor) == 0 ? 1 : 0;
    }
    // Kept for the messages and the result, since selected_count falls while entries go.
    const std::int32_t selected = side.selected_count;
    // Every entry selected, and none that must stay (an open sub-list's "[up-list]").
    bool all = selected >= side.count();
    for (std::int32_t i = 0; all && i < side.first_song; ++i)
        all = !edit_is_fixed_entry(side.entries[static_cast<std::size_t>(i)]);
    if (!side.fixed_storage() || all)
        show_message(MSG_LINE_1, format_message("Deleting %d entries", static_cast<int>(selected)));
    const bool other_jukebox = side.other_side && side.other_side->is_jukebox();
    // Clearing at once is left to list sides without a jukebox opposite; in a browser the
    // subdirectories must stay, which only the loop below sees to.
    if (all && !is_browser(side) && !other_jukebox) {
        side_clear(side);
        side.state |= SS_LIST_CHANGED;
        return selected;
    }
    int removed = 0;
    for (std::int32_t i = side.last_index(); i >= 0; --i) {
        const playlist_entry& e = side.entries[static_cast<std::size_t>(i)];
        if (!(e.infobits & EIB_SELECTED)) continue;
        if (e.filetype == FT_SUB_DIR || edit_is_fixed_entry(e)) {
            // Directories and the fixed entries stay; only their selection goes.
            edit_set_selected(side, i, false);
            continue;
        }
        // An entry that could not be deleted is passed over and not counted; the others still get
        // their turn.
        if (side_delete_entry(side, i) != 0) continue;
        ++removed;
        if (other_jukebox && side.count() == 0) break;
        // Progress is shown, and ESC looked at, after 32, 64, 96 removals and so on, and only for
        // sides with fixed storage. After ESC the entries already removed stay removed.
        if (side.fixed_storage() && removed % EDIT_PROGRESS_STEP == 0) {
            show_message(MSG_LINE_1, format_message("Removing entries: %3d/%d", removed,
                                                    static_cast<int>(selected)));
            if (esc_pressed()) break;
        }
    }
    return removed;
}

int edit_copy_side(playlist_state&, playlist_side& from) {
    playlist_side* to = from.other_side;
    if (!to || to == &from) return 0;
    if (to->state & SS_TAB_LOCKED) return EDIT_ERR_LOCKED;
    const std::int32_t first_new = to->count();
    side_reserve(*to, to->count() + from.song_count());
    int added = 0;
    // Starting at first_song leaves out the special entries in front. The selection plays no part
    // here.
    for (std::int32_t i = from.first_song; i <= from.last_index(); ++i) {
        // A failed append ends the copying, but the entries that arrived are kept, sorted and
        // counted.
        if (side_append_copy(*to, from.entries[static_cast<std::size_t>(i)]) < 0) break;
        ++added;
    }
    if (added == 0) return 0;
    to->state |= SS_LIST_CHANGED;
    added_to(*to, first_new);
    return added;
}

playlist_side* edit_clear_target(playlist_state& ps) {
    // With one side per panel the target follows from the modes: if the right side is a browser,
    // the left one, provided it is a list; otherwise the right one, unless the left is a jukebox.
    if (ps.side_count <= 2) {
        playlist_side* left = side_get(ps, 0, -1);
        playlist_side* right = side_get(ps, 1, -1);
        if (!left || !right) return nullptr;
        if (is_browser(*right)) return is_browser(*left) ? nullptr : left;
        return left->is_jukebox() ? left : right;
    }
    // With more sides than two only the editor side is considered, and a browser there means there
    // is nothing to clear.
    playlist_side* s = ps.editor_side;
    return s && !is_browser(*s) ? s : nullptr;
}

int edit_clear_list(playlist_state& ps) {
    playlist_side* s = edit_clear_target(ps);
    if (!s) return 1;
    if (s->state & SS_TAB_LOCKED) return EDIT_ERR_LOCKED;
    side_clear(*s);
    s->first_shown = 0;
    // The emptied side gives up its list name, so it no longer passes for the list it was loaded
    // from.
    s->list_name.clear();
    s->state |= SS_LIST_CHANGED;
    return 0;
}

}  // namespace korvane
