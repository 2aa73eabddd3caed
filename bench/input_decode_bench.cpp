// Decodes 10-minute FLAC, MP3, AAC and Opus files through the adapter, inline and with the
// threaded worker, and compares the time with `ffmpeg -i FILE -map 0:a:0 -f null -` measured
// in the same run (ratio = CLI time / our time; the goal is at least 0.9 inline).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "core/main_state.h"
#include "core/play_cycle.h"
#include "buffer/readahead.h"
#include "drive/drive.h"
#include "input/ffmpeg_input.h"
#include "input/input.h"
#include "platform/clock.h"

namespace {

using namespace korvane;

// Measures decoding of the same generated songs by the ffmpeg program and by the player's input
// code, the latter with its worker inline and threaded. main prepares the input parsers, makes the
// files and registers three benchmarks per format. Each one times its own iterations and keeps its
// fastest in results, keyed by file extension. The table printed at the end is built from those,
// and the temporary directory is removed last.
std::string dir_path;
// Best time of each way in seconds; 0 means not measured yet.
struct times {
    double cli = 0, inline_s = 0, threaded = 0;
};
std::map<std::string, times> results;
// File extension, which also names the benchmarks, and the ffmpeg encoder options for it.
const char* const kFormats[][2] = {{"flac", "-c:a flac"},
                                   {"mp3", "-c:a libmp3lame -b:a 192k"},
                                   {"m4a", "-c:a aac -b:a 160k"},
                                   {"opus", "-c:a libopus -b:a 128k"}};

// Seconds on the steady clock; only the difference of two calls has a meaning.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string file_of(const std::string& ext) {
    return dir_path + "/song." + ext;
}

// mkdtemp writes the final name into tmpl itself, so dir_path is taken from it afterwards. An
// empty TMPDIR counts as unset. In the aevalsrc expression "|" separates the left and right
// channels, and d=600 gives the ten minutes.
void make_files() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/korvane-input-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir_path = tmpl;
    for (const auto& f : kFormats) {
        const std::string cmd =
            "ffmpeg -nostdin -v error -y -f lavfi -i "
            "'aevalsrc=0.4*sin(2*PI*(220+200*sin(t/"
            "7))*t)+0.05*random(0)|0.3*sin(2*PI*330*t)+0.05*random(1):s=44100:d=600' " +
            std::string(f[1]) + " '" + file_of(f[0]) + "'";
        if (std::system(cmd.c_str()) != 0) std::abort();
    }
}

// The time covers the whole command, process start included. The first result replaces the 0 in
// results, and later ones only when they are faster.
void BM_cli(benchmark::State& state, const std::string& ext) {
    const std::string cmd =
        "ffmpeg -nostdin -v error -i '" + file_of(ext) + "' -map 0:a:0 -f null -";
    for (auto _ : state) {
        const double t = now();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
        const double s = now() - t;
        state.SetIterationTime(s);
        double& best = results[ext].cli;
        best = best == 0 ? s : std::min(best, s);
    }
}

void BM_ours(benchmark::State& state, const std::string& ext, bool threaded) {
    // Set before the file is opened, and put back to automatic after the last iteration because
    // the setting outlives this benchmark.
    ffmpeg_set_worker_mode(threaded ? ffmpeg_worker_mode::threaded
                                    : ffmpeg_worker_mode::inline_only);
    std::uint64_t samples = 0;
    for (auto _ : state) {
        const double t = now();
        // A new frame per iteration; opening and resetting it are part of the measured time, as
        // they are for the command.
        play_frame frame;
        frame.file_ops = &buffered_ops();
        if (input_open(frame, nullptr, file_of(ext), PLAY_OPEN_MODE) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        samples = 0;
        // idle counts rounds in a row without samples. Any output sets it back to 0, so the limit
        // of 5000 ends only a decoder that has stalled.
        for (int idle = 0; idle < 5000;) {
            int r = input_read(frame);
            if (r == 0) r = decoder_decode(*frame.infile);
            // Samples can be there whatever r says, so they are taken before r is looked at.
            // Clearing out_samples keeps the same block from being counted twice.
            if (frame.infile->decoder.out_samples) {
                samples += frame.infile->decoder.out_samples;
                frame.infile->decoder.out_samples = 0;
                idle = 0;
                continue;
            }
            if (r == IN_FAILED) break;
            // Inline, this result ends the song at once. With a running worker it may only mean
            // that nothing is decoded yet, so until the first samples arrive the loop waits below
            // under the larger limit.
            if (r == IN_END_OR_BUSY &&
                !(threaded && ffmpeg_worker_threaded(*frame.infile) && samples == 0)) {
                // Threaded: the end shows as an empty queue once the worker reached it.
                if (!threaded) break;
                // The 51st empty round in a row ends the song, so the threaded time includes at
                // least 50 ms of sleeping.
                if (++idle > 50) break;
                platform::sleep_ms(1);
                continue;
            }
            if (threaded) platform::sleep_ms(1);
            ++idle;
        }
        input_reset(frame);
        const double s = now() - t;
        state.SetIterationTime(s);
        double& best = threaded ? results[ext].threaded : results[ext].inline_s;
        best = best == 0 ? s : std::min(best, s);
    }
    // The count of the last iteration only, since samples restarts at 0 each time.
    state.counters["samples"] = double(samples);
    ffmpeg_set_worker_mode(ffmpeg_worker_mode::automatic);
}

}  // namespace

int main(int argc, char** argv) {
    drv_handlers_init();
    // Parsers are initialised before any benchmark opens a file; entries that are null or have no
    // init are passed over.
    for (const input_parser* p : input_builtin_parsers())
        if (p && p->init) p->init();
    make_files();
    for (const auto& f : kFormats) {
        const std::string ext = f[0];
        benchmark::RegisterBenchmark(("cli/" + ext).c_str(), BM_cli, ext)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("inline/" + ext).c_str(), BM_ours, ext, false)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
        // One iteration here against three for the others, so its best time is a single
        // measurement.
        benchmark::RegisterBenchmark(("threaded/" + ext).c_str(), BM_ours, ext, true)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // A ratio above 1 means the player's code was faster: 2.0 s against 1.6 s prints 1.25. A way
    // that was not measured prints 0.00 instead of dividing by zero.
    for (const auto& [ext, t] : results)
        std::printf("%-5s cli %.3f s, inline %.3f s (ratio %.2f), threaded %.3f s (ratio %.2f)\n",
                    ext.c_str(), t.cli, t.inline_s, t.inline_s > 0 ? t.cli / t.inline_s : 0.0,
                    t.threaded, t.threaded > 0 ? t.cli / t.threaded : 0.0);
    std::system(("rm -rf '" + dir_path + "'").c_str());
    return 0;
}
