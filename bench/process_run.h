#pragma once
// Runs another program to its end and tells how long it took and how much CPU it used (from
// wait4's resource usage), for benchmarks that compare the player with a peer program.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.h"

namespace korvane::bench {

struct ProcessCost {
    bool ok = false;  // started and exited by itself
    int code = -1;
    double wall_s = 0;
    double cpu_s = 0;  // user + system
};

inline double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// Starts ARGV with EXTRA_ENV added, in DIR, standard input from /dev/null and output dropped.
// The child's process id, -1 when it could not be started.
// A descriptor stdin_fd >= 0 becomes the child's standard input instead (and is closed in it).
inline pid_t start_process(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extra_env = {},
                           const std::string& dir = {}, int stdin_fd = -1) {
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    env_store.insert(env_store.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : env_store) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(stdin_fd >= 0 ? stdin_fd : null_fd, STDIN_FILENO);
            dup2(null_fd, STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
        }
        if (stdin_fd >= 0) close(stdin_fd);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        execvpe(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    return pid;
}

// Runs ARGV as start_process does, to its end.
inline ProcessCost run_process(const std::vector<std::string>& argv,
                               const std::vector<std::string>& extra_env = {},
                               const std::string& dir = {}) {
    ProcessCost c;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = start_process(argv, extra_env, dir);
    if (pid < 0) return c;
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) return c;
    c.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    c.cpu_s = seconds(ru.ru_utime) + seconds(ru.ru_stime);
    c.ok = WIFEXITED(status);
    c.code = c.ok ? WEXITSTATUS(status) : -1;
    return c;
}

// CPU seconds of a running process (user + system, ended threads included), from /proc; -1
// when it cannot be read.
inline double cpu_seconds_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    unsigned long utime = 0, stime = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                    &utime, &stime) != 2)
        return -1;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The player built beside the benchmarks (build/bench/.. is build/).
inline std::string korvane_binary() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "korvane").string();
}

// A private home for the player's runs: the default KORVANE.INI.
inline std::vector<std::string> korvane_home_env(const std::string& dir) {
    std::filesystem::create_directories(dir + "/home");
    std::ofstream(dir + "/home/KORVANE.INI") << ini_default_text();
    return {"KORVANE_HOME=" + dir + "/home", "XDG_CONFIG_HOME=" + dir + "/xdg"};
}

inline bool shell_ok(const std::string& cmd) {
    return std::system(cmd.c_str()) == 0;
}

}  // namespace korvane::bench
