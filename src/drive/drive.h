#pragma once
// The drive layer: every file, directory and stream is reached through a drive handler.
// Handlers are static tables of operations searched in a fixed order; the drive table has
// 34 slots (letters A-Z, virtual drives 0-7). Names inside are UTF-8; they are converted to a
// handler's own encoding at the boundary.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "drive/drive_events.h"
#include "drive/path.h"
#include "drive/text_convert.h"

namespace korvane {

struct drive_find_data;
struct mounted_drive;

// drive_handler::flags
enum drive_handler_flag : std::uint32_t {
    DHF_NETWORK = 0x1,         // reached over the network
    DHF_DISCONNECTABLE = 0x2,  // a virtual drive the user can disconnect
    DHF_READ_ONLY = 0x4,
    DHF_OWN_ORDER = 0x8,     // the drive fills its listings itself; sides do not sort
    DHF_REPLAY_LAST = 0x10,  // an entry named like the last played one is played again
    DHF_NO_AUTO_ADVANCE = 0x20,
    DHF_CASE_BLIND = 0x40,  // names that differ only in letter case are the same file
};

// Open modes (the C run-time's values); 0x10000000 and above go to the handler untouched.
enum drive_open_mode : std::uint32_t {
    DOM_READ = 0x0,
    DOM_WRITE = 0x1,
    DOM_READWRITE = 0x2,
    DOM_ACCESS_MASK = 0x3,
    DOM_APPEND = 0x8,
    DOM_CREATE = 0x100,
    DOM_TRUNCATE = 0x200,
    DOM_EXCLUSIVE = 0x400,
    DOM_TEXT_NUL_LINES = 0x4000,  // a text file ends lines at NUL bytes
    DOM_BINARY = 0x8000,
    DOM_HANDLER_BITS = 0xF0000000,
};

// DOS attribute bits of find results.
enum drive_attribute : std::uint32_t {
    DA_READ_ONLY = 0x01,
    DA_HIDDEN = 0x02,
    DA_SYSTEM = 0x04,
    DA_VOLUME_LABEL = 0x08,
    DA_DIRECTORY = 0x10,
    DA_ARCHIVE = 0x20,
};
// A bit of a search's attribute mask above the attributes: the caller wants names and
// types only. Sizes, dates and the read-only bit are then left 0, and the local disk reads a
// directory without asking for each entry's inode.
inline constexpr std::uint32_t DFF_NAMES_ONLY = 0x10000;

// Drive types of the slots.
enum drive_type : int {
    DT_NONE = 0,
    DT_REMOVABLE = 2,
    DT_FIXED = 3,
    DT_REMOTE = 4,
    DT_CDROM = 5,
    DT_RAMDISK = 6,
    DT_VIRTUAL = 32,
};

// Commands of the handlers' ioctl.
enum drive_command : std::uint32_t {
    DRVCMD_INIT = 0x1000001,
    DRVCMD_SHUTDOWN = 0x1000002,
    DRVCMD_SET_EVENT_CALLBACK = 0x1000100,
    DRVCMD_REFRESH = 0x1001000,
    DRVCMD_TOGGLE_DOOR = 0x1001001,
    DRVCMD_IS_TUNER_STREAM = 0x1002001,
    DRVCMD_IS_NET_STREAM = 0x1002002,
    DRVCMD_GET_NAME_ENCODING = 0x1002008,
    DRVCMD_GET_BLOCK_SIZE = 0x1002010,
    DRVCMD_GET_MIN_BUFFER = 0x1002011,
    DRVCMD_GET_PREBUFFER_SIZE = 0x1002012,
    DRVCMD_IS_DIRECTORY = 0x1002100,
    DRVCMD_IS_ROOT = 0x1002101,
    DRVCMD_GET_DRIVE_NAME = 0x1002200,
    DRVCMD_GET_LABEL = 0x1002201,
    DRVCMD_GET_LAST_SESSION = 0x1002202,
    DRVCMD_GET_SESSION_TEMPLATE = 0x1002205,
    DRVCMD_GET_FULL_URL = 0x1002300,
    DRVCMD_ABORT = 0x1006000,
    DRVCMD_SET_FILE_EVENT_CALLBACK = 0x1006001,
    DRVCMD_IS_UNSEEKABLE = 0x1006010,
    DRVCMD_IS_LIVE = 0x1006011,
    DRVCMD_IS_REMOTE_FILE = 0x1006012,
    DRVCMD_SET_READ_SIZE = 0x1006020,
    DRVCMD_SET_WAIT_FOR_DATA = 0x1006021,
    DRVCMD_SET_CONNECTION_CLOSE = 0x1006022,
    DRVCMD_GET_CONTENT_TYPE = 0x1006030,
    DRVCMD_GET_STREAM_BITRATE = 0x1006034,
    DRVCMD_GET_STREAM_NAME = 0x1006041,
    DRVCMD_GET_STREAM_GENRE = 0x1006045,
    DRVCMD_GET_PROGRAM_INFO = 0x1006050,
    DRVCMD_GET_PROGRAM_NAME = 0x1006051,
};

// Results of this layer.
enum drive_result : int {
    DRV_ERR_MISSING = -1,       // no handler or argument; ioctl: no handler data
    DRV_ERR_NO_OPERATION = -2,  // missing operation or unknown command
    DRV_ERR_NO_ARGUMENT = -3,   // missing command argument
    DRV_ERR_REFRESH = -4,
    DRV_ERR_NO_SEEK = -112,
    DRV_ERR_BAD_SLOT = -201,
    DRV_ERR_MKDIR = -203,
    DRV_ERR_NO_CWD = -204,
    DRV_ERR_CROSS_DEVICE = -209,  // a rename across file systems
    DRV_ERR_UNLINK = -210,
    DRV_ERR_RENAME = -211,
    DRV_ERR_RMDIR = -212,
    DRV_ERR_OPEN = -400,
    DRV_ERR_ABORTED = -426,
};
// The receiver that drv_mount registers with every mounted drive (the playlist's).
void drv_set_event_receiver(drive_event_callback receiver);
drive_event_callback drv_event_receiver();

struct drive_handler {
    const char* name;
    std::uint32_t flags;
    // Command interface; `data` is the handler's drive data, or file data for the file
    // commands sent through drv_file_ioctl, or null.
    int (*ioctl)(void* data, std::uint32_t command, void* arg, void* arg2);
    bool (*drive_check)(std::string_view name);
    void* (*drive_mount)(std::string_view name);
    void (*drive_unmount)(void* data);
    // 0 = an entry was found; non-zero = none.
    int (*findfirst)(void* data, std::string_view mask, std::uint32_t attr_mask,
                     drive_find_data& fd);
    int (*findnext)(void* data, drive_find_data& fd);
    void (*findclose)(void* data, drive_find_data& fd);
    // Non-zero on success.
    int (*getcwd)(void* data, std::string& out);
    // Negative on failure.
    int (*chdir)(void* data, std::string_view path);
    int (*mkdir)(void* data, std::string_view path);
    int (*rmdir)(void* data, std::string_view path);
    int (*unlink)(void* data, std::string_view path);
    int (*rename)(void* data, std::string_view old_path, std::string_view new_path);
    bool (*file_check)(void* data, std::string_view name);
    void* (*file_open)(void* data, std::string_view name, std::uint32_t mode, int* error);
    void (*file_close)(void* file);
    // Bytes read, 0 at the end, negative on error.
    std::int32_t (*file_read)(void* file, void* buffer, std::uint32_t count);
    std::int32_t (*file_write)(void* file, const void* buffer, std::uint32_t count);
    std::int64_t (*file_seek)(void* file, std::int64_t offset, int origin);
    std::int64_t (*file_tell)(void* file);
    std::int64_t (*file_length)(void* file);
    int (*file_eof)(void* file);
    int (*file_chsize)(void* file, std::int64_t size);  // non-zero on success
};

// mounted_drive::flags
enum mounted_drive_flag : std::uint32_t {
    MDF_PRIVATE_COPY = 0x1,  // owned by one open file, freed with it
};

struct mounted_drive {
    const drive_handler* handler = nullptr;
    void* data = nullptr;  // from drive_mount; null when used without mounting
    std::uint32_t flags = 0;
    int name_encoding = TE_UTF8;  // TE_UTF8: no conversion; TE_CODEPAGE: the 8-bit page
    std::string current_dir;      // UTF-8, fits a path buffer
};

struct drive_slot {
    int type = DT_NONE;
    mounted_drive drive;
    std::string name;   // "X:" or "0:"
    std::string label;  // at most 30 characters
};

struct drive_file {
    mounted_drive* drive = nullptr;
    std::unique_ptr<mounted_drive> own_drive;  // the private copy, when there is one
    void* data = nullptr;                      // the handler's file data
    std::string name;                          // as passed to the handler
};

struct drive_find_data {
    void* search_state = nullptr;  // handler-owned
    std::intptr_t search_handle = 0;
    mounted_drive* drive = nullptr;
    std::uint32_t attributes = 0;
    std::uint32_t date_time = 0;  // DOS packed local time, clamped to 1980-2107
    std::int64_t size = 0;
    std::string name;  // UTF-8 (or the raw bytes the system gave)
    bool link = false;  // a symbolic link (the local disk tells; other drives leave it false)
};

// Handler list positions (search order).
enum drive_handler_index : int {
    DH_DTV = 0,
    DH_FTP = 1,
    DH_HTTP = 2,
    DH_ICECAST = 3,
    DH_CD = 4,
    DH_HD = 5,
    DH_COUNT = 6,
};
// Installs the handler of a list position (later drives replace their placeholder; tests
// put in fakes). Null restores the built-in record. Main thread only, before use.
void drv_set_handler(int index, const drive_handler* handler);
const drive_handler* drv_get_handler(int index);

// Handler set.
void drv_handlers_init();
void drv_close_all();
const drive_handler* drv_find_handler_for_file(std::string_view name);
const drive_handler* drv_find_handler_for_drive(std::string_view name);

// Drive letters beyond C: from cfg::DriveMap; called by drv_handlers_init and whenever the
// setting changed. Returns the number of entries that were skipped as unusable.
int drv_reload_drive_map();
// A copy of the current map (thread-safe).
drive_map drv_current_drive_map();

// Drive table.
void drv_scan_drives();
mounted_drive* drv_slot_get(int index);
mounted_drive* drv_slot_for_path(std::string_view path);
drive_slot* drv_slot_info(int index);  // the slot record itself, null above 33
int drv_slot_highest();
// A drive mounted outside the scan (a virtual drive) takes its slot: the slot's drive, type,
// name and label are set together under the table's lock, and the highest index follows.
// The slot's drive record, or null for a bad index.
mounted_drive* drv_slot_install(int index, const mounted_drive& drive, int type,
                                std::string_view name, std::string_view label);
// The slot is empty again (its drive already unmounted).
void drv_slot_release(int index);
int drv_slot_unscanned();
int drv_mount(mounted_drive* drive, std::string_view name);
void drv_unmount(mounted_drive* drive);
int drv_slot_current_dir(mounted_drive* drive, std::string& out);
int drv_ioctl(mounted_drive* drive, std::uint32_t command, void* arg, void* arg2);
std::uint32_t drv_get_handler_flags(const mounted_drive* drive);

// Directory operations.
int drv_findfirst(mounted_drive* drive, std::string_view mask, std::uint32_t attr_mask,
                  drive_find_data& fd);
int drv_findnext(mounted_drive* drive, drive_find_data& fd);
void drv_findclose(mounted_drive* drive, drive_find_data& fd);
int drv_getcwd(mounted_drive* drive, std::string& out);
int drv_chdir(mounted_drive* drive, std::string_view path);
int drv_mkdir(mounted_drive* drive, std::string_view path);
int drv_rmdir(mounted_drive* drive, std::string_view path);
int drv_rename(mounted_drive* drive, std::string_view old_path, std::string_view new_path);
int drv_unlink(mounted_drive* drive, std::string_view path);
int drv_is_directory(mounted_drive* drive, std::string_view path);
int drv_is_root(mounted_drive* drive, std::string_view path);
int drv_is_live_stream(std::string_view name);

// Ends a search when it goes out of scope.
class drive_search {
  public:
    drive_search() = default;
    ~drive_search() { close(); }
    drive_search(const drive_search&) = delete;
    drive_search& operator=(const drive_search&) = delete;
    // 0 when an entry was found.
    int first(mounted_drive* drive, std::string_view mask, std::uint32_t attr_mask = 0) {
        close();
        open_ = true;
        return drv_findfirst(drive, mask, attr_mask, data_);
    }
    int next() { return drv_findnext(nullptr, data_); }
    void close() {
        if (open_) drv_findclose(nullptr, data_);
        open_ = false;
    }
    const drive_find_data& entry() const { return data_; }

  private:
    drive_find_data data_;
    bool open_ = false;
};

// File operations.
drive_file* drv_file_open(mounted_drive* drive, std::string_view name, std::uint32_t mode,
                          int* error);
void drv_file_close(drive_file* file);
std::int32_t drv_file_read(drive_file* file, void* buffer, std::uint32_t count);
std::int32_t drv_file_write(drive_file* file, const void* buffer, std::uint32_t count);
std::int64_t drv_file_seek(drive_file* file, std::int64_t offset, int origin);
std::int64_t drv_file_tell(drive_file* file);
std::int64_t drv_file_length(drive_file* file);
int drv_file_eof(drive_file* file);
int drv_file_chsize(drive_file* file, std::int64_t size);
int drv_file_ioctl(drive_file* file, std::uint32_t command, void* arg, void* arg2);
int drv_file_abort(drive_file* file);
mounted_drive* drv_file_get_drive(drive_file* file);
std::string_view drv_file_get_name(const drive_file* file);

// The activity shared with the scheduler's event word. Disk activity raises 0x2000
// (EV_FILE_ACCESS). "I/O in progress" is a count of the opens and reads running (any number
// of threads may be inside at once; each leaves only its own share); the word's 0x4000 bit
// (EV_DRIVE_BLOCKING) is set while the count is above 0. The abort request is the word's
// 0x8000 bit: raised by the core when it stops or closes the current input, cleared by the
// next open.
enum drive_activity_bit : std::uint32_t {
    DRV_ACT_DISK = 0x2000,
    DRV_ACT_IO = 0x4000,
    DRV_ACT_ABORT = 0x8000,
};
void drv_note_disk_activity();
int drv_io_in_progress();  // the count
void drv_request_abort();
void drv_clear_abort();
bool drv_abort_requested();
// DRV_ACT_IO and DRV_ACT_ABORT as they stand now.
std::uint32_t drv_activity();
// Waits until no I/O is in progress, at most `polls` times 10 ms; true when idle.
bool drv_wait_io_idle(int polls = 500);

// Waiting on files that may never deliver (a pipe nobody writes into, a device). Such a wait
// ends early when an abort is requested, when the run ends (drv_cancel_waits), or when the
// watched keyboard reports an exit key; a handler then fails the read.
enum class drv_wait_result { ready, timed_out, aborted };
drv_wait_result drv_wait_ready(int fd, bool for_write, int timeout_ms);
// The run is ending: every drive wait ends at once, now and until drv_allow_waits.
void drv_cancel_waits();
void drv_allow_waits();
bool drv_waits_cancelled();
// What the keyboard beside a wait had to say: nothing of interest; an exit key (the wait
// ends, the key stays pending for the key poll); or a key not complete yet (a lone ESC
// becomes the key only after a while: ask again soon).
enum class drv_watch_answer { nothing, exit_key, undecided };
inline constexpr int DRV_WATCH_RECHECK_MS = 50;
// While a drive waits, input on `fd` calls `check` on the waiting thread. fd below 0 (or no
// check) watches nothing.
void drv_set_wait_watch(int fd, std::function<drv_watch_answer()> check);

class drv_io_scope {
  public:
    drv_io_scope();
    ~drv_io_scope();
    drv_io_scope(const drv_io_scope&) = delete;
    drv_io_scope& operator=(const drv_io_scope&) = delete;
};

// Local helpers on the local file system (native or Windows-form names).
int drv_full_path(std::string& out, std::string_view path);
bool drv_path_exists(std::string_view path);
bool drv_local_is_directory(std::string_view path);
std::int64_t drv_local_file_size(std::string_view path);

// Name recognition of the handlers that come with later drives.
bool drv_name_is_ftp(std::string_view name);
bool drv_name_is_http(std::string_view name);
bool drv_name_is_icecast(std::string_view name);
bool drv_name_is_dtv(std::string_view name);
// A ".cdw" name that carries a track number ("Track05.cdw", "D:/03.cdw").
bool drv_name_is_cd_track(std::string_view name);
// A drive letter whose mapped root is on a CD-ROM.
bool drv_name_is_cd_drive(std::string_view name);

}  // namespace korvane
