// Lists a directory of 100,000 files with sizes and dates through the drive layer and
// compares the time with `find DIR -maxdepth 1 -printf '%s %T@ %y\n'` in the same run
// (goal: no slower, a ratio of at least 1).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "drive/drive.h"

namespace {

using namespace korvane;

// Compares two ways of listing one directory, which main fills with FILES entries before any
// timing starts. Both benchmarks measure their own wall time with now() and keep the fastest of
// their iterations in the two globals, where zero means no run so far. main divides one by the
// other and then removes the tree.
constexpr int FILES = 100000;
std::string dir_path;
double find_seconds = 0, ours_seconds = 0;

// Seconds on the steady clock, which a change of the system time does not move. Only differences
// between two calls mean anything.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void make_tree() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/korvane-list-XXXXXX";
    // mkdtemp puts the final name into the string's own buffer, so dir_path can be copied from
    // tmpl afterwards.
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir_path = tmpl;
    char name[64];
    for (int i = 0; i < FILES; ++i) {
        // The name begins with the slash that joins it to dir_path.
        std::snprintf(name, sizeof name, "/track %06d.mp3", i);
        const int fd = ::open((dir_path + name).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0) std::abort();
        // Files 0, 3, 6 and so on get the first ten characters of their name as content and the
        // rest stay empty, so the listings meet two different sizes.
        if (i % 3 == 0 && ::write(fd, name, 10) != 10) std::abort();
        ::close(fd);
    }
}

void BM_find(benchmark::State& state) {
    const std::string cmd = "find '" + dir_path + "' -maxdepth 1 -printf '%s %T@ %y\\n' >/dev/null";
    for (auto _ : state) {
        const double t = now();
        // The time includes starting a shell and find, and formatting the text that goes to
        // /dev/null.
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("find failed");
        const double s = now() - t;
        state.SetIterationTime(s);
        find_seconds = find_seconds == 0 ? s : std::min(find_seconds, s);
    }
}

void BM_drive_listing(benchmark::State& state) {
    for (auto _ : state) {
        const double t = now();
        std::int64_t bytes = 0;
        std::uint64_t dates = 0;
        int count = 0;
        drive_search s;
        // first and next both return 0 while there is an entry to read, so any other value ends
        // the loop, whether it is the end or an error. The count below tells a listing that
        // stopped early.
        for (int r = s.first(nullptr, dir_path + "/*.*"); r == 0; r = s.next()) {
            const drive_find_data& e = s.entry();
            bytes += e.size;
            // Size, date and attributes go into sums handed to DoNotOptimize, so the compiler
            // cannot drop the reading of them.
            dates += e.date_time + (e.attributes & DA_DIRECTORY);
            ++count;
        }
        s.close();
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(dates);
        // Taken after close, so that ending the search is part of the cost.
        const double sec = now() - t;
        // A lower bound and not an exact match, which leaves room for entries other than the files
        // made here.
        if (count < FILES) state.SkipWithError("entries missing");
        state.SetIterationTime(sec);
        ours_seconds = ours_seconds == 0 ? sec : std::min(ours_seconds, sec);
    }
}

BENCHMARK(BM_find)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_drive_listing)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The drive layer is set up before BM_drive_listing makes its first search.
    drv_handlers_init();
    make_tree();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // find's time is on top, so 300 ms for find against 200 ms here gives 1.50, and more than 1
    // means the drive layer is faster.
    std::printf("listing of %d files vs find (best runs): ratio %.2f (goal >= 1.00)\n", FILES,
                find_seconds / ours_seconds);
    ::nftw(
        dir_path.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 64,
        FTW_DEPTH | FTW_PHYS);
    return 0;
}
