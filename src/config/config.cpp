#include "config/config.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>

#include "config/config_files.h"
#include "config/device_sections.h"
#include "config/joystick.h"
#include "config/key_table.h"
#include "config/text_util.h"
#include "config/timed_run.h"
#include "sched/time_util.h"

namespace korvane {

extern const std::string_view kDefaultIni;

namespace {

// A fixed list size (MaxFilenames other than 0) is kept within these.
constexpr std::int32_t kMaxFilenamesMin = 512;
constexpr std::int32_t kMaxFilenamesMax = 99999999;
// The read-ahead is given in megabytes of 32 blocks (the low twelve bits count); without a
// size, a prebuffer gets one megabyte.
constexpr std::int32_t kBufferMBMask = 0xFFF;
constexpr std::int32_t kBlocksPerMB = 32;
constexpr std::int32_t kDefaultBufferBlocks = kBlocksPerMB;
// With a back buffer at least this share (percent) of the ring is read ahead.
constexpr std::int64_t kMaxReadAheadShare = 98;
// A start percentage is given as an earlier run's exit code (16 + the percentage played).
constexpr std::int64_t kStartPercentBias = 16;
// The card's format is limited to what the mixer can deliver.
constexpr std::int32_t kMaxCardChannels = 8;
constexpr std::int32_t kMaxCardBits = 32;
// VideoPlayType 5 is no mode; the highest is 6.
constexpr std::int32_t kVideoPlayTypeUnused = 5;
constexpr std::int32_t kVideoPlayTypeMax = 6;

struct config_state {
    std::vector<std::string> args;
    cmdline_result cmd;
    ini_document doc;
    std::string path;
    bool read = false;
    bool read_only = false;
    bool sections_initialised = false;
    std::int32_t file_displaymode = 0;
    std::int32_t file_playcontrol = 0;
    config_core core;
    config_hooks hooks;
    // The saved values the user changed in this run, by [global] row, with the user's value.
    std::mutex user_mutex;
    std::vector<std::optional<std::int32_t>> user_values;
};

config_state& cs() {
    static config_state s;
    return s;
}

void console(std::string_view line) {
    auto& out = cs().hooks.console_line;
    if (out) {
        out(line);
    } else {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

// Mistakes in the user's settings are told on standard error: the console lines may be the
// full-screen display's, and a warning must not end up in a redirected standard output.
void warn(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The first side, where it exists.
void first_side_set(const config_core& c, first_side_change change) {
    if (c.first_side) c.first_side(change);
}

// Stops at 16 entries. Blank items are skipped and do not count: "mp3, ,ogg" gives mp3 and ogg.
void split_list(const std::string& text, std::vector<std::string>& out) {
    out.clear();
    std::string_view v = text;
    while (!v.empty() && out.size() < 16) {
        const std::size_t comma = v.find(',');
        const std::string_view item = trim_blanks(v.substr(0, comma));
        if (!item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        v.remove_prefix(comma + 1);
    }
}

// Wildcards are refused first, so "*.m3u" is no playlist. The name must also be longer than the
// extension, so ".m3u" alone does not count.
bool names_playlist(std::string_view name) {
    static constexpr std::string_view exts[] = {".m3u", ".m3u8", ".pls", ".cue",
                                                ".mxu", ".fpl",  ".asx", ".xspf"};
    if (name.find_first_of("*?") != std::string_view::npos) return false;
    for (std::string_view e : exts)
        if (name.size() > e.size() && iequals(name.substr(name.size() - e.size()), e)) return true;
    return false;
}

void set_save_flag(std::string_view name, bool on) {
    for (ini_variable& r : ini_global_table())
        if (iequals(r.name, name)) r.flags = on ? (r.flags | IV_SAVE) : (r.flags & ~IV_SAVE);
}

bool section_has_lines(int id) {
    return cs().doc.section_present(id);
}

// The play-control word as a save writes it: the user's bits of the current value, and the
// hi-lite scan from the middle as the file had it.
std::int32_t saved_play_control(const config_state& s, std::int32_t current) {
    return (s.file_playcontrol & PC_HILITE_MIDDLE) | (current & PC_SAVED_BITS);
}

std::int32_t comparable(const ini_variable& row) {
    const std::int32_t v = row.number ? get(*row.number) : 0;
    return row.number == &cfg::PlayControl ? (v & PC_SAVED_BITS) : v;
}

void mark_user_value(config_state& s, std::size_t r, std::int32_t v) {
    if (s.user_values.size() < ini_global_table().size())
        s.user_values.resize(ini_global_table().size());
    s.user_values[r] = v;
}

// The values a save writes: the user's, turned as the save turns them (the desktop mode into
// the layout's own key, the display mode back to the file's, the play-control bits).
std::vector<ini_saved_value> values_to_save(config_state& s) {
    std::span<ini_variable> rows = ini_global_table();
    std::vector<std::optional<std::int32_t>> v;
    {
        std::lock_guard lock(s.user_mutex);
        v = s.user_values;
    }
    v.resize(rows.size());
    auto index = [&](const setting_int& var) {
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (rows[r].number == &var) return r;
        return rows.size();
    };
    const std::size_t desk = index(cfg::Desktopmode);
    if (desk < rows.size() && v[desk]) {
        const std::size_t layout =
            index(has_bits(cfg::Displaymode, DM_COMMANDER) ? cfg::DesktopmodeC : cfg::DesktopmodeP);
        if (layout < rows.size()) v[layout] = v[desk];
    }
    const std::size_t disp = index(cfg::Displaymode);
    if (disp < rows.size() && v[disp]) {
        std::int32_t d = *v[disp];
        if ((s.file_displaymode & DM_FULL_SCREEN) && !(d & DM_FULL_SCREEN)) d = s.file_displaymode;
        v[disp] = d & DM_SAVED_BITS;
    }
    const std::size_t pc = index(cfg::PlayControl);
    if (pc < rows.size() && v[pc]) v[pc] = saved_play_control(s, *v[pc]);
    std::vector<ini_saved_value> out;
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (v[r] && (rows[r].flags & IV_SAVE) && !(rows[r].flags & IV_TEXT))
            out.push_back({static_cast<int>(r), *v[r]});
    return out;
}

}  // namespace

ini_user_snapshot ini_user_action_begin() {
    // Changes the program made by itself before the action are no part of it.
    take_program_changes();
    ini_user_snapshot snap;
    for (const ini_variable& row : ini_global_table()) snap.values.push_back(comparable(row));
    return snap;
}

void ini_user_action_end(const ini_user_snapshot& before) {
    const std::vector<const setting_int*> by_program = take_program_changes();
    config_state& s = cs();
    std::span<ini_variable> rows = ini_global_table();
    std::lock_guard lock(s.user_mutex);
    for (std::size_t r = 0; r < rows.size() && r < before.values.size(); ++r) {
        const ini_variable& row = rows[r];
        if (!row.number || !(row.flags & IV_SAVE) || comparable(row) == before.values[r]) continue;
        if (std::find(by_program.begin(), by_program.end(), row.number) != by_program.end())
            continue;
        mark_user_value(s, r, get(*row.number));
    }
}

bool ini_user_changed(std::string_view name) {
    config_state& s = cs();
    std::span<ini_variable> rows = ini_global_table();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (!iequals(rows[r].name, name) || !rows[r].number) continue;
        std::lock_guard lock(s.user_mutex);
        mark_user_value(s, r, get(*rows[r].number));
        return true;
    }
    return false;
}

std::vector<std::string> ini_user_changed_keys() {
    config_state& s = cs();
    std::vector<std::string> out;
    std::span<ini_variable> rows = ini_global_table();
    std::lock_guard lock(s.user_mutex);
    for (std::size_t r = 0; r < rows.size() && r < s.user_values.size(); ++r)
        if (s.user_values[r]) out.emplace_back(rows[r].name);
    return out;
}

home_save_lock::home_save_lock() : lock_(config_file_path("KORVANE.LCK")) {}

void config_set_hooks(config_hooks hooks) {
    cs().hooks = std::move(hooks);
}
config_hooks& config_get_hooks() {
    return cs().hooks;
}

int config_init(int argc, const char* const* argv, const config_core& ms) {
    config_state& s = cs();
    s.core = ms;
    s.args = cmdline_collect(argc, argv);
    s.cmd = cmdline_result{};
    s.doc = ini_document{};
    s.read = s.read_only = s.sections_initialised = false;
    {
        std::lock_guard lock(s.user_mutex);
        s.user_values.clear();
    }
    ini_global_defaults();
    key_table_reset();
    devices_reset();
    cfg::FileTypesExtList.clear();
    cfg::PreferAudiosList.clear();
    // The values only the command line sets.
    using namespace cfg;
    for (setting_int* v :
         {&OutputFlags, &BufferMB, &BackBufferMB, &InfoListMode, &DecoderStartValue, &StartSong,
          &EndFrame, &StartFlags, &ScreenSaverDelay, &VideoOutMode, &VideoOutWidth, &VideoOutHeight,
          &VideoOutBits, &ExitListType, &ConfigActions})
        put(*v, 0);
    for (setting_int* v : {&SoundcardDevice, &MixerLimiterOut, &StartupTypeOverride, &StartFastlist,
                           &TimedStart, &TimedLength, &TimedEnd})
        put(*v, -1);
    for (setting_int& v : SoundcardMixLevel) put(v, -1);
    put(FtpDriveCntrl, 15);
    put(ID3ordertype2, 16);
    put(ID3ordertype3, 16);
    put(ID3ordertype4, 16);
    put(InfoListCntrl, 61);
    put(MixerMode, 8);
    reset_start_options();
    for (std::string* t : {&ExitListName, &DriveScan, &EditFileMask, &ConsoleCodePage,
                           &ShellCommand, &ScreenSaverName, &StartPlaylist})
        t->clear();
    for (std::string& t : ForcedTags) t.clear();
    InfoListName = "!FILES";
    ExtInfoListName = "!FILESS";
    VideoOutName = "AUTO";
    CodePage = "CP1252";
    IcecastDirectory = ICECAST_DIRECTORY_DEFAULT;
    if (ms.seek_frames) *ms.seek_frames = 50;
    return 0;
}

int ini_load() {
    config_state& s = cs();
    s.path = config_file_path("KORVANE.INI");
    std::string text;
    const file_open_state st = read_config_file(s.path, text, INI_MAX_BYTES);
    if (st == FILE_ABSENT) return 0;
    s.read = true;
    s.read_only = st == FILE_READ_ONLY;
    if (s.read_only && get(cfg::Displaymode) != 0) console("Warning: korvane.ini is read-only!");
    ini_parse(s.doc, std::move(text));
    if (!s.doc.has_text) {
        // Too large: as if it had no lines, and nothing is written back.
        s.read = false;
        return 0;
    }
    if (const auto bad = load_keyboard_section(s.doc.section_lines(SEC_KEYBOARD)))
        warn("Warning: korvane.ini [keyboard]: " + bad->key + "=" + bad->value +
             " is no key code; its default key is kept");
    load_keygroups_section(s.doc.section_lines(SEC_KEYGROUPS));
    load_fastlists_section(s.doc.section_lines(SEC_FASTLISTS));
    load_mouse_section(s.doc.section_lines(SEC_MOUSE));
    load_joystick_section(s.doc.section_lines(SEC_JOYSTICK));
    load_serialport_section(s.doc.section_lines(SEC_SERIALPORT));
    ini_read_global(s.doc);
    s.file_displaymode = get(cfg::Displaymode);
    s.file_playcontrol = get(cfg::PlayControl);
    return 1;
}

int cmdline_parse() {
    config_state& s = cs();
    // An option that sets a saved value is the user's change, like a key.
    const ini_user_snapshot before = ini_user_action_begin();
    s.cmd = cmdline_apply(s.args);
    ini_user_action_end(before);
    // They are still ignored, but a mistyped option should not pass for a working one.
    if (!s.cmd.unknown_options.empty()) {
        std::string line = "Warning: unknown option";
        if (s.cmd.unknown_options.size() > 1) line += 's';
        line += " ignored:";
        for (const std::string& o : s.cmd.unknown_options) line += " " + o;
        warn(line);
    }
    return 0;
}

namespace {

// The consistency pass, step by step: each step settles one group of settings from what the
// file and the command line left, in this order, since later steps read what earlier ones set.

// Requests that print something and end the run. True when the run ends here.
bool run_print_requests(const config_state& s) {
    using namespace cfg;
    if (s.cmd.help) set_bits(ConfigActions, CA_USAGE);
    if (s.cmd.version) {
        print_lines(version_lines());
        return true;
    }
    if (has_bits(ConfigActions, CA_LIST_MODULES)) {
        if (s.hooks.list_modules) s.hooks.list_modules();
        return true;
    }
    if (has_bits(ConfigActions, CA_LIST_VIDEO_MODES)) {
        if (s.hooks.list_video_modes) s.hooks.list_video_modes();
        return true;
    }
    if (has_bits(ConfigActions, CA_USAGE)) {
        print_lines(usage_lines());
        return true;
    }
    return false;
}

// Option db, the tag settings and the info lists, which run without display and sound.
void check_lists(const config_core& ms) {
    using namespace cfg;
    // Option db: the first side starts as a plain list, not a directory browser.
    if (has_bits(PlayListCntrl, PLC_FIRST_SIDE_LIST))
        first_side_set(ms, first_side_change::plain_list);
    // Only the low six bits of LoadID3tag are settings; info lists need the tag texts of lists.
    clear_bits(LoadID3tag, ~LT_SETTING_BITS);
    if (has_bits(PlayListCntrl, PLC_INFO_LISTS)) set_bits(LoadID3tag, LT_INFO_LISTS);
    update(InfoListMode, [](std::int32_t m) { return (m & ILM_WRITE) ? (m & ~ILM_EXTENDED) : m; });
    if (get(InfoListMode) != 0) {
        first_side_set(ms, first_side_change::browser);
        put(Displaymode, 0);
        put(Preloadinfo, PLI_NONE);
        put(Outmode, 0);
        put(StartupTypeOverride, 0);
    }
}

// Test mode and WAV writing each replace the other outputs. A WAV file is written without
// the output timer thread, from a first side that is no directory browser, and without the
// saved tabs.
void check_output_mode(const config_core& ms) {
    using namespace cfg;
    update(Outmode, [](std::int32_t m) {
        if (m & OM_TEST) m &= ~(OM_CARD | OM_WAV | OM_NULL);
        if (m & OM_WAV) m &= ~(OM_TEST | OM_CARD | OM_NULL);
        return m;
    });
    if (has_bits(Outmode, OM_WAV)) {
        set_bits(Intsoundcfg, ISC_NO_TIMER_THREAD);
        first_side_set(ms, first_side_change::no_browser);
        put(StartupTypeOverride, 0);
    }
}

// The buffer mode and the threads; returns the buffer mode as far as it is settled.
std::int32_t check_threads(std::int32_t pb) {
    using namespace cfg;
    // Preloading and the back buffer need the prebuffer.
    if (pb & (PBT_PRELOAD_NEXT | PBT_FILL_LIMIT))
        pb = (pb & ~(PBT_SIMPLE | PBT_WHOLE_FILE)) | PBT_PREBUFFER;
    update(Intsoundcfg, [pb](std::int32_t c) {
        if (pb & PBT_TIMER_DECODES) c |= ISC_TIMER_DECODES;
        if (pb == PBT_NONE || (pb & PBT_SIMPLE)) c &= ~ISC_TIMER_DECODES;
        if (c & ISC_NO_THREAD_BITS) c &= ~ISC_THREAD_BITS;
        // The scheduler thread needs the cycle thread beside it.
        if (c & ISC_THREADS) c |= ISC_TIMER_DECODES;
        return c;
    });
    if (has_bits(Intsoundcfg, ISC_THREADS) && !(pb & PBT_WHOLE_FILE))
        pb = (pb & ~PBT_TYPE_MASK) | PBT_PREBUFFER;
    return pb;
}

// The back buffer: the read-ahead size grows by it, and the share read ahead goes into the
// buffer mode's level bits.
std::int32_t check_back_buffer(std::int32_t pb) {
    using namespace cfg;
    if (!(pb & PBT_FILL_LIMIT)) return pb;
    const std::int64_t ahead = get(BufferMB) > 0 ? get(BufferMB) : 1;
    const std::int64_t back = get(BackBufferMB) > 0 ? get(BackBufferMB) : ahead;
    const std::int64_t sum = ahead + back;
    put(BackBufferMB, static_cast<std::int32_t>(back));
    put(BufferMB, static_cast<std::int32_t>(std::min<std::int64_t>(sum, INT32_MAX)));
    const std::int64_t share = std::min<std::int64_t>(100 - back * 100 / sum, kMaxReadAheadShare);
    return (pb & ~(PBT_LEVEL_MASK << PBT_LEVEL_SHIFT)) |
           static_cast<std::int32_t>(share << PBT_LEVEL_SHIFT);
}

// The buffer size in blocks, and the mode the read-ahead runs in.
std::int32_t check_buffer_size(std::int32_t pb) {
    using namespace cfg;
    if (get(BufferMB) > 0) put(Bufferblocks, (get(BufferMB) & kBufferMBMask) * kBlocksPerMB);
    switch (pb & PBT_TYPE_MASK) {
        case PBT_PREBUFFER:
            if (get(Bufferblocks) == 0) put(Bufferblocks, kDefaultBufferBlocks);
            pb = (pb & ~PBT_TYPE_MASK) | PBT_RING;
            break;
        case PBT_WHOLE_FILE:
            if (get(Bufferblocks) == 0 && has_bits(Intsoundcfg, ISC_TIMER_DECODES))
                put(Bufferblocks, kDefaultBufferBlocks);
            break;
        case PBT_SIMPLE:
            pb = (pb & ~PBT_TYPE_MASK) | PBT_RING;
            break;
        default:
            break;
    }
    if (get(Bufferblocks) < BUFFER_BLOCKS_MIN) put(Bufferblocks, BUFFER_BLOCKS_MIN);
    return pb;
}

void check_buffers() {
    using namespace cfg;
    const std::int32_t pb = check_threads(get(Prebuffertype));
    put(Prebuffertype, check_buffer_size(check_back_buffer(pb)));
}

// Where playing starts and how long it goes on.
void check_start_and_length() {
    using namespace cfg;
    if (get(Outmode) == 0) return;
    const std::int64_t p = std::int64_t{get(StartPercent)} - kStartPercentBias;
    put(StartPercent, (p >= 0 && p <= 99) ? static_cast<std::int32_t>(p) : 0);
    const auto no_length = [] {
        return get(CountTime) == 0 && get(PlayCount) == 0 && get(CountPercent) == 0;
    };
    if (get(StartFrame) < get(EndFrame) && no_length())
        put(PlayCount, static_cast<std::int32_t>(std::min<std::int64_t>(
                           std::int64_t{get(EndFrame)} - get(StartFrame), INT32_MAX)));
    if (!has_bits(PlayControl, PC_HILITE_SCAN)) return;
    if (get(StartSong) == 0 && get(PlayRandom) == 0) put(StartSong, 1);
    const auto put_time = [](setting_int& v, const std::string& text) {
        const std::int64_t t = parse_time_hundredths(text);
        if (t >= 0) put(v, static_cast<std::int32_t>(static_cast<std::uint32_t>(t)));
    };
    if (get(StartFrame) == 0 && get(StartPercent) == 0 && get(StartTime) == 0)
        put_time(StartTime, PlayHSstart);
    if (no_length() && get(EndTime) == 0) put_time(CountTime, PlayHScount);
}

// Without the full-screen display its settings are not saved; without sound card output
// nothing is written back. Then the values kept within their ranges.
void check_saving_and_ranges() {
    using namespace cfg;
    if (!has_bits(Displaymode, DM_FULL_SCREEN)) {
        if (get(Preloadinfo) == PLI_ON_SCREEN) put(Preloadinfo, PLI_AS_DRAWN);
        for (std::string_view n : {"Displaymode", "Desktopmode", "DesktopmodeP", "DesktopmodeC"})
            set_save_flag(n, false);
    }
    if (!has_bits(Outmode, OM_CARD)) clear_bits(UseVariables, UV_WRITE_BACK);
    clear_bits(TimeMode, ~TM_MASK);
    clear_bits(ChannelMode, ~CHM_MASK);
    if (get(MaxFilenames) != 0)
        put(MaxFilenames, std::clamp(get(MaxFilenames), kMaxFilenamesMin, kMaxFilenamesMax));
    if (get(VideoPlayType) == kVideoPlayTypeUnused || get(VideoPlayType) > kVideoPlayTypeMax)
        put(VideoPlayType, 1);
}

// The crossfade's lengths fit each other: the point lies within the fade-out, and the
// fade-in lasts at least what is left of the fade-out after the point.
void check_crossfade() {
    using namespace cfg;
    if (get(CFoutlength) < get(CFpoint)) put(CFpoint, get(CFoutlength) / 2);
    // 64-bit: the values come from the user and may be anything.
    const std::int64_t gap = std::int64_t{get(CFoutlength)} - get(CFpoint);
    if (get(CFinlength) < gap)
        put(CFinlength, static_cast<std::int32_t>(std::min<std::int64_t>(gap + 1, INT32_MAX)));
}

void start_timed_run(const config_state& s) {
    using namespace cfg;
    if (get(TimedStart) < 0 && get(TimedLength) < 0 && get(TimedEnd) < 0) return;
    if (get(TimedStart) >= 0) set_bits(PlayControl, PC_PAUSE_REQUEST);
    const timed_plan plan = timed_plan_compute(get(TimedStart), get(TimedLength), get(TimedEnd),
                                               packed_time_to_seconds(local_time_packed()));
    timed_run_start(plan, s.hooks.start_playing, [] {
        config_state& c = cs();
        if (c.hooks.timed_exit)
            c.hooks.timed_exit();
        else if (c.core.end_run)
            c.core.end_run();
    });
}

// The driver the output mode asks for, the limits of the card's format, the mixer, the
// crossfade and the timed run.
void check_output(const config_state& s) {
    using namespace cfg;
    if (get(Outmode) == 0) {
        SoundcardName = "NON";
        return;
    }
    // The last that applies wins.
    if (has_bits(OutputFlags, OF_MIDI)) SoundcardName = "MID";
    if (has_bits(Outmode, OM_TEST)) SoundcardName = "TST";
    if (has_bits(Outmode, OM_NULL)) SoundcardName = "NUL";
    if (has_bits(Outmode, OM_WAV)) SoundcardName = "WAV";
    if (has_bits(Outmode, OM_DIRECT)) set_bits(OutputFlags, OF_DIRECT);
    put(SoundcardChan, std::min(get(SoundcardChan), kMaxCardChannels));
    put(SoundcardBits, std::min(get(SoundcardBits), kMaxCardBits));
    // The mixer takes the settings read so far.
    if (s.hooks.mixer_apply) s.hooks.mixer_apply();
    check_crossfade();
    start_timed_run(s);
    // Until playback first starts, the player counts as stopped by the user.
    set_bits(PlayControl, PC_USER_STOPPED);
}

// A first start argument that names a playlist file is one.
void check_start_args(const config_state& s) {
    using namespace cfg;
    if (s.cmd.start_args.empty()) return;
    if (!has_bits(StartFlags, SF_PLAYLIST) && names_playlist(s.cmd.start_args.front()))
        set_bits(StartFlags, SF_PLAYLIST);
    if (has_bits(StartFlags, SF_PLAYLIST))
        clear_bits(StartFlags, SF_START_ARG | SF_DRIVE_SCAN);
    else
        set_bits(StartFlags, SF_START_ARG);
}

// The desktop mode comes from the layout's own key, or tells the layout.
void check_desktop_mode() {
    using namespace cfg;
    if (get(Desktopmode) == 0) {
        put(Desktopmode,
            has_bits(Displaymode, DM_COMMANDER) ? get(DesktopmodeC) : get(DesktopmodeP));
    } else if ((get(Desktopmode) & DK_COMMANDER_SIGNATURE) == DK_COMMANDER_SIGNATURE) {
        set_bits(Displaymode, DM_COMMANDER);
        put(DesktopmodeC, get(Desktopmode));
    } else {
        clear_bits(Displaymode, DM_COMMANDER);
        put(DesktopmodeP, get(Desktopmode));
    }
}

// The copies of the settings that the core keeps in its own records.
void copy_to_core(const config_core& ms) {
    using namespace cfg;
    if (ms.seek_frames) *ms.seek_frames = get(SeekFrames);
    if (ms.take_crossfade) ms.take_crossfade();
}

}  // namespace

int config_check(const config_core& ms) {
    config_state& s = cs();
    s.core = ms;
    if (run_print_requests(s)) return CONFIG_EXIT;
    check_lists(ms);
    check_output_mode(ms);
    check_buffers();
    check_start_and_length();
    check_saving_and_ranges();
    check_output(s);
    // The extension and codec texts are used as lists of items.
    split_list(cfg::FileTypesExt, cfg::FileTypesExtList);
    split_list(cfg::PreferAudios, cfg::PreferAudiosList);
    check_start_args(s);
    check_desktop_mode();
    copy_to_core(ms);
    return CONFIG_CONTINUE;
}

// Joystick and serial port start only if the file has their section. ini_close_sections asks the
// document the same questions, so the document must stay in place until then.
int ini_init_sections() {
    config_state& s = cs();
    if (s.hooks.keyboard_init) s.hooks.keyboard_init();
    if (devices().mouse.enable && s.hooks.mouse_init) s.hooks.mouse_init();
    if (section_has_lines(SEC_JOYSTICK)) joystick_start(devices().joystick, s.hooks.push_key);
    if (section_has_lines(SEC_SERIALPORT) && s.hooks.serial_open) s.hooks.serial_open();
    s.sections_initialised = true;
    return 0;
}

int ini_save() {
    using namespace cfg;
    config_state& s = cs();
    // The values as they are written.
    if (has_bits(Displaymode, DM_COMMANDER))
        put(DesktopmodeC, get(Desktopmode));
    else
        put(DesktopmodeP, get(Desktopmode));
    const std::int32_t file_displaymode = s.file_displaymode;
    update(Displaymode, [file_displaymode](std::int32_t d) {
        if ((file_displaymode & DM_FULL_SCREEN) && !(d & DM_FULL_SCREEN)) d = file_displaymode;
        return d & DM_SAVED_BITS;
    });
    update(PlayControl, [&s](std::int32_t pc) { return saved_play_control(s, pc); });
    if (s.hooks.mixer_fetch) s.hooks.mixer_fetch();
    // Only a file that was read and may be written is saved.
    if (!s.read || s.read_only) return 0;
    int rc = 0;
    // Another instance on the same home may have saved since this one started: the user's
    // changes go into the file as it is now, and nothing else of this run's is written.
    const home_save_lock lock;
    if (has_bits(UseVariables, UV_WRITE_BACK) && s.doc.section_present(SEC_GLOBAL)) {
        const std::vector<ini_saved_value> values = values_to_save(s);
        std::string now;
        if (!values.empty() && read_config_file(s.path, now, INI_MAX_BYTES) == FILE_WRITABLE) {
            ini_document disk;
            ini_parse(disk, std::move(now));
            ini_read_global(disk, false);
            if (disk.has_text && disk.section_present(SEC_GLOBAL)) {
                const std::string out = ini_build_saved(disk, values);
                if (out != disk.text) rc = write_file_atomic(s.path, out) == 0 ? 1 : -1;
            }
        }
    }
    if (s.hooks.save_tabs) s.hooks.save_tabs();
    return rc;
}

void ini_close_sections() {
    config_state& s = cs();
    if (!s.sections_initialised) return;
    // Dropped before the closing steps, so a second call returns at once.
    s.sections_initialised = false;
    timed_run_stop();
    if (devices().mouse.enable && s.hooks.mouse_close) s.hooks.mouse_close();
    if (section_has_lines(SEC_JOYSTICK)) joystick_stop();
    if (section_has_lines(SEC_SERIALPORT) && s.hooks.serial_close) s.hooks.serial_close();
}

void ini_free() {
    config_state& s = cs();
    // The timed run is registered by the consistency pass, before the sections start.
    timed_run_stop();
    s.doc = ini_document{};
    s.read = s.read_only = false;
    // These tables point at rows owned by plug-in modules and must not be searched once the
    // modules are gone.
    cmdline_clear_tables();
}

// Returns 1 when the default was written, 0 when a file is already there, which is left as it is,
// and -1 on failure.
int ini_seed_default(const std::string& home) {
    const std::string path = home + "/KORVANE.INI";
    if (path_exists(path)) return 0;
    if (make_directories(home) != 0) return -1;
    return write_file_atomic(path, kDefaultIni) == 0 ? 1 : -1;
}

std::string_view ini_default_text() {
    return kDefaultIni;
}

int config_apply(const config_core& ms, int argc, const char* const* argv) {
    config_init(argc, argv, ms);
    // Runs before ini_load so that a new default file is read in the same run. Runs such as "-h"
    // create no file. The result is ignored: without a file the starting values are used.
    if (cmdline_run_saves(cs().args)) ini_seed_default(config_home());
    ini_load();
    cmdline_parse();
    return config_check(ms);
}

// Codes 1 to 15 and negative ones leave the file untouched. The save comes first and ini_free
// last, because saving and closing both need the document.
void config_exit(int code) {
    if (code == 0 || code > 15) ini_save();
    ini_close_sections();
    ini_free();
}

// The reference shows the current state: the next config_init or cmdline_parse replaces the
// contents, so copy what has to last longer.
const cmdline_result& config_cmdline() {
    return cs().cmd;
}
const std::vector<std::string>& config_start_args() {
    return cs().cmd.start_args;
}
const std::string& config_wav_target() {
    return cs().cmd.wav_target;
}
std::string ini_path() {
    return cs().path;
}
bool ini_was_read() {
    return cs().read;
}
bool ini_is_read_only() {
    return cs().read_only;
}
const ini_document& ini_current_document() {
    return cs().doc;
}

}  // namespace korvane
