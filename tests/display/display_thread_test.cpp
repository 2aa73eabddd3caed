// Other threads report through the status lines and set refresh bits while the display draws,
// and the read-ahead fills and drains the ring whose fill level the panel shows: the messages,
// the refresh word and the ring's fill count are what they share with it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "core/main_state.h"
#include "sched/messages.h"
#include "buffer/readahead.h"
#include "display/console.h"
#include "display/display.h"
#include "output/output.h"
#include "playlist/playlist.h"

namespace korvane {
namespace {

// The display drawing an 80x25 full screen with the panel, on a player of its own.
class DisplayThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        put(cfg::Displaymode, DM_TIME | DM_FULL_SCREEN | DM_PANEL);
        display_reset();
        main_state_wire(*ms, cf, &out);
        ASSERT_EQ(sides_create(*ms), 0);
        the_console().screen.resize(80, 25);
        display_init(*ms);
    }
    void TearDown() override {
        display_close();
        the_console().full_screen = false;
        display_reset();
        put(cfg::Displaymode, saved_dm);
    }

    const std::int32_t saved_dm = get(cfg::Displaymode);
    crossfade_settings cf;
    output_info out;
    std::unique_ptr<main_state> ms = std::make_unique<main_state>();
};

TEST_F(DisplayThreads, MessagesAndRequestsFromOtherThreadsWhileDrawing) {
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
}

// The ring's owner appends and reads while the display shows the fill level many times: the
// percentage read beside it is always one the ring really had, and the sanitizer sees no race.
TEST_F(DisplayThreads, FillLevelReadBesideTheFillingThread) {
    play_frame& f = *ms->current_frame;
    f.owner = ms.get();
    std::vector<std::uint8_t> block(32768, 0x5A);
    ASSERT_GT(buffer_append(f, block.data(), static_cast<std::int32_t>(block.size())), 0);
    ASSERT_GT(f.buffer_size, 0);
    const int p = display_current_geometry().panel_column;

    std::atomic<bool> stop{false};
    std::thread owner([&] {
        std::vector<std::uint8_t> got(20000);
        for (int i = 0; i < 4000 && !stop.load(std::memory_order_relaxed); ++i) {
            buffer_append(f, block.data(), static_cast<std::int32_t>(block.size()));
            buffered_ops().read(&f, got.data(), static_cast<std::int32_t>(got.size()));
        }
        stop.store(true);
    });
    int shown = 0;
    while (!stop.load()) {
        display_percent(*ms);
        std::string text;
        for (int c = 0; c < 3; ++c)
            text.push_back(static_cast<char>(cell_char(the_console().screen.get(p + 40 + c, 3))));
        const int pct = std::atoi(text.c_str());
        ASSERT_TRUE(pct >= 0 && pct <= 99) << text;
        ++shown;
    }
    owner.join();
    std::printf("fill level shown %d times beside the ring's owner\n", shown);
    EXPECT_GT(shown, 0);
}

}  // namespace
}  // namespace korvane
