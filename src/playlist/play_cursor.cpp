// Enter and Ctrl+Enter on an entry: playing it now, or choosing it as the next song.
#include "config/settings.h"
#include "playlist/playlist.h"
#include "playlist/playlist_internal.h"
#include "sched/messages.h"

namespace korvane {

namespace {

// Result of the load_info hook that nav_queue_cursor accepts as playable whatever the entry's
// filetype says.
constexpr int LOAD_KEEP = -409;

// The side becomes the play side when it is a queue itself or no queue waits beside it.
bool switch_play_side(playlist_state& ps, playlist_side& side, bool find_playing) {
    if (&side == ps.play_side) return false;
    if (!(side.is_jukebox() || !side.other_side || !side.other_side->is_jukebox())) return false;
    ps.play_side = &side;
    random_reset(side);
    // The queued entry may refer to the side being left, so the choice does not carry over.
    ps.next_entry = {};
    if (find_playing) {
        std::int32_t found = -1;
        if (ps.playing_entry && detail::song_open(ps)) {
            for (std::int32_t i = side.first_song; i <= side.last_index(); ++i) {
                const playlist_entry& e = side.entries[static_cast<std::size_t>(i)];
                // The file name alone is not enough: entries can share a file and differ only in
                // where they start.
                if (e.filename == ps.playing_entry->filename &&
                    e.index_start == ps.playing_entry->index_start) {
                    found = i;
                    break;
                }
            }
        }
        // Without a match the position falls before the first song: with first_song 2, new_entry
        // gets index 1.
        ps.new_entry = {&side, found >= 0 ? found : side.first_song - 1};
    } else {
        ps.new_entry = {&side, get(cfg::UseCrossfade) != 0 ? side.first_song - 1 : side.cursor};
    }
    request_refresh(RF_LISTS | RF_COUNTERS | RF_TITLE | RF_FORMAT);
    return true;
}

}  // namespace

int nav_play_cursor(playlist_state& ps, playlist_side& side) {
    playlist_entry* e = side.at(side.cursor);
    if (!e) return PL_ERR_BADARG;
    const auto& hooks = playlist_hooks_get();
    if (e->is_special()) return hooks.open_special ? hooks.open_special(ps, side, side.cursor) : 0;
    if (hooks.open_external && hooks.open_external(ps, *e)) return 0;
    // Filetype 0 means not examined yet, so such an entry goes on and is tried.
    if (e->filetype != 0 && !e->is_playable()) return 0;  // known and not playable
    switch_play_side(ps, side, false);
    ps.jump_entry = {&side, side.cursor};
    // A skip still waiting from a key would otherwise be taken by the next search, on top of this
    // jump.
    ps.song_skip.store(0, std::memory_order_relaxed);
    if (!has_bits(cfg::PlayControl, PC_PLAYING) && ps.core.start_playing) ps.core.start_playing();
    return 0;
}

int nav_queue_cursor(playlist_state& ps, playlist_side& side) {
    if (!side.is_song_index(side.cursor)) return PL_ERR_BADARG;
    // The earlier choice gives up its random mark here, while next_entry still names it; both the
    // cancel below and switch_play_side clear that reference.
    if (&side == ps.play_side && ps.next_entry.side == &side)
        random_unmark(side, ps.next_entry.index);
    // Choosing the same entry again while a song is open cancels the choice.
    if (ps.next_entry == entry_ref{&side, side.cursor} && detail::song_open(ps)) {
        ps.next_entry = {};
        request_refresh(RF_LISTS);
        return 0;
    }
    const std::int32_t index = side.cursor;
    const int r = detail::load_entry_info(side, index);
    switch_play_side(ps, side, true);
    const playlist_entry& e = side.entries[static_cast<std::size_t>(index)];
    // Without a loader nothing can examine the entry, so filetype 0 passes; with one, it passes
    // only on LOAD_KEEP.
    const bool playable =
        e.is_playable() || r == LOAD_KEEP || (e.filetype == 0 && !playlist_hooks_get().load_info);
    if (!playable || e.is_special()) return 0;
    // switch_play_side may have refused the side, for instance when a jukebox waits beside it; the
    // entry then becomes a jump, as it does when no song is open.
    if (detail::song_open(ps) && ps.play_side == &side) {
        ps.next_entry = {&side, index};
        if (get(cfg::PlayRandom) != 0) random_mark(side, index);
    } else {
        ps.jump_entry = {&side, index};
    }
    request_refresh(RF_LISTS);
    return 0;
}

}  // namespace korvane
