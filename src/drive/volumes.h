#pragma once
// What the system says about the file system a path lives on: its drive type, a label and
// the free space. Read from /proc/self/mounts, /sys, /dev/disk/by-label and statvfs.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

struct volume_info {
    int type = 0;  // drive_type
    std::string label;
    std::string fs_type;
    std::string source;
    std::string mount_point;
};

// The mount that holds `native_path` (the longest mount point that is a prefix of it).
bool volume_for_path(std::string_view native_path, volume_info& out);
// The drive type for a file system type and source device.
int volume_type_for(std::string_view fs_type, std::string_view source);
// Free bytes for unprivileged users, -1 when unknown.
std::int64_t volume_free_bytes(std::string_view native_path);
std::int64_t volume_total_bytes(std::string_view native_path);
// Undoes the octal escapes of /proc/self/mounts ("\040" for a space).
std::string mounts_unescape(std::string_view field);

}  // namespace korvane
