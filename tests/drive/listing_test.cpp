// A directory listing through the drive layer against what find lists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "drive/drive.h"
#include "drive/hddrive.h"
#include "drive/test_util.h"

namespace korvane {
namespace {

using test::run_capture;
using test::shq;
using test::TempDir;
using test::write_file;

struct seen {
    bool dir = false;
    std::int64_t size = 0;
    std::uint32_t date = 0;
};

// Walks first() and next() until one returns nonzero, so the end of the listing and an error look
// alike here; the tests catch a listing that stopped early by the names it lacks.
std::map<std::string, seen> list_with_drive(const std::string& dir) {
    std::map<std::string, seen> out;
    drive_search s;
    for (int r = s.first(nullptr, dir + "/*.*"); r == 0; r = s.next()) {
        const auto& e = s.entry();
        // find is run with -mindepth 1 and does not report the directory itself, so the dot
        // entries must not count here either.
        if (e.name == "." || e.name == "..") continue;
        EXPECT_EQ(out.count(e.name), 0u) << "listed twice: " << e.name;
        out[e.name] = seen{(e.attributes & DA_DIRECTORY) != 0, e.size, e.date_time};
    }
    return out;
}

// Records of find, NUL-separated "name/size/type/mtime" (find -L follows links like the
// listing; a dangling link is reported as itself by both).
std::map<std::string, std::string> list_with_find(const std::string& dir) {
    bool ok = false;
    // NUL ends a record because a file name can hold a newline. %T@ is the time in seconds since
    // 1970 with a fraction, which the test rounds down.
    const std::string raw = run_capture(
        "find -L " + shq(dir) + " -mindepth 1 -maxdepth 1 -printf '%f/%s/%y/%T@\\0' 2>/dev/null",
        &ok);
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start < raw.size()) {
        const std::size_t end = raw.find('\0', start);
        const std::string rec = raw.substr(start, end - start);
        start = end + 1;
        // The name may hold anything but '/', so the first '/' ends it.
        const std::size_t slash = rec.find('/');
        out[rec.substr(0, slash)] = rec.substr(slash + 1);
    }
    return out;
}

TEST(DriveListing, EqualsFindOnAHardTree) {
    TempDir t;
    const std::string d = t / "tree";
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    // Names that change if the listing trims spaces, recodes bytes, treats a backslash as a
    // separator or skips dot files. Each file holds its own name, so the sizes differ with the
    // name length.
    const char* names[] = {"caf\xC3\xA9.mp3",
                           "\xE6\x97\xA5\xE6\x9C\xAC.flac",
                           "a b c.txt",
                           " leading",
                           "trailing ",
                           "bad\xFF\xFE.bin",
                           "back\\slash.mp3",
                           ".hidden",
                           "noext",
                           "UPPER.MP3",
                           "multi.dot.name.ogg"};
    for (const char* n : names) ASSERT_TRUE(write_file(d + "/" + n, n)) << n;
    ASSERT_EQ(::mkdir((d + "/sub dir").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("noext", (d + "/link to file").c_str()), 0);
    ASSERT_EQ(::symlink("sub dir", (d + "/link to dir").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (d + "/dangling").c_str()), 0);
    ASSERT_TRUE(write_file(d + "/old1970", "x"));
    struct timespec times[2] = {{0, 0}, {0, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (d + "/old1970").c_str(), times, 0), 0);
    // Every seventh file gets i % 13 bytes and the others stay empty: 7 gets seven, 14 gets one,
    // 91 gets none. At most 12 bytes are written, and n holds 11 characters plus the NUL.
    for (int i = 0; i < 10000; ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "/f%05d.dat", i);
        const int fd = ::open((d + n).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        if (i % 7 == 0) {
            ASSERT_EQ(::write(fd, n, static_cast<std::size_t>(i % 13)), i % 13);
        }
        ::close(fd);
    }

    const auto ours = list_with_drive(d);
    const auto theirs = list_with_find(d);
    // 11 names, 10000 numbered files, and five more: the subdirectory, three links and old1970.
    // The count is checked on find's side so that a failed find cannot pass as an empty directory.
    ASSERT_EQ(theirs.size(), 10000u + std::size(names) + 5);
    std::set<std::string> a, b;
    for (const auto& [n, _] : ours) a.insert(n);
    for (const auto& [n, _] : theirs) b.insert(n);
    EXPECT_EQ(a, b);
    for (const auto& [name, rec] : theirs) {
        auto it = ours.find(name);
        if (it == ours.end()) continue;
        std::int64_t size = 0;
        char type = 0;
        double mtime = 0;
        ASSERT_EQ(std::sscanf(rec.c_str(), "%lld/%c/%lf", reinterpret_cast<long long*>(&size),
                              &type, &mtime),
                  3)
            << rec;
        EXPECT_EQ(it->second.dir, type == 'd') << name;
        // For a directory find prints the size the file system gives it, which says nothing about
        // the contents, so it is not compared.
        if (type != 'd') {
            EXPECT_EQ(it->second.size, size) << name;
        }
        EXPECT_EQ(it->second.date, dos_date_time(static_cast<std::int64_t>(std::floor(mtime))))
            << name;
    }
    // Dates before 1980 are clamped, not wrapped.
    ASSERT_EQ(ours.count("old1970"), 1u);
    // Year field 0, month 1, day 1, time 0: 1 January 1980, the earliest valid date the format can
    // hold.
    EXPECT_EQ(ours.at("old1970").date, (1u << 21) | (1u << 16));
    EXPECT_TRUE(ours.at("link to dir").dir);
    EXPECT_FALSE(ours.at("dangling").dir);
}

TEST(DriveListing, MasksPlainNamesAndMissingDirectories) {
    TempDir t;
    for (const char* n : {"a.mp3", "b.MP3", "c.flac", "noext"}) ASSERT_TRUE(write_file(t / n, "1"));
    std::set<std::string> got;
    drive_search s;
    for (int r = s.first(nullptr, t / "*.mp3"); r == 0; r = s.next()) {
        got.insert(s.entry().name);
    }
    EXPECT_EQ(got, (std::set<std::string>{"a.mp3", "b.MP3"}));
    // A name without wildcards finds the entry itself.
    ASSERT_EQ(s.first(nullptr, t / "c.flac"), 0);
    EXPECT_EQ(s.entry().name, "c.flac");
    EXPECT_EQ(s.entry().size, 1);
    EXPECT_NE(s.first(nullptr, t / "missing/*.*"), 0);
    EXPECT_NE(s.first(nullptr, t / "*.wav"), 0);
    // A relative mask has no drive of its own.
    EXPECT_NE(s.first(nullptr, "*.*"), 0);
}

TEST(DriveListing, DosDatesAreClamped) {
    // The fields from the top: 7 bits of years since 1980, 4 of month, 5 of day, 5 of hour, 6 of
    // minute, 5 of seconds halved.
    constexpr std::uint32_t MIN = (1u << 21) | (1u << 16);
    EXPECT_EQ(dos_date_time(0), MIN);
    EXPECT_EQ(dos_date_time(-5000000000LL), MIN);
    // This is thousands of years past 2107, the last year that 7 bits reach (1980 + 127).
    EXPECT_EQ(dos_date_time(200000000000LL) >> 25, 127u);
    const std::time_t now = 1700000000;
    struct tm tm {};
    ::localtime_r(&now, &tm);
    const std::uint32_t d = dos_date_time(now);
    // Compared with local time, so the test holds in any time zone. For this moment the year field
    // is 43, for 2023.
    EXPECT_EQ(static_cast<int>(d >> 25) + 1980, tm.tm_year + 1900);
    EXPECT_EQ(static_cast<int>((d >> 21) & 15), tm.tm_mon + 1);
    EXPECT_EQ(static_cast<int>((d >> 16) & 31), tm.tm_mday);
    EXPECT_EQ(static_cast<int>((d >> 11) & 31), tm.tm_hour);
    EXPECT_EQ(static_cast<int>((d >> 5) & 63), tm.tm_min);
    // Two-second steps: an odd second such as 21 is stored as 10 and comes back as 20.
    EXPECT_EQ(static_cast<int>(d & 31) * 2, tm.tm_sec / 2 * 2);
}

}  // namespace
}  // namespace korvane
