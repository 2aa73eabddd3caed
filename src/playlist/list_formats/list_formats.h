#pragma once
// Playlist files: readers for M3U/M3U8, PLS, MXU, FPL, CUE, ASX and XSPF into a side, and
// writers for plain and extended M3U, MXU and CUE; the start arguments and the wildcard
// path reading that fill the list side; the exit save files.
#include <cstdint>
#include <string>
#include <string_view>

#include "playlist/playlist.h"

namespace korvane {

// Entry infobits set by the readers.
inline constexpr std::uint32_t LIST_EIB_TIME = 0x1;      // play time known from the list
inline constexpr std::uint32_t LIST_EIB_TAGS = 0x4;      // tag texts came from the list
inline constexpr std::uint32_t LIST_EIB_INDEX = 0x81;    // index entry with known time
inline constexpr std::uint32_t LIST_EIB_STORED = 0x489;  // what the saved-tab CUE keeps
// Side mode bits set by the readers.
inline constexpr std::uint32_t LIST_SM_OWN_INFO = 0x2;
inline constexpr std::uint32_t LIST_SM_NEEDS_INFO = 0x4;
inline constexpr std::uint32_t LIST_SM_READING = 0x8000;

// Play time of a stream from "#EXTINF:-1".
inline constexpr std::uint32_t LIST_STREAM_TIME_MS = 176400000;
// The MXU time word: the top bit says a time is known, the low 20 bits give it in seconds.
inline constexpr std::uint32_t LIST_TIME_KNOWN = 0x80000000u;
inline constexpr std::uint32_t LIST_TIME_SECONDS = 0xFFFFFu;

// Save types
enum list_save_type : std::uint32_t {
    LST_BY_EXTENSION = 0,
    LST_MXU = 4,
    LST_M3U_EXT = 8,
    LST_CUE = 16,
    LST_M3U = 256,
};
// Save-options word bits
enum list_save_option : std::uint32_t {
    LSO_UNICODE_MARK = 0x1,  // write a byte-order mark (else UTF-8 without one)
    LSO_FULL_VIRTUAL = 0x2,  // names on other virtual drives as full addresses
    LSO_FULL_PATHS = 0x4,    // every name with its full path
};
// list_load flags
inline constexpr std::uint32_t LIST_LOAD_STDIN = 0x40;

// Results
inline constexpr int LIST_ERR_OPEN = -202;
inline constexpr int LIST_ERR_CREATE = -203;
inline constexpr int LIST_ERR_WRITE = -205;
inline constexpr int LIST_ERR_NO_SIDE = -1024;
inline constexpr int LIST_SAVED_WITH_INDE = 4;
inline constexpr int LIST_ERR_BAD_TYPE = -1025;

// The global save-options word (initial value 2: UTF-8 without a mark, full addresses of
// other virtual drives).
std::uint32_t list_save_options();
void list_set_save_options(std::uint32_t options);

struct list_read_args {
    std::string list_name;  // the list file
    std::string list_dir;   // relative names are joined to it
    std::string mask;       // empty, "*.*" or "*.?*": everything
};
using list_reader = int (*)(playlist_side&, const list_read_args&);
struct list_loader {
    const char* extension;  // lower case, without dot
    list_reader read;
};
const list_loader* list_loader_for(std::string_view name);
bool list_is_playlist(const playlist_side& side, std::string_view name);
void list_mark_playlist_entry(playlist_side& side, std::int32_t index, std::string_view name);

// Readers: LIST_ERR_OPEN when the file cannot be opened, else 0 (partial lists are kept).
int list_read_m3u(playlist_side& side, const list_read_args& a);
int list_read_pls(playlist_side& side, const list_read_args& a);
int list_read_mxu(playlist_side& side, const list_read_args& a);
int list_read_fpl(playlist_side& side, const list_read_args& a);
int list_read_cue(playlist_side& side, const list_read_args& a);
int list_read_asx(playlist_side& side, const list_read_args& a);
int list_read_xspf(playlist_side& side, const list_read_args& a);
// Reads a list from memory (the fuzz target and the standard input path); the reader is
// chosen by the extension of `list_name`.
int list_read_memory(playlist_side& side, const list_read_args& a, std::string_view data);

// 1 when entries were added.
int list_load(playlist_side& side, std::string_view list_file, std::uint32_t flags,
              std::string_view mask);

// CUE times: "mm:ss:ff" (75 frames a second) to milliseconds and back (rounded to the
// nearest frame, a rounding to 75 carrying into the seconds).
bool cue_time_parse(std::string_view text, std::uint32_t& ms);
std::string cue_time_format(std::uint32_t ms);

// The name written into a list: relative to the list directory unless `full` is set.
std::string list_relative_name(std::string_view name, std::string_view list_dir,
                               std::uint32_t options);

// Writes the side's songs. 0, LIST_SAVED_WITH_INDE (a CUE with INDE items), LIST_ERR_CREATE,
// LIST_ERR_WRITE, LIST_ERR_NO_SIDE. `extended` selects the saved-tab CUE form.
int list_save(playlist_side* side, std::string_view file_name, std::uint32_t save_type,
              bool extended);
// The type a file name's extension gives (0 for an invalid one).
std::uint32_t list_type_from_name(std::string_view name);
const char* list_default_name(std::uint32_t save_type);
const char* list_type_extension(std::uint32_t save_type);

// Saving with checks: the type from the side or the name, the messages, the side's list name.
// 0 or LIST_SAVED_WITH_INDE on success; `name` receives the name actually written.
int list_save_checked(playlist_side& side, std::string& name);

// The saved-tab CUE "KORV%1.1d%3.3d.CUE" of a side in the program's directory. 0, or a
// negative code (LIST_ERR_NO_SIDE: a drive browser, whose file is deleted instead).
int list_save_tab_cue(playlist_side& side);
std::string list_tab_cue_name(int panel, int tab);

// The name the save dialog proposes for a side.
std::string list_save_proposed_name(const playlist_side& side);

// ---- Start arguments and wildcard paths ---------------------------------------------------

// browse_read_path results
inline constexpr int BROWSE_READ_DONE = 1;
inline constexpr int BROWSE_READ_ESC = 283;
// Reads a path with wildcards (recursively) into the side; 1, 283 (ESC), 0 (nothing read).
int browse_read_path(playlist_side& side, std::string_view path);
// For each drive letter, "X:/*.*/" + mask; without letters the mask path itself.
int browse_read_all_drives(playlist_side& side, std::string_view letters, std::string_view mask);

// Fills the list side from the start arguments (files, directories, masks, playlists, the
// ds drives). 0, or the exit code 11 when nothing playable was found and no drive chosen.
int sides_fill_from_start_args(playlist_state& ps);

// The exit save files (options @s, @sx, @sw, @sc): writes the play side. 0 when nothing was
// asked or the save worked, else the save's negative code.
int list_save_exit(playlist_state& ps);

// ---- The extended info list (option `is`) ----------------------------------------------

// Writes the list of list_side's entries into cfg::ExtInfoListName with control word
// cfg::InfoListCntrl. EXIT_DONE (15) when the file was written (the batch step then ends
// the program with it), 0 when it could not be created (start-up goes on).
int list_write_report(playlist_state& ps);
// One line of that list (bit rate in kbit/s, bits per sample, file size in bytes; has_length:
// the opened file had a length).
std::string list_report_line(const playlist_entry& e, std::uint32_t control, int number,
                             std::uint32_t bitrate_kbps, std::uint32_t bits, std::int64_t size,
                             bool has_length);

// ---- Info lists ("!FILES") --------------------------------------------------------------

struct info_list_entry {
    std::string name, artist, title;
    std::uint32_t time_word = 0;
};
// Parses an info list (MXU-like lines); entries sorted by name, at most max_entries.
int info_list_parse(std::string_view data, std::size_t max_entries,
                    std::vector<info_list_entry>& out);
int info_list_load(mounted_drive* drive, std::string_view file, std::size_t max_entries,
                   std::vector<info_list_entry>& out);
// Looks a file name up; applies artist, title and (with want_time) the time to the entry.
// True on a match.
bool info_list_apply(const std::vector<info_list_entry>& list, playlist_side& side,
                     std::int32_t index, bool want_time);

}  // namespace korvane
