/*
 * Runs a program with its stdout and stderr on one pipe and collects what it writes. start() forks
 * and returns an object that owns the pid and the read end; the waiting methods alternate short
 * polls of the pipe with non-blocking waitpid calls, so the child does not stall on a full pipe
 * meanwhile. A pid_ of -1 means not started or already reaped, and an out_fd_ of -1 means no open
 * pipe, which keeps the destructor from killing or closing twice.
 */
#include "support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

extern char** environ;

namespace korvane::test {

Child Child::start(const std::vector<std::string>& argv,
                   const std::vector<std::string>& extra_env) {
    Child c;
    int fds[2];
    // Both ends close on exec, while the dup2 copies on descriptors 1 and 2 do not inherit the
    // flag and survive it. On failure the caller gets an object whose running() is false.
    if (pipe2(fds, O_CLOEXEC) != 0) return c;
    // A variable the caller names replaces the inherited one of the same name: appended after
    // it, the inherited one would be the one the child's getenv finds first.
    const auto name_of = [](std::string_view e) { return e.substr(0, e.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view inherited(*e);
        // Names are compared up to the '=': HOME=/x replaces HOME=/root but leaves HOMEDIR=/y
        // alone.
        const bool replaced = std::any_of(extra_env.begin(), extra_env.end(), [&](const auto& x) {
            return name_of(x) == name_of(inherited);
        });
        if (!replaced) env.emplace_back(inherited);
    }
    for (const auto& e : extra_env) env.push_back(e);
    // These arrays point into argv and env, which must stay unchanged until execve. They are built
    // before the fork because an allocation in the child could hang on a lock that another thread
    // held.
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, STDIN_FILENO);
        // Signals blocked in the test runner must not stay blocked in the child.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(cargv[0], cargv.data(), cenv.data());
        // _exit skips the exit handlers and stdio buffers copied from the runner. A failed exec is
        // therefore seen as exit code 127, not as a failure of start().
        _exit(127);
    }
    // With the parent's write end left open, read would never report the end of the output.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return c;
    }
    c.pid_ = pid;
    c.out_fd_ = fds[0];
    return c;
}

Child::Child(Child&& o) noexcept : pid_(o.pid_), out_fd_(o.out_fd_), output_(std::move(o.output_)) {
    // The source gives up both handles, or its destructor would kill the child just moved.
    o.pid_ = -1;
    o.out_fd_ = -1;
}

Child::~Child() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
}

// Does one read of at most 4096 bytes, after waiting up to timeout_ms for it. End of file closes
// the pipe, and later calls then return at once.
void Child::drain(int timeout_ms) {
    if (out_fd_ < 0) return;
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return;
    char buf[4096];
    const ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n > 0)
        output_.append(buf, static_cast<std::size_t>(n));
    else if (n == 0) {
        close(out_fd_);
        out_fd_ = -1;
    }
}

bool Child::wait_for_output_or_time(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status;
        // The end is checked before the output, so a child that wrote something and has ended
        // gives false.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        drain(10);
        if (!output_.empty()) return true;
    }
    return true;
}

ChildResult Child::wait(std::chrono::milliseconds limit) {
    ChildResult r;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool done = false;
    while (std::chrono::steady_clock::now() < end) {
        drain(10);
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            done = true;
            break;
        }
    }
    if (!done) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    // Output can still sit in the pipe after the child is reaped. The 100 rounds of 10 ms bound
    // this to about a second, which matters when a process started by the child keeps the write
    // end open.
    for (int i = 0; i < 100 && out_fd_ >= 0; ++i) drain(10);
    r.output = output_;
    // After a timeout exited stays false, and signal normally holds SIGKILL.
    if (done && WIFEXITED(status)) {
        r.exited = true;
        r.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    return r;
}

// The /proc links give the resolved path, so `path` must be absolute and free of symlinks to
// match. If the directory cannot be opened, ec takes the error and the result is false.
bool holds_open(pid_t pid, const std::string& path) {
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code ec2;
        if (std::filesystem::read_symlink(e.path(), ec2) == path) return true;
    }
    return false;
}

}  // namespace korvane::test
