// Two directory readings against find in the same run, on trees made here and removed after:
// - a tree of 50,000 files (50 directories x 10 subdirectories x 100 files) given as the
//   start argument, read into the list side with entry information off (-inl), against
//   `find DIR -type f` (goal: within 1.5 times);
// - a directory of 100,000 files read as the browser's reload reads it (every name with its
//   size and date into a side, then the sort by name), against
//   `find DIR -maxdepth 1 -printf '%s %T@\n'` (goal: within 1.5 times).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_report.h"
#include "config/config.h"
#include "core/layer_hooks.h"
#include "core/main_state.h"
#include "drive/drive.h"
#include "playlist/list_formats/list_formats.h"
#include "playlist/sort_name.h"
#include "process_run.h"

namespace {

using namespace korvane;

constexpr int TOP_DIRS = 50, SUB_DIRS = 10, TREE_FILES = 100;
constexpr int TREE_TOTAL = TOP_DIRS * SUB_DIRS * TREE_FILES;
constexpr int FLAT_FILES = 100000;

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void touch(const std::string& p, int bytes) {
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    static const char data[16] = "0123456789abcde";
    if (bytes > 0 && ::write(fd, data, static_cast<std::size_t>(bytes)) != bytes) std::abort();
    ::close(fd);
}

struct bench_trees {
    std::string base, tree, flat;
    bench_trees() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-tree-XXXXXX";
        if (!::mkdtemp(tmpl.data())) std::abort();
        base = tmpl;
        tree = base + "/tree";
        flat = base + "/flat";
        ::mkdir(tree.c_str(), 0755);
        ::mkdir(flat.c_str(), 0755);
        char name[64];
        for (int a = 0; a < TOP_DIRS; ++a) {
            const std::string top = tree + "/Artist " + std::to_string(a);
            ::mkdir(top.c_str(), 0755);
            for (int b = 0; b < SUB_DIRS; ++b) {
                const std::string sub = top + "/Album " + std::to_string(b);
                ::mkdir(sub.c_str(), 0755);
                for (int f = 0; f < TREE_FILES; ++f) {
                    std::snprintf(name, sizeof name, "/%02d - Song %d.mp3", f + 1, f);
                    touch(sub + name, f % 16);
                }
            }
        }
        for (int i = 0; i < FLAT_FILES; ++i) {
            std::snprintf(name, sizeof name, "/track %06d.mp3", (i * 7919) % FLAT_FILES);
            touch(flat + name, i % 16);
        }
    }
    ~bench_trees() {
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }
};

bench_trees& trees() {
    static bench_trees t;
    return t;
}

// The player's state with its sides, configured from a command line as at start-up.
struct player {
    std::unique_ptr<main_state> ms = std::make_unique<main_state>();
    player() {
        ms->current_frame = &ms->frames[0];
        ms->frames[0].partner = &ms->frames[1];
        ms->frames[1].partner = &ms->frames[0];
        ms->playing_entry = std::make_unique<playlist_entry>();
        if (sides_create(*ms) != 0) std::abort();
    }
    // The command line as the player gets it; the list side starts empty, as at start-up.
    void configure(const std::string& arg) {
        const char* argv[] = {"korvane", "-inl", arg.c_str()};
        config_init(3, argv, config_core_of(*ms));
        cmdline_parse();
        config_check(config_core_of(*ms));
        side_clear(*ms->sides[1]);
    }
};

// Best of the runs, in seconds.
struct best_time {
    double s = 0;
    void take(double t) { s = s == 0 ? t : std::min(s, t); }
};
best_time tree_ours, tree_find, flat_ours, flat_find;

void peer(benchmark::State& state, const std::vector<std::string>& argv, best_time& best) {
    for (auto _ : state) {
        const bench::ProcessCost c = bench::run_process(argv);
        if (!c.ok || c.code != 0) state.SkipWithError("find failed");
        state.SetIterationTime(c.wall_s);
        best.take(c.wall_s);
    }
}

void BM_TreeReadFind(benchmark::State& state) {
    peer(state, {"find", trees().tree, "-type", "f"}, tree_find);
}

void BM_TreeReadStartArgument(benchmark::State& state) {
    player p;
    const std::string dir = trees().tree;
    for (auto _ : state) {
        p.configure(dir);
        const double t = now_s();
        const int r = sides_fill_from_start_args(*p.ms);
        const double s = now_s() - t;
        if (r != 0 || p.ms->sides[1]->count() != TREE_TOTAL) state.SkipWithError("entries missing");
        state.SetIterationTime(s);
        tree_ours.take(s);
    }
}

void BM_ReloadFind(benchmark::State& state) {
    peer(state, {"find", trees().flat, "-maxdepth", "1", "-printf", "%s %T@\\n"}, flat_find);
}

// What the browser's reload does with a directory: every entry with its size and date into
// the side, then the sort by name.
void BM_ReloadListing(benchmark::State& state) {
    const std::string dir = trees().flat;
    playlist_side side;
    side_init_storage(side, 0);
    for (auto _ : state) {
        const double t = now_s();
        side_clear(side);
        drive_search s;
        std::string full;
        for (int r = s.first(nullptr, dir + "/*.*", 0); r == 0; r = s.next()) {
            const drive_find_data& e = s.entry();
            if (e.attributes & (DA_DIRECTORY | DA_VOLUME_LABEL)) continue;
            const std::int32_t idx = side_append(side);
            if (idx < 0) break;
            full.assign(dir).append(1, '/').append(e.name);
            side_set_filename(side, idx, full);
            playlist_entry* pe = side.at(idx);
            pe->file_size = static_cast<std::uint64_t>(e.size);
            pe->file_date = e.date_time;
            pe->drive = e.drive;
        }
        s.close();
        side_sort(side, [](const playlist_entry& a, const playlist_entry& b) {
            return sort_name_compare(a.filename, b.filename) < 0;
        });
        const double sec = now_s() - t;
        if (side.count() != FLAT_FILES) state.SkipWithError("entries missing");
        state.SetIterationTime(sec);
        flat_ours.take(sec);
    }
    side_destroy(side);
}

BENCHMARK(BM_TreeReadFind)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeReadStartArgument)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadFind)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadListing)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void ratio_line(const char* what, const best_time& ours, const best_time& find, const char* peer) {
    if (ours.s <= 0 || find.s <= 0) return;
    std::printf("%s: %.1f ms; peer %s: %.1f ms; ratio %.2f (goal <= 1.50)\n", what, ours.s * 1e3,
                peer, find.s * 1e3, ours.s / find.s);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string home = trees().base + "/home";
    ::setenv("KORVANE_HOME", home.c_str(), 1);
    bench::korvane_home_env(trees().base);
    drv_handlers_init();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ratio_line("tree of 50,000 files as start argument (best run)", tree_ours, tree_find,
               "find -type f");
    ratio_line("reload of a 100,000-file directory with sort (best run)", flat_ours, flat_find,
               "find -maxdepth 1 -printf '%s %T@'");
    return 0;
}
