/*
 * Passes drive, directory and file operations on to drive handlers, which are chosen by name or
 * through a table of drive slots, and converts names between UTF-8 and the drive's encoding on the
 * way. An operation the handler lacks gets a fixed failure value. Slots are mounted by a scan or
 * on first use, and the scan relies on the drive map that drv_handlers_init loads. The abort
 * request, the cancelling of waits and a watched descriptor all end a blocked drv_wait_ready,
 * while a count of running I/O lets others wait until it is idle.
 */
#include "drive/drive.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "config/settings.h"
#include "drive/cd.h"
#include "drive/hddrive.h"
#include "drive/http_drive.h"
#include "drive/ice.h"
#include "drive/volumes.h"
#include "platform/clock.h"
#include "platform/fd_wait.h"
#include "platform/wake_event.h"
#include "sched/timer.h"

namespace korvane {
namespace {

// ---- name recognition of the handlers of later drives ----

bool dtv_drive_check(std::string_view n) {
    return drv_name_is_dtv(n);
}
bool ftp_drive_check(std::string_view n) {
    return drv_name_is_ftp(n);
}
bool ftp_file_check(void*, std::string_view n) {
    return drv_name_is_ftp(n);
}

// Placeholders: they claim their names (so an FTP address never ends up as a local file)
// and have no operations yet, so mounting and opening fail cleanly.
constexpr drive_handler placeholder(const char* name, std::uint32_t flags,
                                    bool (*drive_check)(std::string_view),
                                    bool (*file_check)(void*, std::string_view) = nullptr) {
    // The value-initialisation leaves the other operations null, and the wrappers below test for
    // that before they call. A null file_check makes drv_find_handler_for_file pass the handler
    // over.
    drive_handler h{};
    h.name = name;
    h.flags = flags;
    h.drive_check = drive_check;
    h.file_check = file_check;
    return h;
}
const drive_handler DTV_PLACEHOLDER = placeholder(
    "DTVDRIVE", DHF_DISCONNECTABLE | DHF_READ_ONLY | DHF_OWN_ORDER | DHF_NO_AUTO_ADVANCE,
    dtv_drive_check);
const drive_handler FTP_PLACEHOLDER =
    placeholder("FTPDRIVE", DHF_NETWORK | DHF_DISCONNECTABLE, ftp_drive_check, ftp_file_check);

const drive_handler* builtin_handler(int i) {
    switch (i) {
        case DH_DTV:
            return &DTV_PLACEHOLDER;
        case DH_FTP:
            return &FTP_PLACEHOLDER;
        case DH_HTTP:
            return &http_drive_handler();
        case DH_ICECAST:
            return &ice_drive_handler();
        case DH_CD:
            return &cddrive_handler();
        default:
            return &hddrive_handler();
    }
}

// A null entry stands for the built-in handler, which handler_at looks up at the time of use and
// not during static initialisation.
std::array<const drive_handler*, DH_COUNT> handlers = {&DTV_PLACEHOLDER, &FTP_PLACEHOLDER, nullptr,
                                                       nullptr,          nullptr,          nullptr};
// `i` must lie in 0..DH_COUNT - 1; the result is never null.
const drive_handler* handler_at(int i) {
    const drive_handler* h = handlers[static_cast<std::size_t>(i)];
    return h ? h : builtin_handler(i);
}

// Recursive, so that a handler callback run under the lock may call functions here that take it
// again, such as drv_name_is_cd_drive.
std::recursive_mutex table_mutex;
std::array<drive_slot, DRIVE_SLOTS> slots;
int highest_index = 0;
int unscanned = DRIVE_SLOTS;

std::mutex map_mutex;
drive_map current_map;

std::atomic<drive_event_callback> event_receiver{nullptr};
// Changed only under io_mutex, together with the scheduler's bit; atomic so that it can be read
// without the lock.
std::atomic<int> io_count{0};
std::mutex io_mutex;
// Told when the last I/O in progress ends; under io_mutex.
std::condition_variable io_idle;

// Compares addresses, so a private copy of a slot's drive, as drv_file_open makes, is not found
// and gives -1.
int slot_index_of(const mounted_drive* d) {
    for (int i = 0; i < DRIVE_SLOTS; ++i)
        if (&slots[static_cast<std::size_t>(i)].drive == d) return i;
    return -1;
}

// UTF-8 to the drive's name encoding; false when it does not fit a path buffer.
bool to_drive(const mounted_drive* d, std::string_view in, std::string& out) {
    // No drive counts as a UTF-8 drive: the name is copied as it is and only its length is
    // checked.
    if (!d || d->name_encoding == TE_UTF8) {
        if (!path_fits(in)) return false;
        out.assign(in);
        return true;
    }
    return text_convert(tc_code(d->name_encoding, TE_UTF8), in, out, PATH_MAX_LEN) >= 0;
}
// Converts in place. When the conversion fails `name` keeps the drive's own bytes, so callers
// clear it or give up.
bool from_drive(const mounted_drive* d, std::string& name) {
    if (!d || d->name_encoding == TE_UTF8) return path_fits(name);
    std::string out;
    if (text_convert(tc_code(TE_UTF8, d->name_encoding), name, out, PATH_MAX_LEN) < 0) return false;
    name = std::move(out);
    return true;
}

// A NUL-terminated copy for handler commands that take a name.
struct c_name {
    // The handler gets a pointer into this string, so the object must live until the command
    // returns.
    std::string s;
    explicit c_name(std::string_view v) : s(v) {}
    void* arg() { return s.data(); }
};

// Finds the drive from the path when none is given, converts the name and runs `op`. `fail` is
// returned for whatever goes wrong before that; `op` may count on a handler but must test for the
// operation it wants.
template <typename Op>
int dir_op(mounted_drive* drive, std::string_view path, Op op, int fail) {
    if (!drive) drive = drv_slot_for_path(path);
    if (!drive || !drive->handler) return fail;
    std::string name;
    if (!to_drive(drive, path, name)) return fail;
    return op(drive, name);
}

}  // namespace

// ---- name recognition ----

bool drv_name_is_ftp(std::string_view n) {
    return ascii_istarts_with(n, "ftp:") || ascii_istarts_with(n, "ftps:") ||
           ascii_istarts_with(n, "ftpes:");
}
bool drv_name_is_http(std::string_view n) {
    return ascii_istarts_with(n, "http:") || ascii_istarts_with(n, "https:") ||
           ascii_istarts_with(n, "mms:") || ascii_istarts_with(n, "rtsp:");
}
bool drv_name_is_icecast(std::string_view n) {
    return ascii_istarts_with(n, "ice:");
}
bool drv_name_is_dtv(std::string_view n) {
    return ascii_istarts_with(n, "dtv:");
}

bool drv_name_is_cd_track(std::string_view n) {
    if (!path_has_extension(n, "cdw")) return false;
    const std::string_view f = path_file_name(n);
    // Looks for a digit before the ".cdw": in "track01.cdw", 11 characters long, indexes 0 to 6
    // are tried and the '0' at 5 is found, while "track.cdw" has none. The first condition keeps
    // the unsigned size() - 4 from wrapping on a name shorter than four.
    for (std::size_t i = 0; i + 4 < f.size() + 0 && i < f.size() - 4; ++i)
        if (f[i] >= '0' && f[i] <= '9') return true;
    return false;
}

bool drv_name_is_cd_drive(std::string_view n) {
    if (n.size() < 2 || n[1] != ':') return false;
    const int idx = path_drive_index(n);
    if (idx < 0 || idx >= DRIVE_LETTERS) return false;
    std::lock_guard<std::recursive_mutex> g(table_mutex);
    // Answers from the type recorded in the slot and does not look at the device: until the slot
    // has been given DT_CDROM the answer is false.
    return slots[static_cast<std::size_t>(idx)].type == DT_CDROM;
}

// ---- events and activity ----

void drv_set_event_receiver(drive_event_callback receiver) {
    event_receiver.store(receiver);
}
drive_event_callback drv_event_receiver() {
    return event_receiver.load();
}

void drv_note_disk_activity() {
    raise_event(EV_FILE_ACCESS);
}
int drv_io_in_progress() {
    return io_count.load(std::memory_order_acquire);
}
namespace {
// Made readable by an abort request and by the end of the run, so that a handler waiting in
// poll for a pipe or device wakes at once.
platform::wake_event& wait_wake() {
    // Constructed on first use, so it exists for whichever of signal, clear or wait comes first.
    static platform::wake_event e;
    return e;
}
// Unlike the abort request, which each drv_file_open clears, this stays until drv_allow_waits.
std::atomic<bool> waits_cancelled{false};
std::mutex watch_mutex;
int watch_fd = -1;
std::function<drv_watch_answer()> watch_check;
}  // namespace

// The abort request is the scheduler's bit itself: the core raises it when it stops.
void drv_request_abort() {
    // The bit is raised before the signal, so that a waiter that wakes finds the reason already
    // set.
    raise_event(DRV_ACT_ABORT);
    wait_wake().signal();
}
void drv_clear_abort() {
    scheduler_events.fetch_and(~static_cast<std::uint32_t>(DRV_ACT_ABORT),
                               std::memory_order_acq_rel);
    // While waits are cancelled the event stays signalled; clearing it would let a wait just
    // entering the poll sleep on.
    if (!waits_cancelled.load(std::memory_order_acquire)) wait_wake().clear();
}

void drv_cancel_waits() {
    waits_cancelled.store(true, std::memory_order_release);
    wait_wake().signal();
}
void drv_allow_waits() {
    waits_cancelled.store(false, std::memory_order_release);
    wait_wake().clear();
}
bool drv_waits_cancelled() {
    return waits_cancelled.load(std::memory_order_acquire);
}

void drv_set_wait_watch(int fd, std::function<drv_watch_answer()> check) {
    std::lock_guard<std::mutex> g(watch_mutex);
    // Without a check there is nobody to ask, so the descriptor is dropped as well.
    watch_fd = check ? fd : -1;
    watch_check = std::move(check);
}

// Waits until `fd` is ready, the time is up or the wait is aborted. A negative timeout counts as
// 0, which still polls once. It loops because a wake-up or input on the watched descriptor need
// not end the wait; the deadline is fixed at the start, so such rounds do not lengthen it.
drv_wait_result drv_wait_ready(int fd, bool for_write, int timeout_ms) {
    int watched = -1;
    std::function<drv_watch_answer()> check;
    {
        // Copied under the lock and called outside it: the check may take its time, and
        // drv_set_wait_watch may replace it without disturbing this wait.
        std::lock_guard<std::mutex> g(watch_mutex);
        watched = watch_fd;
        check = watch_check;
    }
    const auto what = for_write ? platform::fd_wait_for::writing : platform::fd_wait_for::reading;
    const std::uint64_t deadline =
        platform::clock_ms() + static_cast<std::uint64_t>(std::max(timeout_ms, 0));
    bool recheck = false;  // the keyboard asked to be asked again soon
    // The keyboard's answer; true when the wait ends.
    auto ask = [&] {
        recheck = false;
        switch (check ? check() : drv_watch_answer::nothing) {
            case drv_watch_answer::exit_key:
                return true;
            case drv_watch_answer::undecided:
                recheck = true;
                break;
            case drv_watch_answer::nothing:
                break;
        }
        return false;
    };
    // An exit key that an earlier wait saw is still pending: it ends this wait as well, until
    // the key poll takes it.
    if (watched >= 0 && ask()) return drv_wait_result::aborted;
    for (;;) {
        if (drv_waits_cancelled() || drv_abort_requested()) return drv_wait_result::aborted;
        const std::uint64_t now = platform::clock_ms();
        const int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
        // While the check is undecided the poll is cut into short slices, each followed by another
        // question.
        const int slice = recheck ? std::min(left, DRV_WATCH_RECHECK_MS) : left;
        switch (platform::fd_wait(fd, what, wait_wake().fd(), watched, slice)) {
            case platform::fd_wait_result::ready:
                return drv_wait_result::ready;
            case platform::fd_wait_result::timed_out:
                // The slice was all the time left, so the deadline has come. A shorter slice that
                // ran out only means that it is time to ask again.
                if (slice == left) return drv_wait_result::timed_out;
                if (ask()) return drv_wait_result::aborted;
                break;
            case platform::fd_wait_result::failed:
                // A failed poll is reported as a timeout; the caller cannot tell the two apart.
                return drv_wait_result::timed_out;
            case platform::fd_wait_result::woken:
                // A request that an open has taken back since: not meant for this wait.
                if (!drv_waits_cancelled() && !drv_abort_requested()) wait_wake().clear();
                break;
            case platform::fd_wait_result::watched:
                if (ask()) return drv_wait_result::aborted;
                break;
        }
    }
}
bool drv_abort_requested() {
    return (scheduler_events.load(std::memory_order_acquire) & DRV_ACT_ABORT) != 0;
}
std::uint32_t drv_activity() {
    return (drv_io_in_progress() > 0 ? DRV_ACT_IO : 0u) |
           (drv_abort_requested() ? DRV_ACT_ABORT : 0u);
}
// Waits up to `polls` times 10 ms, so 50 means half a second, and returns whether the I/O has
// ended. Zero or a negative number only looks once.
bool drv_wait_io_idle(int polls) {
    std::unique_lock<std::mutex> g(io_mutex);
    return io_idle.wait_for(g, std::chrono::milliseconds(std::int64_t{std::max(polls, 0)} * 10),
                            [] { return io_count.load(std::memory_order_acquire) == 0; });
}
// The scheduler's in-progress bit mirrors the count: set by the first to enter, cleared by
// the last to leave (the mutex keeps the two in step).
drv_io_scope::drv_io_scope() {
    std::lock_guard<std::mutex> g(io_mutex);
    // fetch_add returns the count before the change. With two overlapping scopes it goes 0, 1, 2,
    // 1, 0: the bit is raised on the first step and cleared on the last, not in between.
    if (io_count.fetch_add(1, std::memory_order_acq_rel) == 0) raise_event(DRV_ACT_IO);
}
drv_io_scope::~drv_io_scope() {
    std::lock_guard<std::mutex> g(io_mutex);
    if (io_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        scheduler_events.fetch_and(~static_cast<std::uint32_t>(DRV_ACT_IO),
                                   std::memory_order_acq_rel);
        // Notified under the mutex that the waiter holds while testing the count, so the end
        // cannot slip in between its test and its sleep.
        io_idle.notify_all();
    }
}

// ---- handler set ----

void drv_set_handler(int index, const drive_handler* handler) {
    if (index < 0 || index >= DH_COUNT) return;
    // A null handler brings the built-in one back. The pointer is kept, not the object, so the
    // handler must outlive its use; drives already mounted keep the handler they have.
    handlers[static_cast<std::size_t>(index)] = handler;
}
const drive_handler* drv_get_handler(int index) {
    if (index < 0 || index >= DH_COUNT) return nullptr;
    return handler_at(index);
}

int drv_reload_drive_map() {
    drive_map m;
    // Parsed into a local map first, so that the lock is held only for the exchange. Mounted
    // drives do not change until the next scan.
    const int skipped = drive_map_parse(cfg::DriveMap, m);
    std::lock_guard<std::mutex> g(map_mutex);
    current_map = std::move(m);
    return skipped;
}

drive_map drv_current_drive_map() {
    std::lock_guard<std::mutex> g(map_mutex);
    // Returned as a copy, which the caller can go through without the lock.
    return current_map;
}

// The drive map and the code page are loaded before the handlers get DRVCMD_INIT, so they can
// already rely on both. The null data says that the command is meant for the handler and not for
// one of its drives.
void drv_handlers_init() {
    drv_reload_drive_map();
    text_codepage_from_config();
    for (int i = 0; i < DH_COUNT; ++i) {
        const drive_handler* h = handler_at(i);
        if (h->ioctl) h->ioctl(nullptr, DRVCMD_INIT, nullptr, nullptr);
    }
}

// Mounted drives go first, while their handlers still work; then each handler is shut down, and
// only then are the slots emptied.
void drv_close_all() {
    std::lock_guard<std::recursive_mutex> g(table_mutex);
    for (auto& s : slots)
        if (s.drive.handler) drv_unmount(&s.drive);
    for (int i = 0; i < DH_COUNT; ++i) {
        const drive_handler* h = handler_at(i);
        if (h->ioctl) h->ioctl(nullptr, DRVCMD_SHUTDOWN, nullptr, nullptr);
        // Null here stands for the handler itself. drv_unmount never passes null, so this is the
        // one call in which drive_unmount must accept it.
        if (h->drive_unmount) h->drive_unmount(nullptr);
    }
    for (auto& s : slots) s = drive_slot{};
    unscanned = DRIVE_SLOTS;
    highest_index = 0;
    hddrive_reset();
}

const drive_handler* drv_find_handler_for_file(std::string_view name) {
    // The first claim wins, so the order of the handler indexes decides when two of them would
    // take the same name. Null means that none claims it.
    for (int i = 0; i < DH_COUNT; ++i) {
        const drive_handler* h = handler_at(i);
        if (h->file_check && h->file_check(nullptr, name)) return h;
    }
    return nullptr;
}

const drive_handler* drv_find_handler_for_drive(std::string_view name) {
    for (int i = 0; i < DH_COUNT; ++i) {
        const drive_handler* h = handler_at(i);
        if (h->drive_check && h->drive_check(name)) return h;
    }
    return nullptr;
}

// ---- drive table ----

void drv_scan_drives() {
    // Works in three passes: the letters' types and names are cleared, then set again from the
    // drive map and the CD handler, and last the mounts are brought into line. The mounts
    // themselves survive the first two passes, so a drive that is still there keeps its data.
    std::lock_guard<std::recursive_mutex> g(table_mutex);
    for (int i = 0; i < DRIVE_LETTERS; ++i) {
        auto& s = slots[static_cast<std::size_t>(i)];
        s.type = DT_NONE;
        s.name.clear();
        s.label.clear();
    }
    // A virtual drive above the letters keeps the highest index as it is; otherwise it is worked
    // out anew below.
    if (highest_index < DRIVE_LETTERS) {
        unscanned = DRIVE_SLOTS;
        highest_index = 0;
    }
    const drive_map map = drv_current_drive_map();
    unscanned = 0;
    const drive_handler* cd = handler_at(DH_CD);
    for (int i = 0; i < DRIVE_LETTERS; ++i) {
        // A letter the CD drive claims is a CD-ROM, also without a directory of its own.
        const bool is_cd = cd->drive_check && cd->drive_check(drive_name(i));
        if (!map.has(i) && !is_cd) continue;
        auto& s = slots[static_cast<std::size_t>(i)];
        volume_info v;
        // A letter whose volume cannot be determined, or that only the CD handler claims, starts
        // as DT_FIXED; the CD claim then overrides the type.
        s.type = map.has(i) && volume_for_path(map.roots[static_cast<std::size_t>(i)], v)
                     ? v.type
                     : DT_FIXED;
        if (is_cd) s.type = DT_CDROM;
        s.name = drive_name(i);
        s.label = v.label;
        if (i > highest_index) highest_index = i;
    }
    for (int i = 0; i < DRIVE_SLOTS; ++i) {
        auto& s = slots[static_cast<std::size_t>(i)];
        // Covers the virtual slots too: one without a type loses its mount, and one with a type
        // but no handler is mounted now.
        if (s.type == DT_NONE) {
            if (s.drive.handler) drv_unmount(&s.drive);
        } else if (!s.drive.handler) {
            const drive_handler* h = drv_find_handler_for_drive(s.name);
            if (!h) continue;
            s.drive.handler = h;
            // drv_mount works through the handler, so that is set first and taken back on failure;
            // the empty handler lets a later scan or drv_slot_get try again.
            if (!drv_mount(&s.drive, s.name)) s.drive.handler = nullptr;
        }
    }
}

// Mounts the drive on first use, so this can take as long as the handler's drive_mount. The
// pointer leads into the table itself: drv_slot_release empties what it points to.
mounted_drive* drv_slot_get(int index) {
    if (index < 0 || index >= DRIVE_SLOTS) return nullptr;
    std::lock_guard<std::recursive_mutex> g(table_mutex);
    auto& s = slots[static_cast<std::size_t>(index)];
    if (!s.drive.handler) {
        s.name = drive_name(index);
        const drive_handler* h = drv_find_handler_for_drive(s.name);
        if (!h) return nullptr;
        s.drive.handler = h;
        if (!drv_mount(&s.drive, s.name)) {
            // The whole drive is reset, so the slot looks unused and the next call tries the mount
            // again.
            s.drive = mounted_drive{};
            return nullptr;
        }
    }
    return &s.drive;
}

mounted_drive* drv_slot_for_path(std::string_view path) {
    // A path without a drive name has a negative index, which gives null; callers then treat it as
    // having no drive.
    return drv_slot_get(path_drive_index(path));
}

// Gives the entry as it stands, without mounting anything and without taking the lock.
drive_slot* drv_slot_info(int index) {
    if (index < 0 || index >= DRIVE_SLOTS) return nullptr;
    return &slots[static_cast<std::size_t>(index)];
}
int drv_slot_highest() {
    return highest_index;
}
mounted_drive* drv_slot_install(int index, const mounted_drive& drive, int type,
                                std::string_view name, std::string_view label) {
    if (index < 0 || index >= DRIVE_SLOTS) return nullptr;
    std::lock_guard<std::recursive_mutex> g(table_mutex);
    auto& s = slots[static_cast<std::size_t>(index)];
    // Overwrites whatever the slot held without unmounting it, so a drive already mounted there
    // must be unmounted first.
    s.drive = drive;
    s.type = type;
    s.name.assign(name);
    s.label.assign(label);
    if (index > highest_index) highest_index = index;
    return &s.drive;
}
void drv_slot_release(int index) {
    if (index < 0 || index >= DRIVE_SLOTS) return;
    std::lock_guard<std::recursive_mutex> g(table_mutex);
    // Only empties the slot. The handler's data is freed by drv_unmount, which has to come before
    // this.
    slots[static_cast<std::size_t>(index)] = drive_slot{};
}
int drv_slot_unscanned() {
    return unscanned;
}

// The caller sets drive->handler beforehand. Returns 1 on success; on 0 the drive is left as it
// was, and the caller clears the handler.
int drv_mount(mounted_drive* drive, std::string_view name) {
    if (!drive || !drive->handler || !drive->handler->drive_mount) return 0;
    void* data = drive->handler->drive_mount(name);
    if (!data) return 0;
    drive->data = data;
    drive->name_encoding = TE_UTF8;
    if (drive->handler->ioctl) {
        // Only a receiver that is set by now is passed on; drv_set_event_receiver does not reach
        // drives that are already mounted.
        if (drive_event_callback cb = drv_event_receiver())
            drive->handler->ioctl(data, DRVCMD_SET_EVENT_CALLBACK, reinterpret_cast<void*>(cb),
                                  drive);
        const int enc = drive->handler->ioctl(data, DRVCMD_GET_NAME_ENCODING, nullptr, nullptr);
        // An answer other than TE_CODEPAGE, an error code included, means UTF-8.
        drive->name_encoding = enc == TE_CODEPAGE ? TE_CODEPAGE : TE_UTF8;
    }
    return 1;
}

// Clears the handler as well, which marks a slot as free to be mounted again. A drive without data
// is not reported to its handler.
void drv_unmount(mounted_drive* drive) {
    if (!drive) return;
    if (drive->handler && drive->handler->drive_unmount && drive->data)
        drive->handler->drive_unmount(drive->data);
    drive->handler = nullptr;
    drive->data = nullptr;
}

// Works only for a drive in the table, as the index is part of the answer; a private copy gets
// DRV_ERR_BAD_SLOT. The result is also kept in drive->current_dir.
int drv_slot_current_dir(mounted_drive* drive, std::string& out) {
    out.clear();
    const int idx = slot_index_of(drive);
    if (idx < 0 || !drive->handler) return DRV_ERR_BAD_SLOT;
    if (!drive->handler->getcwd) return DRV_ERR_NO_CWD;
    std::string dir;
    if (!drive->handler->getcwd(drive->data, dir) || !from_drive(drive, dir)) return DRV_ERR_NO_CWD;
    if (idx >= DRIVE_VIRTUAL_FIRST) {
        // Virtual drives are named by number: for the second one both "/radio" and "radio" become
        // "1:/radio". The added prefix is why the length is checked again below.
        std::string v = std::to_string(idx - DRIVE_VIRTUAL_FIRST) + ":";
        if (dir.empty() || dir[0] != '/') v.push_back('/');
        v += dir;
        dir = std::move(v);
    }
    if (!path_fits(dir)) return DRV_ERR_NO_CWD;
    drive->current_dir = dir;
    out = std::move(dir);
    return 0;
}

int drv_ioctl(mounted_drive* drive, std::uint32_t command, void* arg, void* arg2) {
    const drive_handler* h = nullptr;
    void* data = nullptr;
    if (drive) {
        h = drive->handler;
        data = drive->data;
    } else if (arg) {
        // Without a drive `arg` must be a NUL-terminated drive name; it picks the handler and is
        // then passed on as the argument of the command, with null data.
        h = drv_find_handler_for_drive(static_cast<const char*>(arg));
    }
    if (!h) return DRV_ERR_MISSING;
    if (!h->ioctl) return DRV_ERR_NO_OPERATION;
    return h->ioctl(data, command, arg, arg2);
}

std::uint32_t drv_get_handler_flags(const mounted_drive* drive) {
    return drive && drive->handler ? drive->handler->flags : 0;
}

// ---- directory operations ----

int drv_findfirst(mounted_drive* drive, std::string_view mask, std::uint32_t attr_mask,
                  drive_find_data& fd) {
    fd = drive_find_data{};
    if (!drive) drive = drv_slot_for_path(mask);
    if (!drive || !drive->handler || !drive->handler->findfirst) return 1;
    // Remembered in the entry, so that drv_findnext and drv_findclose find the drive even when
    // they are called with null.
    fd.drive = drive;
    std::string m;
    if (!to_drive(drive, mask, m)) return 1;
    const int r = drive->handler->findfirst(drive->data, m, attr_mask, fd);
    // An entry whose name cannot be converted is still returned, with an empty name, so one such
    // name does not end the search.
    if (r == 0 && !from_drive(drive, fd.name)) fd.name.clear();
    return r;
}

int drv_findnext(mounted_drive* drive, drive_find_data& fd) {
    if (!drive) drive = fd.drive;
    if (!drive || !drive->handler || !drive->handler->findnext) return 1;
    const int r = drive->handler->findnext(drive->data, fd);
    if (r == 0 && !from_drive(drive, fd.name)) fd.name.clear();
    return r;
}

void drv_findclose(mounted_drive* drive, drive_find_data& fd) {
    if (!drive) drive = fd.drive;
    if (drive && drive->handler && drive->handler->findclose)
        drive->handler->findclose(drive->data, fd);
    fd.search_state = nullptr;
    fd.search_handle = 0;
}

// Returns 1 with the directory in UTF-8, or 0 with `out` empty.
int drv_getcwd(mounted_drive* drive, std::string& out) {
    out.clear();
    if (!drive || !drive->handler || !drive->handler->getcwd) return 0;
    if (!drive->handler->getcwd(drive->data, out)) {
        out.clear();
        return 0;
    }
    if (!from_drive(drive, out)) {
        out.clear();
        return 0;
    }
    return 1;
}

int drv_chdir(mounted_drive* drive, std::string_view path) {
    if (!drive || !drive->handler || !drive->handler->chdir || path.empty()) return -1;
    std::string p(path);
    // "/music/" becomes "/music", but a root keeps its slash, since without it the path would no
    // longer name the root.
    if (p.size() > 1 && p.back() == '/' && !drv_is_root(drive, p)) p.pop_back();
    std::string name;
    if (!to_drive(drive, p, name)) return -1;
    const int r = drive->handler->chdir(drive->data, name);
    // Keeps the UTF-8 form, not the converted one that the handler was given.
    if (r >= 0) drive->current_dir = p;
    return r;
}

// A negative answer from the handler becomes the one code DRV_ERR_MKDIR, anything else 0;
// drv_rmdir and drv_unlink do the same with their own codes.
int drv_mkdir(mounted_drive* drive, std::string_view path) {
    return dir_op(
        drive, path,
        [](mounted_drive* d, const std::string& n) {
            if (!d->handler->mkdir) return static_cast<int>(DRV_ERR_MKDIR);
            return d->handler->mkdir(d->data, n) < 0 ? static_cast<int>(DRV_ERR_MKDIR) : 0;
        },
        DRV_ERR_MKDIR);
}

int drv_rmdir(mounted_drive* drive, std::string_view path) {
    return dir_op(
        drive, path,
        [](mounted_drive* d, const std::string& n) {
            if (!d->handler->rmdir) return static_cast<int>(DRV_ERR_RMDIR);
            return d->handler->rmdir(d->data, n) < 0 ? static_cast<int>(DRV_ERR_RMDIR) : 0;
        },
        DRV_ERR_RMDIR);
}

int drv_unlink(mounted_drive* drive, std::string_view path) {
    return dir_op(
        drive, path,
        [](mounted_drive* d, const std::string& n) {
            if (!d->handler->unlink) return static_cast<int>(DRV_ERR_UNLINK);
            return d->handler->unlink(d->data, n) < 0 ? static_cast<int>(DRV_ERR_UNLINK) : 0;
        },
        DRV_ERR_UNLINK);
}

// The drive of the old path handles both names. DRV_ERR_CROSS_DEVICE is passed through unchanged,
// so the caller can tell a move between devices from a plain failure.
int drv_rename(mounted_drive* drive, std::string_view old_path, std::string_view new_path) {
    if (!drive) drive = drv_slot_for_path(old_path);
    if (!drive || !drive->handler || !drive->handler->rename) return DRV_ERR_RENAME;
    std::string a, b;
    if (!to_drive(drive, old_path, a) || !to_drive(drive, new_path, b)) return DRV_ERR_RENAME;
    const int r = drive->handler->rename(drive->data, a, b);
    if (r == DRV_ERR_CROSS_DEVICE) return r;
    return r < 0 ? DRV_ERR_RENAME : 0;
}

// Asks in turn until something answers: the handler's own command, a search for the path itself, a
// search inside it, and at last the local disk.
int drv_is_directory(mounted_drive* drive, std::string_view path) {
    if (path.empty()) return 0;
    if (drive && drive->handler && drive->handler->ioctl) {
        std::string n;
        if (to_drive(drive, path, n)) {
            const int r =
                drive->handler->ioctl(drive->data, DRVCMD_IS_DIRECTORY, n.data(), nullptr);
            // A negative answer means that the handler cannot tell, so the searches go on; 0 is a
            // definite no.
            if (r >= 0) return r;
        }
    }
    {
        drive_search s;
        // An entry that is found settles the question either way: if it is not a directory the
        // answer is 0 without trying the rest.
        if (s.first(drive, path, DA_DIRECTORY) == 0)
            return (s.entry().attributes & DA_DIRECTORY) ? 1 : 0;
    }
    std::string all;
    if (path_join(path, "*.*", all) == PATH_OK) {
        drive_search s;
        if (s.first(drive, all, DA_DIRECTORY) == 0) return 1;
    }
    return drv_local_is_directory(path) ? 1 : 0;
}

int drv_is_root(mounted_drive* drive, std::string_view path) {
    if (path.empty()) return 0;
    if (drive && drive->handler && drive->handler->ioctl) {
        std::string n;
        if (to_drive(drive, path, n)) {
            const int r = drive->handler->ioctl(drive->data, DRVCMD_IS_ROOT, n.data(), nullptr);
            // As in drv_is_directory, a negative answer leaves the decision to the form of the
            // path.
            if (r >= 0) return r;
        }
    }
    return path_is_root(path) ? 1 : 0;
}

int drv_is_live_stream(std::string_view name) {
    const drive_handler* h = drv_find_handler_for_file(name);
    if (!h) h = drv_find_handler_for_drive(name);
    if (!h || !h->ioctl) return 0;
    // The view need not end in NUL, so the handler gets a copy. Only an answer of exactly 1 counts
    // as yes; error codes do not.
    c_name n(name);
    if (h->ioctl(nullptr, DRVCMD_IS_TUNER_STREAM, n.arg(), nullptr) == 1) return 1;
    return h->ioctl(nullptr, DRVCMD_IS_NET_STREAM, n.arg(), nullptr) == 1 ? 1 : 0;
}

// ---- file operations ----

drive_file* drv_file_open(mounted_drive* drive, std::string_view name, std::uint32_t mode,
                          int* error) {
    drv_io_scope io;
    // Drops an abort request left from earlier, which would otherwise end the waits of this open
    // at once. Cancelled waits stay cancelled.
    drv_clear_abort();
    int dummy = 0;
    if (!error) error = &dummy;
    *error = DRV_ERR_OPEN;
    if (name.empty() || !path_fits(name)) return nullptr;
    try {
        auto f = std::make_unique<drive_file>();
        // A name without a drive of its own goes to the handler that opens such names.
        const auto by_name = [&] {
            if (const drive_handler* h = drv_find_handler_for_file(name)) {
                // This drive exists for the one file and is never mounted: the handler is all it
                // has.
                f->own_drive = std::make_unique<mounted_drive>();
                f->own_drive->handler = h;
                f->own_drive->flags = MDF_PRIVATE_COPY;
            }
            f->drive = f->own_drive.get();
        };
        if (drive && drive->handler && !drive->handler->file_open) {
            // A drive that opens no files of its own (the radio directory) lists names that
            // other handlers open: its entries' streams go to the handler of their address.
            by_name();
        } else if (drive) {
            f->drive = drive;
        } else if (mounted_drive* slot = drv_slot_for_path(name)) {
            // The copy shares the handler's data with the slot. Closing the file deletes only the
            // copy, so the mount stays with the slot.
            f->own_drive = std::make_unique<mounted_drive>(*slot);
            f->own_drive->flags |= MDF_PRIVATE_COPY;
            f->drive = f->own_drive.get();
        } else {
            by_name();
        }
        if (!f->drive || !f->drive->handler || !f->drive->handler->file_open) return nullptr;
        if (!to_drive(f->drive, name, f->name)) return nullptr;
        int e = 0;
        // Null data means failure. A negative code from the handler is passed on, while zero or a
        // positive one is replaced by DRV_ERR_OPEN.
        f->data = f->drive->handler->file_open(f->drive->data, f->name, mode, &e);
        if (!f->data) {
            *error = e < 0 ? e : DRV_ERR_OPEN;
            return nullptr;
        }
        *error = 0;
        // From here the caller owns the file and gives it back through drv_file_close.
        return f.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The handler is told to abort before the file is closed. Deleting the file also deletes its
// private drive, if it has one; a slot's drive stays mounted.
void drv_file_close(drive_file* file) {
    if (!file) return;
    const drive_handler* h = file->drive ? file->drive->handler : nullptr;
    if (h && file->data) {
        if (h->ioctl) h->ioctl(file->data, DRVCMD_ABORT, nullptr, nullptr);
        if (h->file_close) h->file_close(file->data);
    }
    delete file;
}

namespace {
const drive_handler* handler_of(const drive_file* f) {
    // Null unless file, drive and data are all there, so each operation below needs one test
    // before it falls back to its neutral answer.
    return f && f->drive && f->data ? f->drive->handler : nullptr;
}
}  // namespace

std::int32_t drv_file_read(drive_file* file, void* buffer, std::uint32_t count) {
    // Counts the read as I/O in progress for as long as it runs, so drv_wait_io_idle waits for it.
    drv_io_scope io;
    const drive_handler* h = handler_of(file);
    if (!h || !h->file_read || !buffer) return 0;
    return h->file_read(file->data, buffer, count);
}

std::int32_t drv_file_write(drive_file* file, const void* buffer, std::uint32_t count) {
    const drive_handler* h = handler_of(file);
    if (!h || !h->file_write || !buffer) return 0;
    return h->file_write(file->data, buffer, count);
}

std::int64_t drv_file_seek(drive_file* file, std::int64_t offset, int origin) {
    const drive_handler* h = handler_of(file);
    if (!h || !h->file_seek) return DRV_ERR_NO_SEEK;
    return h->file_seek(file->data, offset, origin);
}

std::int64_t drv_file_tell(drive_file* file) {
    const drive_handler* h = handler_of(file);
    return h && h->file_tell ? h->file_tell(file->data) : 0;
}

std::int64_t drv_file_length(drive_file* file) {
    const drive_handler* h = handler_of(file);
    return h && h->file_length ? h->file_length(file->data) : 0;
}

int drv_file_eof(drive_file* file) {
    const drive_handler* h = handler_of(file);
    // Without a handler the file is at its end, so a loop that reads until eof stops.
    return h && h->file_eof ? h->file_eof(file->data) : 1;
}

int drv_file_chsize(drive_file* file, std::int64_t size) {
    const drive_handler* h = handler_of(file);
    return h && h->file_chsize ? h->file_chsize(file->data, size) : 0;
}

int drv_file_ioctl(drive_file* file, std::uint32_t command, void* arg, void* arg2) {
    if (file) {
        const drive_handler* h = handler_of(file);
        if (!h) return DRV_ERR_MISSING;
        if (!h->ioctl) return DRV_ERR_NO_OPERATION;
        return h->ioctl(file->data, command, arg, arg2);
    }
    // Without a file `arg` must hold a name, which is tried as a file name first and then as a
    // drive name.
    if (!arg) return DRV_ERR_MISSING;
    const char* name = static_cast<const char*>(arg);
    const drive_handler* h = drv_find_handler_for_file(name);
    if (!h) h = drv_find_handler_for_drive(name);
    if (!h) return DRV_ERR_MISSING;
    if (!h->ioctl) return DRV_ERR_NO_OPERATION;
    return h->ioctl(nullptr, command, arg, arg2);
}

int drv_file_abort(drive_file* file) {
    // Reaches this one file, unlike drv_request_abort, which ends waits everywhere. A null file
    // gives DRV_ERR_MISSING, as there is no name to go by either.
    return drv_file_ioctl(file, DRVCMD_ABORT, nullptr, nullptr);
}
mounted_drive* drv_file_get_drive(drive_file* file) {
    // May be the file's private drive, which ends with the file and has no slot index.
    return file ? file->drive : nullptr;
}
std::string_view drv_file_get_name(const drive_file* file) {
    // The name is in the drive's encoding, not always UTF-8, and the view is valid only until the
    // file is closed.
    return file ? std::string_view(file->name) : std::string_view{};
}

}  // namespace korvane
