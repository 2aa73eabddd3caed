#include "drive/drive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "config/settings.h"
#include "drive/hddrive.h"
#include "drive/test_util.h"
#include "drive/volumes.h"

namespace korvane {
namespace {

using test::read_file;
using test::run_capture;
using test::shq;
using test::TempDir;
using test::write_file;

// Maps T: to a temporary directory for one test and puts everything back at the end.
class DriveLayer : public ::testing::Test {
  protected:
    // The old map is saved first and the new one is in place before the handlers start, so tests
    // can use T: with no reload. A change made later takes drv_reload_drive_map, as in TearDown.
    void SetUp() override {
        saved_map_ = cfg::DriveMap;
        cfg::DriveMap = "T=" + dir.path();
        drv_handlers_init();
    }
    // Drives are closed first, while their handlers are still registered and the directory still
    // exists: `dir` is a member, so it is destroyed only after TearDown. Clearing the DTV handler
    // and the receiver keeps one test's fakes out of the next.
    void TearDown() override {
        drv_close_all();
        cfg::DriveMap = saved_map_;
        drv_reload_drive_map();
        drv_set_handler(DH_DTV, nullptr);
        drv_set_event_receiver(nullptr);
    }
    TempDir dir;
    std::string saved_map_;
};

// Reads from the current position, not from the start. A negative result ends the loop just as 0
// does, so a read error shows up as short text.
std::string read_all(drive_file* f) {
    std::string s;
    char buf[4096];
    std::int32_t n;
    while ((n = drv_file_read(f, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
}

TEST_F(DriveLayer, OpensThroughNativeMappedAndRelativeNames) {
    ASSERT_TRUE(write_file(dir / "song.mp3", "0123456789"));
    int err = 1;
    drive_file* f = drv_file_open(nullptr, dir / "song.mp3", DOM_READ | DOM_BINARY, &err);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(drv_file_length(f), 10);
    EXPECT_EQ(drv_file_eof(f), 0);
    EXPECT_EQ(read_all(f), "0123456789");
    EXPECT_EQ(drv_file_eof(f), 1);
    EXPECT_EQ(drv_file_seek(f, 3, 0), 3);
    EXPECT_EQ(drv_file_tell(f), 3);
    // Origin 2 counts from the end: 10 bytes minus 2 gives position 8. Origin 0 above counts from
    // the start.
    EXPECT_EQ(drv_file_seek(f, -2, 2), 8);
    // The file was opened with no drive given, yet it still reports one, flagged as a private copy
    // rather than a shared slot.
    EXPECT_NE(drv_file_get_drive(f), nullptr);
    EXPECT_EQ(drv_file_get_drive(f)->flags & MDF_PRIVATE_COPY, MDF_PRIVATE_COPY);
    drv_file_close(f);

    // The mapped letter, in either case, reaches the same file.
    f = drv_file_open(nullptr, "t:/song.mp3", DOM_READ, &err);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "0123456789");
    drv_file_close(f);

    // Relative names on a drive are joined to its current directory.
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(dir / "sub/inner.txt", "inner"));
    // Letter slots count from A: as 0, so C: is 2, Q: is 16 and T: is 19.
    mounted_drive* t = drv_slot_get(19);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t->handler->name), "HDDRIVE");
    // The trailing slash is dropped from the stored directory. current_dir keeps the drive-letter
    // form, while drv_getcwd gives the native path.
    EXPECT_GE(drv_chdir(t, "T:/sub/"), 0);
    EXPECT_EQ(t->current_dir, "T:/sub");
    std::string cwd;
    ASSERT_NE(drv_getcwd(t, cwd), 0);
    EXPECT_EQ(cwd, dir / "sub");
    f = drv_file_open(t, "inner.txt", DOM_READ, &err);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "inner");
    drv_file_close(f);
    EXPECT_LT(drv_chdir(t, "T:/missing"), 0);
}

TEST_F(DriveLayer, DrivesThatAreNotThereFail) {
    int err = 0;
    EXPECT_EQ(drv_file_open(nullptr, "Q:/anything", DOM_READ, &err), nullptr);
    EXPECT_EQ(err, DRV_ERR_OPEN);
    EXPECT_EQ(drv_slot_get(16), nullptr);  // Q: is not mapped
    // A virtual drive that is not mounted, even when a same-named relative path exists.
    EXPECT_EQ(drv_file_open(nullptr, "3:/x", DOM_READ, &err), nullptr);
    EXPECT_EQ(err, DRV_ERR_OPEN);
    EXPECT_EQ(drv_slot_get(29), nullptr);
    EXPECT_EQ(drv_slot_get(34), nullptr);
    // Addresses of drives that come later are claimed, not opened as local files.
    EXPECT_EQ(std::string(drv_find_handler_for_file("FTP://host/a.mp3")->name), "FTPDRIVE");
    EXPECT_EQ(std::string(drv_find_handler_for_file("https://host/a.mp3")->name), "HTTPDRIVE");
    EXPECT_EQ(std::string(drv_find_handler_for_file("rtsp://host/a")->name), "HTTPDRIVE");
    EXPECT_EQ(std::string(drv_find_handler_for_drive("ice:")->name), "ICECASTDIR");
    EXPECT_EQ(std::string(drv_find_handler_for_drive("DTV:chan")->name), "DTVDRIVE");
    EXPECT_EQ(std::string(drv_find_handler_for_drive("ftpes://h")->name), "FTPDRIVE");
    EXPECT_EQ(std::string(drv_find_handler_for_file("plain.mp3")->name), "HDDRIVE");
    EXPECT_EQ(drv_find_handler_for_drive("Q:"), nullptr);
    EXPECT_EQ(drv_file_open(nullptr, "ftp://host/a.mp3", DOM_READ, &err), nullptr);
    EXPECT_EQ(err, DRV_ERR_OPEN);
    EXPECT_EQ(drv_file_open(nullptr, "ice:", DOM_READ, &err), nullptr);
    EXPECT_TRUE(drv_name_is_cd_track("D:/Track05.cdw"));
    EXPECT_FALSE(drv_name_is_cd_track("D:/Track.cdw"));
    EXPECT_EQ(drv_is_live_stream("http://host/stream"), 1);  // a stream without opening it
    EXPECT_EQ(drv_ioctl(nullptr, DRVCMD_GET_BLOCK_SIZE, const_cast<char*>("C:"), nullptr),
              DRV_ERR_NO_OPERATION);
    EXPECT_EQ(drv_ioctl(nullptr, DRVCMD_GET_BLOCK_SIZE, const_cast<char*>("Q:"), nullptr),
              DRV_ERR_MISSING);
}

// prefix followed by n copies of c
std::string rep(std::string prefix, std::size_t n, char c) {
    prefix.append(n, c);
    return prefix;
}

TEST_F(DriveLayer, LongNamesFailInsteadOfBeingCut) {
    // Directories of 200-byte components, then a file whose full name is exactly 899 bytes.
    std::string d = dir.path();
    // Each turn adds 201 bytes, so the loop ends with 650 to 850. The last component is then 248
    // to 48 bytes long, which stays under the usual 255-byte limit for one name; a lower bound
    // here could break that.
    while (d.size() < 650) {
        d = rep(d + "/", 200, 'd');
        ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    }
    const std::string n899 = rep(d + "/", 899 - d.size() - 1, 'f');
    ASSERT_EQ(n899.size(), 899u);
    ASSERT_TRUE(write_file(n899, "fits"));
    const std::string n900 = n899 + "g";
    int err = 0;
    drive_file* f = drv_file_open(nullptr, n899, DOM_READ, &err);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), "fits");
    drv_file_close(f);
    // One byte more: a cut name would open the file above.
    EXPECT_EQ(drv_file_open(nullptr, n900, DOM_READ, &err), nullptr);
    EXPECT_EQ(err, DRV_ERR_OPEN);
    // The same through a mapping that makes the name longer.
    const std::string mapped = "T:" + n899.substr(dir.path().size());
    EXPECT_LT(mapped.size(), 899u);
    EXPECT_NE(f = drv_file_open(nullptr, mapped, DOM_READ, &err), nullptr);
    drv_file_close(f);
    EXPECT_EQ(drv_file_open(nullptr, mapped + "g", DOM_READ, &err), nullptr);
    drive_search s;
    // The search keeps the same limit as the open; 0 means an entry was found.
    EXPECT_NE(s.first(nullptr, n900), 0);
    EXPECT_EQ(s.first(nullptr, n899), 0);
}

TEST_F(DriveLayer, DescriptorZeroIsAGoodFile) {
    ASSERT_TRUE(write_file(dir / "zero", "on fd 0"));
    // Standard input is set aside so that descriptor 0 can be freed. The system hands out the
    // lowest free descriptor, so the next open gets 0, a value that code testing for "greater than
    // 0" would take for a failure.
    const int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ::close(0);
    int err = 1;
    drive_file* f = drv_file_open(nullptr, dir / "zero", DOM_READ, &err);
    const int fd0_in_use = ::fcntl(0, F_GETFD);
    // Results are only collected here and asserted after standard input is back. A failing ASSERT
    // returns at once and would leave descriptor 0 wrong for the tests that follow.
    std::string got = f ? read_all(f) : "";
    // Must come before the dup2: after it, descriptor 0 is standard input again and this close
    // would hit that instead.
    drv_file_close(f);
    ::dup2(saved, 0);
    ::close(saved);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_NE(fd0_in_use, -1);  // the file did land on descriptor 0
    EXPECT_EQ(got, "on fd 0");
}

TEST_F(DriveLayer, WritingCreatingAndChangingSize) {
    int err = 0;
    drive_file* f = drv_file_open(nullptr, "T:/new.bin", DOM_WRITE | DOM_CREATE | DOM_BINARY, &err);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(drv_file_write(f, "abcdef", 6), 6);
    // Cuts the six bytes written to four, leaving "abcd". Success is 1 here, not 0 as with the
    // directory calls.
    EXPECT_EQ(drv_file_chsize(f, 4), 1);
    drv_file_close(f);
    EXPECT_EQ(read_file(dir / "new.bin"), "abcd");
    // Read/write without create keeps the content.
    f = drv_file_open(nullptr, dir / "new.bin", DOM_READWRITE, &err);
    ASSERT_NE(f, nullptr);
    // Moves to the end, position 4, so the two bytes are appended and "abcd" becomes "abcdXY".
    EXPECT_EQ(drv_file_seek(f, 0, 2), 4);
    EXPECT_EQ(drv_file_write(f, "XY", 2), 2);
    drv_file_close(f);
    EXPECT_EQ(read_file(dir / "new.bin"), "abcdXY");
    EXPECT_EQ(drv_file_open(nullptr, dir / "new.bin", 3, &err), nullptr);    // access mode 3
    EXPECT_EQ(drv_file_open(nullptr, dir.path(), DOM_READ, &err), nullptr);  // a directory
}

TEST_F(DriveLayer, DirectoryOperationsAndRenameNeverReplaces) {
    mounted_drive* t = drv_slot_get(19);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(drv_mkdir(t, "T:/made"), 0);
    EXPECT_EQ(drv_mkdir(t, "T:/made"), DRV_ERR_MKDIR);
    EXPECT_EQ(drv_is_directory(t, "T:/made"), 1);
    EXPECT_EQ(drv_is_directory(nullptr, dir / "made"), 1);
    EXPECT_EQ(drv_is_directory(nullptr, "/"), 1);
    EXPECT_EQ(drv_is_directory(nullptr, ""), 0);
    EXPECT_EQ(drv_is_root(t, "T:/"), 1);
    EXPECT_EQ(drv_is_root(t, "/"), 1);
    EXPECT_EQ(drv_is_root(t, "/ab"), 0);
    ASSERT_TRUE(write_file(dir / "a", "A"));
    ASSERT_TRUE(write_file(dir / "b", "B"));
    EXPECT_EQ(drv_is_directory(t, "T:/a"), 0);
    // A plain POSIX rename would replace T:/b without a word. Both files are read afterwards to
    // show that the refusal left them untouched.
    EXPECT_EQ(drv_rename(t, "T:/a", "T:/b"), DRV_ERR_RENAME);
    EXPECT_EQ(read_file(dir / "a"), "A");
    EXPECT_EQ(read_file(dir / "b"), "B");
    EXPECT_EQ(drv_rename(nullptr, dir / "a", dir / "made/c"), 0);
    EXPECT_EQ(read_file(dir / "made/c"), "A");
    EXPECT_EQ(drv_unlink(t, "T:/made/c"), 0);
    EXPECT_EQ(drv_unlink(t, "T:/made/c"), DRV_ERR_UNLINK);
    EXPECT_EQ(drv_rmdir(t, "T:/made"), 0);
    EXPECT_EQ(drv_rmdir(t, "T:/made"), DRV_ERR_RMDIR);
    // Across file systems the rename reports the cross-device code.
    struct stat a {
    }, b{};
    // The cross-device case needs a second, writable file system. Different device numbers prove
    // that the two paths are not on the same one; otherwise the check is left out and logged.
    if (::stat("/dev/shm", &a) == 0 && ::stat(dir.path().c_str(), &b) == 0 &&
        a.st_dev != b.st_dev && ::access("/dev/shm", W_OK) == 0) {
        TempDir other_base;  // removed by its own destructor
        // The process id keeps test runs at the same time from sharing one file.
        const std::string shm = "/dev/shm/korvane-xdev-" + std::to_string(::getpid());
        ASSERT_TRUE(write_file(shm, "x"));
        EXPECT_EQ(drv_rename(nullptr, shm, dir / "moved"), DRV_ERR_CROSS_DEVICE);
        ::unlink(shm.c_str());
    } else {
        GTEST_LOG_(INFO) << "no second file system to test a cross-device rename";
    }
}

TEST_F(DriveLayer, ScanFillsLetterSlotsFromTheMap) {
    drv_scan_drives();
    EXPECT_EQ(drv_slot_unscanned(), 0);
    EXPECT_EQ(drv_slot_highest(), 19);
    const drive_slot* c = drv_slot_info(2);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->type, DT_NONE);
    EXPECT_EQ(c->name, "C:");
    EXPECT_NE(c->drive.handler, nullptr);
    EXPECT_EQ(drv_slot_info(19)->name, "T:");
    EXPECT_NE(drv_slot_info(19)->type, DT_NONE);
    EXPECT_LE(drv_slot_info(19)->label.size(), 30u);
    // An absent drive still has slot information, with type DT_NONE, whereas drv_slot_get returns
    // null for it.
    EXPECT_EQ(drv_slot_info(16)->type, DT_NONE);
    // The remapped T: goes away at a rescan once it leaves the map.
    cfg::DriveMap.clear();
    drv_reload_drive_map();
    drv_scan_drives();
    EXPECT_EQ(drv_slot_info(19)->type, DT_NONE);
    EXPECT_EQ(drv_slot_info(19)->drive.handler, nullptr);
    // Closing forgets the scan as well: the unscanned count returns to the full number of slots
    // and the highest slot to 0.
    drv_close_all();
    EXPECT_EQ(drv_slot_unscanned(), DRIVE_SLOTS);
    EXPECT_EQ(drv_slot_highest(), 0);
}

TEST_F(DriveLayer, VolumeFactsAgreeWithTheSystem) {
    bool ok = false;
    // %a is the number of blocks free to ordinary users and %S the size of the blocks it counts
    // in, so their product is the free space in bytes.
    const std::string out = run_capture("stat -f -c '%a %S' " + shq(dir.path()), &ok);
    ASSERT_TRUE(ok);
    long long avail = 0, bsize = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "%lld %lld", &avail, &bsize), 2);
    const std::int64_t ours = volume_free_bytes(dir.path());
    // Free space moves while other programs write; allow a little drift.
    EXPECT_NEAR(static_cast<double>(ours), static_cast<double>(avail * bsize), 64.0 * 1024 * 1024);
    volume_info v;
    ASSERT_TRUE(volume_for_path(dir.path(), v));
    const std::string fs = run_capture("stat -f -c '%T' " + shq(dir.path()));
    EXPECT_FALSE(v.mount_point.empty());
    EXPECT_EQ(v.type, volume_type_for(v.fs_type, v.source));
    EXPECT_EQ(volume_type_for("iso9660", "/dev/sr0"), DT_CDROM);
    EXPECT_EQ(volume_type_for("nfs4", "srv:/x"), DT_REMOTE);
    EXPECT_EQ(volume_type_for("tmpfs", "tmpfs"), DT_RAMDISK);
    // Mount tables write special characters as octal escapes: \040 is 32, a space, and \011 is 9,
    // a tab.
    EXPECT_EQ(mounts_unescape("/mnt/a\\040b\\011c"), "/mnt/a b\tc");
}

// A virtual drive whose names are in the 8-bit code page.
struct fake_virtual {
    // A handler is a table of plain function pointers, so these functions have no object to keep
    // state in. What they saw is left in statics for the test to read.
    static inline std::string opened;
    static inline drive_event_callback cb = nullptr;
    static inline mounted_drive* cb_value = nullptr;
    // Tells the layer that names are in the code page, and keeps the callback with its value so
    // the test can fire an event itself. Other commands are refused as unsupported.
    static int ioctl(void*, std::uint32_t cmd, void* arg, void* arg2) {
        if (cmd == DRVCMD_GET_NAME_ENCODING) return TE_CODEPAGE;
        if (cmd == DRVCMD_SET_EVENT_CALLBACK) {
            cb = reinterpret_cast<drive_event_callback>(arg);
            cb_value = static_cast<mounted_drive*>(arg2);
            return 0;
        }
        return DRV_ERR_NO_OPERATION;
    }
    static bool check(std::string_view n) { return n == "0:"; }
    static void* mount(std::string_view) { return reinterpret_cast<void*>(1); }
    // Records the mask exactly as it arrives and answers with a raw code-page byte, so one search
    // shows the conversion in both directions.
    static int findfirst(void*, std::string_view mask, std::uint32_t, drive_find_data& fd) {
        opened = std::string(mask);
        fd.name = "caf\xE9";
        return 0;
    }
    // Returns a bare directory with no drive prefix; 1 means success here, while findfirst uses 0.
    static int getcwd(void*, std::string& out) {
        out = "dir\xE9";
        return 1;
    }
    // Fails on purpose, after noting the name, with a code that the layer must pass on unchanged.
    static void* open(void*, std::string_view name, std::uint32_t, int* err) {
        opened = std::string(name);
        *err = -405;
        return nullptr;
    }
};
const drive_handler FAKE_VIRTUAL = {"FAKEVIRT",
                                    0x2,
                                    fake_virtual::ioctl,
                                    fake_virtual::check,
                                    fake_virtual::mount,
                                    nullptr,
                                    fake_virtual::findfirst,
                                    nullptr,
                                    nullptr,
                                    fake_virtual::getcwd,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    fake_virtual::open,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr};

// Returns 0 only if the drive, event, name and number all arrive as sent, so a single result
// checks the whole call.
int event_seen(mounted_drive* value, std::uint32_t event, std::string_view name,
               const drive_event_arg& arg) {
    return (value != nullptr && event == DRVEV_ENTRY_SIZE && name == "x" && arg.number == 42)
               ? 0
               : DRVEV_UNKNOWN;
}

TEST_F(DriveLayer, NamesAreConvertedAtTheDriveBoundary) {
    text_set_codepage("CP1252");
    drv_set_handler(DH_DTV, &FAKE_VIRTUAL);
    drv_set_event_receiver(event_seen);
    // Fetching the slot is what mounts the drive: the encoding and the callback checked below were
    // set up during this call.
    mounted_drive* v = drv_slot_get(DRIVE_VIRTUAL_FIRST);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->name_encoding, TE_CODEPAGE);
    EXPECT_EQ(drv_get_handler_flags(v), 0x2u);
    // The registered callback carries the mounted drive back.
    ASSERT_NE(fake_virtual::cb, nullptr);
    EXPECT_EQ(fake_virtual::cb_value, v);
    EXPECT_EQ(
        fake_virtual::cb(fake_virtual::cb_value, DRVEV_ENTRY_SIZE, "x", drive_event_arg{42, {}}),
        0);
    drive_search s;
    // In UTF-8 é is the two bytes C3 A9, in CP1252 the single byte E9. The drive gets the short
    // form, and its answer comes back in UTF-8.
    ASSERT_EQ(s.first(nullptr, "0:/\xC3\xA9t\xC3\xA9/*.*"), 0);
    EXPECT_EQ(fake_virtual::opened, "0:/\xE9t\xE9/*.*");
    EXPECT_EQ(s.entry().name, "caf\xC3\xA9");
    int err = 0;
    // The euro sign shows that the code page is really used: its three UTF-8 bytes become 80, a
    // value that Latin-1 does not give to it.
    EXPECT_EQ(drv_file_open(nullptr, "0:/\xE2\x82\xAC.mp3", DOM_READ, &err), nullptr);
    EXPECT_EQ(fake_virtual::opened, "0:/\x80.mp3");
    EXPECT_EQ(err, -405);  // the handler's own code
    std::string cwd;
    // The drive's bare "dir" name gains the "0:/" prefix, is converted to UTF-8 and is also stored
    // in current_dir.
    EXPECT_EQ(drv_slot_current_dir(v, cwd), 0);
    EXPECT_EQ(cwd, "0:/dir\xC3\xA9");
    EXPECT_EQ(v->current_dir, cwd);
    // A drive object that is not one of the table's slots is refused.
    mounted_drive loose;
    EXPECT_EQ(drv_slot_current_dir(&loose, cwd), DRV_ERR_BAD_SLOT);
}

TEST_F(DriveLayer, AbortAndActivityWords) {
    drv_request_abort();
    EXPECT_TRUE(drv_abort_requested());
    EXPECT_EQ(drv_activity() & DRV_ACT_ABORT, DRV_ACT_ABORT);
    int err = 0;
    drive_file* f = drv_file_open(nullptr, "/dev/null", DOM_READ, &err);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(drv_abort_requested());  // cleared by the next open
    EXPECT_EQ(drv_io_in_progress(), 0);
    drv_file_close(f);
    EXPECT_TRUE(drv_wait_io_idle(1));
}

TEST_F(DriveLayer, FullPathIsLexical) {
    std::string out;
    // Worked out on the text alone, so none of these directories need exist: "." is dropped, ".."
    // removes "b", and the last slash goes, leaving /a/c.
    EXPECT_EQ(drv_full_path(out, "/a/./b/../c/"), PATH_OK);
    EXPECT_EQ(out, "/a/c");
    EXPECT_EQ(drv_full_path(out, "T:/x/../y"), PATH_OK);
    EXPECT_EQ(out, dir / "y");
    // An address is returned unchanged, its ".." included, since only local paths are reduced.
    EXPECT_EQ(drv_full_path(out, "http://h/a/../b"), PATH_OK);
    EXPECT_EQ(out, "http://h/a/../b");
    EXPECT_EQ(drv_full_path(out, "Q:/x"), PATH_ERR_NO_DRIVE);
    ASSERT_TRUE(write_file(dir / "sz", "12345"));
    EXPECT_EQ(drv_local_file_size(dir / "sz"), 5);
    EXPECT_TRUE(drv_path_exists("T:/sz"));
    EXPECT_FALSE(drv_local_is_directory("T:/sz"));
    EXPECT_TRUE(drv_local_is_directory("T:"));
}

}  // namespace
}  // namespace korvane
