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
inline void put(setting_int& s, std::int32_t v) {
    s.store(v, std::memory_order_relaxed);
}
inline std::int32_t set_bits(setting_int& s, std::int32_t bits) {
    return s.fetch_or(bits, std::memory_order_acq_rel);
}
inline std::int32_t clear_bits(setting_int& s, std::int32_t bits) {
    return s.fetch_and(~bits, std::memory_order_acq_rel);
}
inline bool has_bits(const setting_int& s, std::int32_t bits) {
    return (get(s) & bits) != 0;
}

// PlayControl bits
enum play_control : std::int32_t {
    PC_AUTOPAUSE = 0x1,
    PC_HILITE_SCAN = 0x2,
    PC_PAUSE_REQUEST = 0x4,
    PC_HILITE_MIDDLE = 0x8,
    PC_KEEP_SEEKING = 0x10,
    PC_START_OUTPUT = 0x20,
    PC_PLAYING = 0x40,
    PC_STARTED_NORMALLY = 0x80,
    PC_STOP_SEARCH = 0x100,
    PC_QUIT_AT_END = 0x200,
    PC_USER_STOPPED = 0x10000000,
    PC_START_PENDING = 0x20000000,
    PC_TOP_BITS = 0x70000000,
};

// Intsoundcfg bits
enum intsoundcfg_bits : std::int32_t {
    ISC_TIMER_DECODES = 0x1,  // the output timer thread decodes
    ISC_THREADS = 0x2,        // cycle and scheduler threads
    ISC_SHELL_AT_START = 0x10,
};

// ProgramCntrl bits
enum program_cntrl_bits : std::int32_t {
    PCN_ASK_EXIT = 0x1,
    PCN_SHUTDOWN_AT_END = 0x2,
};

// ChannelMode values (only the two low bits count)
enum channel_mode_value : std::int32_t {
    CHM_LEFT_ONLY = 0,  // cl: the left channel alone, as one channel
    CHM_NORMAL = 1,
    CHM_DOWNMIX = 2,  // cm: all channels mixed down to one
};

// Prebuffertype bits used by the core
enum prebuffer_bits : std::int32_t {
    PB_PRELOAD_NEXT = 0x10,
};

namespace cfg {
inline setting_int PlayControl{0};
inline setting_int Intsoundcfg{0};
inline setting_int PlaySongCount{2147483647};
inline setting_int PlayReplay{0};
inline setting_int PlayRandom{0};
inline setting_int Prebuffertype{0x42};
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
// The 8-bit code page of text_convert.
inline std::string CodePage = "CP1252";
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
inline setting_int Preloadinfo{3};
inline setting_int ID3ordertype{16};
inline setting_int SortControl{0};
inline setting_int LoadID3tag{39};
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
