// Loading a 100,000-entry extended M3U into a side (goal: under 1 s), against `wc -l` over
// the same file in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/settings.h"
#include "playlist/list_formats/list_formats.h"
#include "playlist/playlist.h"

namespace {

// Writes a big playlist to a temporary directory once, then times two jobs on it: loading it into
// a fresh side and counting its lines with a shell command. Each benchmark leaves its mean time
// per iteration in one of these two globals, and main divides them after the run. The library may
// call a benchmark function several times with growing iteration counts; the value of the last
// call stays.
double g_ours_ms = 0, g_peer_ms = 0;

struct bench_list {
    std::string dir, file;
    bench_list() {
        char tmpl[] = "/tmp/korvane-list-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        file = dir + "/big.m3u";
        std::ofstream out(file, std::ios::binary);
        out << "#EXTM3U\r\n";
        // Entry 13 becomes length 113, artist 13 and path "Music/Album 1/2 - Song 13.mp3": twelve
        // songs to an album, numbered from 1.
        for (int i = 0; i < 100000; ++i)
            out << "#EXTINF:" << 100 + i % 300 << ",Artist " << i % 977 << " - Title number " << i
                << "\r\n"
                << "Music/Album " << i / 12 << "/" << i % 12 + 1 << " - Song " << i << ".mp3\r\n";
    }
    ~bench_list() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Built at first use and removed when statics are destroyed at exit, so both benchmarks read the
// same file.
bench_list& the_list() {
    static bench_list l;
    return l;
}

void BM_LoadM3u100k(benchmark::State& state) {
    korvane::put(korvane::cfg::LoadID3tag, 1);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        korvane::playlist_side side;
        korvane::side_init_storage(side, 0);
        korvane::list_load(side, the_list().file, 0, "");
        // SkipWithError does not leave the loop body, so side_destroy still runs after a wrong
        // count.
        if (side.count() != 100000) state.SkipWithError("wrong entry count");
        korvane::side_destroy(side);
    }
    g_ours_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
        static_cast<double>(state.iterations());
}
BENCHMARK(BM_LoadM3u100k)->Unit(benchmark::kMillisecond);

void BM_PeerWcL(benchmark::State& state) {
    const std::string cmd = "wc -l < '" + the_list().file + "' > /dev/null";
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("wc failed");
    g_peer_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
        static_cast<double>(state.iterations());
}
BENCHMARK(BM_PeerWcL)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Zero here means the peer did not run, for example because a filter left it out, and there is
    // nothing to divide by.
    if (g_peer_ms > 0)
        std::printf(
            "100,000-entry M3U: load %.1f ms (goal < 1000 ms); peer wc -l: %.1f ms; ratio %.1f\n",
            g_ours_ms, g_peer_ms, g_ours_ms / g_peer_ms);
    return 0;
}
