// How long a quit takes while a song plays through ALSA into a sound server's null sink: the
// time from the quit key (or SIGTERM) until the process has ended, for the player on "WDS" and
// on "WIN" against mpv and mpg123 playing the same 30-second MP3 the same way, in the same run.
// Every program runs on a terminal of its own (a pty), as a user starts it. Prints the median
// of each and the player's ratios to the peers (goal: at most 0.15 s and at most mpg123's).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "process_run.h"
#include "sound_server_run.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct Peer {
    std::string name;
    std::vector<std::string> argv;
    std::string quit_key;
};

// The song plays this long before the quit comes: past every program's start-up.
constexpr auto kPlayFirst = std::chrono::milliseconds(2000);
constexpr int kRuns = 5;

std::vector<std::string> g_env;
std::string g_dir;
std::map<std::string, std::vector<double>> g_latency;  // "name key" / "name SIGTERM"

// One run: starts the peer on a pty, lets it play, quits it and returns the seconds until it
// ended; a negative value when it could not be run.
double quit_once(const Peer& p, bool by_key) {
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    env_store.insert(env_store.end(), g_env.begin(), g_env.end());
    env_store.emplace_back("TERM=xterm");
    std::vector<char*> cargv, cenv;
    for (const auto& a : p.argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : env_store) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        if (chdir(g_dir.c_str()) != 0) _exit(126);
        execvpe(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    if (pid < 0) return -1;
    // What the program writes to its terminal is read and dropped, so it never blocks there.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        char buf[4096];
        while (!done.load()) {
            pollfd pf{master, POLLIN, 0};
            if (::poll(&pf, 1, 20) > 0 && ::read(master, buf, sizeof buf) <= 0) break;
        }
    });
    std::this_thread::sleep_for(kPlayFirst);
    const auto t0 = clock_type::now();
    if (by_key) {
        if (::write(master, p.quit_key.data(), p.quit_key.size()) < 0) ::kill(pid, SIGTERM);
    } else {
        ::kill(pid, SIGTERM);
    }
    int status = 0;
    const bool ended = waitpid(pid, &status, 0) == pid;
    const double secs = std::chrono::duration<double>(clock_type::now() - t0).count();
    done.store(true);
    reader.join();
    ::close(master);
    return ended ? secs : -1;
}

void run(benchmark::State& state, const Peer& p, bool by_key) {
    const std::string key = p.name + (by_key ? " key" : " SIGTERM");
    for (auto _ : state) {
        const double s = quit_once(p, by_key);
        if (s < 0) {
            state.SkipWithError("the program could not be run");
            return;
        }
        state.SetIterationTime(s);
        g_latency[key].push_back(s);
    }
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    korvane::bench::BenchSoundServer server("quitbench");
    g_dir = server.dir();
    g_env = server.env();
    const std::string in = g_dir + "/in.mp3";
    const std::string make = "cd '" + g_dir +
                             "' && sox -n -r 44100 -c 2 -b 16 src.wav synth 30 sine 440 sine 660 "
                             "vol 0.5 && ffmpeg -nostdin -v error -i src.wav -c:a libmp3lame "
                             "-b:a 192k in.mp3";
    if (g_dir.empty() || !korvane::bench::shell_ok(make)) {
        std::fprintf(stderr, "could not make the input (sox, ffmpeg)\n");
        return 1;
    }
    if (!server.start()) {
        std::fprintf(stderr, "the sound server did not start\n");
        return 1;
    }
    const std::string self = korvane::bench::korvane_binary();
    std::vector<Peer> peers;
    if (korvane::bench::shell_ok("command -v mpv >/dev/null 2>&1"))
        peers.push_back({"mpv", {"mpv", "--no-config", "--no-video", "--ao=alsa", in}, "q"});
    else
        std::fprintf(stderr, "mpv is not installed (scripts/deps.sh bench): measured without\n");
    peers.push_back({"mpg123", {"mpg123", "-C", "-q", "-o", "alsa", in}, "q"});
    // Ctrl+C is one of the player's quit keys (a raw terminal hands it over as a key).
    for (const char* driver : {"WDS", "WIN"})
        peers.push_back({driver, {self, "-scs", driver, in}, "\x03"});
    for (const Peer& p : peers)
        for (bool by_key : {true, false})
            benchmark::RegisterBenchmark(
                ("BM_quit_" + p.name + (by_key ? "_key" : "_sigterm")).c_str(),
                [p, by_key](benchmark::State& s) { run(s, p, by_key); })
                ->UseManualTime()
                ->Iterations(kRuns)
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* how : {"key", "SIGTERM"}) {
        const double mpv = median(g_latency[std::string("mpv ") + how]);
        const double mpg123 = median(g_latency[std::string("mpg123 ") + how]);
        for (const Peer& p : peers) {
            const double s = median(g_latency[p.name + " " + how]);
            std::printf("quit by %-7s %-6s: %.3f s (median of %d)", how, p.name.c_str(), s, kRuns);
            if (p.name == "WDS" || p.name == "WIN") {
                if (mpv > 0) std::printf("; ratio to mpv %.2f", s / mpv);
                if (mpg123 > 0) std::printf("; ratio to mpg123 %.2f", s / mpg123);
                std::printf(" (goal <= 0.150 s and ratio to mpg123 <= 1: %s)",
                            s <= 0.150 && (mpg123 <= 0 || s <= mpg123) ? "met" : "not met");
            }
            std::printf("\n");
        }
    }
    return 0;
}
