// The own Ogg demuxer on files made here by the ffmpeg CLI (and the reference encoders when
// they are installed): the length of the tone each was made from, the tags, damaged and cut
// pages, hand-built streams, and the samples and seeks against the CLI's own decode.
#include "input/ogg_demux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "input/input_test_util.h"
#include "input/ogg_page.h"
#include "playlist/playlist.h"

namespace korvane::test {
namespace {

// Index of the Ogg demuxer in input_builtin_parsers(). The tests compare parser pointers with this
// slot and call its open directly, so a change in the table's order has to be followed here.
constexpr int kOggParser = 14;
// Opened to read the format and the tags, as the information loader does.
constexpr std::uint32_t kInfoMode = 0;

// Asks the shell through the exit status of `command -v`, so the tool is looked up on the PATH but
// not run.
bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Replaces the whole file. The stream is a temporary, destroyed at the end of the statement, so
// the bytes are flushed and the file closed before the caller opens the path again.
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Offsets of the pages of a file, found by their capture pattern and checked by their size.
std::vector<std::size_t> page_offsets(const std::vector<std::uint8_t>& b) {
    std::vector<std::size_t> at;
    // A fixed Ogg header is 27 bytes with the number of lacing values in its last one, so this
    // bound keeps b[i + 26] readable.
    for (std::size_t i = 0; i + 27 <= b.size();) {
        if (std::memcmp(&b[i], "OggS", 4) != 0) {
            ++i;
            continue;
        }
        // Page size is the header, the lacing table and the sum of the lacing values: two values
        // of 255 and 10 give 27 + 2 + 265 = 294 bytes.
        std::size_t size = 27 + b[i + 26];
        for (std::size_t s = 0; s < b[i + 26] && i + 27 + s < b.size(); ++s) size += b[i + 27 + s];
        // The offset is kept even when the page runs past the end of the data, so a cut last page
        // is listed too.
        at.push_back(i);
        // Stepping over the whole page keeps an "OggS" that happens to occur inside a body from
        // being taken for a page.
        i += size;
    }
    return at;
}

// Sets the CRC of the page at `at` again after a change of its bytes.
void fix_crc(std::vector<std::uint8_t>& b, std::size_t at) {
    // The size comes from the page's own header, so the lacing table must be right and the whole
    // page present in `b` before the call.
    std::size_t size = 27 + b[at + 26];
    for (std::size_t s = 0; s < b[at + 26]; ++s) size += b[at + 27 + s];
    // Ogg defines the checksum over the page with its CRC field set to zero; with the old value
    // left in, the result would be wrong.
    std::memset(&b[at + 22], 0, 4);
    const std::uint32_t crc = ogg_crc(std::span(b).subspan(at, size));
    // The field is stored with its lowest byte first, like the other numbers of a page header.
    for (int i = 0; i < 4; ++i) b[at + 22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

// A page of one packet (or a part of one) built by hand.
std::vector<std::uint8_t> page_of(std::uint32_t serial, std::uint8_t flags, std::int64_t granule,
                                  std::uint32_t seq, const std::vector<std::uint8_t>& body,
                                  bool ends_packet = true) {
    // The order of the pushes is the header layout: capture pattern, version 0, flags, granule
    // position, serial, sequence number, CRC, lacing count.
    std::vector<std::uint8_t> p = {'O', 'g', 'g', 'S', 0, flags};
    for (int i = 0; i < 8; ++i)
        p.push_back(static_cast<std::uint8_t>(std::uint64_t(granule) >> (8 * i)));
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(serial >> (8 * i)));
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(seq >> (8 * i)));
    // Room for the CRC, which can be calculated once the lacing table and the body are in place.
    for (int i = 0; i < 4; ++i) p.push_back(0);
    std::vector<std::uint8_t> lacing;
    std::size_t left = body.size();
    // A packet ends at the first lacing value below 255. A body of 300 bytes gives 255, 45; one of
    // 510 bytes gives 255, 255, 0, or just 255, 255 when the packet goes on in the next page.
    for (; left >= 255; left -= 255) lacing.push_back(255);
    // Without this value the bytes in `left` belong to no segment, so a body that does not end its
    // packet must be a multiple of 255 long.
    if (ends_packet) lacing.push_back(static_cast<std::uint8_t>(left));
    // The count is one byte, which limits the body to 65025 bytes for a part of a packet and to
    // 65024 when the packet ends here.
    p.push_back(static_cast<std::uint8_t>(lacing.size()));
    p.insert(p.end(), lacing.begin(), lacing.end());
    p.insert(p.end(), body.begin(), body.end());
    fix_crc(p, 0);
    return p;
}

// What the player does before it reads after a seek: the parser and the decoder drop what
// they held of the old place.
void clear_after_seek(opened_input& in) {
    // The parser's clear is a pointer that may be null, so it is tested before the call.
    if (in.frame.parser->clear) in.frame.parser->clear(in.frame.file_ops, in.frame, in.info(), 1);
    decoder_clear(in.info(), in.frame, 1);
}

// The drive and parser start-up runs once for the suite, while gtest builds a new fixture object,
// and with it a new `dir`, for each test.
class OggDemux : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { init_drives_and_parsers(); }
    TempDir dir;
    // Makes `name` in the test's folder by the command, whose %s is the output path.
    std::string make(const std::string& name, const std::string& cmd) {
        const std::string path = dir / name;
        char buf[4096];
        // `cmd` itself is the format string: it needs exactly one %s, and any other percent sign
        // in it, metadata included, would have to be doubled.
        std::snprintf(buf, sizeof buf, cmd.c_str(), path.c_str());
        // Running inside the test's folder lets a command name its source file without a path, as
        // the oggenc and opusenc cases do. A failed command is recorded, but the path is still
        // returned and the test goes on to open it.
        EXPECT_TRUE(run_ok("cd '" + std::string(dir / "") + "' && " + buf)) << buf;
        return path;
    }
};

// Builds the command in two steps: rate, duration and channels are filled in here, and the '%s' at
// the end is left for make() to replace with the output path.
std::string ffmpeg_tone(double seconds, int rate, int channels, const std::string& codec,
                        const std::string& extra = "") {
    char src[512];
    std::snprintf(src, sizeof src,
                  "ffmpeg -nostdin -v error -y -f lavfi -i "
                  "'aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=%d:d=%g' -ac %d ",
                  rate, seconds, channels);
    // Codec and extra options are joined on after the formatting, so they do not count against the
    // 512 bytes of `src`.
    return std::string(src) + codec + " " + extra + " '%s'";
}

// One file to make, by a command with a single %s, and the rate and short codec name that opening
// it must report.
struct length_case {
    const char* name;
    const char* file;
    std::string make;
    const char* tool;  // a reference encoder the case needs, or null
    std::uint32_t rate;
    const char* codec;
    // Within 1 ms of the tone; else within 10 ms (the Speex encoder's look-ahead is not
    // marked in the stream: its last granule position is that much short).
    bool exact = true;
};

TEST_F(OggDemux, LengthIsTheToneLength) {
    // The reference encoders' commands below name tone.wav and tone44.wav literally, so these two
    // names must stay the same as in the table.
    const std::string wav = dir / "tone.wav";
    const std::string wav44 = dir / "tone44.wav";
    ASSERT_TRUE(
        run_ok("ffmpeg -nostdin -v error -y -f lavfi -i "
               "'aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=48000:d=10' '" +
               wav + "'"));
    ASSERT_TRUE(
        run_ok("ffmpeg -nostdin -v error -y -f lavfi -i "
               "'aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=44100:d=10' '" +
               wav44 + "'"));
    // Opus decodes at 48 kHz whatever the source was, so the file opusenc makes from the 44.1 kHz
    // WAV is expected at 48000 as well.
    const std::vector<length_case> cases = {
        {"vorbis", "v.ogg", ffmpeg_tone(10, 44100, 2, "-c:a libvorbis -q:a 3"), nullptr, 44100,
         "OgVorbis"},
        {"vorbis mono 22 kHz", "vm.oga", ffmpeg_tone(10, 22050, 1, "-c:a libvorbis"), nullptr,
         22050, "OgVorbis"},
        {"opus", "o.opus", ffmpeg_tone(10, 48000, 2, "-c:a libopus -b:a 96k"), nullptr, 48000,
         "Ogg-Opus"},
        {"opus from 44.1 kHz", "o44.opus", ffmpeg_tone(10, 44100, 2, "-c:a libopus -ar 48000"),
         nullptr, 48000, "Ogg-Opus"},
        {"ogg flac", "f.oga", ffmpeg_tone(10, 44100, 2, "-c:a flac -f ogg"), nullptr, 44100,
         "Ogg-Flac"},
        // Noise makes FLAC frames, and so pages, larger than one read piece.
        {"ogg flac of noise", "fn.ogg",
         "ffmpeg -nostdin -v error -y -f lavfi -i 'anoisesrc=d=10:c=white:r=44100:a=0.9' -ac 2 "
         "-c:a flac -f ogg '%s'",
         nullptr, 44100, "Ogg-Flac"},
        {"speex", "s.ogg", ffmpeg_tone(10, 16000, 1, "-c:a libspeex"), nullptr, 16000, "OggSpeex",
         false},
        {"oggenc", "e.ogg", "oggenc -Q -o '%s' tone44.wav", "oggenc", 44100, "OgVorbis"},
        {"opusenc", "e.opus", "opusenc --quiet tone.wav '%s'", "opusenc", 48000, "Ogg-Opus"},
        {"opusenc from 44.1 kHz", "e44.opus", "opusenc --quiet tone44.wav '%s'", "opusenc", 48000,
         "Ogg-Opus"},
        {"flac --ogg", "e.oga", "flac -s --ogg -o '%s' tone44.wav", "flac", 44100, "Ogg-Flac"},
    };
    for (const length_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing reference encoder passes over its case without a failure. The cases with a
        // null tool depend on ffmpeg alone and must work.
        if (c.tool && !have(c.tool)) {
            std::printf("[ skip ] %s: no %s here\n", c.name, c.tool);
            continue;
        }
        const std::string path = make(c.file, c.make);
        opened_input in(path, kInfoMode);
        ASSERT_EQ(in.result, 0);
        // Comparing the parser's address shows which parser took the file; another one could
        // report the same rate and length.
        EXPECT_EQ(in.frame.parser, input_builtin_parsers()[kOggParser]);
        EXPECT_EQ(in.info().codec_short, c.codec);
        EXPECT_EQ(in.info().decoder.rate, c.rate);
        // The conversion to double comes before the subtraction, so a length below 10000 gives a
        // small negative difference and not a wrapped unsigned one.
        EXPECT_NEAR(double(in.info().length_ms), 10000.0, c.exact ? 1.0 : 10.0);
        ogg_demux_facts facts;
        ASSERT_TRUE(ogg_demux_facts_of(in.info(), facts));
        std::printf("[ info ] %s: %u ms, start %lld, end %lld, pre-skip %u\n", c.name,
                    in.info().length_ms, static_cast<long long>(facts.start_granule),
                    static_cast<long long>(facts.end_granule), facts.pre_skip);
        // Opus streams start with samples to be dropped, and the length must leave them out.
        // Counted in, 312 samples at 48 kHz would add 6.5 ms, more than the 1 ms allowed above.
        if (std::string(c.codec) == "Ogg-Opus") {
            EXPECT_GT(facts.pre_skip, 0u);
        }
    }
}

// What the ffmpeg CLI decodes, against what the demuxer decodes itself; and a seek.
struct decode_case {
    const char* name;
    const char* file;
    std::string make;
    // Used for the comparison after a seek; the decode from the start is held to 1e-6 for each
    // codec.
    float tolerance;  // largest difference of a sample (lossy decoders differ after a seek)
};

TEST_F(OggDemux, SamplesAndSeeksMatchTheCliDecode) {
    const std::vector<decode_case> cases = {
        {"vorbis", "v.ogg", ffmpeg_tone(3.3, 44100, 2, "-c:a libvorbis"), 1e-6f},
        {"opus", "o.opus", ffmpeg_tone(3.3, 48000, 2, "-c:a libopus"), 0.05f},
        {"ogg flac", "f.ogg", ffmpeg_tone(3.3, 44100, 2, "-c:a flac -f ogg -sample_fmt s32"),
         1e-6f},
    };
    for (const decode_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = make(c.file, c.make);
        // Interleaved floats of the whole file, so indexes into `want` count samples of all
        // channels, as append_floats does.
        const std::vector<float> want =
            floats_of("ffmpeg -nostdin -v error -i '" + path + "' -f f32le -");
        ASSERT_FALSE(want.empty());
        {
            // The inner scope closes this input before the same file is opened afresh for the
            // seeks.
            opened_input in(path, kInfoMode);
            ASSERT_EQ(in.result, 0);
            std::vector<float> got;
            decode_all(in.frame, got);
            // Equal counts mean that the samples dropped at the start and the end are the same as
            // in the CLI's decode. It also makes indexing `want` by `got`'s size valid below.
            ASSERT_EQ(got.size(), want.size());
            float worst = 0;
            for (std::size_t i = 0; i < got.size(); ++i)
                worst = std::max(worst, std::fabs(got[i] - want[i]));
            EXPECT_LE(worst, 1e-6f);
        }
        // A seek lands on the first sample of the block asked for.
        opened_input in(path, kInfoMode);
        ASSERT_EQ(in.result, 0);
        const std::uint32_t channels = in.info().decoder.channels;
        const std::uint32_t spb = in.info().decoder.samples_per_block;
        // The order gives a seek forward, one back and one forward again on the same open input,
        // so each later seek starts from a place already read and decoded.
        for (std::uint32_t block : {70u, 20u, 100u}) {
            SCOPED_TRACE(block);
            // The return value is the block reached; landing on an earlier one would shift the
            // comparison with `want`.
            ASSERT_EQ(input_seek(in.frame, block), block);
            clear_after_seek(in);
            std::vector<float> got;
            // decode_all tests its limit between blocks, so `got` may hold more than the 16 blocks
            // asked for; the size check below is therefore a lower bound.
            decode_all(in.frame, got, std::size_t{spb} * channels * 16);
            // Block number to float index: block 20 with 1152 samples per block and 2 channels
            // starts at 20 * 1152 * 2 = 46080.
            const std::size_t from = std::size_t{block} * spb * channels;
            ASSERT_GE(got.size(), std::size_t{spb} * channels * 16);
            // got.size() stands on both sides, so what this requires is that `from` is not past
            // the end of `want`.
            ASSERT_LE(from + got.size(), want.size() + got.size());
            // After a seek a lossy decoder settles within a few milliseconds.
            const std::size_t settle = std::size_t{spb} * channels * 4;
            float worst = 0;
            // The first 4 of the 16 blocks are left out, and the second condition stops at the end
            // of `want` when decoding ran close to the end of the file.
            for (std::size_t i = settle; i < got.size() && from + i < want.size(); ++i)
                worst = std::max(worst, std::fabs(got[i] - want[from + i]));
            EXPECT_LE(worst, c.tolerance);
        }
    }
}

// The entry whose tags a frame fills.
struct tagged_entry {
    // The frame is given a pointer to this member, so the object must neither move nor go away
    // while the frame's tags are being read.
    playlist_side side;
    explicit tagged_entry(play_frame& frame, const std::string& path) {
        playlist_entry e;
        e.filename = path;
        // The entry has to be in `side` before the frame refers to it by index 0; tags() reads
        // that stored entry, not the local one.
        side.entries.push_back(e);
        frame.side = &side;
        frame.entry = 0;
    }
    std::array<std::string, TAG_COUNT> tags() { return tag_strings(*side.at(0)); }
};

// Passes through make()'s format string, so the values must hold no percent sign. The title has
// letters outside ASCII to show that UTF-8 text arrives unchanged.
const char* const kMetadata =
    "-metadata title='Grüße aus Köln' -metadata artist='The Tone' -metadata album='Sines' "
    "-metadata date=2024 -metadata genre=Test -metadata track=7 -metadata comment='made here'";

// The indexes follow the entry's tag order, not the order of kMetadata: the comment is in slot 4,
// ahead of genre and track, though the command gives it last.
void expect_tags(const std::array<std::string, TAG_COUNT>& t) {
    EXPECT_EQ(t[0], "Grüße aus Köln");
    EXPECT_EQ(t[1], "The Tone");
    EXPECT_EQ(t[2], "Sines");
    EXPECT_EQ(t[3], "2024");
    EXPECT_EQ(t[4], "made here");
    EXPECT_EQ(t[5], "Test");
    EXPECT_EQ(t[6], "7");
}

TEST_F(OggDemux, TagsOfEveryKind) {
    const std::pair<const char*, std::string> cases[] = {
        {"t.ogg", ffmpeg_tone(1, 44100, 2, "-c:a libvorbis", kMetadata)},
        {"t.opus", ffmpeg_tone(1, 48000, 2, "-c:a libopus", kMetadata)},
        {"t.oga", ffmpeg_tone(1, 44100, 2, "-c:a flac -f ogg", kMetadata)},
    };
    for (const auto& [file, cmd] : cases) {
        SCOPED_TRACE(file);
        const std::string path = make(file, cmd);
        opened_input in(path, kInfoMode);
        ASSERT_EQ(in.result, 0);
        tagged_entry entry(in.frame, path);
        ASSERT_TRUE(in.frame.parser->tag_get);
        EXPECT_EQ(in.frame.parser->tag_get(in.frame.file_ops, in.frame, in.info()), 0);
        expect_tags(entry.tags());
        // The reading goes on where it was.
        std::vector<float> got;
        // With max_idle at 1, the second read in a row that yields no samples ends the loop.
        decode_all(in.frame, got, SIZE_MAX, 1);
        // One second in stereo is `rate` samples per channel. Had tag_get moved the read position,
        // samples from the start would be missing.
        EXPECT_EQ(got.size() / 2, in.info().decoder.rate * 1u);
    }
}

TEST_F(OggDemux, DamagedPagesArePassedOverAndCounted) {
    // The page duration is in microseconds: pages of about 0.2 s give some 50 of them in 10 s, so
    // that losing three costs little and the quarter points are well apart.
    const std::string path =
        make("d.ogg", ffmpeg_tone(10, 44100, 2, "-c:a libvorbis -page_duration 200000", kMetadata));
    const std::vector<std::uint8_t> original = read_bytes(path);
    const std::vector<std::size_t> pages = page_offsets(original);
    ASSERT_GT(pages.size(), 20u);
    struct variant {
        const char* name;
        bool cut_last_page;
    };
    for (const variant v : {variant{"bytes flipped", false}, variant{"and the end cut", true}}) {
        SCOPED_TRACE(v.name);
        std::vector<std::uint8_t> b = original;
        // Three pages in the middle get a byte changed in their bodies.
        const std::size_t hit[] = {pages.size() / 4, pages.size() / 2, 3 * pages.size() / 4};
        // Header and lacing table are skipped to reach byte 100 of the body: a page at 5000 with
        // 20 lacing values is hit at 5147. XOR with a nonzero value is sure to change the byte, so
        // the stored CRC no longer fits.
        for (std::size_t k : hit) b[pages[k] + 27 + b[pages[k] + 26] + 100] ^= 0x5A;
        // Leaves 60 bytes of the last page: its header is still there, but the body is incomplete.
        if (v.cut_last_page) b.resize(pages.back() + 60);
        const std::string damaged = dir / "damaged.ogg";
        write_bytes(damaged, b);
        opened_input in(damaged, kInfoMode);
        ASSERT_EQ(in.result, 0);
        tagged_entry entry(in.frame, damaged);
        EXPECT_EQ(in.frame.parser->tag_get(in.frame.file_ops, in.frame, in.info()), 0);
        expect_tags(entry.tags());
        // The length rests on the last intact page's granule position. Cutting the last page moves
        // the end back to an earlier page, while damage in the middle leaves the length as it was.
        if (v.cut_last_page) {
            EXPECT_GT(in.info().length_ms, 9000u);
            EXPECT_LT(in.info().length_ms, 10000u);
        } else {
            EXPECT_NEAR(double(in.info().length_ms), 10000.0, 1.0);
        }
        std::vector<float> got;
        const int end = decode_all(in.frame, got, SIZE_MAX, 1);
        ogg_demux_facts facts;
        ASSERT_TRUE(ogg_demux_facts_of(in.info(), facts));
        // Three changed pages, and the cut one as the fourth.
        EXPECT_EQ(facts.damaged_pages, v.cut_last_page ? 4u : 3u);
        // The damaged pages were met by earlier reads: the last one ends cleanly.
        EXPECT_EQ(end, IN_NEED_DATA);
        // What the damaged pages held is missing, the rest is there.
        EXPECT_GT(got.size() / 2, 9u * 44100u);
        // Staying below the full 10 s shows that the damaged pages' sound was left out and not
        // replaced by silence.
        EXPECT_LT(got.size() / 2, 10u * 44100u);
    }
}

// Two views of the same rule: input_open in play mode ends up with another parser, and the Ogg
// parser's own open turns down both playing modes when called directly.
TEST_F(OggDemux, PlayingOpensAreLeftToTheFfmpegParser) {
    const std::string path = make("p.ogg", ffmpeg_tone(1, 44100, 2, "-c:a libvorbis"));
    opened_input play(path);
    ASSERT_EQ(play.result, 0);
    EXPECT_EQ(play.frame.parser, input_builtin_parsers()[11]);
    // A bare frame bypasses input_open's choice of parser, so the file operations that
    // opened_input would set are set by hand.
    play_frame f;
    f.file_ops = &buffered_ops();
    input_info info;
    const input_parser* own = input_builtin_parsers()[kOggParser];
    EXPECT_EQ(own->open(f.file_ops, f, path, info, INOPEN_PLAY), IN_BAD_INPUT);
    EXPECT_EQ(own->open(f.file_ops, f, path, info, INOPEN_DECODER), IN_BAD_INPUT);
}

// Streams built around a real Opus file: unknown streams before it, broken headers.
TEST_F(OggDemux, HandBuiltStreams) {
    const std::string opus = make("h.opus", ffmpeg_tone(1, 48000, 2, "-c:a libopus"));
    const std::string vorbis = make("h.ogg", ffmpeg_tone(1, 44100, 2, "-c:a libvorbis"));
    const std::vector<std::uint8_t> opus_bytes = read_bytes(opus);
    const std::vector<std::uint8_t> vorbis_bytes = read_bytes(vorbis);
    // Each added page opens a stream of its own, with serials from 1000 up, a valid CRC and a body
    // of 40 'x' that matches no codec header.
    auto with_unknown_streams = [&](int count) {
        std::vector<std::uint8_t> b;
        for (int i = 0; i < count; ++i) {
            const auto p = page_of(1000 + i, OGG_FIRST, 0, 0, std::vector<std::uint8_t>(40, 'x'));
            b.insert(b.end(), p.begin(), p.end());
        }
        b.insert(b.end(), opus_bytes.begin(), opus_bytes.end());
        return b;
    };
    // A header byte of the first page set to 0, the page's CRC made right again.
    auto with_header_byte = [&](const std::vector<std::uint8_t>& from, std::size_t at,
                                std::size_t n, bool crc_made_right = true) {
        // `at` counts from the start of the first packet, which follows the 27 header bytes and
        // the lacing table.
        std::vector<std::uint8_t> b = from;
        const std::size_t body = 27 + b[26];
        std::memset(&b[body + at], 0, n);
        // With a matching CRC the page is accepted and the zeroed field itself is judged; without
        // it the page is dropped before its contents matter.
        if (crc_made_right) fix_crc(b, 0);
        return b;
    };
    auto chained = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct hand_case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* ext;
        int result;
    };
    // The header offsets are those of the codecs' first packets: byte 9 is the Opus channel count,
    // byte 11 the Vorbis channel count and bytes 12 to 15 the Vorbis rate. For the CRC case, bytes
    // 12 and 13 are the low half of the Opus input rate, 80 BB for 48000, so zeroing them does
    // change the page.
    const hand_case cases[] = {
        {"Opus as the eighth stream", with_unknown_streams(7), "opus", 0},
        {"Opus as the ninth stream", with_unknown_streams(8), "opus", IN_UNSUPPORTED},
        {"Opus of no channels", with_header_byte(opus_bytes, 9, 1), "opus", IN_UNSUPPORTED},
        {"Vorbis of no channels", with_header_byte(vorbis_bytes, 11, 1), "ogg", IN_UNSUPPORTED},
        {"Vorbis at rate 0", with_header_byte(vorbis_bytes, 12, 4), "ogg", IN_UNSUPPORTED},
        {"the first page's CRC wrong", with_header_byte(opus_bytes, 12, 2, false), "opus",
         IN_UNSUPPORTED},
        {"a chain of Opus and Vorbis", chained(opus_bytes, vorbis_bytes), "opus", 0},
    };
    for (const hand_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string("hand.") + c.ext);
        write_bytes(path, c.bytes);
        opened_input in(path, kInfoMode);
        EXPECT_EQ(in.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(in.frame.parser, input_builtin_parsers()[kOggParser]);
            EXPECT_EQ(in.info().codec_short, "Ogg-Opus");
            EXPECT_NEAR(double(in.info().length_ms), 1000.0, 1.0);
            // The Opus stream plays to its end, and a chain's next link is not played.
            std::vector<float> got;
            EXPECT_EQ(decode_all(in.frame, got, SIZE_MAX, 1), IN_NEED_DATA);
            // One second of stereo at 48 kHz. Playing on into the chained Vorbis file would add
            // about 88200 more floats.
            EXPECT_EQ(got.size(), 2u * 48000u);
        }
    }
}

TEST_F(OggDemux, VorbisWithoutNominalBitRateTakesTheMeanOfItsLimits) {
    const std::string path = make("b.ogg", ffmpeg_tone(1, 44100, 2, "-c:a libvorbis"));
    std::vector<std::uint8_t> b = read_bytes(path);
    const std::size_t body = 27 + b[26];
    // Stores a value lowest byte first at an offset counted from the start of the Vorbis
    // identification header.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[body + at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(16, 200000);  // maximum
    put32(20, 0);       // nominal
    put32(24, 100000);  // minimum
    // Without a new CRC the changed first page would be rejected and the file would not open.
    fix_crc(b, 0);
    write_bytes(path, b);
    opened_input in(path, kInfoMode);
    ASSERT_EQ(in.result, 0);
    // The limits average to (200000 + 100000) / 2 = 150000 bits per second, and the decoder info
    // holds the rate in thousands.
    EXPECT_EQ(in.info().decoder.bitrate, 150u);
}

TEST(OggPages, PacketsAreAssembledAcrossPagesAndCapped) {
    // One packet longer than the cap over many pages, then a short one.
    const std::size_t big = OGG_MAX_PACKET + 100000;
    std::vector<std::vector<std::uint8_t>> pages;
    std::uint32_t seq = 0;
    for (std::size_t done = 0; done < big;) {
        // 255 lacing values of 255 bytes, or 65025, is the most a page can carry.
        const std::size_t n = std::min<std::size_t>(255 * 255, big - done);
        const bool last = done + n == big;
        std::vector<std::uint8_t> body(n, static_cast<std::uint8_t>(seq));
        // A granule position of -1 marks a page on which no packet ends. The full pages consist of
        // 255s alone, so the packet runs on until the shorter last page closes it.
        pages.push_back(page_of(7, seq ? OGG_CONTINUED : OGG_FIRST, last ? 1000 : -1, seq, body,
                                last && n % 255 != 0));
        done += n;
        ++seq;
    }
    pages.push_back(page_of(7, 0, 2000, seq, std::vector<std::uint8_t>(300, 0xAB)));
    ogg_packet_assembler a;
    for (const auto& bytes : pages) {
        ogg_page page;
        // A parsed page returns its size in bytes, so equality shows that the page was used up
        // whole.
        ASSERT_EQ(ogg_parse_page(bytes, page), static_cast<std::ptrdiff_t>(bytes.size()));
        a.add_page(page);
    }
    ASSERT_TRUE(a.has_packet());
    const auto first = a.take_packet();
    // The packet keeps exactly the cap's worth of bytes and is flagged; the rest is dropped
    // without disturbing the packet after it.
    EXPECT_TRUE(first.cut);
    EXPECT_EQ(first.data.size(), OGG_MAX_PACKET);
    ASSERT_TRUE(a.has_packet());
    const auto second = a.take_packet();
    EXPECT_FALSE(second.cut);
    EXPECT_EQ(second.data, std::vector<std::uint8_t>(300, 0xAB));
    EXPECT_EQ(second.granule, 2000);
    // Numbers start at 0 and the cut packet takes one, so the short packet is number 1.
    EXPECT_EQ(second.number, 1u);
    // A page with a byte changed is no page.
    std::vector<std::uint8_t> bad = pages.back();
    // This page has two lacing values, 255 and 45, so its body starts at byte 29 and byte 40 lies
    // inside it. The header stays intact and the CRC alone gives the change away.
    bad[40] ^= 1;
    ogg_page page;
    EXPECT_EQ(ogg_parse_page(bad, page), -1);
}

}  // namespace
}  // namespace korvane::test
