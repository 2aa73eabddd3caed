// "I/O in progress" is a count: one thread leaving the drive layer never clears another's.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sched/timer.h"
#include "drive/drive.h"

namespace korvane {
namespace {

// The mutex guards both flags: `inside` tells the test that the reader has reached the handler's
// read, and `release` lets that read return. Waiting on the flags through predicates means a
// notify sent before the wait starts is not lost.
std::mutex mu;
std::condition_variable cv;
bool inside = false;
bool release = false;

bool check(void*, std::string_view n) {
    return n.substr(0, 5) == "slow:";
}
void* open(void*, std::string_view, std::uint32_t, int*) {
    return reinterpret_cast<void*>(1);
}
void close(void*) {}
// Holds the reader inside the drive layer until the test sets `release`. It then claims the full
// count without touching the buffer, so the bytes in the caller's array have no meaning.
std::int32_t read(void*, void*, std::uint32_t count) {
    std::unique_lock<std::mutex> g(mu);
    inside = true;
    cv.notify_all();
    cv.wait(g, [] { return release; });
    return static_cast<std::int32_t>(count);
}
// The table is positional: these four functions must stay in the slots for the file-name check,
// open, close and read.
const drive_handler SLOW = {"SLOW",  0,       nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, check,   open,    close,   read,    nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr};

TEST(DriveIo, InProgressIsACountAcrossThreads) {
    drv_set_handler(DH_DTV, &SLOW);
    int err = 0;
    drive_file* f = drv_file_open(nullptr, "slow:x", DOM_READ, &err);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(drv_io_in_progress(), 0);
    std::thread reader([&] {
        char b[4];
        drv_file_read(f, b, 4);
    });
    {
        // Without this wait the count could be looked at before the reader thread has entered its
        // read, and the expected 1 would depend on timing.
        std::unique_lock<std::mutex> g(mu);
        cv.wait(g, [] { return inside; });
    }
    // The blocked read counts; an open and a read on this thread come and go meanwhile.
    EXPECT_EQ(drv_io_in_progress(), 1);
    drive_file* g2 = drv_file_open(nullptr, "/dev/zero", DOM_READ, &err);
    ASSERT_NE(g2, nullptr);
    char z[8];
    EXPECT_EQ(drv_file_read(g2, z, 8), 8);
    drv_file_close(g2);
    EXPECT_EQ(drv_io_in_progress(), 1);
    EXPECT_EQ(drv_activity() & DRV_ACT_IO, DRV_ACT_IO);
    EXPECT_NE(scheduler_events.load() & EV_DRIVE_BLOCKING, 0u);  // the scheduler's bit follows
    EXPECT_FALSE(drv_wait_io_idle(2));
    {
        std::lock_guard<std::mutex> g(mu);
        release = true;
    }
    cv.notify_all();
    // Joined before the count is read again, so the reader's call has fully left the drive layer
    // and 0 is certain.
    reader.join();
    EXPECT_EQ(drv_io_in_progress(), 0);
    EXPECT_TRUE(drv_wait_io_idle(1));
    EXPECT_EQ(scheduler_events.load() & EV_DRIVE_BLOCKING, 0u);
    drv_file_close(f);
    drv_set_handler(DH_DTV, nullptr);
}

}  // namespace
}  // namespace korvane
