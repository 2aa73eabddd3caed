// Loading then saving a configuration file of 768 lines, against copying the same bytes
// through the file system (read + write + rename) measured in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config.h"

namespace {

// Wall time per iteration of each benchmark, for the ratio printed at the end.
double g_ours_us = 0, g_peer_us = 0;

struct bench_home {
    std::string dir;
    bench_home() {
        char tmpl[] = "/tmp/korvane-ini-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("KORVANE_HOME", dir.c_str(), 1);
        std::string text(korvane::ini_default_text());
        int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        for (int i = 0; lines < 768; ++i, ++lines) text += "; note " + std::to_string(i) + "\n";
        std::ofstream(dir + "/KORVANE.INI", std::ios::binary) << text;
    }
    ~bench_home() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_IniLoadSave(benchmark::State& state) {
    bench_home h;
    const char* argv[] = {"korvane"};
    int flip = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        korvane::config_init(1, argv, korvane::config_core{});
        korvane::ini_load();
        korvane::cmdline_parse();
        korvane::config_check(korvane::config_core{});
        korvane::put(korvane::cfg::SoundVolume, (flip ^= 1) ? 90 : 100);  // every save writes
        korvane::config_exit(0);
    }
    g_ours_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
        static_cast<double>(state.iterations());
}
BENCHMARK(BM_IniLoadSave)->Unit(benchmark::kMicrosecond);

// The peer: the same bytes read, written to a temporary file and renamed over.
void BM_PeerReadWriteRename(benchmark::State& state) {
    bench_home h;
    const std::string path = h.dir + "/KORVANE.INI";
    const std::string tmp = h.dir + "/.tmp";
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string s = ss.str();
        FILE* f = std::fopen(tmp.c_str(), "wb");
        std::fwrite(s.data(), 1, s.size(), f);
        std::fflush(f);
        ::fsync(fileno(f));
        std::fclose(f);
        std::rename(tmp.c_str(), path.c_str());
    }
    g_peer_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
        static_cast<double>(state.iterations());
}
BENCHMARK(BM_PeerReadWriteRename)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_peer_us > 0)
        std::printf(
            "load+save of a 768-line file: %.1f us; peer read+write+fsync+rename: %.1f us; ratio "
            "%.2f\n",
            g_ours_us, g_peer_us, g_ours_us / g_peer_us);
    return 0;
}
