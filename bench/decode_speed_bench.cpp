// Decoding and mixing as fast as it goes: the player on the silent "NUL" output against the
// ffmpeg CLI decoding the same file to its null muxer, in the same run, for FLAC, MP3 and
// Opus (five minutes of a two-tone signal each). Prints the player's throughput as a ratio to
// the CLI's (wall time; CPU time beside it).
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

const char* const kFormats[] = {"flac", "mp3", "opus"};

void run(benchmark::State& state, const std::string& tool, const std::string& format) {
    const std::string in = dir + "/in." + format;
    for (auto _ : state) {
        ProcessCost c;
        if (tool == "ffmpeg") {
            c = run_process({"ffmpeg", "-nostdin", "-v", "error", "-i", in, "-f", "null", "-"});
            if (!c.ok || c.code != 0) state.SkipWithError("ffmpeg failed");
        } else {
            c = run_process({korvane::bench::korvane_binary(), "-scs", "NUL", "-f0", "-xel", in},
                            home_env, dir);
            // The player's exit code for a complete run is 116, so a plain 0 counts as a failure
            // here, unlike with ffmpeg.
            if (!c.ok || c.code != 116) state.SkipWithError("the player did not play to the end");
        }
        // The benchmarks use manual time, so the library takes the child's wall time from here
        // rather than from its own clock.
        state.SetIterationTime(c.wall_s);
        // Overwritten at each iteration, so the table shows the CPU time of the last run while
        // best holds the lowest.
        state.counters["cpu_s"] = c.cpu_s;
        best[tool + " " + format].add(c);
    }
}

void register_all() {
    for (const char* f : kFormats)
        for (const char* tool : {"ffmpeg", "korvane"}) {
            // The lambda owns copies of both strings, as it runs long after this loop has ended.
            // The two tools are registered one after the other for a format, which keeps the runs
            // to be compared close together in time.
            benchmark::RegisterBenchmark((std::string("BM_") + tool + "_" + f).c_str(),
                                         [tool = std::string(tool), f = std::string(f)](
                                             benchmark::State& s) { run(s, tool, f); })
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
        }
}

}  // namespace

int main(int argc, char** argv) {
    // An array rather than a pointer to a literal, because mkdtemp writes the final name over the
    // X characters.
    char tmpl[] = "/tmp/korvane-decodebench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    dir = tmpl;
    home_env = korvane::bench::korvane_home_env(dir);
    // All three formats are encoded from one 300-second WAV file. The steps are joined with &&, so
    // the first failure makes the whole command fail.
    const std::string make =
        "cd '" + dir +
        "' && sox -n -r 44100 -c 2 -b 16 src.wav synth 300 sine 440 sine 660 vol 0.5 && "
        "ffmpeg -nostdin -v error -i src.wav in.flac && "
        "ffmpeg -nostdin -v error -i src.wav -c:a libmp3lame -b:a 192k in.mp3 && "
        "ffmpeg -nostdin -v error -i src.wav -c:a libopus -b:a 128k in.opus";
    if (!korvane::bench::shell_ok(make)) {
        std::fprintf(stderr, "could not make the inputs (sox, ffmpeg)\n");
        std::filesystem::remove_all(dir);
        return 1;
    }
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* f : kFormats) {
        // Looking up a name that never ran inserts a Best of zeros, which the test below
        // recognises. References into a std::map stay valid when the second lookup inserts.
        const Best& ff = best["ffmpeg " + std::string(f)];
        const Best& kv = best["korvane " + std::string(f)];
        if (ff.wall == 0 || kv.wall == 0) continue;  // filtered out
        // Throughput is the inverse of time, so the ratio has ffmpeg's time on top: 1.8 s against
        // 2.0 s for the player gives 0.90, just at the goal.
        std::printf(
            "%-4s: player %.3f s (CPU %.3f s), ffmpeg %.3f s (CPU %.3f s); throughput ratio "
            "%.2f (goal >= 0.9), CPU ratio %.2f\n",
            f, kv.wall, kv.cpu, ff.wall, ff.cpu, kv.wall > 0 ? ff.wall / kv.wall : 0.0,
            kv.cpu > 0 ? ff.cpu / kv.cpu : 0.0);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
