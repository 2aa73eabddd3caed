#pragma once
// The editor operations on the panels: copying, moving and removing entries between the two
// sides, clearing a list, selections (by hand, all, by a mask or metadata), shifting entries,
// filtering a list by text, comparing the two sides, closing tabs and splitting or joining
// index entries. Everything here runs on the main thread with song_mutex held by the caller;
// the questions and messages around the operations are the key handlers' (display/).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "playlist/playlist.h"

namespace korvane {

// Result codes the operations give besides the playlist's own.
inline constexpr int EDIT_ERR_BAD_PANEL = -201;
inline constexpr int EDIT_ERR_LOCKED = -214;
inline constexpr int EDIT_ERR_NO_TAB = PL_ERR_NOMEM;  // a tab number beyond the panel's tabs

// The marks of a list whose order or contents changed.
inline constexpr std::uint32_t SS_LIST_CHANGED = SS_REMOVED_ENTRY | SS_CHANGED;

// The mask the add window proposes and its size; the select window's.
inline constexpr std::string_view EDIT_ALL_FILES_MASK = "*.*";
inline constexpr std::size_t EDIT_ADD_MASK_BYTES = 47;
inline constexpr std::size_t EDIT_SELECT_MASK_BYTES = 59;
// Long removals and filters report (and look at ESC) every this many entries.
inline constexpr std::int32_t EDIT_PROGRESS_STEP = 32;
// The comparison looks at ESC every this many entries.
inline constexpr std::int32_t EDIT_COMPARE_ESC_STEP = 16;

// ---- The sort after adding ---------------------------------------------------------------

// Entries were appended to the side from `first_added` on: they go to their sorted places,
// with one sort for the whole batch (side_sort_after_append); the side is marked changed and
// the request counted.
void editor_sort_after_add(playlist_side& side, std::int32_t first_added);
// Requests made so far (tests look at it).
std::uint64_t editor_sort_requests();

// ---- Which entries take part -------------------------------------------------------------

// Whether a side takes part in the list operations: it has the mode bit, or it is a list
// (list sides restored from saved tabs or switched to a list mode carry no bit).
bool edit_takes_part(const playlist_side& side);
// Drive, parent and up-list entries: never selected, removed or copied as entries.
bool edit_is_fixed_entry(const playlist_entry& e);
// The entries that selections and comparisons touch: files, subdirectories and lists.
bool edit_is_selectable(const playlist_entry& e);
// "s" for two or more, a space otherwise (the "%c" of the messages).
char edit_plural(std::int64_t n);
// Sets or clears an entry's selected bit, keeping the side's count.
void edit_set_selected(playlist_side& side, std::int32_t index, bool on);

// ---- Copying, moving, removing -----------------------------------------------------------

struct edit_add_report {
    std::int32_t added = 0;  // entries that arrived on the other side
    // The entries of this side that went over whole (copied, or a list that loaded): a move
    // removes exactly these.
    std::vector<std::uint64_t> taken;
    bool out_of_memory = false;
};

// Adds the selected entries (in order, clearing their selection) or, without a selection,
// the cursor entry, to the other side: files that pass the mask are copied, directories,
// drives and lists are read there. `only_cursor` ignores the selection.
edit_add_report edit_add_entries(playlist_state& ps, playlist_side& from, std::string_view mask,
                                 bool only_cursor = false);
// Copies the cursor entry to just behind the other side's cursor (no sorting).
int edit_copy_after_cursor(playlist_state& ps, playlist_side& from);
// Adds to the other side, then removes here what went over.
edit_add_report edit_move_entries(playlist_state& ps, playlist_side& from);
// Removes the selected entries (or, with `use_selection` false or nothing selected, the
// cursor entry). The number removed, or EDIT_ERR_LOCKED.
int edit_delete_entries(playlist_state& ps, playlist_side& side, bool use_selection = true);
// Removes the entries whose identities are listed (from the last to the first).
int edit_remove_identities(playlist_side& side, const std::vector<std::uint64_t>& identities);
// Appends every song of the side to the other side and sorts it. The number added.
int edit_copy_side(playlist_state& ps, playlist_side& from);
// The side ctrl-Del empties, or null (nothing to clear).
playlist_side* edit_clear_target(playlist_state& ps);
// Empties the target. 0, EDIT_ERR_LOCKED, or 1 when there was no target.
int edit_clear_list(playlist_state& ps);

// ---- Selections --------------------------------------------------------------------------

void edit_select_entry(playlist_side& side);
std::int32_t edit_select_all(playlist_side& side);
std::int32_t edit_unselect_all(playlist_side& side);
// The number selected afterwards.
std::int32_t edit_invert_selection(playlist_side& side);
// Whether an entry matches a select pattern (a mask, "artist:title", or a subdirectory mask
// ending in '.').
bool edit_pattern_matches(const playlist_entry& e, std::string_view pattern);
// Selects (or unselects) the matching entries; the number of entries that matched.
std::int32_t edit_select_by_mask(playlist_side& side, std::string_view pattern, bool select);

// ---- Order and contents ------------------------------------------------------------------

// Exchanges the cursor entry with the one `distance` away; false when either is no song.
bool edit_shift_entry(playlist_side& side, std::int32_t distance);
// Keeps only the play side's entries that contain the text. The number kept, or -1 when
// the play side takes no part in list operations; `stopped` tells of an ESC.
std::int32_t edit_filter_list(playlist_state& ps, std::string_view text, bool* stopped = nullptr);
// Whether an entry stays under a filter text.
bool edit_filter_keeps(const playlist_entry& e, std::string_view text);

struct edit_compare_report {
    std::int32_t different = 0;  // of the editor side
    std::int32_t same = 0;
    bool stopped = false;  // ESC
};
// Marks (selects) the entries of the two panels' sides that the other side does not have.
edit_compare_report edit_compare_sides(playlist_state& ps);

// The playlist file before (-1) or after (+1) the side's list in its directory, in listing
// order; empty when there is none.
std::string edit_neighbour_list(playlist_side& side, int step);
// Loads that list into the side (asking first, through the browse hooks, when the side holds
// changes that were not saved). 1 when there was one.
int edit_step_list(playlist_side& side, int step);

// Closes a tab. 0 closed or nothing to do, EDIT_ERR_BAD_PANEL, EDIT_ERR_NO_TAB,
// EDIT_ERR_LOCKED.
int edit_tab_close(playlist_state& ps, int panel, int tab);

// Splits the playing song at `position_ms` into two index entries; the copy behind it
// becomes new_entry. 0, or PL_ERR_BADARG / PL_ERR_NOMEM.
int edit_insert_index(playlist_state& ps, std::uint32_t position_ms);
// Joins the cursor's index entry with its neighbour of the same file. 1 joined, 0 nothing
// joined (the index bit may have gone), PL_ERR_BADARG no index entry; `playing_changed`
// tells that new_entry moved to the joined entry.
int edit_remove_index(playlist_state& ps, playlist_side& side, bool* playing_changed = nullptr);

}  // namespace korvane
