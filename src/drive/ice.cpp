// The radio directory drive: download, local copy, listing and the drive's commands.
//
// The download runs as a timer function on whichever thread runs the ordinary timers, while
// the drive is mounted (on the mount thread), listed and unmounted on the main thread. Every
// drive's state is reached through one registry under one mutex: a timer call that comes
// after an unmount finds its drive gone and does nothing. Events and messages are collected
// under the mutex and given out after it is released, because the playlist's answer to an
// event may be to list this very drive again.
#include "drive/ice.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "config/config_files.h"
#include "config/settings.h"
#include "drive/ice_directory.h"
#include "drive/text_file.h"
#include "platform/clock.h"
#include "sched/messages.h"
#include "sched/timer.h"

namespace korvane {
namespace {

constexpr std::uint32_t ICE_FLAGS =
    DHF_NETWORK | DHF_DISCONNECTABLE | DHF_READ_ONLY | DHF_OWN_ORDER | DHF_REPLAY_LAST;
constexpr std::string_view LABEL = "Icecast";
constexpr char SESSION_TEMPLATE[] = "Session=Icecast Radio Directory\nProtocol=ice\n";
constexpr std::string_view URL_PREFIX = "ice:";
constexpr std::string_view ROOT_DIR = "/";
constexpr std::string_view MSG_PREFIX = "ICE: ";
// A stream that tells no length.
constexpr std::int64_t NO_LENGTH = 0x7EEEEEEE;
constexpr std::uint32_t READ_BLOCK = 8192;
// The public directory is a few megabytes; a source that sends far more is not one, and its
// bytes would only fill the disk.
constexpr std::int64_t MAX_DOCUMENT_BYTES = std::int64_t{64} << 20;
// At most this much is taken in one pass, so that a fast source does not hold the timers.
constexpr int READS_PER_PASS = 16;
constexpr std::uint32_t LIST_BLOCK = 16384;
constexpr std::uint32_t FAST_PERIOD = 1;  // ticks: while data flows
constexpr std::uint32_t SLOW_PERIOD = 5;  // ticks: while the source has nothing
constexpr std::int64_t PERCENT = 100;
constexpr std::int64_t KILOBYTE = 1024;
// The tag events of a station's texts (tag 1 artist, 0 title, 5 genre).
constexpr std::uint32_t TEXT_EVENTS[ICE_TEXT_COUNT] = {DRVEV_ENTRY_ADD, DRVEV_TAG_BASE + 1,
                                                       DRVEV_TAG_BASE + 0, DRVEV_TAG_BASE + 5};

struct pending_event {
    std::uint32_t event;
    std::string name;
    std::string text;
};

// What a call found to tell, given out once the registry's mutex is released.
struct outbox {
    drive_event_callback callback = nullptr;
    mounted_drive* value = nullptr;
    std::vector<pending_event> events;
    std::vector<std::string> messages;

    void event(std::uint32_t ev, std::string name = {}, std::string text = {}) {
        events.push_back({ev, std::move(name), std::move(text)});
    }
    void message(std::string text) { messages.push_back(std::string(MSG_PREFIX) + text); }
    void deliver() {
        for (const std::string& m : messages) show_message(MSG_LINE_1, m);
        if (!callback) return;
        for (const pending_event& e : events)
            callback(value, e.event, e.name, drive_event_arg{0, e.text});
    }
};

// The tag events of a station (the add event is the caller's choice).
void station_tags(outbox& out, const ice_station& s) {
    for (int i = ICE_SERVER_NAME; i < ICE_TEXT_COUNT; ++i)
        if (!s.texts[i].empty()) out.event(TEXT_EVENTS[i], s.listen_url(), s.texts[i]);
}

struct ice_drive {
    drive_event_callback callback = nullptr;
    mounted_drive* callback_value = nullptr;
    std::string address;    // the directory document
    std::string copy_path;  // the local copy
    // The download, while it runs.
    drive_file* stream = nullptr;
    text_file* copy = nullptr;  // writes a temporary file beside the copy
    std::unique_ptr<ice_directory_parser> parser;
    std::vector<ice_station> arrived;  // stations of the current pass
    bool slow = false;
    bool told_waiting = false;
    std::int64_t length = NO_LENGTH;
    std::int64_t received = 0;
    std::uint64_t stall_deadline_ms = 0;

    bool downloading() const { return stream != nullptr; }
};

// One listing of the local copy.
struct ice_search {
    drive_file* file = nullptr;
    std::deque<ice_station> queue;
    ice_directory_parser parser{[this](ice_station&& s) { queue.push_back(std::move(s)); }};
    bool at_end = false;
    ice_station previous;
    bool has_previous = false;

    ~ice_search() { drv_file_close(file); }
    bool next(ice_station& out) {
        while (queue.empty() && !at_end) {
            char buf[LIST_BLOCK];
            const std::int32_t r = drv_file_read(file, buf, sizeof buf);
            if (r > 0 && parser.feed(std::string_view(buf, static_cast<std::size_t>(r))) ==
                             ice_parse_state::more)
                continue;
            if (r <= 0) parser.finish();
            at_end = true;
        }
        if (queue.empty()) return false;
        out = std::move(queue.front());
        queue.pop_front();
        return true;
    }
};

std::mutex g_mutex;
std::vector<ice_drive*> g_drives;  // the mounted ones

ice_drive* live(void* data) {
    auto* d = static_cast<ice_drive*>(data);
    return std::find(g_drives.begin(), g_drives.end(), d) != g_drives.end() ? d : nullptr;
}

void download_timer(void* data) {
    ice_download_step(data);
}

void finish_download(ice_drive& d, outbox& out) {
    const bool whole = d.parser && d.parser->state() == ice_parse_state::complete;
    drv_file_close(d.stream);
    d.stream = nullptr;
    // The copy replaces the old one only when the whole document came.
    if (whole)
        text_close(d.copy);
    else
        text_discard(d.copy);
    d.copy = nullptr;
    timer_remove(download_timer, &d);
    const int entries = d.parser ? static_cast<int>(d.parser->stations()) : 0;
    d.parser.reset();
    if (d.length != NO_LENGTH && d.length > 0)
        out.message(format_message(
            "download finished at %d%%, entries: %d",
            static_cast<int>(std::min<std::int64_t>(d.received * PERCENT / d.length, PERCENT)),
            entries));
    else
        out.message(format_message("download finished, entries: %d", entries));
    out.event(DRVEV_RELOAD_LIST);
}

// Any running download is dropped (its copy is not kept).
void stop_download(ice_drive& d) {
    if (!d.downloading()) return;
    drv_file_abort(d.stream);
    drv_file_close(d.stream);
    d.stream = nullptr;
    text_discard(d.copy);
    d.copy = nullptr;
    d.parser.reset();
    timer_remove(download_timer, &d);
}

// The files of a download, opened before the registry's mutex is taken: opening a file may
// look into the drive table, whose lock is held while drives are unmounted.
struct download_files {
    drive_file* stream = nullptr;
    text_file* copy = nullptr;
    std::int64_t length = 0;

    download_files() = default;
    download_files(const download_files&) = delete;
    download_files& operator=(const download_files&) = delete;
    ~download_files() {
        drv_file_close(stream);
        text_discard(copy);
    }
    bool open(const std::string& address, const std::string& copy_path) {
        int err = 0;
        stream = drv_file_open(nullptr, address, DOM_READ | DOM_BINARY, &err);
        if (!stream) return false;
        length = drv_file_length(stream);
        if (length <= 0) return false;
        copy = text_open(nullptr, copy_path, DOM_WRITE | DOM_CREATE | DOM_TRUNCATE | DOM_BINARY);
        if (!copy) return false;
        // The pass reads what has come and comes back later; the server ends the document by
        // closing the connection.
        std::int32_t off = 0, on = 1;
        drv_file_ioctl(stream, DRVCMD_SET_WAIT_FOR_DATA, &off, nullptr);
        drv_file_ioctl(stream, DRVCMD_SET_CONNECTION_CLOSE, &on, nullptr);
        return true;
    }
};

// Under the registry's mutex: the opened files become the drive's download.
void start_download(ice_drive& d, download_files& files, outbox& out) {
    if (d.downloading()) {
        stop_download(d);
        out.event(DRVEV_RELOAD_LIST);
    }
    d.stream = std::exchange(files.stream, nullptr);
    d.copy = std::exchange(files.copy, nullptr);
    d.length = files.length;
    d.received = 0;
    d.slow = false;
    d.told_waiting = false;
    d.stall_deadline_ms = platform::clock_ms() + ICE_STALL_MS;
    d.arrived.clear();
    ice_drive* self = &d;
    d.parser = std::make_unique<ice_directory_parser>(
        [self](ice_station&& s) { self->arrived.push_back(std::move(s)); });
    if (d.length != NO_LENGTH)
        out.message(format_message("download started, filesize: %d kB",
                                   static_cast<int>(d.length / KILOBYTE)));
    else
        out.message("download started");
    out.event(DRVEV_LIST_CHANGED);
    timer_add(download_timer, &d, TIMER_PERIODIC, FAST_PERIOD);
}

void set_period(ice_drive& d, bool slow) {
    if (d.slow == slow) return;
    d.slow = slow;
    timer_modify(download_timer, &d, -1, slow ? SLOW_PERIOD : FAST_PERIOD);
}

void tell_waiting(ice_drive& d, outbox& out) {
    if (d.told_waiting) return;
    d.told_waiting = true;
    const int entries = static_cast<int>(d.parser->stations());
    if (d.length != NO_LENGTH)
        out.message(format_message("server list download: %d%%",
                                   static_cast<int>(d.received * PERCENT / d.length)));
    else
        out.message(format_message("server list download: %d ", entries));
}

// One pass; false when the download ended in it.
bool download_pass(ice_drive& d, outbox& out) {
    char buf[READ_BLOCK];
    for (int i = 0; i < READS_PER_PASS; ++i) {
        const std::int32_t r = drv_file_read(d.stream, buf, sizeof buf);
        if (r < 0) break;
        if (r == 0) {
            if (drv_file_eof(d.stream) || (d.length != NO_LENGTH && d.received >= d.length)) {
                d.parser->finish();
                break;
            }
            if (platform::clock_ms() >= d.stall_deadline_ms) break;
            tell_waiting(d, out);
            set_period(d, true);
            return true;
        }
        const std::string_view bytes(buf, static_cast<std::size_t>(r));
        d.received += r;
        if (d.received > MAX_DOCUMENT_BYTES) break;
        d.stall_deadline_ms = platform::clock_ms() + ICE_STALL_MS;
        d.told_waiting = false;
        set_period(d, false);
        if (text_write_line(d.copy, bytes) != r) break;
        const ice_parse_state st = d.parser->feed(bytes);
        for (ice_station& s : d.arrived) {
            out.event(DRVEV_ENTRY_ADD, s.listen_url());
            station_tags(out, s);
        }
        d.arrived.clear();
        if (st != ice_parse_state::more) break;
        if (i + 1 == READS_PER_PASS) return true;
    }
    finish_download(d, out);
    return false;
}

// ---- handler operations ----

bool drive_check(std::string_view name) {
    return drv_name_is_icecast(name);
}

void* drive_mount(std::string_view) {
    auto* d = new (std::nothrow) ice_drive;
    if (!d) return nullptr;
    // Texts of the configuration change only on the main thread before anything mounts.
    d->address = cfg::IcecastDirectory;
    d->copy_path = config_file_path(ICE_COPY_NAME);
    download_files files;
    if (drv_local_file_size(d->copy_path) <= ICE_COPY_KEEP_BYTES &&
        !files.open(d->address, d->copy_path)) {
        delete d;
        return nullptr;
    }
    outbox out;
    {
        std::lock_guard lk(g_mutex);
        if (files.stream) start_download(*d, files, out);
        g_drives.push_back(d);
    }
    // No receiver is registered yet: only the messages reach anybody.
    out.deliver();
    return d;
}

void drive_unmount(void* data) {
    if (!data) return;
    std::lock_guard lk(g_mutex);
    ice_drive* d = live(data);
    if (!d) return;
    stop_download(*d);
    g_drives.erase(std::find(g_drives.begin(), g_drives.end(), d));
    delete d;
}

// Gives out the station `fd` stands for; the tags of the previous one go as events.
int take_station(ice_search& s, drive_find_data& fd, outbox& out) {
    if (s.has_previous && has_bits(cfg::LoadID3tag, LT_STREAM_TAGS)) station_tags(out, s.previous);
    s.has_previous = false;
    ice_station st;
    if (!s.next(st)) return 1;
    fd.attributes = 0;
    fd.size = 0;
    fd.date_time = 0;
    fd.name = st.listen_url();
    s.previous = std::move(st);
    s.has_previous = true;
    return 0;
}

int findfirst(void* data, std::string_view, std::uint32_t attr_mask, drive_find_data& fd) {
    outbox out;
    std::string copy_path;
    {
        std::lock_guard lk(g_mutex);
        ice_drive* d = live(data);
        if (!d || d->downloading() || (attr_mask & DA_DIRECTORY)) return 1;
        copy_path = d->copy_path;
        out.callback = d->callback;
        out.value = d->callback_value;
    }
    int err = 0;
    drive_file* f = drv_file_open(nullptr, copy_path, DOM_READ | DOM_BINARY, &err);
    if (!f) return 1;
    auto* s = new (std::nothrow) ice_search;
    if (!s) {
        drv_file_close(f);
        return 1;
    }
    s->file = f;
    fd.search_state = s;
    const int r = take_station(*s, fd, out);
    out.deliver();
    return r;
}

int findnext(void* data, drive_find_data& fd) {
    auto* s = static_cast<ice_search*>(fd.search_state);
    if (!s) return 1;
    outbox out;
    {
        std::lock_guard lk(g_mutex);
        if (ice_drive* d = live(data)) {
            out.callback = d->callback;
            out.value = d->callback_value;
        }
    }
    const int r = take_station(*s, fd, out);
    out.deliver();
    return r;
}

void findclose(void*, drive_find_data& fd) {
    delete static_cast<ice_search*>(fd.search_state);
    fd.search_state = nullptr;
}

int getcwd(void*, std::string& out) {
    out = std::string(ROOT_DIR);
    return 1;
}

// The drive has one directory: its root.
int chdir(void*, std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
    return path.empty() || path == "/" || path == "\\" ? 0 : -1;
}

int copy_text(std::string_view text, void* arg, void* arg2) {
    if (!arg || !arg2) return DRV_ERR_NO_ARGUMENT;
    const std::size_t size = *static_cast<std::size_t*>(arg2);
    if (size == 0) return DRV_ERR_NO_ARGUMENT;
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(arg, text.data(), n);
    static_cast<char*>(arg)[n] = '\0';
    return static_cast<int>(n);
}

int ioctl(void* data, std::uint32_t command, void* arg, void* arg2) {
    switch (command) {
        case DRVCMD_INIT:
        case DRVCMD_SHUTDOWN:
            return 0;
        case DRVCMD_GET_SESSION_TEMPLATE:
            if (!arg || !arg2) return DRV_ERR_NO_ARGUMENT;
            *static_cast<const char**>(arg) = SESSION_TEMPLATE;
            *static_cast<std::size_t*>(arg2) = sizeof SESSION_TEMPLATE;
            return 0;
        case DRVCMD_IS_DIRECTORY:
            return 1;
        case DRVCMD_GET_LABEL:
            return copy_text(LABEL, arg, arg2);
        case DRVCMD_GET_FULL_URL:
            // The address of the drive's one directory.
            return copy_text(ice_full_url(ROOT_DIR), arg, arg2);
        default:
            break;
    }
    if (!data) return DRV_ERR_MISSING;
    outbox out;
    download_files files;
    if (command == DRVCMD_REFRESH) {
        // Commands come from the main thread, which alone changes the drive's address.
        auto* asked = static_cast<ice_drive*>(data);
        std::string address, copy_path;
        {
            std::lock_guard lk(g_mutex);
            if (!live(data)) return DRV_ERR_MISSING;
            asked->address = cfg::IcecastDirectory;
            address = asked->address;
            copy_path = asked->copy_path;
        }
        if (!files.open(address, copy_path)) return DRV_ERR_REFRESH;
    }
    {
        std::lock_guard lk(g_mutex);
        ice_drive* d = live(data);
        if (!d) return DRV_ERR_MISSING;
        switch (command) {
            case DRVCMD_SET_EVENT_CALLBACK:
                d->callback = reinterpret_cast<drive_event_callback>(arg);
                d->callback_value = static_cast<mounted_drive*>(arg2);
                return 0;
            case DRVCMD_REFRESH:
                start_download(*d, files, out);
                break;
            default:
                return DRV_ERR_NO_OPERATION;
        }
        out.callback = d->callback;
        out.value = d->callback_value;
    }
    out.deliver();
    return 0;
}

drive_handler make_handler() {
    drive_handler h{};
    h.name = "ICECASTDIR";
    h.flags = ICE_FLAGS;
    h.ioctl = ioctl;
    h.drive_check = drive_check;
    h.drive_mount = drive_mount;
    h.drive_unmount = drive_unmount;
    h.findfirst = findfirst;
    h.findnext = findnext;
    h.findclose = findclose;
    h.getcwd = getcwd;
    h.chdir = chdir;
    return h;
}

}  // namespace

const drive_handler& ice_drive_handler() {
    static const drive_handler h = make_handler();
    return h;
}

bool ice_download_step(void* drive_data) {
    outbox out;
    bool going = false;
    {
        std::lock_guard lk(g_mutex);
        ice_drive* d = live(drive_data);
        if (!d || !d->downloading()) return false;
        going = download_pass(*d, out);
        out.callback = d->callback;
        out.value = d->callback_value;
    }
    out.deliver();
    return going;
}

bool ice_downloading(void* drive_data) {
    std::lock_guard lk(g_mutex);
    ice_drive* d = live(drive_data);
    return d && d->downloading();
}

std::string ice_full_url(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::string(path);
    std::string out(URL_PREFIX);
    out.push_back('/');
    out.append(path);
    return out;
}

}  // namespace korvane
