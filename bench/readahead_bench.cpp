// Reads a 1 GB file through the buffered file operations and compares the rate with
// `cat FILE >/dev/null` measured in the same run (goal: a ratio of at least 0.8).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/main_state.h"
#include "buffer/readahead.h"
#include "drive/drive.h"

namespace {

using namespace korvane;

// 2^30 bytes is exactly 1024 of the 1 MiB blocks that make_file() writes. Keep it a multiple of
// the block: the write loop only stops on whole blocks, so another size would make the file longer
// than this and the length check in read_through() would fail.
constexpr std::int64_t FILE_BYTES = std::int64_t{1} << 30;
std::string dir_path;
std::string file_path;
// Best time of each variant, kept for the ratios printed by main(); 0 means that no run has been
// recorded yet.
double cat_seconds = 0, ours_seconds = 0, direct_seconds = 0, small_seconds = 0;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Has to run before the benchmarks, which take file_path from here. An unset or empty TMPDIR falls
// back to /tmp, and mkdtemp() fills in the X's in place, so the path is copied only afterwards.
void make_file() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/korvane-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir_path = tmpl;
    file_path = dir_path + "/big.bin";
    const int fd = ::open(file_path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    std::vector<char> block(1 << 20);
    // The cast keeps the low byte, giving 7, 138, 13 and so on; as 131 is odd, the pattern runs
    // through all 256 values before it repeats.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (std::int64_t done = 0; done < FILE_BYTES; done += static_cast<std::int64_t>(block.size()))
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            std::abort();
    ::close(fd);
    // Both readers see the file in the page cache.
    if (std::system(("cat '" + file_path + "' >/dev/null").c_str()) != 0) std::abort();
}

// The time includes starting the shell and cat, not just the reading.
void BM_cat(benchmark::State& state) {
    const std::string cmd = "cat '" + file_path + "' >/dev/null";
    for (auto _ : state) {
        const double t = now();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("cat failed");
        const double s = now() - t;
        state.SetIterationTime(s);
        cat_seconds = cat_seconds == 0 ? s : std::min(cat_seconds, s);
    }
    state.SetBytesProcessed(state.iterations() * FILE_BYTES);
}

// Sets both buffer settings itself, so the variants do not depend on the order they run in.
// Opening and closing are timed along with the reads, and the fastest iteration goes to `best`.
void read_through(benchmark::State& state, int prebuffer, double& best, std::size_t chunk = 65536) {
    put(cfg::Prebuffertype, prebuffer);
    put(cfg::Bufferblocks, 32);
    main_state ms;
    crossfade_settings cf;
    main_state_wire(ms, cf, nullptr);
    play_frame& f = ms.frames[0];
    f.file_ops = &buffered_ops();
    std::vector<std::uint8_t> buf(chunk);
    for (auto _ : state) {
        const double t = now();
        if (f.file_ops->open(&f, file_path, DOM_READ | BFO_LOAD, 0) != 1)
            state.SkipWithError("open failed");
        std::int64_t total = 0;
        std::int32_t n;
        std::uint64_t sum = 0;
        // Zero and negative results both end the loop, so a failed read looks like the end of the
        // file here; the comparison of `total` with FILE_BYTES tells them apart.
        while ((n = f.file_ops->read(&f, buf.data(), static_cast<std::int32_t>(buf.size()))) > 0) {
            total += n;
            sum += buf[0];
        }
        // Makes the sum count as used, so the compiler cannot drop the loads from the buffer.
        benchmark::DoNotOptimize(sum);
        f.file_ops->close(&f);
        const double s = now() - t;
        if (total != FILE_BYTES) state.SkipWithError("short read");
        state.SetIterationTime(s);
        best = best == 0 ? s : std::min(best, s);
    }
    state.SetBytesProcessed(state.iterations() * FILE_BYTES);
}

void BM_buffered_ring(benchmark::State& state) {
    read_through(state, PBT_RING, ours_seconds);
}
void BM_buffered_direct(benchmark::State& state) {
    read_through(state, 0, direct_seconds);
}
// Parsers read small pieces: every one of them comes from the ring.
void BM_buffered_ring_4k(benchmark::State& state) {
    // With full reads this takes 262,144 calls for the file instead of 16,384 at the default 64
    // KB, so the cost per call weighs more.
    read_through(state, PBT_RING, small_seconds, 4096);
}

BENCHMARK(BM_cat)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_buffered_ring)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_buffered_direct)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_buffered_ring_4k)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    drv_handlers_init();
    make_file();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratio is cat's time over ours, so higher is better: 0.20 s for cat and 0.25 s for the
    // ring give 0.80.
    std::printf("ring read vs cat (best runs): ratio %.2f (goal >= 0.80)\n",
                cat_seconds / ours_seconds);
    std::printf("direct read vs cat (best runs): ratio %.2f\n", cat_seconds / direct_seconds);
    std::printf("ring read in 4 KB pieces vs cat (best runs): ratio %.2f\n",
                cat_seconds / small_seconds);
    ::unlink(file_path.c_str());
    ::rmdir(dir_path.c_str());
    return 0;
}
