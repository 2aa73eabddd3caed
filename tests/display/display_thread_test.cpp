// Other threads report through the status lines and set refresh bits while the display draws:
// the messages and the refresh word are the only things they share with it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "core/main_state.h"
#include "core/messages.h"
#include "display/console.h"
#include "display/display.h"
#include "output/output.h"
#include "playlist/playlist.h"

namespace korvane {
namespace {

TEST(DisplayThreads, MessagesAndRequestsFromOtherThreadsWhileDrawing) {
    const std::int32_t saved_dm = get(cfg::Displaymode);
    put(cfg::Displaymode, DM_TIME | DM_FULL_SCREEN | DM_PANEL);
    display_reset();
    crossfade_settings cf;
    output_info out;
    auto ms = std::make_unique<main_state>();
    main_state_wire(*ms, cf, &out);
    ASSERT_EQ(sides_create(*ms), 0);
    the_console().screen.resize(80, 25);
    display_init(*ms);

    constexpr int kThreads = 4, kEach = 300;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &done] {
            for (int i = 0; i < kEach; ++i) {
                show_message(t % 2, "worker " + std::to_string(t) + " step " + std::to_string(i));
                if (i % 7 == 0) show_message(MSG_TIMED, "timed\nline");
                request_refresh(RF_LISTS | RF_COUNTERS);
            }
            done.fetch_add(1);
        });
    }
    while (done.load() < kThreads) {
        display_refresh(*ms);
        display_time(*ms);
    }
    for (auto& th : threads) th.join();
    show_message(MSG_LINE_1, "last words");
    display_refresh(*ms);
    const int p = display_current_geometry().panel_column;
    std::string row;
    for (int c = 0; c < 10; ++c)
        row.push_back(static_cast<char>(cell_char(the_console().screen.get(p + 1 + c, 3))));
    EXPECT_EQ(row, "last words");
    EXPECT_EQ(refresh_request.load(), 0u);

    display_close();
    the_console().full_screen = false;
    display_reset();
    put(cfg::Displaymode, saved_dm);
}

}  // namespace
}  // namespace korvane
