#pragma once
// Reading directories: one readdir pass over an open directory, with the entry type taken
// from what the directory itself records, and the inode asked (fstatat relative to the open
// directory) only where that is not enough: for sizes and dates, for an unknown type, and
// for a symbolic link whose target may be a directory.
#include <dirent.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::platform {

// The type an entry has in its directory record.
enum class dirent_type : std::uint8_t {
    unknown,  // the file system does not record it
    regular,
    directory,
    link,
    other,  // a pipe, a device or a socket
};
dirent_type dirent_type_of(unsigned char d_type);

// What a listing learns of one entry.
struct dir_entry_facts {
    bool directory = false;  // a directory, or a link to one
    bool link = false;       // a symbolic link (to anything, or dangling)
    // Known only with details:
    bool read_only = false;  // the owner may not write it
    std::int64_t size = 0;   // bytes; 0 for a directory
    std::int64_t mtime = 0;  // seconds since 1970
};

// The facts of entry `name` of the open directory `dirfd`, whose record gave `type`. With
// `details`, one fstatat gives size, date and write bit (a link is followed; a dangling link
// is reported as itself). Without, a regular file, a directory or another recorded type is
// taken as recorded with no call at all; an unknown type and a link are looked up (the link
// followed). False when the entry has gone meanwhile.
bool dir_entry_facts_of(int dirfd, const char* name, dirent_type type, bool details,
                        dir_entry_facts& out);

// The same for a path of its own (a name without wildcards), always with details.
bool path_facts(const std::string& path, dir_entry_facts& out);

// An open directory read entry by entry; closed with the object.
class dir_stream {
  public:
    dir_stream() = default;
    ~dir_stream() { close(); }
    dir_stream(const dir_stream&) = delete;
    dir_stream& operator=(const dir_stream&) = delete;

    bool open(const std::string& path);
    void close();
    bool is_open() const { return dir_ != nullptr; }
    // The next entry: its name (NUL-terminated, valid until the next call) and recorded type.
    // False at the end.
    bool next(std::string_view& name, dirent_type& type);
    // The directory's descriptor, for dir_entry_facts_of.
    int fd() const { return fd_; }

  private:
    DIR* dir_ = nullptr;
    int fd_ = -1;
};

}  // namespace korvane::platform
