#pragma once
// Files that several running instances of the player share: an exclusive lock on a lock file,
// and the temporary files of interrupted saves, which carry their writer's process id so that
// a later save can tell the ones nobody writes any more.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::platform {

// An exclusive flock(2) on a lock file, created when missing, held while the object lives.
// Blocks until the lock is granted; another process's lock ends when that process does,
// however it ends.
class FileLock {
  public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // False when the lock file could not be opened or locked (the caller goes on unlocked).
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// The id of this process, as temporary file names carry it.
std::int64_t process_id();
// Whether a process with this id runs (one of another user counts as running).
bool process_running(std::int64_t pid);

// Removes the files of `dir` named prefix + <decimal process id> + "." + tail, where `tail_ok`
// accepts the tail, whose process no longer runs. Returns how many were removed.
int remove_orphaned_temps(const std::string& dir, std::string_view prefix,
                          bool (*tail_ok)(std::string_view));

}  // namespace korvane::platform
