// Decoding and mixing as fast as it goes: the player on the silent "NUL" output against the
// ffmpeg CLI decoding the same file to its null muxer, in the same run. FLAC, MP3 and Opus of
// five minutes of a two-tone signal at 44.1 kHz; then the inputs that carry many more bytes
// per second (two minutes each): a 192 kHz 24-bit FLAC, a 96 kHz 24-bit WAV and a 5.1 Opus.
// Prints the player's throughput as a ratio to the CLI's (wall time; CPU time beside it).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "process_run.h"

namespace {

using korvane::bench::ProcessCost;
using korvane::bench::run_process;

// Times two command-line programs as child processes on the same generated files. main creates a
// temporary directory, has sox and ffmpeg make the inputs there, and registers one benchmark per
// tool and format. Each run adds its cost to best, from which main prints the ratios before it
// deletes the directory. dir and home_env must be filled before the benchmarks start, because run
// reads them.
std::string dir;
std::vector<std::string> home_env;
// Keeps the lowest wall time and the lowest CPU time separately, so the two may come from
// different runs. Zero stands for no run yet: walls of 2.1, 1.9 and 2.0 s leave 1.9.
struct Best {
    double wall = 0, cpu = 0;
    void add(const ProcessCost& c) {
        if (wall == 0 || c.wall_s < wall) wall = c.wall_s;
        if (cpu == 0 || c.cpu_s < cpu) cpu = c.cpu_s;
    }
};
std::map<std::string, Best> best;  // "<tool> <format>"

struct Input {
    const char* name;  // the file in the run's directory, and the benchmark's name
    double goal;       // the throughput ratio the player is meant to reach at least
};
const Input kInputs[] = {
    {"in.flac", 0.9},    {"in.mp3", 0.9},   {"in.opus", 0.9},
    {"hr192.flac", 0.8}, {"hr96.wav", 0.8}, {"ch51.opus", 0.8},
};

std::string bench_name(const std::string& tool, std::string file) {
    std::replace(file.begin(), file.end(), '.', '_');
    return "BM_" + tool + "_" + file;
}

void run(benchmark::State& state, const std::string& tool, const std::string& file) {
    const std::string in = dir + "/" + file;
    for (auto _ : state) {
        ProcessCost c;
        if (tool == "ffmpeg") {
            c = run_process({"ffmpeg", "-nostdin", "-v", "error", "-i", in, "-f", "null", "-"});
            if (!c.ok || c.code != 0) state.SkipWithError("ffmpeg failed");
        } else {
            c = run_process({korvane::bench::korvane_binary(), "-scs", "NUL", "-f0", "-xel", in},
                            home_env, dir);
            if (!c.ok || c.code != 116) state.SkipWithError("the player did not play to the end");
        }
        state.SetIterationTime(c.wall_s);
        state.counters["cpu_s"] = c.cpu_s;
        best[tool + " " + file].add(c);
    }
}

void register_all() {
    for (const Input& in : kInputs)
        for (const char* tool : {"ffmpeg", "korvane"}) {
            benchmark::RegisterBenchmark(bench_name(tool, in.name).c_str(),
                                         [tool = std::string(tool), f = std::string(in.name)](
                                             benchmark::State& s) { run(s, tool, f); })
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
        }
}

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/korvane-decodebench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    dir = tmpl;
    home_env = korvane::bench::korvane_home_env(dir);
    const std::string make =
        "cd '" + dir +
        "' && sox -n -r 44100 -c 2 -b 16 src.wav synth 300 sine 440 sine 660 vol 0.5 && "
        "ffmpeg -nostdin -v error -i src.wav in.flac && "
        "ffmpeg -nostdin -v error -i src.wav -c:a libmp3lame -b:a 192k in.mp3 && "
        "ffmpeg -nostdin -v error -i src.wav -c:a libopus -b:a 128k in.opus && "
        "sox -n -r 192000 -c 2 -b 24 hr192.wav synth 120 sine 440 sine 660 vol 0.5 && "
        "ffmpeg -nostdin -v error -i hr192.wav hr192.flac && rm hr192.wav && "
        "sox -n -r 96000 -c 2 -b 24 hr96.wav synth 120 sine 440 sine 660 vol 0.5 && "
        "sox -n -r 48000 -c 6 -b 16 ch51.wav synth 120 sine 300 sine 500 sine 700 sine 110 "
        "sine 900 sine 1100 vol 0.4 && "
        "ffmpeg -nostdin -v error -i ch51.wav -c:a libopus -b:a 384k ch51.opus && rm ch51.wav";
    if (!korvane::bench::shell_ok(make)) {
        std::fprintf(stderr, "could not make the inputs (sox, ffmpeg)\n");
        std::filesystem::remove_all(dir);
        return 1;
    }
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const Input& in : kInputs) {
        const Best& ff = best["ffmpeg " + std::string(in.name)];
        const Best& kv = best["korvane " + std::string(in.name)];
        if (ff.wall == 0 || kv.wall == 0) continue;  // filtered out
        std::printf(
            "%-10s: player %.3f s (CPU %.3f s), ffmpeg %.3f s (CPU %.3f s); throughput ratio "
            "%.2f (goal >= %.1f), CPU ratio %.2f\n",
            in.name, kv.wall, kv.cpu, ff.wall, ff.cpu, kv.wall > 0 ? ff.wall / kv.wall : 0.0,
            in.goal, kv.cpu > 0 ? ff.cpu / kv.cpu : 0.0);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
