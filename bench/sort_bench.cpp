// Sorting and the memory of loaded entries.
//
// - 1,000,000 entries sorted by name, against `LC_ALL=C sort` of the same names (goal: within
//   1.5 times its CPU time), and against the comparison sort with a predicate per comparison;
// - 100,000 entries sorted by artist and title (goal: under 100 ms);
// - the memory of a list of 200,000 names (goal: at most 250 bytes an entry) and the peak
//   while 1,000,000 are loaded (goal: within 1.1 times the steady size), measured in a child
//   process from its VmRSS and VmHWM.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "playlist/list_formats/list_formats.h"
#include "playlist/playlist.h"
#include "playlist/sort.h"
#include "playlist/sort_name.h"
#include "process_run.h"

namespace {

using namespace korvane;

constexpr int kNameCount = 1000000;
constexpr int kTagCount = 100000;
constexpr int kSteadyCount = 200000;

std::string name_of(int i) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "/data/links/artist %d - album %d - track %06d.flac",
                  static_cast<int>((static_cast<long long>(i) * 7919) % 1000), i % 20, i);
    return buf;
}

// The names in a fixed shuffled order.
const std::vector<std::string>& names() {
    static const std::vector<std::string> v = [] {
        std::vector<std::string> out;
        out.reserve(kNameCount);
        for (int i = 0; i < kNameCount; ++i) out.push_back(name_of(i));
        std::shuffle(out.begin(), out.end(), std::mt19937(20270102));
        return out;
    }();
    return v;
}

struct work_dir {
    std::string dir;
    work_dir() {
        char tmpl[] = "/tmp/korvane-sort-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~work_dir() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // A list of the first `count` names, one a line.
    std::string list(int count) {
        const std::string file = dir + "/names" + std::to_string(count) + ".m3u";
        if (!std::filesystem::exists(file)) {
            std::ofstream out(file, std::ios::binary);
            for (int i = 0; i < count; ++i) out << names()[static_cast<std::size_t>(i)] << '\n';
        }
        return file;
    }
};

work_dir& work() {
    static work_dir w;
    return w;
}

void fill(playlist_side& side, int count, bool tags) {
    side_clear(side);
    side_reserve(side, count);
    for (int i = 0; i < count; ++i) {
        const std::int32_t k = side_append(side);
        side_set_filename(side, k, names()[static_cast<std::size_t>(i)]);
        if (tags) {
            const int n = static_cast<int>(
                std::hash<std::string>{}(names()[static_cast<std::size_t>(i)]) % 1000000);
            side_set_tag(side, k, TAG_ARTIST, "Artist " + std::to_string(n % 977));
            side_set_tag(side, k, TAG_TITLE, "Title number " + std::to_string(n));
        }
    }
    side.mode = SM_LIST_OPS;
}

double cpu_now() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

struct sort_cost {
    double cpu_s = 0, wall_s = 0;
};

// The mean cost of `sort` over the benchmark's iterations, each on `count` freshly filled
// entries with the keys (none: the predicate sort).
template <typename Sort>
sort_cost time_sorts(benchmark::State& state, int count, bool tags,
                     std::initializer_list<sort_key> keys, Sort sort) {
    playlist_side side;
    side_init_storage(side, 0);
    sort_cost c;
    for (auto _ : state) {
        state.PauseTiming();
        fill(side, count, tags);
        side.sort_keys.own = true;
        std::copy(keys.begin(), keys.end(), side.sort_keys.keys.begin());
        state.ResumeTiming();
        const double c0 = cpu_now();
        const auto t0 = std::chrono::steady_clock::now();
        sort(side);
        c.wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        c.cpu_s += cpu_now() - c0;
    }
    c.cpu_s /= static_cast<double>(state.iterations());
    c.wall_s /= static_cast<double>(state.iterations());
    side_destroy(side);
    return c;
}

sort_cost g_ours, g_predicate, g_peer, g_tags;

void BM_SortByName1M(benchmark::State& state) {
    g_ours = time_sorts(state, kNameCount, false, {sort_key::name},
                        [](playlist_side& s) { side_sort(s); });
}
BENCHMARK(BM_SortByName1M)->Unit(benchmark::kMillisecond)->Iterations(3);

// The sort with a predicate called through std::function for every comparison.
void BM_PredicateSortByName1M(benchmark::State& state) {
    g_predicate = time_sorts(state, kNameCount, false, {}, [](playlist_side& s) {
        side_sort(s, [](const playlist_entry& a, const playlist_entry& b) {
            return sort_name_compare(a.filename, b.filename) < 0;
        });
    });
}
BENCHMARK(BM_PredicateSortByName1M)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PeerSortC1M(benchmark::State& state) {
    const std::string file = work().list(kNameCount);
    for (auto _ : state) {
        const bench::ProcessCost c =
            bench::run_process({"sort", "-o", "/dev/null", file}, {"LC_ALL=C"});
        if (!c.ok || c.code != 0) state.SkipWithError("sort failed");
        g_peer.cpu_s += c.cpu_s;
        g_peer.wall_s += c.wall_s;
    }
    g_peer.cpu_s /= static_cast<double>(state.iterations());
    g_peer.wall_s /= static_cast<double>(state.iterations());
}
BENCHMARK(BM_PeerSortC1M)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SortArtistTitle100k(benchmark::State& state) {
    g_tags = time_sorts(state, kTagCount, true, {sort_key::artist, sort_key::title},
                        [](playlist_side& s) { side_sort(s); });
}
BENCHMARK(BM_SortArtistTitle100k)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- memory, in a child process -------------------------------------------------------------

long status_kb(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string want = std::string(field) + ":";
    while (std::getline(f, line))
        if (line.rfind(want, 0) == 0) return std::atol(line.c_str() + want.size());
    return -1;
}

// The child: loads the list (or appends its names one by one, the growth rule deciding the
// array's size) and writes "base steady peak" in kB to the result file.
int memory_child(const std::string& mode, const std::string& file, const std::string& result) {
    std::vector<std::string> lines;
    if (mode == "append") {
        std::ifstream in(file);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    const long base = status_kb("VmRSS");
    playlist_side side;
    side_init_storage(side, 0);
    if (mode == "append") {
        // The names are read before the base is taken; only the side's growth counts.
        for (const std::string& l : lines) side_set_filename(side, side_append(side), l);
    } else {
        list_load(side, file, 0, "");
    }
    const long steady = status_kb("VmRSS"), peak = status_kb("VmHWM");
    std::ofstream(result) << base << ' ' << steady << ' ' << peak << ' ' << side.count() << '\n';
    return 0;
}

struct memory_figures {
    bool ok = false;
    double bytes_per_entry = 0;
    double peak_ratio = 0;
};

memory_figures measure_memory(const std::string& mode, int count) {
    memory_figures m;
    const std::string file = work().list(count);
    const std::string result = work().dir + "/memory-" + mode + std::to_string(count);
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    const bench::ProcessCost c = bench::run_process({self, "--memory-child", mode, file, result});
    if (!c.ok || c.code != 0) return m;
    std::ifstream in(result);
    long base = 0, steady = 0, peak = 0, entries = 0;
    if (!(in >> base >> steady >> peak >> entries) || entries != count || steady <= base) return m;
    m.ok = true;
    m.bytes_per_entry = static_cast<double>(steady - base) * 1024.0 / count;
    m.peak_ratio = static_cast<double>(peak - base) / static_cast<double>(steady - base);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--memory-child")
        return memory_child(argv[2], argv[3], argv[4]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_peer.cpu_s > 0 && g_ours.cpu_s > 0)
        std::printf(
            "sort 1,000,000 by name: %.0f ms CPU (%.0f ms wall); LC_ALL=C sort: %.0f ms CPU "
            "(%.0f ms wall); ratio %.2f (goal <= 1.5)\n",
            g_ours.cpu_s * 1e3, g_ours.wall_s * 1e3, g_peer.cpu_s * 1e3, g_peer.wall_s * 1e3,
            g_ours.cpu_s / g_peer.cpu_s);
    if (g_peer.cpu_s > 0 && g_predicate.cpu_s > 0)
        std::printf("  with a predicate per comparison: %.0f ms CPU, ratio %.2f\n",
                    g_predicate.cpu_s * 1e3, g_predicate.cpu_s / g_peer.cpu_s);
    if (g_tags.wall_s > 0)
        std::printf("sort 100,000 by artist and title: %.1f ms (goal < 100 ms)\n",
                    g_tags.wall_s * 1e3);
    const memory_figures steady = measure_memory("list", kSteadyCount);
    const memory_figures big = measure_memory("list", kNameCount);
    const memory_figures grown = measure_memory("append", kNameCount);
    if (steady.ok)
        std::printf("list of 200,000 names: %.0f bytes an entry (goal <= 250)\n",
                    steady.bytes_per_entry);
    if (big.ok)
        std::printf(
            "list of 1,000,000 names: %.0f bytes an entry, peak %.3f x steady "
            "(goal <= 1.1)\n",
            big.bytes_per_entry, big.peak_ratio);
    if (grown.ok)
        std::printf(
            "1,000,000 names appended one by one (growth 2 x capacity + %d): %.0f bytes "
            "an entry, peak %.3f x steady\n",
            DYNAMIC_GROWTH, grown.bytes_per_entry, grown.peak_ratio);
    return 0;
}
