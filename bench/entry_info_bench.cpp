// Entry information (tags and lengths) of 10,000 small files made at start (MP3 and FLAC,
// tagged by ffmpeg), loaded through the information frame as the background loader does,
// against `ffprobe -show_format` on the same files in the same run. ffprobe is a process per
// file: it runs on an even share of the files (every 20th; KORVANE_BENCH_PEER_EVERY=1 runs it
// on all) and the figures compare the time per file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "buffer/readahead.h"
#include "core/main_state.h"
#include "input/entry_info.h"
#include "process_run.h"

namespace {

using korvane::bench::run_process;
using korvane::bench::shell_ok;

// Times how long a playlist of small files takes to get its tags and play time, and sets the time
// per file against ffprobe. Both benchmarks share one temporary directory of files, made on the
// first call of files() and removed at exit. Each leaves its milliseconds per file in a global,
// and main compares the two after the runs. Even file numbers are MP3 and odd ones FLAC, so the
// 10,000 split evenly.
constexpr int kFiles = 10000;

// Encodes one seed per format and copies it, so ffmpeg runs only twice. The benchmarks read ok
// before they start, as it is false after a failed encoding or copy.
struct bench_files {
    std::string dir;
    std::vector<std::string> names;
    bool ok = false;
    bench_files() {
        char tmpl[] = "/tmp/korvane-info-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        const std::string mp3 = dir + "/seed.mp3", flac = dir + "/seed.flac";
        ok = shell_ok(
                 "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.5 -ac 1 -b:a 32k "
                 "-metadata title='Bench Title' -metadata artist='Bench Artist' '" +
                 mp3 + "'") &&
             shell_ok(
                 "ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.5 "
                 "-metadata title='Bench Title' -metadata artist='Bench Artist' '" +
                 flac + "'");
        if (!ok) return;
        std::error_code ec;
        // Number 0 becomes f0.mp3 and number 1 becomes f1.flac. A failed copy clears ok but does
        // not end the loop.
        for (int i = 0; i < kFiles; ++i) {
            const bool odd = i % 2 != 0;
            names.push_back(dir + "/f" + std::to_string(i) + (odd ? ".flac" : ".mp3"));
            std::filesystem::copy_file(odd ? flac : mp3, names.back(), ec);
            if (ec) ok = false;
        }
    }
    ~bench_files() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// The benchmarks first call this in their ok check, which keeps the making of the files out of the
// timed loops.
bench_files& files() {
    static bench_files f;
    return f;
}

// atoi gives 0 for text that is no number, so "abc", "0" and "-3" all give 20. The result is at
// least 1, without which the loop in BM_PeerFfprobe would not advance.
int peer_every() {
    const char* v = std::getenv("KORVANE_BENCH_PEER_EVERY");
    const int n = v ? std::atoi(v) : 20;
    return n > 0 ? n : 20;
}

// Zero means not measured.
double g_ours_ms_per_file = 0, g_peer_ms_per_file = 0;

void BM_EntryInfo10k(benchmark::State& state) {
    if (!files().ok) {
        state.SkipWithError("ffmpeg could not make the files");
        return;
    }
    korvane::playlist_state ps;
    korvane::play_frame frame;
    frame.file_ops = &korvane::buffered_ops();
    korvane::entry_info_bind(ps, frame);
    double total_ms = 0;
    long loaded = 0;
    for (auto _ : state) {
        // The playlist is built anew with the timer paused, so every round starts with entries
        // that have not been loaded and only the loading is timed.
        state.PauseTiming();
        korvane::playlist_side side;
        korvane::side_init_storage(side, 0);
        side.mode = korvane::SM_LIST_OPS;
        for (const std::string& name : files().names)
            korvane::side_set_filename(side, korvane::side_append(side), name);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        for (std::int32_t i = 0; i < side.count(); ++i) korvane::entry_load_now(side, i);
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
        state.PauseTiming();
        // An entry counts only with a play time above zero and the title given to the seeds, so a
        // load that quietly did nothing cannot pass as a fast one.
        for (const korvane::playlist_entry& e : side.entries)
            if (e.is_playable() && e.play_time > 0 && e.tags[korvane::TAG_TITLE] == "Bench Title")
                ++loaded;
        state.ResumeTiming();
    }
    // Two iterations must give 20,000 good entries.
    if (loaded != static_cast<long>(kFiles) * state.iterations())
        state.SkipWithError("not every file got its tags and length");
    // For example, 4,000 ms over two iterations is 4,000 / 20,000 = 0.2 ms a file.
    g_ours_ms_per_file = total_ms / static_cast<double>(kFiles * state.iterations());
    korvane::entry_info_reset();
}
BENCHMARK(BM_EntryInfo10k)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_PeerFfprobe(benchmark::State& state) {
    if (!files().ok) {
        state.SkipWithError("ffmpeg could not make the files");
        return;
    }
    const int every = peer_every();
    double total_ms = 0;
    long runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // A step of 20 visits 0, 20, ... 9980, which is 500 processes.
        for (int i = 0; i < kFiles; i += every) {
            const auto c =
                run_process({"ffprobe", "-v", "error", "-show_format", files().names[i]});
            if (!c.ok || c.code != 0) state.SkipWithError("ffprobe failed");
            ++runs;
        }
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
    }
    // Divides by the processes run, not by kFiles, so the figure stays per file whatever the step.
    g_peer_ms_per_file = runs ? total_ms / static_cast<double>(runs) : 0;
}
BENCHMARK(BM_PeerFfprobe)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A benchmark left out by a filter leaves its figure at zero, which would make a ratio
    // meaningless or divide by zero.
    if (g_ours_ms_per_file > 0 && g_peer_ms_per_file > 0)
        std::printf(
            "entry information of %d files: %.3f ms a file (%.2f s in all); ffprobe "
            "-show_format: %.3f ms a file; ratio %.4f (ffprobe takes %.0f x as long)\n",
            kFiles, g_ours_ms_per_file, g_ours_ms_per_file * kFiles / 1000.0, g_peer_ms_per_file,
            g_ours_ms_per_file / g_peer_ms_per_file, g_peer_ms_per_file / g_ours_ms_per_file);
    return 0;
}
