// Stream choice by language and codec preference, and where a seek lands.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "config/settings.h"
#include "input/input_test_util.h"

namespace korvane::test {
namespace {

// Checks which audio stream is picked from a file with several, and where playback resumes after a
// seek. The choice test sets the global language and preference settings, opens the file and
// recognises the stream by its sample rate. The seek test writes a signal that differs from place
// to place, encodes it, seeks to the middle and searches for the decoded piece in a full decode by
// ffmpeg. Both depend on the fixture, which restores the settings after each test.
class FfmpegChoice : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        drv_handlers_init();
        for (const input_parser* p : input_builtin_parsers())
            if (p && p->init) p->init();
    }
    // The settings are global and would otherwise leak into the next test. The list is emptied
    // whenever the preference text is set, here and in the test, so that no entry of an earlier
    // setting stays in it.
    void TearDown() override {
        cfg::AudioLanguage.clear();
        cfg::PreferAudios = "AC3,DTS,MP3,AAC*";
        cfg::PreferAudiosList.clear();
    }
    TempDir dir;
};

TEST_F(FfmpegChoice, LanguageThenPreferenceChoosesTheStream) {
    const std::string path = dir / "three.mkv";
    ASSERT_TRUE(run_ok(
        "ffmpeg -nostdin -v error -y -f lavfi -i 'sine=f=440:d=1.2:sample_rate=48000' "
        "-f lavfi -i 'sine=f=440:d=1.2:sample_rate=32000' -f lavfi -i "
        "'sine=f=440:d=1.2:sample_rate=22050' "
        "-map 0:a -map 1:a -map 2:a -c:a:0 ac3 -c:a:1 libmp3lame -c:a:2 aac "
        "-metadata:s:a:0 language=eng -metadata:s:a:1 language=ger -metadata:s:a:2 language=fre '" +
        path + "'"));
    // The rate identifies the stream: 48000 is the AC3 one, 32000 the MP3 one and 22050 the AAC
    // one.
    struct choice {
        const char* language;
        const char* prefer;
        std::uint32_t rate;
    };
    const choice cases[] = {
        {"", "AC3,DTS,MP3,AAC*", 48000},     // no language: the first preferred codec
        {"ger", "AC3,DTS,MP3,AAC*", 32000},  // the language wins over the preference
        {"FRE", "AC3,DTS,MP3,AAC*", 22050},  // languages compare without case
        {"spa", "AAC*,MP3", 22050},          // no such language: the preference decides
        {"", "MP3", 32000},
        {"", "VORBIS", 48000},  // nothing matches: the first stream
    };
    for (const choice& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " / " + c.prefer);
        // The settings go in before the open, since the rate checked right after it already
        // belongs to the chosen stream.
        cfg::AudioLanguage = c.language;
        cfg::PreferAudios = c.prefer;
        cfg::PreferAudiosList.clear();
        opened_input in(path);
        ASSERT_EQ(in.result, 0);
        EXPECT_EQ(in.info().decoder.rate, c.rate);
        std::vector<float> got;
        // Decoding a little shows that the chosen stream really plays and is not just reported.
        decode_all(in.frame, got, 4096);
        EXPECT_GE(got.size(), 4096u);
    }
}

// A tone that steps in frequency every second, with a little noise so that no two places of
// the file look alike.
void write_seek_source(const std::string& path, std::uint32_t rate, int seconds) {
    const std::uint32_t n = rate * static_cast<std::uint32_t>(seconds);
    std::vector<std::int16_t> pcm(n);
    std::uint32_t lcg = 12345;
    double noise = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        // i / rate is an integer division, so the tone holds for a second and then steps: 300 Hz,
        // 470 Hz, 640 Hz and so on.
        const double f = 300.0 + 170.0 * (i / rate);
        // Unsigned arithmetic wraps modulo 2^32, and the fixed start value makes the noise the
        // same on each run.
        lcg = lcg * 1664525u + 1013904223u;
        // Low-passed, so that lossy codecs keep it and a match is a few samples wide.
        noise = 0.9 * noise + 0.1 * (double((lcg >> 9) & 0xFFFF) / 65535.0 - 0.5) * 1.5;
        pcm[i] = static_cast<std::int16_t>(
            std::lround((0.5 * std::sin(2 * M_PI * f * i / rate) + noise) * 32767));
    }
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out the first eight bytes: 36 bytes of header remain, plus two bytes
    // per sample.
    u32(36 + n * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(n * 2);
    out.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(n * 2));
}

// Where `piece` best matches `ref`, searched around `around` (samples).
long best_offset(const std::vector<float>& ref, const std::vector<float>& piece, long around,
                 long radius) {
    // A piece shorter than 2048 samples is compared over its own length.
    const long len = std::min<long>(2048, static_cast<long>(piece.size()));
    auto cost = [&](long o) {
        double s = 0;
        for (long i = 0; i < len; ++i) {
            const double d =
                ref[static_cast<std::size_t>(o + i)] - piece[static_cast<std::size_t>(i)];
            s += d * d;
        }
        return s;
    };
    // Both bounds keep o + i inside ref. If ref is shorter than the piece, hi falls below lo, no
    // offset is tried and lo is returned.
    const long lo = std::max<long>(0, around - radius);
    const long hi = std::min<long>(static_cast<long>(ref.size()) - len, around + radius);
    long best = lo;
    double best_cost = 1e300;
    // Trying every second offset halves the work. If the true place is 1001, this pass can settle
    // on 1000 or 1002, and the next one tries the offsets up to two away singly.
    for (long o = lo; o <= hi; o += 2)
        if (const double c = cost(o); c < best_cost) best_cost = c, best = o;
    for (long o = std::max(lo, best - 2); o <= std::min(hi, best + 2); ++o)
        if (const double c = cost(o); c < best_cost) best_cost = c, best = o;
    return best;
}

TEST_F(FfmpegChoice, SeekToHalfLandsNearTheTarget) {
    const std::string wav = dir / "steps.wav";
    write_seek_source(wav, 44100, 6);
    struct seek_case {
        const char* name;
        const char* file;
        const char* args;
        double early_ms;  // how far before the target it may land
    };
    // The mpegts limit of 10100 ms is longer than the six-second file, so for that row any place
    // before the target passes and only the late limit counts.
    const seek_case cases[] = {
        {"wav", "steps.wav", nullptr, 100},
        {"flac", "steps.flac", "-c:a flac", 100},
        {"mp3", "steps.mp3", "-c:a libmp3lame -b:a 128k", 100},
        {"aac", "steps.m4a", "-c:a aac -b:a 128k", 100},
        {"opus", "steps.opus", "-c:a libopus -b:a 96k", 100},
        {"mpegts", "steps.ts", "-c:a mp2 -f mpegts", 10100},
    };
    for (const seek_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.file;
        if (c.args) {
            ASSERT_TRUE(run_ok("ffmpeg -nostdin -v error -y -i '" + wav + "' " + c.args + " '" +
                               path + "'"));
        }
        const std::vector<float> ref =
            floats_of("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f f32le -");
        opened_input in(path);
        ASSERT_EQ(in.result, 0);
        input_info& info = in.info();
        const std::uint32_t total = info.total_blocks;
        const std::uint32_t target = total / 2;
        ASSERT_EQ(input_seek(in.frame, target), target);
        decoder_clear(info, in.frame, 2);
        std::vector<float> got;
        decode_all(in.frame, got, 8192);
        // The search compares up to 2048 samples, so a shorter result would make the match weaker.
        ASSERT_GE(got.size(), 2048u);
        const double rate = info.decoder.rate;
        // Blocks become milliseconds by proportion. The position then uses the decoder's rate, not
        // the source's, because opus decodes at 48000 Hz. The source is mono, so one value is one
        // sample in time.
        const double target_ms = double(target) * info.length_ms / total;
        const long around = std::lround(target_ms * rate / 1000.0);
        // The search reaches a second beyond the early limit, so a wrong landing is measured and
        // reported instead of being cut off at the edge.
        const long radius = std::lround((c.early_ms / 1000.0 + 1.0) * rate);
        const long found = best_offset(ref, got, around, radius);
        const double error_ms = (found - around) * 1000.0 / rate;
        std::printf("[ info ] seek %s: target %.1f ms, landed %+.1f ms\n", c.name, target_ms,
                    error_ms);
        EXPECT_LE(error_ms, 100.0);
        EXPECT_GE(error_ms, -c.early_ms);
    }
}

TEST_F(FfmpegChoice, SeekBeyondTheEndFails) {
    const std::string path = dir / "a.flac";
    ASSERT_TRUE(
        run_ok("ffmpeg -nostdin -v error -y -f lavfi -i 'sine=d=1.5' -c:a flac '" + path + "'"));
    opened_input in(path);
    ASSERT_EQ(in.result, 0);
    EXPECT_EQ(input_seek(in.frame, in.info().total_blocks + 1), IN_FAILED);
    std::vector<float> got;
    decode_all(in.frame, got);
    // The sine source gives mono at 44100 Hz by default, and 1.5 seconds of that are 66150 values.
    // Fewer would mean that the failed seek had moved the position.
    EXPECT_EQ(got.size(), 66150u);  // the position stayed at the start
}

}  // namespace
}  // namespace korvane::test
