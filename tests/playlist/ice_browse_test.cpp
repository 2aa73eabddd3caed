// A browser side on the radio directory drive: the stations arrive while the directory
// downloads, and the side then shows them in the directory's order with their texts.
#include <stdlib.h>

#include "drive/ice.h"
#include "drive/ice_fixture.h"
#include "playlist/browse.h"
#include "playlist_fixture.h"

namespace korvane::test {
namespace {

class IceBrowse : public PlaylistTest {
  protected:
    void SetUp() override {
        PlaylistTest::SetUp();
        ::setenv("KORVANE_HOME", home.path().c_str(), 1);
        saved_address_ = cfg::IcecastDirectory;
        put(cfg::LoadID3tag, LT_DEFAULT);
        drv_handlers_init();
        drv_set_event_receiver(drive_event_receiver);
        playlist_hooks_get().reload_side = [](playlist_state&, playlist_side& side) {
            return browse_reload(side);
        };
    }
    void TearDown() override {
        drv_close_all();
        drv_set_event_receiver(nullptr);
        cfg::IcecastDirectory = saved_address_;
        ::unsetenv("KORVANE_HOME");
        PlaylistTest::TearDown();
    }
    // Mounts "ice:" as virtual drive 0 and shows it on the left side.
    void show_drive() {
        mounted_drive connected;
        connected.handler = &ice_drive_handler();
        ASSERT_EQ(drv_mount(&connected, "ice:"), 1);
        drive = drv_slot_install(DRIVE_VIRTUAL_FIRST, connected, DT_VIRTUAL, "0:", "Icecast");
        ASSERT_NE(drive, nullptr);
        drv_ioctl(drive, DRVCMD_SET_EVENT_CALLBACK, reinterpret_cast<void*>(&drive_event_receiver),
                  drive);
        left().drive = drive;
        left().drive_index = DRIVE_VIRTUAL_FIRST;
        ASSERT_EQ(browse_change_dir(left(), "0:/"), 1);
    }
    void expect_stations(int count) {
        const auto want = expected_stations(count);
        ASSERT_EQ(left().count(), static_cast<std::int32_t>(want.size()));
        for (std::size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            const playlist_entry& e = left().entries[i];
            EXPECT_EQ(std::string_view(e.filename), want[i][0]);
            EXPECT_EQ(std::string_view(e.tags[TAG_ARTIST]), want[i][1]);
            EXPECT_EQ(std::string_view(e.tags[TAG_TITLE]), want[i][2]);
            EXPECT_EQ(std::string_view(e.tags[TAG_GENRE]), want[i][3]);
        }
    }
    bool no_message_shown(std::string_view part) const {
        for (const auto& m : messages_)
            if (m.text.find(part) != std::string::npos) return false;
        return true;
    }

    TempDir home;
    TempDir source;
    mounted_drive* drive = nullptr;
    std::string saved_address_;
};

TEST_F(IceBrowse, StationsComeWhileDownloadingAndStayInTheDirectorysOrder) {
    const std::string yp = source / "yp.xml";
    // Larger than one pass takes.
    make_directory(source, yp, 1000);
    cfg::IcecastDirectory = yp;
    show_drive();
    ASSERT_TRUE(ice_downloading(drive->data));
    EXPECT_EQ(left().count(), 0);
    // The first pass brings stations at once, before the download ends.
    ASSERT_TRUE(ice_download_step(drive->data));
    EXPECT_GT(left().count(), 0);
    while (ice_download_step(drive->data)) {
    }
    // The end of the download had the side read the local copy again.
    expect_stations(1000);
    EXPECT_TRUE(no_message_shown("Couldn't read directory"));
    // Read again from the copy alone, the side is the same.
    ASSERT_EQ(browse_reload(left()), 1);
    expect_stations(1000);
}

TEST_F(IceBrowse, StationsSharingAnAddressKeepTheirOwnTexts) {
    // Relays of one stream are listed apart, each with its own name.
    const std::string yp = source / "yp.xml";
    std::string doc = "<?xml version=\"1.0\"?><directory>";
    for (const char* name : {"First", "Second", "Third"})
        doc += std::string("<entry><server_name>") + name +
               "</server_name><listen_url>http://127.0.0.1:8000/same.mp3</listen_url>"
               "<genre>g</genre></entry>";
    ASSERT_TRUE(write_file(yp, doc + "</directory>"));
    cfg::IcecastDirectory = yp;
    show_drive();
    ASSERT_TRUE(ice_downloading(drive->data));
    // The stations as they arrive, and as the listing reads them from the copy.
    for (const bool downloading : {true, false}) {
        SCOPED_TRACE(downloading ? "while downloading" : "listed from the copy");
        if (downloading) {
            // The side is not read again at the end: what stays is what the download gave.
            playlist_hooks_get().reload_side = nullptr;
            ASSERT_FALSE(ice_download_step(drive->data));
        } else {
            ASSERT_EQ(browse_reload(left()), 1);
        }
        ASSERT_EQ(left().count(), 3);
        EXPECT_EQ(std::string_view(left().entries[0].tags[TAG_ARTIST]), "First");
        EXPECT_EQ(std::string_view(left().entries[1].tags[TAG_ARTIST]), "Second");
        EXPECT_EQ(std::string_view(left().entries[2].tags[TAG_ARTIST]), "Third");
    }
}

}  // namespace
}  // namespace korvane::test
