/*
 * Runs a PulseAudio daemon whose files all live under one temporary directory, and builds the
 * environment that points other programs at it. The constructor lays out the directories first,
 * because the daemon is itself launched through with_env() and so sees the same paths as its
 * clients. pid_ turns positive only once the daemon's pid file has been read, and the destructor
 * relies on it to stop the daemon before deleting the directory.
 */
#include "support/sound_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "config/config.h"
#include "support/child.h"

namespace korvane::test {

namespace fs = std::filesystem;

bool have_tool(const char* tool) {
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

SoundServer::SoundServer(const std::string& sink_args) {
    char tmpl[] = "/tmp/korvane-pa-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    fs::create_directories(dir_ + "/run");
    // This also creates the parent directory, home, which the .asoundrc below needs.
    fs::create_directories(settings_home());
    ::chmod((dir_ + "/run").c_str(), 0700);
    std::ofstream(dir_ + "/home/.asoundrc")
        << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
    std::ofstream(settings_home() + "/KORVANE.INI") << ini_default_text();
    // With -n the default script is not loaded, so the daemon starts with just the two modules
    // named here.
    Child c = Child::start(with_env({"/usr/bin/pulseaudio", "-n", "--daemonize=yes",
                                     "--exit-idle-time=-1", "--use-pid-file=yes",
                                     "--high-priority=yes", "--realtime=yes", "-L",
                                     sink_args.empty() ? std::string("module-null-sink")
                                                       : "module-null-sink " + sink_args,
                                     "-L", "module-native-protocol-unix"}),
                           {});
    const auto r = c.wait(std::chrono::seconds(10));
    // The launched process is not the daemon, which detaches, so the pid comes from its pid file.
    // A missing or empty file leaves pid_ at 0 or below, and the loop tries again for about 5
    // seconds (100 times 50 ms).
    for (int i = 0; i < 100 && pid_ <= 0; ++i) {
        std::ifstream f(dir_ + "/run/pulse/pid");
        f >> pid_;
        if (pid_ <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    output_ = r.output;
}

SoundServer::~SoundServer() {
    // The server is ours: stopped by its own pid, nothing else.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    // The detached daemon is not a child that could be waited for, so it gets a short time to exit
    // before its directory goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!dir_.empty()) fs::remove_all(dir_);
}

std::vector<std::string> SoundServer::env() const {
    return {"HOME=" + dir_ + "/home", "XDG_RUNTIME_DIR=" + dir_ + "/run",
            "KORVANE_HOME=" + settings_home(), "XDG_CONFIG_HOME=" + dir_ + "/xdg"};
}

std::vector<std::string> SoundServer::with_env(std::vector<std::string> argv) const {
    std::vector<std::string> pre{"/usr/bin/env"};
    for (const std::string& e : env()) pre.push_back(e);
    argv.insert(argv.begin(), pre.begin(), pre.end());
    return argv;
}

std::string SoundServer::shell_env() const {
    std::string out;
    for (const std::string& e : env()) {
        // Splits at the first '=': HOME=/tmp/x/home becomes HOME='/tmp/x/home' and a space, so a
        // command can follow directly.
        const auto eq = e.find('=');
        out += e.substr(0, eq + 1) + "'" + e.substr(eq + 1) + "' ";
    }
    return out;
}

}  // namespace korvane::test
