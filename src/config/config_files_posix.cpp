// POSIX and Linux file calls of the configuration layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "config/config_files.h"
#include "platform/file_lock.h"

namespace korvane {
namespace {

// Owns one file descriptor and closes it at the end of the scope. A value of -1 means there is
// nothing to close, so the result of a failed call can be put in directly. Copying is deleted
// because two owners would close the same number twice.
struct fd_guard {
    int fd = -1;
    explicit fd_guard(int f) : fd(f) {}
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    // Hands the descriptor to the caller and leaves -1 behind, so the destructor does not close it
    // again.
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// "/a/k.ini" gives "/a", "/k.ini" gives "/", and a bare "k.ini" gives ".", so the result can
// always be opened as a directory name.
std::string dir_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a write lands in: the symlink's target when the path is a link.
std::string real_target(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and never report a link.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char buf[PATH_MAX];
        if (::realpath(path.c_str(), buf)) return buf;
        // A dangling link: follow it by hand, one level.
        const ssize_t n = ::readlink(path.c_str(), buf, sizeof(buf) - 1);
        if (n > 0) {
            std::string target(buf, static_cast<std::size_t>(n));
            // A relative target counts from the link's directory, not from the working directory:
            // /a/k.ini pointing to ../b/k.ini becomes /a/../b/k.ini.
            if (target.front() != '/') target = dir_of(path) + "/" + target;
            return target;
        }
    }
    return path;
}

// ".KORVANE.INI.<pid>.XXXXXX": the writer's process id tells a later save whether the file
// belongs to a save that is still going on, or to one that was killed.
std::string temp_prefix(const std::string& real) {
    std::string prefix(1, '.');
    prefix.append(base_of(real));
    prefix.push_back('.');
    return prefix;
}

// The temporary file sits beside the real one because rename cannot cross file systems. mkstemp
// replaces the six X characters in place.
std::string temp_template(const std::string& real) {
    return dir_of(real) + "/" + temp_prefix(real) + std::to_string(platform::process_id()) +
           ".XXXXXX";
}

bool mkstemp_tail(std::string_view tail) {
    if (tail.size() != 6) return false;
    for (char c : tail)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

// Creates and removes a real temporary file, since replacing by rename depends on the directory's
// permissions and not only on the file's.
bool temp_creatable(const std::string& real) {
    std::string tmpl = temp_template(real);
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(tmpl.c_str());
    return true;
}

// write may take fewer bytes than asked, so the pointer and the count advance until nothing is
// left; an interrupted call is repeated.
bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

void test_pause() {
    const char* env = std::getenv("KORVANE_TEST_SAVE_PAUSE_MS");
    if (!env || !*env) return;
    const long ms = std::strtol(env, nullptr, 10);
    if (ms <= 0 || ms > 10000) return;
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep stores the remaining time back into ts, so a signal does not restart the full
    // pause.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

std::string executable_dir() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return ".";
    return dir_of(std::string(buf, static_cast<std::size_t>(n)));
}

std::string config_home() {
    if (const char* h = std::getenv("KORVANE_HOME"); h && *h) return h;
    const std::string exe = executable_dir();
    if (path_exists(exe + "/KORVANE.INI")) return exe;
    // A relative XDG_CONFIG_HOME is ignored and the HOME default applies.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        return std::string(x) + "/korvane";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/korvane";
}

std::string config_file_path(std::string_view name) {
    std::string home = config_home();
    if (home.empty() || home.back() != '/') home += '/';
    home += name;
    return home;
}

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int make_directories(const std::string& path) {
    if (path.empty()) return -1;
    std::string part;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Starting at pos + 1 skips a leading slash: "/a/b" creates "/a", then "/a/b", where npos
        // ends the loop.
        pos = path.find('/', pos + 1);
        part = path.substr(0, pos);
        if (part.empty()) continue;
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    }
    // EEXIST is also reported for a plain file of that name, so only this check proves that the
    // path is a directory.
    struct stat st {};
    return (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 0 : -1;
}

file_open_state read_config_file(const std::string& path, std::string& out, std::size_t max_bytes) {
    out.clear();
    bool writable = true;
    // Opening for writing only tests the permission; nothing is written through this descriptor.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        writable = false;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return FILE_ABSENT;
    }
    fd_guard guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return FILE_ABSENT;
    char buf[65536];
    // Data arrives in blocks, so out can pass max_bytes by up to one buffer; the caller detects an
    // oversized file by comparing the sizes.
    while (out.size() <= max_bytes) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) continue;
            return FILE_ABSENT;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    if (writable && !temp_creatable(real_target(path))) writable = false;
    return writable ? FILE_WRITABLE : FILE_READ_ONLY;
}

int write_file_atomic(const std::string& path, std::string_view data) {
    const std::string real = real_target(path);
    struct stat st {};
    // Mode for a new file. mkstemp creates its file with 0600, so fchmod below is needed in both
    // cases.
    mode_t mode = 0644;
    const bool existed = ::stat(real.c_str(), &st) == 0;
    if (existed) mode = st.st_mode & 07777;
    // What a killed save of this file left behind goes first.
    platform::remove_orphaned_temps(dir_of(real), temp_prefix(real), mkstemp_tail);
    std::string tmpl = temp_template(real);
    fd_guard fd(::mkstemp(tmpl.data()));
    if (fd.fd < 0) return -1;
    auto fail = [&] {
        ::close(fd.release());
        ::unlink(tmpl.c_str());
        return -1;
    };
    // Two halves put the test pause inside the data: 5 bytes are written as 2, then 3.
    const std::size_t half = data.size() / 2;
    if (!write_all(fd.fd, data.data(), half)) return fail();
    test_pause();
    if (!write_all(fd.fd, data.data() + half, data.size() - half)) return fail();
    if (::fchmod(fd.fd, mode) != 0) return fail();
    if (existed) {
        // Keep the owner when we may (as root writing a user's file); ignore a refusal.
        if (::fchown(fd.fd, st.st_uid, st.st_gid) != 0) {
        }
    }
    // The data must reach the disk before the rename, or a crash could leave the real name on an
    // incomplete file.
    if (::fsync(fd.fd) != 0) return fail();
    // Closed by hand because close can still report a write error, which the guard's destructor
    // would drop.
    if (::close(fd.release()) != 0) {
        ::unlink(tmpl.c_str());
        return -1;
    }
    test_pause();
    if (::rename(tmpl.c_str(), real.c_str()) != 0) {
        ::unlink(tmpl.c_str());
        return -1;
    }
    // Flushing the directory makes the rename itself last through a crash. A failure here is
    // ignored, as the new file is already in place.
    const int dfd = ::open(dir_of(real).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

}  // namespace korvane
