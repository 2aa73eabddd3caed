#pragma once
// What the benchmark programs print after the table: every figure against a peer measured in
// the same run, so that the numbers mean the same on a fast machine and on a slow one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::bench {

// Keeps the time per iteration of every benchmark that ran, by name, for the figures printed
// at the end, in the benchmark's own time unit (nanoseconds unless it sets another). A
// benchmark left out by --benchmark_filter has no time.
class time_reporter : public benchmark::ConsoleReporter {
  public:
    enum class clock { real, cpu };
    explicit time_reporter(clock c = clock::real) : clock_(c) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.iterations > 0)
                ns_[r.benchmark_name()] =
                    clock_ == clock::cpu ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    bool has(std::string_view name) const { return ns_.count(std::string(name)) != 0; }
    // 0 for a benchmark that did not run.
    double ns(std::string_view name) const {
        const auto it = ns_.find(std::string(name));
        return it == ns_.end() ? 0 : it->second;
    }
    // The time of `a` over the time of `b`, when both ran.
    std::optional<double> ratio(std::string_view a, std::string_view b) const {
        if (!has(a) || ns(b) <= 0) return std::nullopt;
        return ns(a) / ns(b);
    }
    const std::map<std::string, double>& all() const { return ns_; }

  private:
    clock clock_;
    std::map<std::string, double> ns_;
};

// How the sample rates of a block-processing benchmark are printed: one line a benchmark,
// "NAME  R Msamples/s, X x the time of PEER".
struct rate_lines {
    std::string_view peer;       // the benchmark the others are timed against
    std::string_view peer_text;  // what it is called in the line
    int name_width;
    int ratio_decimals;
    double samples_per_iteration;
};

inline void print_sample_rates(const time_reporter& rep, const rate_lines& how,
                               const std::vector<std::string_view>& names) {
    const double peer = rep.ns(how.peer);
    if (peer <= 0) return;
    for (std::string_view name : names) {
        if (!rep.has(name)) continue;
        const double ns = rep.ns(name);
        std::printf("%-*.*s %8.1f Msamples/s, %6.*f x the time of %.*s\n", how.name_width,
                    static_cast<int>(name.size()), name.data(),
                    how.samples_per_iteration / ns * 1e3, how.ratio_decimals, ns / peer,
                    static_cast<int>(how.peer_text.size()), how.peer_text.data());
    }
}

}  // namespace korvane::bench
