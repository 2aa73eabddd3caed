// Choosing the next song for the core: steps, jumps, skips, jukebox queues, repeat and
// random play; album steps.
#include <algorithm>

#include "config/settings.h"
#include "playlist/playlist.h"
#include "playlist/playlist_internal.h"
#include "sched/messages.h"
#include "sched/timer.h"

namespace korvane {

namespace {

constexpr int LOAD_KEEP = -409;    // the loader could not tell, but the entry may play
constexpr int LOAD_ESCAPE = -426;  // the user pressed ESC
constexpr std::size_t COULDNT_PLAY_BYTES = 128;

bool timer_decodes() {
    return (runtime_flags.load(std::memory_order_relaxed) & RT_TIMER_DECODES) != 0;
}

// Both separators count: "a/b\c.mp3" gives "c.mp3". A name without one is returned whole.
std::string_view base_name(std::string_view path) {
    const auto p = path.find_last_of("/\\");
    return p == std::string_view::npos ? path : path.substr(p + 1);
}

// The stop flag is a bit in a shared setting. nav_select_next and nav_take_next clear it on entry,
// so a stop from before does not end a new search.
bool search_aborted() {
    return has_bits(cfg::PlayControl, PC_STOP_SEARCH);
}

void abort_search() {
    set_bits(cfg::PlayControl, PC_STOP_SEARCH);
}

// `take` and `abort` end the search. `pass` moves on silently, while `fail` also shows progress
// and keeps the name for the final message; both count against the limit of rejected songs.
enum class verdict { take, pass, fail, abort };

// Whether a candidate inside the songs can be played.
verdict check_candidate(playlist_side& side, std::int32_t index) {
    playlist_entry& e = side.entries[static_cast<std::size_t>(index)];
    if (side.skips_excluded() && (e.infobits & EIB_EXCLUDED)) return verdict::pass;
    const auto& hooks = playlist_hooks_get();
    if (hooks.load_info && (timer_decodes() || (e.infobits & EIB_INDEX_ENTRY))) {
        const int r = hooks.load_info(side, index);
        // The entry is fetched again because the loader gets the whole side and may change its
        // list; the reference taken above is not used after the call.
        const playlist_entry* loaded = side.at(index);
        if (!loaded) return verdict::fail;
        if (loaded->is_playable() || r == LOAD_KEEP) return verdict::take;
        if (r == LOAD_ESCAPE) return verdict::abort;
        return verdict::fail;
    }
    // Nothing was loaded, so the type alone decides. Filetype 0 is let through, and if the open
    // then fails, nav_open_failed carries that into the next search.
    if (e.filetype == 0 || e.is_playable()) return verdict::take;
    return verdict::pass;
}

// The cursor goes only onto songs.
void move_cursor(playlist_side& side, std::int32_t index) {
    if (side.is_song_index(index)) side.cursor = index;
}

}  // namespace

playlist_hooks& playlist_hooks_get() {
    static playlist_hooks h;
    return h;
}

namespace detail {
int load_entry_info(playlist_side& side, std::int32_t index) {
    const auto& hooks = playlist_hooks_get();
    return hooks.load_info ? hooks.load_info(side, index) : 1;
}
}  // namespace detail

// Walks from the current position to the first song that check_candidate takes, and stores it in
// ps.next_entry. An empty result means the end of the list, a stop by the user or too many
// rejected songs.
entry_ref nav_select_next(playlist_state& ps) {
    playlist_side* side = ps.play_side;
    if (!side || side->count() == 0) return {};
    clear_bits(cfg::PlayControl, PC_STOP_SEARCH);
    bool random = get(cfg::PlayRandom) != 0;
    const bool repeat = has_bits(cfg::PlayReplay, PR_LIST);

    // A next song already chosen is the starting point, so a repeated call moves on from it.
    const entry_ref ref = ps.next_entry ? ps.next_entry : ps.new_entry;
    // One before the first song, so that a step of 1 lands on the first song when there is no
    // usable position on this side.
    std::int32_t pos = side->first_song - 1;
    if (ref.side == side && ref.index >= pos) pos = std::min(ref.index, side->last_index());

    bool jumped = false;
    // A reference: the direction found here lasts until the next search.
    std::int32_t& step = ps.step_direction;
    if (ps.jump_entry) {
        const entry_ref jump = ps.jump_entry;
        // The jump is used up even when it turns out to be for another side or out of range.
        ps.jump_entry = {};
        if (jump.side == side && jump.index >= 0 && jump.index < side->count()) {
            // A jump to the current entry would give step 0 and the loop would not run. With pos 5
            // and jump 5, pos becomes 4 and step 1, so the candidate is 5 again.
            if (jump.index == pos) --pos;
            step = jump.index - pos;
            random_unmark(*side, jump.index);
            // The target is fixed, so random choice is off for this search; if the target is
            // rejected, the walk goes on entry by entry.
            random = false;
            jumped = true;
        }
    }
    if (!jumped) {
        // A requested skip overrides the kept direction. It is cleared below even when a jump took
        // precedence, so it cannot act on a later search.
        const std::int32_t skip = ps.song_skip.load(std::memory_order_relaxed);
        if (skip != 0)
            step = skip;
        else if (step == 0)
            step = 1;
    }
    ps.song_skip.store(0, std::memory_order_relaxed);

    const std::int32_t first = side->first_song;
    const std::int32_t songs = side->song_count();
    // Every song may fail once; a list repeat or a random cycle does not buy another round.
    const std::int32_t max_rejected = std::max(songs, 1);
    // Out-of-range steps walk back or forward one entry at a time; bound those walks too.
    const std::int64_t max_iterations = 2 * static_cast<std::int64_t>(side->count()) +
                                        static_cast<std::int64_t>(RANDOM_HISTORY_SIZE) + 8;
    std::int32_t rejected = 0;
    std::int64_t iterations = 0;
    // A failed open of the song before counts as this search's own failed candidate.
    bool any_failed = ps.open_failures > 0;
    std::string last_failed = std::move(ps.open_failed_name);
    ps.open_failures = 0;
    ps.open_failed_name.clear();
    std::int32_t chosen = -1;

    while (step != 0 && !search_aborted()) {
        if (++iterations > max_iterations || rejected >= max_rejected) break;
        // 64 bits, so that a large skip added to the position cannot overflow.
        std::int64_t cand;
        if (step >= 0) {
            if (random) {
                const auto pick = random_pick(*side);
                // No pick left counts as running off the end, so the repeat and jukebox rules
                // below apply to random play too.
                cand = pick ? *pick : static_cast<std::int64_t>(side->count());
            } else {
                cand = static_cast<std::int64_t>(pos) + step;
            }
            if (cand >= 0 && cand < side->count()) {
                // Only the first move has the full length. From 3 with a skip of 4 the candidate
                // is 7; if that is rejected, 8 is next.
                step = 1;
            } else if (side->is_jukebox() && side != ps.editor_side && cand > first + 1) {
                step = -1;  // walk back to the queue's last entry
                // The position is set just past the list, which is no song, so the loop goes round
                // again. With 5 entries and no random play, the candidate after that is 4.
                if (cand > side->count()) cand = side->count();
            } else if (repeat && ps.song_loaded) {
                cand = first;
                // Wrapping needs a loaded song and uses that mark up, so a list in which nothing
                // plays is not circled endlessly. The backward branch does the same.
                ps.song_loaded = 0;
            } else {
                ps.song_loaded = 0;
                break;
            }
        } else {
            if (random) {
                const auto prev = random_previous(*side, pos);
                cand = prev ? *prev : -1;
            } else {
                cand = static_cast<std::int64_t>(pos) + step;
            }
            if (cand >= 0) {
                step = -1;
            } else if (repeat && ps.song_loaded) {
                cand = side->last_index();
                ps.song_loaded = 0;
            } else {
                break;
            }
        }
        // In random play going backwards, the same position twice means that the history yields
        // nothing further.
        const bool same_again = static_cast<std::int32_t>(cand) == pos;
        pos = static_cast<std::int32_t>(cand);
        // Positions outside the songs are stepped over without counting as rejected;
        // max_iterations bounds these moves.
        if (!side->is_song_index(pos)) {
            if (random && step < 0 && same_again) break;  // history exhausted before the songs
            continue;
        }
        const verdict v = check_candidate(*side, pos);
        if (v == verdict::take) {
            chosen = pos;
            break;
        }
        if (v == verdict::abort) {
            abort_search();
            break;
        }
        ++rejected;
        if (v == verdict::fail) {
            any_failed = true;
            // Looked up again, since the check may have changed the list.
            if (const playlist_entry* e = side->at(pos)) last_failed = e->filename;
            show_message(MSG_LINE_1,
                         format_message("Checking next file (%2d/%d)", pos - first + 1, songs));
            clear_message(MSG_LINE_2);
        }
        if (random && step < 0 && same_again) break;
        const auto& hooks = playlist_hooks_get();
        if (hooks.esc_pressed && hooks.esc_pressed()) {
            abort_search();
            break;
        }
    }

    entry_ref result;
    if (chosen >= 0) {
        result = {side, chosen};
        // Worked out before next_entry is overwritten. With DK_KEEP_CURSOR set, the cursor follows
        // only if it was on the current or the previously chosen song.
        const bool cursor_on_current =
            (ps.new_entry.side == side && side->cursor == ps.new_entry.index) ||
            (ps.next_entry.side == side && side->cursor == ps.next_entry.index);
        if (!has_bits(cfg::Desktopmode, DK_KEEP_CURSOR) || cursor_on_current)
            move_cursor(*side, chosen);
        ps.next_entry = result;
        // A preload made for the previous choice is stale now.
        if (ps.core.next_chosen) ps.core.next_chosen();
        // A backward jump leaves the direction at -1, and the next random search would then go
        // back through the history. Zero makes it start forwards.
        if (jumped && get(cfg::PlayRandom) != 0) step = 0;
        if (!detail::song_open(ps) && ps.new_entry.in_songs() && ps.new_entry.side == side)
            ps.new_entry = result;
    } else {
        if (random && step < 0 && !ps.next_entry && ps.new_entry.side == side)
            random_history_push(*side, ps.new_entry.index);
        clear_bits(cfg::PlayControl, PC_KEEP_SEEKING);
        request_refresh(RF_LISTS | RF_COUNTERS);
        step = 0;
        // Reached for every search without a result, a stop with ESC included.
        if (ps.core.list_ended) ps.core.list_ended();
    }
    if (timer_decodes()) request_refresh(RF_TITLE | RF_FORMAT);
    // Shown even if a later song was found; of several failures only the last is named.
    if (any_failed) {
        show_message(MSG_TIMED, std::string("Couldn't play file: ").append(base_name(last_failed)),
                     COULDNT_PLAY_BYTES);
    }
    return result;
}

// Only records the failure. The next nav_select_next reads the count and the name, resets both and
// reports them, so the caller still has to start that search.
void nav_open_failed(playlist_state& ps, const entry_ref& entry) {
    const playlist_entry* e = entry.get();
    if (!e) return;
    ++ps.open_failures;
    ps.open_failed_name = e->filename;
    if (entry.side->is_song_index(entry.index))
        show_message(MSG_LINE_1, format_message("Checking next file (%2d/%d)",
                                                entry.index - entry.side->first_song + 1,
                                                entry.side->song_count()));
    clear_message(MSG_LINE_2);
}

int nav_take_next(playlist_state& ps) {
    clear_bits(cfg::PlayControl, PC_STOP_SEARCH);
    const auto& hooks = playlist_hooks_get();
    // The hook is asked only when no next song is chosen yet: it can hold back the automatic
    // advance, but not a choice already made.
    if (!ps.next_entry &&
        !(ps.play_side && hooks.no_auto_advance && hooks.no_auto_advance(*ps.play_side)))
        nav_select_next(ps);
    // Nothing to take: new_entry keeps its old value.
    if (!ps.next_entry) return 0;
    ps.new_entry = ps.next_entry;
    ps.next_entry = {};
    return 1;
}

// Removes the finished entry from the queue and takes the next one. The result tells whether the
// queue still has entries, not whether a song was taken.
int nav_take_next_jukebox(playlist_state& ps) {
    if (ps.step_direction == 0) ps.step_direction = 1;
    playlist_side* side = ps.play_side;
    if (!side || side->count() == 0) return 0;
    if (ps.new_entry.side == side && ps.new_entry.index >= 0) {
        ps.new_entry.index = std::min(ps.new_entry.index, side->last_index());
        // If the same entry is also the next one, it is to be played again and must stay in the
        // queue.
        if (!(ps.new_entry == ps.next_entry)) {
            // Read before the deletion, which may itself set next_entry. In random play such a
            // value is dropped, so that nav_take_next makes a random choice.
            const bool next_was_unset = !ps.next_entry;
            playlist_entry& done = side->entries[static_cast<std::size_t>(ps.new_entry.index)];
            if (done.filetype <= FT_NEVER_PLAYED_MAX)
                done.filetype = 1;  // removed even when special
            side_delete_entry(*side, ps.new_entry.index);
            if (get(cfg::PlayRandom) != 0 && next_was_unset) ps.next_entry = {};
        }
    }
    nav_take_next(ps);
    if (ps.new_entry.side == side) {
        if (side->count() == 0)
            ps.new_entry.index = side->first_song - 1;
        else
            ps.new_entry.index = std::clamp(ps.new_entry.index, 0, side->last_index());
    }
    return side->count() > 0 ? 1 : 0;
}

// With the editor beside a jukebox queue, a jump appends the song to the queue instead of playing
// it. The jump is cleared even if the editor's mode does not allow the copy, so nav_select_next
// will not act on it.
void nav_queue_jump(playlist_state& ps, playlist_side* editor) {
    if (!editor || editor->is_jukebox()) return;
    playlist_side* queue = editor->other_side;
    if (!queue || queue == editor || !queue->is_jukebox()) return;
    if (ps.jump_entry.side != editor || !editor->is_song_index(ps.jump_entry.index)) return;
    if (editor->mode & SM_LIST_OPS)
        side_append_copy(*queue, editor->entries[static_cast<std::size_t>(ps.jump_entry.index)]);
    if (has_bits(cfg::PlayControl, PC_PLAYING) || (queue->mode & SM_LIST_OPS))
        request_refresh(RF_LISTS | RF_COUNTERS);
    ps.jump_entry = {};
}

namespace {

// The album key: the path without its last `drop` components; false when it has fewer.
bool album_of(std::string_view path, int drop, std::string_view& key) {
    // For "/m/a/x.mp3", drop 1 gives "/m/a", drop 2 "/m" and drop 3 an empty key; drop 4 fails.
    // The key is a view into `path` and lives no longer than it.
    std::size_t end = path.size();
    for (int i = 0; i < drop; ++i) {
        const auto p = path.find_last_of("/\\", end == 0 ? 0 : end - 1);
        if (end == 0) return false;
        if (p == std::string_view::npos) {
            // A relative name has no separator before its first component: "x.mp3" with drop 1 has
            // the empty key, with drop 2 it has too few components.
            if (i + 1 < drop) return false;
            end = 0;
        } else {
            end = p;
        }
    }
    key = path.substr(0, end);
    return true;
}

}  // namespace

// Returns the first song of the next or previous album, or -1. An album is a run of neighbouring
// songs with equal keys, so one that is split up in the list counts as several. `wrap` acts only
// on forward steps.
std::int32_t nav_album_step(const playlist_side& side, std::int32_t index, int step, int levels,
                            bool wrap) {
    if (!side.is_song_index(index) || (step != 1 && step != -1) || levels < 0) return -1;
    // Level 0 is the entry's own directory; higher levels cut that many components.
    const int drop = levels == 0 ? 1 : levels;
    auto key_at = [&](std::int32_t i, std::string_view& key) {
        return album_of(side.entries[static_cast<std::size_t>(i)].filename, drop, key);
    };
    std::string_view current;
    if (!key_at(index, current)) return -1;
    std::string_view k;
    if (step > 0) {
        for (std::int32_t i = index + 1; i <= side.last_index(); ++i) {
            if (!key_at(i, k)) return -1;
            if (k != current) return i;
        }
        return wrap ? side.first_song : -1;
    }
    // Going back takes two walks: to the last song of the previous album, then to its first. With
    // albums A A B B from index 3, the first walk stops at 1 and the second at 0.
    std::int32_t i = index - 1;
    for (; i >= side.first_song; --i) {
        if (!key_at(i, k)) return -1;
        if (k != current) break;
    }
    if (i < side.first_song) return -1;
    const std::string_view previous = k;
    while (i - 1 >= side.first_song) {
        std::string_view before;
        // A path too short for a key just ends the album here; in the walks above it makes the
        // whole step fail.
        if (!key_at(i - 1, before) || before != previous) break;
        --i;
    }
    return i;
}

}  // namespace korvane
