#pragma once
// A private sound server for tests: a PulseAudio daemon with a null sink, in a temp directory
// of its own (runtime dir, home with an .asoundrc that routes ALSA's default device to the
// server, and a settings home with the default KORVANE.INI). Stopped by its own pid.
#include <sys/types.h>

#include <string>
#include <vector>

namespace korvane::test {

// True when `tool` is on the PATH.
bool have_tool(const char* tool);

class SoundServer {
  public:
    // sink_args: arguments of the null sink "null" (e.g. its channels and channel_map).
    explicit SoundServer(const std::string& sink_args = {});
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool up() const { return pid_ > 0; }
    // What the daemon said when it did not come up.
    const std::string& output() const { return output_; }
    std::string dir() const { return dir_; }
    // The settings home (KORVANE_HOME) the player uses with this server.
    std::string settings_home() const { return dir_ + "/home/ini"; }
    // "NAME=value" settings that send a program's sound to this server.
    std::vector<std::string> env() const;
    // argv prefixed with /usr/bin/env and env().
    std::vector<std::string> with_env(std::vector<std::string> argv) const;
    // env() as one shell word list, each value quoted.
    std::string shell_env() const;

  private:
    std::string dir_;
    pid_t pid_ = -1;
    std::string output_;
};

}  // namespace korvane::test
