// Files made by the ffmpeg CLI and sox play through the adapter exactly as the CLI decodes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "config/settings.h"
#include "input/input_test_util.h"

namespace korvane::test {
namespace {

// Encodes tones with ffmpeg or sox, plays each file through the adapter and compares the samples
// one by one with what the command line tools decode from the same file. One table drives it all:
// a row gives the command, the parser expected and the source of the reference. Parser, rate,
// channels and length are checked before the samples. The stream number reported by the opened
// input is used for both the probe and the reference decode, so the two sides look at the same
// stream.
const char* const kStereo =
    "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t+1):s=44100:d=1.5'";
// Each channel has its own frequency, so two swapped channels show up as differing samples. The 60
// Hz tone is fourth, where 5.1 order has the low-frequency channel.
const char* const kSix =
    "-f lavfi -i "
    "'aevalsrc=0.3*sin(2*PI*300*t)|0.3*sin(2*PI*400*t)|0.3*sin(2*PI*500*t)|0.3*sin(2*PI*60*t)|"
    "0.3*sin(2*PI*700*t)|0.3*sin(2*PI*800*t):s=48000:d=1.5:c=5.1'";

// Ten channels: played as 7.1, mixed down as the CLI mixes them with -ac 8.
const char* const kTen =
    "-f lavfi -i "
    "'aevalsrc=0.1*sin(2*PI*300*t)|0.1*sin(2*PI*310*t)|0.1*sin(2*PI*320*t)|0.1*sin(2*PI*60*t)|"
    "0.1*sin(2*PI*340*t)|0.1*sin(2*PI*350*t)|0.1*sin(2*PI*360*t)|0.1*sin(2*PI*370*t)|0.1*sin(2*PI*"
    "380*t)|"
    "0.1*sin(2*PI*390*t):s=44100:d=1.2:c=7.1(wide)+TFL+TFR'";

// One table row. With sox_reference set, sox writes the file and decodes the reference, and make
// is not used. With trim_to_container set, the reference is cut to the length the container
// states.
struct decode_case {
    const char* name;
    const char* file;
    std::string make;  // %s is the output path
    int parser;        // index of the built-in parser expected
    bool sox_reference = false;
    bool trim_to_container = false;
};

class FfmpegDecode : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        drv_handlers_init();
        for (const input_parser* p : input_builtin_parsers())
            if (p && p->init) p->init();
    }
    TempDir dir;
};

// The '%s' stays in the text until the test formats it with the output path, so neither argument
// may contain another percent sign.
std::string ff(const std::string& input, const std::string& args) {
    return "ffmpeg -nostdin -v error -y " + input + " " + args + " '%s'";
}

TEST_F(FfmpegDecode, TableAgreesWithTheCliDecode) {
    const std::string stereo = kStereo;
    // The two programs differ in sample rate, 48000 and 44100, so the rate check also shows
    // whether the adapter plays the stream it reports.
    const std::string two_programs =
        "-f lavfi -i 'sine=f=440:d=1.5:sample_rate=48000' -f lavfi -i "
        "'sine=f=880:d=1.5:sample_rate=44100' "
        "-map 0:a -map 1:a -c:a:0 mp2 -c:a:1 ac3 -program title=one:st=0 -program title=two:st=1";
    const std::vector<decode_case> cases = {
        {"wav u8", "u8.wav", ff(stereo, "-c:a pcm_u8"), 16},
        {"wav s16", "s16.wav", ff(stereo, "-c:a pcm_s16le"), 16},
        {"wav s24", "s24.wav", ff(stereo, "-c:a pcm_s24le"), 16},
        {"wav s32", "s32.wav", ff(stereo, "-c:a pcm_s32le"), 16},
        {"wav f32", "f32.wav", ff(stereo, "-c:a pcm_f32le"), 16},
        {"wav f64", "f64.wav", ff(stereo, "-c:a pcm_f64le"), 16},
        {"aiff", "be.aiff", ff(stereo, "-c:a pcm_s16be"), 16},
        {"aiff 24", "be24.aif", ff(stereo, "-c:a pcm_s24be"), 16},
        {"rifx", "rifx.wav", "", 16, true},
        {"mp3", "a.mp3", ff(stereo, "-c:a libmp3lame -b:a 128k"), 10},
        {"mp2", "a.mp2", ff(stereo, "-c:a mp2 -b:a 192k"), 10},
        {"aac adts", "a.aac", ff(stereo, "-c:a aac -b:a 128k"), 0},
        {"aac m4a", "a.m4a", ff(stereo, "-c:a aac -b:a 128k"), 9, false, true},
        {"flac", "a.flac", ff(stereo, "-c:a flac"), 6},
        {"vorbis", "a.ogg", ff(stereo, "-c:a libvorbis -q:a 4"), 11},
        {"opus", "a.opus", ff(stereo, "-c:a libopus -b:a 96k"), 11},
        {"matroska", "a.mkv", ff(stereo, "-c:a flac"), 8},
        {"webm", "a.webm", ff(stereo, "-c:a libopus"), 8},
        {"ac3", "a.ac3", ff(stereo, "-c:a ac3"), 4},
        {"wma", "a.wma", ff(stereo, "-c:a wmav2"), 2},
        {"wavpack", "a.wv", ff(stereo, "-c:a wavpack"), 16},
        {"mpegts two programs", "a.ts", ff(two_programs, "-f mpegts"), 13},
        {"flac 6 channels", "six.flac", ff(kSix, "-c:a flac"), 6},
        {"wav 10 channels", "ten.wav", ff(kTen, "-c:a pcm_s16le"), 16},
    };
    for (const decode_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.file;
        if (c.sox_reference) {
            const std::string src = dir / "rifx_src.wav";
            ASSERT_TRUE(
                run_ok("ffmpeg -nostdin -v error -y " + stereo + " -c:a pcm_s16le '" + src + "'"));
            ASSERT_TRUE(run_ok("sox '" + src + "' -b 16 -B '" + path + "'"));
        } else {
            char cmd[2048];
            std::snprintf(cmd, sizeof cmd, c.make.c_str(), path.c_str());
            ASSERT_TRUE(run_ok(cmd)) << cmd;
        }
        opened_input in(path);
        ASSERT_EQ(in.result, 0);
        const auto builtin = input_builtin_parsers();
        EXPECT_EQ(in.frame.parser, builtin[c.parser]);
        // This counts audio streams only, which is what both a:N for the probe and 0:a:N for the
        // decode expect.
        const int chosen = ffmpeg_chosen_audio(in.info());
        ASSERT_GE(chosen, 0);
        const std::string sel = "-select_streams a:" + std::to_string(chosen);
        const decoder_info& d = in.info().decoder;
        EXPECT_EQ(double(d.rate), probe_value(path, "stream=sample_rate", sel));
        const double probed_channels = probe_value(path, "stream=channels", sel);
        // The ten-channel file comes out as eight, so its reference needs the same mix, made with
        // -ac 8.
        const bool downmix = probed_channels > MAX_CHANNELS;
        EXPECT_EQ(double(d.channels), downmix ? 8.0 : probed_channels);
        const double duration_ms = probe_value(path, "format=duration") * 1000.0;
        EXPECT_NEAR(double(in.info().length_ms), duration_ms, 1.0);
        std::vector<float> got;
        decode_all(in.frame, got);
        std::vector<float> want;
        if (c.sox_reference) {
            want = floats_of("sox '" + path + "' -t f32 -e floating-point -L -");
        } else {
            want = floats_of("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:" +
                             std::to_string(chosen) + (downmix ? " -ac 8" : "") + " -f f32le -");
        }
        if (c.trim_to_container) {
            // The container's own length of the stream, in samples: the encoder's padding ends it.
            const double ts = probe_value(path, "stream=duration_ts", sel);
            // The duration counts samples of one channel, while the vectors hold all channels
            // interleaved: 66150 with two channels gives 132300 values.
            const std::size_t n = static_cast<std::size_t>(ts) * d.channels;
            // The resize may only shorten. Growing the reference would append zeros the tool never
            // decoded.
            ASSERT_LE(n, want.size());
            std::printf("[ info ] %s: CLI %zu samples, container %zu\n", c.name,
                        want.size() / d.channels, n / d.channels);
            want.resize(n);
        }
        // Without this, two empty results would compare as equal.
        ASSERT_FALSE(want.empty());
        // Equal lengths are required before the loop, which indexes both vectors with the size of
        // one.
        ASSERT_EQ(got.size(), want.size());
        std::size_t bad = 0, first_bad = SIZE_MAX;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The tolerance is far below one 16-bit step of about 3e-5, so even an error in the
            // lowest bit of a 16-bit file counts.
            if (std::fabs(got[i] - want[i]) > 1e-6f) {
                if (first_bad == SIZE_MAX) first_bad = i;
                ++bad;
            }
        }
        EXPECT_EQ(bad, 0u) << "first difference at sample " << first_bad;
    }
}

}  // namespace
}  // namespace korvane::test
