// A 128 kbit/s MP3 stream from a private Icecast server on loopback (fed by ffmpeg):
// - the time from the start to the first sound: the player writing a WAV file, against mpv
//   writing one (`--ao=pcm`), and curl's time to the first byte (`-w %{time_starttransfer}`),
//   which no player can beat;
// - the CPU time of playing the stream for KORVANE_BENCH_STREAM_SECONDS (default 60) seconds,
//   against mpv and mpg123 playing the same stream into a file.
// A peer that is not installed is skipped with a line saying so. Prints the ratios.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "process_run.h"
#include "support/icecast_server.h"

namespace {

using clock_type = std::chrono::steady_clock;
using korvane::bench::start_process;

// Odd, so that with every run successful the median is a real middle value, runs[2] of five.
constexpr int kStartRuns = 5;
constexpr int kFirstSoundLimitMs = 20000;
// A file has to be larger than this to count as sound, since a player may write the header well
// before any samples.
constexpr std::uintmax_t kWavHeader = 44;

// main() fills these in before the benchmarks run; player() builds its commands from them.
std::string dir;
std::string url;
std::vector<std::string> home_env;
std::map<std::string, double> first_sound_s;  // median
std::map<std::string, double> cpu_s;
int play_seconds = 60;

bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A missing file counts as empty instead of throwing, because first_sound() starts polling before
// the player has created its output.
std::uintmax_t size_of(const std::string& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

// The guard matters because kill() with 0 or -1 would signal the whole process group or every
// process it may reach. SIGKILL ends a player that would go on with the endless stream, and
// waitpid() reaps it so that no zombie stays behind.
void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The command that plays the stream into `out`.
std::vector<std::string> player(const std::string& who, const std::string& out) {
    if (who == "mpv")
        return {"mpv",        "--no-config", "--really-quiet",
                "--no-video", "--ao=pcm",    "--ao-pcm-file=" + out,
                url};
    if (who == "mpg123") return {"mpg123", "-q", "-w", out, url};
    // Any other name gets the player under test, which reads the address from the radio.m3u that
    // main() writes.
    return {korvane::bench::korvane_binary(), "-f0", "-o", dir + "/radio.m3u", out};
}

// Seconds from the start until the first sound past the WAV header is in the file.
double first_sound(const std::string& who) {
    const std::string out = dir + "/first-" + who + ".wav";
    // A file left from the previous run would already be past the header size and end the wait at
    // once.
    std::filesystem::remove(out);
    // Taken before the process starts, so program start-up, connecting and decoding are all part
    // of the result.
    const auto t0 = clock_type::now();
    const pid_t pid = start_process(player(who, out), home_env, dir);
    // Stays -1 when no sound comes within the limit; bm_first_sound() leaves such runs out.
    double s = -1;
    while (std::chrono::duration<double, std::milli>(clock_type::now() - t0).count() <
           kFirstSoundLimitMs) {
        if (size_of(out) > kWavHeader) {
            s = std::chrono::duration<double>(clock_type::now() - t0).count();
            break;
        }
        // The polling step bounds the precision: a result can be late by about half a millisecond
        // plus scheduling delay.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    stop(pid);
    return s;
}

double curl_first_byte() {
    // The live stream has no end, so --max-time cuts the transfer off; curl prints the time
    // afterwards, which makes a run last about 3 seconds however early the first byte came.
    const std::string cmd =
        "curl -s -o /dev/null --max-time 3 -w '%{time_starttransfer}' '" + url + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[64] = {};
    const bool got = fgets(buf, sizeof buf, p) != nullptr;
    pclose(p);
    return got ? std::atof(buf) : -1;
}

// One iteration makes kStartRuns attempts and reports their median as its time, so the benchmark's
// figure is the delay of one start and not the sum.
void bm_first_sound(benchmark::State& state, const std::string& who) {
    for (auto _ : state) {
        std::vector<double> runs;
        for (int i = 0; i < kStartRuns; ++i) {
            const double s = who == "curl" ? curl_first_byte() : first_sound(who);
            if (s >= 0) runs.push_back(s);
        }
        if (runs.empty()) {
            state.SkipWithError("no sound came");
            return;
        }
        std::sort(runs.begin(), runs.end());
        // If some attempts failed, an even count takes the upper of the two middle values: four
        // runs give runs[2].
        const double median = runs[runs.size() / 2];
        state.SetIterationTime(median);
        state.counters["first_sound_ms"] = median * 1000;
        first_sound_s[who] = median;
    }
}

void bm_cpu(benchmark::State& state, const std::string& who) {
    for (auto _ : state) {
        const std::string out = dir + "/cpu-" + who + ".wav";
        const pid_t pid = start_process(player(who, out), home_env, dir);
        // The measured time is the stream's own: a fixed span of playing.
        std::this_thread::sleep_for(std::chrono::seconds(play_seconds));
        // Has to be read before stop(), since after the process is reaped its pid no longer refers
        // to it.
        const double cpu = korvane::bench::cpu_seconds_of(pid);
        stop(pid);
        // A player that wrote no samples would show a very low CPU time and distort the ratio, so
        // it is rejected and gets no entry in cpu_s.
        if (cpu < 0 || size_of(out) <= kWavHeader) {
            state.SkipWithError("it did not play");
            return;
        }
        state.SetIterationTime(play_seconds);
        state.counters["cpu_s"] = cpu;
        // For example, 0.9 s of CPU over 60 s of playing is 1.5% of a core.
        state.counters["cpu_pct_of_core"] = 100 * cpu / play_seconds;
        cpu_s[who] = cpu;
    }
}

// Prints nothing when either side has no result, as after a skipped or failed peer, or when the
// peer's value would divide by zero. Below 1 the player did better: 0.3 against 0.2 gives 1.50.
void ratio_line(const char* what, const std::map<std::string, double>& m, const std::string& who,
                const std::string& peer) {
    const auto a = m.find(who);
    const auto b = m.find(peer);
    if (a == m.end() || b == m.end() || b->second <= 0) return;
    std::printf("%s: player %.4f, %s %.4f, ratio %.2f\n", what, a->second, peer.c_str(), b->second,
                a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* s = std::getenv("KORVANE_BENCH_STREAM_SECONDS")) play_seconds = std::atoi(s);
    // atoi() gives 0 for text that is not a number, so such values, like zero and negative ones,
    // fall back to the default.
    if (play_seconds <= 0) play_seconds = 60;
    // Declared at the top level of main() so that it outlives the benchmarks, which all connect to
    // it.
    korvane::test::IcecastServer ice;
    if (!ice.start("/bench", "Bench Radio", "Test", 128)) {
        std::fprintf(stderr, "no stream: %s\n", ice.why().c_str());
        return 1;
    }
    dir = ice.dir() + "/run";
    std::filesystem::create_directories(dir);
    url = ice.url();
    // The temporary stream closes at the end of this statement, so the list is complete on disk
    // before a player opens it.
    std::ofstream(dir + "/radio.m3u") << url << "\n";
    home_env = korvane::bench::korvane_home_env(dir);
    std::vector<std::string> starters = {"korvane", "curl", "mpv"};
    std::vector<std::string> cpu_peers = {"korvane", "mpv", "mpg123"};
    for (const char* peer : {"curl", "mpv", "mpg123"}) {
        if (have(peer)) continue;
        std::printf("%s is not installed: skipped (scripts/deps.sh bench installs it)\n", peer);
        // Taken out of both lists; for a tool that is in only one of them, the other erase does
        // nothing.
        starters.erase(std::remove(starters.begin(), starters.end(), peer), starters.end());
        cpu_peers.erase(std::remove(cpu_peers.begin(), cpu_peers.end(), peer), cpu_peers.end());
    }
    for (const std::string& who : starters)
        benchmark::RegisterBenchmark(("BM_stream_first_sound_" + who).c_str(),
                                     [who](benchmark::State& s) { bm_first_sound(s, who); })
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    // Each of these takes at least play_seconds of real time, so three programs at the default
    // need over three minutes.
    for (const std::string& who : cpu_peers)
        benchmark::RegisterBenchmark(("BM_stream_cpu_" + who).c_str(),
                                     [who](benchmark::State& s) { bm_cpu(s, who); })
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The maps are filled only by the benchmarks, so these lines have to follow the run; a
    // benchmark left out by a filter just drops its lines.
    ratio_line("first sound (s)", first_sound_s, "korvane", "curl");
    ratio_line("first sound (s)", first_sound_s, "korvane", "mpv");
    ratio_line("CPU while playing (s)", cpu_s, "korvane", "mpv");
    ratio_line("CPU while playing (s)", cpu_s, "korvane", "mpg123");
    return 0;
}
