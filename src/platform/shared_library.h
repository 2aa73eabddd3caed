#pragma once
// Loading shared libraries at run time: a handle that closes itself, symbol lookup, and the
// checks a library file must pass before it is loaded into the process.
#include <string>
#include <string_view>

namespace korvane::platform {

class shared_library {
  public:
    shared_library() = default;
    ~shared_library() { close(); }
    shared_library(const shared_library&) = delete;
    shared_library& operator=(const shared_library&) = delete;
    shared_library(shared_library&& other) noexcept : handle_(other.handle_) {
        other.handle_ = nullptr;
    }
    shared_library& operator=(shared_library&& other) noexcept;

    // Loads `path` (resolving all symbols now); false when it cannot be loaded.
    bool open(const std::string& path);
    void close();
    bool is_open() const { return handle_ != nullptr; }
    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;

  private:
    void* handle_ = nullptr;
};

// What a plug-in file must be before it is loaded: a regular file owned by the user running
// the program, which neither its group nor others may write.
enum class library_file_check { ok, missing, not_regular, foreign_owner, writable_by_others };
library_file_check check_library_file(const std::string& path);

// The canonical absolute form of `path` (links and dots resolved), empty when it does not
// exist.
std::string canonical_path(const std::string& path);

}  // namespace korvane::platform
