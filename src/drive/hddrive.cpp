// The local disk handler: POSIX calls only.
#include "drive/hddrive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>

#include "platform/dir_read.h"
#include "platform/fd_wait.h"

namespace korvane {
namespace {

constexpr std::int32_t MAX_IO = 0x7FFFF000;  // what one read or write may move
// How long a read or write of a pipe or device waits for its other end before it fails (an
// abort, the end of the run or an exit key end the wait sooner).
constexpr int SPECIAL_FILE_WAIT_MS = 30000;

// Undoes the + 1 of hd_drive_mount: 1 gives 0 and 3 gives 2. Null would give -1, so callers test
// for null first.
int index_of(void* data) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(data)) - 1;
}

std::mutex cwd_mutex;
std::array<std::string, DRIVE_LETTERS> drive_cwd;

// Tries three sources in turn: the directory hd_chdir stored, for DRIVE_C the process's own
// directory, then the drive's root in the map. With none of them the result is empty, which
// callers must handle.
std::string drive_cwd_of(int idx, const drive_map& map) {
    {
        std::lock_guard<std::mutex> g(cwd_mutex);
        if (idx >= 0 && idx < DRIVE_LETTERS && !drive_cwd[static_cast<std::size_t>(idx)].empty())
            return drive_cwd[static_cast<std::size_t>(idx)];
    }
    if (idx == DRIVE_C) {
        char buf[PATH_MAX];
        if (::getcwd(buf, sizeof buf)) return buf;
    }
    if (map.has(idx)) return map.roots[static_cast<std::size_t>(idx)];
    return {};
}

// The object behind a file handle: hd_file_open creates it, hd_file_close closes fd and deletes
// it.
struct hd_file {
    int fd = -1;
    // Not a regular file (a pipe, a device): opened without blocking, read and written only
    // when poll says it won't block.
    bool special = false;
};

// State of one wildcard search, held in drive_find_data::search_state from hd_findfirst until
// hd_findclose deletes it. The flags are worked out once, so that search_next can skip work for
// each name.
struct hd_search {
    platform::dir_stream dir;
    std::string pattern;
    bool any_name = false;   // the pattern takes every name
    bool dirs_only = false;  // only directories are asked for
    bool details = true;     // sizes, dates and the write bit are wanted
};

int fd_of(void* file) {
    return file ? static_cast<hd_file*>(file)->fd : -1;
}

void fill_entry(drive_find_data& fd, std::string_view name, const platform::dir_entry_facts& f,
                bool details) {
    fd.name.assign(name);
    std::uint32_t a = f.directory ? DA_DIRECTORY : DA_ARCHIVE;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= DA_HIDDEN;
    if (f.read_only) a |= DA_READ_ONLY;
    fd.attributes = a;
    fd.link = f.link;
    fd.size = f.size;
    // The conversion to local time is the dearest part of an entry: not done when unasked.
    fd.date_time = details ? dos_date_time(f.mtime) : 0;
}

// Next matching entry of an open search; 0 when one was found.
int search_next(hd_search* s, drive_find_data& fd) {
    std::string_view name;
    platform::dirent_type type;
    while (s->dir.next(name, type)) {
        if (!s->any_name && !path_mask_match(s->pattern, name)) continue;
        // A search for directories alone need not look at files (recursive scans).
        if (s->dirs_only && type != platform::dirent_type::directory &&
            type != platform::dirent_type::link && type != platform::dirent_type::unknown)
            continue;
        platform::dir_entry_facts f;
        if (!platform::dir_entry_facts_of(s->dir.fd(), name.data(), type, s->details, f))
            continue;  // vanished meanwhile
        fill_entry(fd, name, f, s->details);
        return 0;
    }
    return 1;
}

// Accepts a bare drive such as C: or C:/ and nothing longer, so C:/music is refused.
bool hd_drive_check(std::string_view name) {
    if (name.size() < 2 || name.size() > 3 || name[1] != ':' ||
        (name.size() == 3 && name[2] != '/'))
        return false;
    const int idx = path_drive_index(name);
    if (idx < 0 || idx >= DRIVE_LETTERS) return false;
    return drv_current_drive_map().has(idx);
}

// Nothing is allocated: the handle is a number in pointer form, so it must not be dereferenced,
// and unmounting has nothing to free.
void* hd_drive_mount(std::string_view name) {
    const int idx = path_drive_index(name);
    if (idx < 0 || idx >= DRIVE_LETTERS || !drv_current_drive_map().has(idx)) return nullptr;
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(idx + 1));
}

void hd_drive_unmount(void*) {}

void hd_findclose(void*, drive_find_data& fd);

// Returns 0 with the first match in fd, else 1. A name without wildcards is looked up directly and
// opens no search; a pattern leaves an hd_search in fd that hd_findclose must release.
int hd_findfirst(void* data, std::string_view mask, std::uint32_t attr_mask, drive_find_data& fd) {
    drv_note_disk_activity();
    std::string native;
    if (hddrive_native(data, mask, native) != PATH_OK || native.empty()) return 1;
    const std::size_t slash = native.rfind('/');
    std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
    std::string last = slash == std::string::npos ? native : native.substr(slash + 1);
    if (!path_has_wildcards(last) && !last.empty()) {
        // A plain name: the entry itself.
        platform::dir_entry_facts f;
        if (!platform::path_facts(native, f)) return 1;
        fill_entry(fd, last, f, true);
        return 0;
    }
    if (native == "/") last.clear();
    // A mask ending in a slash lists the directory: /music/ gives /music with pattern *.
    if (last.empty()) last.assign(1, '*');
    auto* s = new (std::nothrow) hd_search;
    if (!s) return 1;
    if (!s->dir.open(dir)) {
        delete s;
        return 1;
    }
    s->pattern = std::move(last);
    s->any_name = s->pattern == "*" || s->pattern == "*.*";
    // Set when DA_DIRECTORY is the sole attribute asked for; with any other bit beside it, files
    // are wanted as well.
    s->dirs_only = (attr_mask & ~DFF_NAMES_ONLY) == DA_DIRECTORY;
    s->details = (attr_mask & DFF_NAMES_ONLY) == 0;
    // Stored before the first search_next, because hd_findclose finds the object to delete through
    // it.
    fd.search_state = s;
    if (search_next(s, fd) != 0) {
        hd_findclose(data, fd);  // nothing found: no search stays open
        return 1;
    }
    return 0;
}

int hd_findnext(void*, drive_find_data& fd) {
    auto* s = static_cast<hd_search*>(fd.search_state);
    if (!s) return 1;
    drv_note_disk_activity();
    return search_next(s, fd);
}

void hd_findclose(void*, drive_find_data& fd) {
    auto* s = static_cast<hd_search*>(fd.search_state);
    if (!s) return;
    delete s;
    fd.search_state = nullptr;
}

// Answers 1 for success and 0 for failure, unlike hd_chdir, whose success is 0. A path that does
// not fit counts as a failure and leaves out empty.
int hd_getcwd(void* data, std::string& out) {
    drv_note_disk_activity();
    const int idx = data ? index_of(data) : DRIVE_C;
    out = drive_cwd_of(idx, drv_current_drive_map());
    if (out.empty() || !path_fits(out)) {
        out.clear();
        return 0;
    }
    return 1;
}

// Checks the directory and remembers it without calling chdir. stat follows links, so a link to a
// directory is accepted.
int hd_chdir(void* data, std::string_view path) {
    drv_note_disk_activity();
    std::string native;
    if (hddrive_native(data, path, native) != PATH_OK) return -1;
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    // The process's directory is shared by every thread, so each drive keeps its own.
    int idx = data ? index_of(data) : path_drive_index(path);
    if (idx < 0 || idx >= DRIVE_LETTERS) idx = DRIVE_C;
    std::lock_guard<std::mutex> g(cwd_mutex);
    drive_cwd[static_cast<std::size_t>(idx)] = native;
    return 0;
}

int hd_mkdir(void* data, std::string_view path) {
    drv_note_disk_activity();
    std::string native;
    if (hddrive_native(data, path, native) != PATH_OK) return -1;
    return ::mkdir(native.c_str(), 0777) == 0 ? 0 : -1;
}

int hd_rmdir(void* data, std::string_view path) {
    drv_note_disk_activity();
    std::string native;
    if (hddrive_native(data, path, native) != PATH_OK) return -1;
    return ::rmdir(native.c_str()) == 0 ? 0 : -1;
}

int hd_unlink(void* data, std::string_view path) {
    drv_note_disk_activity();
    std::string native;
    if (hddrive_native(data, path, native) != PATH_OK) return -1;
    return ::unlink(native.c_str()) == 0 ? 0 : -1;
}

// Renames without replacing, by the best means the file system offers: renameat2 first, then link
// and unlink for files, or a lookup and rename for directories. A move between devices has its own
// code, so a caller can tell it from other failures.
int hd_rename(void* data, std::string_view old_path, std::string_view new_path) {
    drv_note_disk_activity();
    std::string from, to;
    if (hddrive_native(data, old_path, from) != PATH_OK ||
        hddrive_native(data, new_path, to) != PATH_OK)
        return DRV_ERR_RENAME;
    // Never replace an existing target.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno == EXDEV) return DRV_ERR_CROSS_DEVICE;
    // EINVAL comes from a file system without RENAME_NOREPLACE, ENOSYS from a kernel without the
    // call. These two lead to the fallbacks; other errors are final.
    if (errno != EINVAL && errno != ENOSYS) return DRV_ERR_RENAME;
    // The file system cannot refuse to replace: a hard link fails on an existing target.
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return DRV_ERR_RENAME;
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from.c_str(), to.c_str()) != 0)
            return errno == EXDEV ? DRV_ERR_CROSS_DEVICE : DRV_ERR_RENAME;
        // The old name could not be removed, so the new one is taken back and the file stays where
        // it was.
        if (::unlink(from.c_str()) != 0) {
            ::unlink(to.c_str());
            return DRV_ERR_RENAME;
        }
        return 0;
    }
    // Directories cannot be hard-linked, so the target is looked up first. lstat counts a dangling
    // link as an existing target too.
    if (::lstat(to.c_str(), &st) == 0) return DRV_ERR_RENAME;
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    return errno == EXDEV ? DRV_ERR_CROSS_DEVICE : DRV_ERR_RENAME;
}

// Decides whether a name belongs to the mount given by data. Without data, a local name is
// accepted whatever its letter. With data, native paths and names without a letter are accepted,
// and a lettered name must match the mount's index: C:/x fails on the mount of D:.
bool hd_file_check(void* data, std::string_view name) {
    const int idx = path_drive_index(name);
    if (idx >= DRIVE_VIRTUAL_FIRST) return false;  // a virtual drive that is not mounted
    // Names of drives that have no file operations of their own are not local files either.
    if (drv_name_is_icecast(name) || drv_name_is_dtv(name)) return false;
    if (!data) return true;
    if (idx < 0 || (name[0] == '/')) return true;
    return idx == index_of(data);
}

// Resolves the name, opens it and tells its kind with fstat. Failures give null and DRV_ERR_OPEN,
// and a directory is refused even for reading. The hd_file returned must go back through
// hd_file_close.
void* hd_file_open(void* data, std::string_view name, std::uint32_t mode, int* error) {
    drv_note_disk_activity();
    auto fail = [&]() -> void* {
        if (error) *error = DRV_ERR_OPEN;
        return nullptr;
    };
    std::string native;
    if (hddrive_native(data, name, native) != PATH_OK) return fail();
    int flags = O_CLOEXEC;
    switch (mode & DOM_ACCESS_MASK) {
        case DOM_READ:
            flags |= O_RDONLY;
            break;
        case DOM_WRITE:
            flags |= O_WRONLY;
            break;
        case DOM_READWRITE:
            flags |= O_RDWR;
            break;
        default:
            return fail();
    }
    // Create, truncate and append count only with write access, so a DOM_READ open cannot empty a
    // file. DOM_CREATE empties an existing file, unless DOM_EXCLUSIVE makes the open fail instead.
    if ((mode & DOM_ACCESS_MASK) != DOM_READ) {
        if (mode & DOM_CREATE) flags |= O_CREAT | O_TRUNC;
        if (mode & DOM_TRUNCATE) flags |= O_TRUNC;
        if (mode & DOM_APPEND) flags |= O_APPEND;
        if ((mode & DOM_EXCLUSIVE) && (mode & DOM_CREATE)) flags |= O_EXCL;
    }
    // Opening a pipe waits for its other end, and some devices wait as well: the open itself
    // never blocks. A regular file gets back its blocking descriptor.
    flags |= O_NONBLOCK;
    int fd;
    do {
        fd = ::open(native.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail();  // 0 is a good descriptor
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
        (S_ISREG(st.st_mode) && !platform::fd_set_nonblocking(fd, false))) {
        ::close(fd);
        return fail();
    }
    auto* f = new (std::nothrow) hd_file;
    if (!f) {
        ::close(fd);
        return fail();
    }
    f->fd = fd;
    f->special = !S_ISREG(st.st_mode);
    if (error) *error = 0;
    return f;
}

void hd_file_close(void* file) {
    auto* f = static_cast<hd_file*>(file);
    if (!f) return;
    if (f->fd >= 0) ::close(f->fd);
    delete f;
}

bool is_special(void* file) {
    return file && static_cast<hd_file*>(file)->special;
}

// A pipe with no writer yet reads as its end, so a special file is read only after poll has
// seen data or a hang-up.
std::int32_t special_read(int fd, void* buffer, std::size_t n) {
    // After a signal, or a wake-up that brought no data, the wait starts again with its full time.
    for (;;) {
        if (drv_wait_ready(fd, false, SPECIAL_FILE_WAIT_MS) != drv_wait_result::ready) return -1;
        const ssize_t r = ::read(fd, buffer, n);
        if (r >= 0) return static_cast<std::int32_t>(r);
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
}

// A short count is normal. 0 is the end of the file, and also the answer to a missing file or
// buffer; -1 is a failure. Requests above MAX_IO are cut, so the count fits the signed result.
std::int32_t hd_file_read(void* file, void* buffer, std::uint32_t count) {
    const int fd = fd_of(file);
    if (fd < 0 || !buffer) return 0;
    drv_note_disk_activity();
    const std::size_t n = count > static_cast<std::uint32_t>(MAX_IO) ? MAX_IO : count;
    if (is_special(file)) return special_read(fd, buffer, n);
    ssize_t r;
    do {
        r = ::read(fd, buffer, n);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : static_cast<std::int32_t>(r);
}

std::int32_t hd_file_write(void* file, const void* buffer, std::uint32_t count) {
    const int fd = fd_of(file);
    if (fd < 0 || !buffer) return 0;
    drv_note_disk_activity();
    const std::size_t n = count > static_cast<std::uint32_t>(MAX_IO) ? MAX_IO : count;
    std::size_t done = 0;
    // write may take part of the request, so the loop goes on with the rest. If it stops early,
    // the bytes already out are reported: a failure after 4096 of 10000 returns 4096, and -1 means
    // nothing was written.
    while (done < n) {
        const ssize_t r = ::write(fd, static_cast<const char*>(buffer) + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && is_special(file) &&
            drv_wait_ready(fd, true, SPECIAL_FILE_WAIT_MS) == drv_wait_result::ready)
            continue;
        if (r <= 0) return done ? static_cast<std::int32_t>(done) : -1;
        done += static_cast<std::size_t>(r);
    }
    return static_cast<std::int32_t>(done);
}

std::int64_t hd_file_seek(void* file, std::int64_t offset, int origin) {
    const int fd = fd_of(file);
    if (fd < 0 || origin < 0 || origin > 2) return -1;
    drv_note_disk_activity();
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

std::int64_t hd_file_tell(void* file) {
    const int fd = fd_of(file);
    if (fd < 0) return -1;
    const off_t r = ::lseek(fd, 0, SEEK_CUR);
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

std::int64_t hd_file_length(void* file) {
    const int fd = fd_of(file);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

// Compares the position with the present size, so a file that grows is no longer at its end. A
// pipe has no position: the answer is 0 there, and its end shows as a read of 0.
int hd_file_eof(void* file) {
    const int fd = fd_of(file);
    if (fd < 0) return 1;
    struct stat st {};
    const off_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (pos < 0 || ::fstat(fd, &st) != 0) return 0;
    return pos >= st.st_size ? 1 : 0;
}

// Answers 1 for success and 0 for failure. Growing fills the new part with zeros, and the file
// position does not move.
int hd_file_chsize(void* file, std::int64_t size) {
    const int fd = fd_of(file);
    if (fd < 0 || size < 0) return 0;
    drv_note_disk_activity();
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 1 : 0;
}

// Filled by position, so the order must follow the members of drive_handler.
const drive_handler HDDRIVE = {
    "HDDRIVE",      0,
    nullptr,        hd_drive_check,
    hd_drive_mount, hd_drive_unmount,
    hd_findfirst,   hd_findnext,
    hd_findclose,   hd_getcwd,
    hd_chdir,       hd_mkdir,
    hd_rmdir,       hd_unlink,
    hd_rename,      hd_file_check,
    hd_file_open,   hd_file_close,
    hd_file_read,   hd_file_write,
    hd_file_seek,   hd_file_tell,
    hd_file_length, hd_file_eof,
    hd_file_chsize,
};

}  // namespace

const drive_handler& hddrive_handler() {
    return HDDRIVE;
}

void hddrive_reset() {
    std::lock_guard<std::mutex> g(cwd_mutex);
    for (auto& s : drive_cwd) s.clear();
}

std::uint32_t dos_date_time(std::int64_t unix_seconds) {
    constexpr std::uint32_t MIN = (0u << 25) | (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
    constexpr std::uint32_t MAX =
        (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    struct tm tm {};
    // localtime_r fails when the year does not fit tm_year; the sign then tells which end of the
    // range was passed.
    if (!::localtime_r(&t, &tm)) return unix_seconds < 0 ? MIN : MAX;
    const int year = tm.tm_year + 1900;
    if (year < 1980) return MIN;
    if (year > 2107) return MAX;
    // From the top: 7 bits of year - 1980, 4 of month, 5 of day, 5 of hour, 6 of minute and 5 of
    // seconds halved. 13:45:31 gives 13, 45 and 15, so the low half is 0x6DAF and the odd second
    // is lost.
    return (static_cast<std::uint32_t>(year - 1980) << 25) |
           (static_cast<std::uint32_t>(tm.tm_mon + 1) << 21) |
           (static_cast<std::uint32_t>(tm.tm_mday) << 16) |
           (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
           (static_cast<std::uint32_t>(tm.tm_min) << 5) | static_cast<std::uint32_t>(tm.tm_sec / 2);
}

// A drive letter goes through the map, an absolute path or a call without drive data is taken as
// given, and other names are joined to the drive's current directory.
int hddrive_native(void* data, std::string_view name, std::string& out) {
    out.clear();
    if (name.empty()) return PATH_ERR_BAD;
    const bool letter = name.size() >= 2 && name[1] == ':' && path_drive_index(name) >= 0 &&
                        path_drive_index(name) < DRIVE_LETTERS && name[0] != '/';
    if (letter) return path_to_native(name, drv_current_drive_map(), out);
    if (name[0] == '/' || !data) {
        if (!path_fits(name)) return PATH_ERR_TOO_LONG;
        out.assign(name);
        return PATH_OK;
    }
    const std::string cwd = drive_cwd_of(index_of(data), drv_current_drive_map());
    // No directory is known for the drive, so the name stays relative to the process's.
    if (cwd.empty()) {
        if (!path_fits(name)) return PATH_ERR_TOO_LONG;
        out.assign(name);
        return PATH_OK;
    }
    return path_join(cwd, name, out);
}

}  // namespace korvane
