// What a full-screen program costs its terminal while a song plays: the bytes written to the
// terminal per second and the process's CPU, for the player at 80x25 with the analyser off and
// on (and without the display, for the display's share of the CPU), against `top -d 1` run the
// same way on the same kind of pty in the same run. The player
// plays a song made by sox through ALSA's "null" device, which the sound card driver paces by
// the clock, so the song runs in real time.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr int kColumns = 80, kRows = 25;
constexpr double kWarmUpSeconds = 2.0;  // start-up and the first full screen are not counted
constexpr double kMeasureSeconds = 8.0;

struct measurement {
    double bytes_per_second = -1;
    double cpu_percent = -1;
    double quit_seconds = -1;  // from the quit key to the end; -1: did not end
    bool ok = false;
};

long long cpu_ticks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string stat = ss.str();
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return -1;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(stat.c_str() + close + 2,
                    "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    return static_cast<long long>(utime + stime);
}

// A program on a pty of its own, its output read by us.
class pty_program {
  public:
    pty_program(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        struct winsize ws = {};
        ws.ws_col = kColumns;
        ws.ws_row = kRows;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            setenv("TERM", "xterm-256color", 1);
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~pty_program() {
        if (pid_ > 0) {
            // ours, and it did not end when asked: stopped by its own pid
            ::kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    pty_program(const pty_program&) = delete;
    pty_program& operator=(const pty_program&) = delete;

    bool started() const { return pid_ > 0 && master_ >= 0; }
    pid_t pid() const { return pid_; }

    // Reads the output for `seconds`; the bytes read.
    std::size_t read_for(double seconds) {
        std::size_t total = 0;
        const auto end = clock_type::now() + std::chrono::duration<double>(seconds);
        char buf[65536];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now());
            if (left.count() <= 0) break;
            struct pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
        }
        return total;
    }
    // Types `keys` and waits (reading on) until the program ends; bounded. The seconds it took,
    // -1 when it did not end.
    double quit(const std::string& keys) {
        if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            return -1;
        const auto t0 = clock_type::now();
        while (clock_type::now() - t0 < std::chrono::seconds(10)) {
            // after the end the pty reports a hang-up at once: wait for the exit status then
            if (read_for(0.05) == 0) usleep(20 * 1000);
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return std::chrono::duration<double>(clock_type::now() - t0).count();
            }
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int master_ = -1;
};

measurement measure(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& quit_keys) {
    measurement m;
    pty_program p(argv, env);
    if (!p.started()) return m;
    p.read_for(kWarmUpSeconds);
    const long long cpu0 = cpu_ticks(p.pid());
    const auto t0 = clock_type::now();
    const std::size_t bytes = p.read_for(kMeasureSeconds);
    const long long cpu1 = cpu_ticks(p.pid());
    const double wall = std::chrono::duration<double>(clock_type::now() - t0).count();
    m.ok = cpu0 >= 0 && cpu1 >= cpu0;
    m.bytes_per_second = static_cast<double>(bytes) / wall;
    m.cpu_percent =
        100.0 * static_cast<double>(cpu1 - cpu0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
    m.quit_seconds = p.quit(quit_keys);
    return m;
}

// The default settings with a few lines replaced.
std::string settings(int display_mode) {
    std::stringstream in{std::string(korvane::ini_default_text())};
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Displaymode=", 0) == 0)
            line = "Displaymode=" + std::to_string(display_mode);
        else if (line.rfind("Intsoundcfg=", 0) == 0)
            line = "Intsoundcfg=3";
        else if (line.rfind("SoundcardName=", 0) == 0)
            line = "SoundcardName=WDS";
        out += line + "\n";
    }
    return out;
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/korvane-ttybytes-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    fs::create_directories(dir + "/music");
    fs::create_directories(dir + "/home");
    const std::string song = dir + "/music/tone.flac";
    const std::string make =
        "sox -n -r 44100 -c 2 -b 16 '" + song + "' synth 60 sine 300-3000 vol 0.5 2>/dev/null";
    if (std::system(make.c_str()) != 0 || !fs::exists(song)) {
        std::printf("sox could not make the song; nothing measured\n");
        fs::remove_all(dir);
        return 0;
    }
    std::ofstream(dir + "/asound.conf") << "pcm.!default { type null }\n";
    // the player is built beside the benchmarks: build/korvane and build/bench/
    const std::string player =
        (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "korvane").string();
    const std::vector<std::string> env = {"HOME=" + dir + "/home", "KORVANE_HOME=" + dir + "/home",
                                          "XDG_CONFIG_HOME=" + dir + "/xdg",
                                          "ALSA_CONFIG_PATH=" + dir + "/asound.conf"};

    struct row {
        const char* name;
        measurement m;
    };
    std::vector<row> rows;
    // Without the display (Displaymode 0) the difference in CPU is the display's share.
    for (const auto& [name, mode] :
         {std::pair{"player, no display", 0}, std::pair{"player, analyser off", 126 & ~0x20},
          std::pair{"player, analyser on", 126}}) {
        std::ofstream(dir + "/home/KORVANE.INI") << settings(mode);
        rows.push_back({name, measure({player, dir + "/music"}, env, "\x1b")});
    }
    rows.push_back({"top -d 1", measure({"/usr/bin/top", "-d", "1"}, env, "q")});

    std::printf("terminal output at %dx%d over %.0f s (after %.0f s of start-up):\n", kColumns,
                kRows, kMeasureSeconds, kWarmUpSeconds);
    for (const row& r : rows)
        std::printf("  %-22s %8.0f bytes/s  CPU %5.2f%% of a core  quit in %.2f s%s\n", r.name,
                    r.m.bytes_per_second, r.m.cpu_percent, r.m.quit_seconds,
                    r.m.ok ? "" : "  (not measured)");
    const double top_bytes = rows.back().m.bytes_per_second;
    for (std::size_t i = 1; i + 1 < rows.size(); ++i)
        std::printf("display share of the CPU, %s: %.2f%% of a core\n", rows[i].name,
                    rows[i].m.cpu_percent - rows[0].m.cpu_percent);
    if (top_bytes > 0)
        for (std::size_t i = 1; i + 1 < rows.size(); ++i)
            std::printf("ratio %s / top: bytes %.3f\n", rows[i].name,
                        rows[i].m.bytes_per_second / top_bytes);
    fs::remove_all(dir);
    return 0;
}
