// Two tracks of one CD drive read at once from two threads, as the playing song and the
// preloaded next one are: each gets its own samples, whatever order the reads come in.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "config/settings.h"
#include "drive/cd.h"
#include "drive/cd_fake_disc.h"

namespace korvane {
namespace {

using platform::cd_track_type;
using test::FakeDisc;

// The whole file a track should read as: the WAV header for that many sectors, then the disc's
// bytes from sector `first`. The vector is made with room for the header, which the span then
// fills in place.
std::vector<std::uint8_t> track_file(std::int64_t first, std::int64_t sectors) {
    std::vector<std::uint8_t> v(CD_HEADER_BYTES);
    cd_wav_header(sectors, std::span<std::uint8_t, CD_HEADER_BYTES>(v.data(), CD_HEADER_BYTES));
    const std::vector<std::uint8_t> d = FakeDisc::bytes(first, sectors);
    v.insert(v.end(), d.begin(), d.end());
    return v;
}

TEST(CdReadThreads, TwoTracksReadAtOnceEachGetTheirOwnSamples) {
    FakeDisc disc;
    disc.rows = {{cd_track_type::audio, 0, "A", "One"},
                 {cd_track_type::audio, 400, "B", "Two"},
                 {cd_track_type::audio, 800, "C", "Three"}};
    // A track ends where the next begins and the last one at the lead-out, so track 2 has 400
    // sectors and track 3 has 1100 - 800 = 300.
    disc.leadout = 1100;
    cd_set_access(&disc);
    const std::int32_t saved = get(cfg::CDWcontrol);
    drv_handlers_init();
    for (const std::int32_t control : {1, 0}) {
        put(cfg::CDWcontrol, control);
        // Each thread writes only its own element, and the main thread looks at them after the
        // joins, so no lock is needed.
        std::vector<std::uint8_t> got[2];
        int errors[2] = {0, 0};
        auto reader = [&](int which, const char* name) {
            int err = 0;
            drive_file* f = drv_file_open(nullptr, name, CDM_AUDIO | DOM_BINARY, &err);
            if (!f) {
                // An open that fails without an error code still counts as a failure.
                errors[which] = err ? err : -1;
                return;
            }
            std::vector<std::uint8_t> part(6000);
            for (;;) {
                const int r =
                    drv_file_read(f, part.data(), static_cast<std::uint32_t>(part.size()));
                if (r < 0) errors[which] = r;
                if (r <= 0) break;
                got[which].insert(got[which].end(), part.begin(), part.begin() + r);
            }
            drv_file_close(f);
        };
        std::thread a(reader, 0, "D:/TRACK02.CDW");
        std::thread b(reader, 1, "D:/TRACK03.CDW");
        a.join();
        b.join();
        EXPECT_EQ(errors[0], 0);
        EXPECT_EQ(errors[1], 0);
        EXPECT_TRUE(got[0] == track_file(400, 400)) << "control " << control;
        EXPECT_TRUE(got[1] == track_file(800, 300)) << "control " << control;
    }
    // Closing comes while the fake disc is still installed. The disc is a local, so it must not
    // stay installed after the test.
    drv_close_all();
    cd_set_access(nullptr);
    put(cfg::CDWcontrol, saved);
}

TEST(CdReadThreads, TheRootIsListedWhileATrackIsRead) {
    FakeDisc disc;
    disc.rows = {{cd_track_type::audio, 0, "A", "One"}, {cd_track_type::audio, 400, "B", "Two"}};
    disc.leadout = 900;
    // The first sector read now waits up to two seconds for a table read. If calls to the device
    // are kept apart, none can come in and the read goes on after the wait; otherwise the overlap
    // is counted.
    disc.meet_a_listing = true;
    cd_set_access(&disc);
    drv_handlers_init();
    std::vector<std::uint8_t> got;
    std::thread reader([&] {
        drive_file* f = drv_file_open(nullptr, "D:/TRACK02.CDW", CDM_AUDIO | DOM_BINARY, nullptr);
        if (!f) return;
        std::vector<std::uint8_t> part(4000);
        for (int r; (r = drv_file_read(f, part.data(), 4000)) > 0;)
            got.insert(got.end(), part.begin(), part.begin() + r);
        drv_file_close(f);
    });
    // The main thread lists the drive as the browser does, meanwhile.
    EXPECT_TRUE(disc.wait_for_waiting_read());
    int listed = 0;
    for (int i = 0; i < 40; ++i) {
        drive_search s;
        for (int r = s.first(nullptr, "D:/*.*"); r == 0; r = s.next()) ++listed;
    }
    reader.join();
    // Forty listings of two tracks each.
    EXPECT_EQ(listed, 80);
    EXPECT_EQ(disc.overlaps.load(), 0);
    EXPECT_TRUE(got == track_file(400, 500));
    drv_close_all();
    cd_set_access(nullptr);
}

}  // namespace
}  // namespace korvane
