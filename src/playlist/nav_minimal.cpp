// In-order song choice, used until the full navigation lands.
#include <atomic>

#include "config/settings.h"
#include "core/main_state.h"

namespace korvane {

namespace {
// Starts at 1 and is atomic, so entries created at the same time still get different identities.
std::atomic<std::uint64_t> g_identity{1};
}

// The returned pointer refers to the entry inside side.entries, which keeps ownership.
playlist_entry* side_new_entry(playlist_side& side) {
    side.entries.emplace_back();
    playlist_entry& e = side.entries.back();
    e.identity = g_identity.fetch_add(1);
    e.infobits = EIB_DYNAMIC;
    return &e;
}

void entry_copy(playlist_entry& to, const playlist_entry& from) { to = from; }

entry_ref nav_select_next(main_state& ms) {
    playlist_side* side = ms.play_side;
    if (!side || side->count() == 0) return {};
    clear_bits(cfg::PlayControl, PC_STOP_SEARCH);
    const entry_ref ref = ms.next_entry ? ms.next_entry : ms.new_entry;
    // One before the first song, so that a step of 1 lands on the first song when there is no
    // usable reference.
    std::int32_t pos = side->first_song - 1;
    if (ref.side == side && ref.index >= pos) pos = std::min(ref.index, side->last_index());
    // Reads and clears the pending skip in one operation, so it is applied once. A skip takes
    // priority over the step direction.
    std::int32_t step = ms.song_skip.exchange(0);
    if (step == 0) step = ms.step_direction ? ms.step_direction : 1;
    std::int32_t cand = pos + step;
    if (cand > side->last_index()) {
        // Wrapping needs a song loaded since the last wrap and uses that up, which stops an
        // unplayable list from going round forever.
        if ((get(cfg::PlayReplay) & 2) && ms.song_loaded) {
            cand = side->first_song;
            ms.song_loaded = 0;
        } else {
            ms.song_loaded = 0;
            ms.step_direction = 0;
            return {};
        }
    }
    if (cand < side->first_song) return {};
    ms.next_entry = {side, cand};
    return ms.next_entry;
}

int nav_take_next(main_state& ms) {
    clear_bits(cfg::PlayControl, PC_STOP_SEARCH);
    if (!ms.next_entry) nav_select_next(ms);
    if (!ms.next_entry) return 0;
    // The chosen entry moves from next to new, and next is emptied so that the following call
    // selects again.
    ms.new_entry = ms.next_entry;
    ms.next_entry = {};
    return 1;
}

int nav_take_next_jukebox(main_state& ms) { return nav_take_next(ms); }
void nav_queue_jump(main_state&, playlist_side*) {}
void random_history_push(playlist_side&, std::int32_t) {}

}  // namespace korvane
