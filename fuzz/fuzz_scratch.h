#pragma once
// A scratch folder of one fuzz run: made on first use, removed when the run ends, so that a
// target that writes files (the code under test saving a list, an input written to disk to be
// opened) leaves nothing behind in the working directory or in /tmp.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace korvane::fuzz {

inline const std::string& scratch_dir() {
    static const std::string dir = [] {
        char t[] = "/tmp/korvane-fuzz-XXXXXX";
        if (!::mkdtemp(t)) std::abort();
        return std::string(t);
    }();
    static const bool registered = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_dir(), ec);
        });
        return true;
    }();
    (void)registered;
    return dir;
}

}  // namespace korvane::fuzz
