// Reading a drive's directory into a side and moving through the directories.
#include "playlist/browse.h"

#include <algorithm>

#include "config/settings.h"
#include "drive/drive.h"
#include "drive/path.h"
#include "playlist/list_formats/list_formats.h"
#include "playlist/playlist_internal.h"
#include "playlist/sort.h"
#include "sched/messages.h"

namespace korvane {

namespace {

constexpr std::size_t SLOT_LABEL_SHOWN = 16;
constexpr std::uint32_t SKIPPED_FILE_ATTRS = DA_DIRECTORY | DA_VOLUME_LABEL;
// A browser takes part in list operations: its files go to a list or queue beside it.
constexpr std::uint32_t BROWSER_MODE = SM_DIRECTORY | SM_LIST_OPS;
constexpr std::string_view ALL_NAMES = "*.*";
constexpr std::string_view PARENT_NAME = "..";

// Such a drive's listing keeps the order it arrived in, and its file names are stored as given,
// without the directory in front.
bool own_order(const playlist_side& side) {
    return (drv_get_handler_flags(side.drive) & DHF_OWN_ORDER) != 0;
}

// Without an owner or a callback to ask, every name counts as playable, so nothing is hidden.
bool playable(const playlist_side& side, std::string_view name) {
    const playlist_state* ps = side.owner;
    return !ps || !ps->core.is_playable || ps->core.is_playable(name);
}

// Adds a slash only where one is lacking: "/music" and "a" give "/music/a", "/" and "a" give "/a".
// An empty directory also gives "/a".
std::string joined(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

// An entry with a name and a title; its index, or -1 when it could not be stored.
std::int32_t add_special(playlist_side& side, std::uint32_t type, std::string_view name,
                         std::string_view title) {
    // The entry has to exist before it can be named; if the name is refused it is deleted again,
    // so no nameless entry stays in the list.
    const std::int32_t idx = side_append(side);
    if (idx < 0) return -1;
    if (side_set_filename(side, idx, name) <= 0) {
        side_delete_entry(side, idx);
        return -1;
    }
    side_set_tag(side, idx, TAG_TITLE, title);
    if (playlist_entry* e = side.at(idx)) {
        e->filetype = type;
        e->drive = side.drive;
    }
    return idx;
}

// Finds the slot by the address of the drive object inside it, so a pointer to a copy would give
// -1.
int slot_of(const mounted_drive* drive) {
    if (!drive) return -1;
    for (int i = 0; i < DRIVE_SLOTS; ++i)
        if (const drive_slot* s = drv_slot_info(i); s && &s->drive == drive) return i;
    return -1;
}

// Counts the special entries at the front and stops at the first file, so they must already be in
// front. In a list without files, first_song equals count().
void set_first_song(playlist_side& side) {
    std::int32_t i = 0;
    while (i < side.count() && side.entries[static_cast<std::size_t>(i)].is_special()) ++i;
    side.first_song = i;
}

// The root of a slot: the mapped directory of a letter, "N:/" of a virtual drive.
std::string slot_root(int index, std::string_view path) {
    if (index >= DRIVE_VIRTUAL_FIRST) return drive_name(index) + "/";
    std::string out;
    // A letter without a usable mapping, or an index of -1, falls through to the root derived from
    // the path.
    if (index >= 0 &&
        path_to_native(drive_name(index) + "/", drv_current_drive_map(), out) == PATH_OK)
        return out;
    std::string root(path_drive_root(path));
    root.push_back('/');
    return root;
}

// The last test compares without trailing slashes: a slot root of "/mnt/d/" matches the current
// path "/mnt/d". A lone "/" is kept.
bool at_root(const playlist_side& side) {
    if (side.current_path.empty()) return true;
    if (drv_is_root(side.drive, side.current_path)) return true;
    std::string root = slot_root(side.drive_index, side.current_path);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root == side.current_path;
}

// The drive may come back null; the index is stored all the same.
void take_slot(playlist_side& side, int index) {
    side.drive_index = index;
    side.drive = drv_slot_get(index);
}

}  // namespace

browse_hooks& browse_hooks_get() {
    static browse_hooks hooks;
    return hooks;
}

std::string_view drive_type_label(int type, int slot_index) {
    switch (type) {
        case DT_CDROM:
            return "<CD_ROM>";
        case DT_REMOVABLE:
            return slot_index < DRIVE_C ? "<FLOPPY>" : "<REMOVABLE>";
        case DT_REMOTE:
            return "<NETWRK>";
        case DT_RAMDISK:
            return "<RAMDISK>";
        default:
            return "<DRIVE>";
    }
}

// A negative last means up to the highest slot. Returns how many entries were added, which is
// fewer than the drives found if the list takes no more.
int browse_add_drives(playlist_side& side, int first, int last) {
    if (drv_slot_unscanned() != 0) drv_scan_drives();
    if (last < 0) last = drv_slot_highest();
    int added = 0;
    for (int i = std::max(first, 0); i <= last && i < DRIVE_SLOTS; ++i) {
        const drive_slot* s = drv_slot_info(i);
        if (!s || s->type == DT_NONE) continue;
        std::string name = drive_name(i);
        if (!s->label.empty()) name += "  " + s->label.substr(0, SLOT_LABEL_SHOWN);
        const std::int32_t idx = add_special(side, FT_DRIVE, name, drive_type_label(s->type, i));
        if (idx < 0) break;
        // add_special() stored the side's own drive. The entry needs the drive it stands for,
        // because browse_enter() finds the slot through this pointer.
        side.entries[static_cast<std::size_t>(idx)].drive = drv_slot_get(i);
        ++added;
    }
    return added;
}

// Returns the number of entries added, the parent's included, or -1 if the search could not start.
// In that case a parent entry added before it stays.
int browse_read_dirs(playlist_side& side) {
    int added = 0;
    if (!at_root(side)) {
        // The parent's entry goes again when its name does not fit.
        if (add_special(side, FT_UP_DIR, joined(side.current_path, PARENT_NAME),
                        entry_type_label(FT_UP_DIR)) >= 0)
            ++added;
    }
    drive_search s;
    if (s.first(side.drive, joined(side.current_path, ALL_NAMES), DA_DIRECTORY) != 0) return -1;
    do {
        const drive_find_data& e = s.entry();
        // The search can hand over more than subdirectories, and "." and ".." would lead nowhere
        // new: the parent already has its own entry above.
        if (!(e.attributes & DA_DIRECTORY) || e.name.empty() || e.name == "." ||
            e.name == PARENT_NAME)
            continue;
        const std::int32_t idx = add_special(side, FT_SUB_DIR, joined(side.current_path, e.name),
                                             entry_type_label(FT_SUB_DIR));
        if (idx < 0) break;
        side.entries[static_cast<std::size_t>(idx)].file_date = e.date_time;
        ++added;
    } while (s.next() == 0);
    return added;
}

// False means the search could not start. A directory whose files were all filtered out still
// gives true.
bool browse_read_files(playlist_side& side) {
    drive_search s;
    if (s.first(side.drive, joined(side.current_path, ALL_NAMES), 0) != 0) return false;
    const bool all_files = has_bits(cfg::Desktopmode, DK_ALL_FILES) || own_order(side);
    // Set for the length of the loop. The loop is left by its end or by break, never by return, so
    // the flag is cleared in either case.
    side.mode |= LIST_SM_READING;
    do {
        const drive_find_data& e = s.entry();
        if ((e.attributes & SKIPPED_FILE_ATTRS) || e.name.empty()) continue;
        const std::string name = own_order(side) ? e.name : joined(side.current_path, e.name);
        // A playlist file is shown even if the player could not play it as a song.
        const bool list = list_is_playlist(side, name);
        if (!all_files && !list && !playable(side, name)) continue;
        const std::int32_t idx = side_append(side);
        // A full list ends the reading, while a name that cannot be stored costs just that one
        // file.
        if (idx < 0) break;
        if (side_set_filename(side, idx, name) <= 0) {
            side_delete_entry(side, idx);
            continue;
        }
        playlist_entry& pe = side.entries[static_cast<std::size_t>(idx)];
        // A negative size becomes 0; converted directly, -1 would turn into 18446744073709551615.
        pe.file_size = static_cast<std::uint64_t>(std::max<std::int64_t>(e.size, 0));
        pe.file_date = e.date_time;
        pe.drive = side.drive;
        if (list) list_mark_playlist_entry(side, idx, name);
    } while (s.next() == 0);
    side.mode &= ~LIST_SM_READING;
    return true;
}

// The entries are moved directly in the vector, so references to positions are captured before and
// restored after. first_song is set before side_sort() because it marks the border between the two
// parts.
void browse_sort(playlist_side& side) {
    // The listing comes in the order the drive gave it: the special entries go in front
    // first, then the side's sort orders them and the files, each part on its own.
    const auto snap = detail::side_refs_capture(side);
    std::stable_partition(side.entries.begin(), side.entries.end(),
                          [](const playlist_entry& e) { return e.is_special(); });
    detail::side_refs_restore(side, snap);
    set_first_song(side);
    side_sort(side);
}

// Takes the first match. Without one the cursor stays on entry 0.
void browse_cursor_to(playlist_side& side, std::string_view name) {
    side.cursor = 0;
    for (std::int32_t i = 0; i < side.count(); ++i) {
        if (path_equal(side.entries[static_cast<std::size_t>(i)].filename, name)) {
            side.cursor = i;
            return;
        }
    }
}

namespace {

void note_filled(playlist_side& side) {
    if (const auto& filled = playlist_hooks_get().side_filled) filled(side, 0);
}

}  // namespace

// Fills the side from scratch: the drives if they are to be shown, then the directories, then the
// files. With a sub-list open, the top list is loaded instead and no directory is read. Returns 1,
// or 0 when the reading failed.
int browse_reload(playlist_side& side) {
    side_clear(side);
    if (side.sublist_depth > 0) {
        const bool loaded = sublist_load_top(side) >= 0;
        note_filled(side);
        return loaded ? 1 : 0;
    }
    if (!side.drive) take_slot(side, side.drive_index);
    if (has_bits(cfg::Desktopmode, DK_SHOW_DRIVES)) browse_add_drives(side, DRIVE_C, -1);
    // Either search may fail alone without an error; the message below needs both to fail.
    const int dirs = browse_read_dirs(side);
    const bool files = browse_read_files(side);
    if (!own_order(side)) browse_sort(side);
    // Needed here for drives with their own order, for which browse_sort() was skipped.
    set_first_song(side);
    side.cursor = 0;
    side.state &= ~SS_RELOAD;
    // The entries have just been replaced, so an index made for the old ones no longer fits.
    random_index_invalidate(side);
    note_filled(side);
    // A drive that fills its listings itself may have nothing yet (a directory still being
    // downloaded sends its entries as they come): that is no failure to read.
    if (dirs < 0 && !files && !own_order(side)) {
        // What was read stays (the parent, the drives): the user can go elsewhere.
        show_message(MSG_TIMED, "Couldn't read directory!\n" + path_display(side.current_path));
        return 0;
    }
    return 1;
}

// The path is checked and the drive moved before any field of the side changes, so a return of 0
// leaves the side as it was. 1 means the side moved, even if the listing could not be read
// afterwards.
int browse_change_dir(playlist_side& side, std::string_view path) {
    if (path.empty() || !path_fits(path)) return 0;
    int index = path_drive_index(path);
    // Every letter of the local disk shares one name space: a native path stays on the
    // side's letter.
    if (!path.empty() && path.front() == '/' && side.drive_index >= 0 &&
        side.drive_index < DRIVE_LETTERS && drv_slot_get(side.drive_index))
        index = side.drive_index;
    // On the same slot the side keeps the drive it already holds.
    mounted_drive* drive =
        index == side.drive_index && side.drive ? side.drive : drv_slot_get(index);
    if (!drive || drv_is_directory(drive, path) != 1) return 0;
    if (drv_chdir(drive, path) < 0) return 0;
    side.drive = drive;
    side.drive_index = index;
    // The drive is asked for its own form of the directory; the given path is stored only when it
    // has no answer.
    std::string now;
    if (drv_slot_current_dir(drive, now) == 0 && !now.empty())
        side.current_path = now;
    else
        side.current_path.assign(path);
    // "/music/" is stored as "/music", so that joins and comparisons agree. A root keeps its
    // slash.
    while (side.current_path.size() > 1 && side.current_path.back() == '/' &&
           !path_is_root(side.current_path))
        side.current_path.pop_back();
    side.mode = BROWSER_MODE | (side.mode & SM_LIST_OPS);
    side.list_stack[0] = side.current_path;
    browse_reload(side);
    return 1;
}

// Works out a target directory for the kind of entry and lets browse_change_dir() go there. The
// names are copied into local strings because the reload clears the entries, after which e must
// not be used.
int browse_enter(playlist_side& side, std::uint32_t type) {
    const playlist_entry* e = side.at(side.cursor);
    std::string target, cursor_name;
    switch (type) {
        case FT_DRIVE: {
            if (!e || e->filetype != FT_DRIVE) return 0;
            const int index = slot_of(e->drive);
            if (index < 0) return 0;
            // Taken before the index changes: it names the drive the cursor is to rest on
            // afterwards.
            const std::string before = drive_name(side.drive_index);
            mounted_drive* drive = drv_slot_get(index);
            if (!drive) return 0;
            target = drive->current_dir;
            if (target.empty() && drv_slot_current_dir(drive, target) != 0) return 0;
            // Set before the change of directory, because browse_change_dir() keeps a native path
            // on the letter the side has at that time. Otherwise the side would stay on the old
            // letter.
            side.drive = drive;
            side.drive_index = index;
            if (browse_change_dir(side, target) != 1) return 0;
            for (std::int32_t i = 0; i < side.count(); ++i) {
                const playlist_entry& d = side.entries[static_cast<std::size_t>(i)];
                // Only the beginning is compared, as a volume label may follow the drive's name.
                // If drives are not listed, the cursor stays at the top.
                if (d.filetype == FT_DRIVE && std::string_view(d.filename).starts_with(before)) {
                    side.cursor = i;
                    break;
                }
            }
            return 1;
        }
        case FT_UP_DIR: {
            if (path_parent(side.current_path, target) != PATH_OK) return 0;
            // Going up from "/music/rock" puts the cursor on "/music/rock" within "/music".
            cursor_name = side.current_path;
            break;
        }
        case FT_SUB_DIR: {
            if (!e || e->filetype != FT_SUB_DIR) return 0;
            target = e->filename;
            cursor_name = joined(e->filename, PARENT_NAME);
            break;
        }
        case BROWSE_ROOT:
            target = slot_root(side.drive_index, side.current_path);
            break;
        default:
            return 0;
    }
    // After entering a subdirectory the parent's name is built from the side's new path, since the
    // drive may report another form than the target had.
    if (browse_change_dir(side, target) != 1) return 0;
    // The cursor comes back to where the user came from.
    if (type == FT_SUB_DIR)
        browse_cursor_to(side, joined(side.current_path, PARENT_NAME));
    else if (!cursor_name.empty())
        browse_cursor_to(side, cursor_name);
    return 1;
}

// Goes up, which leaves the cursor on the directory just left, and walks from there to the next
// subdirectory in the direction of step. A step of 0 is not allowed: on an entry of another type
// the loop would not end.
int browse_sibling_dir(playlist_side& side, int step) {
    const std::string left = side.current_path;
    if (browse_enter(side, FT_UP_DIR) != 1) return 0;
    std::int32_t i = side.cursor;
    for (i += step; i >= 0 && i < side.count(); i += step) {
        if (side.entries[static_cast<std::size_t>(i)].filetype != FT_SUB_DIR) continue;
        side.cursor = i;
        return browse_enter(side, FT_SUB_DIR);
    }
    // None further: back into the directory the step started from.
    browse_cursor_to(side, left);
    // This is the result of going back in, so 1 does not prove that another directory was reached.
    return browse_enter(side, FT_SUB_DIR);
}

// A request that is not special returns the side untouched. Opening a list may show it on another
// side or give null, so callers must go on with the returned side.
playlist_side* browse_open_special(playlist_side& side, std::uint32_t request) {
    if ((request & FT_SPECIAL_MASK) != FT_SPECIAL) return &side;
    playlist_side* shown = &side;
    if (request & BROWSE_LIST_BIT)
        shown = sublist_enter(side, request);
    else
        browse_enter(side, request);
    // Scrolls up if the cursor lies above the window: with first_shown 10 and cursor 3 the window
    // starts at 3.
    if (shown) shown->first_shown = std::min(shown->first_shown, shown->cursor);
    request_refresh(RF_LISTS | RF_BROWSER_FRAME | RF_COUNTERS);
    return shown;
}

// ---- the drive choice --------------------------------------------------------------------

std::vector<drive_choice> browse_drive_choices(const playlist_side& side) {
    drv_scan_drives();
    std::vector<drive_choice> out;
    for (int i = 0; i < DRIVE_SLOTS; ++i) {
        const drive_slot* s = drv_slot_info(i);
        if (!s || s->type == DT_NONE) continue;
        std::string label = s->label.empty() ? std::string(drive_type_label(s->type, i)) : s->label;
        // Pads short labels to nine characters: "<DRIVE>" gets two spaces, "<REMOVABLE>" with
        // eleven stays as it is.
        label.resize(std::max<std::size_t>(label.size(), 9), ' ');
        const std::string name = drive_name(i);
        // The first character of the drive's name is the key that is later handed to
        // browse_drive_key().
        out.push_back({" " + name + " " + label + " ", name[0]});
    }
    const playlist_side* other = side.other_side;
    // The list choices need a neighbour that takes part in list operations; the jukebox is left
    // out if this side is one already.
    if (other && (other->mode & SM_LIST_OPS)) {
        if (!side.is_jukebox()) out.push_back({" 8: jukebox  ", DRIVE_KEY_JUKEBOX});
        out.push_back({" 9: playlist ", DRIVE_KEY_PLAYLIST});
    }
    return out;
}

namespace {

// "[sub-list]" entries of a side open in place only beside a list that is no browser; beside
// one they open into the list side.
void retype_lists(playlist_side* side, std::uint32_t from, std::uint32_t to) {
    if (!side) return;
    for (std::int32_t i = 0; i < side->count(); ++i) {
        playlist_entry& e = side->entries[static_cast<std::size_t>(i)];
        if (e.filetype != from) continue;
        // Type and title change together, because the title is the label of the type.
        e.filetype = to;
        side_set_tag(*side, i, TAG_TITLE, entry_type_label(to));
    }
}

// A side that is already a plain list keeps its entries. The lists on the other side are retyped
// in both cases, as they no longer stand beside a browser.
void leave_browser(playlist_side& side) {
    if (side.mode & SM_DIRECTORY) {
        side.mode = 0;
        side.sublist_depth = 0;
        side.state &= ~SS_SUBLIST_OPEN;
        side_clear(side);
        side.current_path.clear();
        side.list_name.clear();
    }
    retype_lists(side.other_side, FT_SUB_LIST, FT_PLAYLIST);
}

}  // namespace

// Returns 1 when the side was switched, 0 when the drive or its directory could not be opened and
// -1 when the key names no drive. Letters count from 'A', so 'c' gives slot 2; '3' gives the
// fourth virtual drive.
int browse_drive_key(playlist_side& side, char key) {
    playlist_state* ps = side.owner;
    if (key == DRIVE_KEY_JUKEBOX) {
        // Read first, because leave_browser() clears the mode.
        const bool was_browser = (side.mode & SM_DIRECTORY) != 0;
        leave_browser(side);
        side.state |= SS_JUKEBOX | SS_CHANGED;
        if (was_browser && ps && ps->play_side == &side) {
            // Both referred to the listing that was just cleared. The new position is one before
            // the first song.
            ps->next_entry = {};
            ps->new_entry = {&side, side.first_song - 1};
        }
        return 1;
    }
    if (key == DRIVE_KEY_PLAYLIST) {
        leave_browser(side);
        side.state &= ~SS_JUKEBOX;
        return 1;
    }
    if (key >= 'a' && key <= 'z') key = static_cast<char>(key - 'a' + 'A');
    int index = -1;
    if (key >= 'A' && key <= 'Z') index = key - 'A';
    if (key >= '0' && key <= '7') index = DRIVE_VIRTUAL_FIRST + (key - '0');
    const drive_slot* slot = drv_slot_info(index);
    if (!slot || slot->type == DT_NONE) return -1;
    const bool was_browser = (side.mode & SM_DIRECTORY) != 0;
    std::string path;
    const playlist_side* other = side.other_side;
    mounted_drive* drive = nullptr;
    // The directory comes from the other side if that browses the same drive, so both show the
    // same place. Next comes the drive's stored directory; a browser already on this drive keeps
    // its own and is read again.
    if (other && (other->mode & SM_DIRECTORY) && other->drive_index == index && other->drive) {
        drive = other->drive;
        path = other->current_path;
    } else if (index != side.drive_index || side.current_path.empty() || !was_browser) {
        drive = drv_slot_get(index);
        if (!drive) return 0;
        path = drive->current_dir;
        if (path.empty()) drv_slot_current_dir(drive, path);
    } else {
        drive = side.drive;
        path = side.current_path;
    }
    // Tested before the side changes, so a list is not given up for a directory that cannot be
    // opened.
    if (drive && !path.empty() && drv_is_directory(drive, path) == 1) {
        // A side that becomes a browser starts with no state of its own.
        side.state = was_browser ? side.state & ~(SS_JUKEBOX | SS_SUBLIST_OPEN) : 0;
        side.sublist_depth = 0;
        side.drive = drive;
        side.drive_index = index;
        // Must come before the mode is overwritten in meaning only for a side that was a list; a
        // browser's neighbour already has the right types.
        if (!was_browser) retype_lists(side.other_side, FT_PLAYLIST, FT_SUB_LIST);
        side.mode = BROWSER_MODE;
        return browse_change_dir(side, path);
    }
    // The drive's stored directory is gone: it starts again from its root.
    if (drive) drv_chdir(drive, slot_root(index, path));
    // The side itself stays as it was; only the drive has moved.
    return 0;
}

// ---- making directories ------------------------------------------------------------------

bool browse_may_make_dir(const playlist_side& side) {
    // With a sub-list open the side shows the list's entries, not those of current_path, so a new
    // directory would have no place in it.
    return (side.mode & SM_DIRECTORY) && side.sublist_depth == 0 &&
           !(side.state & SS_SUBLIST_OPEN) &&
           !(drv_get_handler_flags(side.drive) & DHF_READ_ONLY) && !side.current_path.empty();
}

// Creates the directory and adds it to the sides that show its parent, without reading them again.
// full holds the joined path once the name was accepted, also for exists; on a refusal it is
// empty.
make_dir_result browse_make_dir(playlist_state& ps, playlist_side& side, std::string_view name,
                                std::string& full) {
    full.clear();
    if (!browse_may_make_dir(side)) return make_dir_result::refused;
    if (name.empty() || path_join(side.current_path, name, full) != PATH_OK)
        return make_dir_result::failed;
    if (drv_is_directory(side.drive, full) == 1) return make_dir_result::exists;
    if (drv_mkdir(side.drive, full) < 0) return make_dir_result::failed;
    std::string dir;
    // The parent is taken from the full path, so sides are matched by the directory that really
    // holds the new one.
    if (path_parent(full, dir) != PATH_OK) dir = side.current_path;
    for (auto& s : ps.sides) {
        if (!(s->mode & SM_DIRECTORY) || s->sublist_depth > 0 || !path_equal(s->current_path, dir))
            continue;
        const std::int32_t idx = add_special(*s, FT_SUB_DIR, full, entry_type_label(FT_SUB_DIR));
        // The directory exists on the drive even if a side has no room for its entry, so the
        // result is still made.
        if (idx < 0) continue;
        if (!own_order(*s)) browse_sort(*s);
        set_first_song(*s);
        // Sorting has moved the new entry, so it is looked up by name rather than by idx.
        browse_cursor_to(*s, full);
    }
    return make_dir_result::made;
}

}  // namespace korvane
