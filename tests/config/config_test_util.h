/*
 * Gives a configuration test its own directory tree and ways to run commands and read files back.
 * A temp_home must be built before the configuration is loaded, since it works through two
 * environment variables; these belong to the whole process, so two homes must not overlap in time.
 * Its constructor creates only the top directory, and the home below it appears with make_home()
 * or write_ini().
 */
#pragma once
// Temporary homes and child processes for the configuration tests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvane::test {

// A fresh directory; KORVANE_HOME and XDG_CONFIG_HOME point into it while the object lives.
class temp_home {
  public:
    temp_home() {
        char tmpl[] = "/tmp/korvane-config-XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        if (!d) throw std::runtime_error("mkdtemp");
        dir_ = d;
        home_ = dir_ + "/home";
        xdg_ = dir_ + "/xdg";
        ::setenv("KORVANE_HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", xdg_.c_str(), 1);
    }
    ~temp_home() {
        ::unsetenv("KORVANE_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        // A directory without owner write and search permission cannot be emptied, so access is
        // added first; ec keeps a failure from throwing out of the destructor.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    temp_home(const temp_home&) = delete;
    temp_home& operator=(const temp_home&) = delete;
    const std::string& dir() const { return dir_; }
    const std::string& home() const { return home_; }
    const std::string& xdg() const { return xdg_; }
    std::string ini() const { return home_ + "/KORVANE.INI"; }
    void make_home() const { std::filesystem::create_directories(home_); }
    void write_ini(const std::string& text) const {
        make_home();
        // The temporary stream closes at the end of this statement, so the text is in the file on
        // return.
        std::ofstream(ini(), std::ios::binary) << text;
    }

  private:
    std::string dir_, home_, xdg_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct run_result {
    int code = -1;
    std::string out;
};

// Runs a shell command line and collects its standard output.
inline run_result run_command(const std::string& cmd) {
    run_result r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = ::pclose(p);
    // A shell ended by a signal gives -1, the same code as a failed popen.
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline std::string helper_path() {
    return std::string(KORVANE_TEST_HELPERS) + "/ini_save_helper";
}

inline std::string sha256_of(const std::string& path) {
    const run_result r = run_command("sha256sum '" + path + "'");
    // sha256sum prints 64 hex digits before the file name; if it fails, the empty output gives an
    // empty string.
    return r.out.substr(0, 64);
}

}  // namespace korvane::test
