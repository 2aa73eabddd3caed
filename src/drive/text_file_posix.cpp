// Replacing a finished file: rename(2) replaces the old file in one step on the local disk.
#include <sys/stat.h>

#include <cstdio>

#include "drive/hddrive.h"
#include "drive/text_file.h"
#include "platform/file_lock.h"

namespace korvane {
namespace {

// "<hex>.tmp" after the name and the process id.
bool temp_tail(std::string_view tail) {
    if (tail.size() != 16 || !tail.ends_with(".tmp")) return false;
    for (char c : tail.substr(0, 12))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

void text_file_remove_orphans(mounted_drive* drive, const std::string& final_name) {
    const drive_handler* h = drive ? drive->handler : nullptr;
    if (h && h != &hddrive_handler() && std::string_view(h->name ? h->name : "") != "HDDRIVE")
        return;
    std::string native;
    if (hddrive_native(drive ? drive->data : nullptr, final_name, native) != PATH_OK) return;
    const std::size_t slash = native.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : native.substr(0, slash);
    const std::string base = slash == std::string::npos ? native : native.substr(slash + 1);
    platform::remove_orphaned_temps(dir.empty() ? "/" : dir, base + ".", temp_tail);
}

int text_file_replace(mounted_drive* drive, const std::string& temp_name,
                      const std::string& final_name) {
    const drive_handler* h = drive ? drive->handler : nullptr;
    if (!h || h == &hddrive_handler() || std::string_view(h->name ? h->name : "") == "HDDRIVE") {
        std::string from, to;
        void* data = drive ? drive->data : nullptr;
        if (hddrive_native(data, temp_name, from) != PATH_OK ||
            hddrive_native(data, final_name, to) != PATH_OK)
            return -1;
        // The new file keeps the old one's permissions.
        struct stat st {};
        if (::stat(to.c_str(), &st) == 0) ::chmod(from.c_str(), st.st_mode & 07777);
        return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
    }
    // Other drives cannot replace in one step: the old file goes only once the new one is
    // complete.
    if (drv_rename(drive, temp_name, final_name) == 0) return 0;
    drv_unlink(drive, final_name);
    return drv_rename(drive, temp_name, final_name) == 0 ? 0 : -1;
}

}  // namespace korvane
