// The radio directory's download passes run on the thread of the ordinary timers while the
// main thread lists, refreshes and unmounts the drive.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "config/settings.h"
#include "drive/ice.h"
#include "drive/ice_fixture.h"

namespace korvane {
namespace {

std::atomic<int> g_events{0};
int count_event(mounted_drive*, std::uint32_t, std::string_view, const drive_event_arg&) {
    g_events.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

TEST(IceDriveThreads, PassesOnTheTimerThreadMeetListingRefreshAndUnmount) {
    test::TempDir home, source;
    ::setenv("KORVANE_HOME", home.path().c_str(), 1);
    const std::string saved = cfg::IcecastDirectory;
    const std::string yp = source / "yp.xml";
    test::make_directory(source, yp, 5000);  // many passes
    cfg::IcecastDirectory = yp;
    drv_handlers_init();
    drv_set_event_receiver(count_event);
    mounted_drive drive;
    drive.handler = &ice_drive_handler();
    ASSERT_EQ(drv_mount(&drive, "ice:"), 1);
    void* const data = drive.data;

    std::mutex m;
    std::condition_variable cv;
    int passes = 0;
    std::atomic<bool> stop{false};
    std::thread timers([&] {
        while (!stop.load(std::memory_order_acquire)) {
            // After the unmount the drive is gone: the pass finds nothing to do.
            ice_download_step(data);
            std::lock_guard lk(m);
            ++passes;
            cv.notify_all();
        }
    });
    const auto wait_passes = [&](int n) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, std::chrono::seconds(30), [&] { return passes >= n; });
    };
    ASSERT_TRUE(wait_passes(1));
    {
        drive_search s;
        s.first(&drive, "0:/*.*", 0);  // nothing, or the copy of a finished download
    }
    EXPECT_EQ(drv_ioctl(&drive, DRVCMD_REFRESH, nullptr, nullptr), 0);
    int seen = 0;
    {
        std::lock_guard lk(m);
        seen = passes;
    }
    ASSERT_TRUE(wait_passes(seen + 2));
    drv_unmount(&drive);
    {
        std::lock_guard lk(m);
        seen = passes;
    }
    ASSERT_TRUE(wait_passes(seen + 2));
    EXPECT_FALSE(ice_downloading(data));
    stop.store(true, std::memory_order_release);
    timers.join();
    EXPECT_GT(g_events.load(), 0);
    drv_set_event_receiver(nullptr);
    drv_close_all();
    cfg::IcecastDirectory = saved;
    ::unsetenv("KORVANE_HOME");
}

}  // namespace
}  // namespace korvane
