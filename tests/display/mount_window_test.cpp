// The mount window against drive handlers of the test's own: a mount that keeps failing counts
// down for 20 seconds of a fake clock and gives up without a further window; one that works is
// browsed and unmounted again.
#include "mount_fixture.h"

namespace korvane::test {
namespace {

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

TEST_F(MountWindow, AMountedDriveIsBrowsedAndUnmountedAgain) {
    drv_handlers_init();
    drv_set_handler(DH_FTP, &kWorking);
    ASSERT_EQ(sides_create(*ms_), 0);
    playlist_side& side = *ms_->sides[0];
    mount_request req = request("fake://there", true);
    req.side = &side;
    req.switch_side = true;
    req.wished_slot = 3;  // "2:"
    EXPECT_EQ(mount_drive(req), 1);
    EXPECT_EQ(mount_pending(), nullptr);
    EXPECT_FALSE(retry_timer_registered());
    EXPECT_EQ(dialog_count(), 0);
    const int slot = DRIVE_VIRTUAL_FIRST + 2;
    ASSERT_NE(drv_slot_info(slot), nullptr);
    EXPECT_EQ(drv_slot_info(slot)->type, DT_VIRTUAL);
    EXPECT_EQ(drv_slot_info(slot)->name, "2:");
    EXPECT_EQ(drv_slot_info(slot)->label, "TESTLABEL");
    EXPECT_GE(drv_slot_highest(), slot);
    EXPECT_EQ(side.drive_index, slot);
    EXPECT_TRUE(side.mode & SM_DIRECTORY);
    EXPECT_EQ(side.current_path, "2:/");
    ASSERT_EQ(side.song_count(), 1);
    EXPECT_EQ(side.entries[static_cast<std::size_t>(side.first_song)].filename, "2:/song.flac");
    // Unmounted, the side goes back to a drive that can be read.
    EXPECT_EQ(unmount_drive(*ms_, side, side.drive), 1);
    EXPECT_EQ(drv_slot_info(slot)->type, DT_NONE);
    EXPECT_EQ(side.drive_index, DRIVE_C);
    EXPECT_FALSE(side.current_path.empty());
    drv_set_handler(DH_FTP, nullptr);
    drv_close_all();
}

}  // namespace
}  // namespace korvane::test
