// Wake-ups (context switches summed over every thread of the process, from
// /proc/PID/task/*/status) and CPU time per second of the player against mpg123, mpv and cmus,
// all in the same run and all playing the same MP3 (made here by ffmpeg) through ALSA into a
// private sound server's null sink, in three states:
//   paused or stopped: the player paused at the start of its song (-ppa), plain (-f0) and with
//     the full screen in a tmux pane; mpg123 paused through its remote control; mpv started
//     paused; cmus stopped (in a tmux pane, driven through cmus-remote);
//   playing with -f0 (the player without the full screen) against the peers playing;
//   playing with the full screen (in a tmux pane) against mpg123.
// Goals: paused at most 5 wake-ups a second in all; playing with -f0 at most mpg123's; the
// full screen at most 1.3 times mpg123's. Each measurement lasts 30 s; `--seconds=N` sets
// another length.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "process_run.h"
#include "sound_server_run.h"

namespace {

using namespace std::chrono_literals;
using korvane::bench::shell_ok;

constexpr auto kSettle = 2s;
constexpr int kDefaultSeconds = 30;
// The song outlasts the settling and the measurement with room to spare.
constexpr int kSongMarginSeconds = 20;

int g_seconds = kDefaultSeconds;
std::string dir;
std::vector<std::string> env;

struct figures {
    bool ok = false;
    double switches_per_s = 0;
    double cpu_pct = 0;  // of one core
};
std::map<std::string, figures> results;

// Context switches of every thread now, by thread id.
std::map<std::string, long long> switches_by_thread(pid_t pid) {
    std::map<std::string, long long> out;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(base.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(base + "/" + e->d_name + "/status");
        long long sum = 0;
        for (std::string line; std::getline(f, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                sum += std::atoll(line.c_str() + line.find(':') + 1);
        }
        out[e->d_name] = sum;
    }
    closedir(d);
    return out;
}

// Measures a running process for the set time. Threads that start meanwhile count from 0;
// threads that end meanwhile are not counted.
figures measure(pid_t pid) {
    figures r;
    if (pid <= 0 || kill(pid, 0) != 0) return r;
    const auto before = switches_by_thread(pid);
    const double cpu0 = korvane::bench::cpu_seconds_of(pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
    const auto after = switches_by_thread(pid);
    const double cpu1 = korvane::bench::cpu_seconds_of(pid);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (after.empty() || cpu0 < 0 || cpu1 < 0 || wall <= 0) return r;
    long long sum = 0;
    for (const auto& [tid, n] : after) {
        const auto it = before.find(tid);
        sum += n - (it == before.end() ? 0 : it->second);
    }
    r.ok = true;
    r.switches_per_s = double(sum) / wall;
    r.cpu_pct = 100 * (cpu1 - cpu0) / wall;
    return r;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(100ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A child whose standard input is a pipe from here (mpg123's remote control).
struct piped_child {
    pid_t pid = -1;
    int to_child = -1;
};
piped_child start_piped(const std::vector<std::string>& argv) {
    int fds[2];
    piped_child c;
    // Close-on-exec: the child's copy of the read end is its standard input, made anew.
    if (pipe2(fds, O_CLOEXEC) != 0) return c;
    c.pid = korvane::bench::start_process(argv, env, dir, fds[0]);
    close(fds[0]);
    c.to_child = fds[1];
    return c;
}

void say(const piped_child& c, const std::string& line) {
    const std::string l = line + "\n";
    [[maybe_unused]] const ssize_t n = write(c.to_child, l.data(), l.size());
}

// A private tmux server: the programs that want a terminal run in its panes.
std::string tmux() {
    return "tmux -S '" + dir + "/tmux.sock' -f /dev/null";
}
std::string env_prefix() {
    std::string s = "exec env";
    for (const auto& e : env) s += " '" + e + "'";
    return s;
}
// Starts `command` in a new 120x40 pane; the process id of the program (the pane's process).
pid_t start_in_pane(const std::string& command) {
    shell_ok(tmux() + " kill-server >/dev/null 2>&1");
    if (!shell_ok(tmux() + " new-session -d -x 120 -y 40 \"" + env_prefix() + " " + command +
                  "\" >/dev/null 2>&1"))
        return -1;
    const std::string out = dir + "/pane_pid";
    if (!shell_ok(tmux() + " list-panes -F '#{pane_pid}' > '" + out + "'")) return -1;
    pid_t pid = -1;
    std::ifstream(out) >> pid;
    return pid;
}
void stop_pane(pid_t pid) {
    if (pid > 0) kill(pid, SIGTERM);
    std::this_thread::sleep_for(300ms);
    shell_ok(tmux() + " kill-server >/dev/null 2>&1");
}

std::string song() {
    return dir + "/in.mp3";
}
std::string korvane() {
    return korvane::bench::korvane_binary();
}

std::string cmus_remote() {
    return "timeout 5 env HOME='" + dir + "/cmus' XDG_CONFIG_HOME='" + dir +
           "/cmus' cmus-remote --server '" + dir + "/cmus.sock'";
}

// Runs one player in one state and measures it. The key names the row of the table.
figures run_one(const std::string& state, const std::string& who) {
    const bool paused = state == "paused";
    figures r;
    if (who == "korvane" || who == "korvane-fs") {
        std::vector<std::string> args = {korvane(), "-scs", "WDS"};
        if (who == "korvane") args.push_back("-f0");
        if (paused) args.push_back("-ppa");
        args.push_back(song());
        if (who == "korvane") {
            const pid_t pid = korvane::bench::start_process(args, env, dir);
            std::this_thread::sleep_for(kSettle);
            r = measure(pid);
            stop(pid);
        } else {
            std::string cmd;
            for (const auto& a : args) cmd += " '" + a + "'";
            const pid_t pid = start_in_pane(cmd);
            std::this_thread::sleep_for(kSettle);
            r = measure(pid);
            stop_pane(pid);
        }
    } else if (who == "mpg123") {
        // The remote control: LOAD plays, PAUSE holds it.
        const piped_child c = start_piped({"mpg123", "-R", "-o", "alsa"});
        say(c, "LOAD " + song());
        if (paused) {
            std::this_thread::sleep_for(500ms);
            say(c, "PAUSE");
        }
        std::this_thread::sleep_for(kSettle);
        r = measure(c.pid);
        say(c, "QUIT");
        close(c.to_child);
        stop(c.pid);
    } else if (who == "mpv") {
        std::vector<std::string> args = {"mpv", "--no-video", "--no-terminal", "--ao=alsa",
                                         "--no-config"};
        if (paused) args.push_back("--pause");
        args.push_back(song());
        const pid_t pid = korvane::bench::start_process(args, env, dir);
        std::this_thread::sleep_for(kSettle);
        r = measure(pid);
        stop(pid);
    } else if (who == "cmus") {
        shell_ok("mkdir -p '" + dir + "/cmus'");
        const pid_t pid = start_in_pane("env HOME='" + dir + "/cmus' XDG_CONFIG_HOME='" + dir +
                                        "/cmus' cmus --listen '" + dir + "/cmus.sock'");
        // Without a session bus cmus says so and waits for Enter before it listens.
        shell_ok("mkdir -p '" + dir + "/cmus/cmus' && echo 'set mpris=false' >> '" + dir +
                 "/cmus/cmus/rc'");
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(200ms);
            shell_ok(tmux() + " send-keys Enter >/dev/null 2>&1");
            if (shell_ok(cmus_remote() + " -Q >/dev/null 2>&1")) break;
        }
        shell_ok(cmus_remote() + " -C 'set output_plugin=alsa' >/dev/null 2>&1");
        if (!paused) shell_ok(cmus_remote() + " -f '" + song() + "' >/dev/null 2>&1");
        std::this_thread::sleep_for(kSettle);
        r = measure(pid);
        shell_ok(cmus_remote() + " -C quit >/dev/null 2>&1");
        stop_pane(pid);
    }
    return r;
}

void run(benchmark::State& state, const std::string& when, const std::string& who) {
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const figures f = run_one(when, who);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (!f.ok) state.SkipWithError("the program did not run");
        state.counters["wakeups_per_s"] = f.switches_per_s;
        state.counters["cpu_pct_of_core"] = f.cpu_pct;
        results[when + " " + who] = f;
    }
}

bool have(const char* tool) {
    return shell_ok(std::string("command -v ") + tool + " >/dev/null 2>&1");
}

void print_row(const std::string& key, const std::string& peer_key, const char* goal) {
    const auto it = results.find(key);
    if (it == results.end() || !it->second.ok) return;
    std::printf("%-22s %10.1f wake-ups/s  %6.2f%% CPU", key.c_str(), it->second.switches_per_s,
                it->second.cpu_pct);
    const auto p = results.find(peer_key);
    if (!peer_key.empty() && p != results.end() && p->second.ok && p->second.switches_per_s > 0)
        std::printf("  %.2f x %s's wake-ups", it->second.switches_per_s / p->second.switches_per_s,
                    peer_key.substr(peer_key.find(' ') + 1).c_str());
    if (goal) std::printf("  (goal %s)", goal);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            g_seconds = std::max(1, std::atoi(argv[i] + 10));
        else
            rest.push_back(argv[i]);
    }
    int rest_argc = static_cast<int>(rest.size());
    korvane::bench::BenchSoundServer server("wakebench");
    dir = server.dir();
    env = server.env();
    const std::string make = "cd '" + dir +
                             "' && ffmpeg -nostdin -v error -f lavfi -i 'sine=f=440:d=" +
                             std::to_string(g_seconds + kSongMarginSeconds) +
                             "' -ac 2 -ar 44100 -c:a libmp3lame -b:a 192k in.mp3";
    if (dir.empty() || !shell_ok(make)) {
        std::fprintf(stderr, "could not make the input (ffmpeg)\n");
        return 1;
    }
    if (!server.start()) {
        std::fprintf(stderr, "the sound server did not start\n");
        return 1;
    }
    std::vector<std::pair<std::string, std::string>> runs = {
        {"paused", "korvane"}, {"paused", "korvane-fs"}, {"paused", "mpg123"},  {"paused", "mpv"},
        {"paused", "cmus"},    {"playing", "korvane"},   {"playing", "mpg123"}, {"playing", "mpv"},
        {"playing", "cmus"},   {"playing", "korvane-fs"}};
    for (const auto& [when, who] : runs) {
        const std::string tool = who.rfind("korvane", 0) == 0 ? "tmux" : who;
        if (!have(tool.c_str())) continue;
        benchmark::RegisterBenchmark(
            ("BM_" + when + "_" + who).c_str(),
            [when = when, who = who](benchmark::State& s) { run(s, when, who); })
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&rest_argc, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%d s each; wake-ups are context switches of all threads\n", g_seconds);
    print_row("paused korvane", "", "<= 5/s");
    print_row("paused korvane-fs", "", "<= 5/s");
    for (const char* p : {"mpg123", "mpv", "cmus"})
        print_row(std::string("paused ") + p, "", nullptr);
    print_row("playing korvane", "playing mpg123", "<= 1 x mpg123");
    print_row("playing mpg123", "", nullptr);
    print_row("playing mpv", "playing mpg123", nullptr);
    print_row("playing cmus", "playing mpg123", nullptr);
    print_row("playing korvane-fs", "playing mpg123", "<= 1.3 x mpg123");
    return 0;
}
