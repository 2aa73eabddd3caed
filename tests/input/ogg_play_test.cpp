// Ogg files played by the real player through the own Ogg demuxer (tests/input's
// ogg_player_helper) into the WAV writer: what it writes is the ffmpeg CLI's decode of the
// same file, from the start or from the block a start position asks for.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/child.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
const std::string kHelper = std::string(KORVANE_TEST_HELPERS) + "/ogg_player_helper";
constexpr std::int64_t kBlock = 1152;  // samples per block at 44.1 and 48 kHz

bool sh(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::int16_t> s16_of(const std::string& path, std::size_t skip_bytes = 0) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (b.size() < skip_bytes) return {};
    std::vector<std::int16_t> v((b.size() - skip_bytes) / 2);
    std::memcpy(v.data(), b.data() + skip_bytes, v.size() * 2);
    return v;
}

double rms(const std::vector<std::int16_t>& v, std::size_t from, std::size_t n) {
    double s = 0;
    for (std::size_t i = from; i < from + n && i < v.size(); ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / double(std::max<std::size_t>(n, 1)));
}

class PlayRun {
  public:
    PlayRun() {
        char tmpl[] = "/tmp/korvane-ogg-XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::create_directories(dir_ + "/home");
        std::ofstream(dir_ + "/home/KORVANE.INI") << ini_default_text();
    }
    ~PlayRun() { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    test::ChildResult play(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\" </dev/null",
                                         dir_, kHelper};
        argv.insert(argv.end(), args.begin(), args.end());
        test::Child c = test::Child::start(
            argv, {"KORVANE_HOME=" + dir_ + "/home", "XDG_CONFIG_HOME=" + dir_ + "/xdg"});
        return c.wait(std::chrono::seconds(60));
    }

  private:
    std::string dir_;
};

struct play_case {
    const char* name;
    const char* file;
    const char* encode;
};

TEST(OggPlay, TheWavWriterGetsTheCliDecodeFromWhereItStarts) {
    const play_case cases[] = {
        {"vorbis", "in.ogg", "-ar 44100 -c:a libvorbis"},
        {"opus", "in.opus", "-ar 48000 -c:a libopus -b:a 128k"},
        {"ogg flac", "in.oga", "-ar 44100 -c:a flac -sample_fmt s16 -f ogg"},
    };
    PlayRun run;
    for (const play_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = run.path(c.file);
        ASSERT_TRUE(
            sh(std::string("ffmpeg -nostdin -v error -y -f lavfi -i "
                           "'aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=48000:d=4' ") +
               c.encode + " '" + in + "'"));
        ASSERT_TRUE(sh("ffmpeg -nostdin -v error -y -i '" + in + "' -f s16le '" +
                       run.path("cli.raw") + "'"));
        const std::vector<std::int16_t> want = s16_of(run.path("cli.raw"));
        ASSERT_GT(want.size(), 100000u);
        // From the start, and from block 60 (a start position, which seeks).
        for (const std::int64_t block : {std::int64_t{0}, std::int64_t{60}}) {
            SCOPED_TRACE(block);
            fs::remove(run.path("out.wav"));
            std::vector<std::string> args = {"-f0", "-o", "-sl", "0"};
            if (block) args.insert(args.end(), {"-psf", std::to_string(block)});
            args.insert(args.end(), {"-xel", c.file, "out.wav"});
            const auto r = run.play(args);
            ASSERT_TRUE(r.exited) << r.output;
            EXPECT_EQ(r.code, 116) << r.output;
            const std::vector<std::int16_t> got = s16_of(run.path("out.wav"), 44);
            const std::size_t from = static_cast<std::size_t>(block * kBlock * 2);
            ASSERT_GT(want.size(), from);
            EXPECT_EQ(got.size(), want.size() - from);
            const std::size_t n = std::min(got.size(), want.size() - from);
            double diff = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const double d = double(got[i]) - double(want[from + i]);
                diff += d * d;
            }
            diff = std::sqrt(diff / double(std::max<std::size_t>(n, 1)));
            const double level = rms(want, from, n);
            std::printf(
                "[ info ] %s from block %lld: %zu of %zu samples, rms %.1f / %.1f, "
                "difference %.2f\n",
                c.name, static_cast<long long>(block), got.size(), want.size() - from,
                rms(got, 0, n), level, diff);
            EXPECT_NEAR(rms(got, 0, n), level, level * 0.01);
            // Where the samples came from: the same place of the tone, not a block aside.
            EXPECT_LT(diff, level * 0.01);
        }
    }
}

}  // namespace
}  // namespace korvane
