// A progress window fed by a worker thread: the work sets the shared values while the main
// thread redraws; the bar follows without a data race and ends full.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "display/console.h"
#include "display/dialog.h"
#include "display/dialog_console.h"

using namespace korvane;

TEST(DialogProgressThread, WorkerMovesTheBarWhileTheWindowRedraws) {
    console_state& con = test::dialog_console();

    auto values = dialog_progress_make(0, 100000);
    const dialog_id id = progress_window(" Copy ", "Copying files", values);
    ASSERT_NE(id, 0u);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (std::int64_t i = 0; i <= 100000; i += 7)
            values->current.store(i, std::memory_order_relaxed);
        values->current.store(100000, std::memory_order_relaxed);
        done.store(true, std::memory_order_release);
    });
    int ticks = 0;
    while (!done.load(std::memory_order_acquire)) {
        dialog_tick();
        ++ticks;
    }
    worker.join();
    dialog_tick();
    const dialog_window& w = *dialog_find(id);
    const int bar_row = w.row + 2 + 1;
    int full = 0;
    for (int c = w.column + 4; c < w.column + w.width - 4; ++c)
        full += cell_char(con.screen.get(c, bar_row)) == 0x2588;
    EXPECT_EQ(full, w.width - 8);
    std::printf("redraws while the worker ran: %d\n", ticks);
    // keys other than ESC leave it open; ESC closes it
    dialog_take_key(DKEY_ENTER);
    EXPECT_TRUE(dialog_is_open(id));
    dialog_take_key(DKEY_ESC);
    EXPECT_FALSE(dialog_is_open(id));
}
