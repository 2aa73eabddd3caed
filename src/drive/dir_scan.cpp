// Recursive directory scan.
#include "drive/dir_scan.h"

#include "drive/hddrive.h"

namespace korvane {
namespace {

bool is_absolute(std::string_view p) {
    return (!p.empty() && p[0] == '/') || path_drive_index(p) >= 0 || path_is_url(p);
}

// dir + '/' + name; false when it does not fit.
bool join(std::string_view dir, std::string_view name, std::string& out) {
    // An empty `dir` gives "/name", and one that already ends in '/' gets no second slash. `out`
    // is overwritten even when the answer is false.
    out.assign(dir);
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return path_fits(out);
}

// Whether dir + '/' + name fits a path buffer.
bool join_fits(std::string_view dir, std::string_view name) {
    // Counts the same slash that join would add, without building the string: "/music" and "live"
    // need 6 + 1 + 4 = 11 bytes.
    const bool slash = dir.empty() || dir.back() != '/';
    return dir.size() + (slash ? 1 : 0) + name.size() <= PATH_MAX_LEN;
}

// Builds the directory anew from base_dir and the first `depth` names, so one function serves both
// for going down and for stepping up: with "/music" and the names "a" and "b", depth 2 gives
// "/music/a/b" and depth 1 "/music/a". When the path does not fit, current_dir and previous_dir
// stay as they were.
bool rebuild_current(dir_scan& s) {
    std::string p = s.base_dir;
    for (int i = 0; i < s.depth; ++i) {
        if (p.empty() || p.back() != '/') p.push_back('/');
        p += s.level_names[static_cast<std::size_t>(i)];
    }
    if (!path_fits(p)) return false;
    s.previous_dir.swap(s.current_dir);
    s.current_dir = std::move(p);
    return true;
}

bool is_dot(std::string_view n) {
    return n == "." || n == "..";
}

// Whether the file search at the current depth may read the whole directory and hand its
// subdirectories to the directory level of that depth. That level wants every directory only
// when the scan recurses through all levels; the mask must have wildcards (a plain name is
// looked up as it is), and the matching must be the local disk's own.
bool may_gather(const dir_scan& s) {
    return s.local && (s.flags & DSF_RECURSE_ALL) && path_has_wildcards(s.file_mask);
}

// The next directory a file search gathered for level d; 0 when there is one.
int next_gathered(dir_scan& s, int d, std::string_view& name) {
    // `name` views a string inside gathered_dirs, so it must be copied before forget_gathered
    // clears that depth.
    const auto i = static_cast<std::size_t>(d);
    if (s.gathered_next[i] >= s.gathered_dirs[i].size()) return 1;
    name = s.gathered_dirs[i][s.gathered_next[i]++];
    return 0;
}

// A depth is used again for each sibling directory; without this the next sibling would be handed
// the names of the one before.
void forget_gathered(dir_scan& s, int d) {
    const auto i = static_cast<std::size_t>(d);
    s.gathered[i] = false;
    s.gathered_dirs[i].clear();
    s.gathered_next[i] = 0;
}

int files_threshold(const dir_scan& s) {
    const int n = static_cast<int>(s.wild.size());
    return (s.flags & DSF_RECURSE_ALL) ? n - 1 : n;
}

}  // namespace

int dir_scan_open(mounted_drive* drive, std::string_view path, std::uint32_t attr_mask,
                  dir_scan& s) {
    dir_scan_close(drive, s);
    s.wild.clear();
    s.depth = 0;
    s.dir_started = s.file_started = -1;
    s.flags = 0;
    s.attr_mask = attr_mask;
    s.current_dir.clear();
    s.previous_dir.clear();
    s.result.clear();
    s.collecting = false;
    for (int d = 0; d < DIR_SCAN_LEVELS; ++d) forget_gathered(s, d);
    if (!path_fits(path) || path.empty()) return DIR_SCAN_BAD_PATH;
    const drive_handler* h = drive ? drive->handler : drv_find_handler_for_file(path);
    s.local = !h || h == &hddrive_handler();
    try {
        s.search_path.assign(path);
        // Components after a drive name or the leading '/'.
        std::size_t start = 0;
        if (path_drive_index(path) >= 0 && path.size() >= 2 && path[1] == ':') start = 2;
        // The drive name and the leading slash are no components: `start` is 3 for "c:/x.mp3" and
        // 1 for "/x.mp3". In both the last slash lies before `start`, so the whole rest becomes
        // the file mask.
        if (start < path.size() && path[start] == '/') ++start;
        const std::size_t last_slash = path.rfind('/');
        std::size_t cut = std::string_view::npos;  // where the base directory ends
        if (last_slash != std::string_view::npos && last_slash >= start) {
            std::size_t pos = start;
            bool wild_seen = false;
            while (pos < last_slash) {
                std::size_t e = path.find('/', pos);
                if (e == std::string_view::npos || e > last_slash) e = last_slash;
                const std::string_view comp = path.substr(pos, e - pos);
                // From the first wildcard on, plain components are collected too, as they can be
                // looked up only under the directories that the wildcard finds.
                if (!comp.empty() && (wild_seen || path_has_wildcards(comp))) {
                    if (!wild_seen) cut = pos;
                    wild_seen = true;
                    // Each component takes one entry of `levels`, so a 33rd is refused.
                    if (s.wild.size() >= static_cast<std::size_t>(DIR_SCAN_LEVELS))
                        return DIR_SCAN_BAD_PATH;
                    s.wild.emplace_back(comp);
                    s.flags |= DSF_SEARCHING_DIRS | DSF_WILD_DIRS;
                }
                pos = e + 1;
            }
            s.file_mask.assign(path.substr(last_slash + 1));
        } else {
            s.file_mask.assign(path.substr(start));
        }
        if (s.file_mask.empty()) s.file_mask.assign(1, '*');
        if (cut != std::string_view::npos) {
            s.base_dir.assign(path.substr(0, cut));
            if (s.base_dir.size() > 1 && s.base_dir.back() == '/') s.base_dir.pop_back();
        } else if (last_slash != std::string_view::npos) {
            s.base_dir.assign(path.substr(0, last_slash == 0 ? 1 : last_slash));
            // "c:/x.mp3" leaves a bare "c:" here; the slash makes it the root of the drive again.
            if (s.base_dir.size() == 2 && s.base_dir[1] == ':') s.base_dir += '/';
        } else {
            s.base_dir.clear();
            // A bare file name is looked for in the drive's current directory or, when the drive
            // has none to give, in the full path of ".".
            if (!drv_getcwd(drive, s.base_dir) && drv_full_path(s.base_dir, ".") != PATH_OK)
                s.base_dir.clear();
        }
        // Assigned, not or-ed: this drops DSF_SEARCHING_DIRS, so the first step is a file search
        // in base_dir itself and its subdirectories come after.
        if (!s.wild.empty() && ascii_iequal(s.wild.back(), "*.*"))
            s.flags = DSF_WILD_DIRS | DSF_RECURSE_ALL;
        if (!is_absolute(s.base_dir)) {
            std::string cwd, joined;
            if (drv_getcwd(drive, cwd)) {
                if (path_join(cwd, s.base_dir, joined) != PATH_OK) return DIR_SCAN_BAD_PATH;
            } else if (drv_full_path(joined, s.base_dir.empty()
                                                 ? std::string_view(".")
                                                 : std::string_view(s.base_dir)) != PATH_OK) {
                return DIR_SCAN_BAD_PATH;
            }
            s.base_dir = std::move(joined);
        }
        s.current_dir = s.base_dir;
    } catch (const std::bad_alloc&) {
        return DIR_SCAN_NO_MEMORY;
    }
    return DIR_SCAN_OK;
}

// Each call handles at most one directory entry, so the caller repeats it while it answers
// DIR_SCAN_AGAIN; on DIR_SCAN_RESULT the path is in s.result. DSF_SEARCHING_DIRS selects the
// phase: looking for the next directory at this depth, or listing files in current_dir.
int dir_scan_next(mounted_drive* drive, dir_scan& s) {
    s.flags &= ~(DSF_ENTERED_DIR | DSF_STEPPED_UP);
    if (s.flags & DSF_SEARCHING_DIRS) {
        const int d = s.depth;
        drive_search& level = s.levels[static_cast<std::size_t>(d)];
        const bool gathered = s.gathered[static_cast<std::size_t>(d)];
        std::string_view name;
        int found;
        if (gathered) {
            s.dir_started = d;
            found = next_gathered(s, d, name);
        } else if (s.dir_started < d) {
            s.dir_started = d;
            std::string_view comp;
            if (d < static_cast<int>(s.wild.size()))
                comp = s.wild[static_cast<std::size_t>(d)];
            else if (s.flags & DSF_RECURSE_ALL)
                comp = "*";
            std::string pattern;
            if (comp.empty() || !join(s.current_dir, comp, pattern))
                found = 1;
            else
                found = level.first(drive, pattern, DA_DIRECTORY | DFF_NAMES_ONLY);
        } else {
            found = level.next();
        }
        if (found == 0) {
            if (!gathered) {
                const drive_find_data& e = level.entry();
                if ((e.attributes & DA_DIRECTORY) == 0 || is_dot(e.name) || e.link)
                    return DIR_SCAN_AGAIN;
                name = e.name;
            }
            // Going down from depth 31 would make the depth 32, one past the end of `levels` and
            // `level_names`.
            if (d >= DIR_SCAN_MAX_DEPTH) return DIR_SCAN_AGAIN;
            if (!join_fits(s.current_dir, name)) return DIR_SCAN_AGAIN;  // never cut a path
            s.level_names[static_cast<std::size_t>(d)] = name;
            s.depth = d + 1;
            rebuild_current(s);
            // Short of the threshold the directory phase goes on, and the next call searches the
            // level below.
            if (s.depth >= files_threshold(s)) {
                s.flags &= ~DSF_SEARCHING_DIRS;
                s.flags |= DSF_ENTERED_DIR;
            }
            return DIR_SCAN_AGAIN;
        }
        level.close();
        forget_gathered(s, d);
        if (d == 0) return DIR_SCAN_END;
        s.depth = d - 1;
        // The parent counts as started, so its search continues with the next entry instead of
        // beginning again, while the depth just left counts as new for the next sibling.
        s.dir_started = s.depth;
        s.file_started = s.depth;
        rebuild_current(s);
        s.flags |= DSF_SEARCHING_DIRS | DSF_STEPPED_UP;
        return DIR_SCAN_AGAIN;
    }
    int found;
    if (s.file_started < s.depth) {
        s.file_started = s.depth;
        s.collecting = may_gather(s);
        if (s.collecting) forget_gathered(s, s.depth);
        std::string pattern;
        // While gathering, the pattern is "*" so that subdirectories turn up as well; the file
        // mask is then applied to each entry further down.
        found = join(s.current_dir, s.collecting ? std::string_view("*") : s.file_mask, pattern)
                    ? s.files.first(drive, pattern, s.attr_mask)
                    : 1;
    } else {
        found = s.files.next();
    }
    if (found != 0) {
        s.files.close();
        // The directory was read to its end: its level takes the directories met.
        if (s.collecting) s.gathered[static_cast<std::size_t>(s.depth)] = true;
        s.collecting = false;
        // Without wildcard directories only base_dir is listed, and the scan is over.
        if ((s.flags & DSF_WILD_DIRS) == 0) return DIR_SCAN_END;
        s.flags |= DSF_SEARCHING_DIRS;
        return DIR_SCAN_AGAIN;
    }
    const drive_find_data& e = s.files.entry();
    if (is_dot(e.name)) return DIR_SCAN_AGAIN;
    if (s.collecting) {
        if ((e.attributes & DA_DIRECTORY) && !e.link)
            s.gathered_dirs[static_cast<std::size_t>(s.depth)].push_back(e.name);
        if (!path_mask_match(s.file_mask, e.name)) return DIR_SCAN_AGAIN;
    }
    // Tested only after the gathering above, so a directory the caller did not ask for has still
    // been noted for its level.
    if ((e.attributes & DA_DIRECTORY) && (s.attr_mask & DA_DIRECTORY) == 0) return DIR_SCAN_AGAIN;
    if (!join(s.current_dir, e.name, s.result)) return DIR_SCAN_AGAIN;
    return DIR_SCAN_RESULT;
}

// Ends the searches only; the strings, flags and gathered names stay until dir_scan_open resets
// them.
void dir_scan_close(mounted_drive*, dir_scan& s) {
    s.files.close();
    for (auto& l : s.levels) l.close();
}

}  // namespace korvane
