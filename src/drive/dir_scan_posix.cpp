// Link test of the recursive scan on the local disk.
#include <sys/stat.h>

#include "drive/dir_scan.h"
#include "drive/hddrive.h"

namespace korvane {

bool dir_scan_is_link(mounted_drive* drive, const std::string& path) {
    std::string native;
    if (hddrive_native(drive ? drive->data : nullptr, path, native) != PATH_OK) return false;
    struct stat st {};
    return ::lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace korvane
