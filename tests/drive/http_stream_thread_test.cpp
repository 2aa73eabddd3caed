// The stream client across threads: an abort from another thread ends a read that waits on a
// stalled stream, and titles raised on a reading thread reach the receiver on the thread
// that delivers the queue, in their order.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "drive/drive.h"
#include "drive/file_events.h"
#include "drive/net_connection.h"
#include "support/script_server.h"

namespace {

using namespace korvane;
using korvane::test::ScriptReply;
using korvane::test::ScriptServer;

std::vector<std::string> g_delivered;
std::thread::id g_delivery_thread;

int take(mounted_drive*, std::uint32_t event, std::string_view, const drive_event_arg& arg) {
    if (event == DRVEV_TAG_BASE) g_delivered.emplace_back(arg.text);
    g_delivery_thread = std::this_thread::get_id();
    return 0;
}

TEST(HttpStreamThread, AnAbortFromAnotherThreadEndsAWaitingRead) {
    ScriptServer server([](int, const std::string&) {
        return ScriptReply{"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n", -1, true};
    });
    drv_handlers_init();
    int err = 0;
    drive_file* f = drv_file_open(nullptr, server.url("/live"), DOM_READ, &err);
    ASSERT_NE(f, nullptr) << err;
    std::atomic<bool> reading{false};
    std::atomic<std::int32_t> result{1};
    std::thread reader([&] {
        char buf[256];
        reading.store(true);
        result.store(drv_file_read(f, buf, sizeof buf));
    });
    // The read waits (the stream has nothing); the abort ends it whenever it comes.
    while (!reading.load()) std::this_thread::yield();
    drv_file_abort(f);
    reader.join();
    EXPECT_EQ(result.load(), NET_ERR_ABORTED);
    drv_file_close(f);
}

TEST(HttpStreamThread, QueuedTitlesArriveInOrderOnTheDeliveringThread) {
    g_delivered.clear();
    drv_set_file_event_receiver(take);
    constexpr int kTitles = 20;
    std::thread raiser([] {
        for (int i = 0; i < kTitles; ++i) {
            drive_event_arg arg;
            const std::string text = "title " + std::to_string(i);
            arg.text = text;
            drv_queue_file_event(nullptr, DRVEV_TAG_BASE, "http://x/", arg);
        }
    });
    raiser.join();
    drv_deliver_file_events();
    drv_set_file_event_receiver(nullptr);
    ASSERT_EQ(g_delivered.size(), static_cast<std::size_t>(kTitles));
    for (int i = 0; i < kTitles; ++i)
        EXPECT_EQ(g_delivered[static_cast<std::size_t>(i)], "title " + std::to_string(i));
    EXPECT_EQ(g_delivery_thread, std::this_thread::get_id());
    EXPECT_EQ(drv_queued_file_events(), 0);
}

}  // namespace
