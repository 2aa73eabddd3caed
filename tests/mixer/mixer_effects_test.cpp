// Speed, speed seek, tone, loudness and surround, measured on what the mixer puts out.
// The test signals come from sox; pitch and length are measured on the output and with sox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "config/config.h"
#include "config/config_test_util.h"
#include "mixer/effects.h"
#include "mixer/mixer_rig.h"

namespace korvane {
namespace {

class MixerEffects : public test::MixerTest {};

std::string run_text(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// Raw signed 16-bit samples made by sox's synth.
std::vector<std::int16_t> sox_synth(std::uint32_t rate, std::uint32_t channels,
                                    const std::string& synth) {
    test::temp_dir dir("effects");
    const std::string file = dir.path + "/in.raw";
    const std::string cmd = "sox -n -r " + std::to_string(rate) + " -c " +
                            std::to_string(channels) + " -b 16 -e signed-integer -t raw '" + file +
                            "' synth " + synth + " 2>&1";
    run_text(cmd);
    std::ifstream f(file, std::ios::binary | std::ios::ate);
    std::vector<std::int16_t> v(f ? static_cast<std::size_t>(f.tellg()) / 2 : 0);
    f.seekg(0);
    f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * 2));
    return v;
}

// sox's "stat" of the first channel of a raw stream: "Name: value" rows.
std::map<std::string, double> sox_stat(const std::vector<std::int16_t>& pcm, std::uint32_t rate,
                                       std::uint32_t channels) {
    test::temp_dir dir("effects");
    const std::string file = dir.path + "/out.raw";
    {
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(pcm.data()),
                static_cast<std::streamsize>(pcm.size() * 2));
    }
    const std::string text =
        run_text("sox -t raw -r " + std::to_string(rate) + " -e signed-integer -b 16 -c " +
                 std::to_string(channels) + " '" + file + "' -n remix 1 stat 2>&1");
    std::map<std::string, double> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::string squeezed;
        for (char c : name)
            if (c != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed += c;
        while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
        std::istringstream num(line.substr(colon + 1));
        double v;
        if (num >> v) rows[squeezed] = v;
    }
    return rows;
}

// The whole signal through the mixer in blocks of 'block' frames.
std::vector<std::int16_t> play(test::mixer_rig& rig, const std::vector<std::int16_t>& in,
                               std::uint32_t channels, std::uint32_t block = 1152) {
    std::vector<std::int16_t> out;
    const std::size_t step = std::size_t{block} * channels;
    for (std::size_t at = 0; at < in.size(); at += step) {
        const std::size_t n = std::min(step, in.size() - at);
        const std::vector<std::int16_t> part(in.begin() + static_cast<std::ptrdiff_t>(at),
                                             in.begin() + static_cast<std::ptrdiff_t>(at + n));
        const auto o = test::s16_values(rig.run(test::s16_bytes(part)));
        out.insert(out.end(), o.begin(), o.end());
    }
    // The song's end, as the playback cycle ends it: what the mixer holds comes out.
    const auto last = rig.finish();
    if (!last.empty()) {
        const auto o = test::s16_values(last);
        out.insert(out.end(), o.begin(), o.end());
    }
    return out;
}

// Frequency from the rising zero crossings, interpolated between samples.
double crossing_hz(const std::vector<std::int16_t>& v, std::uint32_t channel,
                   std::uint32_t channels, std::uint32_t rate) {
    double first = -1, last = -1;
    int count = 0;
    const std::size_t frames = v.size() / channels;
    for (std::size_t i = 1; i < frames; ++i) {
        const double a = v[(i - 1) * channels + channel], b = v[i * channels + channel];
        if (a < 0 && b >= 0) {
            const double t = double(i - 1) + (-a) / (b - a);
            if (first < 0) first = t;
            last = t;
            ++count;
        }
    }
    return count > 1 ? (count - 1) / (last - first) * rate : 0;
}

std::vector<std::int16_t> frames_of(const std::vector<std::int16_t>& v, std::size_t from,
                                    std::size_t to, std::uint32_t channels) {
    return {v.begin() + static_cast<std::ptrdiff_t>(from * channels),
            v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), to * channels))};
}

TEST_F(MixerEffects, SpeedAndRateConversionChangePitchAndLengthAsTheRatioSays) {
    struct speed_case {
        const char* what;
        std::uint32_t in_rate, out_rate;
        bool tenths;
        std::int32_t speed;
        double hz, length_ratio;
    } cases[] = {
        {"speed 50", 44100, 44100, false, 50, 500, 2.0},
        {"speed 200", 44100, 44100, false, 200, 2000, 0.5},
        {"48000 to 44100 Hz", 48000, 44100, false, 100, 1000, 1.0},
        {"speed 75 and 22050 to 44100 Hz", 22050, 44100, false, 75, 750, 4.0 / 3.0},
        {"tenths: speed 1234", 44100, 44100, true, 1234, 1234, 1000.0 / 1234.0},
    };
    for (const auto& c : cases) {
        test::mixer_defaults();
        test::mixer_rig rig;
        ASSERT_TRUE(rig.setup({.rate = c.in_rate, .out_rate = c.out_rate}));
        if (c.tenths) rig.ms->mixer.flags = MXM_SPEED_TENTHS;
        mixer_set_by_name(&rig.mixer(), "MIX_SPEED", MXS_SET, c.speed);
        ASSERT_EQ(get(cfg::Speed), c.speed) << c.what;
        EXPECT_TRUE(mixer_is_active("MIX_SPEED")) << c.what;
        const auto in = sox_synth(c.in_rate, 2, "1 sine 1000 vol 0.5");
        ASSERT_EQ(in.size(), std::size_t{c.in_rate} * 2) << "sox made no signal";
        const auto out = play(rig, in, 2);
        const double in_frames = double(in.size()) / 2, out_frames = double(out.size()) / 2;
        const double hz = crossing_hz(out, 0, 2, c.out_rate);
        const auto st = sox_stat(out, c.out_rate, 2);
        std::printf("%-32s %8.0f -> %8.0f frames, %8.3f Hz (sox: %5.0f Hz, %.4f s)\n", c.what,
                    in_frames, out_frames, hz,
                    st.count("Rough frequency") ? st.at("Rough frequency") : 0.0,
                    st.count("Length (seconds)") ? st.at("Length (seconds)") : 0.0);
        EXPECT_NEAR(out_frames, in_frames * c.length_ratio * c.out_rate / c.in_rate, 2) << c.what;
        EXPECT_NEAR(hz, c.hz, c.hz * 0.0005) << c.what;
        ASSERT_TRUE(st.count("Rough frequency")) << c.what;
        EXPECT_NEAR(st.at("Rough frequency"), c.hz, c.hz * 0.02) << c.what;
        EXPECT_NEAR(st.at("Length (seconds)"), c.length_ratio, 0.001) << c.what;
        // Both channels carry the same tone; linear interpolation keeps the amplitude.
        EXPECT_NEAR(crossing_hz(out, 1, 2, c.out_rate), c.hz, c.hz * 0.0005) << c.what;
        const auto mid = frames_of(out, 2000, std::size_t(out_frames) - 2000, 2);
        EXPECT_NEAR(test::rms(mid, 0, 2), 16384 / std::sqrt(2.0), 16384 * 0.02) << c.what;
    }
}

TEST_F(MixerEffects, SpeedBlocksJoinWithoutASeam) {
    // Speed 50: each input frame gives two output frames, the first block starting at 0.25,
    // so a ramp comes out as a ramp of half the slope, also across the block borders.
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({.in_channels = 1, .out_channels = 1, .out_float = true}));
    mixer_set_by_name(&rig.mixer(), "MIX_SPEED", MXS_SET, 50);
    std::vector<float> all;
    for (int b = 0; b < 4; ++b) {
        std::vector<std::int16_t> in(1152);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<std::int16_t>(b * 1152 + int(i));
        const auto o = test::f32_values(rig.run(test::s16_bytes(in)));
        EXPECT_EQ(o.size(), 2304u) << "block " << b;
        all.insert(all.end(), o.begin(), o.end());
    }
    ASSERT_EQ(all.size(), 4u * 2304);
    // The kept frame is a copy of the first: x0, x0, then x0 + 0.25 and steps of 0.5.
    EXPECT_FLOAT_EQ(all[0] * 32768, 0.0f);
    EXPECT_FLOAT_EQ(all[1] * 32768, 0.0f);
    EXPECT_FLOAT_EQ(all[2] * 32768, 0.25f);
    for (std::size_t k = 3; k < all.size(); ++k)
        ASSERT_NEAR((all[k] - all[k - 1]) * 32768, 0.5, 1e-3) << "output frame " << k;
    // A reset after a seek starts afresh at 0.25 of the new block.
    mixer_reset(&rig.mixer());
    std::vector<std::int16_t> in(1152, 1000);
    const auto o = test::f32_values(rig.run(test::s16_bytes(in)));
    EXPECT_EQ(o.size(), 2304u);
    EXPECT_FLOAT_EQ(o[0] * 32768, 1000.0f) << "no ramp from the old position";
}

TEST_F(MixerEffects, SpeedValueUnitsRangesAndBlockHint) {
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({.rate = 44100}));
    mixer_frame* m = &rig.mixer();
    auto& flags = rig.ms->mixer.flags;
    const struct {
        const char* what;
        bool tenths;
        int kind;
        std::int32_t amount;
        std::int32_t from, to;
    } cases[] = {
        {"percent set", false, MXS_SET, 120, 100, 120},
        {"percent step", false, MXS_STEP, -5, 120, 115},
        {"percent below", false, MXS_SET, 10, 100, 50},
        {"percent above", false, MXS_SET, 5000, 100, 999},
        {"to tenths converts", true, MXS_REVALIDATE, 0, 120, 1200},
        {"tenths below, already converted", true, MXS_SET, 300, 1200, 500},
        {"tenths above", true, MXS_SET, 20000, 1200, 9999},
        {"tenths default", true, MXS_DEFAULT, 0, 1500, 1000},
        {"back to percent converts", false, MXS_REVALIDATE, 0, 1200, 120},
        {"percent above, already converted", false, MXS_SET, 1500, 120, 999},
        {"percent default", false, MXS_DEFAULT, 0, 300, 100},
    };
    for (const auto& c : cases) {
        flags = c.tenths ? std::uint32_t{MXM_SPEED_TENTHS} : 0u;
        put(cfg::Speed, c.from);
        mixer_set_by_name(m, "MIX_SPEED", c.kind, c.amount);
        EXPECT_EQ(get(cfg::Speed), c.to) << c.what;
        EXPECT_EQ((flags.load() & MXM_SPEED_TENTHS_SEEN) != 0, c.tenths) << c.what;
        EXPECT_EQ(mixer_is_active("MIX_SPEED"), c.to != (c.tenths ? 1000 : 100)) << c.what;
    }
    // A speed from the configuration is taken in the unit of the flags word, not clamped
    // into the other one.
    flags = MXM_SPEED_TENTHS;
    put(cfg::Speed, 1500);
    mixer_apply_settings();
    EXPECT_EQ(get(cfg::Speed), 1500);
    flags = 0;
    mixer_apply_settings();
    EXPECT_EQ(get(cfg::Speed), 150);
    mixer_set_by_name(m, "MIX_SPEED", MXS_DEFAULT, 0);
    EXPECT_FALSE(mixer_is_active("MIX_SPEED"));

    // The block-count hint: int(int((50 + max(100, speed)) / 100 x max(rate, 22050) / 1152)
    // x 0.0070495605 + 1).
    const struct {
        std::uint32_t rate;
        std::int32_t speed;
        std::uint32_t loops;
    } hints[] = {
        {44100, 100, 1}, {44100, 999, 3}, {48000, 999, 4}, {8000, 999, 2}, {192000, 999, 13}};
    for (const auto& h : hints) {
        test::mixer_rig r;
        ASSERT_TRUE(r.setup({.rate = h.rate}));
        mixer_set_by_name(&r.mixer(), "MIX_SPEED", MXS_SET, h.speed);
        EXPECT_EQ(r.out.decode_loops, h.loops) << h.rate << " Hz, speed " << h.speed;
        const double blocks =
            (50.0 + std::max(100, h.speed)) / 100 * std::max<std::uint32_t>(h.rate, 22050) / 1152;
        EXPECT_EQ(speed_block_hint(h.speed, 100, h.rate),
                  static_cast<std::int32_t>(std::floor(std::floor(blocks) * 0.0070495605 + 1)));
    }
    // Equal rates at the default speed pass; unequal rates make the function the converter.
    mixer_set_by_name(nullptr, "MIX_SPEED", MXS_DEFAULT, 0);
    EXPECT_FALSE(mixer_is_active("MIX_SPEED"));
    test::mixer_rig conv;
    ASSERT_TRUE(conv.setup({.rate = 48000, .out_rate = 44100}));
    EXPECT_TRUE(mixer_is_active("MIX_SPEED"));
}

TEST_F(MixerEffects, SpeedSeekRaisesTheSpeedMutesAndDecays) {
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({}));
    mixer_frame* m = &rig.mixer();
    // Without a full output there is nothing to run through faster.
    mixer_set_by_name(m, "MIX_SPEEDSEEK", MXS_STEP, 100);
    EXPECT_EQ(get(mixer_speedseek), 0);
    EXPECT_EQ(get(cfg::Speed), 100);

    rig.out.set_status(OS_FULL);
    mixer_set_by_name(m, "MIX_SPEEDSEEK", MXS_STEP, 100);
    EXPECT_EQ(get(mixer_speedseek), 100);
    EXPECT_EQ(get(cfg::Speed), 200);
    EXPECT_EQ(get(mixer_mute_state), 48);
    EXPECT_TRUE(mixer_is_active("MIX_SPEEDSEEK"));
    const auto in = test::sine16(1152, 16000, 440, 0);
    std::vector<std::int32_t> values;
    std::vector<std::size_t> lengths;
    std::vector<double> levels;
    for (int b = 0; b < 50; ++b) {
        const auto o = test::s16_values(rig.run(test::s16_bytes(in)));
        values.push_back(get(mixer_speedseek));
        lengths.push_back(o.size());
        levels.push_back(test::rms(o, 0, 2) / test::rms(in, 0, 2));
    }
    // 35 blocks of hold, then -25 every third block.
    for (int b = 0; b < 35; ++b) EXPECT_EQ(values[b], 100) << "block " << b;
    EXPECT_EQ(values[35], 75);
    EXPECT_EQ(values[37], 75);
    EXPECT_EQ(values[38], 50);
    EXPECT_EQ(values[41], 25);
    EXPECT_EQ(values[44], 0);
    EXPECT_EQ(get(cfg::Speed), 100) << "back at the speed it began with";
    EXPECT_EQ(get(mixer_mute_state), 0);
    EXPECT_FALSE(mixer_is_active("MIX_SPEEDSEEK"));
    // Twice the speed: half the frames, muted by "mxmd" (8) meanwhile.
    EXPECT_NEAR(double(lengths[5]), 1152.0, 2);
    EXPECT_NEAR(20 * std::log10(levels[5]), -18.06, 0.2);
    EXPECT_EQ(lengths[49], 2304u);
    EXPECT_NEAR(levels[49], 1.0, 0.01);

    // In tenths the amount counts ten times.
    rig.ms->mixer.flags = MXM_SPEED_TENTHS;
    mixer_set_by_name(m, "MIX_SPEED", MXS_REVALIDATE, 0);
    ASSERT_EQ(get(cfg::Speed), 1000);
    mixer_set_by_name(m, "MIX_SPEEDSEEK", MXS_STEP, 890 + 50);
    EXPECT_EQ(get(mixer_speedseek), 890);
    EXPECT_EQ(get(cfg::Speed), 9900);
    mixer_set_by_name(m, "MIX_SPEEDSEEK", MXS_DEFAULT, 0);
    EXPECT_EQ(get(cfg::Speed), 1000);
    rig.ms->mixer.flags = 0;
}

// The rise waits for a full output; the decay must not, or an output that is not full at the
// moment of a step keeps the raised speed for good (and saves it at exit).
TEST_F(MixerEffects, SpeedSeekFallsBackOnEveryOutput) {
    const struct {
        const char* label;
        bool full_while_decaying;
    } cases[] = {
        {"output full throughout", true},
        {"output full only at the key press", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::mixer_defaults();
        put(cfg::Speed, 90);
        test::mixer_rig rig;
        ASSERT_TRUE(rig.setup({}));
        mixer_frame* m = &rig.mixer();
        rig.out.set_status(OS_FULL);
        mixer_set_by_name(m, "MIX_SPEEDSEEK", MXS_STEP, 20);
        ASSERT_EQ(get(cfg::Speed), 110);
        if (!c.full_while_decaying) rig.out.clear_status(OS_FULL);
        // A rise is still refused while the output is not full.
        mixer_set_by_name(m, "MIX_SPEEDSEEK", MXS_STEP, 20);
        EXPECT_EQ(get(cfg::Speed), c.full_while_decaying ? 130 : 110);
        const auto in = test::sine16(1152, 8000, 440, 0);
        for (int b = 0; b < 60 && get(mixer_speedseek) != 0; ++b) rig.run(test::s16_bytes(in));
        EXPECT_EQ(get(mixer_speedseek), 0);
        EXPECT_EQ(get(cfg::Speed), 90) << "back at the speed the user set";
        EXPECT_EQ(get(mixer_mute_state), 0);
        EXPECT_FALSE(mixer_is_active("MIX_SPEEDSEEK"));
    }
}

// The configuration written at exit keeps the user's speed, not the one a speed seek raised.
TEST_F(MixerEffects, SavedSpeedIsTheUsersDuringASpeedSeek) {
    test::temp_home home;
    home.write_ini(std::string(ini_default_text()));
    config_hooks hooks;
    hooks.console_line = [](std::string_view) {};
    hooks.mixer_fetch = mixer_fetch_settings;
    config_set_hooks(hooks);
    const char* argv[] = {"korvane", "-sp", "90"};
    ASSERT_EQ(config_apply(config_core{}, 3, argv), CONFIG_CONTINUE);
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({}));
    rig.out.set_status(OS_FULL);
    mixer_set_by_name(&rig.mixer(), "MIX_SPEEDSEEK", MXS_STEP, 20);
    ASSERT_EQ(get(cfg::Speed), 110);
    config_exit(0);
    config_set_hooks({});
    const std::string text = test::read_file(home.ini());
    const auto at = text.find("\nSpeed=");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(std::atoi(text.c_str() + at + 7), 90) << text.substr(at, 40);
    EXPECT_EQ(get(mixer_speedseek), 0);
}

// The filter's response at one frequency, from its definition: the output is (K + J') / 2
// with J the input delayed by a/2, the bass part K = J + kb x (mean of the last a inputs)
// and the treble part J' = mean3 + g x (J - mean3), mean3 the mean of the b samples around J.
double tone_response(std::int32_t bass, std::int32_t treble, double hz, std::uint32_t rate) {
    const auto a = static_cast<int>(rate * 5 / 1000);
    const int b = std::max(3, static_cast<int>(rate * 0.0000666667));
    const int h = a / 2;
    const double w = 2 * M_PI * hz / rate;
    const auto E = [&](int k) { return std::polar(1.0, -w * k); };
    std::complex<double> low = 0, mean = 0;
    for (int k = 0; k < a; ++k) low += E(k);
    low /= double(a);
    for (int k = h - (b - 1) / 2; k <= h + b / 2; ++k) mean += E(k);
    mean /= double(b);
    const double kb = bass > 100 ? (bass - 100) * 0.06666667 : bass < 100 ? bass / 100.0 - 1 : 0;
    const double g = treble > 100 ? (treble - 100) * 0.05 + 1 : treble / 100.0;
    const std::complex<double> J = E(h);
    const std::complex<double> K = J + kb * low;
    const std::complex<double> Jt = treble != 100 ? mean + g * (J - mean) : J;
    return std::abs((K + Jt) / 2.0);
}

TEST_F(MixerEffects, BassAndTrebleFollowTheFilterResponse) {
    const struct {
        std::int32_t bass, treble;
        double hz;
        int direction;  // +1 louder, -1 quieter, 0 about unchanged
    } cases[] = {
        {200, 100, 50, +1},    {160, 100, 50, +1},    {40, 100, 50, -1},    {0, 100, 50, -1},
        {100, 200, 10000, +1}, {100, 150, 10000, +1}, {100, 40, 10000, -1}, {100, 0, 10000, -1},
        {200, 100, 10000, 0},  {100, 200, 50, 0},     {190, 30, 50, +1},    {190, 30, 10000, -1},
    };
    const auto tone50 = sox_synth(44100, 2, "1 sine 50 vol 0.1");
    const auto tone10k = sox_synth(44100, 2, "1 sine 10000 vol 0.1");
    ASSERT_EQ(tone50.size(), 88200u) << "sox made no signal";
    for (const auto& c : cases) {
        test::mixer_defaults();
        test::mixer_rig rig;
        ASSERT_TRUE(rig.setup({}));
        mixer_set_by_name(&rig.mixer(), "MIX_TONE_BASS", MXS_SET, c.bass);
        mixer_set_by_name(&rig.mixer(), "MIX_TONE_TREBLE", MXS_SET, c.treble);
        ASSERT_TRUE(mixer_is_active("MIX_TONE_BASS"));
        const auto& in = c.hz < 1000 ? tone50 : tone10k;
        const auto out = play(rig, in, 2);
        EXPECT_EQ(rig.mixer().tone.a, 220u);
        EXPECT_EQ(rig.mixer().tone.b, 3u);
        // The latency is hidden: as many frames as went in, in step with the input.
        ASSERT_EQ(out.size() + 110 * 2, in.size()) << "the last half window is still in the ring";
        const auto o = frames_of(out, 4410, 40000, 2);
        const auto i = frames_of(in, 4410, 40000, 2);
        const double got = 20 * std::log10(test::rms(o, 0, 2) / test::rms(i, 0, 2));
        const double want = 20 * std::log10(tone_response(c.bass, c.treble, c.hz, 44100));
        std::printf("bass %3d treble %3d at %5.0f Hz: %+6.2f dB (response %+6.2f dB)\n", c.bass,
                    c.treble, c.hz, got, want);
        EXPECT_NEAR(got, want, 0.25) << c.bass << "/" << c.treble << " at " << c.hz;
        if (c.direction > 0) {
            EXPECT_GT(got, 1.0);
        }
        if (c.direction < 0) {
            EXPECT_LT(got, -1.0);
        }
        if (c.direction == 0) {
            EXPECT_NEAR(got, 0.0, 1.5);
        }
        EXPECT_NEAR(test::rms(o, 1, 2), test::rms(o, 0, 2), 1.0) << "both channels alike";
    }
}

TEST_F(MixerEffects, ToneFilterSwitchesOnAndOffWithoutLosingOrDoublingSamples) {
    // A slow sine: while the filter is neutral (stopping), it passes the samples unchanged.
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({}));
    const auto in = sox_synth(44100, 2, "1 sine 300 vol 0.3");
    ASSERT_FALSE(in.empty());
    std::vector<std::int16_t> out;
    const std::size_t step = 1152 * 2;
    int block = 0;
    for (std::size_t at = 0; at + step <= in.size(); at += step, ++block) {
        if (block == 5) mixer_set_by_name(nullptr, "MIX_TONE_BASS", MXS_SET, 170);
        if (block == 15) mixer_set_by_name(nullptr, "MIX_TONE_BASS", MXS_SET, 100);
        const std::vector<std::int16_t> part(in.begin() + static_cast<std::ptrdiff_t>(at),
                                             in.begin() + static_cast<std::ptrdiff_t>(at + step));
        const auto o = test::s16_values(rig.run(test::s16_bytes(part)));
        if (block == 5) {
            EXPECT_EQ(o.size(), step - 110 * 2) << "the start drops the ring's delay";
        }
        if (block == 15) {
            EXPECT_EQ(o.size(), step + 110 * 2) << "the stop hands the ring out";
        }
        out.insert(out.end(), o.begin(), o.end());
    }
    EXPECT_FALSE(mixer_is_active("MIX_TONE_BASS")) << "the stopped filter deactivated itself";
    const std::size_t whole = std::size_t(block) * step;
    ASSERT_EQ(out.size(), whole);
    // Before the start and from the stopping block on, the samples are the input's, in place.
    for (std::size_t i = 0; i < 5 * step; ++i) ASSERT_EQ(out[i], in[i]) << i;
    for (std::size_t i = 15 * step; i < whole; ++i) ASSERT_EQ(out[i], in[i]) << i;
    // While on, the output is louder by the response and in step with the input.
    const auto on = frames_of(out, 7 * 1152, 14 * 1152, 2);
    const auto ref = frames_of(in, 7 * 1152, 14 * 1152, 2);
    EXPECT_NEAR(test::rms(on, 0, 2) / test::rms(ref, 0, 2), tone_response(170, 100, 300, 44100),
                0.02);
    // Correlation of the filtered against the shifted input peaks at shift 0.
    auto corr = [&](int shift) {
        double s = 0;
        for (std::size_t i = 8 * step; i < 13 * step; i += 2)
            s += double(out[i]) * in[static_cast<std::size_t>(std::int64_t(i) + 2 * shift)];
        return s;
    };
    EXPECT_GT(corr(0), corr(-3));
    EXPECT_GT(corr(0), corr(3));
}

TEST_F(MixerEffects, ToneFilterHandlesTenChannelsAndResetsOnNonFiniteInput) {
    // Stereo in, ten channels out: the filter keeps sums for every channel.
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({.in_channels = 2, .out_channels = 10}));
    mixer_set_by_name(&rig.mixer(), "MIX_TONE_BASS", MXS_SET, 200);
    const auto in = sox_synth(44100, 2, "0.5 sine 50 vol 0.1");
    const auto out = play(rig, in, 2);
    ASSERT_EQ(rig.mixer().tone.bass_sum.size(), 10u);
    const auto o = frames_of(out, 4410, 20000, 10);
    const auto i = frames_of(in, 4410, 20000, 2);
    for (std::uint32_t c = 0; c < 2; ++c)
        EXPECT_NEAR(test::rms(o, c, 10) / test::rms(i, c, 2), tone_response(200, 100, 50, 44100),
                    0.03)
            << "channel " << c;
    for (std::uint32_t c = 2; c < 10; ++c) EXPECT_EQ(test::rms(o, c, 10), 0.0) << "channel " << c;

    // Float input with an infinity: one silent block, then the effect works again.
    for (const char* name : {"MIX_TONE_BASS", "MIX_SURROUND"}) {
        test::mixer_defaults();
        test::mixer_rig fl;
        ASSERT_TRUE(fl.setup({.in_float = true, .out_float = true}));
        mixer_set_by_name(&fl.mixer(), name, MXS_SET, 300);
        ASSERT_TRUE(mixer_is_active(name));
        std::vector<float> blk(2304);
        for (std::size_t k = 0; k < blk.size(); ++k)
            blk[k] = 0.2f * std::sin(0.05f * float(k / 2)) * (k % 2 ? 1.0f : -0.5f);
        fl.run(test::f32_bytes(blk));
        auto bad = blk;
        bad[778] = INFINITY;
        const auto z = test::f32_values(fl.run(test::f32_bytes(bad)));
        ASSERT_FALSE(z.empty()) << name;
        for (float v : z) ASSERT_EQ(v, 0.0f) << name;
        bool any = false;
        for (int b = 0; b < 3; ++b)
            for (float v : test::f32_values(fl.run(test::f32_bytes(blk)))) {
                ASSERT_TRUE(std::isfinite(v)) << name;
                any = any || v != 0.0f;
            }
        EXPECT_TRUE(any) << name;
    }
}

struct card_log {
    static inline std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
    static void write(output_info&, std::uint32_t reg, std::uint32_t value) {
        writes.emplace_back(reg, value);
    }
};

struct eq_log {
    static inline std::vector<std::array<float, EQ_BANDS>> gains;
    static inline std::array<std::uint32_t, EQ_BANDS> centres{};
    static int control(decoder_info&, std::uint32_t code, void* a, void* b, void*, void*, void*) {
        if (code != DECODER_CTL_EQUALISER) return -301;
        std::array<float, EQ_BANDS> g{};
        std::memcpy(g.data(), a, sizeof g);
        gains.push_back(g);
        std::memcpy(centres.data(), b, sizeof centres);
        return 0;
    }
};

TEST_F(MixerEffects, ToneGoesToTheCardTheDecoderOrTheSoftwareFilter) {
    const auto in = test::s16_bytes(test::sine16(1152, 4000, 50, 0));
    // The card does the tone: the values go to its mixer and the filter stays off.
    {
        output_driver drv;
        drv.mixer_write = card_log::write;
        card_log::writes.clear();
        test::mixer_rig rig;
        rig.out.driver = &drv;
        rig.out.set_status(OS_CARD_TONE);
        ASSERT_TRUE(rig.setup({}));
        mixer_set_by_name(&rig.mixer(), "MIX_TONE_BASS", MXS_SET, 160);
        mixer_set_by_name(&rig.mixer(), "MIX_TONE_TREBLE", MXS_SET, 130);
        EXPECT_FALSE(mixer_is_active("MIX_TONE_BASS"));
        EXPECT_FALSE(mixer_is_active("MIX_TONE_TREBLE"));
        EXPECT_EQ(tone_route_now(), TONE_ROUTE_CARD);
        ASSERT_GE(card_log::writes.size(), 2u);
        EXPECT_EQ(card_log::writes[0], (std::pair<std::uint32_t, std::uint32_t>{1, 160}));
        EXPECT_EQ(card_log::writes[1], (std::pair<std::uint32_t, std::uint32_t>{2, 130}));
        const auto out = rig.run(in);
        EXPECT_EQ(out, in) << "the sound passes untouched";
        rig.out.driver = nullptr;
    }
    // A decoder with a control entry gets the ten-band equaliser.
    {
        test::mixer_defaults();
        audio_decoder dec;
        dec.control = eq_log::control;
        eq_log::gains.clear();
        test::mixer_rig rig;
        rig.out.clear_status(OS_CARD_TONE);
        ASSERT_TRUE(rig.setup({}));
        rig.frame().infile->audio_dec = &dec;
        frame_setup_mixer(*rig.ms, rig.out, rig.frame());
        mixer_set_by_name(nullptr, "MIX_TONE_BASS", MXS_SET, 130);
        mixer_set_by_name(nullptr, "MIX_TONE_TREBLE", MXS_SET, 150);
        const auto out = rig.run(in);  // the frame follows the change at its next block
        EXPECT_EQ(tone_route_now(), TONE_ROUTE_DECODER);
        EXPECT_EQ(out, in) << "no software filter besides the decoder's";
        ASSERT_FALSE(eq_log::gains.empty());
        const auto& g = eq_log::gains.back();
        const std::int32_t levels[EQ_BANDS] = {130, 130, 100, 100, 100, 100, 100, 112, 125, 150};
        for (std::size_t b = 0; b < EQ_BANDS; ++b) {
            const double want =
                levels[b] <= 100 ? levels[b] * 0.01 : std::pow(10.0, (levels[b] - 100) * 0.15 / 20);
            EXPECT_NEAR(g[b], want, 1e-5) << "band " << b;
        }
        EXPECT_EQ(eq_log::centres, EQ_CENTRES);
        EXPECT_NEAR(tone_eq_gain(60), 0.6, 1e-12);
        EXPECT_NEAR(20 * std::log10(tone_eq_gain(200)), 15.0, 1e-9);
        // "MixerControl" bit 4 keeps the decoder out: then the software filter works.
        put(cfg::MixerControl, 1 | 0x10);
        mixer_set_by_name(nullptr, "MIX_TONE_BASS", MXS_SET, 136);
        const auto filtered = rig.run(in);
        EXPECT_EQ(tone_route_now(), TONE_ROUTE_SOFTWARE);
        EXPECT_TRUE(mixer_is_active("MIX_TONE_BASS"));
        EXPECT_NE(filtered, in);
        for (float v : eq_log::gains.back()) EXPECT_FLOAT_EQ(v, 1.0f) << "the decoder is flat";
        rig.frame().infile->audio_dec = nullptr;
    }
    // "MixerControl" bit 5: no tone control at all.
    {
        test::mixer_defaults();
        put(cfg::MixerControl, 1 | 0x20);
        test::mixer_rig rig;
        ASSERT_TRUE(rig.setup({}));
        mixer_set_by_name(&rig.mixer(), "MIX_TONE_BASS", MXS_SET, 180);
        EXPECT_EQ(tone_route_now(), TONE_ROUTE_NONE);
        EXPECT_FALSE(mixer_is_active("MIX_TONE_BASS"));
        EXPECT_EQ(rig.run(in), in);
    }
}

TEST_F(MixerEffects, LoudnessSetsItsPresetsAndSwitchesOnByItself) {
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({}));
    mixer_frame* m = &rig.mixer();
    mixer_set_by_name(m, "MIX_TONE_LOUDNESS", MXS_STEP, 1);
    EXPECT_TRUE(mixer_is_active("MIX_TONE_LOUDNESS"));
    EXPECT_EQ(get(cfg::SoundVolume), 230);
    EXPECT_EQ(get(cfg::Surround), 120);
    EXPECT_EQ(get(cfg::SoundcardBass), 130);
    EXPECT_EQ(get(cfg::SoundcardTrbl), 150);
    EXPECT_TRUE(mixer_is_active("MIX_SURROUND"));
    EXPECT_TRUE(mixer_is_active("MIX_TONE_BASS"));
    mixer_set_by_name(m, "MIX_TONE_LOUDNESS", MXS_STEP, 1);
    EXPECT_FALSE(mixer_is_active("MIX_TONE_LOUDNESS"));
    EXPECT_EQ(get(cfg::SoundVolume), 100);
    EXPECT_EQ(get(cfg::Surround), 100);
    EXPECT_EQ(get(cfg::SoundcardBass), 100);
    EXPECT_EQ(get(cfg::SoundcardTrbl), 100);
    EXPECT_FALSE(mixer_is_active("MIX_SURROUND"));
    // Kind 2 while off changes nothing.
    put(cfg::SoundVolume, 90);
    mixer_set_by_name(m, "MIX_TONE_LOUDNESS", MXS_DEFAULT, 0);
    EXPECT_EQ(get(cfg::SoundVolume), 90);
    // Bass and treble at the presets switch it on without a key press; not one of them alone.
    mixer_set_by_name(m, "MIX_TONE_BASS", MXS_SET, 130);
    EXPECT_FALSE(mixer_is_active("MIX_TONE_LOUDNESS"));
    mixer_set_by_name(m, "MIX_TONE_TREBLE", MXS_SET, 150);
    EXPECT_TRUE(mixer_is_active("MIX_TONE_LOUDNESS"));
    EXPECT_EQ(get(cfg::SoundVolume), 90) << "only a switch by key sets the presets";
}

// Mid and side of a stereo stream, per frame.
void mid_side(const std::vector<std::int16_t>& v, std::vector<double>& mid,
              std::vector<double>& side) {
    mid.clear();
    side.clear();
    for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
        mid.push_back((double(v[i]) + v[i + 1]) / 2);
        side.push_back((double(v[i]) - v[i + 1]) / 2);
    }
}
double rms_of(const std::vector<double>& v, std::size_t from, std::size_t to) {
    double s = 0;
    for (std::size_t i = from; i < to; ++i) s += v[i] * v[i];
    return std::sqrt(s / double(to - from));
}

TEST_F(MixerEffects, SurroundNarrowsAndWidensTheSideSignal) {
    EXPECT_EQ(surround_delay_frames(110, 44100), 176u);
    EXPECT_EQ(surround_delay_frames(500, 44100), 1014u);
    EXPECT_EQ(surround_delay_frames(200, 44100), 573u);  // (200 - 100) / 10 + 3 = 13 ms
    EXPECT_EQ(surround_delay_frames(500, 1000000), SURROUND_DELAY_MAX);

    // Narrowing: d = (L - R) x surround x 0.005, so at 10 the new half difference is 0.05 of
    // L - R: the side (L - R) / 2 scales by surround / 100 and the mid signal stays.
    const auto in = sox_synth(44100, 2, "0.5 sine 440 sine 660 vol 0.4");
    ASSERT_FALSE(in.empty());
    std::vector<double> mid_in, side_in;
    mid_side(in, mid_in, side_in);
    for (std::int32_t s : {10, 50, 90}) {
        test::mixer_defaults();
        test::mixer_rig rig;
        ASSERT_TRUE(rig.setup({}));
        mixer_set_by_name(&rig.mixer(), "MIX_SURROUND", MXS_SET, s);
        ASSERT_TRUE(mixer_is_active("MIX_SURROUND"));
        const auto out = play(rig, in, 2);
        std::vector<double> mid, side;
        mid_side(out, mid, side);
        ASSERT_EQ(mid.size(), mid_in.size());
        for (std::size_t i = 0; i < mid.size(); ++i) {
            ASSERT_NEAR(mid[i], mid_in[i], 1.0) << s << " frame " << i;
            ASSERT_NEAR(side[i], side_in[i] * s / 100.0, 1.0) << s << " frame " << i;
        }
    }

    // Widening on a mono signal: the mid stays, and the side is the delayed, high-passed
    // mid of the text: X = s x 0.005 x (x - x') / 2 delayed, minus its mean over 64 frames.
    const auto mono = sox_synth(44100, 2, "1 sine 1000 vol 0.3");
    for (const auto& c : {std::pair{200, 1000.0}, std::pair{500, 1000.0}, std::pair{300, 5000.0}}) {
        test::mixer_defaults();
        test::mixer_rig rig;
        ASSERT_TRUE(rig.setup({}));
        mixer_set_by_name(&rig.mixer(), "MIX_SURROUND", MXS_SET, c.first);
        const auto tone = c.second == 1000.0 ? mono : sox_synth(44100, 2, "1 sine 5000 vol 0.3");
        const auto out = play(rig, tone, 2);
        std::vector<double> mid, side, mid0, side0;
        mid_side(out, mid, side);
        mid_side(tone, mid0, side0);
        for (std::size_t i = 0; i < mid.size(); ++i) ASSERT_NEAR(mid[i], mid0[i], 1.0) << i;
        const double w = 2 * M_PI * c.second / 44100;
        std::complex<double> mean = 0;
        for (int k = 0; k < 64; ++k) mean += std::polar(1.0, -w * k);
        mean /= 64.0;
        const double want =
            c.first * 0.005 * std::sin(w / 2) * std::abs(std::polar(1.0, -32 * w) - mean);
        const double got = rms_of(side, 4000, 40000) / rms_of(mid0, 4000, 40000);
        std::printf("surround %d at %.0f Hz: side/mid %.4f (response %.4f)\n", c.first, c.second,
                    got, want);
        EXPECT_NEAR(got, want, want * 0.02 + 0.001);
    }

    // An impulse: the side answers first after the delay, with -M/64, then +M after 32 more.
    test::mixer_defaults();
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({.in_float = true, .out_float = true}));
    mixer_set_by_name(&rig.mixer(), "MIX_SURROUND", MXS_SET, 200);
    std::vector<float> imp(2304 * 2, 0.0f);
    imp[2 * 100] = imp[2 * 100 + 1] = 0.5f;  // frame 100, both channels
    std::vector<float> out;
    for (int b = 0; b < 2; ++b) {
        const std::vector<float> part(imp.begin() + b * 2304, imp.begin() + (b + 1) * 2304);
        const auto o = test::f32_values(rig.run(test::f32_bytes(part)));
        out.insert(out.end(), o.begin(), o.end());
    }
    const std::size_t delay = surround_delay_frames(200, 44100);
    // F = 2 x 0.5 x 200 x 0.0025 = 0.5 (full scale units), written as (F - F') / 2.
    const double M = 0.5 * 0.5;
    for (std::size_t f = 0; f < 100 + delay; ++f) ASSERT_EQ(out[2 * f], out[2 * f + 1]) << f;
    const auto side = [&](std::size_t f) { return (out[2 * f] - out[2 * f + 1]) / 2; };
    EXPECT_NEAR(side(100 + delay), -M / 64, 1e-6);
    EXPECT_NEAR(side(100 + delay + 1), 0.0, 1e-6);  // -M enters: the mean is back at 0
    // 32 frames later the pair itself; the mean over 64 frames holds +M and -M: zero.
    EXPECT_NEAR(side(100 + delay + 32), M, 1e-6);
    EXPECT_NEAR(side(100 + delay + 33), -M, 1e-6);
}

}  // namespace
}  // namespace korvane
