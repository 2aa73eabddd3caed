#pragma once
// Where the program's data files live, and the file calls of the configuration layer.
#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

// The directory of the running executable (through /proc/self/exe), without a trailing "/".
std::string executable_dir();
// The home of every data file: $KORVANE_HOME; else the executable's directory when a
// KORVANE.INI lies there (a portable install); else $XDG_CONFIG_HOME/korvane, default
// ~/.config/korvane.
std::string config_home();
// home + "/" + name
std::string config_file_path(std::string_view name);

bool path_exists(const std::string& path);
// mkdir -p with mode 0700 for the directories it creates. Returns 0 or -1.
int make_directories(const std::string& path);

enum file_open_state { FILE_ABSENT = 0, FILE_WRITABLE = 1, FILE_READ_ONLY = 2 };
// Reads the whole file (up to max_bytes + 1 bytes, so a caller sees that it is larger) and
// tells whether a save could replace it: the file opens for writing and a temporary file can
// be created beside its real (symlink-resolved) location.
file_open_state read_config_file(const std::string& path, std::string& out, std::size_t max_bytes);

// Writes data into a temporary file in the directory of the real file, flushes it, gives it
// the old file's mode and renames it over the real file (a symlink stays a symlink). The old
// file is never touched until the rename. Returns 0, or -1 on any failure (nothing changed).
// KORVANE_TEST_SAVE_PAUSE_MS (tests only) pauses in the middle of the write and before the
// rename, so that a test can kill the process inside a save.
int write_file_atomic(const std::string& path, std::string_view data);

}  // namespace korvane
