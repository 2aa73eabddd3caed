#pragma once
// Entry information: the input kind, play time, size and tag texts of playlist entries, tried
// from the cheapest source to the dearest: texts given for every entry on the command line,
// the info lists, an entry of the same name, the file and directory name, and finally the
// file opened in the information frame. When it happens follows Preloadinfo: all at start, in
// the background after a fill, for the entries on screen, one by one as they are drawn.
//
// Everything here runs where the user interface runs (the timers of the main thread or the
// scheduler thread) with song_mutex held, through the information frame, which playback never
// uses.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "drive/drive.h"
#include "input/input.h"
#include "playlist/list_formats/list_formats.h"
#include "playlist/playlist.h"

namespace korvane {

// Load flags: the low six bits are the LoadID3tag setting, callers add the higher ones.
enum load_flag : std::uint32_t {
    LF_INFO_LISTS = 0x1,    // info lists and entries of the same name
    LF_FILE_TAGS = 0x2,     // the tags stored in the file
    LF_NAME_TAGS = 0x4,     // texts derived from the file and directory name
    LF_KEEP_TEXTS = 0x8,    // texts the entry has are not replaced by the file's tags
    LF_ANY_DRIVE = 0x10,    // also entries of drives marked as holding no audio files
    LF_STREAM_TAGS = 0x20,  // a stream takes the station name and genre its drive announces
    LF_SAME_NAME = 0x100,   // copy from entries of the same file name
    LF_LIST_TIMES = 0x400,  // take play times from the info lists
};
// Flags that can bring texts to an entry.
inline constexpr std::uint32_t LF_TEXT_SOURCES =
    LF_INFO_LISTS | LF_FILE_TAGS | LF_NAME_TAGS | LF_STREAM_TAGS;
// What the background loaders and the display add to LoadID3tag.
inline constexpr std::uint32_t LF_BACKGROUND = LF_SAME_NAME | LF_LIST_TIMES;

// Entry infobits of the information (the others come with the playlist).
enum entry_info_bit : std::uint32_t {
    EIB_INFO_KNOWN = 0x1,     // filetype, play time and size are known
    EIB_FILE_TAGS = 0x2,      // tag texts were read from the file
    EIB_HAS_TEXTS = 0x4,      // the entry has tag texts from some source
    EIB_NAME_UNSPLIT = 0x20,  // the name could not be split: the title holds all of it
    EIB_COUNTED = 0x800,      // the play time is in the side's total
};

// Filetype values beside the input kinds (frame file-type bits x 2^28).
inline constexpr std::uint32_t FT_UNEXAMINED = 0;
inline constexpr std::uint32_t FT_EXAMINING = 1;  // in progress, or the examination failed
inline constexpr std::uint32_t FT_STREAM_BIT = 0x80000000u;
inline constexpr int FT_KIND_SHIFT = 28;

// Open modes of the loader.
inline constexpr std::uint32_t INFO_OPEN_MODE = 0x600000;
inline constexpr std::uint32_t PLAY_INFO_OPEN_MODE = 0x34A00000;
inline constexpr std::uint32_t PLAY_INFO_OPEN_MODE_NEW = 0x34E00000;
inline constexpr std::uint32_t INFO_OPEN_READ_TAGS = 0x1000000;
inline constexpr std::uint32_t INFO_OPEN_AGAIN = 0x4800000;  // open even with known information
inline constexpr std::uint32_t INFO_OPEN_STREAM_DROP = 0x4000000 | 0x2000000 | 0x400000;
// A stream's provisional length.
inline constexpr std::uint32_t STREAM_LENGTH_MS = 176400000;

// The result bits of entry_load_info and the words it gives.
enum load_result : int {
    LR_NOTHING = 0,
    LR_INFO = 2,      // the filetype and play time are known
    LR_TEXTS = 8,     // the texts are known
    LR_SPECIAL = 10,  // drives and directories: nothing to load
};
// A drive's "no connection": the entry is tried again later.
inline constexpr int LOAD_NO_CONNECTION = -409;
inline constexpr int LOAD_ESCAPED = -426;

// Longest station name taken from a drive, in bytes, and the cut of a long one (characters).
inline constexpr std::size_t STATION_NAME_BYTES = 256;
inline constexpr std::size_t STATION_NAME_CHARS = 40;
inline constexpr std::size_t STATION_CUT_AFTER = 20;
// Entries the background loader takes per call, and how often its message shows.
inline constexpr int LOADER_BATCH = 15;
inline constexpr int LOADER_MESSAGE_CALLS = 39;
// The other panel's side is searched for same-named entries only up to this size.
inline constexpr std::int32_t SAME_NAME_SIDE_MAX = 20000;

// What the loader keeps between calls.
struct entry_info_context {
    playlist_state* ps = nullptr;
    input_frame* frame = nullptr;  // the information frame
    // The facts of the file the frame opened last (for the extended info list).
    loaded_file_facts last_facts;
    bool has_last_facts = false;
    // Info lists: one global list (read once), or the list of a browser side's directory.
    std::vector<info_list_entry> global_list;
    bool global_read = false;
    std::vector<info_list_entry> dir_list;
    const playlist_side* dir_list_side = nullptr;
    std::string dir_list_path;
    // Servers that answered "no connection": not asked again before their time comes.
    struct retry_state {
        std::uint64_t next_try_ms = 0;
        std::uint32_t delay_ms = 0;
    };
    std::map<const void*, retry_state> retry;
    // The background loader.
    playlist_side* loader_side = nullptr;
    bool loader_registered = false;
    void* loader_data = nullptr;  // the data the loader's timer entry was added with
    int loader_calls = 0;
    // ESC during the start-up loading (absent: the playlist's hook).
    std::function<bool()> esc_pressed;
    // The order of a side that is kept sorted (SM_SORTED); absent: the shown names.
    std::function<bool(const playlist_entry&, const playlist_entry&)> sorted_less;
    // Waiters for the background loader to finish (tests, the exit).
    std::mutex done_mutex;
    std::condition_variable done_cv;
    std::uint64_t ranges_done = 0;
};
entry_info_context& entry_info();
// Wires the loader to the player's sides and information frame, and the playlist's hook.
void entry_info_bind(playlist_state& ps, input_frame& info_frame);
// Back to the start-up state (tests).
void entry_info_reset();

// Loads an entry's information into `frame`. LR_INFO (2) when the filetype and play time are
// known afterwards, else 0; LR_SPECIAL (10) for drives and directories; out_result gets the
// open's result (0 or a negative code).
int entry_load_info(playlist_side& side, std::int32_t entry, input_frame& frame,
                    std::uint32_t load_flags, std::uint32_t open_mode, int* out_result);
// Loads an entry in the information frame and closes it again; the result of the open (0,
// -409 when the server could not be reached: the entry is tried again after a wait).
int entry_load_now(playlist_side& side, std::int32_t entry);
// Loads an entry with the playing open mode into `frame`; the frame is closed on failure.
int entry_load_for_play(playlist_side& side, std::int32_t entry, input_frame& frame);
// Forgets the texts and the kind and loads again; the playing copy follows.
int entry_reload(playlist_side& side, std::int32_t entry, input_frame& frame,
                 std::uint32_t load_flags, std::uint32_t open_mode);

// The start-up loading of every list side.
void side_preload_all(playlist_state& ps);
// After a side was filled or read again: the playing song is found in it, the total is
// computed and, for Preloadinfo 2, the background loader starts at from_entry.
void side_after_fill(playlist_side& side, std::int32_t from_entry);
// The entries on screen are loaded in the background (Preloadinfo 3).
void side_load_visible(playlist_side& side, std::int32_t first, std::int32_t last);
// The side's total time from every entry with known information.
void side_total_time(playlist_side& side);
// The counted play time of an entry, in whole seconds.
std::int64_t entry_counted_seconds(const playlist_entry& e);
// The background loader's timer function (data: the side it started on).
void background_loader_entry(void* data);
// Registers the loader again when a side still has a range (after the timer table was reset).
void background_loader_resume();
// Waits until the background loader has finished `ranges` ranges since the reset; bounded.
bool background_loader_wait(std::uint64_t ranges, std::uint32_t max_ms);

// ---- the rules, for the loader and for tests ----

// Texts derived from the file and directory name; they never replace texts the entry has.
void entry_tags_from_name(playlist_side& side, std::int32_t entry);
// A station name as an artist: at most 40 characters, cut at the last blank after the 20th.
std::string station_name_cut(std::string_view name);
// A stream's station name and genre as the drive announces them (load flag 0x20). The open
// file answers for itself when it is given (a stream's drive has no answers of its own).
void entry_take_station(playlist_side& side, std::int32_t entry, mounted_drive* drive,
                        std::uint32_t load_flags, drive_file* file = nullptr);
// Whether two names are the same file: exactly, or without regard to case on a drive whose
// names are case-blind.
bool same_file_name(std::string_view a, std::string_view b, const mounted_drive* drive);
// Applies the info list that belongs to the entry's side (ig) or directory (il): true on a
// match.
bool entry_apply_info_list(playlist_side& side, std::int32_t entry, std::uint32_t load_flags);
// A directory was read again: its info list is read again at the next look-up (all
// directories' lists for an empty name).
void info_lists_forget(std::string_view dir);

}  // namespace korvane
