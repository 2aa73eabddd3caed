// Closing tabs, and splitting or joining index entries (sections of one file).
#include <algorithm>

#include "config/settings.h"
#include "drive/path.h"
#include "playlist/editor.h"
#include "playlist/playlist_internal.h"

namespace korvane {

namespace {

// Null counts as no index entry, so edit_remove_index can pass a neighbour that does not exist.
bool is_index(const playlist_entry* e) {
    return e && (e->infobits & EIB_INDEX_ENTRY) != 0;
}

bool same_file(const playlist_entry& a, const playlist_entry& b) {
    return ascii_iequal(a.filename, b.filename);
}

// An entry that is cut neither at its start nor at its end is a whole file again.
void drop_index_bit_if_whole(playlist_entry& e) {
    if (e.index_start == 0 && e.index_end == 0) e.infobits &= ~EIB_INDEX_ENTRY;
}

}  // namespace

// A negative tab means the panel's current one. A return of 0 covers both a closed tab and one
// that was left open because the panel or the program still needs it.
int edit_tab_close(playlist_state& ps, int panel, int tab) {
    if (panel != 0 && panel != 1) return EDIT_ERR_BAD_PANEL;
    const auto p = static_cast<std::size_t>(panel);
    if (tab < 0) tab = ps.tab_index[p];
    if (tab >= ps.tab_counts[p]) return EDIT_ERR_NO_TAB;
    playlist_side* gone = side_get(ps, panel, tab);
    if (!gone) return EDIT_ERR_NO_TAB;
    if (gone->state & SS_TAB_LOCKED) return EDIT_ERR_LOCKED;
    // These cases leave the tab open and still return 0, so a caller cannot take 0 as proof that
    // the tab is gone. A panel keeps its last tab, and nothing closes while two sides or fewer
    // exist.
    if (get(cfg::MaxFilenames) != 0 || ps.side_count <= 2 || ps.tab_counts[p] <= 1) return 0;
    // The saved tabs behind it move down a number: their files are written again.
    bool behind = false;
    // The flag turns on at the closing side, so sides before it are not touched. The walk must
    // come before tab_close, while the closing side is still in the list to be found.
    for (auto& s : ps.sides) {
        if (s.get() == gone) {
            behind = true;
            continue;
        }
        if (behind && (s->state & SS_SAVED_TAB)) s->state |= SS_CHANGED;
    }
    // Taken before the close, because play_side and the pointer can only be compared reliably
    // while the side still exists.
    const bool played_here = ps.play_side == gone;
    const int r = tab_close(ps, panel, tab);
    if (r != 0) return r;
    // Both references were set up for playback from the closed side, so they are emptied rather
    // than left pointing into it.
    if (played_here) {
        ps.next_entry = {};
        ps.jump_entry = {};
    }
    return 0;
}

// Cuts the playing entry in two at position_ms. A whole file (start 0, end 0) cut at 60000 becomes
// 0 to 60000 and 60000 to 0, where an end of 0 means the end of the file.
int edit_insert_index(playlist_state& ps, std::uint32_t position_ms) {
    playlist_side* side = ps.play_side;
    const entry_ref playing = ps.new_entry;
    if (!side || playing.side != side || !side->is_song_index(playing.index)) return PL_ERR_BADARG;
    {
        // The cut must lie strictly inside the entry, or one part would be empty: for 30000 to
        // 90000 both limits are refused. The inner scope ends this reference before the append
        // below, which may move the entries in memory.
        const playlist_entry& e = side->entries[static_cast<std::size_t>(playing.index)];
        if (position_ms <= e.index_start || (e.index_end != 0 && position_ms >= e.index_end))
            return PL_ERR_BADARG;
    }
    const std::int32_t k =
        side_append_copy(*side, side->entries[static_cast<std::size_t>(playing.index)]);
    if (k < 0) return k;
    const std::int32_t at = playing.index + 1;
    // The copy was appended at the end and is rotated into place behind the original. With at = 3
    // and k = 7, entry 7 lands at 3 and entries 3 to 6 become 4 to 7. The snapshot carries stored
    // references over that shift.
    if (at < k) {
        const auto snap = detail::side_refs_capture(*side);
        std::rotate(side->entries.begin() + at, side->entries.begin() + k, side->entries.end());
        detail::side_refs_restore(*side, snap);
    }
    // References are taken only now, since the append and the rotation both can change what lies
    // at an address.
    playlist_entry& first = side->entries[static_cast<std::size_t>(playing.index)];
    playlist_entry& second = side->entries[static_cast<std::size_t>(at)];
    // The copy already holds the old end, so only the inner limits need setting.
    second.index_start = position_ms;
    first.index_end = position_ms;
    first.infobits |= EIB_INDEX_ENTRY;
    second.infobits |= EIB_INDEX_ENTRY;
    ps.new_entry = {side, at};
    side->cursor = at;
    side->state |= SS_LIST_CHANGED;
    return 0;
}

// Joins the index entry under the cursor with an adjoining section of the same file. Returns 1
// after a join, 0 when no neighbour fits, and an error when the cursor is not on an index entry.
int edit_remove_index(playlist_state& ps, playlist_side& side, bool* playing_changed) {
    if (playing_changed) *playing_changed = false;
    const std::int32_t c = side.cursor;
    playlist_entry* e = side.at(c);
    if (!is_index(e) || !side.is_song_index(c)) return PL_ERR_BADARG;
    std::int32_t joined = -1;
    playlist_entry* next = side.is_song_index(c + 1) ? side.at(c + 1) : nullptr;
    playlist_entry* prev = side.is_song_index(c - 1) ? side.at(c - 1) : nullptr;
    // The next section is tried first and must begin exactly where this one ends. An end of 0 is
    // excluded because it means the end of the file, not a position to match. Joining 0 to 60000
    // with 60000 to 0 gives 0 to 0, a whole file again.
    if (e->index_end != 0 && is_index(next) && same_file(*e, *next) &&
        next->index_start == e->index_end) {
        next->index_start = e->index_start;
        joined = c + 1;
    } else if (e->index_start != 0 && is_index(prev) && same_file(*e, *prev) &&
               prev->index_end == e->index_start) {
        prev->index_end = e->index_end;
        // The previous section now runs to the end of the file, so it takes over the play time of
        // the entry that did.
        if (e->index_end == 0) prev->play_time = e->play_time;
        joined = c - 1;
    }
    if (joined < 0) {
        drop_index_bit_if_whole(*e);
        return 0;
    }
    playlist_entry& j = side.entries[static_cast<std::size_t>(joined)];
    drop_index_bit_if_whole(j);
    // Worked out before the deletion, while c and joined still name the two old entries.
    const bool playing =
        ps.new_entry.side == &side && (ps.new_entry.index == c || ps.new_entry.index == joined);
    side_delete_entry(side, c);
    // Deleting c moves later entries down by one: with c = 4, a partner at 5 ends up at 4, while
    // one at 3 stays at 3.
    const std::int32_t at = joined > c ? joined - 1 : joined;
    side.cursor = at;
    side.state |= SS_LIST_CHANGED;
    // Whichever half was playing, the joined entry takes its place, and the chosen next entry is
    // dropped so that it is picked anew.
    if (playing) {
        ps.new_entry = {&side, at};
        ps.next_entry = {};
        if (playing_changed) *playing_changed = true;
    }
    return 1;
}

}  // namespace korvane
