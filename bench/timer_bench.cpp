// The scheduler's overhead against doing the same work by hand: one run over 48 due entries
// against 48 direct calls, and the soft lock against a std::mutex.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "bench_report.h"
#include "sched/soft_lock.h"
#include "sched/timer.h"

namespace {

using namespace korvane;

constexpr int ENTRIES = 48;
// One counter per entry, shared by both 48-call benchmarks so that they touch the same memory.
int g_sink[ENTRIES];

void work(void* d) {
    benchmark::DoNotOptimize(++*static_cast<int*>(d));
}

void BM_run_due_48(benchmark::State& state) {
    scheduler_hooks h;
    h.bind_processor0 = false;
    scheduler_set_hooks(h);
    // Registered before the timed loop, so only the passes of timer_run_due are measured.
    for (int& s : g_sink) timer_add(work, &s, TIMER_PERIODIC, 0);
    for (auto _ : state) timer_run_due();
    // The library may call this function several times while it settles the iteration count; each
    // call adds its own 48 entries, so each ends with a shutdown.
    timer_shutdown();
}

void BM_direct_48(benchmark::State& state) {
    timer_fn fns[ENTRIES];
    for (auto& f : fns) f = work;
    // Hides the array's contents from the optimiser, which could otherwise see that every pointer
    // is work and inline the calls.
    benchmark::DoNotOptimize(fns);
    for (auto _ : state)
        for (int i = 0; i < ENTRIES; ++i) fns[i](&g_sink[i]);
}

// Taken and released by one thread, so this is the cost without contention.
void BM_soft_lock(benchmark::State& state) {
    soft_lock l;
    soft_lock_init(&l);
    for (auto _ : state) {
        soft_lock_acquire(&l, 1000);
        soft_lock_release(&l);
    }
}

void BM_std_mutex(benchmark::State& state) {
    std::mutex m;
    for (auto _ : state) {
        m.lock();
        // A compiler barrier: memory writes can't be kept back across the locked section.
        benchmark::ClobberMemory();
        m.unlock();
    }
}

BENCHMARK(BM_run_due_48);
BENCHMARK(BM_direct_48);
BENCHMARK(BM_soft_lock);
BENCHMARK(BM_std_mutex);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::time_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    // Prints nothing when the reporter has no value for the pair, so it must run after the
    // benchmarks.
    auto ratio = [&](const char* a, const char* b) {
        if (const auto r = rep.ratio(a, b)) std::printf("%s / %s: %.2f\n", a, b, *r);
    };
    ratio("BM_run_due_48", "BM_direct_48");
    ratio("BM_soft_lock", "BM_std_mutex");
    benchmark::Shutdown();
    return 0;
}
