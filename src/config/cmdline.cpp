/*
 * Turns the program's arguments into settings and a list of start arguments. cmdline_collect
 * copies argv, cmdline_apply walks the copy, find_option looks up each dashed name, and
 * cmdline_apply_option writes through the pointers in the row it found. The settings therefore
 * change during the walk itself, and cmdline_result carries only what has no setting of its own.
 * Plug-in tables must be registered before the walk, or their options count as unknown.
 * cmdline_run_saves reads the raw arguments and changes nothing, so it can be asked before any
 * option is applied.
 */
#include "config/cmdline.h"

#include <bit>
#include <cstdlib>

#include "config/text_util.h"
#include "sched/time_util.h"

namespace korvane {
namespace {

using namespace cfg;

// Flag sets for the row builders below. CO_OR affects only how the constant reaches its target;
// the argument itself is stored, never ORed.
constexpr std::uint32_t A = CO_ARG;
constexpr std::uint32_t AT = CO_ARG | CO_TEXT;
constexpr std::uint32_t ATSO = CO_ARG | CO_TEXT | CO_SECOND | CO_OR;
constexpr std::uint32_t AS = CO_ARG | CO_TEXT | CO_SECOND;  // constant assigned, text stored
constexpr std::uint32_t ASO = CO_ARG | CO_SECOND | CO_OR;   // constant ORed, number stored
// The prebuffer with a back buffer, decoded in the output timer thread.
constexpr std::int32_t kBackBuffered = PBT_TIMER_DECODES | PBT_FILL_LIMIT | PBT_PREBUFFER;

// Replaces the whole setting, so order on the command line matters: "-bb -bs" leaves only
// PBT_SIMPLE, while "-bs -bb" keeps it and adds the back-buffer bits.
cmdline_option set(std::string_view o, setting_int& t, std::int32_t c) {
    return {o, 0, &t, c, nullptr, nullptr};
}
cmdline_option orr(std::string_view o, setting_int& t, std::int32_t c) {
    return {o, CO_OR, &t, c, nullptr, nullptr};
}
// The constant is the mask of bits to keep, which is why the table passes complements such as
// ~DM_PANEL.
cmdline_option andd(std::string_view o, setting_int& t, std::int32_t c) {
    return {o, CO_AND, &t, c, nullptr, nullptr};
}
// The constant 0 is never written: without CO_SECOND, a row that takes an argument skips
// apply_constant. `extra` selects how the text is parsed; with none it is read as a decimal
// number.
cmdline_option num(std::string_view o, setting_int& t, std::uint32_t extra = 0) {
    return {o, A | extra, &t, 0, nullptr, nullptr};
}
cmdline_option text(std::string_view o, std::string& s) {
    return {o, AT, nullptr, 0, nullptr, &s};
}
// `f` decides whether the constant is assigned (AS) or ORed (ATSO). The second target can stay
// null because a text argument is stored before any number target is looked at.
cmdline_option flag_text(std::string_view o, std::uint32_t f, setting_int& t, std::int32_t c,
                         std::string& s) {
    return {o, f, &t, c, nullptr, &s};
}
cmdline_option flag_num(std::string_view o, setting_int& t, std::int32_t c, setting_int& t2) {
    return {o, ASO, &t, c, &t2, nullptr};
}

// Built on the first call and constant afterwards, so row pointers handed out by find_option stay
// valid. Rows hold the addresses of settings, not their values. Names are compared whole, so "io"
// and "io2" can stand in any order; if a name appeared twice, the first row would win.
const std::vector<cmdline_option>& builtin() {
    static const std::vector<cmdline_option> t = {
        flag_text("@", ATSO, StartFlags, SF_PLAYLIST, StartPlaylist),
        orr("@i", StartFlags, SF_PLAYLIST | SF_TAG_LIST),
        flag_text("@s", AS, ExitListType, EL_M3U, ExitListName),
        flag_text("@sx", AS, ExitListType, EL_MXU, ExitListName),
        flag_text("@sw", AS, ExitListType, EL_M3U_EXT, ExitListName),
        flag_text("@sc", AS, ExitListType, EL_CUE, ExitListName),
        orr("t", Outmode, OM_TEST),
        orr("o", Outmode, OM_WAV),
        num("of", SoundcardFreq),
        num("oc", SoundcardChan),
        num("ob", SoundcardBits),
        orr("obs", Outmode, OM_BITSTREAM),
        orr("obf", Outmode, OM_FLOAT),
        orr("oni", Outmode, OM_FILE_PER_SONG),
        orr("oat", OutputFlags, OF_OAT),
        orr("db", PlayListCntrl, PLC_FIRST_SIDE_LIST),
        orr("db2", PlayListCntrl, PLC_FIRST_SIDE_LIST2),
        flag_text("ds", ATSO, StartFlags, SF_DRIVE_SCAN, DriveScan),
        num("drfc", FtpDriveCntrl),
        set("bn", Prebuffertype, PBT_NONE),
        set("bs", Prebuffertype, PBT_SIMPLE),
        set("bp", Prebuffertype, PBT_DEFAULT),
        orr("bb", Prebuffertype, kBackBuffered),
        orr("bpn", Prebuffertype, PBT_TIMER_DECODES | PBT_PRELOAD_NEXT | PBT_PREBUFFER),
        set("bl", Prebuffertype, PBT_TIMER_DECODES | PBT_WHOLE_FILE),
        orr("bni", Intsoundcfg, ISC_NO_THREADS),
        orr("bn8", Intsoundcfg, ISC_NO_TIMER_THREAD),
        num("bpb", Bufferblocks),
        num("bpm", BufferMB),
        flag_num("bbm", Prebuffertype, kBackBuffered, BackBufferMB),
        set("f0", Displaymode, 0),
        set("ff", Displaymode, 1),
        set("fl", Displaymode, 2),
        andd("fe", Displaymode, ~DM_PANEL),
        andd("fs", Displaymode, ~DM_50_ROWS),
        orr("v", Displaymode, DM_TITLE),
        num("ebs", EditSideBordr),
        set("inl", Preloadinfo, PLI_NONE),
        set("irl", Preloadinfo, PLI_AT_START),
        set("ipl", Preloadinfo, PLI_BACKGROUND),
        set("idl", Preloadinfo, PLI_ON_SCREEN),
        set("ihl", Preloadinfo, PLI_AS_DRAWN),
        set("in", LoadID3tag, 0),
        set("inf", LoadID3tag, LT_INFO_LISTS | LT_NAME_TAGS),
        text("if", EditFileMask),
        num("io", ID3ordertype),
        num("io2", ID3ordertype2),
        num("io3", ID3ordertype3),
        num("io4", ID3ordertype4),
        orr("iod", SortControl, SC_DESCENDING),
        flag_text("il", ATSO, PlayListCntrl, PLC_DIR_INFO_LISTS, InfoListName),
        flag_text("ig", ATSO, PlayListCntrl, PLC_GLOBAL_INFO_LIST, InfoListName),
        flag_text("is", ATSO, InfoListMode, ILM_EXTENDED, ExtInfoListName),
        num("ist", InfoListCntrl),
        orr("iw", InfoListMode, ILM_WRITE),
        text("itt", ForcedTags[0]),
        text("ita", ForcedTags[1]),
        text("itl", ForcedTags[2]),
        text("ity", ForcedTags[3]),
        text("itc", ForcedTags[4]),
        text("itg", ForcedTags[5]),
        text("itn", ForcedTags[6]),
        text("scs", SoundcardName),
        num("scd", SoundcardDevice),
        num("scc", SoundcardCfg),
        flag_text("sct", ATSO, OutputFlags, OF_TEST_DRIVER, SoundcardName),
        orr("ddma", OutputFlags, OF_DIRECT),
        orr("scm", OutputFlags, OF_MIDI),
        num("scv", SoundcardVol),
        num("scvom", SoundcardMixLevel[0]),
        num("scvop", SoundcardMixLevel[1]),
        num("scvoh", SoundcardMixLevel[2]),
        num("scvos", SoundcardMixLevel[3]),
        num("scvim", SoundcardMixLevel[4]),
        num("scvil", SoundcardMixLevel[5]),
        num("scvic", SoundcardMixLevel[6]),
        num("scvia", SoundcardMixLevel[7]),
        num("sctr", SoundcardTrbl),
        num("scbs", SoundcardBass),
        set("cl", ChannelMode, CHM_LEFT_ONLY),
        set("cm", ChannelMode, CHM_DOWNMIX),
        num("csa", DecoderStartValue),
        num("sl", SoundLimitVol),
        num("sv", SoundVolume),
        set("sva", AutoVolume, 1),
        num("sr", Surround),
        num("sp", Speed),
        num("mxlo", MixerLimiterOut),
        num("mxmd", MixerMode),
        num("psu", StartupTypeOverride),
        flag_num("pss", PlayControl, PC_START_OUTPUT, StartSong),
        num("psf", StartFrame),
        num("pst", StartTime, CO_TIME),
        num("psp", StartPercent, CO_PERCENT16),
        num("pcs", PlaySongCount),
        num("pcf", PlayCount),
        num("pct", CountTime, CO_TIME),
        num("pcp", CountPercent),
        num("pef", EndFrame),
        num("pet", EndTime, CO_TIME),
        flag_num("pslf", StartFlags, SF_FASTLIST, StartFastlist),
        orr("ppa", PlayControl, PC_AUTOPAUSE),
        orr("ppn", PlayControl, PC_PAUSE_REQUEST),
        orr("phs", PlayControl, PC_HILITE_SCAN | PC_START_OUTPUT),
        orr("phsh", PlayControl, PC_HILITE_SCAN | PC_HILITE_MIDDLE | PC_START_OUTPUT),
        set("prn", PlayRandom, 1),
        set("prn2", PlayRandom, 2),
        set("pre", PlayReplay, PR_LIST),
        set("pre1", PlayReplay, PR_SONG),
        set("cf", UseCrossfade, 1),
        num("cft", CFtype),
        num("cfo", CFoutlength),
        num("cfp", CFpoint),
        num("cfi", CFinlength),
        num("cfl", CFlimit),
        text("8ucp", CodePage),
        text("8ccp", ConsoleCodePage),
        text("x", ShellCommand),
        orr("xs", Intsoundcfg, ISC_SHELL_AT_START),
        orr("xr", Intsoundcfg, ISC_THREADS),
        orr("xas", ProgramCntrl, PCN_SHUTDOWN_AT_END),
        orr("xce", ProgramCntrl, PCN_ASK_EXIT),
        num("xts", TimedStart, CO_TIME_OF_DAY),
        num("xtl", TimedLength, CO_TIME_OF_DAY),
        num("xte", TimedEnd, CO_TIME_OF_DAY),
        orr("xel", PlayControl, PC_QUIT_AT_END),
        text("vps", ScreenSaverName),
        num("vpt", ScreenSaverDelay),
        text("vos", VideoOutName),
        num("vom", VideoOutMode, CO_HEX),
        num("vox", VideoOutWidth),
        num("voy", VideoOutHeight),
        num("vob", VideoOutBits),
        orr("volm", ConfigActions, CA_LIST_VIDEO_MODES),
        orr("dlls", ConfigActions, CA_LIST_MODULES),
        orr("?", ConfigActions, CA_USAGE),
        orr("h", ConfigActions, CA_USAGE),
    };
    return t;
}

// Holds views only: the rows belong to whoever registered them and must stay alive until
// cmdline_clear_tables.
std::vector<std::span<const cmdline_option>>& plugin_tables() {
    static std::vector<std::span<const cmdline_option>> t;
    return t;
}

// Returns null for an unknown name, and for the empty name that a lone "-" leaves. A plug-in row
// cannot replace a built-in option of the same name, since the built-in rows are tried first.
const cmdline_option* find_option(std::string_view name) {
    if (name.empty()) return nullptr;
    for (const cmdline_option& r : builtin())
        if (iequals(r.option, name)) return &r;
    for (std::span<const cmdline_option> table : plugin_tables()) {
        for (const cmdline_option& r : table) {
            // A row without a name ends its table; rows after it are not reached.
            if (r.option.empty()) break;
            if (iequals(r.option, name)) return &r;
        }
    }
    return nullptr;
}

void apply_constant(const cmdline_option& row) {
    if (!row.target) return;
    // CO_OR is tested before CO_AND, so a row carrying both only sets bits. With neither flag the
    // constant replaces the old value.
    if (row.flags & CO_OR)
        set_bits(*row.target, row.constant);
    else if (row.flags & CO_AND)
        row.target->fetch_and(row.constant, std::memory_order_acq_rel);
    else
        put(*row.target, row.constant);
}

// A negative number also counts as an option, so "-5" is never taken as the argument of the option
// before it. An empty string does not, and can be an argument.
bool is_option(const std::string& a) {
    return !a.empty() && a[0] == '-';
}

}  // namespace

std::span<const cmdline_option> cmdline_builtin_table() {
    return builtin();
}

void cmdline_add_table(std::span<const cmdline_option> table) {
    plugin_tables().push_back(table);
}
void cmdline_clear_tables() {
    plugin_tables().clear();
}

// The constant and the argument are independent steps. "-pss 3" sets PC_START_OUTPUT and stores 3
// in StartSong; "-pss" alone still sets the bit and leaves StartSong as it was. A row that takes
// an argument but lacks CO_SECOND does nothing without one.
void cmdline_apply_option(const cmdline_option& row, const std::string* argument) {
    const bool takes = (row.flags & CO_ARG) != 0;
    if (!takes || (row.flags & CO_SECOND)) apply_constant(row);
    if (!takes || !argument) return;
    setting_int* dest = (row.flags & CO_SECOND) ? row.target2 : row.target;
    // Text must be handled before the null check on `dest`, because text rows leave that pointer
    // null.
    if (row.flags & CO_TEXT) {
        if (row.text) *row.text = *argument;
        return;
    }
    if (!dest) return;
    const std::string& a = *argument;
    if (row.flags & CO_FLOAT) {
        // The setting receives the float's bit pattern, not a rounded number: "1.5" is stored as
        // 0x3FC00000.
        put(*dest, std::bit_cast<std::int32_t>(std::strtof(a.c_str(), nullptr)));
    } else if (row.flags & CO_HEX) {
        put(*dest, static_cast<std::int32_t>(read_hex(a)));
    } else if (row.flags & CO_TIME) {
        const std::int64_t t = parse_time_hundredths(a);
        // A negative result leaves the setting untouched. The cast through 32 unsigned bits keeps
        // the packed pattern even when its top bit is set, so the stored integer may be negative.
        if (t >= 0) put(*dest, static_cast<std::int32_t>(static_cast<std::uint32_t>(t)));
    } else if (row.flags & CO_TIME_OF_DAY) {
        const std::int64_t t = parse_packed_time(a, true);
        // As an example, 1:02:03 is stored as 65536 + 512 + 3 = 66051. On a negative result the
        // setting keeps its value, which config_init made -1 for "not given".
        if (t >= 0) put(*dest, static_cast<std::int32_t>(t));
    } else {
        // CO_PERCENT16 arguments also end here: "66" is stored as 66, and config_check later turns
        // it into 50.
        put(*dest, read_decimal(a));
    }
}

std::vector<std::string> cmdline_collect(int argc, const char* const* argv) {
    std::vector<std::string> out;
    std::size_t used = 0;
    for (int i = 0; i < argc && argv && argv[i]; ++i) {
        const std::size_t len = std::char_traits<char>::length(argv[i]);
        // Each argument costs its length plus one, up to 1023 in total. With 1000 used, an
        // argument of 22 characters still fits; one of 23 ends the loop, dropping the shorter ones
        // after it too. The first argument is kept whatever its length.
        if (used + len + 1 > CMDLINE_BYTES - 1 && i > 0) break;
        used += len + 1;
        out.emplace_back(argv[i]);
    }
    return out;
}

// Options take effect from left to right, so the later of two that assign the same setting wins.
// config_apply calls this after the settings file is loaded, which lets options override the file.
// StartPlaylist must be empty beforehand, as config_init leaves it, or an old name would be put in
// front again.
cmdline_result cmdline_apply(const std::vector<std::string>& args) {
    cmdline_result r;
    if (!args.empty()) r.program = args[0];
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The two long forms are matched before the table lookup, which would otherwise report
        // them as unknown options.
        if (a == "--help") {
            r.help = true;
            continue;
        }
        if (a == "--version") {
            r.version = true;
            continue;
        }
        if (is_option(a)) {
            const cmdline_option* row = find_option(std::string_view(a).substr(1));
            if (!row) {
                r.unknown_options.push_back(a);
                continue;
            }
            const std::string* argument = nullptr;
            // Advancing `i` consumes the argument, so in "-sv 80 a.mp3" only a.mp3 becomes a start
            // argument.
            if ((row->flags & CO_ARG) && i + 1 < args.size() && !is_option(args[i + 1]))
                argument = &args[++i];
            cmdline_apply_option(*row, argument);
            continue;
        }
        if (static_cast<int>(r.start_args.size()) < START_ARGS_MAX) r.start_args.push_back(a);
    }
    // The playlist goes to the front because SF_PLAYLIST refers to the first start argument. If
    // the list was already full, its last entry gives way.
    if (!cfg::StartPlaylist.empty()) {
        r.start_args.insert(r.start_args.begin(), cfg::StartPlaylist);
        if (static_cast<int>(r.start_args.size()) > START_ARGS_MAX) r.start_args.pop_back();
    }
    // Inserted after the playlist, so with both options the standard input entry comes first.
    if (has_bits(cfg::StartFlags, SF_TAG_LIST)) {
        r.start_args.insert(r.start_args.begin(), std::string(STDIN_LIST_ARG));
        if (static_cast<int>(r.start_args.size()) > START_ARGS_MAX) r.start_args.pop_back();
    }
    // This must follow the insertions above, since they decide which argument is second. "-o a.mp3
    // b.wav" plays a.mp3 into b.wav; "-@ l.m3u -o b.wav" gives the list l.m3u, b.wav and so the
    // same target. With fewer than two start arguments the target stays empty.
    if (has_bits(cfg::Outmode, OM_WAV) && r.start_args.size() >= 2) {
        r.wav_target = r.start_args[1];
        r.start_args.erase(r.start_args.begin() + 1);
    }
    return r;
}

// config_apply asks this before it creates a default settings file. Looking at dashed items alone
// is enough, because cmdline_apply never takes such an item as another option's argument.
bool cmdline_run_saves(const std::vector<std::string>& args) {
    // Kept by hand beside the option table: a new option whose run should not save needs its name
    // here as well. Names match whole and without regard to case.
    static constexpr std::string_view no_save[] = {"?",    "h",   "t",   "o",   "dlls",
                                                   "volm", "is",  "iw",  "itt", "ita",
                                                   "itl",  "ity", "itc", "itg", "itn"};
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "--version") return false;
        if (!is_option(a)) continue;
        for (std::string_view n : no_save)
            if (iequals(std::string_view(a).substr(1), n)) return false;
    }
    return true;
}

}  // namespace korvane
