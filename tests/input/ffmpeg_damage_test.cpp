// Input that is not audio, truncated, or randomly damaged gives clean codes or plays what it
// can; nothing crashes or hangs.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "input/input_test_util.h"

namespace korvane::test {
namespace {

// Feeds the open and decode path text, noise, an empty file, truncated files and files with
// overwritten bytes, and accepts only a fixed set of result codes. The damage test encodes one
// tone into ten formats, keeps the bytes in memory and writes one damaged copy per variant, which
// play() opens and decodes. The same undamaged bytes also become fuzz seeds. The random generators
// start from fixed seeds, so a failing variant can be repeated with the same encoder output and
// standard library.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::string& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

// Zero belongs to the set because damage may leave a file playable. Decode-time codes such as
// IN_NEED_DATA do not, so an open that returns one fails the test.
bool clean_code(int r) {
    return r == 0 || r == IN_BAD_INPUT || r == IN_CANNOT_OPEN || r == IN_UNSUPPORTED ||
           r == IN_FAILED;
}

class FfmpegDamage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        drv_handlers_init();
        for (const input_parser* p : input_builtin_parsers())
            if (p && p->init) p->init();
    }
    TempDir dir;

    // Opens and plays the file to its end (bounded); returns the open result.
    int play(const std::string& path, std::size_t* samples = nullptr) {
        opened_input in(path);
        EXPECT_TRUE(clean_code(in.result)) << path << ": " << in.result;
        if (in.result != 0) return in.result;
        std::vector<float> got;
        // The limit of 44100 * 2 * 20 is 1,764,000 values, twenty seconds of 44.1 kHz stereo, far
        // above the 1.2 seconds encoded below.
        const int r = decode_all(in.frame, got, 44100 * 2 * 20, 300);
        EXPECT_TRUE(r == 0 || r == IN_END_OR_BUSY || r == IN_FAILED || r == IN_NEED_DATA ||
                    r == IN_DECODE_NOTHING)
            << path << ": " << r;
        if (samples) *samples = got.size();
        // Only the open decides the result: a file that opens and then stops with a decode error
        // still counts as played.
        return 0;
    }
};

TEST_F(FfmpegDamage, NotAudioIsRefused) {
    const std::string text = dir / "notes.mp3";
    write_all(text, "This is a text file, not a song.\nIt has two lines.\n");
    const std::string empty = dir / "empty.wav";
    write_all(empty, "");
    std::string noise(20000, '\0');
    std::mt19937 rng(7);
    for (char& c : noise) c = static_cast<char>(rng());
    const std::string random = dir / "random.flac";
    write_all(random, noise);
    for (const std::string& p : {text, empty, random}) {
        opened_input in(p);
        EXPECT_LT(in.result, 0) << p;
        EXPECT_TRUE(clean_code(in.result)) << p << ": " << in.result;
        // A refused file must leave no parser behind in the frame.
        EXPECT_EQ(in.frame.parser, nullptr);
    }
}

TEST_F(FfmpegDamage, TruncatedAndDamagedFilesPlayWhatTheyCan) {
    const std::string src =
        "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=44100:d=1.2'";
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"a.mp3", "-c:a libmp3lame"}, {"a.flac", "-c:a flac"},     {"a.wav", "-c:a pcm_s16le"},
        {"a.m4a", "-c:a aac"},        {"a.ogg", "-c:a libvorbis"}, {"a.opus", "-c:a libopus"},
        {"a.ts", "-c:a mp2"},         {"a.wma", "-c:a wmav2"},     {"a.mkv", "-c:a ac3"},
        {"a.aac", "-c:a aac"},
    };
    std::vector<std::string> originals;
    for (const auto& [name, args] : sources) {
        const std::string path = dir / name;
        ASSERT_TRUE(run_ok("ffmpeg -nostdin -v error -y " + src + " " + args + " '" + path + "'"));
        originals.push_back(read_all(path));
    }
    // The undamaged files seed the fuzz target of the open path (first byte: the extension).
    const std::string seeds = std::string(KORVANE_TEST_HELPERS) + "/../fuzz-seeds/input_open_fuzz";
    if (run_ok("mkdir -p '" + seeds + "'")) {
        const char* const exts[] = {"wav", "mp3", "flac", "m4a", "ogg", "mkv",
                                    "ts",  "aac", "ac3",  "wma", "wv",  "aiff"};
        for (std::size_t i = 0; i < sources.size(); ++i) {
            // Dropping the first two characters turns "a.mp3" into "mp3".
            const std::string ext = sources[i].first.substr(2);
            // The first byte of a seed is the position in exts, so mp3 gets byte 1, and reordering
            // exts changes what the seeds mean. opus is not listed and gets no seed, and neither
            // does a file of 65536 bytes or more.
            for (std::size_t k = 0; k < std::size(exts); ++k)
                if (ext == exts[k] && originals[i].size() < 65536)
                    write_all(seeds + "/" + ext,
                              std::string(1, static_cast<char>(k)) + originals[i]);
        }
    }
    std::mt19937 rng(20261222);
    int opened = 0, refused = 0;
    for (int variant = 0; variant < 200; ++variant) {
        const std::size_t which = static_cast<std::size_t>(variant) % sources.size();
        std::string bytes = originals[which];
        if (variant % 4 == 0) {
            // The new length runs from 0 to size - 1, so at least one byte is lost and the file
            // may become empty.
            bytes.resize(std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(rng));
        } else {
            const int hits = std::uniform_int_distribution<int>(1, 64)(rng);
            for (int h = 0; h < hits; ++h) {
                const std::size_t at =
                    std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(rng);
                bytes[at] = static_cast<char>(rng());
            }
        }
        std::string name = "v";
        name += std::to_string(variant);
        name += '_';
        // Keeping the source's name keeps its extension: variant 12 becomes v12_a.wav and is still
        // opened as a wav file.
        name += sources[which].first;
        const std::string path = dir / name;
        write_all(path, bytes);
        SCOPED_TRACE(path);
        if (play(path) == 0)
            ++opened;
        else
            ++refused;
        std::remove(path.c_str());
    }
    std::printf("[ info ] damaged variants: %d played, %d refused\n", opened, refused);
}

}  // namespace
}  // namespace korvane::test
