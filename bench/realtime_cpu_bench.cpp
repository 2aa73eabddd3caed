// CPU time of playing a 30-second MP3 in real time through ALSA into a sound server's null
// sink: the player on "WIN" and on "WDS" against `mpg123 -o alsa` playing the same file the
// same way, in the same run. The server is a private PulseAudio started here (stopped by its
// process id); ALSA's default device is routed to it. Prints user + system time of each run
// and the player's ratio to mpg123's (goal: at most 1).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "process_run.h"
#include "sound_server_run.h"

namespace {

using korvane::bench::ProcessCost;
using korvane::bench::run_process;

std::string dir;
std::vector<std::string> env;  // the server's runtime dir, the home with .asoundrc and KORVANE.INI
std::map<std::string, ProcessCost> results;

void run(benchmark::State& state, const std::string& who) {
    const std::string in = dir + "/in.mp3";
    for (auto _ : state) {
        ProcessCost c;
        if (who == "mpg123")
            c = run_process({"mpg123", "-q", "-o", "alsa", in}, env, dir);
        else
            c = run_process({korvane::bench::korvane_binary(), "-f0", "-scs", who, "-xel", in}, env,
                            dir);
        if (!c.ok) state.SkipWithError("the run did not end by itself");
        state.SetIterationTime(c.wall_s);
        state.counters["cpu_s"] = c.cpu_s;
        state.counters["cpu_pct_of_core"] = c.wall_s > 0 ? 100 * c.cpu_s / c.wall_s : 0;
        results[who] = c;
    }
}

}  // namespace

int main(int argc, char** argv) {
    korvane::bench::BenchSoundServer server("cpubench");
    dir = server.dir();
    env = server.env();
    const std::string make = "cd '" + dir +
                             "' && sox -n -r 44100 -c 2 -b 16 src.wav synth 30 sine 440 sine 660 "
                             "vol 0.5 && ffmpeg -nostdin -v error -i src.wav -c:a libmp3lame "
                             "-b:a 192k in.mp3";
    int rc = 0;
    if (dir.empty() || !korvane::bench::shell_ok(make)) {
        std::fprintf(stderr, "could not make the input (sox, ffmpeg)\n");
        rc = 1;
    } else if (!server.start()) {
        std::fprintf(stderr, "the sound server did not start\n");
        rc = 1;
    } else {
        for (const char* who : {"mpg123", "WIN", "WDS"})
            benchmark::RegisterBenchmark(
                (std::string("BM_play_30s_mp3_") + who).c_str(),
                [who = std::string(who)](benchmark::State& s) { run(s, who); })
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        const ProcessCost& peer = results["mpg123"];
        for (const char* who : {"mpg123", "WIN", "WDS"}) {
            const ProcessCost& c = results[who];
            std::printf("%-6s: %.2f s played, CPU %.3f s (%.2f%% of a core)", who, c.wall_s,
                        c.cpu_s, c.wall_s > 0 ? 100 * c.cpu_s / c.wall_s : 0.0);
            if (std::string(who) != "mpg123")
                std::printf("; CPU ratio to mpg123 %.2f (goal <= 1)",
                            peer.cpu_s > 0 ? c.cpu_s / peer.cpu_s : 0.0);
            std::printf("\n");
        }
    }
    return rc;
}
