/*
 * Powers the machine off and runs shells through an interface held in one atomic pointer, which
 * starts at the real implementation and can be swapped. The real actions go through
 * spawn_and_wait, which forks, runs the program found on PATH and blocks until it ends.
 */
#include "platform/system_actions.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace korvane::platform {

namespace {
RealSystemActions g_real;
std::atomic<SystemActions*> g_actions{&g_real};

// fork + exec + wait; the argument vector is never handed to a shell of ours.
int spawn_and_wait(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // The child exits with 127 when execvp fails, so that status becomes -1. A program that itself
    // exits with 127 reads the same, and so does one ended by a signal.
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
    return -1;
}
}  // namespace

int RealSystemActions::power_off() {
    if (spawn_and_wait({"systemctl", "poweroff"}) == 0) return 0;
    return spawn_and_wait({"poweroff"}) == 0 ? 0 : -1;
}

int RealSystemActions::run_shell(std::string_view command) {
    const char* shell = std::getenv("SHELL");
    std::string sh = (shell && *shell) ? shell : "/bin/sh";
    if (command.empty()) return spawn_and_wait({sh});
    return spawn_and_wait({"/bin/sh", "-c", std::string(command)});
}

SystemActions& system_actions() {
    return *g_actions.load(std::memory_order_acquire);
}

void set_system_actions(SystemActions* actions) {
    g_actions.store(actions ? actions : &g_real, std::memory_order_release);
}

}  // namespace korvane::platform
