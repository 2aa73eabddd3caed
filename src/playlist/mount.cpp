// Mounting and unmounting the virtual drives "0:" to "7:", with a retry that runs as a timer
// function for 20 seconds. A handler that reaches the network connects on a thread of its
// own, so that the screen keeps being drawn while it waits; the timer looks at it five times
// a second and gives an attempt up after MOUNT_ATTEMPT_MS.
#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>

#include "drive/drive.h"
#include "drive/path.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "playlist/browse.h"
#include "sched/messages.h"
#include "sched/timer.h"

namespace korvane {

// One connection in the background. The thread writes `drive` and then `done` (release);
// the main thread reads `drive` only after it saw `done` (acquire).
struct mount_attempt {
    platform::Thread thread;
    std::atomic<bool> done{false};
    mounted_drive drive;
    // What drv_mount returned, nonzero for a connection. It is a plain int, so it falls under the
    // same rule as `drive`: written before `done`, read after it.
    int mounted = 0;
    std::uint64_t started_ms = 0;
};

namespace {

constexpr std::string_view MSG_NO_SLOT = "No free slot to mount drive!";
constexpr std::string_view MSG_NO_CONNECT = "Couldn't mount/connect drive!";
constexpr const char* MSG_NO_DIR = "Couldn't get directory info! Closing connection...\n%s";
constexpr std::string_view MSG_CONNECTING = "Connecting...";
constexpr std::string_view TITLE_VIRTUAL_ERROR = " Virtual drive error ";
constexpr std::uint32_t RETRY_TIMER_FLAGS = TIMER_PERIODIC | TIMER_MARK_800;
constexpr std::uint32_t RETRY_PERIOD_TICKS = static_cast<std::uint32_t>(TICKS_PER_SECOND / 5);
// Added before the division so that a started second counts as a whole one: with 7300 ms left,
// (7300 + 900) / 1000 shows 8, and with 100 ms left it still shows 1.
constexpr std::uint64_t COUNTDOWN_ROUNDING_MS = 900;
constexpr std::uint64_t MS_PER_SECOND = 1000;

// The one request being retried. It is a heap copy made by mount_drive, and end_request clears
// this pointer before deleting it.
mount_request* g_pending = nullptr;
// Attempts given up while their thread still waits in the handler: joined once they end.
std::list<std::shared_ptr<mount_attempt>> g_abandoned;

// Joins the attempts that have set `done`, so the main thread does not sit through a handler's
// wait. Those still running stay in the list for a later call; mount_drive calls this on each
// entry, timer ticks included.
void reap_abandoned() {
    for (auto it = g_abandoned.begin(); it != g_abandoned.end();) {
        if ((*it)->done.load(std::memory_order_acquire)) {
            (*it)->thread.join();
            // The connection came through after it was given up. Nobody will take it into a slot,
            // so it is closed here.
            if ((*it)->mounted) drv_unmount(&(*it)->drive);
            it = g_abandoned.erase(it);
        } else {
            ++it;
        }
    }
}

// `wished` counts from 1, so 1 means DRIVE_VIRTUAL_FIRST itself. A wish that is out of range (0,
// for example) or occupied falls back to the first free virtual slot; -1 means that all are taken.
int free_slot(int wished) {
    const auto is_free = [](int index) {
        const drive_slot* s = drv_slot_info(index);
        return s && s->type == DT_NONE && !s->drive.handler;
    };
    if (wished >= 1 && wished <= DRIVE_SLOTS - DRIVE_VIRTUAL_FIRST &&
        is_free(DRIVE_VIRTUAL_FIRST + wished - 1))
        return DRIVE_VIRTUAL_FIRST + wished - 1;
    for (int i = DRIVE_VIRTUAL_FIRST; i < DRIVE_SLOTS; ++i)
        if (is_free(i)) return i;
    return -1;
}

// Ends a request in any state. The timer goes first, so that it cannot fire on a request being
// torn down. A private copy is deleted at the end: callers must not touch `r` afterwards and have
// to take any text they need from it beforehand.
void end_request(mount_request& r, bool close_window) {
    timer_remove(mount_retry_timer, &r);
    if (close_window && mount_hooks_get().close) mount_hooks_get().close(r);
    r.window = 0;
    if (r.attempt) {
        if (!r.attempt->done.load(std::memory_order_acquire)) {
            drv_request_abort();
            // The thread still writes into the attempt, so it must outlive the request. Joining
            // here would block the screen; reap_abandoned or mount_shutdown does it later.
            g_abandoned.push_back(std::move(r.attempt));
        } else {
            r.attempt->thread.join();
            // Finished, but not taken into a slot by run_attempt: the connection would be lost
            // with the attempt, so it is closed.
            if (r.attempt->mounted) drv_unmount(&r.attempt->drive);
        }
        r.attempt.reset();
    }
    if (g_pending == &r) g_pending = nullptr;
    if (r.private_copy) delete &r;
}

// Puts the connected drive into its slot; false when it has no directory to show.
bool take_mounted(mount_request& r, mounted_drive& connected) {
    const std::string name = drive_name(r.slot);
    mounted_drive* drive = drv_slot_install(r.slot, connected, DT_VIRTUAL, name, {});
    if (!drive) {
        // Without a slot the connection still belongs to this function's caller, so it is closed
        // through the local record.
        drv_unmount(&connected);
        return false;
    }
    // From here on the slot's record holds the connection; the local one is emptied so that there
    // are not two owners.
    connected = mounted_drive{};
    // The receiver was told of the record the connection was made in.
    if (drive_event_callback cb = drv_event_receiver())
        drv_ioctl(drive, DRVCMD_SET_EVENT_CALLBACK, reinterpret_cast<void*>(cb), drive);
    std::string dir;
    if (drv_slot_current_dir(drive, dir) != 0 || dir.empty()) {
        drv_unmount(drive);
        drv_slot_release(r.slot);
        return false;
    }
    char label[DRIVE_LABEL_BYTES + 1] = {};
    std::size_t label_size = sizeof label;
    if (drv_ioctl(drive, DRVCMD_GET_LABEL, label, &label_size) >= 0) {
        label[DRIVE_LABEL_BYTES] = '\0';
        // `drive` is the record inside the slot that is about to be installed again, so the
        // install gets a copy and not a reference to its own target. The label is optional: when
        // the handler has none, the first install stands.
        const mounted_drive same = *drive;
        drive = drv_slot_install(r.slot, same, DT_VIRTUAL, name, label);
    }
    if (playlist_side* side = r.side) {
        side->drive_index = r.slot;
        side->drive = drive;
        side->current_path = dir;
        if (r.switch_side) {
            side->mode = SM_DIRECTORY;
            side->state = 0;
            side->sublist_depth = 0;
            browse_change_dir(*side, dir);
            request_refresh(RF_LISTS | RF_BROWSER_FRAME |
                            (side->owner && side->owner->play_side == side ? RF_COUNTERS : 0u));
        }
    }
    return true;
}

// `failed` may be tried again while the request allows it; `no_dir` means that the connection
// worked but shows no directory, and mount_drive then stops retrying.
enum class attempt_state { running, mounted, failed, no_dir };

// The first call creates the attempt and later calls poll it. A handler without DHF_NETWORK mounts
// right here and sets `done`, so the same call goes on to the result; a network handler usually
// reports `running` first.
attempt_state run_attempt(mount_request& r, const drive_handler* handler) {
    if (!r.attempt) {
        auto a = std::make_shared<mount_attempt>();
        a->drive.handler = handler;
        a->started_ms = platform::clock_ms();
        if (!(handler->flags & DHF_NETWORK)) {
            a->mounted = drv_mount(&a->drive, r.name);
            a->done.store(true, std::memory_order_release);
        } else {
            // An abort request left from an attempt given up earlier would end the new
            // connection's waits as well.
            drv_clear_abort();
            // The thread gets its own copy of the name because the request may be copied or
            // deleted while it connects. The raw pointer stays valid, since the attempt is held by
            // the request or by g_abandoned until the thread is joined.
            const std::string name = r.name;
            mount_attempt* raw = a.get();
            a->thread.start([raw, name](const std::atomic<bool>&) {
                platform::name_current_thread("kv-mount");
                raw->mounted = drv_mount(&raw->drive, name);
                raw->done.store(true, std::memory_order_release);
            });
        }
        r.attempt = std::move(a);
    }
    mount_attempt& a = *r.attempt;
    if (!a.done.load(std::memory_order_acquire)) {
        if (platform::clock_ms() - a.started_ms < MOUNT_ATTEMPT_MS) return attempt_state::running;
        // Bounded: the handler's waits end on the abort request; its thread is joined later.
        drv_request_abort();
        g_abandoned.push_back(std::move(r.attempt));
        return attempt_state::failed;
    }
    a.thread.join();
    const bool ok = a.mounted != 0;
    // Copied out before the reset, which may destroy the attempt and its record.
    mounted_drive connected = a.drive;
    r.attempt.reset();
    if (!ok) return attempt_state::failed;
    return take_mounted(r, connected) ? attempt_state::mounted : attempt_state::no_dir;
}

}  // namespace

mount_hooks& mount_hooks_get() {
    static mount_hooks hooks;
    return hooks;
}

mount_request* mount_pending() {
    return g_pending;
}

// Serves both the first call and each timer tick. Returns 1 only when the drive is mounted; 0
// covers a failure as well as an attempt that is still running. If a retry starts, the caller's
// request hands its attempt and window to a private copy.
int mount_drive(mount_request& request) {
    reap_abandoned();
    mount_request* r = &request;
    bool retry = r->may_retry;
    // A zero deadline marks a request whose retry has not started. The slot is picked once, and
    // later ticks keep it.
    if (r->deadline_ms == 0 && r->slot < 0) {
        r->slot = free_slot(r->wished_slot);
        if (r->slot < 0) {
            r->message = MSG_NO_SLOT;
            retry = false;
        }
    }
    if (r->slot >= 0) {
        const drive_handler* handler = drv_find_handler_for_drive(r->name);
        attempt_state st = attempt_state::failed;
        if (handler && handler->drive_mount) st = run_attempt(*r, handler);
        switch (st) {
            case attempt_state::mounted:
                end_request(*r, true);
                return 1;
            case attempt_state::no_dir:
                r->message = format_message(MSG_NO_DIR, r->name.c_str());
                retry = false;
                break;
            case attempt_state::failed:
                r->message = MSG_NO_CONNECT;
                break;
            case attempt_state::running:
                // Only an empty message is replaced, so the reason of the last failure stays
                // visible while the next attempt runs.
                if (r->message.empty()) r->message = MSG_CONNECTING;
                break;
        }
    }
    if (!retry) {
        // The text is built first because end_request may delete the request that holds the
        // message and the name.
        const std::string text = format_message("%s\n%s", r->message.c_str(), r->name.c_str());
        end_request(*r, true);
        if (mount_hooks_get().error) mount_hooks_get().error({}, text);
        return 0;
    }
    // The timer outlives this call, so it needs a request on the heap and not the caller's object.
    if (!r->private_copy) {
        auto* copy = new (std::nothrow) mount_request(*r);
        if (!copy) {
            end_request(*r, true);
            if (mount_hooks_get().error) mount_hooks_get().error(TITLE_VIRTUAL_ERROR, r->message);
            return 0;
        }
        copy->private_copy = true;
        // The copy shares the attempt and the window. The caller's side lets go of both, so that
        // ending or destroying it cannot touch what the copy now owns.
        r->attempt.reset();
        r->window = 0;
        r = copy;
        if (g_pending && g_pending != r) end_request(*g_pending, true);
        g_pending = r;
    }
    const std::uint64_t now = platform::clock_ms();
    // First pass: the deadline is set and the timer added once. Later ticks find a nonzero
    // deadline and only update the countdown or give up.
    if (r->deadline_ms == 0) {
        r->deadline_ms = now + MOUNT_RETRY_MS;
        timer_add(mount_retry_timer, r, RETRY_TIMER_FLAGS, RETRY_PERIOD_TICKS);
        r->countdown = MOUNT_RETRY_SECONDS;
    } else if (now > r->deadline_ms) {
        // Given up: the timer and its copy go, and the window stays closed.
        r->deadline_ms = 0;
        end_request(*r, true);
        return 0;
    } else {
        r->countdown =
            static_cast<int>((r->deadline_ms - now + COUNTDOWN_ROUNDING_MS) / MS_PER_SECOND);
    }
    if (mount_hooks_get().show) mount_hooks_get().show(*r);
    return 0;
}

void mount_retry_timer(void* data) {
    auto* r = static_cast<mount_request*>(data);
    // The pointer is compared before it is used: a request that is no longer pending may have been
    // deleted, and then only its timer entry is removed.
    if (!r || r != g_pending) {
        timer_remove(mount_retry_timer, data);
        return;
    }
    mount_drive(*r);
}

// Null stands for the pending request. A private copy is deleted, so the pointer is dead after the
// call.
void mount_cancel(mount_request* request) {
    if (!request) request = g_pending;
    if (!request) return;
    end_request(*request, true);
}

void mount_shutdown() {
    // The pending request comes first, since ending it may add its attempt to g_abandoned, which
    // is emptied below.
    if (g_pending) end_request(*g_pending, true);
    if (!g_abandoned.empty()) drv_cancel_waits();
    for (auto& a : g_abandoned) {
        // Unlike reap_abandoned, this waits for threads that are still running. The join itself
        // makes their writes visible, so `done` need not be read.
        a->thread.join();
        if (a->mounted) drv_unmount(&a->drive);
    }
    g_abandoned.clear();
}

// ---- unmounting --------------------------------------------------------------------------

namespace {

// Compares addresses, not contents: only the record inside a slot is found, and a copy of it gives
// -1.
int slot_index_of(const mounted_drive* drive) {
    for (int i = 0; i < DRIVE_SLOTS; ++i)
        if (const drive_slot* s = drv_slot_info(i); s && &s->drive == drive) return i;
    return -1;
}

void drive_dialog_timer(void* data) {
    auto* side = static_cast<playlist_side*>(data);
    const auto& hooks = browse_hooks_get();
    if (side && side->owner && hooks.drive_dialog) hooks.drive_dialog(*side->owner, side->panel);
}

}  // namespace

// Returns 0 when nothing was done: no drive, one that cannot be disconnected, or one that is not a
// slot's record. After the unmount it returns 1, even if no other drive could be shown.
int unmount_drive(playlist_state& ps, playlist_side& side, mounted_drive* drive) {
    if (!drive || !(drv_get_handler_flags(drive) & DHF_DISCONNECTABLE)) return 0;
    const int index = slot_index_of(drive);
    if (index < 0) return 0;
    // Other tabs on the drive close; the side itself gets another drive below.
    for (int panel = 0; panel < 2; ++panel) {
        // Backwards, because closing a tab moves those after it.
        for (int tab = ps.tab_counts[static_cast<std::size_t>(panel)] - 1; tab >= 0; --tab) {
            playlist_side* s = side_get(ps, panel, tab);
            if (s && s != &side && s->drive == drive && s != side.other_side)
                tab_close(ps, panel, tab);
        }
    }
    drv_unmount(drive);
    drv_slot_release(index);
    // The record is released, so no side may keep pointing to it. This also clears the opposite
    // side if it was on the same drive, which makes the test below skip it as a replacement.
    for (auto& s : ps.sides) {
        if (s->drive != drive) continue;
        s->drive = nullptr;
        if (s.get() != &side) s->current_path.clear();
    }
    playlist_side* other = side.other_side;
    if (other && (other->mode & SM_DIRECTORY) && other->drive &&
        drv_is_directory(other->drive, other->current_path) == 1) {
        side.drive = other->drive;
        side.drive_index = other->drive_index;
        if (browse_change_dir(side, other->current_path) == 1) {
            browse_reload(*other);
            return 1;
        }
    }
    drv_scan_drives();
    for (int i = DRIVE_C; i < DRIVE_SLOTS; ++i) {
        const drive_slot* info = drv_slot_info(i);
        if (!info || info->type == DT_NONE) continue;
        mounted_drive* d = drv_slot_get(i);
        if (!d) continue;
        // The directory remembered for the drive is preferred; the handler is asked only when
        // there is none. A drive whose directory cannot be confirmed is passed over.
        std::string dir = d->current_dir;
        if (dir.empty()) drv_slot_current_dir(d, dir);
        if (dir.empty() || drv_is_directory(d, dir) != 1) continue;
        side.drive = d;
        side.drive_index = i;
        if (browse_change_dir(side, dir) == 1) return 1;
    }
    // No drive could be opened, so the user is asked to choose, from a timer call and not from
    // inside this one.
    timer_add(drive_dialog_timer, &side, 0, 0);
    return 1;
}

}  // namespace korvane
