// Writes 256 MB of sound in mixer blocks (1152 stereo 16-bit frames) through the WAV writer
// and compares the rate with `dd` writing the same bytes, measured in the same run: once with
// one write per block (what an unbuffered writer does) and once in 1 MB pieces.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "input/input.h"
#include "output/file_outputs.h"
#include "output/output.h"
#include "playlist/playlist.h"

namespace {

using namespace korvane;

// Times the WAV output driver and two dd runs over about the same amount of data, and prints how
// their best times compare. main creates the temporary directory first, since the benchmarks build
// their paths from dir. Each one times itself and keeps its shortest run in a global, where 0
// means no run yet; main divides these once the benchmarks have finished.
constexpr std::uint32_t kBlock = 1152 * 4;
constexpr std::uint64_t kBytes = std::uint64_t{256} << 20;
std::string dir;
double dd_block = 0, dd_big = 0, ours = 0;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void run_dd(benchmark::State& state, std::uint64_t bs, double& best) {
    // The count rounds down: 268435456 / 4608 gives 58254 blocks, 1024 bytes short of kBytes,
    // while 1 MB pieces give exactly 256.
    const std::string cmd = "dd if=/dev/zero of='" + dir + "/dd.bin' bs=" + std::to_string(bs) +
                            " count=" + std::to_string(kBytes / bs) + " status=none";
    for (auto _ : state) {
        const double t = now();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("dd failed");
        const double s = now() - t;
        // UseManualTime makes the library take this value, which includes starting the shell and
        // dd.
        state.SetIterationTime(s);
        best = best == 0 ? s : std::min(best, s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
void BM_dd_per_block(benchmark::State& state) {
    run_dd(state, kBlock, dd_block);
}
void BM_dd_1mb(benchmark::State& state) {
    run_dd(state, 1 << 20, dd_big);
}

void BM_wav_writer(benchmark::State& state) {
    // Files written under a relative path now land in the directory that main deletes.
    std::filesystem::current_path(dir);
    put(cfg::Outmode, 0x4);
    std::vector<std::uint8_t> pcm(kBlock, 0x5A);
    for (auto _ : state) {
        const double t = now();
        output_info out;
        out.driver = &output_wav_driver();
        out.ring_size = out.ring_max = 36864;
        playlist_entry e;
        e.filename = dir + "/bench.flac";
        // Only a pointer is stored, so e has to live until out is done with, output_close
        // included.
        out.song_entry = &e;
        decoder_info d;
        d.rate = 44100;
        d.channels = 2;
        d.bits = 16;
        output_set_format(out, d);
        // Rounds up to 58255 whole blocks, 3584 bytes past kBytes.
        for (std::uint64_t done = 0; done < kBytes; done += kBlock) {
            out.pcm_buffer = pcm.data();
            // Counts samples over both channels, two bytes each: 4608 / 2 = 2304.
            out.pcm_samples = kBlock / 2;
            output_write_block(out);
        }
        output_close(out);
        // Taken after output_close, so work left for the close counts too.
        const double s = now() - t;
        state.SetIterationTime(s);
        ours = ours == 0 ? s : std::min(ours, s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

BENCHMARK(BM_dd_per_block)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dd_1mb)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wav_writer)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/korvane-wavbench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    dir = tmpl;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The byte counts nearly match, so time over time gives the rate ratio: dd at 0.4 s against
    // 0.2 s here prints 2.00, the writer being twice as fast.
    std::printf("WAV writer rate / dd with one write per block: %.2f\n",
                ours > 0 ? dd_block / ours : 0.0);
    std::printf("WAV writer rate / dd in 1 MB pieces:           %.2f\n",
                ours > 0 ? dd_big / ours : 0.0);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}
