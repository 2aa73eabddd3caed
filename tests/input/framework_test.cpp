// The framework without FFmpeg: the samples-per-block rule, the PCM decoder, parser choice,
// decoder opening with its messages and refusals, the control callback and the tag-rewrite
// replacement.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "config/settings.h"
#include "sched/messages.h"
#include "input/input_test_util.h"
#include "input/temp_file.h"

namespace korvane::test {
namespace {

// The expected values are worked out by hand from the rule, so a changed constant in the rule
// shows up as a mismatch in a named row. The three values printed on failure are the row's inputs.
TEST(SamplesPerBlock, RuleFollowsTheFormula) {
    struct row {
        std::uint32_t rate, card, setting, expect;
    };
    // The first five rows override the formula: 48000 would give 1254 and 8000 would give 209, yet
    // they expect 1152 and 576. Just below the low band, 7999 takes the formula again: (7999 *
    // 1152 + 22050) / 44100 = 209. The high rows meet a ceiling that fits 5016 times card, with
    // card 0 counting as 2: 768000 would be 20062 but stops at 10032, and card 8 raises the
    // ceiling to 40128.
    const row rows[] = {
        {44100, 0, 0, 1152},
        {48000, 0, 0, 1152},
        {32000, 0, 0, 1152},
        {22050, 0, 0, 576},
        {8000, 0, 0, 576},
        // The formula: (rate * 1152 + 22050) / 44100.
        {96000, 0, 0, 2508},
        {192000, 0, 0, 5016},
        {384000, 0, 0, 10031},
        {768000, 0, 0, 10032},
        {96000, 2, 0, 2508},
        {192000, 1, 0, 5016},
        {384000, 1, 0, 5016},
        {384000, 0, 1, 5016},
        {44100, 0, 1, 1152},
        {44100, 2, 0, 1152},
        // Never 0, and no overflow in 32 bits.
        {0, 0, 0, 1},
        {1, 0, 0, 1},
        {7999, 0, 0, 209},
        {4000000000u, 0, 0, 10032},
        {4000000000u, 8, 0, 40128},
    };
    for (const row& r : rows)
        EXPECT_EQ(samples_per_block_rule(r.rate, r.card, r.setting), r.expect)
            << r.rate << " " << r.card << " " << r.setting;
}

// ---- PCM decoder ----

struct pcm_run {
    // The decoder's own state between calls; rate, channels and bits go in before open, and
    // out_samples and bytes_per_sample are read back after decode.
    decoder_info d;
    bitstream_info b;
    // Fixed output storage that d.out points into. It must not be resized or moved while the run
    // is in use, and one feed must not produce more than 65536 bytes.
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(65536);
    int open_result = 0;
    // Opens the decoder at once and keeps the result rather than asserting on it, because the
    // refusal test needs to see the failure code. The rate is always 44100 here, so a test of
    // another rate has to fill the structures itself.
    pcm_run(std::uint32_t wid, std::uint32_t channels, std::uint32_t bits) {
        d.rate = 44100;
        d.channels = channels;
        d.bits = bits;
        b.wave_id = wid;
        b.flags = BS_HAS_DATA;
        b.block_wanted = 4096;
        open_result = pcm_decoder().open(d, b);
        d.out = out.data();
    }
    // Runs after a refused open too, so close has to cope with a decoder that never opened.
    ~pcm_run() { pcm_decoder().close(d); }
    // Replaces the whole input buffer and sets consumed back to 0. Bytes left over from an earlier
    // feed are therefore not in b.buffer any more; the decoder must have kept them itself for the
    // next call to join them up.
    int feed(const std::vector<std::uint8_t>& bytes) {
        b.buffer = bytes;
        b.bytes = static_cast<std::uint32_t>(bytes.size());
        b.consumed = 0;
        return pcm_decoder().decode(d, b);
    }
    // out_samples counts the samples of all channels together, so no factor for channels is
    // needed: 8 bytes of 16-bit stereo are 4 samples of 2 bytes. bytes_per_sample is the size
    // after conversion, which is 4 for a 64-bit double turned into a float.
    std::vector<std::uint8_t> output() const {
        return std::vector<std::uint8_t>(out.begin(),
                                         out.begin() + d.out_samples * d.bytes_per_sample);
    }
};

// Copies the bytes in the order the host stores them, so the little-endian vectors built from it
// below rely on a little-endian host.
std::vector<std::uint8_t> bytes_of(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return std::vector<std::uint8_t>(b, b + n);
}

TEST(PcmDecoder, EveryWaveIdConverts) {
    const std::int16_t s16[4] = {1, -2, 300, -32768};
    const float f32[2] = {0.25f, -1.5f};
    const double f64[2] = {0.125, -0.75};
    // Turns little-endian data into big-endian by reversing groups of w bytes. A tail shorter than
    // w stays as it is, and w must not be 0 or the loop would not advance.
    auto reversed = [](std::vector<std::uint8_t> v, std::size_t w) {
        for (std::size_t i = 0; i + w <= v.size(); i += w)
            std::reverse(v.begin() + long(i), v.begin() + long(i + w));
        return v;
    };
    struct row {
        const char* name;
        std::uint32_t wid, channels, bits;
        std::vector<std::uint8_t> in, out;
        std::uint32_t samples;
        bool is_float;
    };
    const auto le16 = bytes_of(s16, 8);
    const auto lef = bytes_of(f32, 8);
    const auto led = bytes_of(f64, 16);
    // The DVD rows show how the low bits are put back. With 24 bits, high bytes 12 34 and low byte
    // AB become AB 34 12, little-endian. With 20 bits one byte serves two samples: AC splits into
    // A and C, each moved to the upper half, giving A0 34 12 and C0 78 56. The doubles 0.125 and
    // -0.75 are exact as floats, so the converted bytes can be compared without a tolerance.
    const row rows[] = {
        {"pcm 16", WID_PCM, 2, 16, le16, le16, 4, false},
        {"pcm int", WID_PCM_INT, 2, 16, le16, le16, 4, false},
        {"u8", WID_PCM_U8, 1, 8, {0, 128, 255}, {0, 128, 255}, 3, false},
        {"be 16", WID_PCM_BE, 2, 16, reversed(le16, 2), le16, 4, false},
        {"be 24", WID_PCM_BE, 1, 24, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}, 2, false},
        {"be 8 stays", WID_PCM_BE, 1, 8, {1, 2}, {1, 2}, 2, false},
        {"float", WID_FLOAT, 2, 32, lef, lef, 2, true},
        {"float be", WID_FLOAT_BE, 2, 32, reversed(lef, 4), lef, 2, true},
        {"double", WID_DOUBLE, 2, 64, led, bytes_of(std::array<float, 2>{0.125f, -0.75f}.data(), 8),
         2, true},
        {"wave float 64 bits", WID_FLOAT, 2, 64, led,
         bytes_of(std::array<float, 2>{0.125f, -0.75f}.data(), 8), 2, true},
        {"double be", WID_DOUBLE_BE, 2, 64, reversed(led, 8),
         bytes_of(std::array<float, 2>{0.125f, -0.75f}.data(), 8), 2, true},
        // DVD groups, one channel: highs 0x1234 0x5678, lows 0xAB 0xCD (24 bits) or 0xAC (20 bits).
        {"dvd 24",
         WID_DVD_LPCM,
         1,
         24,
         {0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD},
         {0xAB, 0x34, 0x12, 0xCD, 0x78, 0x56},
         2,
         false},
        {"dvd 20",
         WID_DVD_LPCM,
         1,
         20,
         {0x12, 0x34, 0x56, 0x78, 0xAC},
         {0xA0, 0x34, 0x12, 0xC0, 0x78, 0x56},
         2,
         false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        pcm_run p(r.wid, r.channels, r.bits);
        // A fatal check, since decoding after a failed open would say nothing about the
        // conversion; it ends the whole table at that row.
        ASSERT_EQ(p.open_result, 0);
        EXPECT_EQ((p.d.flags & DI_FLOAT) != 0, r.is_float);
        ASSERT_EQ(p.feed(r.in), 0);
        EXPECT_EQ(p.d.out_samples, r.samples);
        EXPECT_EQ(p.output(), r.out);
        // Whole frames went in, so nothing may be left over or reported as unread.
        EXPECT_EQ(p.b.consumed, r.in.size());
    }
}

TEST(PcmDecoder, CarriesPartialFramesAndTexts) {
    pcm_run p(WID_PCM, 2, 16);  // block align 4
    // Three bytes are less than one frame. The decoder asks for more data instead of failing, and
    // holds on to the three bytes.
    EXPECT_EQ(p.feed({1, 2, 3}), IN_NEED_DATA);
    EXPECT_EQ(p.d.out_samples, 0u);
    // 3 held bytes and 6 new ones make 9: two frames of 4 come out and the byte 9 waits for the
    // next call.
    ASSERT_EQ(p.feed({4, 5, 6, 7, 8, 9}), 0);
    EXPECT_EQ(p.output(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(p.feed({10, 11, 12}), 0);  // 9 carried + 3 new
    EXPECT_EQ(p.output(), (std::vector<std::uint8_t>{9, 10, 11, 12}));
    pcm_decoder().clear(p.d, 2);
    EXPECT_EQ(p.feed({1, 2}), IN_NEED_DATA);

    struct text_row {
        std::uint32_t wid, channels, bits;
        const char* format;
        const char* chan;
        std::array<std::uint8_t, 8> map;
    };
    // The map is indexed by channel in the stream and gives its place in the output; slots past
    // the channel count hold 0x7E. With 6 channels the fourth goes to place 5 and the last two to
    // 3 and 4. The text column is empty for 3, 4 and 5 channels, and the format text is filled for
    // the floating-point rows.
    const text_row rows[] = {
        {WID_FLOAT, 2, 32, "32-float", "", {}},
        {WID_DOUBLE_BE, 5, 64, "64-float", "", {0, 1, 2, 3, 4, 0x7E, 0x7E, 0x7E}},
        {WID_PCM, 6, 16, "", "5.1 chan", {0, 1, 2, 5, 3, 4, 0x7E, 0x7E}},
        {WID_PCM, 8, 16, "", "7.1 chan", {0, 1, 2, 5, 3, 4, 7, 8}},
        {WID_PCM, 3, 16, "", "", {0, 1, 2, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E}},
        {WID_PCM, 4, 16, "", "", {0, 1, 3, 4, 0x7E, 0x7E, 0x7E, 0x7E}},
        {WID_PCM, 7, 16, "", "6.1 chan", {0, 1, 2, 5, 3, 4, 6, 0x7E}},
    };
    for (const text_row& r : rows) {
        pcm_run q(r.wid, r.channels, r.bits);
        ASSERT_EQ(q.open_result, 0);
        EXPECT_EQ(q.d.format_text, r.format);
        EXPECT_EQ(q.d.channel_text, r.chan);
        // Mono and stereo maps are not compared, which is why the stereo row can leave its map
        // empty.
        if (r.channels >= 3) {
            EXPECT_EQ(q.d.channel_map, r.map);
        }
    }
}

TEST(PcmDecoder, RefusesFormatsItCannotPlay) {
    // The limits on either side: no channels, one more than the 8 that open above, no bits, and a
    // DVD stream of 16 bits where the table above plays 20 and 24.
    const std::uint32_t bad[][3] = {
        {WID_PCM, 0, 16}, {WID_PCM, 9, 16}, {WID_PCM, 2, 0}, {WID_DVD_LPCM, 2, 16}};
    for (const auto& b : bad) {
        pcm_run p(b[0], b[1], b[2]);
        EXPECT_EQ(p.open_result, IN_BAD_INPUT);
    }
    // Filled by hand because pcm_run always sets a rate of 44100, and this case needs a rate of 0
    // with everything else valid.
    decoder_info d;
    bitstream_info bs;
    d.rate = 0;
    d.channels = 2;
    d.bits = 16;
    bs.wave_id = WID_PCM;
    EXPECT_EQ(pcm_decoder().open(d, bs), IN_BAD_INPUT);
}

// ---- parsers and decoders from modules (fakes) ----

struct fake_state {
    // The defaults describe a stream the PCM decoder accepts, so a test changes just the field
    // that should make the open fail.
    std::uint32_t wave_id = WID_PCM;
    std::uint32_t channels = 2;
    std::uint32_t rate = 44100;
    std::uint32_t bits = 16;
    bool needs_headers = false;
    std::uint32_t bs_flags = BS_HAS_DATA;
    // Call counters, which let a test see how often the framework came back to the parser; they
    // start at 0 again when g_fake is replaced.
    int reads = 0;
    int opens = 0;
    std::string codec = "FAKE";
};
// The parser callbacks receive no argument for test data, so the tests reach them through this
// global. It has to be set before the input is opened.
fake_state g_fake;
// The last text sent to MSG_LINE_1, empty if none came since it was cleared.
std::string g_msg;

// The name steers the result: one containing "missing" cannot be opened, and one containing
// "infoonly" opens just for information, not for decoding or playing. Otherwise the format is
// copied from g_fake unchecked, so a bad format is first noticed when the decoder is opened.
int fake_open(const buffered_file_ops*, input_frame&, std::string_view name, input_info& info,
              std::uint32_t mode) {
    ++g_fake.opens;
    if (name.find("missing") != std::string_view::npos) return IN_CANNOT_OPEN;
    if ((mode & (INOPEN_DECODER | INOPEN_PLAY)) && name.find("infoonly") != std::string_view::npos)
        return IN_BAD_INPUT;
    info.bitstream.flags = g_fake.bs_flags | (g_fake.needs_headers ? BS_PARSE_HEADER : 0u);
    info.bitstream.wave_id = g_fake.wave_id;
    info.bitstream.block_wanted = 4096;
    info.decoder.rate = g_fake.rate;
    info.decoder.channels = g_fake.channels;
    info.decoder.bits = g_fake.bits;
    info.length_ms = 2000;
    info.codec_short = g_fake.codec;
    return 0;
}
// Delivers 8 zero bytes per call, which is two stereo 16-bit frames, and never reports an end. A
// loop that reads until something is complete must therefore have its own limit.
int fake_read(const buffered_file_ops*, input_frame&, input_info& info) {
    ++g_fake.reads;
    info.bitstream.bytes = 8;
    std::memset(info.bitstream.buffer.data(), 0, 8);
    return 0;
}

// Registration keeps the address of the parser, not a copy, so the returned object has to stay
// alive until it is unregistered.
input_parser fake_parser(std::vector<std::string> ext, std::uint32_t flags = 0) {
    input_parser p;
    p.flags = flags;
    p.open = fake_open;
    p.read = fake_read;
    p.extensions = std::move(ext);
    p.name = "fake";
    return p;
}

// Takes the input and reports the headers as unfinished each time, so the framework keeps reading
// until its own limit stops it.
int never_done(decoder_info&, bitstream_info& b) {
    b.consumed = b.bytes;
    return 1;
}

// Puts the process-wide settings and the message sink into a known state around each test, since a
// value left behind would change the outcome of the next one. Parsers and decoders registered by a
// test are not undone here; the test has to do that itself.
class Framework : public ::testing::Test {
  protected:
    void SetUp() override {
        g_fake = fake_state{};
        g_msg.clear();
        set_message_sink([](int line, std::string_view text) {
            if (line == MSG_LINE_1) g_msg = std::string(text);
        });
        cfg::ProgramCntrl.store(0);
        cfg::Desktopmode.store(0);
        cfg::PlayControl.store(0);
    }
    void TearDown() override {
        set_message_sink(nullptr);
        cfg::ProgramCntrl.store(0);
        cfg::Desktopmode.store(0);
        cfg::PlayControl.store(0);
    }
};

TEST_F(Framework, ChoosesParsersByExtensionAndMode) {
    const auto builtin = input_builtin_parsers();
    // Fatal because the rows below index this list up to 16.
    ASSERT_EQ(builtin.size(), 17u);
    struct row {
        const char* name;
        std::uint32_t mode;
        int expect;
    };
    // A result of 0 or more is the index in the built-in list, a negative one is an error code. An
    // extension nobody handles gives IN_BAD_INPUT, while a name without one gives IN_UNSUPPORTED;
    // the dot in "dir.d/noext" belongs to the directory and does not count.
    const row rows[] = {
        {"x.ogg", PLAY_OPEN_MODE, 11},  // playing: FFmpeg's Ogg parser
        {"x.OPUS", PLAY_OPEN_MODE, 11},
        {"x.spx", 0, IN_BAD_INPUT},  // listed only by parser 11, which needs a playing open
        {"x.ogg", 0, 14},            // an information open: the own Ogg demuxer
        {"x.OGA", 0, 14},
        {"x.opus", 0, 14},
        {"x.ogv", 0, 15},
        {"x.ogm", 0, 15},
        {"x.mp3", 0, 10},
        {"x.Mp2", 0, 10},
        {"x.aac", 0, 0},
        {"x.flac", 0, 6},
        {"x.wma", 0, 2},
        {"x.mkv", PLAY_OPEN_MODE, 8},
        {"x.webm", PLAY_OPEN_MODE, 8},
        {"x.m4a", 0, 9},
        {"x.ts", PLAY_OPEN_MODE, 13},
        {"x.wav", 0, 16},
        {"x.w64", 0, 16},
        {"x.aiff", 0, 16},
        {"x.wv", 0, 16},
        {"x.au", 0, 16},
        {"x.caf", 0, 16},
        {"x.voc", 0, 16},
        {"x.ffm", 0, 16},
        {"x.y4m", 0, 16},
        {"x.nosuchthing", 0, IN_BAD_INPUT},
        {"noext", 0, IN_UNSUPPORTED},
        {"dir.d/noext", 0, IN_UNSUPPORTED},
    };
    for (const row& r : rows) {
        // A new frame per row, so a parser chosen for the previous row cannot satisfy the check.
        play_frame f;
        EXPECT_EQ(input_select_by_extension(&f, nullptr, r.name, r.mode), r.expect) << r.name;
        if (r.expect >= 0) {
            EXPECT_EQ(f.parser, builtin[static_cast<std::size_t>(r.expect)]) << r.name;
        }
    }
    EXPECT_TRUE(input_is_playable("a/b/song.FLAC"));
    EXPECT_FALSE(input_is_playable("a/b/song.xyz"));
    // The user's patterns add to what the parsers know, ignoring case. The pattern "*.?*" goes
    // further and lets even a name without a dot through.
    cfg::FileTypesExtList = {"*.xyz"};
    EXPECT_TRUE(input_is_playable("a/b/song.XYZ"));
    cfg::FileTypesExtList = {"*.?*"};
    EXPECT_TRUE(input_is_playable("readme"));
    // The fixture does not reset this list, so it is emptied here.
    cfg::FileTypesExtList.clear();
}

TEST_F(Framework, ModuleParsersComeFirstAndNeedTheirVersion) {
    const input_parser good = fake_parser({"MP3"});
    const input_parser old = fake_parser({"FLAC"});
    input_register_parser(&good);
    input_register_parser(&old, 0x540, 344);
    play_frame f;
    // Index 0 counts in the module list here; the built-in parser 0 is a different one. The
    // frame's FFT_MODULE flag tells the two lists apart.
    EXPECT_EQ(input_select_by_extension(&f, nullptr, "x.mp3", 0), 0);
    EXPECT_EQ(f.parser, &good);
    EXPECT_TRUE(f.has_flag(FFT_MODULE));
    play_frame g;
    EXPECT_EQ(input_select_by_extension(&g, nullptr, "x.flac", 0), 6);  // version 344: never used
    // Both parsers are locals, and their addresses must leave the list before the function
    // returns.
    input_unregister_parser(&good);
    input_unregister_parser(&old);
}

TEST_F(Framework, DecoderOpeningMessagesAndRefusals) {
    const input_parser p = fake_parser({"FKE"});
    input_register_parser(&p);
    {
        // The built-in decoders do not cover this wave id, so the message names the codec given by
        // the parser and the id in eight hex digits.
        g_fake.wave_id = WID_VORBIS;
        g_fake.codec = "OgVorbis";
        opened_input in("song.fke");
        EXPECT_EQ(in.result, IN_UNSUPPORTED);  // the parser's -10, no content scan
        EXPECT_EQ(g_msg, "No audio decoder for OgVorbis (wid:0000566F)");
    }
    {
        // Without a codec name the message falls back to the file's extension in upper case, and
        // takes a different form.
        g_fake.codec.clear();
        g_fake.wave_id = 0x1234;
        opened_input in("song.fke");
        EXPECT_EQ(g_msg, "No audio decoder for FKE -> 00001234");
    }
    {
        g_msg.clear();
        // The format is still the undecodable one from the block above, so the empty message comes
        // from this flag and not from a successful open.
        cfg::PlayControl.store(PC_STOP_SEARCH);
        opened_input in("song.fke");
        EXPECT_EQ(g_msg, "");
        cfg::PlayControl.store(0);
    }
    {
        // The parser accepts 9 channels and the decoder refuses them, so the failure comes after
        // the parser has already been put in the frame.
        g_fake = fake_state{};
        g_fake.channels = 9;
        opened_input in("song.fke");
        EXPECT_NE(in.result, 0);
        EXPECT_EQ(in.frame.parser, nullptr);  // a failed open leaves the frame reset
    }
    {
        // The good case, followed through to the samples: the parser opens, PCM is picked by wave
        // id, one read supplies 8 bytes and one decode turns them into 4 samples in the frame's
        // own buffer, leaving no input bytes behind.
        g_fake = fake_state{};
        opened_input in("song.fke");
        ASSERT_EQ(in.result, 0);
        EXPECT_EQ(in.info().decoder.codec_name, "PCM");
        EXPECT_EQ(in.info().decoder.samples_per_block, 1024u);  // 4096 bytes / 2 / 2
        EXPECT_TRUE(in.frame.has_flag(FFT_OPENED));
        EXPECT_EQ(in.info().total_blocks, 76u);  // 44100 * 2 s / 1152 (the rule)
        ASSERT_EQ(input_read(in.frame), 0);
        ASSERT_EQ(decoder_decode(in.info()), 0);
        EXPECT_EQ(in.info().decoder.out_samples, 4u);
        EXPECT_EQ(in.info().decoder.out, in.frame.pcm_buffer.data());
        EXPECT_EQ(in.info().bitstream.bytes, 0u);
    }
    // Header loops end after 64 reads, or 1024 with the long-header flag.
    audio_decoder headers;
    // Opening succeeds, so the framework goes on to the header stage, where never_done keeps it
    // until the limit. The wave id is used by this decoder alone in the test.
    headers.open = [](decoder_info&, bitstream_info&) { return 0; };
    headers.parse_header = never_done;
    headers.wave_ids = {{0x1777, "HDR"}, {0, ""}};
    input_register_decoder(&headers);
    for (const auto& [flags, reads] :
         {std::pair<std::uint32_t, int>{BS_HAS_DATA, 64},
          std::pair<std::uint32_t, int>{BS_HAS_DATA | BS_LONG_HEADER, 1024}}) {
        // Also sets the read counter back to 0, so the second round does not include the 64 reads
        // of the first.
        g_fake = fake_state{};
        g_fake.wave_id = 0x1777;
        g_fake.needs_headers = true;
        g_fake.bs_flags = flags;
        opened_input in("song.fke");
        EXPECT_EQ(in.result, IN_UNSUPPORTED);
        EXPECT_EQ(g_fake.reads, reads);
    }
    input_unregister_decoder(&headers);
    input_unregister_parser(&p);
}

TEST_F(Framework, ContentScanOnlyWhenAllowed) {
    const input_parser p = fake_parser({"FKE"});
    input_register_parser(&p);
    g_fake.channels = 0;  // the module parser's open "works" but the format is refused
    {
        opened_input in("song.fke");
        EXPECT_EQ(in.result, IN_UNSUPPORTED);
        // A single open shows that the parser was not tried again after its format was refused.
        EXPECT_EQ(g_fake.opens, 1);
    }
    cfg::Desktopmode.store(0x4);
    {
        TempDir dir;
        const std::string path = dir / "noextension";
        // The temporary stream is closed at the end of this statement, so the data is on disk
        // before the file is opened below.
        std::ofstream(path) << "data";
        opened_input in(path);
        // The name offers no extension and the four bytes match no known format, so the result is
        // still IN_UNSUPPORTED.
        EXPECT_EQ(in.result, IN_UNSUPPORTED);
    }
    input_unregister_parser(&p);
}

TEST_F(Framework, ControlCallbackCodes) {
    playlist_side side;
    side_init_storage(side, 0);
    const std::int32_t at = side_append(side);
    ASSERT_EQ(at, 0);
    side_set_filename(side, at, "/music/song.fke");
    side_set_tag(side, at, 0, "Title");
    play_frame f;
    // The control codes find their target through the frame: side and entry lead to the names and
    // tags, infile to the rate and length. The entry number must match the index returned by
    // side_append.
    f.side = &side;
    f.entry = 0;
    f.file_ops = &buffered_ops();
    f.infile = std::make_unique<input_info>();
    f.infile->decoder.rate = 44100;
    f.infile->decoder.samples_per_block = 1152;
    char buf[64];
    // The capacity goes in through this variable, and the length of the text, without its closing
    // zero, comes back as the result.
    std::int32_t len = sizeof buf;
    EXPECT_EQ(input_control(f, INCTL_GET_FILENAME, buf, &len), 15);
    EXPECT_STREQ(buf, "/music/song.fke");
    EXPECT_EQ(input_control(f, INCTL_GET_TAG + 0xF0, buf, &len), 5);
    EXPECT_STREQ(buf, "Title");
    char* alloc = nullptr;
    // With a length of 0 the call allocates the text itself and stores its address, so the
    // argument is a pointer to a pointer. The caller then owns the text and must release it with
    // delete[].
    std::int32_t zero = 0;
    EXPECT_EQ(input_control(f, INCTL_GET_TAG + 0xF0, &alloc, &zero), 5);
    ASSERT_NE(alloc, nullptr);
    EXPECT_STREQ(alloc, "Title");
    delete[] alloc;
    // The low digit of the code is the index of the tag, so this one fills tags[1]. The call for
    // the tag that is already filled returns 0 too: a kept value is not an error.
    EXPECT_EQ(input_control(f, INCTL_PUT_TAG + 0x10 + 1, const_cast<char*>("Artist"), nullptr), 0);
    EXPECT_EQ(input_control(f, INCTL_PUT_TAG + 0x10 + 0, const_cast<char*>("Other"), nullptr), 0);
    EXPECT_EQ(side.at(0)->tags[1], "Artist");
    EXPECT_EQ(side.at(0)->tags[0], "Title");  // fill only empty tags
    cfg::LoadID3tag.store(0);
    input_control(f, INCTL_PUT_TAG_REPLACE + 0x10, const_cast<char*>("New"), nullptr);
    EXPECT_EQ(side.at(0)->tags[0], "Title");  // replacing needs LoadID3tag bit 1
    cfg::LoadID3tag.store(0x2);
    input_control(f, INCTL_PUT_TAG_REPLACE + 0x10, const_cast<char*>("New"), nullptr);
    EXPECT_EQ(side.at(0)->tags[0], "New");
    cfg::LoadID3tag.store(39);
    EXPECT_EQ(input_control(f, INCTL_CLEAR_TAGS, nullptr, nullptr), 0);
    EXPECT_TRUE(side.at(0)->tags[0].empty());
    // The pointer argument carries the number itself, not an address.
    EXPECT_EQ(input_control(f, INCTL_SET_LENGTH_MS, reinterpret_cast<void*>(std::uintptr_t{500}),
                            nullptr),
              0);
    EXPECT_EQ(f.infile->length_ms, 1000u);  // at least a second
    EXPECT_EQ(f.all_frames.load(), 38u);    // 44100 / 1152
    // The new length gives about 3828 frames, 100 s * 44100 / 1152. Position 50000 ms is then
    // frame 1914, and 50500 ms would be about 1933 if taken exactly, so the last step has to land
    // between those two.
    input_control(f, INCTL_SET_LENGTH_MS, reinterpret_cast<void*>(std::uintptr_t{100000}), nullptr);
    const std::uint32_t total = f.all_frames.load();
    input_control(f, INCTL_SET_POSITION_MS, reinterpret_cast<void*>(std::uintptr_t{50000}),
                  nullptr);
    EXPECT_EQ(f.frame_num.load(), total / 2);
    input_control(f, INCTL_SET_POSITION_MS, reinterpret_cast<void*>(std::uintptr_t{50500}),
                  nullptr);
    EXPECT_LT(f.frame_num.load(),
              total * 505 / 1000);  // a small step forward moves 1/16 of the way
    EXPECT_GT(f.frame_num.load(), total / 2);
    // The error codes tell apart an unknown code, a known code without its argument, and a frame
    // that lacks the objects the code works on.
    EXPECT_EQ(input_control(f, 0x2999999, nullptr, nullptr), CTL_UNKNOWN);
    EXPECT_EQ(input_control(f, INCTL_GET_TAG + 7, buf, &len), CTL_UNKNOWN);
    EXPECT_EQ(input_control(f, INCTL_FILE_TELL, nullptr, nullptr), CTL_MISSING_ARG);
    play_frame bare;
    EXPECT_EQ(input_control(bare, INCTL_GET_FILENAME, buf, &len), CTL_NO_OBJECT);
    EXPECT_EQ(input_parser_control(bare, PCTL_PROGRAM_LOOKUP, nullptr, nullptr), CTL_NO_OBJECT);
}

TEST_F(Framework, TemporaryFileReplacesTheOriginalOnlyWhenComplete) {
    TempDir dir;
    // The braces close the stream, so the contents are written out before the next step looks at
    // the file.
    const std::string original = dir / "song.flac";
    { std::ofstream(original) << "old contents"; }
    std::string temp;
    ASSERT_EQ(temp_file_create(original, temp), 0);
    // The temporary file sits in the directory of the original, which puts both on one file
    // system, as a rename requires.
    EXPECT_EQ(temp.substr(0, dir.path().size()), dir.path());
    std::string second;
    ASSERT_EQ(temp_file_create(original, second), 0);
    EXPECT_NE(temp, second);  // unique, never an old file reused
    temp_file_remove(second);
    { std::ofstream(temp) << "new contents"; }
    // A failing commit (the target's directory is gone) keeps the original untouched.
    EXPECT_NE(temp_file_commit(temp, dir / "no/such/dir/song.flac"), 0);
    {
        std::ifstream in(original);
        std::string s;
        std::getline(in, s);
        EXPECT_EQ(s, "old contents");
    }
    // Uses the same temporary file as the failed commit above, so a failure must leave that file
    // in place as well.
    ASSERT_EQ(temp_file_commit(temp, original), 0);
    std::ifstream in(original);
    std::string s;
    std::getline(in, s);
    EXPECT_EQ(s, "new contents");
    struct stat st;
    // After a successful commit the temporary name is gone and nothing is left to clean up.
    EXPECT_NE(::stat(temp.c_str(), &st), 0);
}

}  // namespace
}  // namespace korvane::test
