/*
 * Reads directory entries and gathers facts about them with as few stat calls as the recorded type
 * permits. dir_stream yields a name and a type, which a caller passes with the stream's descriptor
 * to dir_entry_facts_of. Names are resolved relative to that descriptor, so the stream must stay
 * open during the lookup. path_facts takes the same link-following route for a single path.
 */
#include "platform/dir_read.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace korvane::platform {
namespace {

void take_stat(const struct stat& st, dir_entry_facts& out) {
    out.directory = S_ISDIR(st.st_mode);
    // Looks at the owner's write bit alone: mode 0444 is read-only, 0644 is not, whoever runs the
    // program.
    out.read_only = (st.st_mode & S_IWUSR) == 0;
    out.size = out.directory ? 0 : static_cast<std::int64_t>(st.st_size);
    out.mtime = static_cast<std::int64_t>(st.st_mtime);
}

// Follows a link; a dangling link is reported as itself.
bool stat_following(int dirfd, const char* name, dir_entry_facts& out) {
    struct stat st {};
    if (::fstatat(dirfd, name, &st, 0) == 0) {
        take_stat(st, out);
        return true;
    }
    // The following stat also fails for a dangling link. Asking for the entry itself tells that
    // case from a name that is gone, for which both calls fail.
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    take_stat(st, out);
    out.link = S_ISLNK(st.st_mode);
    return true;
}

bool facts_of(int dirfd, const char* name, dirent_type type, bool details, dir_entry_facts& out) {
    if (type == dirent_type::unknown) {
        // Whether it is a link is known only from a stat that does not follow it.
        struct stat st {};
        if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (!S_ISLNK(st.st_mode)) {
            take_stat(st, out);
            return true;
        }
        // The first stat described the link itself, so the branch below asks again for the target.
        type = dirent_type::link;
    }
    if (type == dirent_type::link) {
        const bool found = stat_following(dirfd, name, out);
        // A stat that followed the link describes the target and leaves `link` unset, so it is set
        // here.
        out.link = true;
        return found;
    }
    if (details) return stat_following(dirfd, name, out);
    // The record is enough here, so a plain listing costs no system call per entry.
    out.directory = type == dirent_type::directory;
    return true;
}

}  // namespace

dirent_type dirent_type_of(unsigned char d_type) {
    switch (d_type) {
        case DT_REG:
            return dirent_type::regular;
        case DT_DIR:
            return dirent_type::directory;
        case DT_LNK:
            return dirent_type::link;
        case DT_UNKNOWN:
            return dirent_type::unknown;
        default:
            return dirent_type::other;
    }
}

bool dir_entry_facts_of(int dirfd, const char* name, dirent_type type, bool details,
                        dir_entry_facts& out) {
    // Reset first, because the paths below fill different fields and a reused `out` would keep
    // values from the previous entry.
    out = dir_entry_facts{};
    const bool found = facts_of(dirfd, name, type, details, out);
    if (!details) {
        // What a stat told beside the type is not passed on: the caller gets the same facts
        // whatever the record said.
        out.read_only = false;
        out.size = 0;
        out.mtime = 0;
    }
    return found;
}

bool path_facts(const std::string& path, dir_entry_facts& out) {
    out = dir_entry_facts{};
    // AT_FDCWD makes a relative path start at the process's working directory.
    return stat_following(AT_FDCWD, path.c_str(), out);
}

bool dir_stream::open(const std::string& path) {
    // Reopening drops the earlier stream first, so one object can walk several directories in
    // turn.
    close();
    dir_ = ::opendir(path.c_str());
    if (!dir_) return false;
    // This descriptor belongs to the DIR stream and is closed by closedir, so it must not be
    // closed on its own.
    fd_ = ::dirfd(dir_);
    return true;
}

void dir_stream::close() {
    if (dir_) ::closedir(dir_);
    // Clearing both fields makes a repeated close harmless, as when the destructor follows an
    // explicit one.
    dir_ = nullptr;
    fd_ = -1;
}

bool dir_stream::next(std::string_view& name, dirent_type& type) {
    if (!dir_) return false;
    const dirent* e = ::readdir(dir_);
    if (!e) return false;
    // Points into the stream's own record, so a caller that keeps the name must copy it. "." and
    // ".." are not filtered out.
    name = e->d_name;
    type = dirent_type_of(e->d_type);
    return true;
}

}  // namespace korvane::platform
