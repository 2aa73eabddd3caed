// CPU of the player standing paused (-ppa: paused at the start of every song) for three
// seconds, in each arrangement of its threads (Intsoundcfg 0, 1 and 3), against the same player
// playing the same song in real time through "WDS" into a private sound server's null sink,
// measured in the same run. Each run ends by SIGTERM. The paused player should cost well
// under 1 % of a core and a small part of what playing costs.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_run.h"
#include "sound_server_run.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kSettle = 500ms;
constexpr auto kMeasure = 3s;

std::string dir;
std::vector<std::string> env;
std::map<std::string, double> share;  // CPU as a share of a core, by run

// The player's INI with Intsoundcfg set to `mode`.
void set_mode(const std::string& mode) {
    const std::string path = dir + "/home/KORVANE.INI";
    std::stringstream in;
    in << std::ifstream(path).rdbuf();
    std::string out;
    for (std::string line; std::getline(in, line);)
        out += (line.rfind("Intsoundcfg=", 0) == 0 ? "Intsoundcfg=" + mode : line) + "\n";
    std::ofstream(path) << out;
}

// Starts the player, lets it settle, measures its CPU for a while and ends it with SIGTERM.
// The share of a core, -1 when the run failed.
double measure(const std::vector<std::string>& args) {
    const pid_t pid = korvane::bench::start_process(args, env, dir);
    if (pid < 0) return -1;
    std::this_thread::sleep_for(kSettle);
    const double before = korvane::bench::cpu_seconds_of(pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kMeasure);
    const double after = korvane::bench::cpu_seconds_of(pid);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (before < 0 || after < 0 || wall <= 0) return -1;
    return (after - before) / wall;
}

void run(benchmark::State& state, const std::string& mode, bool paused) {
    for (auto _ : state) {
        set_mode(mode);
        std::vector<std::string> args = {korvane::bench::korvane_binary(), "-scs", "WDS"};
        if (paused) args.push_back("-ppa");
        args.push_back(dir + "/song.flac");
        const auto t0 = std::chrono::steady_clock::now();
        const double s = measure(args);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (s < 0) state.SkipWithError("the player did not run");
        state.counters["cpu_pct_of_core"] = 100 * s;
        share[std::string(paused ? "paused " : "playing ") + mode] = s;
    }
}

}  // namespace

int main(int argc, char** argv) {
    korvane::bench::BenchSoundServer server("idlebench");
    dir = server.dir();
    env = server.env();
    if (dir.empty() ||
        !korvane::bench::shell_ok("cd '" + dir +
                                  "' && sox -n -r 44100 -c 2 -b 16 song.flac synth 30 sine 440 "
                                  "vol 0.3")) {
        std::fprintf(stderr, "could not make the input (sox)\n");
        return 1;
    }
    if (!server.start()) {
        std::fprintf(stderr, "the sound server did not start\n");
        return 1;
    }
    const char* modes[] = {"0", "1", "3"};
    for (const char* mode : modes)
        for (bool paused : {true, false})
            benchmark::RegisterBenchmark(
                (std::string(paused ? "BM_paused_" : "BM_playing_") + "Intsoundcfg" + mode).c_str(),
                [mode = std::string(mode), paused](benchmark::State& s) { run(s, mode, paused); })
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* mode : modes) {
        const std::string m(mode);
        if (!share.count("paused " + m)) continue;
        const double idle = share["paused " + m], playing = share["playing " + m];
        std::printf("idle CPU with Intsoundcfg %s: %.2f%% of a core", mode, 100 * idle);
        if (playing > 0) std::printf(", %.3f x the CPU of playing", idle / playing);
        std::printf("\n");
    }
    return 0;
}
