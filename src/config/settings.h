#pragma once
// The program's configuration values. Each is a global bound by name to the INI table and
// the command-line table. Values are read by several threads, so numbers are atomics
// (relaxed: each value stands alone); texts are only touched by the main thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

using setting_int = std::atomic<std::int32_t>;

inline std::int32_t get(const setting_int& s) {
    return s.load(std::memory_order_relaxed);
}
// A plain store: only for a value that replaces the whole word. A change of some bits of a
// word that other threads change too goes through the operations below, each one atomic
// read-modify-write, so that no other thread's bit is lost in between.
inline void put(setting_int& s, std::int32_t v) {
    s.store(v, std::memory_order_relaxed);
}
inline std::int32_t set_bits(setting_int& s, std::int32_t bits) {
    return s.fetch_or(bits, std::memory_order_acq_rel);
}
inline std::int32_t clear_bits(setting_int& s, std::int32_t bits) {
    return s.fetch_and(~bits, std::memory_order_acq_rel);
}
inline std::int32_t toggle_bits(setting_int& s, std::int32_t bits) {
    return s.fetch_xor(bits, std::memory_order_acq_rel);
}
inline bool has_bits(const setting_int& s, std::int32_t bits) {
    return (get(s) & bits) != 0;
}
// A change that depends on the word's current value (a test of some bits followed by a change
// of others, a value kept within a mask): next(old) gives the new value, and the change is
// retried until no other thread changed the word in between. next may run more than once.
// Returns the value the change was made from.
template <class T, class F>
T update(std::atomic<T>& word, F next) {
    T old = word.load(std::memory_order_relaxed);
    while (!word.compare_exchange_weak(old, static_cast<T>(next(old)), std::memory_order_acq_rel,
                                       std::memory_order_relaxed)) {
    }
    return old;
}
// The bits of mask take those of value; the others stay.
inline std::int32_t put_bits(setting_int& s, std::int32_t mask, std::int32_t value) {
    return update(s, [=](std::int32_t v) { return (v & ~mask) | (value & mask); });
}

// PlayControl bits
enum play_control : std::int32_t {
    PC_AUTOPAUSE = 0x1,
    PC_HILITE_SCAN = 0x2,
    PC_PAUSE_REQUEST = 0x4,
    PC_HILITE_MIDDLE = 0x8,
    PC_KEEP_SEEKING = 0x10,
    PC_START_OUTPUT = 0x20,  // also the user's "start playing at once"
    PC_PLAYING = 0x40,
    PC_STARTED_NORMALLY = 0x80,
    PC_STOP_SEARCH = 0x100,
    PC_QUIT_AT_END = 0x200,
    PC_USER_STOPPED = 0x10000000,
    PC_START_PENDING = 0x20000000,
    PC_TOP_BITS = 0x70000000,
};
// Of PlayControl only these bits are the user's to save; the others are the player's state.
inline constexpr std::int32_t PC_SAVED_BITS = PC_AUTOPAUSE | PC_PAUSE_REQUEST;

// Intsoundcfg bits
enum intsoundcfg_bits : std::int32_t {
    ISC_TIMER_DECODES = 0x1,  // the output timer thread decodes
    ISC_THREADS = 0x2,        // cycle and scheduler threads
    ISC_NO_THREADS = 0x4,
    ISC_NO_TIMER_THREAD = 0x8,  // also no output timer thread (a WAV file is written so)
    ISC_SHELL_AT_START = 0x10,
};
inline constexpr std::int32_t ISC_THREAD_BITS = ISC_TIMER_DECODES | ISC_THREADS;
inline constexpr std::int32_t ISC_NO_THREAD_BITS = ISC_NO_THREADS | ISC_NO_TIMER_THREAD;

// ProgramCntrl bits
enum program_cntrl_bits : std::int32_t {
    PCN_ASK_EXIT = 0x1,
    PCN_SHUTDOWN_AT_END = 0x2,
    PCN_CONTENT_SCAN = 0x8,  // a file no decoder claims by its name is offered to every decoder
};

// Outmode bits
enum outmode_bits : std::int32_t {
    OM_TEST = 0x1,  // decoding without sound
    OM_CARD = 0x2,
    OM_WAV = 0x4,
    OM_NULL = 0x8,
    OM_BITSTREAM = 0x10,
    OM_FLOAT = 0x20,
    OM_FILE_PER_SONG = 0x40,
    OM_DIRECT = 0x100,
};
inline constexpr std::int32_t OM_OUTPUTS = OM_TEST | OM_CARD | OM_WAV | OM_NULL;

// Prebuffertype fields: the low four bits are the read-ahead mode.
inline constexpr std::int32_t PBT_TYPE_MASK = 0x0f;
inline constexpr std::int32_t PBT_NONE = 0x0;
inline constexpr std::int32_t PBT_SIMPLE = 0x1;
inline constexpr std::int32_t PBT_PREBUFFER = 0x2;  // asked for; becomes PBT_RING at start-up
inline constexpr std::int32_t PBT_WHOLE_FILE = 0x4;
inline constexpr std::int32_t PBT_RING = 0x8;
inline constexpr std::int32_t PBT_PRELOAD_NEXT = 0x10;
inline constexpr std::int32_t PBT_FILL_LIMIT = 0x20;  // the back buffer: filled up to the level
inline constexpr std::int32_t PBT_TIMER_DECODES = 0x40;
inline constexpr int PBT_LEVEL_SHIFT = 24;  // bits 24-30: fill level in percent
inline constexpr std::int32_t PBT_LEVEL_MASK = 0x7f;
// The built-in mode: a prebuffer, decoded in the output timer thread.
inline constexpr std::int32_t PBT_DEFAULT = PBT_TIMER_DECODES | PBT_PREBUFFER;

// PlayListCntrl bits
enum playlist_cntrl_bits : std::int32_t {
    PLC_NO_INDE_WARNING = 0x1,  // a CUE saved with end-of-index lines is not warned about
    PLC_FIRST_SIDE_LIST = 0x2,
    PLC_FIRST_SIDE_LIST2 = 0x4,
    PLC_DIR_INFO_LISTS = 0x8,
    PLC_SEARCH_JUMP = 0x10,  // the quick search jumps to matches instead of filtering the list
    PLC_GLOBAL_INFO_LIST = static_cast<std::int32_t>(0x80000000u),
};
inline constexpr std::int32_t PLC_INFO_LISTS = PLC_DIR_INFO_LISTS | PLC_GLOBAL_INFO_LIST;

// InfoListMode bits
enum info_list_mode_bits : std::int32_t {
    ILM_EXTENDED = 0x1,  // is: write the extended list
    ILM_WRITE = 0x2,     // iw
};

// UseVariables bits
enum use_variables_bits : std::int32_t {
    UV_READ = 0x1,
    UV_WRITE_BACK = 0x2,
};

// LoadID3tag bits (only the low six are settings; callers add higher ones of their own)
enum load_id3tag_bits : std::int32_t {
    LT_INFO_LISTS = 0x1,  // info lists, entries of the same name, and the tag texts of lists
    LT_FILE_TAGS = 0x2,   // the tags stored in the file (also: a tag replace is honoured)
    LT_NAME_TAGS = 0x4,   // texts derived from the file and directory names
    LT_KEEP_TEXTS = 0x8,
    LT_STREAM_TAGS = 0x20,  // the station name and genre a drive announces for a stream
};
inline constexpr std::int32_t LT_SETTING_BITS = 0x3F;
inline constexpr std::int32_t LT_DEFAULT =
    LT_INFO_LISTS | LT_FILE_TAGS | LT_NAME_TAGS | LT_STREAM_TAGS;

// UseLFN bits
inline constexpr std::int32_t LFN_LIST_NAMES = 0x2;  // a list's names are looked up on the disk

// PlayReplay values
enum play_replay_value : std::int32_t {
    PR_NONE = 0,
    PR_SONG = 1,
    PR_LIST = 2,
};

// SortControl bits
inline constexpr std::int32_t SC_DESCENDING = 0x1;
inline constexpr std::int32_t SC_BROWSER_DIRS_BY_KEYS = 0x2;  // non-text keys order directories too
inline constexpr std::int32_t SC_SUBLISTS_AS_FILES = 0x8;

// VideoPlayCtrl bits
inline constexpr std::int32_t VPC_IMPAIRED_AUDIO = 0x800;

// Displaymode bits
enum display_mode_bit : std::int32_t {
    DM_FRAME_COUNT = 0x1,
    DM_TIME = 0x2,
    DM_TITLE = 0x4,
    DM_FULL_SCREEN = 0x8,
    DM_PANEL = 0x10,
    DM_ANALYSER = 0x20,
    DM_50_ROWS = 0x40,
    DM_COMMANDER = 0x80,
    DM_FIXED_LAYOUT = 0x100,  // keeps the display functions off
};
// Only the low eight bits are saved.
inline constexpr std::int32_t DM_SAVED_BITS = 0xFF;

// Desktopmode bits
enum desktop_mode_bit : std::int32_t {
    DK_POSITION_BAR = 0x1,
    DK_BOTTOM_BAR = 0x2,
    DK_ALL_FILES = 0x4,
    DK_SIDE_BY_SIDE = 0x10,
    DK_LIST_TOTAL_ONCE = 0x40,
    DK_DURATION = 0x80,
    DK_NUMBERS = 0x100,
    DK_SHOW_DRIVES = 0x200,  // a browser lists the drives above its directories
    DK_NAMES_ONLY = 0x400,
    DK_KEEP_CURSOR = 0x2000,
    DK_INFO_SCROLL = 0x8000,
    DK_ALWAYS_TABS = 0x10000,
    DK_LISTS_OTHER_SIDE = 0x40000,
    DK_DATE_SIZE = 0x80000,
};
// A desktop mode with all of these bits is the commander layout's.
inline constexpr std::int32_t DK_COMMANDER_SIGNATURE = DK_ALL_FILES | DK_NAMES_ONLY | DK_DATE_SIZE;

// Preloadinfo values: when entry information is loaded
enum preload_info_value : std::int32_t {
    PLI_NONE = 0,
    PLI_AT_START = 1,
    PLI_BACKGROUND = 2,
    PLI_ON_SCREEN = 3,
    PLI_AS_DRAWN = 4,
};

// Bufferblocks limits.
inline constexpr std::int32_t BUFFER_BLOCKS_MIN = 4;
inline constexpr std::int32_t BUFFER_BLOCKS_MAX = 65535;

// ChannelMode values (only the two low bits count)
enum channel_mode_value : std::int32_t {
    CHM_LEFT_ONLY = 0,  // cl: the left channel alone, as one channel
    CHM_NORMAL = 1,
    CHM_DOWNMIX = 2,  // cm: all channels mixed down to one
};
inline constexpr std::int32_t CHM_MASK = 0x3;
// ExitListType values: the list written at exit (@s @sx @sw @sc)
enum exit_list_type : std::int32_t {
    EL_NONE = 0,
    EL_M3U = 1,
    EL_MXU = 2,
    EL_M3U_EXT = 3,
    EL_CUE = 4
};

// CFtype bits
enum crossfade_type_bits : std::int32_t {
    CF_FADE_OUT = 0x1,
    CF_FADE_IN = 0x2,
};
inline constexpr std::int32_t CF_FADE_BITS = CF_FADE_OUT | CF_FADE_IN;

// TimeMode: the two low bits choose one of four time displays.
inline constexpr std::int32_t TM_MASK = 0x3;

namespace cfg {
inline setting_int PlayControl{0};
inline setting_int Intsoundcfg{0};
inline setting_int PlaySongCount{2147483647};
inline setting_int PlayReplay{0};
inline setting_int PlayRandom{0};
inline setting_int Prebuffertype{PBT_DEFAULT};
inline setting_int Bufferblocks{0};
inline setting_int ProgramCntrl{0};
inline setting_int Outmode{2};
inline setting_int Displaymode{126};
inline setting_int Desktopmode{0};
inline setting_int SeekFrames{50};
inline setting_int SoundLimitVol{5};
inline setting_int SoundLimitBeg{400};
inline setting_int SoundLimitLen{23};
inline setting_int SoundcardCfg{-1};
inline setting_int SoundcardChan{0};
inline setting_int SoundcardFreq{0};
inline setting_int SoundcardBits{0};
inline setting_int UseCrossfade{0};
inline setting_int CFoutlength{250};
inline setting_int CFinlength{200};
inline setting_int CFpoint{120};
inline setting_int CFtype{1};
inline setting_int CFlimit{0};
// Start options (reset at every song change unless hi-lite scan is on)
inline setting_int StartFrame{0};
inline setting_int StartPercent{0};
inline setting_int StartTime{0};
inline setting_int StartPosMs{0};
inline setting_int PlayCount{0};
inline setting_int CountPercent{0};
inline setting_int CountTime{0};
inline setting_int EndTime{0};
inline std::string SoundcardName = "AUTO";
// Drive letters beyond C: ("D=/media/cdrom;H=/home/me"), read by the drive layer.
inline std::string DriveMap;
// CD drive letters and what they read: a device or a CD image ("D=/dev/sr0;E=/x/disc.cue").
inline std::string CDDriveMap;
// The 8-bit code page of text_convert.
inline std::string CodePage = "CP1252";
// The radio station directory document the "ice:" drive downloads.
inline constexpr const char* ICECAST_DIRECTORY_DEFAULT = "http://dir.xiph.org/yp.xml";
inline std::string IcecastDirectory = ICECAST_DIRECTORY_DEFAULT;
// The rest of the [global] table (named like its keys) and the values that only the command
// line sets. Defaults here are the built-in ones; config_init puts them back.
inline setting_int UseVariables{1};
inline setting_int SoundcardVol{-1};
inline setting_int SoundcardTrbl{100};
inline setting_int SoundcardBass{100};
inline setting_int MixerControl{1};
inline setting_int SoundVolume{100};
inline setting_int AutoVolume{0};
inline setting_int Surround{100};
inline setting_int Speed{100};
inline setting_int Balance{0};
inline setting_int Swapchan{0};
inline setting_int LoudnessVol{230};
inline setting_int LoudnessSurr{120};
inline setting_int LoudnessBass{130};
inline setting_int LoudnessTrebl{150};
inline setting_int ChannelMode{1};
inline setting_int CDWcontrol{1};
inline setting_int CDWspeed{0};
inline setting_int DesktopmodeP{507};
inline setting_int DesktopmodeC{656511};
inline setting_int TimeMode{0};
inline setting_int EditSideBordr{64};
inline setting_int EditorBegin{0};
inline setting_int PlayListCntrl{0};
inline setting_int MaxFilenames{0};
inline setting_int Preloadinfo{PLI_ON_SCREEN};
inline setting_int ID3ordertype{16};
inline setting_int SortControl{0};
inline setting_int LoadID3tag{LT_DEFAULT};
inline setting_int UseLFN{0};
inline setting_int VideoPlayType{1};
inline setting_int VideoPlayCtrl{39};
inline setting_int DVBEPGCtrl{987424};
inline setting_int StartupType{0};
inline std::string PlayHSstart = "1:00";
inline std::string PlayHScount = "0:10";
inline std::string FileTypesExt;
inline std::string AudioLanguage;
inline std::string PreferAudios = "AC3,DTS,MP3,AAC*";
// FileTypesExt and PreferAudios split at "," (at most 16 items each), by the consistency pass.
inline std::vector<std::string> FileTypesExtList;
inline std::vector<std::string> PreferAudiosList;

// Command-line only. Fields of records of other subsystems are kept here until they exist.
inline setting_int OutputFlags{
    0};  // output_info flags: 0x1 test (sct), 0x2 (ddma, Outmode 0x100), 0x4 (scm), 0x100 (oat)
inline setting_int SoundcardDevice{-1};  // output_info device number (scd), -1 not given
inline setting_int SoundcardMixLevel[8] = {
    -1, -1, -1, -1, -1, -1, -1, -1};         // scvom scvop scvoh scvos scvim scvil scvic scvia
inline setting_int FtpDriveCntrl{15};        // drfc
inline setting_int BufferMB{0};              // bpm: read-ahead size in megabytes, 0 not given
inline setting_int BackBufferMB{0};          // bbm: back buffer size in megabytes, 0 not given
inline setting_int ID3ordertype2{16};        // io2
inline setting_int ID3ordertype3{16};        // io3
inline setting_int ID3ordertype4{16};        // io4
inline setting_int InfoListMode{0};          // 0x1 is (write the extended list), 0x2 iw
inline setting_int InfoListCntrl{61};        // ist
inline setting_int DecoderStartValue{0};     // csa: handed to each decoder instance
inline setting_int MixerLimiterOut{-1};      // mxlo: MIX_LIMITER output level, -1 not given
inline setting_int MixerMode{8};             // mxmd
inline setting_int StartupTypeOverride{-1};  // psu, -1 use StartupType
inline setting_int StartSong{0};             // pss, counted from 1; 0 none
inline setting_int EndFrame{0};              // pef
inline setting_int StartFastlist{-1};        // pslf, counted from 0; -1 none
inline setting_int StartFlags{0};            // start_flag bits (config/cmdline.h)
inline setting_int TimedStart{-1};           // xts: packed time of day, -1 not given
inline setting_int TimedLength{-1};          // xtl: packed time, -1 not given
inline setting_int TimedEnd{-1};             // xte: packed time of day, -1 not given
inline setting_int ScreenSaverDelay{0};      // vpt, seconds; 0 never
inline setting_int VideoOutMode{0};          // vom (hex)
inline setting_int VideoOutWidth{0};         // vox
inline setting_int VideoOutHeight{0};        // voy
inline setting_int VideoOutBits{0};          // vob
inline setting_int ExitListType{0};          // exit_list_type (config/cmdline.h): @s @sx @sw @sc
inline setting_int ConfigActions{0};         // config_action bits: usage, module list, video modes
inline std::string ExitListName;             // empty: the type's default name
inline std::string DriveScan;                // ds: drive letters
inline std::string EditFileMask;             // if
inline std::string InfoListName = "!FILES";  // il, ig
inline std::string ExtInfoListName = "!FILESS";  // is
inline std::string ForcedTags[7];                // itt ita itl ity itc itg itn, by tag number
inline std::string ConsoleCodePage;              // 8ccp (8ucp sets CodePage)
inline std::string ShellCommand;                 // x
inline std::string ScreenSaverName;              // vps
inline std::string VideoOutName = "AUTO";        // vos
inline std::string StartPlaylist;                // @: the playlist argument
}  // namespace cfg

// Clears the start options, as every song change does unless hi-lite scan is on.
void reset_start_options();

// A value the program changes by itself (not for the user, e.g. the random mode after the
// one-time shuffle): set like put(), and noted so that a user action running at the time does
// not count the change as the user's. The configuration save writes only the user's changes.
void put_by_program(setting_int& s, std::int32_t v);
// The values put_by_program changed since the last call, each once; the list is emptied.
std::vector<const setting_int*> take_program_changes();

}  // namespace korvane
