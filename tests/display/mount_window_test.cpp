// The mount window against drive handlers of the test's own: a mount that keeps failing counts
// down for 20 seconds of a fake clock and gives up without a further window; one that hangs
// in its connection leaves the main thread free and is given up after its own limit.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "core/main_state.h"
#include "dialog_console.h"
#include "display/browse_windows.h"
#include "drive/drive.h"
#include "platform/clock.h"
#include "playlist/browse.h"
#include "sched/timer.h"

namespace korvane::test {
namespace {

int g_attempts = 0;

bool fake_check(std::string_view name) {
    return name.starts_with("fake://");
}
void* failing_mount(std::string_view) {
    ++g_attempts;
    return nullptr;
}

// A connection that waits until the test lets it go.
std::mutex g_hang_mutex;
std::condition_variable g_hang_cv;
bool g_hang_release = false;
void* hanging_mount(std::string_view) {
    std::unique_lock lk(g_hang_mutex);
    g_hang_cv.wait(lk, [] { return g_hang_release; });
    return nullptr;
}

drive_handler make_handler(const char* name, std::uint32_t flags,
                           void* (*mount)(std::string_view)) {
    drive_handler h{};
    h.name = name;
    h.flags = flags;
    h.drive_check = fake_check;
    h.drive_mount = mount;
    return h;
}
const drive_handler kFailing = make_handler("FAILDRV", DHF_DISCONNECTABLE, failing_mount);
const drive_handler kHanging =
    make_handler("HANGDRV", DHF_NETWORK | DHF_DISCONNECTABLE, hanging_mount);

bool retry_timer_registered() {
    for (int i = 0; i < timer_capacity(); ++i) {
        timer_entry e;
        if (timer_get(i, &e) && e.function == mount_retry_timer) return true;
    }
    return false;
}

std::string window_text() {
    dialog_window* w = dialog_current();
    std::string all;
    if (!w) return all;
    all = w->title + "\n";
    for (const dialog_item& it : w->items) all += it.text + "\n";
    return all;
}

class MountWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        use_clock_ = std::make_unique<platform::ScopedClock>(clock_);
        dialog_console(100, 30);
        timer_reset_all(false);
        g_attempts = 0;
        saved_ = mount_hooks_get();
        // The windows' own hooks, as the player installs them, with the errors recorded.
        ms_ = std::make_unique<main_state>();
        browse_windows_install(*ms_);
        mount_hooks& h = mount_hooks_get();
        real_ = h;
        h.show = [this](mount_request& r) {
            ++shows_;
            real_.show(r);
        };
        h.error = [this](std::string_view, std::string_view text) { errors_.emplace_back(text); };
    }
    void TearDown() override {
        mount_shutdown();
        mount_hooks_get() = saved_;
        playlist_hooks_get() = playlist_hooks{};
        browse_hooks_get() = browse_hooks{};
        drv_set_handler(DH_FTP, nullptr);
        dialog_close_all();
        timer_reset_all(false);
        use_clock_.reset();
    }
    // A request for the test's drive, as the mount key makes one.
    static mount_request request(const char* name, bool retry) {
        mount_request r;
        r.name = name;
        r.may_retry = retry;
        return r;
    }
    // What the retry timer does at one of its runs.
    void run_retry() {
        if (mount_request* p = mount_pending()) mount_retry_timer(p);
    }
    platform::FakeClock clock_{100000, false};
    std::unique_ptr<platform::ScopedClock> use_clock_;
    mount_hooks saved_, real_;
    std::unique_ptr<main_state> ms_;
    int shows_ = 0;
    std::vector<std::string> errors_;
};

TEST_F(MountWindow, CountsDownAndGivesUpQuietly) {
    drv_set_handler(DH_FTP, &kFailing);
    mount_request req = request("fake://nowhere", true);
    req.wished_slot = 1;
    EXPECT_EQ(mount_drive(req), 0);
    ASSERT_NE(mount_pending(), nullptr);
    EXPECT_TRUE(retry_timer_registered());
    std::string text = window_text();
    EXPECT_NE(text.find(" Mount drive "), std::string::npos) << text;
    EXPECT_NE(text.find("Couldn't mount/connect drive!"), std::string::npos) << text;
    EXPECT_NE(text.find("(waiting to auto retry: 20 sec) "), std::string::npos) << text;
    EXPECT_NE(text.find(" Retry "), std::string::npos) << text;
    struct tick {
        std::uint64_t advance_ms;
        const char* countdown;
    };
    for (const tick& t : {tick{5000, "(waiting to auto retry: 15 sec) "},
                          tick{9500, "(waiting to auto retry: 6 sec) "},
                          tick{5400, "(waiting to auto retry: 1 sec) "}}) {
        clock_.advance_ms(t.advance_ms);
        run_retry();
        text = window_text();
        EXPECT_NE(text.find(t.countdown), std::string::npos) << text;
        EXPECT_EQ(dialog_count(), 1);  // the same window, updated
    }
    const int attempts = g_attempts;
    EXPECT_GE(attempts, 4);
    clock_.advance_ms(1000);
    run_retry();
    // Given up: no timer, no request, no window, and no error on top.
    EXPECT_EQ(mount_pending(), nullptr);
    EXPECT_FALSE(retry_timer_registered());
    EXPECT_EQ(dialog_count(), 0) << window_text();
    EXPECT_TRUE(errors_.empty());
    // A later run of the scheduler finds nothing to retry and opens nothing.
    const int shown = shows_;
    run_retry();
    timer_run_due();
    EXPECT_EQ(shows_, shown);
    EXPECT_EQ(dialog_count(), 0);
}

TEST_F(MountWindow, WithoutRetryAndWithoutFreeSlot) {
    drv_set_handler(DH_FTP, &kFailing);
    mount_request req = request("fake://nowhere", false);
    EXPECT_EQ(mount_drive(req), 0);
    EXPECT_EQ(mount_pending(), nullptr);
    EXPECT_FALSE(retry_timer_registered());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], "Couldn't mount/connect drive!\nfake://nowhere");
    // Every virtual slot taken: no retry is offered.
    std::vector<drive_slot> saved;
    for (int i = DRIVE_VIRTUAL_FIRST; i < DRIVE_SLOTS; ++i) {
        saved.push_back(*drv_slot_info(i));
        drv_slot_info(i)->type = DT_VIRTUAL;
    }
    mount_request full = request("fake://nowhere", true);
    EXPECT_EQ(mount_drive(full), 0);
    EXPECT_EQ(mount_pending(), nullptr);
    ASSERT_EQ(errors_.size(), 2u);
    EXPECT_EQ(errors_[1], "No free slot to mount drive!\nfake://nowhere");
    for (int i = DRIVE_VIRTUAL_FIRST; i < DRIVE_SLOTS; ++i)
        *drv_slot_info(i) = saved[static_cast<std::size_t>(i - DRIVE_VIRTUAL_FIRST)];
}

TEST_F(MountWindow, AHangingConnectionDoesNotHoldTheMainThread) {
    drv_set_handler(DH_FTP, &kHanging);
    {
        std::lock_guard lk(g_hang_mutex);
        g_hang_release = false;
    }
    mount_request req = request("fake://slow", true);
    // The connection runs elsewhere: the call comes back at once, with the window up.
    EXPECT_EQ(mount_drive(req), 0);
    ASSERT_NE(mount_pending(), nullptr);
    EXPECT_NE(window_text().find("Connecting..."), std::string::npos) << window_text();
    clock_.advance_ms(MOUNT_ATTEMPT_MS - 1000);
    run_retry();
    EXPECT_NE(window_text().find("Connecting..."), std::string::npos) << window_text();
    // Past the attempt's limit it counts as failed; the retry goes on.
    clock_.advance_ms(2000);
    run_retry();
    EXPECT_NE(window_text().find("Couldn't mount/connect drive!"), std::string::npos)
        << window_text();
    EXPECT_TRUE(drv_abort_requested());
    {
        std::lock_guard lk(g_hang_mutex);
        g_hang_release = true;
    }
    g_hang_cv.notify_all();
    mount_cancel(nullptr);
    EXPECT_EQ(mount_pending(), nullptr);
    EXPECT_EQ(dialog_count(), 0);
    drv_clear_abort();
}

}  // namespace
}  // namespace korvane::test
