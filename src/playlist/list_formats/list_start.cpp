// Wildcard paths and the start arguments that fill the list side.
#include <algorithm>

#include "config/cmdline.h"
#include "config/config.h"
#include "config/settings.h"
#include "drive/dir_scan.h"
#include "platform/clock.h"
#include "playlist/list_formats/list_internal.h"
#include "playlist/sort_name.h"
#include "sched/exit_table.h"
#include "sched/messages.h"

namespace korvane {
namespace {


bool esc_pressed() {
    const auto& hooks = playlist_hooks_get();
    return hooks.esc_pressed && hooks.esc_pressed();
}

bool playable(const playlist_side& side, std::string_view filename) {
    const playlist_state* ps = side.owner;
    return !ps || !ps->core.is_playable || ps->core.is_playable(filename);
}

std::string absolute(std::string_view name) {
    std::string n = detail::list_absolute(name);
    while (n.size() > 1 && n.back() == '/') n.pop_back();
    return n;
}

int add_single(playlist_side& side, std::string_view name) {
    const std::int32_t idx = side_append(side);
    if (idx < 0) return PL_ERR_NOMEM;
    const int r = side_set_filename(side, idx, name);
    if (r <= 0) {
        side_delete_entry(side, idx);
        return r == PL_ERR_NOMEM ? PL_ERR_NOMEM : 0;
    }
    list_mark_playlist_entry(side, idx, name);
    return 1;
}

// The progress of a long read is shown, and ESC looked for, at most this often: the count
// stays readable, and a fast read is not slowed by the display and the keyboard.
constexpr std::uint64_t READ_PROGRESS_MS = 100;

// The clock is read every this many steps of a read: a step takes microseconds at most.
constexpr std::uint32_t READ_CLOCK_STEPS = 16;

class read_progress {
  public:
    read_progress() : next_(platform::clock_ms() + READ_PROGRESS_MS) {}
    // True once the interval has passed since the start or the last time it was true.
    bool due() {
        if (++steps_ % READ_CLOCK_STEPS != 0) return false;
        const std::uint64_t now = platform::clock_ms();
        if (now < next_) return false;
        next_ = now + READ_PROGRESS_MS;
        return true;
    }

  private:
    std::uint64_t next_;
    std::uint32_t steps_ = 0;
};

// Length of the directory part of a name, with its '/'.
std::size_t dir_length(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// The files a read found, kept compactly until the read is over and they become entries in
// their order.
struct found_files {
    struct file {
        std::size_t offset, length;  // the name in `names`
        std::int64_t size;
        std::uint32_t date;
    };
    std::string names;
    std::vector<file> files;

    std::string_view name(const file& f) const {
        return std::string_view(names).substr(f.offset, f.length);
    }
    void add(std::string_view name, std::int64_t size, std::uint32_t date) {
        files.push_back({names.size(), name.size(), size, date});
        names.append(name);
    }
};

// The order of sort_listing_compare of the found names, as indexes. A scan gives each
// directory's files together, one directory after the other, so that order is each
// directory's files sorted by their names and the directories sorted by their paths (a
// directory's own files before its subdirectories): far fewer and shorter comparisons than a
// sort of all the full names.
std::vector<std::size_t> listing_order(const found_files& found) {
    struct key {
        std::string_view text;  // the file name in a run; the directory for a run
        std::size_t index;      // the file; for a run, its first key
        std::size_t end = 0;    // a run's end
    };
    std::vector<key> runs, names;
    names.reserve(found.files.size());
    for (std::size_t i = 0; i < found.files.size(); ++i) {
        const std::string_view n = found.name(found.files[i]);
        const std::size_t d = dir_length(n);
        if (runs.empty() || runs.back().text != n.substr(0, d))
            runs.push_back({n.substr(0, d), names.size()});
        names.push_back({n.substr(d), i});
        runs.back().end = names.size();
    }
    const auto less = [](const key& a, const key& b) {
        return sort_listing_compare(a.text, b.text) < 0;
    };
    if (!std::is_sorted(runs.begin(), runs.end(), less))
        std::stable_sort(runs.begin(), runs.end(), less);
    std::vector<std::size_t> order;
    order.reserve(names.size());
    for (const key& r : runs) {
        const auto b = names.begin() + static_cast<std::ptrdiff_t>(r.index);
        const auto e = names.begin() + static_cast<std::ptrdiff_t>(r.end);
        if (!std::is_sorted(b, e, less)) std::stable_sort(b, e, less);
        for (auto k = b; k != e; ++k) order.push_back(k->index);
    }
    return order;
}

}  // namespace

int browse_read_path(playlist_side& side, std::string_view path) {
    if (path.empty()) return 0;
    const std::string p = path_is_url(path) ? std::string(path) : absolute(path);
    if (path_is_url(p)) {
        // An address a handler takes as a drive: one entry.
        if (!path_has_wildcards(p) &&
            (drv_find_handler_for_drive(p) || drv_find_handler_for_file(p)))
            return add_single(side, p) > 0 ? 1 : 0;
        return 0;
    }
    mounted_drive* drive = drv_slot_for_path(p);
    // Sizes and dates are entry information: a list read without it takes the names alone
    // (the information is loaded when an entry plays). A browser shows them at once.
    const bool details = get(cfg::Preloadinfo) != PLI_NONE || (side.mode & SM_DIRECTORY) != 0;
    auto scan = std::make_unique<dir_scan>();
    if (dir_scan_open(drive, p, details ? 0 : DFF_NAMES_ONLY, *scan) != DIR_SCAN_OK) return 0;
    const std::string_view mask = scan->file_mask;
    const bool filter =
        !has_bits(cfg::Desktopmode, DK_ALL_FILES) && (path_extension(mask) == "*" || mask == "*");
    int count = 0;
    int result = BROWSE_READ_DONE;
    side.mode |= LIST_SM_READING;
    read_progress progress;
    found_files found;
    for (;;) {
        const int r = dir_scan_next(drive, *scan);
        if (r == DIR_SCAN_END) break;
        if (scan->flags & DSF_ENTERED_DIR) show_message(MSG_LINE_2, scan->current_dir);
        if (progress.due()) {
            show_message(MSG_LINE_1, format_message("Read filenames (%3d) from ", count));
            if (esc_pressed()) {
                result = BROWSE_READ_ESC;
                break;
            }
        }
        if (r != DIR_SCAN_RESULT) continue;
        const drive_find_data& e = scan->entry();
        if (e.attributes & (DA_DIRECTORY | DA_VOLUME_LABEL)) continue;
        if (filter && !playable(side, scan->result)) continue;
        try {
            found.add(scan->result, e.size, e.date_time);
        } catch (const std::bad_alloc&) {
            break;
        }
        ++count;
    }
    dir_scan_close(drive, *scan);
    // The scan gives each directory in the order the file system keeps it; albums play in
    // the order of their names.
    std::vector<std::size_t> order;
    try {
        order = listing_order(found);
    } catch (const std::bad_alloc&) {
        order.clear();  // no room to sort: the files as they were found
    }
    const std::size_t n = found.files.size();
    side_reserve(side, side.count() + static_cast<std::int32_t>(n));
    count = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const found_files::file& f = found.files[order.empty() ? k : order[k]];
        const std::string_view name = found.name(f);
        const std::int32_t idx = side_append(side);
        if (idx < 0) break;
        if (side_set_filename(side, idx, name) <= 0) {
            side_delete_entry(side, idx);
            continue;
        }
        playlist_entry* pe = side.at(idx);
        pe->file_size = static_cast<std::uint64_t>(f.size);
        pe->file_date = f.date;
        pe->drive = drive;
        list_mark_playlist_entry(side, idx, name);
        ++count;
    }
    side.mode &= ~LIST_SM_READING;
    random_index_invalidate(side);
    if (result == BROWSE_READ_ESC) return result;
    return count > 0 ? BROWSE_READ_DONE : 0;
}

int browse_read_all_drives(playlist_side& side, std::string_view letters, std::string_view mask) {
    if (mask.empty()) mask = "*.*";
    if (letters.empty()) return browse_read_path(side, mask);
    int result = 0;
    for (char c : letters) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) continue;
        std::string p(1, c);
        p += ":/*.*/";
        p += path_file_name(mask).empty() ? std::string_view("*.*") : path_file_name(mask);
        const int r = browse_read_path(side, p);
        if (r == BROWSE_READ_ESC) return r;
        if (r > 0) result = BROWSE_READ_DONE;
    }
    return result;
}

int sides_fill_from_start_args(playlist_state& ps) {
    const std::vector<std::string>& args = config_start_args();
    const bool drive_scan = has_bits(cfg::StartFlags, SF_DRIVE_SCAN);
    if (args.empty() && !drive_scan) return 0;
    if (ps.sides.size() > 1) ps.list_side = ps.play_side = ps.sides[1].get();
    if (!ps.list_side) return EXIT_NO_FILES;
    playlist_side& side = *ps.list_side;
    const std::int32_t before = side.count();
    if (drive_scan) {
        browse_read_all_drives(
            side, cfg::DriveScan,
            args.empty() ? std::string_view("*.*") : std::string_view(args.front()));
    } else {
        bool first = true;
        for (const std::string& arg : args) {
            const bool from_stdin = first && has_bits(cfg::StartFlags, SF_TAG_LIST);
            const bool as_list = (first && has_bits(cfg::StartFlags, SF_PLAYLIST)) ||
                                 (list_loader_for(arg) && !path_has_wildcards(arg));
            first = false;
            if (from_stdin) {
                list_load(side, arg, LIST_LOAD_STDIN, "");
            } else if (as_list) {
                list_load(side, arg, 0, "");
            } else if (path_has_wildcards(arg)) {
                browse_read_path(side, arg);
            } else if (!path_is_url(arg) && drv_local_is_directory(absolute(arg))) {
                // A directory plays with everything below it.
                browse_read_path(side, absolute(arg) + "/*.*/*.*");
            } else {
                const std::string name = path_is_url(arg) ? arg : absolute(arg);
                if (add_single(side, name) == PL_ERR_NOMEM) return EXIT_NO_MEMORY;
            }
        }
    }
    // The side carries a list's name only when that list alone filled it.
    if (args.size() != 1 || drive_scan) side.list_name.clear();
    side.first_song = 0;
    // What the start arguments gave is one play list, shuffled as a whole when the list is to
    // be shuffled once (not list by list, and directories and files too). Playing starts at
    // the top of the shuffled list.
    side.mode |= SM_LIST_OPS;
    side_list_loaded(side);
    side.cursor = 0;
    random_index_invalidate(side);
    bool any_playable = false;
    for (std::int32_t i = before; i < side.count() && !any_playable; ++i) {
        const playlist_entry& e = side.entries[static_cast<std::size_t>(i)];
        any_playable = !e.is_special() && (playable(side, e.filename) || path_is_url(e.filename));
    }
    if (!any_playable) return EXIT_NO_FILES;
    return 0;
}

}  // namespace korvane
