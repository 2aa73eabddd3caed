#pragma once
// A child process with its standard output and error captured, waited for with a time limit.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace korvane::test {

struct ChildResult {
    bool exited = false;  // ended by itself (false: killed after the time limit, or by a signal)
    int code = -1;        // exit status when exited
    int signal = 0;       // the signal that ended it otherwise
    std::string output;   // stdout and stderr together
};

class Child {
  public:
    // Starts argv[0] with the inherited environment; each NAME=value of extra_env replaces the
    // inherited variable of that name (or adds it).
    static Child start(const std::vector<std::string>& argv,
                       const std::vector<std::string>& extra_env);
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    ~Child();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Waits until the child has written something, or the time passed. False when it ended.
    bool wait_for_output_or_time(std::chrono::milliseconds limit);
    // Waits for the end; kills the child when it does not end in time.
    ChildResult wait(std::chrono::milliseconds limit);

  private:
    Child() = default;
    void drain(int timeout_ms);
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string output_;
};

// True when process `pid` holds `path` open (one of its /proc descriptors names it).
bool holds_open(pid_t pid, const std::string& path);

}  // namespace korvane::test
