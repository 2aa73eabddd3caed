// Level processing measured on the mixer's output blocks, partly with sox's own statistics.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/seek.h"
#include "mixer/levels.h"
#include "mixer/mixer_rig.h"

namespace korvane {
namespace {

// Drives sine, noise and square blocks through a rig and compares the resulting levels with values
// worked out from the input. Settings are shared by the whole process, so the fixture restores
// them around each test, and a test that measures several cases resets them itself. Results are
// read from three places: the output bytes, the mixer's float buffer before conversion, and the
// display's level slots. For the limiter, sox measures the output as well, so that test needs the
// sox program.
class MixerLevel : public test::MixerTest {};

// sox's "stats" of a raw 16-bit stereo stream, by row name (first column).
std::map<std::string, double> sox_stats(const std::vector<std::int16_t>& pcm) {
    // The directory lives until the function returns, so sox has to finish before then. The inner
    // block closes the stream first, which flushes the samples to disk before sox opens the file.
    test::temp_dir dir("mixer");
    const std::string file = dir.path + "/out.raw";
    {
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(pcm.data()),
                static_cast<std::streamsize>(pcm.size() * 2));
    }
    // Raw data has no header, so rate, encoding, width and channel count are spelled out. sox
    // prints its statistics on stderr, which the redirection sends into the pipe.
    const std::string cmd = "sox -t raw -r 44100 -e signed -b 16 -c 2 '" + file + "' -n stats 2>&1";
    std::map<std::string, double> rows;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) {
            std::string s(line);
            // Rows are "Name words   overall left right"; the number starts the first column.
            const auto pos = s.find_first_of("-0123456789", s.find_first_not_of(' '));
            // The name ends at the first double space, because names contain single spaces
            // themselves: "Pk lev dB   -3.01  -3.01" gives the name "Pk lev dB" and the value
            // -3.01. Lines without a double space or a number are skipped, so callers check with
            // count() before reading a row.
            std::size_t cut = s.find("  ");
            if (cut == std::string::npos || pos == std::string::npos) continue;
            const std::string name = s.substr(0, cut);
            std::istringstream in(s.substr(cut));
            double v;
            if (in >> v) rows[name] = v;
        }
        pclose(p);
    }
    return rows;
}

// Takes a ratio of amplitudes, not of powers, hence the factor 20: a ratio of 0.5 gives -6.02 dB.
double db(double ratio) {
    return 20 * std::log10(ratio);
}

// Pseudo-random samples reveal any rounding that a smooth signal might hide. The two extremes are
// set by hand because the generator need not produce them. Besides equal output, the converted
// flag must stay false, which shows that the float path was not taken.
TEST_F(MixerLevel, NeutralChainIsBitExactWithoutFloat) {
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({}));
    std::vector<std::int16_t> in(2304);
    std::uint32_t seed = 12345;
    for (auto& s : in) {
        seed = seed * 1103515245 + 12345;
        s = static_cast<std::int16_t>(seed >> 16);
    }
    in[0] = -32768;
    in[1] = 32767;
    EXPECT_EQ(test::s16_values(rig.run(test::s16_bytes(in))), in);
    EXPECT_FALSE(rig.mixer().converted);
}

// The expected figures are plain gain factors: balance 99 leaves 1/100 of the left side (-40 dB),
// balance 50 leaves half (-6.02 dB), and the held mute leaves 1/8 on both sides (-18.06 dB). A
// positive balance lowers the left channel, a negative one the right.
TEST_F(MixerLevel, BalanceAndMuteAttenuateByTheExpectedDecibels) {
    const auto in = test::sine16(1152, 16000, 1000, 0);
    // One reference serves both sides, since sine16 writes the same value to each channel.
    const double ref = test::rms(in, 0, 2);
    struct level_case {
        const char* what;
        std::int32_t balance;
        bool held_mute;
        double left_db, right_db;
    } cases[] = {
        {"balance -99", -99, false, 0.0, -40.0},
        {"balance 99", 99, false, -40.0, 0.0},
        {"balance 50", 50, false, -6.02, 0.0},
        {"held mute", 0, true, -18.06, -18.06},
    };
    for (const auto& c : cases) {
        // Without this reset the balance of the previous case would carry over into the next.
        test::mixer_defaults();
        test::mixer_rig rig;
        ASSERT_TRUE(rig.setup({}));
        mixer_set_by_name(&rig.mixer(), "MIX_BALANCE", MXS_SET, c.balance);
        if (c.held_mute) mixer_set_by_name(&rig.mixer(), "MIX_MUTE", MXS_STEP, MUTE_HELD);
        const auto out = test::s16_values(rig.run(test::s16_bytes(in)));
        EXPECT_NEAR(db(test::rms(out, 0, 2) / ref), c.left_db, 0.1) << c.what;
        EXPECT_NEAR(db(test::rms(out, 1, 2) / ref), c.right_db, 0.1) << c.what;
        if (c.held_mute) {
            // The same key toggles the held mute, so the chain is neutral again and the output can
            // be compared sample for sample.
            mixer_set_by_name(&rig.mixer(), "MIX_MUTE", MXS_STEP, MUTE_HELD);
            EXPECT_EQ(test::s16_values(rig.run(test::s16_bytes(in))), in)
                << "a second press restores";
        }
    }
}

// A full-scale 997 Hz sine at volume 200 for a second or so, through 16-bit output.
std::vector<std::int16_t> loud_sine(test::mixer_rig& rig, int blocks,
                                    std::vector<float>* peaks = nullptr) {
    std::vector<std::int16_t> all;
    for (int b = 0; b < blocks; ++b) {
        // Starting each block at frame 1152 x b continues the phase of the one before, so no jump
        // at the block edges adds peaks of its own.
        const auto in = test::sine16(1152, 32767, 997, std::uint64_t{1152} * b);
        const auto out = test::s16_values(rig.run(test::s16_bytes(in)));
        if (peaks) {
            float p = 0;
            // The float buffer still holds the block after run() returns, before the next one
            // overwrites it. The 2304 values are 1152 frames of two channels.
            const auto& fb = rig.mixer().fbuf;
            for (std::size_t i = 0; i < 2304; ++i) p = std::max(p, std::fabs(fb[i]));
            peaks->push_back(p);
        }
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

// Checks the limiter in three steps: loud input must stay within full scale without being
// flattened, the gain must then recover slowly, and the same input with the limiter off must clip.
// The last step proves that the flat factor can tell the two cases apart.
TEST_F(MixerLevel, LimiterKeepsAFullScaleSineAtVolume200BelowClipping) {
    put(cfg::MixerControl, 1);
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({}));
    mixer_set_by_name(&rig.mixer(), "MIX_VOLUME", MXS_SET, 200);
    EXPECT_TRUE(mixer_is_active("MIX_LIMITER"));
    std::vector<float> peaks;
    const auto out = loud_sine(rig, 40, &peaks);
    // Inside the mixer, before the conversion's clipping: the peaks stay at full scale.
    for (std::size_t b = 1; b < peaks.size(); ++b) EXPECT_LE(peaks[b], 32768.5f) << "block " << b;
    const auto st = sox_stats(out);
    ASSERT_TRUE(st.count("Pk lev dB")) << "sox stats gave nothing";
    std::printf("limiter: Pk lev %.2f dB, RMS lev %.2f dB, flat factor %.2f\n", st.at("Pk lev dB"),
                st.count("RMS lev dB") ? st.at("RMS lev dB") : 0.0,
                st.count("Flat factor") ? st.at("Flat factor") : -1.0);
    EXPECT_LE(st.at("Pk lev dB"), 0.0);
    EXPECT_GT(st.at("Pk lev dB"), -0.5) << "the limiter does not throw the level away";
    ASSERT_TRUE(st.count("Flat factor"));
    EXPECT_EQ(st.at("Flat factor"), 0.0) << "no clipped flat runs";

    // After the loud part the gain climbs back to 200 % only over many blocks.
    std::vector<double> ratio;
    // An amplitude of 1000 doubled is far below full scale, so only the gain left over from the
    // loud part holds the ratio down. It starts below 1.2 and approaches 2.0, the set 200 %.
    for (int b = 0; b < 120; ++b) {
        const auto in = test::sine16(1152, 1000, 440, std::uint64_t{1152} * b);
        const auto o = test::s16_values(rig.run(test::s16_bytes(in)));
        ratio.push_back(test::rms(o, 0, 2) / test::rms(in, 0, 2));
    }
    std::printf("limiter recovery: x%.2f, x%.2f, x%.2f, x%.2f after 1, 10, 30, 120 blocks\n",
                ratio[0], ratio[9], ratio[29], ratio[119]);
    EXPECT_LT(ratio[0], 1.2);
    EXPECT_LT(ratio[9], ratio[29]);
    EXPECT_GT(ratio[119], 1.9);
    EXPECT_LE(ratio[119], 2.001);

    // The same without the limiter clips: the measurement sees the difference.
    test::mixer_defaults();
    // With the control off, the doubled sine would reach about 65534, so its tops are cut flat at
    // the 16-bit limit. Those runs of equal samples raise the flat factor above 5.
    put(cfg::MixerControl, 0);
    test::mixer_rig plain;
    ASSERT_TRUE(plain.setup({}));
    mixer_set_by_name(&plain.mixer(), "MIX_VOLUME", MXS_SET, 200);
    EXPECT_FALSE(mixer_is_active("MIX_LIMITER"));
    const auto st2 = sox_stats(loud_sine(plain, 40));
    ASSERT_TRUE(st2.count("Flat factor"));
    EXPECT_GT(st2.at("Flat factor"), 5.0);
}

TEST_F(MixerLevel, LimiterTablesHoldBlocksLongerThanPlanned) {
    // A block far longer than the frame's buffer with a sign change at every sample: more
    // half-waves than the segment table has room for.
    test::mixer_rig rig;
    // The block counts frames, so two channels make the 120000 samples filled in below.
    ASSERT_TRUE(rig.setup({.block = 60000}));
    mixer_set_by_name(&rig.mixer(), "MIX_VOLUME", MXS_SET, 300);
    ASSERT_TRUE(mixer_is_active("MIX_LIMITER"));
    std::vector<std::int16_t> in(120000);
    // i / 2 is the frame number, so both channels hold 30000 in even frames and -30000 in odd
    // ones. At volume 300 that asks for 90000, which forces the limiter to act on each half-wave.
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::int16_t>((i / 2) % 2 ? -30000 : 30000);
    // The output of the first block is dropped; the peak is measured on the second.
    rig.run(test::s16_bytes(in));
    const auto out = test::s16_values(rig.run(test::s16_bytes(in)));
    ASSERT_EQ(out.size(), in.size());
    float p = 0;
    for (std::size_t i = 0; i < in.size(); ++i) p = std::max(p, std::fabs(rig.mixer().fbuf[i]));
    EXPECT_LE(p, 32768.5f);
}

// Very quiet input drives the volume up from 100, and the setting itself is read after each block
// because the function writes its result back there. Silent blocks are mixed in to show that they
// do not push it past 400.
TEST_F(MixerLevel, AutomaticVolumeRisesOnQuietInputButNeverAbove400) {
    put(cfg::AutoVolume, 1);
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({}));
    mixer_check_by_name(&rig.mixer(), "MIX_AUTOVOLUME");
    ASSERT_TRUE(mixer_is_active("MIX_AUTOVOLUME"));
    std::int32_t highest = 0;
    for (int b = 0; b < 3000; ++b) {
        // Mostly very quiet, with an all-silent block now and then.
        const double amp = b % 7 == 3 ? 0.0 : 600.0;
        rig.run(test::s16_bytes(test::sine16(1152, amp, 440, std::uint64_t{1152} * b)));
        highest = std::max(highest, get(cfg::SoundVolume));
        ASSERT_LE(get(cfg::SoundVolume), 400) << "block " << b;
    }
    std::printf("automatic volume after 3000 quiet blocks: %d%%\n", get(cfg::SoundVolume));
    EXPECT_GT(highest, 150);

    // Loud peaks lower the volume by 1 % per block.
    const std::int32_t before = get(cfg::SoundVolume);
    // Five loud blocks must take off exactly five percentage points, which pins the rate of the
    // fall and not just its direction.
    for (int b = 0; b < 5; ++b) rig.run(test::s16_bytes(test::sine16(1152, 30000, 440, 0)));
    EXPECT_EQ(get(cfg::SoundVolume), before - 5);
}

TEST_F(MixerLevel, TheDisplaysMeterGetsTheFinishedBlock) {
    put(cfg::Displaymode, 2);
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({.out_float = true}));
    mixer_set_by_name(&rig.mixer(), "MIX_BALANCE", MXS_SET, 50);
    rig.run(test::s16_bytes(test::sine16(1152, 16000, 1000, 0)));
    const level_values shown = the_level_board().read().levels;
    // Mean absolute level x 32: 2/pi of the amplitude, the left side at half volume.
    EXPECT_NEAR(double(shown.level[1]), 16000 * 2 / M_PI * 32, 16000 * 32 * 0.01);
    EXPECT_NEAR(double(shown.level[0]), 8000 * 2 / M_PI * 32, 8000 * 32 * 0.01);
}

// Whatever the card's format, a neutral chain shows the meter the levels of the input itself:
// the 16-bit copy for the meter gives back every sample, the extremes included.
TEST_F(MixerLevel, TheMeterShowsTheInputsLevelsInEveryOutputFormat) {
    put(cfg::Displaymode, 2);
    std::vector<std::int16_t> block = test::sine16(1152, 20000, 440, 0);
    block[0] = -32768;
    block[1] = 32767;
    block[7] = -32767;
    const level_values want = meter_compute(block, 2);
    struct out_format {
        const char* label;
        std::uint32_t bytes;
        bool is_float;
    };
    for (const out_format& f : {out_format{"16-bit", 2, false}, out_format{"24-bit", 3, false},
                                out_format{"32-bit", 4, false}, out_format{"float", 4, true}}) {
        SCOPED_TRACE(f.label);
        test::mixer_rig rig;
        ASSERT_TRUE(rig.setup({.out_bytes = f.bytes, .out_float = f.is_float}));
        the_level_board().publish_levels(level_values{});
        rig.run(test::s16_bytes(block));
        EXPECT_EQ(the_level_board().read().levels.level[0], want.level[0]);
        EXPECT_EQ(the_level_board().read().levels.level[1], want.level[1]);
        EXPECT_EQ(rig.mixer().meter_left, want.level[0]);
        EXPECT_EQ(rig.mixer().meter_right, want.level[1]);
    }
}

// With the meter hidden, the silence detector still gets its levels, and the display's slot is
// left alone.
TEST_F(MixerLevel, AHiddenMeterFeedsOnlyTheSilenceDetector) {
    put(cfg::Displaymode, 0);
    put(cfg::SoundLimitVol, 5);
    const std::vector<std::int16_t> block = test::sine16(1152, 12000, 440, 0);
    const level_values want = meter_compute(block, 2);
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({.out_float = true}));
    the_level_board().publish_levels(level_values{});
    rig.run(test::s16_bytes(block));
    EXPECT_EQ(rig.mixer().meter_left, want.level[0]);
    EXPECT_EQ(rig.mixer().meter_right, want.level[1]);
    EXPECT_EQ(the_level_board().read().levels.level[0], 0u);
    EXPECT_EQ(the_level_board().read().levels.level[1], 0u);
}

// The analyser's transform runs only while a display shows the bands; the display mode's
// analyser bits alone (the plain console form keeps them from the file) are not enough.
TEST_F(MixerLevel, TheAnalyserIsComputedOnlyWhileShown) {
    put(cfg::Displaymode, 0x7E);
    const auto block = test::s16_bytes(test::sine16(1152, 16000, 1000, 0));
    const struct {
        const char* label;
        bool shown;
    } cases[] = {{"no display shows it", false}, {"the full screen shows it", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::mixer_rig rig;
        ASSERT_TRUE(rig.setup({}));
        the_level_board().publish_bands(band_values{});
        analyser_set_shown(c.shown);
        const std::uint64_t before = analyser_blocks();
        for (int b = 0; b < 3; ++b) rig.run(block);
        analyser_set_shown(false);
        EXPECT_EQ(analyser_blocks() - before, c.shown ? 3u : 0u);
        std::uint64_t sum = 0;
        for (const std::uint32_t b : the_level_board().read().bands.band) sum += b;
        EXPECT_EQ(sum != 0, c.shown);
    }
}

// The silence detector only reports; the playback cycle's follow-up turns the report into the
// song change (or moves the crossfade point) on its own thread, at the same block as ever.
TEST_F(MixerLevel, SilenceNearTheEndAsksForTheNextSong) {
    put(cfg::SoundLimitVol, 5);
    put(cfg::SoundLimitLen, 23);
    put(cfg::SoundLimitBeg, 400);
    const auto quiet = test::s16_bytes(test::sine16(1152, 5, 440, 0));  // mean level about 3
    const auto loud = test::s16_bytes(test::sine16(1152, 20000, 440, 0));
    struct Case {
        const char* label;
        bool use_crossfade;
        std::int32_t limit;          // the crossfade's quiet limit
        int state;                   // the crossfade state the cycle is in
        std::int32_t next;           // change request expected at the end
        std::int32_t fade_start;     // fade-out start expected at the end (-1 unchanged)
        std::uint32_t report_after;  // quiet blocks before the first report (0 never)
    };
    const Case cases[] = {
        {"no crossfade: the next song", false, 0, XF_NONE, CR_NEXT, -1, 24},
        {"crossfade: its point moves here", true, 0, XF_NONE, CR_NONE, 923, 24},
        {"crossfade limit: the fade-out starts early", true, 5, XF_NONE, CR_NONE, 946, 47},
        {"crossfade limit while one runs: the near end counts", true, 5, XF_FADE_OUT, CR_NONE, 923,
         24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::mixer_rig rig;
        ASSERT_TRUE(rig.setup({}));
        rig.cf.use_crossfade = c.use_crossfade;
        rig.cf.limit = c.limit;
        rig.cf.fade_out_start = -1;
        rig.ms->crossfade_state.store(c.state);
        crossfader_publish(rig.ms->mixer, crossfade_view_of(rig.cf, c.state));
        crossfade_publish_config(*rig.ms);
        play_frame& fr = rig.frame();
        fr.index_start = 0;
        fr.index_end = 1000;
        // Far from the end silence is only counted, and a loud block resets the count.
        fr.frame_num = 100;
        for (int b = 0; b < 30; ++b) rig.run(quiet);
        if (c.limit == 0 || c.state != XF_NONE) {
            follow_mixer_reports(*rig.ms);
            EXPECT_EQ(rig.ms->change_request.load(), CR_NONE);
            EXPECT_EQ(rig.cf.fade_out_start, -1);
        }
        fr.frame_num = 900;
        rig.run(loud);
        follow_mixer_reports(*rig.ms);
        rig.cf.fade_out_start = -1;
        rig.ms->change_request.store(CR_NONE);
        std::uint32_t first_report = 0;
        for (std::uint32_t b = 1; b <= 50; ++b) {
            fr.frame_num = 899 + b;
            rig.run(quiet);
            follow_mixer_reports(*rig.ms);
            const bool acted =
                rig.ms->change_request.load() != CR_NONE || rig.cf.fade_out_start != -1;
            if (acted) {
                first_report = b;
                break;
            }
        }
        EXPECT_EQ(first_report, c.report_after);
        EXPECT_EQ(rig.ms->change_request.load(), c.next);
        EXPECT_EQ(rig.cf.fade_out_start, c.fade_start);
    }
}

// A report the mixer made for a song the cycle has left is no news for the next one.
TEST_F(MixerLevel, AReportDiesWithTheSongItWasAbout) {
    put(cfg::SoundLimitVol, 5);
    put(cfg::SoundLimitLen, 0);
    put(cfg::SoundLimitBeg, 400);
    test::mixer_rig rig;
    ASSERT_TRUE(rig.setup({}));
    play_frame& fr = rig.frame();
    fr.index_end = 1000;
    fr.frame_num = 990;
    rig.run(test::s16_bytes(test::sine16(1152, 5, 440, 0)));
    EXPECT_NE(rig.ms->mixer.reports.load(), 0u);
    ASSERT_TRUE(frame_setup_mixer(*rig.ms, rig.out, fr));  // the next song is set up
    follow_mixer_reports(*rig.ms);
    EXPECT_EQ(rig.ms->change_request.load(), CR_NONE);
}

}  // namespace
}  // namespace korvane
