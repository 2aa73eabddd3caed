#pragma once
// The program's configuration values. Each is a global bound by name to the INI table and
// the command-line table. Values are read by several threads, so numbers are atomics
// (relaxed: each value stands alone); texts are only touched by the main thread.
#include <atomic>
#include <cstdint>
#include <string>

namespace korvane {

using setting_int = std::atomic<std::int32_t>;

inline std::int32_t get(const setting_int& s) { return s.load(std::memory_order_relaxed); }
inline void put(setting_int& s, std::int32_t v) { s.store(v, std::memory_order_relaxed); }
inline std::int32_t set_bits(setting_int& s, std::int32_t bits) {
    return s.fetch_or(bits, std::memory_order_acq_rel);
}
inline std::int32_t clear_bits(setting_int& s, std::int32_t bits) {
    return s.fetch_and(~bits, std::memory_order_acq_rel);
}
inline bool has_bits(const setting_int& s, std::int32_t bits) { return (get(s) & bits) != 0; }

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
inline setting_int MaxFilenames{0};
inline setting_int LoadID3tag{0};
}  // namespace cfg

// Clears the start options, as every song change does unless hi-lite scan is on.
void reset_start_options();

}  // namespace korvane
