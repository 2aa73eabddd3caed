/*
 * Finds the mount a native path lives on by scanning the mount table, then derives a drive type
 * and a short label from that entry. The file system name decides the type first, and sysfs is
 * asked about the device only when the name settles nothing. Labels of local devices come from
 * udev's symlinks, while remote volumes show their source instead. The byte counts are separate
 * statvfs queries that do not use the mount lookup. No state is kept between calls, so each call
 * reads the system afresh.
 */
#include "drive/volumes.h"

#include <dirent.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "drive/drive.h"

namespace korvane {
namespace {

bool prefix_dir(std::string_view mount, std::string_view path) {
    // The general test below would look for a slash at path[1] and so reject "/home" for the root
    // mount.
    if (mount == "/") return !path.empty() && path[0] == '/';
    // The match must end at a component boundary: "/mnt/usb" holds "/mnt/usb/a" but not
    // "/mnt/usb2".
    return path.substr(0, mount.size()) == mount &&
           (path.size() == mount.size() || path[mount.size()] == '/');
}

// A file that cannot be opened gives an empty string, which removable_device takes as "try the
// next place".
std::string read_first_line(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string real(const std::string& p) {
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) return {};
    return buf;
}

// udev writes unsafe characters of labels as "\x20".
std::string udev_unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape takes four characters, so i + 3 must still be inside the string; anything
        // malformed is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            const std::string hex(s.substr(i + 2, 2));
            char* end = nullptr;
            const long v = std::strtol(hex.c_str(), &end, 16);
            if (end && *end == 0) {
                out.push_back(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

std::string label_of_device(const std::string& source) {
    // Sources such as "tmpfs" or "server:/share" are not device paths and have no label.
    if (source.empty() || source[0] != '/') return {};
    const std::string dev = real(source);
    if (dev.empty()) return {};
    DIR* d = ::opendir("/dev/disk/by-label");
    if (!d) return {};
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        // Both sides are resolved to the real device node, so a source that is itself a symlink,
        // as under /dev/mapper, still matches.
        if (real(std::string("/dev/disk/by-label/") + e->d_name) == dev) {
            found = udev_unescape(e->d_name);
            break;
        }
    }
    ::closedir(d);
    return found;
}

bool removable_device(const std::string& source) {
    if (source.rfind("/dev/", 0) != 0) return false;
    const std::string dev = real(source);
    const std::size_t slash = dev.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string name = dev.substr(slash + 1);
    // A partition has no "removable" attribute of its own. Its sysfs entry is a symlink into the
    // disk's directory, so ".." from there reaches the disk's attribute.
    for (const char* f : {"/removable", "/../removable"}) {
        const std::string v = read_first_line("/sys/class/block/" + name + f);
        if (!v.empty()) return v == "1";
    }
    return false;
}

std::string cut_label(std::string s) {
    if (s.size() <= 30) return s;
    // s[30] is the first byte to go. If it is a UTF-8 continuation byte, the cut moves back to
    // that character's lead byte: a two-byte character at 29 and 30 leaves 29 bytes.
    std::size_t cut = 30;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
    return s;
}

}  // namespace

std::string mounts_unescape(std::string_view f) {
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i) {
        // The first digit stops at 3 so that the value fits a byte; "\040" gives 0 * 64 + 4 * 8 +
        // 0 = 32, a space.
        if (f[i] == '\\' && i + 3 < f.size() + 0 && f[i + 1] >= '0' && f[i + 1] <= '3' &&
            f[i + 2] >= '0' && f[i + 2] <= '7' && f[i + 3] >= '0' && f[i + 3] <= '7') {
            out.push_back(
                static_cast<char>((f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(f[i]);
        }
    }
    return out;
}

int volume_type_for(std::string_view fs, std::string_view source) {
    if (fs == "iso9660" || fs == "udf") return DT_CDROM;
    if (fs == "nfs" || fs == "nfs4" || fs == "cifs" || fs == "smb3" || fs == "smbfs" ||
        fs == "9p" || fs == "fuse.sshfs" || fs == "afs" || fs == "ceph" || fs == "glusterfs")
        return DT_REMOTE;
    if (fs == "tmpfs" || fs == "ramfs") return DT_RAMDISK;
    if (removable_device(std::string(source))) return DT_REMOVABLE;
    return DT_FIXED;
}

bool volume_for_path(std::string_view native_path, volume_info& out) {
    out = volume_info{};
    std::ifstream in("/proc/self/mounts");
    if (!in) return false;
    std::string line;
    std::size_t best = 0;
    bool found = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string src, mnt, fs;
        if (!(fields >> src >> mnt >> fs)) continue;
        // Unescaping has to follow the split into fields, since a decoded space would break a
        // mount point in two.
        mnt = mounts_unescape(mnt);
        if (!prefix_dir(mnt, native_path)) continue;
        if (!found || mnt.size() >= best) {  // later mounts over the same point win
            best = mnt.size();
            found = true;
            out.source = mounts_unescape(src);
            out.mount_point = mnt;
            out.fs_type = fs;
        }
    }
    if (!found) return false;
    out.type = volume_type_for(out.fs_type, out.source);
    if (out.type == DT_REMOTE)
        out.label = out.source;
    else
        out.label = label_of_device(out.source);
    out.label = cut_label(std::move(out.label));
    return true;
}

std::int64_t volume_free_bytes(std::string_view native_path) {
    struct statvfs st {};
    if (::statvfs(std::string(native_path).c_str(), &st) != 0) return -1;
    // The block counts are in units of f_frsize, not f_bsize.
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

std::int64_t volume_total_bytes(std::string_view native_path) {
    struct statvfs st {};
    if (::statvfs(std::string(native_path).c_str(), &st) != 0) return -1;
    // f_blocks includes blocks reserved for root, which f_bavail leaves out, so total minus free
    // can exceed the space in use.
    return static_cast<std::int64_t>(st.f_blocks) * static_cast<std::int64_t>(st.f_frsize);
}

}  // namespace korvane
