// The command line: every built-in option sets what it names; arguments are consumed only
// when they do not start with "-"; start arguments and the WAV target.
#include "config/cmdline.h"

#include <gtest/gtest.h>

#include <set>

#include "config/config.h"
#include "config/text_util.h"
#include "config/timed_run.h"
#include "config_test_util.h"

namespace korvane {
namespace {

using namespace cfg;

// Loads the settings with just the program name on the command line, so a case starts from the
// defaults and not from what the case before it set. Expected values rest on this: the row for
// "-sv" with "-80" expects 100, the volume as it was before the option.
void fresh() {
    const char* argv[] = {"korvane"};
    config_init(1, argv, config_core{});
}

// The words are passed on as argv has them, program name first. config_check is not run here, so
// the tests see the values as the options left them: "-psp 66" reads 66 after this call but 50 in
// ConsistencyPass.
cmdline_result parse(std::vector<std::string> args) {
    fresh();
    args.insert(args.begin(), "korvane");
    return cmdline_apply(args);
}

// One row checks one setting, so an option that changes two needs two rows, as "-pslf" does for
// StartFastlist and StartFlags. The pointer leads to the live setting, which has to be read after
// the parse.
struct num_case {
    std::vector<std::string> args;
    setting_int* var;
    std::int32_t expect;
};

TEST(Cmdline, EveryNumberOption) {
    // Bit 31 set is outside the positive int32 range. Without the cast, the braced row that uses
    // it would be a narrowing conversion and would not compile.
    const std::int32_t b31 = static_cast<std::int32_t>(0x80000000u);
    // Times are packed by parts: "-pst 1:02.5" is 1 << 16 for the minute, 2 << 8 for the seconds
    // and 50 hundredths, 66098 in sum. A lone number means seconds for "-pct" (10 << 8) but hours
    // for "-xtl" (1 << 16). Options given together can replace each other's bits: "-bl" alone
    // leaves Prebuffertype at 0x44, "-bl -bp" at 0x42.
    const num_case cases[] = {
        {{"-@i"}, &StartFlags, SF_PLAYLIST | SF_TAG_LIST},
        {{"-@s", "l.m3u"}, &ExitListType, EL_M3U},
        {{"-@sx"}, &ExitListType, EL_MXU},
        {{"-@sw"}, &ExitListType, EL_M3U_EXT},
        {{"-@SC"}, &ExitListType, EL_CUE},
        {{"-t"}, &Outmode, 2 | 1},
        {{"-o"}, &Outmode, 2 | 4},
        {{"-of", "48000"}, &SoundcardFreq, 48000},
        {{"-oc", "6"}, &SoundcardChan, 6},
        {{"-ob", "24"}, &SoundcardBits, 24},
        {{"-obs"}, &Outmode, 0x12},
        {{"-obf"}, &Outmode, 0x22},
        {{"-oni"}, &Outmode, 0x42},
        {{"-oat"}, &OutputFlags, 0x100},
        {{"-db"}, &PlayListCntrl, 2},
        {{"-db2"}, &PlayListCntrl, 4},
        {{"-ds", "cde"}, &StartFlags, SF_DRIVE_SCAN},
        {{"-drfc", "3"}, &FtpDriveCntrl, 3},
        {{"-bn"}, &Prebuffertype, 0},
        {{"-bs"}, &Prebuffertype, 1},
        {{"-bl", "-bp"}, &Prebuffertype, 0x42},
        {{"-bn", "-bb"}, &Prebuffertype, 0x62},
        {{"-bn", "-bpn"}, &Prebuffertype, 0x52},
        {{"-bl"}, &Prebuffertype, 0x44},
        {{"-bni"}, &Intsoundcfg, 4},
        {{"-bn8"}, &Intsoundcfg, 8},
        {{"-bpb", "77"}, &Bufferblocks, 77},
        {{"-bpm", "5"}, &BufferMB, 5},
        {{"-bn", "-bbm", "3"}, &Prebuffertype, 0x62},
        {{"-bbm", "3"}, &BackBufferMB, 3},
        {{"-f0"}, &Displaymode, 0},
        {{"-ff"}, &Displaymode, 1},
        {{"-fl"}, &Displaymode, 2},
        {{"-fe"}, &Displaymode, 126 & ~0x10},
        {{"-fs"}, &Displaymode, 126 & ~0x40},
        {{"-f0", "-v"}, &Displaymode, 4},
        {{"-ebs", "40"}, &EditSideBordr, 40},
        {{"-inl"}, &Preloadinfo, 0},
        {{"-irl"}, &Preloadinfo, 1},
        {{"-ipl"}, &Preloadinfo, 2},
        {{"-inl", "-idl"}, &Preloadinfo, 3},
        {{"-ihl"}, &Preloadinfo, 4},
        {{"-in"}, &LoadID3tag, 0},
        {{"-inf"}, &LoadID3tag, 5},
        {{"-io", "3"}, &ID3ordertype, 3},
        {{"-io2", "4"}, &ID3ordertype2, 4},
        {{"-io3", "5"}, &ID3ordertype3, 5},
        {{"-io4", "6"}, &ID3ordertype4, 6},
        {{"-iod"}, &SortControl, 1},
        {{"-il"}, &PlayListCntrl, 8},
        {{"-ig", "list"}, &PlayListCntrl, b31},
        {{"-is"}, &InfoListMode, 1},
        {{"-ist", "9"}, &InfoListCntrl, 9},
        {{"-iw"}, &InfoListMode, 2},
        {{"-scd", "2"}, &SoundcardDevice, 2},
        {{"-scc", "7"}, &SoundcardCfg, 7},
        {{"-sct", "OSS"}, &OutputFlags, OF_TEST_DRIVER},
        {{"-ddma"}, &OutputFlags, OF_DIRECT},
        {{"-scm"}, &OutputFlags, OF_MIDI},
        {{"-scv", "60"}, &SoundcardVol, 60},
        {{"-scvom", "1"}, &SoundcardMixLevel[0], 1},
        {{"-scvop", "2"}, &SoundcardMixLevel[1], 2},
        {{"-scvoh", "3"}, &SoundcardMixLevel[2], 3},
        {{"-scvos", "4"}, &SoundcardMixLevel[3], 4},
        {{"-scvim", "5"}, &SoundcardMixLevel[4], 5},
        {{"-scvil", "6"}, &SoundcardMixLevel[5], 6},
        {{"-scvic", "7"}, &SoundcardMixLevel[6], 7},
        {{"-scvia", "8"}, &SoundcardMixLevel[7], 8},
        {{"-sctr", "150"}, &SoundcardTrbl, 150},
        {{"-scbs", "50"}, &SoundcardBass, 50},
        {{"-cl"}, &ChannelMode, 0},
        {{"-cm"}, &ChannelMode, 2},
        {{"-csa", "12"}, &DecoderStartValue, 12},
        {{"-sl", "9"}, &SoundLimitVol, 9},
        {{"-sv", "80"}, &SoundVolume, 80},
        {{"-sv", "-80"}, &SoundVolume, 100},  // "-80" is no argument: nothing set
        {{"-sva"}, &AutoVolume, 1},
        {{"-sr", "200"}, &Surround, 200},
        {{"-sp", "90"}, &Speed, 90},
        {{"-mxlo", "20"}, &MixerLimiterOut, 20},
        {{"-mxmd", "2"}, &MixerMode, 2},
        {{"-psu", "18"}, &StartupTypeOverride, 18},
        {{"-pss", "4"}, &StartSong, 4},
        {{"-pss"}, &PlayControl, 0x20},
        {{"-psf", "1000"}, &StartFrame, 1000},
        {{"-pst", "1:02.5"}, &StartTime, (1 << 16) + (2 << 8) + 50},
        {{"-pst", "1:256"}, &StartTime, 0},  // refused, not wrapped
        {{"-psp", "66"}, &StartPercent, 66},
        {{"-pcs", "3"}, &PlaySongCount, 3},
        {{"-pcf", "500"}, &PlayCount, 500},
        {{"-pct", "10"}, &CountTime, 10 << 8},
        {{"-pcp", "25"}, &CountPercent, 25},
        {{"-pef", "900"}, &EndFrame, 900},
        {{"-pet", "2:00"}, &EndTime, 2 << 16},
        {{"-pslf", "2"}, &StartFastlist, 2},
        {{"-pslf", "2"}, &StartFlags, SF_FASTLIST},
        {{"-ppa"}, &PlayControl, 1},
        {{"-ppn"}, &PlayControl, 4},
        {{"-phs"}, &PlayControl, 0x22},
        {{"-phsh"}, &PlayControl, 0x2a},
        {{"-prn"}, &PlayRandom, 1},
        {{"-prn2"}, &PlayRandom, 2},
        {{"-pre"}, &PlayReplay, 2},
        {{"-pre1"}, &PlayReplay, 1},
        {{"-cf"}, &UseCrossfade, 1},
        {{"-cft", "3"}, &CFtype, 3},
        {{"-cfo", "300"}, &CFoutlength, 300},
        {{"-cfp", "100"}, &CFpoint, 100},
        {{"-cfi", "150"}, &CFinlength, 150},
        {{"-cfl", "5"}, &CFlimit, 5},
        {{"-xs"}, &Intsoundcfg, 0x10},
        {{"-xr"}, &Intsoundcfg, 0x2},
        {{"-xas"}, &ProgramCntrl, 0x2},
        {{"-xce"}, &ProgramCntrl, 0x1},
        {{"-xts", "7:30"}, &TimedStart, (7 << 16) + (30 << 8)},
        {{"-xtl", "1"}, &TimedLength, 1 << 16},
        {{"-xte", "23:59:59"}, &TimedEnd, (23 << 16) + (59 << 8) + 59},
        {{"-xte", "300"}, &TimedEnd, -1},  // refused
        {{"-xel"}, &PlayControl, 0x200},
        {{"-vpt", "60"}, &ScreenSaverDelay, 60},
        {{"-vom", "1f"}, &VideoOutMode, 0x1F},
        {{"-vox", "640"}, &VideoOutWidth, 640},
        {{"-voy", "480"}, &VideoOutHeight, 480},
        {{"-vob", "16"}, &VideoOutBits, 16},
        {{"-volm"}, &ConfigActions, CA_LIST_VIDEO_MODES},
        {{"-dlls"}, &ConfigActions, CA_LIST_MODULES},
        {{"-?"}, &ConfigActions, CA_USAGE},
        {{"-h"}, &ConfigActions, CA_USAGE},
    };
    // Option names that some row has used, without the leading dash; the check against the
    // built-in table at the end of the test reads it.
    std::set<std::string> covered;
    for (const num_case& c : cases) {
        parse(c.args);
        EXPECT_EQ(get(*c.var), c.expect) << c.args[0] << ' ' << c.args.back();
        // Every word with a dash counts, not just the first, because rows such as "-bl", "-bp"
        // exercise two options. A refused value like "-80" gets in as "80", which matters only if
        // an option had that name.
        for (const std::string& a : c.args)
            if (a[0] == '-') covered.insert(std::string(a.substr(1)));
    }
    // Text settings are plain strings, read through the pointer and not through get().
    struct text_case {
        std::vector<std::string> args;
        std::string* var;
        std::string expect;
    };
    // The last row is the refusal case: "-t" starts with a dash, so "-scs" does not take it as the
    // card name and SoundcardName stays at AUTO.
    const text_case texts[] = {
        {{"-@", "a.pls"}, &StartPlaylist, "a.pls"},
        {{"-@s", "l.m3u"}, &ExitListName, "l.m3u"},
        {{"-ds", "cde"}, &DriveScan, "cde"},
        {{"-if", "*.flac"}, &EditFileMask, "*.flac"},
        {{"-il", "INFO"}, &InfoListName, "INFO"},
        {{"-is", "OUT"}, &ExtInfoListName, "OUT"},
        {{"-itt", "T"}, &ForcedTags[0], "T"},
        {{"-ita", "A"}, &ForcedTags[1], "A"},
        {{"-itl", "L"}, &ForcedTags[2], "L"},
        {{"-ity", "1999"}, &ForcedTags[3], "1999"},
        {{"-itc", "C"}, &ForcedTags[4], "C"},
        {{"-itg", "G"}, &ForcedTags[5], "G"},
        {{"-itn", "3"}, &ForcedTags[6], "3"},
        {{"-scs", "ALSA"}, &SoundcardName, "ALSA"},
        {{"-sct", "OSS"}, &SoundcardName, "OSS"},
        {{"-8ucp", "CP850"}, &CodePage, "CP850"},
        {{"-8ccp", "CP437"}, &ConsoleCodePage, "CP437"},
        {{"-x", "/bin/sh"}, &ShellCommand, "/bin/sh"},
        {{"-vps", "saver"}, &ScreenSaverName, "saver"},
        {{"-vos", "NONE"}, &VideoOutName, "NONE"},
        {{"-scs", "-t"}, &SoundcardName, "AUTO"},
    };
    for (const text_case& c : texts) {
        parse(c.args);
        EXPECT_EQ(*c.var, c.expect) << c.args[0];
        // Only the first word is recorded, since in these rows the second one is the value.
        covered.insert(std::string(c.args[0].substr(1)));
    }
    // The tables above reach every row of the built-in table.
    for (const cmdline_option& row : cmdline_builtin_table()) {
        // A new row in the built-in table fails here, by name, until one of the two tables above
        // has a case for it.
        bool found = false;
        // A scan with iequals takes the place of a set lookup because the case may differ: the
        // rows above write "-@SC" in capitals, and the set compares exact bytes.
        for (const std::string& c : covered) found = found || iequals(c, row.option);
        EXPECT_TRUE(found) << "option not tested: " << row.option;
    }
}

// Options are matched without regard to case, so two names that differ only in case would be
// ambiguous. Lowering the names before the insert turns such a pair into a duplicate, which insert
// reports with second == false.
TEST(Cmdline, NamesAreUniqueAndCaseBlind) {
    std::set<std::string> seen;
    for (const cmdline_option& row : cmdline_builtin_table()) {
        std::string lower(row.option);
        // tolower is defined only for unsigned char values and EOF; the cast keeps a char above
        // 127 from going in as a negative number.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(seen.insert(lower).second) << row.option;
    }
    parse({"-SV", "70"});
    EXPECT_EQ(get(SoundVolume), 70);
}

TEST(Cmdline, StartArgumentsAndWavTarget) {
    // "-sv" takes "b.mp3" although it is no number. "-unknown" and "-" are skipped and take
    // nothing with them, so "d" after them is still a start argument. "/music/c" shows that a
    // slash does not begin an option.
    auto r = parse({"a.mp3", "-sv", "b.mp3", "/music/c", "-unknown", "-", "d"});
    EXPECT_EQ(get(SoundVolume), 0);  // "b.mp3" was its argument
    EXPECT_EQ(r.start_args, (std::vector<std::string>{"a.mp3", "/music/c", "d"}));
    // With "-o", the second free word becomes the WAV target and the third is a start argument
    // again.
    r = parse({"-o", "in.flac", "out.wav", "more"});
    EXPECT_EQ(r.start_args, (std::vector<std::string>{"in.flac", "more"}));
    EXPECT_EQ(r.wav_target, "out.wav");
    // The list given with "-@" goes to the front, even when it comes after the other names.
    r = parse({"x.m3u", "-@", "list.pls"});
    EXPECT_EQ(r.start_args, (std::vector<std::string>{"list.pls", "x.m3u"}));
    // Twenty names against a limit of 15 start arguments: f0 to f14 are kept and f15 to f19
    // dropped.
    std::vector<std::string> many;
    for (int i = 0; i < 20; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        many.push_back(name);
    }
    r = parse(many);
    // An assertion that ends the test, because back() on an empty vector is undefined.
    ASSERT_EQ(r.start_args.size(), 15u);
    EXPECT_EQ(r.start_args.back(), "f14");
    // The 1024-byte command line: what does not fit is dropped.
    const std::string big(600, 'x');
    // The name and one word of 600 characters fit into 1024, a second such word does not. The
    // short "-t" after it would still fit but is dropped as well: collecting ends at the first
    // word that is too long, which leaves two entries.
    const char* argv[] = {"korvane", big.c_str(), big.c_str(), "-t"};
    EXPECT_EQ(cmdline_collect(4, argv).size(), 2u);
}

// Here the settings pass through config_init, cmdline_parse and config_check in that order, so the
// expected values are those after options have been fitted to each other.
TEST(Cmdline, ConsistencyPass) {
    struct check_case {
        std::vector<std::string> args;
        setting_int* var;
        std::int32_t expect;
    };
    // Some results by their numbers: the play count is 400 - 100 = 300 frames. "-bbm 3 -bpm 1"
    // adds up to 4 MB, which 128 blocks divide into 32 KB each. A fade-in of 50 is raised to 201,
    // which is 300 - 100 + 1. Twelve channels and 64 bits are cut to 8 and 32. "x.CUE" counts as a
    // playlist whatever its case, but "x*.cue" is a search mask and does not get SF_PLAYLIST.
    const check_case cases[] = {
        {{"-psp", "66"}, &StartPercent, 50},
        {{"-psp", "10"}, &StartPercent, 0},
        {{"-psp", "-2147483648"}, &StartPercent, 0},  // the offset must not overflow
        {{"-psp", "\t-66666666666666"}, &StartPercent, 0},
        {{"-psf", "100", "-pef", "400"}, &PlayCount, 300},
        {{"-t"}, &UseVariables, 1},          // no sound card: nothing written back
        {{"-iw", "-is"}, &InfoListMode, 2},  // iw cancels is
        {{"-iw"}, &Outmode, 0},
        {{"-cfo", "100", "-cfp", "150"}, &CFpoint, 50},
        {{"-cfo", "300", "-cfp", "100", "-cfi", "50"}, &CFinlength, 201},
        {{"-oc", "12", "-ob", "64"}, &SoundcardChan, 8},
        {{"-oc", "12", "-ob", "64"}, &SoundcardBits, 32},
        {{"-bbm", "3", "-bpm", "1"}, &BufferMB, 4},
        {{"-bbm", "3", "-bpm", "1"}, &Bufferblocks, 128},
        {{"-bbm", "3", "-bpm", "1"}, &Prebuffertype, (25 << 24) | 0x68},
        {{"-phs"}, &StartSong, 1},
        {{"-phs"}, &StartTime, 1 << 16},
        {{"-phs"}, &CountTime, 10 << 8},
        {{"-xts", "7:00"}, &PlayControl, PC_PAUSE_REQUEST | PC_USER_STOPPED},
        {{"x.CUE"}, &StartFlags, SF_PLAYLIST},
        {{"x*.cue", "-ds", "c"}, &StartFlags, SF_START_ARG | SF_DRIVE_SCAN},
    };
    for (const check_case& c : cases) {
        // The pointers refer to the strings inside the case table, which outlives the loop, so
        // nothing has to be copied.
        std::vector<const char*> argv{"korvane"};
        for (const std::string& a : c.args) argv.push_back(a.c_str());
        // The arguments are handed over here; cmdline_parse takes none and works on what this call
        // was given, so it has to come second.
        config_init(static_cast<int>(argv.size()), argv.data(), config_core{});
        cmdline_parse();
        EXPECT_EQ(config_check(config_core{}), CONFIG_CONTINUE);
        EXPECT_EQ(get(*c.var), c.expect) << c.args[0];
    }
    config_exit(1);
}

TEST(TimedRun, Plans) {
    // Packs a time of day as "-xts" and "-xte" store it: hours from bit 16, minutes from bit 8,
    // seconds 0. In timed_plan_compute the order is start, length, end and the current second of
    // the day, with -1 for an option that was not given.
    const auto tod = [](int h, int m) { return static_cast<std::int32_t>((h << 16) | (m << 8)); };
    // xte 7:30 given at 23:00 stops 8.5 hours later.
    timed_plan p = timed_plan_compute(-1, -1, tod(7, 30), 23 * 3600);
    // No start time was given, so there is no delay to wait for and -1 stays.
    EXPECT_EQ(p.start_delay, -1);
    // 7:30 minus 23:00 is negative, so the end lies on the next day: 27000 - 82800 + 86400 = 30600
    // seconds.
    EXPECT_EQ(p.stop_point, 8 * 3600 + 1800);
    // xts 7:00 with xtl 1 (an hour), given at 6:00.
    p = timed_plan_compute(tod(7, 0), 1 << 16, -1, 6 * 3600);
    EXPECT_EQ(p.start_delay, 3600);
    // Both points count from now, not from the start: 3600 seconds until 7:00 plus the hour of
    // playing.
    EXPECT_EQ(p.stop_point, 7200);
    // The start is reported at second 3600 and not again at 3601. The stop comes only once its
    // point has passed: 7200 still gives nothing, 7201 stops.
    EXPECT_EQ(timed_plan_step(p, 3599), TIMED_NONE);
    EXPECT_EQ(timed_plan_step(p, 3600), TIMED_START);
    EXPECT_EQ(timed_plan_step(p, 3601), TIMED_NONE);
    EXPECT_EQ(timed_plan_step(p, 7200), TIMED_NONE);
    EXPECT_EQ(timed_plan_step(p, 7201), TIMED_STOP);
    // An earlier xte wins over xtl.
    p = timed_plan_compute(-1, 5 << 16, tod(1, 0), 0);
    // The length alone would stop after 5 * 3600 = 18000 seconds; the end at 1:00, seen from
    // midnight, is 3600.
    EXPECT_EQ(p.stop_point, 3600);
}

}  // namespace
}  // namespace korvane
