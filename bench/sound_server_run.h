#pragma once
// A private PulseAudio server with a null sink for benchmarks that play through ALSA: a temp
// directory with its runtime dir, a home whose .asoundrc routes ALSA's default device to the
// server and the player's default KORVANE.INI. Stopped by its own process id.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process_run.h"

namespace korvane::bench {

class BenchSoundServer {
  public:
    explicit BenchSoundServer(const char* name) {
        std::string tmpl = std::string("/tmp/korvane-") + name + "-XXXXXX";
        if (!mkdtemp(tmpl.data())) return;
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ + "/run");
        std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
        env_ = korvane_home_env(dir_);
        std::ofstream(dir_ + "/home/.asoundrc")
            << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
        env_.push_back("HOME=" + dir_ + "/home");
        env_.push_back("XDG_RUNTIME_DIR=" + dir_ + "/run");
    }
    ~BenchSoundServer() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    BenchSoundServer(const BenchSoundServer&) = delete;
    BenchSoundServer& operator=(const BenchSoundServer&) = delete;

    // Starts the daemon; false when it does not come up.
    bool start() {
        if (dir_.empty()) return false;
        const ProcessCost c = run_process(
            {"pulseaudio", "-n", "--daemonize=yes", "--exit-idle-time=-1", "--use-pid-file=yes",
             "-L", "module-null-sink", "-L", "module-native-protocol-unix"},
            env_, dir_);
        if (!c.ok) return false;
        for (int i = 0; i < 100; ++i) {
            std::ifstream(dir_ + "/run/pulse/pid") >> pid_;
            if (pid_ > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    const std::string& dir() const { return dir_; }
    // The settings that send a program's sound to this server.
    const std::vector<std::string>& env() const { return env_; }

  private:
    std::string dir_;
    std::vector<std::string> env_;
    pid_t pid_ = -1;
};

}  // namespace korvane::bench
