// The CD drive over a fake disc: track names and the WAV header, the listing, the commands,
// and reading with the plain and the corrected fetch through the drive layer, also from a
// drive that reads a little off, fails reads, or never delivers.
#include "drive/cd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "config/settings.h"
#include "drive/cd_fake_disc.h"
#include "drive/test_util.h"

namespace korvane {
namespace {

using platform::cd_track_type;
using test::FakeDisc;
using test::TempDir;
using test::write_file;

// CDM_AUDIO is what makes a read fetch sound from the disc; an open with DOM_BINARY alone gets the
// same header followed by zeros.
constexpr std::uint32_t AUDIO = CDM_AUDIO | DOM_BINARY;

// The span has a fixed extent, so the vector must hold exactly CD_HEADER_BYTES before its data
// pointer is handed over.
std::vector<std::uint8_t> header_of(std::int64_t sectors) {
    std::vector<std::uint8_t> h(CD_HEADER_BYTES);
    cd_wav_header(sectors, std::span<std::uint8_t, CD_HEADER_BYTES>(h.data(), CD_HEADER_BYTES));
    return h;
}

// The whole virtual file of `sectors` sectors from `first`.
std::vector<std::uint8_t> track_file(std::int64_t first, std::int64_t sectors) {
    // The size is 44 + sectors * 2352, so 300 sectors give 705644 bytes. `first` is a sector of
    // the disc, not of the track.
    std::vector<std::uint8_t> v = header_of(sectors);
    const std::vector<std::uint8_t> d = FakeDisc::bytes(first, sectors);
    v.insert(v.end(), d.begin(), d.end());
    return v;
}

// Where the first byte of two buffers differs (their common length when none does).
std::size_t first_difference(const std::vector<std::uint8_t>& a,
                             const std::vector<std::uint8_t>& b) {
    // A buffer that is a prefix of the other gives its own length, which looks like a match.
    // Callers therefore compare the sizes as well as this answer.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return i;
    return n;
}

// Runs each test against a fake disc installed behind the drive layer. Configuration and disc
// access are global, so SetUp saves or replaces them and TearDown puts them back; files opened
// through open() are closed even when an assertion ends the test early.
class CdDrive : public ::testing::Test {
  protected:
    void SetUp() override {
        // The old settings are taken before anything is put, otherwise TearDown would restore the
        // test's own values.
        saved_control_ = get(cfg::CDWcontrol);
        saved_speed_ = get(cfg::CDWspeed);
        saved_map_ = cfg::DriveMap;
        // A 10000-sector first track, a data track among the audio ones, CD-TEXT that must
        // be cleaned, and tracks with one text or none.
        disc.rows = {{cd_track_type::audio, 0, "Alpha", "First"},
                     {cd_track_type::audio, 10000, "", ""},
                     {cd_track_type::data, 10300, "", "Data"},
                     {cd_track_type::audio, 10500, "Beta", "Say: \"Hi\"/<Yo>?"},
                     {cd_track_type::audio, 10700, "", "Only Title"},
                     {cd_track_type::audio, 10800, "Gamma", "Last"}};
        // A track ends where the next row starts, and the last one at the lead-out. The audio
        // tracks thus have 10000, 300, 200, 100 and 50 sectors; the data row takes no ordinal, so
        // TRACK03 starts at 10500.
        disc.leadout = 10850;
        cd_set_access(&disc);
        // Control 1 selects the corrected fetch and is the default here; tests that want the plain
        // one put 0 before they open a track.
        put(cfg::CDWcontrol, 1);
        put(cfg::CDWspeed, 0);
        drv_handlers_init();
    }
    void TearDown() override {
        // Files go first, while their drive and the disc behind it still exist.
        for (drive_file* f : open_) drv_file_close(f);
        drv_close_all();
        // The disc is a member of the fixture, so the global pointer to it must be withdrawn
        // before the fixture is destroyed.
        cd_set_access(nullptr);
        put(cfg::CDWcontrol, saved_control_);
        put(cfg::CDWspeed, saved_speed_);
        // The text is restored before the reload, so that the drive layer takes up the old map and
        // not the one a test has set.
        cfg::DriveMap = saved_map_;
        drv_reload_drive_map();
    }
    // With no drive given, the letter in the name picks it. The handle is remembered for TearDown,
    // and last_error_ is overwritten by each call, so a test must look at it before the next open.
    drive_file* open(std::string_view name, std::uint32_t mode = AUDIO) {
        int err = 0;
        drive_file* f = drv_file_open(nullptr, name, mode, &err);
        if (f) open_.push_back(f);
        last_error_ = err;
        return f;
    }
    void close(drive_file* f) {
        // The handle leaves the list before it is closed, or TearDown would close it a second
        // time.
        open_.erase(std::remove(open_.begin(), open_.end(), f), open_.end());
        drv_file_close(f);
    }
    // Reads in steps of `chunk` until the end or an error; `result` gets the last answer.
    std::vector<std::uint8_t> read_all(drive_file* f, std::uint32_t chunk, int* result = nullptr,
                                       std::size_t limit = 64u << 20) {
        std::vector<std::uint8_t> out, part(chunk);
        int r = 0;
        // The limit is checked before each read, so the result can pass it by less than one chunk.
        // When the limit ends the loop, `result` is still positive, and a test that expects 0 for
        // a proper end fails instead of running on.
        while (out.size() < limit) {
            r = drv_file_read(f, part.data(), chunk);
            if (r <= 0) break;
            out.insert(out.end(), part.begin(), part.begin() + r);
        }
        if (result) *result = r;
        return out;
    }
    // Makes a single read call. A short answer shortens the vector; the end of the file and an
    // error both give an empty one, so use read_all where the difference matters.
    std::vector<std::uint8_t> read_some(drive_file* f, std::uint32_t count) {
        std::vector<std::uint8_t> out(count);
        const int r = drv_file_read(f, out.data(), count);
        out.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
        return out;
    }
    // Keeps the order in which the search delivers the names, since tests compare it. A search
    // that fails at once and one that finds nothing both give an empty list.
    std::vector<std::string> listing(std::string_view mask, mounted_drive* drive = nullptr) {
        std::vector<std::string> names;
        drive_search s;
        for (int r = s.first(drive, mask); r == 0; r = s.next())
            if (s.entry().name != "." && s.entry().name != "..") names.push_back(s.entry().name);
        return names;
    }

    // The drive layer holds its address, so a change to a field, such as `stuck`, also affects
    // tracks that are already open.
    FakeDisc disc;
    int last_error_ = 0;

  private:
    // Holds only handles made by open() and not yet closed. A file opened directly with
    // drv_file_open must be closed by the test itself.
    std::vector<drive_file*> open_;
    std::int32_t saved_control_ = 0, saved_speed_ = 0;
    std::string saved_map_;
};

TEST(CdNames, TrackNamesAndTheOrdinalsNamesAskFor) {
    struct name_row {
        int ordinal;
        std::string performer, title, name;
    };
    // Quotes become apostrophes, slashes of both kinds become commas and angle brackets become
    // square ones, while | * : and control bytes vanish: "x\x01y\x1f:z" gives "xyz". With neither
    // text the name falls back to the TRACKnn form.
    for (const name_row& r : {name_row{1, "Alpha", "First", "01 - Alpha - First.cdw"},
                              {2, "", "", "TRACK02.CDW"},
                              {3, "", "Only Title", "03 - Only Title.cdw"},
                              {4, "Only Performer", "", "04 - Only Performer.cdw"},
                              {12, "A|B*C", "x\x01y\x1f:z", "12 - ABC - xyz.cdw"},
                              {5, "Say \"Hi\"", "a/b\\c<d>", "05 - Say 'Hi' - a,b,c[d].cdw"}})
        EXPECT_EQ(cd_track_name(r.ordinal, r.performer, r.title), r.name) << r.name;
    // Texts longer than 100 bytes are cut.
    EXPECT_EQ(cd_track_name(1, std::string(150, 'p'), "t"),
              "01 - " + std::string(100, 'p') + " - t.cdw");

    struct ordinal_row {
        std::string name;
        int drive, ordinal;
    };
    // Drive 3 is D, and a name with another letter gives 0, as does one that is no track. A mask
    // gives -1. Only the leading number counts, so "12 - 7 Up - 3" is 12, and letter case does not
    // matter.
    for (const ordinal_row& r : {ordinal_row{"D:/TRACK05.CDW", 3, 5},
                                 {"D:/05 - Artist - Title.cdw", 3, 5},
                                 {"D:/12 - 7 Up - 3.cdw", 3, 12},
                                 {"/media/cd/Track07.CdW", 3, 7},
                                 {"TRACK05.CDW", -1, 5},
                                 {"E:/TRACK05.CDW", 3, 0},
                                 {"D:/TRACK05.WAV", 3, 0},
                                 {"D:/*.cdw", 3, -1},
                                 {"D:/*.*", 3, -1},
                                 {"D:/TRACK.CDW", 3, 0},
                                 {"D:/notrack", 3, 0}})
        EXPECT_EQ(cd_track_ordinal(r.name, r.drive), r.ordinal) << r.name;
}

TEST(CdNames, TheHeaderOfATenThousandSectorTrack) {
    const std::vector<std::uint8_t> h = header_of(10000);
    // Puts the value together byte by byte, lowest first, so the check does not depend on the byte
    // order of the host. Widening to unsigned before the shift keeps a top byte of 128 or more out
    // of the sign bit.
    auto le32 = [&](std::size_t at) {
        return std::uint32_t{h[at]} | std::uint32_t{h[at + 1]} << 8 |
               std::uint32_t{h[at + 2]} << 16 | std::uint32_t{h[at + 3]} << 24;
    };
    auto le16 = [&](std::size_t at) { return h[at] | h[at + 1] << 8; };
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
    // 10000 * 2352 + 44 is 23520044 for the whole file; the RIFF size leaves out the 8 bytes of
    // the tag and of the size field itself.
    EXPECT_EQ(le32(4), 23520044u - 8);
    EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(16), 16u);
    EXPECT_EQ(le16(20), 1);
    EXPECT_EQ(le16(22), 2);
    EXPECT_EQ(le32(24), 44100u);
    // 44100 frames a second at 4 bytes each, for two channels of 16 bits.
    EXPECT_EQ(le32(28), 176400u);
    EXPECT_EQ(le16(32), 4);
    EXPECT_EQ(le16(34), 16);
    EXPECT_EQ(std::string(h.begin() + 36, h.begin() + 40), "data");
    // Counts the sound alone, so it is 44 less than the file length.
    EXPECT_EQ(le32(40), 23520000u);
}

TEST(CdMatch, TheSearchTriesWholeFramesInsideTheDataRead) {
    // Bytes in one sector of sound, which is 588 frames of 4 bytes. Only offsets divisible by 4
    // start a whole frame.
    constexpr std::size_t S = 2352;
    // One copy of the reference sector placed in the buffer at byte `at`.
    struct plant {
        int at;
        int changed;  // bytes of the copy made different
    };
    struct row {
        const char* what;
        std::size_t sectors;  // of the data handed over
        std::vector<plant> copies;
        // `previous` is the offset around which the search looks for the nearest copy; `offset` is
        // the expected answer, -1 for none.
        int previous, offset;
        bool exact;
    };
    // In the first row 3998 is nearer to 5000 but not divisible by 4, so 7400 wins. In the second
    // both copies are 2400 away. Offset 37632 is 16 sectors and is refused although its copy lies
    // well inside the 24 sectors given, so 37628 is the last one tried. Near matches follow the
    // same frame rule: 9002 differs less, yet 4000 is chosen.
    const row rows[] = {
        {"nearest aligned copy, not a closer half frame",
         24,
         {{3998, 0}, {7400, 0}},
         5000,
         7400,
         true},
        {"the higher offset first at equal distance", 24, {{2600, 0}, {7400, 0}}, 5000, 7400, true},
        {"far aligned copy", 24, {{37628, 0}}, 0, 37628, true},
        {"past the last offset", 24, {{37632, 0}}, 0, -1, false},
        {"a copy beyond the data read is not looked at", 10, {{30000, 0}}, 29000, -1, false},
        {"fewest differences among whole frames", 24, {{9002, 2}, {4000, 6}}, 0, 4000, false},
        {"too many differences", 24, {{4000, 40}}, 0, -1, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Old data all through the buffer; the reference comes from elsewhere.
        std::vector<std::uint8_t> buffer = FakeDisc::bytes(0, 25);
        const std::vector<std::uint8_t> reference = FakeDisc::bytes(500, 1);
        for (const plant& p : r.copies) {
            std::copy(reference.begin(), reference.end(), buffer.begin() + p.at);
            // Flips one bit in every 50th byte, so `changed` is the exact number of differing
            // bytes. Up to 48 changes stay inside the copy; the 40 used here end at byte 1950.
            for (int i = 0; i < p.changed; ++i)
                buffer[static_cast<std::size_t>(p.at + 50 * i)] ^= 1;
        }
        // The view is cut, not the buffer: with 10 sectors it ends at byte 23520, while the copy
        // at 30000 is really there behind it.
        const cd_match m = cd_find_reference(
            std::span<const std::uint8_t>(buffer).first(r.sectors * S), reference, r.previous);
        EXPECT_EQ(m.offset, r.offset);
        EXPECT_EQ(m.exact, r.exact);
    }
}

TEST_F(CdDrive, TheRootListsTheAudioTracksAsWavFiles) {
    drv_scan_drives();
    // Slots count from A as 0, so D is slot 3.
    ASSERT_NE(drv_slot_info(3), nullptr);
    EXPECT_EQ(drv_slot_info(3)->type, DT_CDROM);
    // The data track is skipped without leaving a gap in the numbers: the fourth row of the disc
    // becomes 03.
    const std::vector<std::string> want = {"01 - Alpha - First.cdw", "TRACK02.CDW",
                                           "03 - Beta - Say 'Hi',[Yo].cdw", "04 - Only Title.cdw",
                                           "05 - Gamma - Last.cdw"};
    EXPECT_EQ(listing("D:/*.*"), want);
    EXPECT_EQ(listing("D:/*.cdw"), want);
    EXPECT_TRUE(listing("D:/*.wav").empty());
    drive_search s;
    ASSERT_EQ(s.first(nullptr, "D:/*.*"), 0);
    // The listed size includes the header, 10000 * 2352 + 44, and so agrees with what an open file
    // reports as its length.
    EXPECT_EQ(s.entry().size, 23520044);
    EXPECT_EQ(s.entry().attributes, 0u);
    // Opening by either name form reaches the fifth audio track behind the data track.
    for (const char* name : {"D:/TRACK05.CDW", "D:/05 - Gamma - Last.cdw"}) {
        drive_file* f = open(name);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(drv_file_length(f), 50 * 2352 + 44) << name;
    }
    // The disc has six rows but only five audio tracks, so ordinal 6 names nothing.
    EXPECT_EQ(open("D:/TRACK06.CDW"), nullptr);
    EXPECT_EQ(last_error_, DRV_ERR_OPEN);
    // Tracks cannot be written or created, even when the name is that of an existing one.
    EXPECT_EQ(open("D:/TRACK01.CDW", DOM_WRITE), nullptr);
    EXPECT_EQ(open("D:/TRACK01.CDW", DOM_CREATE), nullptr);
}

TEST_F(CdDrive, LocalFilesOfAMixedDiscComeFirstAndAloneBelowTheRoot) {
    TempDir dir;
    write_file(dir.path() + "/notes.txt", "x");
    ASSERT_EQ(::mkdir((dir.path() + "/MUSIC").c_str(), 0755), 0);
    write_file(dir.path() + "/MUSIC/a.flac", "x");
    // Gives D a local directory, which turns the disc into a mixed one; TearDown restores the map.
    cfg::DriveMap = "D=" + dir.path();
    drv_reload_drive_map();
    const std::vector<std::string> root = listing("D:/*.*");
    ASSERT_EQ(root.size(), 7u);
    // The file system may deliver the two local names in either order, so they are compared as a
    // set; the tracks after them have a fixed order.
    EXPECT_EQ(std::set<std::string>(root.begin(), root.begin() + 2),
              (std::set<std::string>{"notes.txt", "MUSIC"}));
    EXPECT_EQ(root[2], "01 - Alpha - First.cdw");
    EXPECT_EQ(root[6], "05 - Gamma - Last.cdw");
    EXPECT_EQ(listing("D:/MUSIC/*.*"), std::vector<std::string>{"a.flac"});
    EXPECT_TRUE(listing("D:/MUSIC/*.cdw").empty());
    // The browser lists a mapped letter by its own directory: the tracks are there as well,
    // and the names it then gives open them on that drive.
    mounted_drive* d = drv_slot_get(3);
    ASSERT_NE(d, nullptr);
    // This path carries no drive letter, so the drive has to be passed along for the tracks to be
    // added.
    const std::vector<std::string> native = listing(dir.path() + "/*.*", d);
    EXPECT_EQ(native.size(), 7u);
    int err = 0;
    drive_file* t = drv_file_open(d, dir.path() + "/05 - Gamma - Last.cdw", AUDIO, &err);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(drv_file_length(t), 50 * 2352 + 44);
    // Not opened through open(), so nothing else would close it.
    drv_file_close(t);
    // A local file opens as one.
    drive_file* f = open("D:/notes.txt", DOM_READ);
    ASSERT_NE(f, nullptr);
    char c = 0;
    EXPECT_EQ(drv_file_read(f, &c, 1), 1);
    EXPECT_EQ(c, 'x');
}

TEST_F(CdDrive, CommandAnswers) {
    mounted_drive* d = drv_slot_get(3);
    ASSERT_NE(d, nullptr);
    char text[32] = {};
    std::size_t size = sizeof text;
    // The answer is the length of the text without its terminating zero.
    EXPECT_EQ(drv_ioctl(d, DRVCMD_GET_LABEL, text, &size), 8);
    EXPECT_STREQ(text, "<CD_ROM>");
    // The size is passed by pointer, so it is set to the full buffer again before the next call.
    size = sizeof text;
    EXPECT_EQ(drv_ioctl(d, DRVCMD_GET_DRIVE_NAME, text, &size), 2);
    EXPECT_STREQ(text, "D:");
    EXPECT_EQ(drv_ioctl(d, DRVCMD_GET_LABEL, nullptr, nullptr), DRV_ERR_NO_ARGUMENT);
    // No track has been opened yet. Once one has, the same command on the drive answers 44, as it
    // does on the file.
    EXPECT_EQ(drv_ioctl(d, DRVCMD_GET_BLOCK_SIZE, nullptr, nullptr), DRV_ERR_NO_OPERATION);
    EXPECT_EQ(drv_ioctl(d, DRVCMD_REFRESH, nullptr, nullptr), DRV_ERR_NO_OPERATION);
    EXPECT_EQ(drv_is_directory(d, "D:/"), 1);
    EXPECT_EQ(drv_is_directory(d, "D:/MUSIC"), 0);
    // The configured speed is expected to have reached the drive by the time the door command
    // returns.
    put(cfg::CDWspeed, 8);
    EXPECT_EQ(drv_ioctl(d, DRVCMD_TOGGLE_DOOR, nullptr, nullptr), 1);
    EXPECT_EQ(disc.door_calls, 1);
    EXPECT_EQ(disc.speed, 8);
    drive_file* f = open("D:/TRACK01.CDW");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(drv_file_ioctl(f, DRVCMD_GET_BLOCK_SIZE, nullptr, nullptr), 44);
    EXPECT_EQ(drv_ioctl(d, DRVCMD_GET_BLOCK_SIZE, nullptr, nullptr), 44);
    // An abort is final for the file.
    EXPECT_EQ(drv_file_abort(f), 1);
    std::vector<std::uint8_t> buf(100);
    // The header is not read from the disc, so it still arrives after the abort; the first request
    // for sound is the one that fails.
    EXPECT_EQ(drv_file_read(f, buf.data(), 44), 44);
    EXPECT_EQ(drv_file_read(f, buf.data(), 100), DRV_ERR_ABORTED);
    // An abort of the drive ends the read it was sent for; the next track opened reads.
    drive_file* g = open("D:/TRACK02.CDW");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(drv_ioctl(d, DRVCMD_ABORT, nullptr, nullptr), 1);
    // This read would start in the header, but it runs 56 bytes into the sound and is refused as a
    // whole.
    EXPECT_EQ(drv_file_read(g, buf.data(), 100), DRV_ERR_ABORTED);
    drive_file* h = open("D:/TRACK02.CDW");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(drv_file_read(h, buf.data(), 100), 100);
}

TEST_F(CdDrive, EverySectorComesOnceFromAnExactDrive) {
    struct row {
        std::int32_t control;
        std::uint32_t chunk;
    };
    // None of the chunks is a multiple of 2352, so reads end inside sectors: 65536 bytes are 27
    // sectors and 2032 bytes. A sector split between two calls must be neither lost nor repeated.
    for (const row& r : {row{1, 4096}, row{1, 10000}, row{1, 65536}, row{0, 4096}, row{0, 65536}}) {
        SCOPED_TRACE("control " + std::to_string(r.control) + " chunk " + std::to_string(r.chunk));
        put(cfg::CDWcontrol, r.control);
        drive_file* f = open("D:/TRACK02.CDW");
        ASSERT_NE(f, nullptr);
        // Starts at a value that would fail the check, so that the 0 below can only come from the
        // last read.
        int last = 1;
        const std::vector<std::uint8_t> got = read_all(f, r.chunk, &last);
        const std::vector<std::uint8_t> want = track_file(10000, 300);
        EXPECT_EQ(last, 0);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(first_difference(got, want), want.size());
        EXPECT_EQ(drv_file_eof(f), 1);
        close(f);
    }
}

TEST_F(CdDrive, TheCorrectedReadUndoesShiftedAndFailedReads) {
    // Whole-frame shifts in both directions, some large, and every third read failing.
    disc.shifts = {0, 8, -12, 400, -400, 4, 0, -2000, 1200};
    disc.fail_every = 3;
    drive_file* f = open("D:/TRACK02.CDW");
    ASSERT_NE(f, nullptr);
    const std::vector<std::uint8_t> got = read_all(f, 8192);
    const std::vector<std::uint8_t> want = track_file(10000, 300);
    // A wrongly undone shift could drop or repeat sound, which shows in the size or in the first
    // differing byte.
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(first_difference(got, want), want.size());
}

TEST_F(CdDrive, ReadsEndWithTheTrackAndNeverPassTheLeadOut) {
    // Two short tracks close the disc; the drive refuses anything past the lead-out.
    disc.rows.push_back({cd_track_type::audio, 10850, "Short", "Middle"});
    disc.rows.push_back({cd_track_type::audio, 10860, "Short", "End"});
    disc.leadout = 10872;
    // Time moves only when the fake disc charges for a read, so waiting limits are reached without
    // real delay.
    platform::FakeClock clock;
    platform::ScopedClock use(clock);
    disc.clock = &clock;
    disc.read_cost_ms = 100;  // a read that cannot succeed does not spin for ever
    struct row {
        const char* name;
        std::int64_t first, sectors;
        std::int32_t control;
        std::vector<int> shifts;
    };
    // The added rows become audio tracks 6 and 7, and track 5 now ends at 10850 where track 6
    // begins. The last two rows shift the reads either way while the end of a track is near.
    const row rows[] = {
        {"D:/TRACK06.CDW", 10850, 10, 1, {}},
        {"D:/TRACK07.CDW", 10860, 12, 1, {}},
        {"D:/TRACK07.CDW", 10860, 12, 0, {}},
        {"D:/TRACK05.CDW", 10800, 50, 1, {0, -400, -400, -400}},
        {"D:/TRACK05.CDW", 10800, 50, 1, {0, 400, 400, 400}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " control " + std::to_string(r.control));
        put(cfg::CDWcontrol, r.control);
        // A read far away first, so that each row starts afresh.
        drive_file* away = open("D:/TRACK01.CDW");
        ASSERT_NE(away, nullptr);
        ASSERT_FALSE(read_some(away, 5000).empty());
        close(away);
        // Set only after the distant read, which must run without shifts.
        disc.shifts = r.shifts;
        disc.reads = 0;
        disc.read_log.clear();
        drive_file* f = open(r.name);
        ASSERT_NE(f, nullptr);
        int last = 1;
        // The longest of these tracks has 117644 bytes, so the limit of 1048576 stops only a read
        // that never ends.
        const std::vector<std::uint8_t> got = read_all(f, 4096, &last, 1u << 20);
        const std::vector<std::uint8_t> want = track_file(r.first, r.sectors);
        EXPECT_EQ(last, 0);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(first_difference(got, want), want.size());
        EXPECT_EQ(drv_file_eof(f), 1);
        // first + count is one past the last sector asked for, so it may equal the lead-out of
        // 10872 but not exceed it.
        for (const auto& [first, count] : disc.read_log)
            EXPECT_LE(first + count, disc.leadout) << first << " " << count;
        close(f);
    }
}

TEST_F(CdDrive, AReopenContinuesOnlyFromExactlyWhereTheDriveStopped) {
    // Part of a track, then the same track again: it starts at its beginning.
    drive_file* f = open("D:/TRACK02.CDW");
    ASSERT_NE(f, nullptr);
    // The 44 bytes of header count too, so the read stops inside sector 10029, short of its end by
    // 44 bytes.
    ASSERT_EQ(read_some(f, 30 * 2352).size(), 30u * 2352);
    close(f);
    f = open("D:/TRACK02.CDW");
    ASSERT_NE(f, nullptr);
    const std::vector<std::uint8_t> want = track_file(10000, 300);
    const std::vector<std::uint8_t> again = read_some(f, 20000);
    ASSERT_EQ(again.size(), 20000u);
    EXPECT_EQ(first_difference(again, want), again.size());
    close(f);
    // A track read to its end, then the next one: that continues with an overlapped read.
    f = open("D:/TRACK03.CDW");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(read_all(f, 65536).size(), 200u * 2352 + 44);
    close(f);
    // The log grows with each disc read, so this index will hold the first read made for the next
    // track.
    const std::size_t log = disc.read_log.size();
    f = open("D:/TRACK04.CDW");
    ASSERT_NE(f, nullptr);
    const std::vector<std::uint8_t> next = read_all(f, 65536);
    EXPECT_EQ(next, track_file(10700, 100));
    ASSERT_GT(disc.read_log.size(), log);
    // Track 4 starts at 10700, exactly where track 3 ended. The read begins 8 sectors earlier,
    // inside the old track, while the data delivered still starts at 10700.
    EXPECT_EQ(disc.read_log[log].first, 10700 - 8);
}

TEST_F(CdDrive, SeekAndTellCountBytesOfTheWholeFile) {
    const std::vector<std::uint8_t> want = track_file(10000, 300);
    const std::int64_t length = static_cast<std::int64_t>(want.size());
    // Seeks once on a freshly opened file and once after 1000 bytes, of which 956 are sound, have
    // been read.
    for (const bool prepared : {false, true}) {
        // The positions cover the start, the inside of the header, the first byte of sound, the
        // middle of a sector, a sector boundary and a place where fewer than 3000 bytes remain.
        for (const std::int64_t at :
             {std::int64_t{0}, std::int64_t{20}, std::int64_t{44}, std::int64_t{44 + 100},
              std::int64_t{44 + 2352 * 5}, std::int64_t{44 + 2352 * 5 + 100}, length - 2000}) {
            SCOPED_TRACE(std::to_string(at) + (prepared ? " prepared" : ""));
            drive_file* f = open("D:/TRACK02.CDW");
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(drv_file_tell(f), 0);
            if (prepared) {
                ASSERT_EQ(read_some(f, 1000).size(), 1000u);
                EXPECT_EQ(drv_file_tell(f), 1000);
            }
            EXPECT_EQ(drv_file_seek(f, at, 0), at);
            EXPECT_EQ(drv_file_tell(f), at);
            const std::vector<std::uint8_t> got = read_some(f, 3000);
            // At length - 2000 only 2000 bytes are left, and the read must return those and not an
            // error.
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::int64_t>(3000, length - at));
            ASSERT_EQ(got.size(), n);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + at));
            EXPECT_EQ(drv_file_tell(f), at + static_cast<std::int64_t>(n));
            close(f);
        }
    }
}

TEST_F(CdDrive, PreloadingTheNextTrackLeavesThePlayingOneReading) {
    struct row {
        std::int32_t control;
        std::vector<int> shifts;
    };
    // The third row adds shifted reads, so the correction has to stay right for each file while
    // the two take turns.
    for (const row& r : {row{1, {}}, row{0, {}}, row{1, {0, 4, -8, 12}}}) {
        SCOPED_TRACE("control " + std::to_string(r.control));
        put(cfg::CDWcontrol, r.control);
        disc.shifts = r.shifts;
        disc.reads = 0;
        const std::vector<std::uint8_t> want_now = track_file(10000, 300);
        const std::vector<std::uint8_t> want_next = track_file(10500, 200);
        drive_file* now = open("D:/TRACK02.CDW");
        ASSERT_NE(now, nullptr);
        std::vector<std::uint8_t> got_now = read_some(now, 100000);
        ASSERT_EQ(got_now.size(), 100000u);
        // The next track is opened and read a little while this one plays on.
        drive_file* next = open("D:/TRACK03.CDW");
        ASSERT_NE(next, nullptr);
        std::vector<std::uint8_t> got_next = read_some(next, 65536);
        ASSERT_EQ(got_next.size(), 65536u);
        int last = 1;
        // The first track is finished before the second goes on, so both must resume after the
        // other has moved the drive.
        const std::vector<std::uint8_t> rest_now = read_all(now, 16384, &last);
        EXPECT_EQ(last, 0);
        got_now.insert(got_now.end(), rest_now.begin(), rest_now.end());
        // The part read before the interruption and the rest must join without a gap or an
        // overlap.
        ASSERT_EQ(got_now.size(), want_now.size());
        EXPECT_EQ(first_difference(got_now, want_now), want_now.size());
        const std::vector<std::uint8_t> rest_next = read_all(next, 16384, &last);
        EXPECT_EQ(last, 0);
        got_next.insert(got_next.end(), rest_next.begin(), rest_next.end());
        ASSERT_EQ(got_next.size(), want_next.size());
        EXPECT_EQ(first_difference(got_next, want_next), want_next.size());
        close(now);
        close(next);
    }
}

TEST_F(CdDrive, AStuckDriveGivesUpAfterItsDeadlineWithSilence) {
    platform::FakeClock clock;
    platform::ScopedClock use(clock);
    disc.stuck = true;
    disc.clock = &clock;
    disc.read_cost_ms = 700;
    struct row {
        std::uint32_t mode;
        std::size_t delivered;  // of 10000 asked
    };
    // Without CDM_FILL_SILENCE the call returns after the header and one silent sector, 2396
    // bytes; with it the whole request is filled.
    for (const row& r : {row{AUDIO, 44 + 2352}, row{AUDIO | CDM_FILL_SILENCE, 10000}}) {
        drive_file* f = open("D:/TRACK02.CDW", r.mode);
        ASSERT_NE(f, nullptr);
        const int before = disc.reads;
        // A filler other than zero proves that the silence was really written.
        std::vector<std::uint8_t> buf(10000, 0xEE);
        ASSERT_EQ(drv_file_read(f, buf.data(), 10000), static_cast<int>(r.delivered));
        // The 10000 bytes touch five sectors, yet the bound holds for the whole call: each sector
        // after a failure must not get a full round of tries of its own.
        EXPECT_LE(disc.reads - before, 16);
        EXPECT_TRUE(std::all_of(buf.begin() + 44, buf.begin() + static_cast<long>(r.delivered),
                                [](std::uint8_t b) { return b == 0; }));
        close(f);
    }
    // The drive comes back: what follows the silence is the disc's sound at its place.
    for (const std::int32_t control : {1, 0}) {
        SCOPED_TRACE("control " + std::to_string(control));
        put(cfg::CDWcontrol, control);
        disc.stuck = true;
        drive_file* f = open("D:/TRACK02.CDW");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(read_some(f, 10000).size(), 44u + 2352);
        disc.stuck = false;
        const std::vector<std::uint8_t> after = read_some(f, 10000);
        // Sector 10000 was already delivered as silence, so the sound resumes at 10001. It is not
        // sent late, which would shift the rest of the track.
        const std::vector<std::uint8_t> want = FakeDisc::bytes(10001, 5);
        ASSERT_EQ(after.size(), 10000u);
        EXPECT_TRUE(std::equal(after.begin(), after.end(), want.begin()));
        EXPECT_EQ(drv_file_tell(f), 44 + 2352 + 10000);
        close(f);
    }
}

TEST_F(CdDrive, AnUnreadableTrackPlaysThroughAsSilenceWithoutStalling) {
    platform::FakeClock clock;
    platform::ScopedClock use(clock);
    disc.clock = &clock;
    disc.read_cost_ms = 1;  // failures come at once, as from an image
    // A track the table puts before the disc's first sector.
    disc.rows.insert(disc.rows.begin(), {cd_track_type::audio, -37, "Early", "Pregap"});
    struct row {
        const char* name;
        std::int64_t sectors;
        bool stuck;
    };
    for (const row& r : {row{"D:/TRACK03.CDW", 300, true}, row{"D:/TRACK01.CDW", 37, false}}) {
        SCOPED_TRACE(r.name);
        disc.stuck = r.stuck;
        drive_file* f = open(r.name);
        ASSERT_NE(f, nullptr);
        const int before = disc.reads;
        int calls = 0;
        std::vector<std::uint8_t> got, part(65536);
        // An error ends the loop as the end of the file does, and the size check below tells them
        // apart. The cap on calls stops a drive that delivers endlessly.
        for (int n; (n = drv_file_read(f, part.data(), 65536)) > 0 && calls < 10000; ++calls)
            got.insert(got.end(), part.begin(), part.begin() + n);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(r.sectors * 2352 + 44));
        EXPECT_TRUE(
            std::all_of(got.begin() + 44, got.end(), [](std::uint8_t b) { return b == 0; }));
        // At 1 ms a failure, a time limit alone would allow a great many reads. After the first
        // tries, each call may cost about one more.
        EXPECT_LE(disc.reads - before, 30 + calls);
        close(f);
    }
}

TEST_F(CdDrive, ASeekToSectorFiveReadsFromThereWithoutOverlap) {
    drive_file* f = open("D:/TRACK02.CDW");
    ASSERT_NE(f, nullptr);
    // Leaves the drive in the third sector of the track, so the seek is a real jump and not a
    // continuation.
    ASSERT_FALSE(read_some(f, 5000).empty());
    drv_file_seek(f, 44 + 2352 * 5, 0);
    const std::size_t log = disc.read_log.size();
    const std::vector<std::uint8_t> got = read_some(f, 2352);
    EXPECT_EQ(got, FakeDisc::bytes(10005, 1));
    ASSERT_GT(disc.read_log.size(), log);
    // Exactly sector 5, without the 8 sectors of overlap used when one track follows directly on
    // another.
    EXPECT_EQ(disc.read_log[log].first, 10005);
    // This offset is the file length, one past the last byte, and is refused.
    EXPECT_EQ(drv_file_seek(f, 44 + 2352 * 300, 0), CD_ERR_SEEK);
}

TEST_F(CdDrive, AnOpenForItsHeaderGetsSilenceWithoutReadingTheDisc) {
    drive_file* f = open("D:/TRACK02.CDW", DOM_BINARY);
    ASSERT_NE(f, nullptr);
    const std::vector<std::uint8_t> got = read_all(f, 65536);
    ASSERT_EQ(got.size(), 300u * 2352 + 44);
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + 44), header_of(300));
    EXPECT_TRUE(std::all_of(got.begin() + 44, got.end(), [](std::uint8_t b) { return b == 0; }));
    // The length and the header come from the track table alone, so programs that only inspect the
    // file never start the drive.
    EXPECT_EQ(disc.reads, 0);
    EXPECT_EQ(drv_file_eof(f), 1);
}

}  // namespace
}  // namespace korvane
