#pragma once
// Recursive directory scan: walks a path with wildcard directory components ("/music/*/*.mp3"
// lists the .mp3 files of each direct subdirectory; "/music/*.*/*.mp3" those of the
// directory and of every subdirectory at any depth) level by level and returns the matching
// files one by one.
//
// Symbolic links to directories are not followed (so a link loop ends), a path that does
// not fit a path buffer is skipped rather than cut, and more than 32 wildcard components
// are refused.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "drive/drive.h"

namespace korvane {

inline constexpr int DIR_SCAN_LEVELS = 32;
inline constexpr int DIR_SCAN_MAX_DEPTH = 31;

enum dir_scan_flag : std::uint32_t {
    DSF_ENTERED_DIR = 0x01,
    DSF_STEPPED_UP = 0x02,
    DSF_WILD_DIRS = 0x20,
    DSF_RECURSE_ALL = 0x40,
    DSF_SEARCHING_DIRS = 0x80,
};

// dir_scan_open results
inline constexpr int DIR_SCAN_OK = 0;
inline constexpr int DIR_SCAN_NO_MEMORY = 1;
inline constexpr int DIR_SCAN_BAD_PATH = 2;  // does not fit, or too many wildcard components

// dir_scan_next results
inline constexpr int DIR_SCAN_RESULT = 0;
inline constexpr int DIR_SCAN_AGAIN = 1;
inline constexpr int DIR_SCAN_END = -1;

struct dir_scan {
    drive_search files;
    std::array<drive_search, DIR_SCAN_LEVELS> levels;
    std::array<std::string, DIR_SCAN_LEVELS> level_names;
    std::vector<std::string> wild;  // wildcard directory components
    int depth = 0;
    int dir_started = -1;
    int file_started = -1;
    std::uint32_t flags = 0;
    std::uint32_t attr_mask = 0;
    std::string search_path, base_dir, file_mask, current_dir, previous_dir, result;
    // On the local disk a level whose directories are all wanted learns them from its file
    // search, which then reads the whole directory: the directory is read once, not twice.
    bool local = false;
    bool collecting = false;  // the running file search gathers its level's directories
    std::array<bool, DIR_SCAN_LEVELS> gathered{};
    std::array<std::vector<std::string>, DIR_SCAN_LEVELS> gathered_dirs;
    std::array<std::size_t, DIR_SCAN_LEVELS> gathered_next{};

    dir_scan() = default;
    dir_scan(const dir_scan&) = delete;
    dir_scan& operator=(const dir_scan&) = delete;
    // The directory entry of the last result (size, date, attributes).
    const drive_find_data& entry() const { return files.entry(); }
};

// `attr_mask` is that of the file searches; with DFF_NAMES_ONLY the results carry no size
// and date, and the local disk reads the tree without a stat per file.
int dir_scan_open(mounted_drive* drive, std::string_view path, std::uint32_t attr_mask,
                  dir_scan& scan);
int dir_scan_next(mounted_drive* drive, dir_scan& scan);
void dir_scan_close(mounted_drive* drive, dir_scan& scan);

}  // namespace korvane
