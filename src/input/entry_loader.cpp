// When entry information is loaded: all at start, in the background after a side was filled,
// the entries on screen, or each as the display draws it.
#include <algorithm>

#include "config/settings.h"
#include "drive/path.h"
#include "input/entry_info.h"
#include "platform/clock.h"
#include "playlist/sort_name.h"
#include "sched/messages.h"
#include "sched/timer.h"

namespace korvane {

namespace {

// Periodic, only while the playback cycle may sleep (decoding goes first), with the loader's
// mark. It runs at every tick while it has work: an entry that runs at every pass only would
// wait for something else to wake the thread that runs the timers.
constexpr std::uint32_t kLoaderFlags = TIMER_PERIODIC | TIMER_IDLE_ONLY | TIMER_MARK_800;
constexpr std::uint32_t kLoaderPeriodTicks = 1;

bool needs_loading(const playlist_entry& e) {
    if (e.is_special() || e.filetype != FT_UNEXAMINED) return false;
    // Information and texts from a list: only its time is counted.
    return !((e.infobits & EIB_INFO_KNOWN) &&
             (!e.tags[TAG_TITLE].empty() || !e.tags[TAG_ARTIST].empty()));
}

std::string shown_name(const playlist_entry& e) {
    const std::string artist = e.tags[TAG_ARTIST].str();
    const std::string title = e.tags[TAG_TITLE].str();
    if (!artist.empty() && !title.empty()) return artist + " - " + title;
    if (!title.empty()) return title;
    return std::string(path_file_name(e.filename));
}

// A side kept sorted gets its order once for a whole batch of loaded entries: moving each
// entry to its place as it comes would cost the side's length per entry.
void place_sorted(playlist_side& side) {
    if (!(side.mode & SM_SORTED)) return;
    const auto& less = entry_info().sorted_less;
    if (less) {
        side_sort(side, less);
        return;
    }
    side_sort(side, [](const playlist_entry& a, const playlist_entry& b) {
        return sort_text_compare(shown_name(a), shown_name(b)) < 0;
    });
}

bool side_alive(const playlist_state& ps, const playlist_side* side) {
    return std::any_of(ps.sides.begin(), ps.sides.end(),
                       [side](const auto& s) { return s.get() == side; });
}

bool has_range(const playlist_side* side) {
    return side && side->load_next >= 0;
}

playlist_side* loader_pick(playlist_state& ps, playlist_side* own) {
    if (side_alive(ps, own)) {
        if (has_range(own)) return own;
        if (side_alive(ps, own->other_side) && has_range(own->other_side)) return own->other_side;
    }
    for (const auto& s : ps.sides)
        if (has_range(s.get())) return s.get();
    return nullptr;
}

void loader_register(playlist_side& side) {
    entry_info_context& c = entry_info();
    if (c.loader_registered) return;
    if (timer_add(background_loader_entry, &side, kLoaderFlags, kLoaderPeriodTicks) >= 0) {
        c.loader_registered = true;
        c.loader_data = &side;
        c.loader_calls = 0;
    }
}

void range_done(playlist_state& ps, playlist_side& side) {
    entry_info_context& c = entry_info();
    place_sorted(side);
    side.load_first = side.load_next = side.load_last = -1;
    request_refresh(&side == ps.play_side ? (RF_LISTS | RF_COUNTERS) : RF_LISTS);
    clear_message(MSG_LINE_1);
    // Gone from the table before a waiter hears of the end.
    if (!loader_pick(ps, &side)) {
        timer_remove(background_loader_entry, c.loader_data);
        c.loader_registered = false;
    }
    {
        std::lock_guard lock(c.done_mutex);
        ++c.ranges_done;
    }
    c.done_cv.notify_all();
}

void loader_start(playlist_side& side, std::int32_t first, std::int32_t last) {
    side.load_first = first;
    side.load_next = first;
    side.load_last = last;
    loader_register(side);
}

// The play side was read anew: the song that plays is looked up in it again by its name (and,
// for a section of a file, its start), so that the next song follows on from it.
void find_playing_again(playlist_state& ps, playlist_side& side) {
    if (&side != ps.play_side || !ps.playing_entry || ps.playing_entry->filename.empty()) return;
    if (!ps.core.song_open || !ps.core.song_open()) return;
    const playlist_entry& playing = *ps.playing_entry;
    const playlist_entry* current = ps.new_entry.side == &side ? ps.new_entry.get() : nullptr;
    if (current && current->filename == playing.filename &&
        current->index_start == playing.index_start)
        return;
    for (std::int32_t i = side.first_song; i <= side.last_index(); ++i) {
        const playlist_entry& e = side.entries[static_cast<std::size_t>(i)];
        if (e.filename != playing.filename || e.index_start != playing.index_start) continue;
        ps.new_entry = {&side, i};
        side.cursor = i;
        random_history_push(side, i);
        return;
    }
}

bool esc_pressed() {
    if (const auto& own = entry_info().esc_pressed) return own();
    const auto& hooks = playlist_hooks_get();
    return hooks.esc_pressed && hooks.esc_pressed();
}

}  // namespace

void entry_info_bind(playlist_state& ps, input_frame& info_frame) {
    entry_info_context& c = entry_info();
    c.ps = &ps;
    c.frame = &info_frame;
    playlist_hooks_get().load_info = [](playlist_side& side, std::int32_t index) {
        return entry_load_now(side, index);
    };
    playlist_hooks_get().side_filled = [](playlist_side& side, std::int32_t first) {
        side_after_fill(side, first);
    };
    ps.core.info_file = []() -> std::optional<loaded_file_facts> {
        const entry_info_context& ctx = entry_info();
        if (!ctx.has_last_facts) return std::nullopt;
        return ctx.last_facts;
    };
}

void background_loader_entry(void* data) {
    entry_info_context& c = entry_info();
    playlist_state* ps = c.ps;
    auto* own = static_cast<playlist_side*>(data);
    if (!ps) {
        timer_remove(background_loader_entry, data);
        c.loader_registered = false;
        return;
    }
    // The sides are the user interface's; a song change holding them is waited for at the
    // next tick.
    std::unique_lock lock(ps->song_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    playlist_side* side = loader_pick(*ps, own);
    if (!side) {
        timer_remove(background_loader_entry, data);
        c.loader_registered = false;
        return;
    }
    int loaded = 0;
    const std::int32_t last = std::min(side->load_last, side->last_index());
    while (loaded < LOADER_BATCH && side->load_next >= 0 && side->load_next <= last) {
        const std::int32_t i = side->load_next++;
        playlist_entry& e = side->entries[static_cast<std::size_t>(i)];
        ++loaded;
        if (needs_loading(e)) {
            entry_load_now(*side, i);
        } else if ((e.infobits & EIB_INFO_KNOWN) && !(e.infobits & EIB_COUNTED)) {
            side->total_seconds += entry_counted_seconds(e);
            e.infobits |= EIB_COUNTED;
        }
    }
    ++c.loader_calls;
    request_refresh(RF_LISTS);
    const bool done = side->load_next < 0 || side->load_next > last;
    if (!done && get(cfg::Displaymode) != 0 &&
        (loaded < LOADER_BATCH || c.loader_calls % LOADER_MESSAGE_CALLS == 1)) {
        show_message(MSG_LINE_1, format_message("Loading file informations (%2d/%d)",
                                                side->load_next, side->count()));
        clear_message(MSG_LINE_2);
    }
    if (done) range_done(*ps, *side);
}

void background_loader_resume() {
    entry_info_context& c = entry_info();
    c.loader_registered = false;
    if (!c.ps) return;
    for (const auto& s : c.ps->sides)
        if (has_range(s.get())) {
            loader_register(*s);
            return;
        }
}

bool background_loader_wait(std::uint64_t ranges, std::uint32_t max_ms) {
    entry_info_context& c = entry_info();
    std::unique_lock lock(c.done_mutex);
    return c.done_cv.wait_for(lock, std::chrono::milliseconds(max_ms),
                              [&] { return c.ranges_done >= ranges; });
}

void side_after_fill(playlist_side& side, std::int32_t from_entry) {
    // A browser side read its directory anew: so is the directory's info list.
    if ((side.mode & SM_DIRECTORY) && !side.current_path.empty())
        info_lists_forget(side.current_path);
    place_sorted(side);
    if (playlist_state* owner = entry_info().ps) find_playing_again(*owner, side);
    side_total_time(side);
    const std::int32_t pli = get(cfg::Preloadinfo);
    if (pli == PLI_BACKGROUND && (side.mode & SM_LIST_OPS)) {
        std::int32_t first = std::max(from_entry, side.first_song);
        while (first <= side.last_index() &&
               !needs_loading(side.entries[static_cast<std::size_t>(first)]))
            ++first;
        if (first <= side.last_index()) loader_start(side, first, side.last_index());
    }
    const playlist_state* ps = entry_info().ps;
    request_refresh(ps && &side == ps->play_side ? (RF_LISTS | RF_COUNTERS) : RF_LISTS);
}

void side_load_visible(playlist_side& side, std::int32_t first, std::int32_t last) {
    if (!(side.mode & SM_LIST_OPS)) return;
    first = std::max(first, side.first_song);
    last = std::min(last, side.last_index());
    // Started only for entries that still need it: a range of loaded entries would make the
    // loader ask for a redraw that asks for the loader again.
    while (first <= last && !needs_loading(side.entries[static_cast<std::size_t>(first)])) ++first;
    while (last >= first && !needs_loading(side.entries[static_cast<std::size_t>(last)])) --last;
    if (first > last) return;
    if (has_range(&side) && side.load_next <= first && side.load_last >= last) return;
    loader_start(side, first, last);
}

void side_preload_all(playlist_state& ps) {
    const bool at_start = get(cfg::Preloadinfo) == PLI_AT_START;
    for (const auto& owned : ps.sides) {
        playlist_side& side = *owned;
        if (!(side.mode & SM_LIST_OPS)) continue;
        if (at_start) {
            const std::int32_t songs = side.song_count();
            for (std::int32_t i = side.first_song; i <= side.last_index(); ++i) {
                show_message(MSG_LINE_1, format_message("Preloading file informations (%2d/%d) ",
                                                        i - side.first_song + 1, songs));
                show_message(MSG_LINE_2, "(press ESC to terminate it)");
                if (esc_pressed()) break;
                if (needs_loading(side.entries[static_cast<std::size_t>(i)]))
                    entry_load_now(side, i);
            }
            clear_message(MSG_LINE_1);
            clear_message(MSG_LINE_2);
        }
        side_after_fill(side, side.first_song);
    }
    if (at_start) put(cfg::Preloadinfo, PLI_ON_SCREEN);
}

}  // namespace korvane
