// Helpers on the local file system (native or Windows-form names).
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "drive/drive.h"
#include "drive/hddrive.h"

namespace korvane {

// URLs and names on virtual drives are copied through unchanged; other names become absolute and
// lose ".", ".." and doubled slashes. out is emptied first, so each error return leaves it empty.
int drv_full_path(std::string& out, std::string_view path) {
    out.clear();
    if (path.empty()) return PATH_ERR_BAD;
    if (path_is_url(path) || path_drive_index(path) >= DRIVE_VIRTUAL_FIRST) {
        if (!path_fits(path)) return PATH_ERR_TOO_LONG;
        out.assign(path);
        return PATH_OK;
    }
    std::string native;
    if (const int r = hddrive_native(nullptr, path, native); r != PATH_OK) return r;
    std::string abs;
    // A name still relative here is anchored at the process's directory. path_join applies the
    // length limit before ".." is folded.
    if (native[0] != '/') {
        char buf[PATH_MAX];
        if (!::getcwd(buf, sizeof buf)) return PATH_ERR_BAD;
        if (const int r = path_join(buf, native, abs); r != PATH_OK) return r;
    } else {
        abs = std::move(native);
    }
    // Lexical clean-up, as a full path is made without asking the file system.
    std::vector<std::string_view> parts;
    // parts holds views into abs, so abs must stay unchanged until r is built. "/a/./b//../c"
    // leaves the parts a and c, giving "/a/c".
    std::string_view rest(abs);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // ".." at the root has nothing to remove and is dropped: "/../x" becomes "/x".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string r = "/";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) r.push_back('/');
        r.append(parts[i]);
    }
    if (!path_fits(r)) return PATH_ERR_TOO_LONG;
    out = std::move(r);
    return PATH_OK;
}

// stat follows symbolic links, so a link whose target is gone counts as absent, as does a name
// that fails to resolve.
bool drv_path_exists(std::string_view path) {
    std::string native;
    if (hddrive_native(nullptr, path, native) != PATH_OK) return false;
    struct stat st {};
    return ::stat(native.c_str(), &st) == 0;
}

bool drv_local_is_directory(std::string_view path) {
    std::string native;
    if (hddrive_native(nullptr, path, native) != PATH_OK) return false;
    struct stat st {};
    return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// -1 covers a failed lookup and a directory alike; 0 is a real size, that of an empty file.
std::int64_t drv_local_file_size(std::string_view path) {
    std::string native;
    if (hddrive_native(nullptr, path, native) != PATH_OK) return -1;
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

}  // namespace korvane
