// The recursive scan of 50,000 files in 5,000 directories with sizes and dates, against
// `find BASE -iname '*.mp3' -printf '%s %T@\n'` in the same run (goal: within 1.5x).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "drive/dir_scan.h"

namespace {

// Times a recursive scan and a find command over the same temporary tree and prints how they
// compare. The tree is built by whichever benchmark first asks for it, before that benchmark
// starts its clock. Each benchmark leaves its mean wall time per iteration here, and main reads
// both after the run. The library may call a benchmark several times to settle the iteration
// count, so the last call's figure stands.
double g_ours_ms = 0, g_peer_ms = 0;

struct bench_tree {
    std::string dir;
    bench_tree() {
        char tmpl[] = "/tmp/korvane-scan-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        for (int d = 0; d < 5000; ++d) {
            // Directories go in groups of 100: d = 257 becomes g2/d257, and g2 itself is made at d
            // = 200, before anything inside it.
            std::string sub = dir + "/g" + std::to_string(d / 100);
            if (d % 100 == 0) ::mkdir(sub.c_str(), 0755);
            sub += "/d" + std::to_string(d);
            ::mkdir(sub.c_str(), 0755);
            for (int f = 0; f < 10; ++f) {
                static const char* ext[] = {".mp3", ".MP3", ".txt", ".Mp3", ".ogg"};
                const int fd = ::open((sub + "/f" + std::to_string(f) + ext[f % 5]).c_str(),
                                      O_CREAT | O_WRONLY, 0644);
                if (fd >= 0) ::close(fd);
            }
        }
    }
    ~bench_tree() {
        // The error_code overload reports a failed removal instead of throwing out of a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

bench_tree& the_tree() {
    static bench_tree t;
    return t;
}

void BM_Scan50k(benchmark::State& state) {
    const std::string path = the_tree().dir + "/*.*/*.mp3";
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto s = std::make_unique<korvane::dir_scan>();
        korvane::dir_scan_open(nullptr, path, 0, *s);
        long n = 0;
        std::int64_t bytes = 0;
        std::uint64_t dates = 0;
        // Other return values are neither a match nor the end, so the loop asks again.
        for (;;) {
            const int r = korvane::dir_scan_next(nullptr, *s);
            if (r == korvane::DIR_SCAN_END) break;
            if (r == korvane::DIR_SCAN_RESULT) {
                ++n;
                bytes += s->entry().size;
                dates += s->entry().date_time;
            }
        }
        korvane::dir_scan_close(nullptr, *s);
        // Keeps the size and date reads from being optimised away.
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(dates);
        // Of the ten names in a directory, .mp3, .MP3 and .Mp3 come twice each, so 6 x 5,000 =
        // 30,000 match without regard to case.
        if (n != 30000) state.SkipWithError("wrong result count");
    }
    g_ours_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
        static_cast<double>(state.iterations());
}
BENCHMARK(BM_Scan50k)->Unit(benchmark::kMillisecond);

void BM_PeerFind(benchmark::State& state) {
    const std::string cmd =
        "find '" + the_tree().dir + "' -iname '*.mp3' -printf '%s %T@\\n' > /dev/null";
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("find failed");
    g_peer_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
        static_cast<double>(state.iterations());
}
BENCHMARK(BM_PeerFind)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Stays 0 when a filter leaves the find benchmark out; there is no ratio then.
    if (g_peer_ms > 0)
        std::printf(
            "scan of 50,000 files: %.1f ms; peer find -printf: %.1f ms; ratio %.2f (goal <= 1.5)\n",
            g_ours_ms, g_peer_ms, g_ours_ms / g_peer_ms);
    return 0;
}
