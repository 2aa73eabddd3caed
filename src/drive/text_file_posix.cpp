// Replacing a finished file: rename(2) replaces the old file in one step on the local disk.
#include <sys/stat.h>

#include <cstdio>

#include "drive/hddrive.h"
#include "drive/text_file.h"

namespace korvane {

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
