// A mount whose connection hangs runs beside the main thread: the mount call and the retry
// timer come back at once, and the attempt is given up after its own limit.
#include <condition_variable>
#include <mutex>

#include "mount_fixture.h"

namespace korvane::test {
namespace {

// A connection that waits until the test lets it go.
std::mutex g_hang_mutex;
std::condition_variable g_hang_cv;
bool g_hang_release = false;
void* hanging_mount(std::string_view) {
    std::unique_lock lk(g_hang_mutex);
    g_hang_cv.wait(lk, [] { return g_hang_release; });
    return nullptr;
}

const drive_handler kHanging =
    make_handler("HANGDRV", DHF_NETWORK | DHF_DISCONNECTABLE, hanging_mount);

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
