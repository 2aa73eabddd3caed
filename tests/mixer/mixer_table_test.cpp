// The function table: value changes, checks, the active mask and the control entry.
#include <gtest/gtest.h>

#include "mixer/mixer_rig.h"

namespace korvane {
namespace {

// Changes settings through the function table, by name, short id or control code, and checks the
// stored value and whether the row became active. Many calls pass no frame, because values and the
// active state are global; a rig is set up only where the answer depends on a format or on blocks
// passing through. The fixture restores the settings around each test, which matters here since an
// active balance or mute also activates the volume row.
class MixerTable : public test::MixerTest {};

TEST_F(MixerTable, RowsAreInProcessingOrderAndAvailable) {
    const char* names[] = {
        "MIX_SPEED",         "MIX_TONE_BASS",   "MIX_CROSSFADER", "MIX_SWAPCHAN",   "MIX_SURROUND",
        "MIX_TONE_LOUDNESS", "MIX_TONE_TREBLE", "MIX_SPEEDSEEK",  "MIX_AUTOVOLUME", "MIX_MUTE",
        "MIX_BALANCE",       "MIX_LIMITER",     "MIX_VOLUME"};
    auto t = mixer_table();
    // The position in the table is compared as well as the name, so a new or moved row requires
    // the same change in the list above.
    for (int i = 0; i < MIX_FUNCTION_COUNT; ++i) {
        EXPECT_STREQ(t[i].name, names[i]);
        EXPECT_TRUE(t[i].flags.load() & MXF_AVAILABLE) << names[i];
    }
    // A neutral chain has nothing to run.
    std::int32_t mask = -1;
    // The mask starts at -1, so a result of 0 must have been written by the call.
    EXPECT_EQ(mixer_control(nullptr, MXC_GET_ACTIVE, nullptr, &mask), 0);
    EXPECT_EQ(mask, 0);
}

// The meaning of amount depends on kind: a signed number of steps for MXS_STEP, the new value for
// MXS_SET, and unused for the default and revalidate kinds.
struct step_case {
    std::int32_t from;
    int kind;
    std::int32_t amount;
    std::int32_t to;
};

// The step size grows with the volume: 1 at 14, 6 around 100, and at least 20 at 680. A step that
// would cross 100 stops there, so 95 goes to 100 and not 101. Results stay within 0 to 700.
TEST_F(MixerTable, VolumeStepsStopOnTheDefaultAndClamp) {
    const step_case cases[] = {
        {13, MXS_STEP, 1, 14},         {14, MXS_STEP, -1, 13},   {101, MXS_STEP, 1, 107},
        {101, MXS_STEP, -1, 100},      {107, MXS_STEP, -1, 101}, {95, MXS_STEP, 1, 100},
        {100, MXS_STEP, 1, 106},       {100, MXS_STEP, -1, 94},  {19, MXS_STEP, -1, 18},
        {0, MXS_STEP, -1, 0},          {700, MXS_STEP, 1, 700},  {680, MXS_STEP, 1, 700},
        {50, MXS_SET, 900, 700},       {50, MXS_SET, -5, 0},     {350, MXS_DEFAULT, 0, 100},
        {350, MXS_REVALIDATE, 0, 350},
    };
    for (const auto& c : cases) {
        // Written directly, so that each case starts from its own value and not from the result of
        // the previous one.
        put(cfg::SoundVolume, c.from);
        mixer_set_by_name(nullptr, "MIX_VOLUME", c.kind, c.amount);
        EXPECT_EQ(get(cfg::SoundVolume), c.to)
            << c.from << " kind " << c.kind << " amount " << c.amount;
        // The row is active exactly when the volume differs from 100; this holds because balance
        // and mute are neutral here.
        EXPECT_EQ(mixer_is_active("MIX_VOLUME"), c.to != 100) << c.from;
    }
    // The short id addresses the same row.
    mixer_set_by_name(nullptr, "mxv", MXS_SET, 42);
    EXPECT_EQ(mixer_get_by_name("MIX_VOLUME"), 42);
}

// A balance step is 3. From -2 it would reach 1, but crossing the default 0 stops it there; from
// 98 it would reach 101 and is clamped to 99. For the switches a step toggles the value, and
// setting any of the tested nonzero amounts stores 1.
TEST_F(MixerTable, GenericChangesStopOnTheDefaultAndClampAndToggleBitSets) {
    const struct {
        const char* name;
        setting_int* s;
        std::int32_t from;
        int kind;
        std::int32_t amount;
        std::int32_t to;
    } cases[] = {
        {"MIX_BALANCE", &cfg::Balance, -2, MXS_STEP, 1, 0},
        {"MIX_BALANCE", &cfg::Balance, 0, MXS_STEP, 1, 3},
        {"MIX_BALANCE", &cfg::Balance, 98, MXS_STEP, 1, 99},
        {"MIX_BALANCE", &cfg::Balance, 0, MXS_SET, -300, -99},
        {"MIX_BALANCE", &cfg::Balance, 40, MXS_DEFAULT, 0, 0},
        {"MIX_SWAPCHAN", &cfg::Swapchan, 0, MXS_STEP, 1, 1},
        {"MIX_SWAPCHAN", &cfg::Swapchan, 1, MXS_STEP, 1, 0},
        {"MIX_SWAPCHAN", &cfg::Swapchan, 0, MXS_SET, 5, 1},
        {"MIX_SWAPCHAN", &cfg::Swapchan, 1, MXS_SET, 0, 0},
        {"sva", &cfg::AutoVolume, 0, MXS_STEP, 1, 1},
    };
    for (const auto& c : cases) {
        put(*c.s, c.from);
        mixer_set_by_name(nullptr, c.name, c.kind, c.amount);
        EXPECT_EQ(get(*c.s), c.to) << c.name << " from " << c.from;
    }
    // Out-of-range values from the INI file are clamped by a check, never refused.
    put(cfg::Balance, 250);
    // put() stores 250 unchecked, and this check is what brings it back into range and activates
    // the row.
    mixer_check_by_name(nullptr, "MIX_BALANCE");
    EXPECT_EQ(get(cfg::Balance), 99);
    EXPECT_TRUE(mixer_is_active("MIX_BALANCE"));
    EXPECT_TRUE(mixer_is_active("MIX_VOLUME")) << "an active balance re-checks the volume";
}

TEST_F(MixerTable, ControlEntryCodesAndErrors) {
    std::int32_t v = 0;
    EXPECT_EQ(mixer_control(nullptr, MXC_GET, "MIX_VOLUME", &v), 0);
    EXPECT_EQ(v, 100);
    // The value is a count of steps, not an amount: two balance steps of 3 lead from 0 to 6.
    v = 2;
    mixer_control(nullptr, MXC_STEP, "MIX_BALANCE", &v);
    EXPECT_EQ(get(cfg::Balance), 6);
    v = -20;
    mixer_control(nullptr, MXC_SET, "MIX_BALANCE", &v);
    EXPECT_EQ(get(cfg::Balance), -20);
    mixer_control(nullptr, MXC_DEFAULT, "MIX_BALANCE", nullptr);
    EXPECT_EQ(get(cfg::Balance), 0);

    // The errors differ by cause: a missing name or value pointer, a name that is not in the
    // table, and a query about the output made without a frame.
    EXPECT_EQ(mixer_control(nullptr, MXC_GET, nullptr, &v), MXC_ERR_NO_ARGUMENT);
    EXPECT_EQ(mixer_control(nullptr, MXC_SET, "MIX_VOLUME", nullptr), MXC_ERR_NO_ARGUMENT);
    EXPECT_EQ(mixer_control(nullptr, MXC_GET, "MIX_NOTHING", &v), MXC_ERR_UNKNOWN);
    EXPECT_EQ(mixer_control(nullptr, MXC_OUT_FREQ, nullptr, &v), MXC_ERR_NO_RECORD);
    EXPECT_EQ(mixer_control(nullptr, MXC_GET_FLAGS, nullptr, &v), MXC_ERR_NO_RECORD);

    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({.out_channels = 2, .rate = 48000}));
    mixer_frame* m = &rig.mixer();
    // With a frame present, an unrecognised code is reported as unknown and not as a missing
    // record.
    EXPECT_EQ(mixer_control(m, 0x8000999, nullptr, &v), MXC_ERR_UNKNOWN);
    const struct {
        std::uint32_t code;
        std::int32_t want;
    } reads[] = {{MXC_OUT_FREQ, 48000}, {MXC_OUT_CHANNELS, 2},  {MXC_OUT_BYTES, 2},
                 {MXC_OUT_BITS, 16},    {MXC_CARD_CHANNELS, 2}, {MXC_SAMPLES_PER_BLOCK, 2304},
                 {MXC_GET_BASS, 100},   {MXC_GET_TREBLE, 100}};
    for (const auto& r : reads) {
        // Preset to a value that no row expects, so a call that writes nothing fails the
        // comparison.
        v = -1;
        mixer_control(m, r.code, nullptr, &v);
        EXPECT_EQ(v, r.want) << std::hex << r.code;
    }
    // The float buffer: channels x (1152 + 1152) x 2 (speed) x 1 (same rate), 4 bytes each.
    mixer_control(m, MXC_BUFFER_SIZE, nullptr, &v);
    EXPECT_EQ(v, 2 * 2304 * 2 * 4);
    v = MXM_SPEED_TENTHS;
    EXPECT_EQ(mixer_control(m, MXC_SET_FLAGS, nullptr, &v), 0);
    // Cleared between writing and reading, so the flag seen afterwards can only come from the
    // mixer.
    v = 0;
    mixer_control(m, MXC_GET_FLAGS, nullptr, &v);
    EXPECT_EQ(v, std::int32_t{MXM_SPEED_TENTHS});
    rig.ms->mixer.flags = 0;
}

// Balance 25 leaves 75 % of the left channel, 80 x 75 / 100 = 60, and does not touch the others. A
// negative balance acts on channel 1 in the same way. Channel numbers from 10 up give -1 in place
// of a volume.
TEST_F(MixerTable, ChannelVolumesFollowBalanceAndStopAtTenChannels) {
    put(cfg::SoundVolume, 80);
    put(cfg::Balance, 25);
    EXPECT_EQ(mixer_channel_volume(0), 60);
    EXPECT_EQ(mixer_channel_volume(1), 80);
    EXPECT_EQ(mixer_channel_volume(5), 80);
    put(cfg::Balance, -99);
    EXPECT_EQ(mixer_channel_volume(0), 80);
    EXPECT_EQ(mixer_channel_volume(1), 0);  // 80 x 1 / 100 in integers
    EXPECT_EQ(mixer_channel_volume(9), 80);
    EXPECT_EQ(mixer_channel_volume(10), -1);
    EXPECT_EQ(mixer_channel_volume(11), -1);
}

TEST_F(MixerTable, MuteKeysAndTheirCountDown) {
    // Held mute: on with the "mxmd" divisor, off with a second press.
    mixer_set_by_name(nullptr, "MIX_MUTE", MXS_STEP, MUTE_HELD);
    EXPECT_EQ(get(mixer_mute_state), MUTE_HELD);
    EXPECT_TRUE(mixer_is_active("MIX_MUTE"));
    // The volume row is active although the volume is still 100, and it turns inactive again
    // together with the mute.
    EXPECT_TRUE(mixer_is_active("MIX_VOLUME"));
    mixer_set_by_name(nullptr, "MIX_MUTE", MXS_STEP, MUTE_HELD);
    EXPECT_EQ(get(mixer_mute_state), 0);
    EXPECT_FALSE(mixer_is_active("MIX_MUTE"));
    EXPECT_FALSE(mixer_is_active("MIX_VOLUME"));

    // Short mute: 25 blocks, a second press within them leaves 8.
    mixer_set_by_name(nullptr, "MIX_MUTE", MXS_STEP, 1);
    EXPECT_EQ(get(mixer_mute_state), 25);
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({}));
    // Each block takes one off the count, so three blocks lead from 25 to 22.
    for (int i = 0; i < 3; ++i) rig.run(test::s16_bytes(test::sine16(1152, 8000, 440, 0)));
    EXPECT_EQ(get(mixer_mute_state), 22);
    mixer_set_by_name(nullptr, "MIX_MUTE", MXS_STEP, 1);
    // The second press shortens the remaining 22 blocks to 8 instead of ending the mute at once.
    EXPECT_EQ(get(mixer_mute_state), 8);
    for (int i = 0; i < 8; ++i) rig.run(test::s16_bytes(test::sine16(1152, 8000, 440, 0)));
    EXPECT_EQ(get(mixer_mute_state), 0);
    EXPECT_FALSE(mixer_is_active("MIX_MUTE")) << "a finished short mute deactivates itself";
    EXPECT_FALSE(mixer_is_active("MIX_VOLUME"));
}

// The setting stays 1 for both rigs; only the check against a mixer with one or two output
// channels decides whether the row becomes active.
TEST_F(MixerTable, SwapNeedsTwoOutputChannels) {
    test::mixer_rig mono;
    ASSERT_TRUE(mono.setup({.in_channels = 1, .out_channels = 1}));
    put(cfg::Swapchan, 1);
    mixer_check_by_name(&mono.mixer(), "MIX_SWAPCHAN");
    EXPECT_FALSE(mixer_is_active("MIX_SWAPCHAN"));

    test::mixer_rig st;
    ASSERT_TRUE(st.setup({}));
    // Repeated for the stereo rig, because the check on the mono one left the row inactive.
    mixer_check_by_name(&st.mixer(), "MIX_SWAPCHAN");
    EXPECT_TRUE(mixer_is_active("MIX_SWAPCHAN"));
    std::vector<std::int16_t> in(2304);
    // Even samples rise from 1000 and odd ones fall from -1001, so no two are alike and a sample
    // from the wrong frame or channel is noticed. The first frame, 1000 and -1001, must come out
    // as -1001 and 1000.
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::int16_t>(i % 2 ? -1000 - i : 1000 + i);
    const auto out = test::s16_values(st.run(test::s16_bytes(in)));
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); i += 2) {
        EXPECT_EQ(out[i], in[i + 1]);
        EXPECT_EQ(out[i + 1], in[i]);
    }
}

}  // namespace
}  // namespace korvane
