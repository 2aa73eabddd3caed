// Rate conversion quality and cost: a 48 kHz file with a 20 kHz tone converted to 44.1 kHz by
// the player (to the WAV writer with "-of 44100"), by the ffmpeg CLI ("-ar 44100") and by sox
// ("rate -v"), in the same run. The image of the tone at 28 kHz folds to 16.1 kHz; sox's band
// filter and its stats measure that band against the tone in every result. Two inputs: the
// tone cut off at full level (its ends spread over every band, for all three alike) and the
// same tone faded in and out (the converters alone). Prints the levels and the differences to
// the peers, and the wall time of each conversion as a ratio to the peers'.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "process_run.h"

namespace {

using korvane::bench::ProcessCost;
using korvane::bench::run_process;

std::string dir;
std::vector<std::string> home_env;
std::map<std::string, double> best_wall;  // "<tool> <input>"

const char* const kTools[] = {"korvane", "ffmpeg", "sox"};
const char* const kInputs[] = {"cut", "faded"};

std::string out_of(const std::string& tool, const std::string& input) {
    return dir + "/" + tool + "_" + input + ".wav";
}

ProcessCost convert(const std::string& tool, const std::string& input) {
    const std::string in = dir + "/" + input + ".wav";
    const std::string out = out_of(tool, input);
    std::filesystem::remove(out);
    if (tool == "ffmpeg")
        return run_process(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in, "-ar", "44100", out});
    if (tool == "sox") return run_process({"sox", in, "-b", "16", out, "rate", "-v", "44100"});
    return run_process({korvane::bench::korvane_binary(), "-f0", "-o", "-sl", "0", "-xel", "-of",
                        "44100", in, out},
                       home_env, dir);
}

void run(benchmark::State& state, const std::string& tool, const std::string& input) {
    for (auto _ : state) {
        const ProcessCost c = convert(tool, input);
        const int want = tool == "korvane" ? 116 : 0;
        if (!c.ok || c.code != want) state.SkipWithError("the conversion failed");
        state.SetIterationTime(c.wall_s);
        double& b = best_wall[tool + " " + input];
        if (b == 0 || c.wall_s < b) b = c.wall_s;
    }
}

// RMS level in dB of the first channel within a band; +1 when sox gave no answer.
double band_db(const std::string& file, int low, int high) {
    const std::string cmd = "sox '" + file + "' -n remix 1 sinc " + std::to_string(low) + "-" +
                            std::to_string(high) + " stats 2>&1";
    std::string text;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) text += buf;
        pclose(p);
    }
    const auto at = text.find("RMS lev dB");
    return at == std::string::npos ? 1.0 : std::atof(text.c_str() + at + 10);
}

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/korvane-ratebench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    dir = tmpl;
    home_env = korvane::bench::korvane_home_env(dir);
    const std::string make = "cd '" + dir +
                             "' && sox -n -r 48000 -c 2 -b 16 cut.wav synth 60 sine 20000 vol 0.5"
                             " && sox cut.wav faded.wav fade h 0.05 -0 0.05";
    if (!korvane::bench::shell_ok(make)) {
        std::fprintf(stderr, "could not make the inputs (sox)\n");
        std::filesystem::remove_all(dir);
        return 1;
    }
    for (const char* input : kInputs)
        for (const char* tool : kTools)
            benchmark::RegisterBenchmark((std::string("BM_") + tool + "_" + input).c_str(),
                                         [tool = std::string(tool), input = std::string(input)](
                                             benchmark::State& s) { run(s, tool, input); })
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* input : kInputs) {
        std::map<std::string, double> alias;
        for (const char* tool : kTools) {
            const std::string out = out_of(tool, input);
            if (!std::filesystem::exists(out)) convert(tool, input);
            const double tone = band_db(out, 19700, 20300);
            const double band = band_db(out, 15800, 16400);
            alias[tool] = tone < 0 && band < 0 ? band - tone : 0;
            std::printf(
                "%-5s tone, %-7s: tone %6.1f dB, 16.1 kHz band %7.1f dB: %6.1f dB below"
                " the tone\n",
                input, tool, tone, band, -alias[tool]);
        }
        std::printf(
            "%-5s tone: player vs ffmpeg -ar %+.1f dB, vs sox rate -v %+.1f dB (negative: "
            "the player's alias is lower; goal below -60 dB)\n",
            input, alias["korvane"] - alias["ffmpeg"], alias["korvane"] - alias["sox"]);
        const double kv = best_wall["korvane " + std::string(input)];
        const double ff = best_wall["ffmpeg " + std::string(input)];
        const double sx = best_wall["sox " + std::string(input)];
        if (kv > 0 && ff > 0 && sx > 0)
            std::printf(
                "%-5s tone: wall time player %.3f s, ffmpeg %.3f s, sox %.3f s; speed ratio"
                " to ffmpeg %.2f, to sox %.2f\n",
                input, kv, ff, sx, ff / kv, sx / kv);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
