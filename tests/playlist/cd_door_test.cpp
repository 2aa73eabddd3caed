// The CD door key: the side's own CD drive, else the first CD drive; nothing without one.
#include "playlist/cd_door.h"

#include <gtest/gtest.h>

#include "config/settings.h"
#include "drive/cd.h"
#include "drive/cd_fake_disc.h"

namespace korvane {
namespace {

TEST(CdDoor, TheKeyReachesTheSidesCdDriveOrTheFirstOne) {
    test::FakeDisc disc;
    disc.rows = {{platform::cd_track_type::audio, 0, "A", "One"}};
    disc.leadout = 500;
    cd_set_access(&disc);
    const std::int32_t saved = get(cfg::CDWspeed);
    put(cfg::CDWspeed, 4);
    drv_handlers_init();
    playlist_side cd_side;
    cd_side.drive = drv_slot_get(3);
    ASSERT_NE(cd_side.drive, nullptr);
    EXPECT_EQ(cd_door_toggle(&cd_side), 1);
    EXPECT_EQ(disc.door_calls, 1);
    EXPECT_EQ(disc.speed, 4);
    // A side on the local disk, or none: the first CD drive is asked.
    playlist_side local;
    local.drive = drv_slot_get(DRIVE_C);
    EXPECT_EQ(cd_door_toggle(&local), 1);
    EXPECT_EQ(cd_door_toggle(nullptr), 1);
    EXPECT_EQ(disc.door_calls, 3);
    drv_close_all();
    // No CD drive at all.
    disc.letter = -1;
    drv_handlers_init();
    EXPECT_EQ(cd_door_toggle(&local), -1);
    drv_close_all();
    cd_set_access(nullptr);
    put(cfg::CDWspeed, saved);
}

}  // namespace
}  // namespace korvane
