#pragma once
// Browsing drives and directories on a side: the drive, parent and subdirectory entries, the
// reading of a directory, Enter into and out of directories, the drive choice, making a
// directory, the sub-lists opened in place and the mounting of the virtual drives "0:" to
// "7:". Everything here runs on the main thread (timer processing) with song_mutex held by
// the caller where entries change. The windows that go with it live in display/; what this
// layer needs of them goes through browse_hooks.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "playlist/playlist.h"

namespace korvane {

struct mounted_drive;

// Requests of browse_open_special: a special entry's filetype, or one of these.
inline constexpr std::uint32_t BROWSE_ROOT = 0x10000048;
inline constexpr std::uint32_t BROWSE_CLOSE_SUBLISTS = 0x10000050;
// Requests with this bit go to the sub-list handling.
inline constexpr std::uint32_t BROWSE_LIST_BIT = 0x10;

inline constexpr std::int32_t SUBLIST_MAX_DEPTH = 8;
inline constexpr std::string_view SUBLIST_UP_TITLE = "[up-list]";
// The mask a side reads below its directory for "list the subdirectories' contents".
inline constexpr std::string_view SUBDIRS_MASK = "*.*/*.*";
// Keys of the drive choice that are no drive letter.
inline constexpr char DRIVE_KEY_JUKEBOX = '8';
inline constexpr char DRIVE_KEY_PLAYLIST = '9';

// What this layer asks of the windows above it. Every member may be empty.
struct browse_hooks {
    // Opens the drive window for a panel (no readable drive is left to show).
    std::function<void(playlist_state&, int panel)> drive_dialog;
    // The list side holds changes that were not saved: asks before it is emptied and runs
    // `go` only when the user agrees. Absent: `go` runs at once.
    std::function<void(playlist_side& list_side, std::function<void()> go)> confirm_discard;
};
browse_hooks& browse_hooks_get();

// ---- Entries -----------------------------------------------------------------------------

// The label of a drive slot's type ("<CD_ROM>", "<FLOPPY>", "<DRIVE>", ...).
std::string_view drive_type_label(int type, int slot_index);
// Drive entries for the slots in use from `first` to `last` (-1: the highest in use).
int browse_add_drives(playlist_side& side, int first, int last);
// The parent entry (unless the path is a root) and one entry per subdirectory.
int browse_read_dirs(playlist_side& side);
// The playable files and playlist files of the directory (every file with Desktopmode 0x4).
// False when the directory could not be read at all.
bool browse_read_files(playlist_side& side);
// Empties the side and reads its directory (or the open sub-list), sorted unless the drive
// orders its listing itself. 1 when the directory was read, 0 when it could not be.
int browse_reload(playlist_side& side);
// Sorts a browser side as a listing: the special entries in front (drives, the parent,
// directories, lists, by name) and the files after them, by the side's keys (by name
// without keys; sort.h).
void browse_sort(playlist_side& side);
// Puts the cursor on the entry with that name (the first when there is none).
void browse_cursor_to(playlist_side& side, std::string_view name);

// ---- Moving between directories ----------------------------------------------------------

// Enter on a drive, parent or subdirectory entry, or the root request.
int browse_enter(playlist_side& side, std::uint32_t type);
// 1 when the side now shows `path` (the drive is switched when the path is on another one).
int browse_change_dir(playlist_side& side, std::string_view path);
// To the parent and into its next (+1) or previous (-1) subdirectory.
int browse_sibling_dir(playlist_side& side, int step);
// Enter on a special entry and the directory keys; the side that shows the result.
playlist_side* browse_open_special(playlist_side& side, std::uint32_t request);

// ---- The drive choice and making directories ---------------------------------------------

// One item of the drive window.
struct drive_choice {
    std::string text;  // " C: <DRIVE>    "
    char key = 0;      // the letter or digit ('8', '9' for the list modes)
};
// The items for a side's window; empty when there is no drive at all.
std::vector<drive_choice> browse_drive_choices(const playlist_side& side);
// A key of the drive window. 1 done, 0 the drive could not be read (the window opens
// again), -1 no such choice.
int browse_drive_key(playlist_side& side, char key);

enum class make_dir_result { made, refused, exists, failed };
// Whether the side may get a new directory (a browser without sub-list on a writable drive).
bool browse_may_make_dir(const playlist_side& side);
// Makes `name` in the side's directory; on success it appears in every side showing that
// directory, with the cursor on it. `full` receives the joined name.
make_dir_result browse_make_dir(playlist_state& ps, playlist_side& side, std::string_view name,
                                std::string& full);

// ---- Sub-lists ---------------------------------------------------------------------------

int sublist_open(playlist_side& side, std::string_view list_name);
int sublist_close(playlist_side& side);
int sublist_up(playlist_side& side);
void sublist_add_up_entry(playlist_side& side);
int sublist_subdirs(playlist_side& side);
int sublist_step(playlist_side& side, int step);
// Slots 0 to depth joined with '|', each only while it fits into `size` bytes (with the
// terminator). The number of names written.
int sublist_stack_text(playlist_side& side, std::string& out, std::size_t size);
// The depth parsed from such a text.
int sublist_stack_parse(playlist_side& side, std::string_view text);
playlist_side* sublist_enter(playlist_side& side, std::uint32_t request);
// Loads the list or mask of the top of the stack into the (cleared) side.
int sublist_load_top(playlist_side& side);

// ---- Virtual drives ----------------------------------------------------------------------

inline constexpr std::uint64_t MOUNT_RETRY_MS = 20000;
inline constexpr int MOUNT_RETRY_SECONDS = 20;
// A single attempt that connects somewhere is given up after this long.
inline constexpr std::uint64_t MOUNT_ATTEMPT_MS = 10000;
inline constexpr std::size_t DRIVE_LABEL_BYTES = 31;

struct mount_attempt;
struct mount_request {
    playlist_side* side = nullptr;  // the side to show the drive in, or none
    std::uint64_t window = 0;       // the window's id (display)
    bool switch_side = false;       // the side becomes a browser on the drive
    bool may_retry = false;
    bool private_copy = false;  // owned by the retry timer, freed at the end
    std::uint64_t deadline_ms = 0;
    int wished_slot = 0;  // 1-8 for "0:"-"7:", 0 any
    int slot = -1;        // the slot chosen by the first attempt
    int countdown = 0;
    std::string name;                        // drive name or address
    std::string message;                     // the last message
    std::shared_ptr<mount_attempt> attempt;  // the connection running in the background
};

// What the mount asks of its window. Every member may be empty.
struct mount_hooks {
    // Shows (or updates) the window with the request's message, name and countdown.
    std::function<void(mount_request&)> show;
    std::function<void(mount_request&)> close;
    // The error window for a mount that failed for good ("%s\n%s" with the name).
    std::function<void(std::string_view title, std::string_view text)> error;
};
mount_hooks& mount_hooks_get();

// 1 mounted, 0 not (yet). Also the retry timer's function (data: the private copy).
int mount_drive(mount_request& request);
void mount_retry_timer(void* data);
// Cancels a running retry (the window's Cancel); the request is freed when it is a copy.
void mount_cancel(mount_request* request);
// The private copy the retry timer runs, or null.
mount_request* mount_pending();
// Unmounts the side's drive (it must be a disconnectable one) and gives the side another
// drive. 1 done, 0 not a drive that can be unmounted.
int unmount_drive(playlist_state& ps, playlist_side& side, mounted_drive* drive);
// Ends a running attempt and frees the pending request (exit, tests).
void mount_shutdown();

}  // namespace korvane
