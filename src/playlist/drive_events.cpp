// What the drive handlers report about their listings reaches the sides that show them.
#include "config/settings.h"
#include "playlist/playlist.h"
#include "playlist/playlist_internal.h"
#include "sched/messages.h"

namespace korvane {

namespace {

// The state whose sides receive the events. While it is null both receivers answer PL_ERR_NO_MATCH
// to events they know.
playlist_state* g_bound = nullptr;

// Tag events are accepted by range, with both ends tested: apply_to_entry subtracts DRVEV_TAG_BASE
// from whatever is not listed here, so an unlisted event below the base would wrap.
bool known_event(std::uint32_t ev) {
    switch (ev) {
        case DRVEV_LIST_CHANGED:
        case DRVEV_RELOAD_LIST:
        case DRVEV_ENTRY_CHANGED:
        case DRVEV_ENTRY_ADD:
        case DRVEV_ENTRY_ADD_IN_DIR:
        case DRVEV_ENTRY_REMOVE:
        case DRVEV_ENTRY_RENAME:
        case DRVEV_ENTRY_SIZE:
        case DRVEV_ENTRY_LENGTH:
        case DRVEV_ENTRY_POSITION:
            return true;
        default:
            return ev >= DRVEV_TAG_BASE && ev <= DRVEV_TAG_LAST;
    }
}

// Cuts at the last separator of either kind, so "C:/Music/a.mp3" gives "C:/Music" and "C:/a.mp3"
// gives "C:". A name without a separator gives an empty directory.
std::string_view dir_of(std::string_view path) {
    const auto p = path.find_last_of("/\\");
    return p == std::string_view::npos ? std::string_view{} : path.substr(0, p);
}

// Trailing separators do not count, so "C:/" equals the "C:" that dir_of gives; a lone "/" is
// kept. The rest is compared byte for byte, including case and the kind of separator.
bool same_dir(std::string_view a, std::string_view b) {
    while (a.size() > 1 && (a.back() == '/' || a.back() == '\\')) a.remove_suffix(1);
    while (b.size() > 1 && (b.back() == '/' || b.back() == '\\')) b.remove_suffix(1);
    return a == b;
}

// An empty name matches nothing, even when the playing record has no filename itself.
bool is_playing_name(const playlist_state& ps, std::string_view name) {
    return ps.playing_entry && !name.empty() && ps.playing_entry->filename == name;
}

// Applies an entry event to one entry (in a side, or the core's playing record).
void apply_to_entry(playlist_state& ps, playlist_side* side, std::int32_t index, playlist_entry& e,
                    bool playing, std::uint32_t event, const drive_event_arg& arg) {
    // With a null side, `e` is the playing record and `index` is -1, so every use of `index`
    // depends on the side being there. Reloading and removing then do nothing.
    switch (event) {
        case DRVEV_ENTRY_CHANGED:
            if (side) detail::load_entry_info(*side, index);
            break;
        case DRVEV_ENTRY_REMOVE:
            // `e` refers into the side's array, so it must not be used once the entry is deleted.
            if (side) side_delete_entry(*side, index);
            break;
        case DRVEV_ENTRY_RENAME:
            if (!arg.text.empty() && arg.text != e.filename) {
                if (side)
                    side_set_filename(*side, index, arg.text);
                else
                    e.filename = arg.text.substr(0, std::min(arg.text.size(), PATH_BYTES - 1));
            }
            break;
        case DRVEV_ENTRY_SIZE:
            // A negative number leaves the old size as it is.
            if (arg.number >= 0) e.file_size = static_cast<std::uint64_t>(arg.number);
            break;
        case DRVEV_ENTRY_LENGTH:
            // play_time holds 32 bits. Without the upper bound a reported 4294967296 would be
            // stored as 0.
            if (arg.number >= 0 && arg.number <= UINT32_MAX) {
                e.play_time = static_cast<std::uint32_t>(arg.number);
                if (playing) {
                    // The playing record is separate from the side's entry and needs the new
                    // length too. When `e` is that record, this merely assigns it to itself.
                    if (ps.playing_entry) ps.playing_entry->play_time = e.play_time;
                    if (const auto& h = playlist_hooks_get().set_playing_length) h(ps, e.play_time);
                }
            }
            break;
        case DRVEV_ENTRY_POSITION:
            // A position belongs to playback and not to the entry: nothing is stored, and a report
            // for an entry that is not playing is dropped.
            if (playing && arg.number >= 0 && arg.number <= UINT32_MAX)
                if (const auto& h = playlist_hooks_get().set_playing_position)
                    h(ps, static_cast<std::uint32_t>(arg.number));
            break;
        default: {  // tags
            if (!has_bits(cfg::LoadID3tag, LT_STREAM_TAGS)) break;
            const int tag = static_cast<int>(event - DRVEV_TAG_BASE);
            // The event range may reach beyond the tags an entry has room for; the number is
            // checked before it indexes the array.
            if (tag >= TAG_COUNT) break;
            if (tag == TAG_TITLE && e.is_special())
                break;  // a stream title never renames a special entry
            if (side)
                side_set_tag(*side, index, tag, arg.text);
            else
                e.tags[static_cast<std::size_t>(tag)] =
                    arg.text.substr(0, std::min(arg.text.size(), DYNAMIC_TAG_BYTES - 1));
            // Copied from the entry rather than from the event's text, so that the playing record
            // holds exactly what side_set_tag stored.
            if (playing && side && ps.playing_entry)
                ps.playing_entry->tags[static_cast<std::size_t>(tag)] =
                    side->entries[static_cast<std::size_t>(index)]
                        .tags[static_cast<std::size_t>(tag)];
            request_refresh(RF_TITLE | RF_FORMAT | RF_LISTS);
            break;
        }
    }
}

int side_event(playlist_state& ps, playlist_side& side, std::uint32_t event, std::string_view name,
               const drive_event_arg& arg) {
    const auto& hooks = playlist_hooks_get();
    // Events about the whole listing and additions are finished inside this switch. The others
    // name an existing entry and go on to the search below.
    switch (event) {
        case DRVEV_LIST_CHANGED:
            // Only the editor side is marked for a reload; for the other sides this event does no
            // more than request a redraw.
            if (&side == ps.editor_side) side.state |= SS_RELOAD;
            request_refresh(RF_LISTS);
            return 0;
        case DRVEV_RELOAD_LIST:
            if (hooks.reload_side) hooks.reload_side(ps, side);
            // Cleared after the reload, so that a mark left by an earlier DRVEV_LIST_CHANGED does
            // not outlive it.
            side.state &= ~static_cast<std::uint32_t>(SS_RELOAD);
            request_refresh(RF_LISTS | RF_COUNTERS);
            return 0;
        case DRVEV_ENTRY_ADD_IN_DIR:
            // An open sub-list shows something other than the directory, so the new file is not
            // added there. A side that passes continues as for a plain addition.
            if ((side.state & SS_SUBLIST_OPEN) || !same_dir(dir_of(name), side.current_path))
                return PL_ERR_NO_MATCH;
            [[fallthrough]];
        case DRVEV_ENTRY_ADD: {
            const std::int32_t i = side_append(side);
            if (i < 0) return i;
            // An entry that could not get its name is taken out again, so that no nameless one
            // stays in the list.
            if (side_set_filename(side, i, name) < 0) {
                side_delete_entry(side, i);
                return PL_ERR_NOMEM;
            }
            // The playing song had no place in the list and now appears in it: new_entry is tied
            // to the added entry, which also goes into the random history. Its info is not loaded
            // here.
            if (&side == ps.play_side && !ps.new_entry.in_songs() && is_playing_name(ps, name)) {
                ps.new_entry = {&side, i};
                random_history_push(side, i);
            } else {
                detail::load_entry_info(side, i);
            }
            request_refresh(RF_LISTS | RF_COUNTERS);
            return 0;
        }
        default:
            break;
    }
    std::int32_t index = -1;
    // The next entry is tried first, which settles the choice when several entries share the name.
    // With the name at 3 and 7 and next_entry at 7, the search alone could give the other one.
    if (ps.next_entry.side == &side && ps.next_entry.in_songs() &&
        side.entries[static_cast<std::size_t>(ps.next_entry.index)].filename == name)
        index = ps.next_entry.index;
    // A drive that has just added an entry reports its texts next: the last entry is the one
    // meant (also when an earlier one has the same name), and is found without a search.
    if (index < 0 && side.count() > 0 && side.entries.back().filename == name)
        index = side.count() - 1;
    if (index < 0) index = side_find_name(side, name);
    if (index >= 0) {
        // The name alone is not enough: a second entry with the playing file's name must not pass
        // its length or position on to the player. Hence the reference has to match as well.
        const bool playing = &side == ps.play_side && ps.new_entry == entry_ref{&side, index} &&
                             is_playing_name(ps, name);
        apply_to_entry(ps, &side, index, side.entries[static_cast<std::size_t>(index)], playing,
                       event, arg);
        request_refresh(RF_LISTS);
        return 0;
    }
    // The side has no entry of that name, but the playing record may still carry it, for instance
    // after its entry left the list. Lengths, positions and tags then go to the record alone.
    if (is_playing_name(ps, name)) {
        apply_to_entry(ps, nullptr, -1, *ps.playing_entry, true, event, arg);
        return 0;
    }
    return PL_ERR_NO_MATCH;
}

}  // namespace

// Passing null detaches the state; later events then find no receiver.
void drive_event_bind(playlist_state* ps) {
    g_bound = ps;
}

int drive_event_receiver(mounted_drive* value, std::uint32_t event, std::string_view name,
                         const drive_event_arg& argument) {
    // Unknown events are turned down before the lock is taken.
    if (!known_event(event)) return PL_ERR_UNKNOWN_EVENT;
    playlist_state* ps = g_bound;
    if (!ps) return PL_ERR_NO_MATCH;
    // A drive handler reports from wherever it notices the change: the entry references
    // change under the lock every user of them holds.
    std::lock_guard lock(ps->song_mutex);
    bool acted = false;
    // Removal and additions change the array; walk by index over a stable list of sides.
    for (std::size_t i = 0; i < ps->sides.size(); ++i) {
        playlist_side& side = *ps->sides[i];
        // A null drive is no filter: the event is then offered to the browser sides of all drives.
        if (value && side.drive != value) continue;
        if (!(side.mode & SM_DIRECTORY)) continue;
        if (side_event(*ps, side, event, name, argument) == 0) acted = true;
    }
    // One side that acted is enough for success; the error codes of the others are not passed on.
    return acted ? 0 : PL_ERR_NO_MATCH;
}

int stream_event_receiver(mounted_drive*, std::uint32_t event, std::string_view name,
                          const drive_event_arg& argument) {
    // A stream reports only tags here. The drive is ignored, since the text can only concern the
    // song that is playing.
    if (event < DRVEV_TAG_BASE || event > DRVEV_TAG_LAST) return PL_ERR_UNKNOWN_EVENT;
    playlist_state* ps = g_bound;
    if (!ps) return PL_ERR_NO_MATCH;
    std::lock_guard lock(ps->song_mutex);
    if (!is_playing_name(*ps, name)) return PL_ERR_NO_MATCH;
    playlist_side* side = ps->new_entry.side;
    const std::int32_t index = ps->new_entry.index;
    // new_entry may by now refer to an entry with another name. The name is compared again, and on
    // a mismatch only the playing record takes the tag.
    if (side && ps->new_entry.in_songs() &&
        side->entries[static_cast<std::size_t>(index)].filename == name) {
        apply_to_entry(*ps, side, index, side->entries[static_cast<std::size_t>(index)], true,
                       event, argument);
        request_refresh(RF_LISTS);
    } else {
        apply_to_entry(*ps, nullptr, -1, *ps->playing_entry, true, event, argument);
    }
    return 0;
}

}  // namespace korvane
