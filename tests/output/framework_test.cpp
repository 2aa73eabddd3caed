// The output framework against small fake drivers: sizes, free space, selection, format
// changes, the blocking write and the card levels.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/settings.h"
#include "input/input.h"
#include "output/output.h"

namespace korvane {
namespace {

// Captures console output through the global hook, which holds a pointer to this object, so it
// must stay where it was built while the hook is set. The destructor sets the hook to null instead
// of restoring an earlier one, so two of these must not be alive at once.
struct Lines {
    std::vector<std::string> lines;
    Lines() {
        config_get_hooks().console_line = [this](std::string_view l) { lines.emplace_back(l); };
    }
    ~Lines() { config_get_hooks().console_line = nullptr; }
    // Matches a whole line exactly; a line that merely contains the text does not count.
    bool has(const std::string& s) const {
        for (const auto& l : lines)
            if (l == s) return true;
        return false;
    }
};

// Settings the tests change, put back afterwards.
struct SettingsGuard {
    // The member initialisers read the settings when the guard is built, so it has to exist before
    // a test changes any of them.
    std::string name = cfg::SoundcardName;
    std::int32_t outmode = get(cfg::Outmode), flags = get(cfg::OutputFlags),
                 isc = get(cfg::Intsoundcfg);
    std::int32_t freq = get(cfg::SoundcardFreq), chan = get(cfg::SoundcardChan),
                 bits = get(cfg::SoundcardBits);
    ~SettingsGuard() {
        cfg::SoundcardName = name;
        put(cfg::Outmode, outmode);
        put(cfg::OutputFlags, flags);
        put(cfg::Intsoundcfg, isc);
        put(cfg::SoundcardFreq, freq);
        put(cfg::SoundcardChan, chan);
        put(cfg::SoundcardBits, bits);
    }
};

TEST(OutputSizes, SizeRuleTable) {
    // The base is 16384 bytes per channel, scaled by the rate, and a rate of 0 gives the same size
    // as 44100. In the first row 2 * 16384 = 32768 is 7.1 granules of 4608 and becomes 8, or
    // 36864. With ddma the limit decides: 65535 holds 14 granules, or 64512.
    struct Case {
        std::uint32_t rate, channels, gran, limit;
        bool ddma;
        std::uint32_t want;
    } cases[] = {
        {0, 2, 4608, 65535, false, 36864},        // the start-up size
        {0, 2, 4608, 65535, true, 64512},         // with ddma: the limit rounded down
        {0, 1, 4608, 65535, false, 36864},        // at least two channels
        {44100, 2, 4, 1048576, false, 32768},     // 16384 bytes per channel at 44100 Hz
        {48000, 2, 4, 1048576, false, 35664},     // 48000 * 16384 / 44100 = 17832 per channel
        {192000, 8, 32, 1048576, true, 1048576},  // capped by the limit
        {22050, 2, 6, 1048576, false, 16386},     // rounded up to the granularity
    };
    for (const Case& c : cases)
        EXPECT_EQ(output_size_rule(c.rate, c.channels, c.gran, c.limit, c.ddma), c.want)
            << c.rate << " Hz, " << c.channels << " ch, G " << c.gran;
}

TEST(OutputSizes, CardSetupStartsHalfFullAtAWholeFrame) {
    for (std::uint32_t channels : {1u, 2u, 3u, 5u, 6u, 7u}) {
        output_info out;
        out.channels_card = channels;
        out.bits_card = 16;
        out.card_format = 1;
        out.freq_card = 44100;
        out.freq_input = 44100;
        const std::uint32_t align = channels * 2;
        // The 2 extra bytes leave a partial frame at the end for two or more channels, so the
        // remainder check below passes only if the setup trims the ring size.
        output_card_setup(out, 10000 * align + 2, align, 0);
        EXPECT_EQ(out.frame_bytes, align);
        EXPECT_EQ(out.ring_size % align, 0u);
        EXPECT_EQ(out.last_put % out.frame_bytes, 0u) << channels << " channels";
        // The start position may fall short of the middle by one frame at most, which leaves room
        // for rounding down to a frame boundary.
        EXPECT_LE(out.ring_size / 2 - out.last_put, out.frame_bytes);
        EXPECT_EQ(out.filled, out.last_put);
        EXPECT_EQ(out.free_space, out.ring_size - out.filled);
        // For two channels this is 4 * 1152 = 4608 bytes, the granularity used in the start-up
        // rows of the size table.
        EXPECT_EQ(out.block_bytes, out.frame_bytes * 1152);
        EXPECT_GE(out.decode_loops, 1u);
    }
}

// ---- a driver whose play position the test sets ----
struct FakeCard {
    // Byte offset in the ring, reported as it stands while step is 0, so a test can also hand out
    // a position past the end.
    std::int64_t position = 0;
    std::int64_t step = 0;  // the card plays this much between two questions
    // Byte count of each write in call order; the tests add these up to see how much reached the
    // card.
    std::vector<std::uint32_t> writes;
    std::uint32_t regs[4] = {0, 0, 0, 0};
    int init_calls = 0;
    bool refuse_float = false;
    bool force_stereo = false;
};
// Shared by the driver functions below, which have no other place for test state. SetUp replaces
// it before each fixture test, so counters and registers start at zero.
FakeCard g_card;

// Nonzero means the card accepts the format. The call is counted before the decision, so a refused
// attempt shows up in init_calls too.
int fake_init(output_info& out) {
    ++g_card.init_calls;
    return !(g_card.refuse_float && out.card_format == 3);
}
// Moves first and then answers, wrapping at the ring end: from 16000 with a step of 1000 in a
// 16384-byte ring it reports 616. The ring size check keeps the modulo from dividing by zero.
std::int64_t fake_position(output_info& out) {
    if (g_card.step && out.ring_size)
        g_card.position = (g_card.position + g_card.step) % out.ring_size;
    return g_card.position;
}
void fake_write(output_info&, const std::uint8_t*, std::uint32_t n) {
    g_card.writes.push_back(n);
}
// Overrides the channel count the framework asked for, so a frame size worked out before this call
// would be stale.
void fake_set_format(output_info& out) {
    if (g_card.force_stereo) out.channels_card = 2;
}
// The mask keeps any register number inside the four-entry array.
void fake_mixer_write(output_info&, std::uint32_t reg, std::uint32_t v) {
    g_card.regs[reg & 3] = v;
}
std::uint32_t fake_mixer_read(output_info&, std::uint32_t reg) {
    return g_card.regs[reg & 3];
}

// Each item gives register, maximum, shift and flags. The master level is one inverted value in
// register 1, where 0 is loudest; the second channel packs two 8-bit values into register 2, at
// bits 0 and 8.
const output_mixer_channel kMaster{0, 1, {{1, 8191, 0, MI_ATTENUATION}}};
const output_mixer_channel kPcm{1, 2, {{2, 255, 0, 0}, {2, 255, 8, 0}}};

output_driver make_fake() {
    output_driver d;
    d.name = "FAK";
    d.flags = OD_NO_AUTODETECT;
    d.init = fake_init;
    d.get_position = fake_position;
    d.write = fake_write;
    d.set_format = fake_set_format;
    d.mixer_write = fake_mixer_write;
    d.mixer_read = fake_mixer_read;
    d.mixer_channels[0] = &kMaster;
    d.mixer_channels[1] = &kPcm;
    return d;
}
// Has static lifetime because the fixture registers its address and the tests compare driver
// pointers against it.
const output_driver g_fake = make_fake();

// Sets the driver in out directly, so tests can call the framework without a selection first. The
// guard is a member, so it reads the settings before SetUp and puts them back after TearDown, even
// when a check fails.
class OutputFake : public ::testing::Test {
  protected:
    void SetUp() override {
        g_card = FakeCard{};
        output_register_driver(&g_fake);
        out.driver = &g_fake;
    }
    void TearDown() override { output_unregister_driver(&g_fake); }
    // Leaves last_put and the status bits alone. Tests that need another frame size must set it
    // after this call. A 16384-byte ring gets blocks of 4096.
    void stereo16(std::uint32_t ring) {
        out.frame_bytes = 4;
        out.card_bytes = 2;
        out.channels_card = 2;
        out.ring_size = ring;
        out.block_bytes = ring / 4;
    }
    output_info out;
    SettingsGuard guard;
};

TEST_F(OutputFake, FreeSpaceKeepsAGapBehindThePlayPosition) {
    // In the wrapped row the room is the 8384 bytes up to the ring end plus 4000 from its start,
    // less the gap of 32: 12352. Six-byte frames need a gap of 36, since 32 is not a whole number
    // of them.
    struct Case {
        std::uint32_t frame_bytes, last_put;
        std::int64_t position;
        bool running;
        std::uint32_t want;
    } cases[] = {
        // gap = 32 bytes rounded up to whole frames
        {4, 0, 4000, true, 4000 - 32},
        {6, 0, 6000, true, 6000 - 36},
        {4, 8000, 4000, true, 16384 - 8000 + 4000 - 32},  // wrapped
        {4, 4000, 4000, true, 0},                         // nothing free
        {4, 4000, 4030, true, 0},                         // less than the gap
        {4, 0, 4002, true, 4000 - 32},                    // position rounded down to frames
        {4, 4000, 99999, true, 16384 - 4000 - 32},        // past the end counts as 0
        {4, 4000, 8000, false, 16384 - 4000 - 32},        // stopped: position 0
    };
    for (const Case& c : cases) {
        stereo16(16384);
        out.frame_bytes = c.frame_bytes;
        out.last_put = c.last_put;
        g_card.position = c.position;
        // The same out serves all rows, so the running bit has to be cleared explicitly or it
        // would carry over into the stopped case.
        if (c.running)
            out.set_status(OS_RUNNING);
        else
            out.clear_status(OS_RUNNING);
        EXPECT_EQ(output_free_space(out), c.want)
            << c.frame_bytes << " " << c.last_put << " " << c.position;
        // The gap counts as filled, so the two figures always add up to the ring size.
        EXPECT_EQ(out.filled, out.ring_size - out.free_space);
    }
}

TEST_F(OutputFake, FreeSpaceWithoutFramesIsZeroNotACrash) {
    stereo16(16384);
    out.frame_bytes = 0;
    out.set_status(OS_RUNNING);
    EXPECT_EQ(output_free_space(out), 0u);
    out.pcm_samples = 100;
    out.channels_card = 0;
    output_write_block(out);  // nothing to write with no channels
    // The 100 queued samples are dropped, not kept for a later call.
    EXPECT_EQ(out.pcm_samples, 0u);
}

TEST_F(OutputFake, ResyncPutsTheWritePositionOneBlockBehind) {
    stereo16(16384);
    out.set_status(OS_RUNNING | OS_RESYNC);
    out.last_put = 100;
    g_card.position = 2000;
    output_free_space(out);
    // One 4096-byte block behind 2000 lies before the ring start, so the position wraps to 14288.
    EXPECT_EQ(out.last_put, (2000 + 16384 - 4096) % 16384);
    EXPECT_FALSE(out.has_status(OS_RESYNC));
    // The request is used up by the call that serves it and must be raised again for the case
    // without a wrap.
    out.set_status(OS_RESYNC);
    g_card.position = 8000;
    output_free_space(out);
    EXPECT_EQ(out.last_put, 8000u - 4096u);
}

TEST_F(OutputFake, BlockingWriteGivesUpOnADeviceThatStandsStill) {
    stereo16(16384);
    // Twice the ring size, so the data cannot fit unless the card plays some of it.
    std::vector<std::uint8_t> pcm(16384 * 2);
    out.pcm_buffer = pcm.data();
    out.pcm_samples = static_cast<std::uint32_t>(pcm.size() / 2);
    out.last_put = 0;
    g_card.position = 0;  // never moves
    // Wall and processor time are printed for comparison, not checked: a waiting loop that sleeps
    // uses far less processor time than one that spins.
    const auto cpu0 = std::clock();
    const auto t0 = std::chrono::steady_clock::now();
    output_write_block(out);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
    std::printf("stalled write: %.3f s wall, %.3f s cpu\n", wall, cpu);
    EXPECT_FALSE(out.running()) << "a device that makes no progress is stopped";
    std::uint64_t total = 0;
    for (auto n : g_card.writes) total += n;
    EXPECT_LE(total, out.ring_size) << "only the room one resynchronisation made is written";
}

TEST_F(OutputFake, BlockingWriteWritesEverythingInWholeFrames) {
    stereo16(16384);
    // 24000 bytes, more than the 16384-byte ring, so the write has to wait for the card and
    // continue in further pieces.
    std::vector<std::uint8_t> pcm(6000 * 4);
    out.pcm_buffer = pcm.data();
    out.pcm_samples = 6000 * 2 + 1;  // an odd sample is cut
    out.last_put = 8192;
    out.set_status(OS_RUNNING);
    g_card.position = 8192 - 4;  // almost the whole ring is free
    // Each position query moves the card on by 250 frames, which is what frees room for the rest
    // of the data.
    g_card.step = 1000;
    output_write_block(out);
    std::uint64_t total = 0;
    for (auto n : g_card.writes) {
        EXPECT_EQ(n % 4, 0u);
        total += n;
    }
    EXPECT_EQ(total, 6000u * 4);
}

TEST_F(OutputFake, NamesAreFoundIgnoringCaseAndSpaces) {
    for (const char* name : {"FAK", "fak", "  Fak  "}) {
        Lines lines;
        cfg::SoundcardName = name;
        // A fresh object is needed because the fixture's out already points at the fake driver and
        // would prove nothing about the lookup.
        output_info o;
        EXPECT_EQ(output_select(o), 0) << name;
        EXPECT_EQ(o.driver, &g_fake) << name;
    }
}

TEST_F(OutputFake, UnknownNameEndsWithCode8) {
    Lines lines;
    cfg::SoundcardName = "xyz";
    output_info o;
    EXPECT_EQ(output_select(o), 8);
    EXPECT_TRUE(lines.has("Unknown soundcard (output module) name : XYZ"));
}

TEST_F(OutputFake, FloatRefusedFallsBackOnceWithTheWarning) {
    Lines lines;
    g_card.refuse_float = true;
    cfg::SoundcardName = "FAK";
    put(cfg::Outmode, 0x22);
    output_info o;
    EXPECT_EQ(output_select(o), 0);
    // One refused float attempt and one accepted 16-bit attempt. The fallback also clears bit 0x20
    // in the setting itself, as the next check shows.
    EXPECT_EQ(g_card.init_calls, 2);
    EXPECT_FALSE(has_bits(cfg::Outmode, 0x20));
    // Counts matches instead of using has(), so a repeated warning fails the test.
    int warnings = 0;
    for (const auto& l : lines.lines)
        warnings +=
            l == "Warning: initial soundcard config failed! Using default values: stereo, 16 bits";
    EXPECT_EQ(warnings, 1);
}

TEST_F(OutputFake, AForcedStereoCardSetsTheFrameSize) {
    g_card.force_stereo = true;
    stereo16(36864);
    out.card_bytes = 0;
    decoder_info d;
    d.rate = 44100;
    d.channels = 6;
    d.bits = 16;
    output_set_format(out, d);
    EXPECT_EQ(out.channels_card, 2u);
    // Two channels of 2 bytes; the decoder's six channels would have given 12. The frame size must
    // follow what the driver left in channels_card.
    EXPECT_EQ(out.frame_bytes, 4u);
    EXPECT_EQ(out.block_bytes % out.frame_bytes, 0u);
    // The same input again is no format change.
    const auto fb = out.frame_bytes;
    output_set_format(out, d);
    EXPECT_EQ(out.frame_bytes, fb);
}

TEST_F(OutputFake, ABitstreamIsRefusedAndTheDecoderFallsBackToPcm) {
    stereo16(36864);
    // Differs from the 0x2 used further down by bit 0x10, which switches bitstream output on.
    put(cfg::Outmode, 0x12);
    decoder_info d;
    d.rate = 48000;
    d.channels = 6;
    d.bits = 16;
    d.flags = DI_BITSTREAM | 0x200;
    d.wave_id = 0x2000;
    output_set_format(out, d);
    // The decoder info is changed in place, so the caller learns from its own flags that PCM is
    // wanted.
    EXPECT_EQ(d.flags & (DI_BITSTREAM | 0x200u), 0u);
    EXPECT_EQ(out.control_bits.load() & OC_BITSTREAM, 0u);
    EXPECT_EQ(out.card_format, 1u);
    EXPECT_EQ(out.card_bytes, 2u);
    // Without bitstream output switched on, flag 0x8 only marks the block size: it stays.
    put(cfg::Outmode, 0x2);
    decoder_info p;
    p.rate = 44100;
    p.channels = 2;
    p.bits = 16;
    p.flags = DI_BITSTREAM;
    output_set_format(out, p);
    EXPECT_EQ(p.flags, DI_BITSTREAM);
}

TEST_F(OutputFake, LevelsTable) {
    // Mode 1 sets a level and mode 0 adds to the stored one. Level 50 scales to 50 * 8191 / 100 =
    // 4095, truncated, and the inverted register then holds 4096. A stored -1 means not set.
    struct Case {
        std::int32_t channel, mode, value, stored, want_level;
        std::uint32_t want_reg1;
    } cases[] = {
        {0, 1, 50, -1, 50, 8191 - 4095},  // attenuation register: maximum minus the scaled level
        {0, 1, 100, -1, 100, 0},
        {0, 1, 150, -1, 100, 0},  // limited to the scale
        {0, 1, -5, -1, 0, 8191},
        {0, 0, -10, 5, 0, 8191},  // relative: 5 - 10 gives 0, not a negative level
        {0, 0, 20, 30, 50, 8191 - 4095},
        {0 | OL_SWITCH, 0, 1, 30, 100, 0},  // switch: on
        {0 | OL_SWITCH, 0, -1, 30, 0, 8191},
    };
    for (const Case& c : cases) {
        out.levels[0] = c.stored;
        g_card.regs[1] = 0;
        const std::int32_t got = output_set_level(out, c.channel, c.mode, c.value);
        EXPECT_EQ(got, c.want_level) << c.channel << "/" << c.mode << "/" << c.value;
        EXPECT_EQ(g_card.regs[1], c.want_reg1) << c.channel << "/" << c.mode << "/" << c.value;
        if (!(c.channel & OL_SWITCH))
            EXPECT_EQ(out.levels[0], c.want_level);
        else
            EXPECT_EQ(out.levels[0], c.stored) << "the switch leaves the stored level";
    }
}

TEST_F(OutputFake, LevelsRefuseWhatTheyCannotSet) {
    // channels above 10, other bits, unknown modes, channels without a descriptor
    for (auto [channel, mode] : std::vector<std::pair<std::int32_t, std::int32_t>>{
             {11, 1}, {12, 1}, {255, 1}, {0x400, 1}, {0, 2}, {5, 1}, {-1, 1}}) {
        // A marker value that shows an unwanted register write; the refused call also hands the
        // given value back unchanged.
        g_card.regs[1] = 0x1234;
        EXPECT_EQ(output_set_level(out, channel, mode, 77), 77) << channel;
        EXPECT_EQ(g_card.regs[1], 0x1234u);
    }
}

TEST_F(OutputFake, TwoItemsKeepTheRegistersOtherBits) {
    // The high byte belongs to neither item. Both items share this register, so setting them has
    // to read it and merge, not overwrite it.
    g_card.regs[2] = 0xAB0000;
    output_set_level(out, 1, 1, 100);
    EXPECT_EQ(g_card.regs[2], 0xABFFFFu);
    output_set_level(out, 1, 1, 0);
    EXPECT_EQ(g_card.regs[2], 0xAB0000u);
}

TEST_F(OutputFake, ApplyLevelsReadsWhatIsNotSetAndSetsTheRest) {
    g_card.regs[1] = 8191 - 819;  // the card sits at 10 %
    out.volume = -1;
    output_apply_levels(out);
    // The register is inverted, so 8191 - 819 reads back as 819, or 9.998 percent.
    EXPECT_EQ(out.levels[0], 9);  // 100 * 819 / 8191, truncated
    out.levels[1] = 40;
    output_apply_levels(out);
    // 255 * 40 + 49 = 10249, which gives 102 after the division; the mask picks the item at bit 0.
    EXPECT_EQ(g_card.regs[2] & 0xFF, (255u * 40 + 49) / 100);
    // With a volume given, a level that is still -1 takes it instead of being read from the card.
    out.volume = 70;
    out.levels[0] = -1;
    output_apply_levels(out);
    EXPECT_EQ(out.levels[0], 70);
}

}  // namespace
}  // namespace korvane
