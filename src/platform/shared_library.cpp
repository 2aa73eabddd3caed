/*
 * Wraps one dlopen handle and holds the file checks meant to come before loading. The checks stand
 * apart from open, which does not run them itself, so the caller has to call check_library_file
 * first. Addresses from symbol are valid only while the library stays loaded, so close must come
 * after their last use.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace korvane::platform {

shared_library& shared_library::operator=(shared_library&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

bool shared_library::open(const std::string& path) {
    close();
    // Local symbols keep two plug-ins' equal names apart; RTLD_NOW reports a library with a
    // missing symbol here instead of in the middle of a call.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle_ != nullptr;
}

void shared_library::close() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

void* shared_library::symbol(const char* name) const {
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

// The first failed test decides the result. stat follows symbolic links, so owner and mode are
// those of the target, not of the link.
library_file_check check_library_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return library_file_check::missing;
    if (!S_ISREG(st.st_mode)) return library_file_check::not_regular;
    if (st.st_uid != ::geteuid()) return library_file_check::foreign_owner;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return library_file_check::writable_by_others;
    return library_file_check::ok;
}

std::string canonical_path(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, hence std::free as the
    // deleter.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    return real ? std::string(real.get()) : std::string();
}

}  // namespace korvane::platform
