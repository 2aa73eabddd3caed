// The WAV writer and the silent outputs in-process: names, headers, the one named file of a
// run, and the refusals.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/settings.h"
#include "input/input.h"
#include "output/file_outputs.h"
#include "output/output.h"
#include "playlist/playlist.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Drives the WAV writer through the general output calls in a temporary directory, then judges the
// files by raw header bytes, by size and by what sox and ffprobe report. A test picks the mode
// through the settings, sets a format, writes blocks and closes; the fixture's output_info carries
// the state from call to call. Failures arrive through a handler that stores the code here, so a
// test can go on after one and look at what was left on disk. A replaceable file layer imitates a
// disk that fills up, and two plain tests cover the speed line and the driver list.
int g_failed = 0;
// Returns to the writer instead of ending the process, so blocks may still be written after a
// failure. A later code overwrites an earlier one.
void record_fail(int code) {
    g_failed = code;
}

// Collects the command's standard output in pieces of up to 511 characters. The exit status is
// dropped and a failed popen gives an empty string, so a missing tool shows up as a mismatch in
// the comparison.
std::string sh(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

// A file that cannot be opened gives an empty vector, which the size checks then catch.
std::vector<std::uint8_t> read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian number by starting at its highest byte: 2C 01 gives 1, then 1 * 256 + 0x2C
// = 300. The caller must keep at + bytes within the vector and bytes at 4 or less.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

// A WAV writer run in a temp directory that is also the current directory, with the command
// line giving the target (or none).
class WavWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/korvane-wav-XXXXXX";
        dir_ = mkdtemp(tmpl);
        old_cwd_ = fs::current_path();
        // Untagged names and relative targets such as OUT.wav then land in dir_, where the tests
        // look for them.
        fs::current_path(dir_);
        output_wav_reset();
        output_wav_set_fail_handler(record_fail);
        g_failed = 0;
        command_line({});
        out_.driver = &output_wav_driver();
        out_.ring_size = out_.ring_max = 36864;
    }
    // The output is closed first, while the fail handler, the file layer and the directory it may
    // still need are in place. The old working directory comes back before the temporary one is
    // deleted, and the settings are put back for the next test.
    void TearDown() override {
        output_close(out_);
        output_wav_reset();
        output_wav_set_fail_handler(nullptr);
        output_wav_set_file_layer(nullptr);
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
        command_line({});
        put(cfg::Outmode, 2);
    }
    // Sets the settings and the WAV target as the command line does.
    void command_line(std::vector<std::string> args) {
        // The program name goes in before any pointer is taken, because the insertion can move the
        // strings that argv points into.
        args.insert(args.begin(), "korvane");
        std::vector<const char*> argv;
        for (auto& a : args) argv.push_back(a.c_str());
        config_init(static_cast<int>(argv.size()), argv.data(), config_core{});
        cmdline_parse();
    }
    // Plays one whole song of a single block. The artist comes before the title here, while the
    // tags hold the title at 0 and the artist at 1.
    void song(const std::string& file, const std::string& artist, const std::string& title,
              std::uint32_t rate = 44100, std::uint32_t channels = 2, std::uint32_t bits = 16,
              std::uint32_t frames = 1000) {
        entry_.filename = file;
        entry_.tags[0] = title;
        entry_.tags[1] = artist;
        out_.song_entry = &entry_;
        decoder_info d;
        d.rate = rate;
        d.channels = channels;
        d.bits = bits;
        // Has to come before the block is built: frame_bytes and channels_card, which size it,
        // belong to the output format and not to the decoder's bits. Ten frames of the
        // four-channel float test take 160 bytes although bits is 1 there.
        output_set_format(out_, d);
        // One block of a known pattern.
        const std::uint32_t bytes = frames * out_.frame_bytes;
        pcm_.resize(bytes);
        for (std::uint32_t i = 0; i < bytes; ++i)
            pcm_[i] = static_cast<std::uint8_t>(i * 7 + frames);
        out_.pcm_buffer = pcm_.data();
        // Counts single samples over all channels, so 1000 stereo frames are 2000.
        out_.pcm_samples = frames * out_.channels_card;
        output_write_block(out_);
        // Stops without closing, so that a following song of the same format can continue in the
        // same named file.
        output_stop(out_);
    }
    // A song of 16-bit stereo at 44100 Hz whose blocks the test writes itself.
    void start_cd_format_song(const std::string& file) {
        // The tags stay as they are, so in a test that sets none the WAV is named after this file.
        entry_.filename = file;
        out_.song_entry = &entry_;
        decoder_info d;
        d.rate = 44100;
        d.channels = 2;
        d.bits = 16;
        output_set_format(out_, d);
    }
    std::string dir_;
    fs::path old_cwd_;
    output_info out_;
    playlist_entry entry_;
    // out_ keeps a bare pointer to these bytes; it has to be set again after a resize or assign,
    // which may move them.
    std::vector<std::uint8_t> pcm_;
};

TEST_F(WavWriter, PerSongNamesFromTheTags) {
    command_line({"-o", "-ofs"});
    put(cfg::Outmode, get(cfg::Outmode) | 0x40 | 0x4);
    // The slash in the title would split the path, so it becomes a comma. The number in front
    // counts the songs: 01, 02 and 03 here, while the untagged fourth gets none.
    song("/music/x.flac", "A", "B/C");
    song("/music/y.flac", "", "Only <title>");
    song("/music/z.flac", "Only: artist?", "");
    song("/music/w.flac", "", "");  // no tags: the file's own name
    EXPECT_TRUE(fs::exists(dir_ + "/01. A - B,C.WAV"));
    EXPECT_TRUE(fs::exists(dir_ + "/02. Only [title].WAV"));
    EXPECT_TRUE(fs::exists(dir_ + "/03. Only artist.WAV"));
    EXPECT_TRUE(fs::exists(dir_ + "/w.WAV"));
    EXPECT_EQ(g_failed, 0);
}

TEST_F(WavWriter, UntaggedNamesOfOneRunAreMadeUnique) {
    put(cfg::Outmode, 0x4);
    song("/a/song.flac", "", "", 44100, 2, 16, 100);
    // Same base name from another directory. The different lengths, 444 and 844 bytes with the
    // header, would reveal an overwritten or swapped file.
    song("/b/song.flac", "", "", 44100, 2, 16, 200);
    output_close(out_);
    EXPECT_EQ(read_file(dir_ + "/song.WAV").size(), 44u + 100 * 4);
    EXPECT_EQ(read_file(dir_ + "/song-2.WAV").size(), 44u + 200 * 4);
}

TEST_F(WavWriter, NameRules) {
    EXPECT_EQ(wav_song_name(1, "A", "B/C"), "01. A - B,C");
    EXPECT_EQ(wav_song_name(12, "", "T"), "12. T");
    // Covers one character of each kind: the double quote turns into a single one, the backslash
    // into a comma, angle brackets into square ones; the bar, star, colon, question mark and
    // control byte vanish, and the outer spaces are trimmed.
    EXPECT_EQ(wav_clean_name("  a\"b\\c|d*e:f?g<h>i\x01  "), "a'b,cdefg[h]i");
    // 59 ASCII letters and a two-byte letter: the cut at 60 bytes falls inside it.
    const std::string artist = std::string(59, 'a') + "\xC3\xA9";
    const std::string name = wav_song_name(1, artist, "");
    // The first byte of the split letter must go too, or the name would end in broken UTF-8.
    EXPECT_EQ(name, "01. " + std::string(59, 'a'));
    // 58 + 2 is exactly 60 bytes, so the last letter stays whole.
    const std::string fits = std::string(58, 'a') + "\xC3\xA9";
    EXPECT_EQ(wav_song_name(1, fits, ""), "01. " + fits);
}

TEST_F(WavWriter, OneNamedFileUntilTheFormatChanges) {
    command_line({"-o", "in.flac", "OUT.wav"});
    ASSERT_EQ(config_wav_target(), "OUT.wav");
    song("/m/a.flac", "A", "1", 44100, 2, 16, 100);
    // Same format as the song before, so its 50 frames join the first 100 in OUT.wav, despite the
    // other title. The two songs at 48000 Hz likewise share OUT-2.wav with 30 + 20 frames.
    song("/m/b.flac", "A", "2", 44100, 2, 16, 50);
    song("/m/c.flac", "A", "3", 48000, 2, 16, 30);  // a new format: a numbered file
    song("/m/d.flac", "A", "4", 48000, 2, 16, 20);
    output_close(out_);
    EXPECT_EQ(g_failed, 0);
    EXPECT_EQ(sh("soxi -s " + dir_ + "/OUT.wav"), "150\n");
    EXPECT_EQ(sh("soxi -r " + dir_ + "/OUT.wav"), "44100\n");
    EXPECT_EQ(sh("soxi -s " + dir_ + "/OUT-2.wav"), "50\n");
    EXPECT_EQ(sh("soxi -r " + dir_ + "/OUT-2.wav"), "48000\n");
    EXPECT_FALSE(fs::exists(dir_ + "/OUT-3.wav"));
}

TEST_F(WavWriter, FloatHeaderOfFourChannels) {
    put(cfg::Outmode, 0x4 | 0x20);
    song("/m/f.flac", "", "", 96000, 4, 1, 10);
    output_close(out_);
    const auto b = read_file(dir_ + "/f.WAV");
    ASSERT_EQ(b.size(), 44u + 10 * 16);
    // The RIFF size leaves out its own 8 leading bytes: 204 - 8 = 196.
    EXPECT_EQ(le(b, 4, 4), b.size() - 8);
    // Format tag 3 is IEEE float in a WAV header; a frame is then 4 channels * 4 bytes = 16, which
    // the byte rate and block size below repeat.
    EXPECT_EQ(le(b, 20, 2), 3u);
    EXPECT_EQ(le(b, 22, 2), 4u);
    EXPECT_EQ(le(b, 24, 4), 96000u);
    EXPECT_EQ(le(b, 28, 4), 96000u * 16);
    EXPECT_EQ(le(b, 32, 2), 16u);
    EXPECT_EQ(le(b, 34, 2), 32u);
    EXPECT_EQ(le(b, 40, 4), 160u);
    EXPECT_EQ(sh("soxi -e " + dir_ + "/f.WAV"), "Floating Point PCM\n");
    // The channel order of four channels.
    EXPECT_TRUE(out_.channel_map_set);
    EXPECT_EQ(std::vector<int>(out_.channel_map, out_.channel_map + 8),
              (std::vector<int>{0, 1, 3, 4, 126, 126, 126, 126}));
}

TEST_F(WavWriter, DataMatchesAfterManyBufferedBlocks) {
    put(cfg::Outmode, 0x4);
    start_cd_format_song("/m/big.flac");
    std::vector<std::uint8_t> all;
    for (int block = 0; block < 300; ++block) {
        pcm_.assign(4608, 0);
        // The start value moves by 31 with each block, so a lost or swapped neighbour changes the
        // data. pcm_ is refilled each time, so the writer cannot rely on an earlier block still
        // being there.
        for (std::size_t i = 0; i < pcm_.size(); ++i)
            pcm_[i] = static_cast<std::uint8_t>(block * 31 + i);
        all.insert(all.end(), pcm_.begin(), pcm_.end());
        out_.pcm_buffer = pcm_.data();
        out_.pcm_samples = 2304;
        output_write_block(out_);
    }
    output_close(out_);
    const auto b = read_file(dir_ + "/big.WAV");
    // Must stop the test on a mismatch, since the comparison below reads all.size() bytes behind
    // the header without checking the end of b.
    ASSERT_EQ(b.size(), 44 + all.size());
    EXPECT_TRUE(std::equal(all.begin(), all.end(), b.begin() + 44));
    EXPECT_EQ(le(b, 40, 4), all.size());
}

TEST_F(WavWriter, FailuresEndWithCode12OnlyInWavMode) {
    // These 15 bytes lack a WAV header, so the writer has to refuse the file and leave it as it
    // was. The temporary stream closes at the end of the statement, before the song starts.
    std::ofstream(dir_ + "/keep.WAV") << "not a wave file";
    put(cfg::Outmode, 0x4);
    song("/m/keep.flac", "", "");
    EXPECT_EQ(g_failed, 12);
    EXPECT_EQ(read_file(dir_ + "/keep.WAV").size(), 15u);
    // Chosen by name (no WAV mode): the file is skipped and the sound discarded.
    g_failed = 0;
    put(cfg::Outmode, 0x2);
    song("/m/keep.flac", "", "");
    EXPECT_EQ(g_failed, 0);
    EXPECT_EQ(read_file(dir_ + "/keep.WAV").size(), 15u);
}

TEST_F(WavWriter, TheInputItselfIsNeverTheTarget) {
    // The song is a WAV file in the target directory; its own base name would be the target.
    const std::string in = dir_ + "/in.WAV";
    // The explicit length of 12 keeps the zero bytes, which would otherwise end the string. With
    // 32 more bytes the file has 44, matching the size field 0x24 = 36 plus 8.
    std::ofstream(in, std::ios::binary)
        << std::string("RIFF\x24\0\0\0WAVE", 12) << std::string(32, 'x');
    const auto before = read_file(in);
    put(cfg::Outmode, 0x4);
    song(in, "", "");
    EXPECT_EQ(g_failed, 12);
    EXPECT_EQ(read_file(in), before);
}

// A disk that holds this many bytes of the file: what would go beyond them is refused like a
// full file system refuses it (a short write, then ENOSPC).
off_t g_disk_room = 0;
// With room for 1000 bytes, 200 bytes at offset 900 give a short write of 100, and the next try at
// 1000 gives -1. append selects ::write, which moves the file position on; ::pwrite leaves it
// alone.
ssize_t full_disk_pwrite_at(int fd, const void* data, std::size_t bytes, off_t at, bool append) {
    if (at >= g_disk_room) {
        errno = ENOSPC;
        return -1;
    }
    const std::size_t fits =
        std::min<std::size_t>(bytes, static_cast<std::size_t>(g_disk_room - at));
    return append ? ::write(fd, data, fits) : ::pwrite(fd, data, fits, at);
}
// Takes the current position as the offset to test against the limit; the ::write behind it then
// advances that position for the next call.
ssize_t full_disk_write(int fd, const void* data, std::size_t bytes) {
    return full_disk_pwrite_at(fd, data, bytes, ::lseek(fd, 0, SEEK_CUR), true);
}
// The limit applies to the offset, not to the bytes written so far, so rewriting the 44 header
// bytes at 0 still works on a full disk.
ssize_t full_disk_pwrite(int fd, const void* data, std::size_t bytes, off_t offset) {
    return full_disk_pwrite_at(fd, data, bytes, offset, false);
}
// Ignores the limit, so a file can be cut back to whole frames once the disk is full.
int full_disk_truncate(int fd, off_t length) {
    return ::ftruncate(fd, length);
}
constexpr wav_file_layer kFullDisk{full_disk_write, full_disk_pwrite, full_disk_truncate};

// When the disk fills, the file ends after its last whole sample frame and its header
// describes exactly that: what sox and ffprobe read back is what reached the disk.
TEST_F(WavWriter, AFullDiskLeavesAHeaderThatDescribesTheFile) {
    // The 300 blocks make 1382400 bytes, more than the largest room below (1048576), so the disk
    // fills in each case.
    constexpr std::uint32_t kBlock = 4608;  // one mixer block: 1152 frames of 16-bit stereo
    constexpr std::uint32_t kBlocks = 300;  // more than one write-buffer of data
    struct Case {
        const char* label;
        off_t room;
        bool stop_between;  // a pause rewrites the header halfway
        std::uint32_t outmode;
        std::int64_t data;  // data bytes expected in the file; -1: no file at all
    };
    const Case cases[] = {
        {"inside the header", 20, false, 0x4, -1},
        {"right after the header", 44, false, 0x4, 0},
        {"at a block boundary", 44 + 2 * kBlock, false, 0x4, 2 * kBlock},
        {"inside a sample frame of a block", 44 + 2 * kBlock + 1001, false, 0x4, 2 * kBlock + 1000},
        {"after the first buffer, mid-block", 44 + 300001, false, 0x4, 300000},
        {"a disk of one MiB", 1 << 20, false, 0x4, (1 << 20) - 44},
        {"after a pause rewrote the header", 44 + 700002, true, 0x4, 700000},
        {"output chosen by name", 44 + 5 * kBlock + 2, false, 0x2, 5 * kBlock},
    };
    output_wav_set_file_layer(&kFullDisk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Together with removing the old file this lets each case start a new run and get full.WAV
        // again instead of a numbered name.
        output_wav_reset();
        fs::remove(dir_ + "/full.WAV");
        g_failed = 0;
        g_disk_room = c.room;
        put(cfg::Outmode, c.outmode);
        start_cd_format_song("/m/full.flac");
        std::vector<std::uint8_t> all;
        for (std::uint32_t block = 0; block < kBlocks; ++block) {
            pcm_.resize(kBlock);
            for (std::size_t i = 0; i < pcm_.size(); ++i)
                pcm_[i] = static_cast<std::uint8_t>(block * 13 + i * 7);
            all.insert(all.end(), pcm_.begin(), pcm_.end());
            out_.pcm_buffer = pcm_.data();
            out_.pcm_samples = kBlock / 2;
            output_write_block(out_);
            // Block 150 is the 151st, so 695808 data bytes have been handed over by then, still
            // short of the 700002 that fit: the pause comes before the disk is full.
            if (c.stop_between && block == kBlocks / 2) output_stop(out_);
        }
        output_close(out_);
        const std::string name = dir_ + "/full.WAV";
        // WAV mode reports the full disk as 12; an output chosen by name drops the rest of the
        // sound without a code.
        EXPECT_EQ(g_failed, c.outmode == 0x4 ? 12 : 0);
        if (c.data < 0) {
            EXPECT_FALSE(fs::exists(name));
            continue;
        }
        const auto b = read_file(name);
        ASSERT_EQ(b.size(), 44u + static_cast<std::size_t>(c.data));
        EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
        EXPECT_EQ(le(b, 4, 4), b.size() - 8);
        EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
        EXPECT_EQ(le(b, 40, 4), c.data);
        // Walks the file's data and not all, which also holds the blocks that no longer fitted;
        // the file must be a prefix of it.
        EXPECT_TRUE(std::equal(b.begin() + 44, b.end(), all.begin()))
            << "the data is not the sound";
        EXPECT_EQ(sh("soxi -s '" + name + "'"), std::to_string(c.data / 4) + "\n");
        EXPECT_EQ(sh("ffprobe -v error -show_entries stream=codec_name,channels "
                     "-of csv=p=0 '" +
                     name + "'"),
                  "pcm_s16le,2\n");
    }
}

TEST(SilentOutputs, SpeedLine) {
    // 10 s and 500 frames of 1152 samples at 44100 Hz: 130.6 % of real time.
    EXPECT_EQ(output_speed_line(1000, 500),
              "Runtime: 10.0 sec, decoded frames: 500, speed: 1.3x (130.6%) (play:76.6%) ");
    // With no time elapsed there is nothing to divide by, so the line falls back to 100 %. Above,
    // the play share is the inverse of the speed: 10 s of work for 13.06 s of sound is 76.6 %.
    EXPECT_EQ(output_speed_line(0, 500),
              "Runtime: 0.0 sec, decoded frames: 500, speed: 1.0x (100.0%) (play:100.0%) ");
}

TEST(SilentOutputs, TheListAndItsFlags) {
    const auto list = output_builtin_drivers();
    std::vector<std::pair<std::string, std::uint32_t>> got;
    for (const output_driver* d : list) got.emplace_back(d->name, d->flags);
    // Compares the order as well as the names and flags, so moving a driver in the list fails here
    // too.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint32_t>>{{"WDS", 0x2},
                                                                       {"WIN", 0x6},
                                                                       {"WAV", 0x51},
                                                                       {"NON", 0x41},
                                                                       {"TST", 0x51},
                                                                       {"NUL", 0x3}}));
    for (const output_driver* d : list) {
        if (d->name == "WDS" || d->name == "WIN") continue;
        // One set pointer among the five is enough to fail; the message names the driver.
        EXPECT_FALSE(d->start || d->get_position || d->clear_buffer || d->poll || d->mixer_write)
            << d->name;
    }
}

}  // namespace
}  // namespace korvane
