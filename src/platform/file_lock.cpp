/*
 * Holds an exclusive lock on a file for the lifetime of an object, and clears temporary files left
 * by processes that have ended. The cleanup reads the owner's process id from each file name and
 * asks process_running whether it still exists.
 */
#include "platform/file_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace korvane::platform {

FileLock::FileLock(const std::string& path) {
    // O_CLOEXEC keeps the descriptor out of programs started by exec, which would otherwise hold
    // the lock after this object is gone.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    int r;
    do {
        // Blocks until other holders let go; a signal only restarts the wait.
        r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        ::close(fd);
        return;
    }
    // Set only once the lock is held, so the destructor has nothing to close after a failure.
    fd_ = fd;
}

FileLock::~FileLock() {
    // Closing the last descriptor of the open file releases the lock.
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t process_id() {
    return static_cast<std::int64_t>(::getpid());
}

bool process_running(std::int64_t pid) {
    // Zero and negative values address process groups in kill, so they must not reach it.
    if (pid <= 0 || pid > INT32_MAX) return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    // Signal 0 only tests for existence; EPERM means the process exists but belongs to someone
    // else.
    return errno == EPERM;
}

int remove_orphaned_temps(const std::string& dir, std::string_view prefix,
                          bool (*tail_ok)(std::string_view)) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return 0;
    const std::int64_t self = process_id();
    int removed = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (!name.starts_with(prefix)) continue;
        std::string_view rest = name.substr(prefix.size());
        std::size_t digits = 0;
        std::int64_t pid = 0;
        // With prefix "tmp-", "tmp-4711.part" gives pid 4711 and tail "part". Ten digits cannot
        // overflow 64 bits, and an eleventh fails the '.' test below.
        while (digits < rest.size() && digits < 10 && rest[digits] >= '0' && rest[digits] <= '9')
            pid = pid * 10 + (rest[digits++] - '0');
        if (digits == 0 || digits >= rest.size() || rest[digits] != '.') continue;
        rest.remove_prefix(digits + 1);
        if (!tail_ok(rest) || pid == self || process_running(pid)) continue;
        const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + std::string(name);
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

}  // namespace korvane::platform
