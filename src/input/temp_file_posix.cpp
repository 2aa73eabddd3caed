/*
 * Replaces a file in steps: temp_file_create makes an empty file in the target's own directory,
 * the caller fills it by name, and temp_file_commit syncs it and renames it over the target.
 * Sharing a directory keeps the rename within one file system. A failed commit leaves the
 * temporary file in place, so the caller has to call temp_file_remove.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "input/temp_file.h"

namespace korvane {

int temp_file_create(std::string_view original, std::string& temp_name) {
    const auto slash = original.find_last_of('/');
    const std::string dir(slash == std::string_view::npos ? std::string_view(".")
                                                          : original.substr(0, slash));
    std::random_device rd;
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
        std::string name = dir + "/KORVANE." + suffix + ".TMP";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            temp_name = std::move(name);
            return 0;
        }
        // Only a name collision is worth another suffix; a missing directory or a lack of
        // permission would fail the same way on each attempt.
        if (errno != EEXIST) return -1;
    }
    return -1;
}

int temp_file_commit(const std::string& temp_name, const std::string& original) {
    const int fd = ::open(temp_name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // The data must reach the disk before the rename, or a crash could leave the original name on
    // a file without its contents.
    const int synced = ::fsync(fd);
    ::close(fd);
    if (synced != 0) return -1;
    if (::rename(temp_name.c_str(), original.c_str()) != 0) return -1;
    // The rename itself is durable once the directory is on disk too.
    const auto slash = original.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : original.substr(0, slash);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The replacement has already happened here, so a directory that cannot be opened is not
    // reported as a failure.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

void temp_file_remove(const std::string& temp_name) {
    ::unlink(temp_name.c_str());
}

}  // namespace korvane
