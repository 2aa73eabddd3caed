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
#include <vector>

#include "drive/drive.h"
#include "drive/hddrive.h"
#include "drive/test_util.h"

namespace korvane {
namespace {

using test::run_capture;
using test::shq;
using test::TempDir;
using test::write_file;

// What both sides can be compared on. The defaults are also what a names-only listing is expected
// to give for size and date.
struct seen {
    bool dir = false;
    std::int64_t size = 0;
    std::uint32_t date = 0;
    bool link = false;
};

// Lists through the drive layer with no mounted drive given, so the path alone decides. Keyed by
// name, which makes the result independent of the order of the listing; a name that comes twice
// would vanish in the map and is therefore checked before it is stored.
std::map<std::string, seen> list_with_drive(const std::string& dir, std::uint32_t flags = 0) {
    std::map<std::string, seen> out;
    drive_search s;
    for (int r = s.first(nullptr, dir + "/*.*", flags); r == 0; r = s.next()) {
        const auto& e = s.entry();
        if (e.name == "." || e.name == "..") continue;
        EXPECT_EQ(out.count(e.name), 0u) << "listed twice: " << e.name;
        out[e.name] = seen{(e.attributes & DA_DIRECTORY) != 0, e.size, e.date_time, e.link};
    }
    return out;
}

// The types find gives without following links: for each name, its own type (%y, 'l' for a
// link) and the type of what it leads to (%Y: 'L' a link loop, 'N' nothing).
std::map<std::string, std::string> types_with_find(const std::string& dir) {
    // The records end in a NUL because a file name may hold a newline but never a NUL. The doubled
    // backslash lets find, not the C++ compiler, read the escape.
    const std::string raw =
        run_capture("find " + shq(dir) + " -mindepth 1 -maxdepth 1 -printf '%f/%y%Y\\0'");
    std::map<std::string, std::string> out;
    for (std::size_t start = 0; start < raw.size();) {
        const std::string rec = raw.substr(start, raw.find('\0', start) - start);
        start += rec.size() + 1;
        // A file name cannot contain a slash, so the first one ends it. "link to file/lf" becomes
        // the name "link to file" with the types "lf": a link that leads to a file.
        const std::size_t slash = rec.find('/');
        out[rec.substr(0, slash)] = rec.substr(slash + 1);
    }
    return out;
}

// Records of find, NUL-separated "name/size/type/mtime" (find -L follows links like the
// listing; a dangling link is reported as itself by both).
std::map<std::string, std::string> list_with_find(const std::string& dir) {
    bool ok = false;
    // find complains about the link loops it cannot follow; its messages are dropped so that only
    // records are parsed.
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
        // The rest of the record stays one string, taken apart later: for "noext", which holds
        // five bytes, it starts with "5/f/" and ends with the time.
        out[rec.substr(0, slash)] = rec.substr(slash + 1);
    }
    return out;
}

// Two runs of find are needed as a reference: one follows links and gives sizes and dates, the
// other gives every name, link loops included, with its own type and that of its target.
TEST(DriveListing, EqualsFindOnAHardTree) {
    TempDir t;
    const std::string d = t / "tree";
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    // Names that are easily damaged on the way: characters of several bytes, blanks at either end,
    // bytes that are not UTF-8, a backslash, a leading dot and no extension.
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
    // Each file holds its own name, so the sizes differ and a mixed-up entry shows.
    for (const char* n : names) ASSERT_TRUE(write_file(d + "/" + n, n)) << n;
    ASSERT_EQ(::mkdir((d + "/sub dir").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("noext", (d + "/link to file").c_str()), 0);
    ASSERT_EQ(::symlink("sub dir", (d + "/link to dir").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (d + "/dangling").c_str()), 0);
    // Two kinds of loop: a link to itself can never be resolved, while a link to "." resolves to
    // the directory it lies in.
    ASSERT_EQ(::symlink("self loop", (d + "/self loop").c_str()), 0);
    ASSERT_EQ(::symlink(".", (d + "/dir loop").c_str()), 0);
    ASSERT_TRUE(write_file(d + "/old1970", "x"));
    // Both times are set to the start of 1970, earlier than a DOS date can express.
    struct timespec times[2] = {{0, 0}, {0, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (d + "/old1970").c_str(), times, 0), 0);
    for (int i = 0; i < 10000; ++i) {
        // The name starts with the slash that joins it to the directory.
        char n[32];
        std::snprintf(n, sizeof n, "/f%05d.dat", i);
        const int fd = ::open((d + n).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Every seventh file gets between 0 and 12 bytes, for example 7 bytes for number 7 and 1
        // byte for number 14; the others stay empty. The bytes come from the name buffer, which is
        // large enough for the longest write.
        if (i % 7 == 0) {
            ASSERT_EQ(::write(fd, n, static_cast<std::size_t>(i % 13)), i % 13);
        }
        ::close(fd);
    }

    // find -L passes over link loops; find without it names them.
    const auto theirs = list_with_find(d);
    // The five are "sub dir", "link to file", "link to dir", "dangling" and "old1970". With the 11
    // names that makes 10016.
    ASSERT_EQ(theirs.size(), 10000u + std::size(names) + 5);
    const auto types = types_with_find(d);
    // The two more are "self loop" and "dir loop", which find -L leaves out.
    ASSERT_EQ(types.size(), theirs.size() + 2);
    EXPECT_EQ(types.at("self loop"), "lL");
    // With sizes and dates, and with names and types only (no size, no date).
    for (const std::uint32_t flags : {0u, DFF_NAMES_ONLY}) {
        SCOPED_TRACE(flags);
        const bool details = flags == 0;
        const auto ours = list_with_drive(d, flags);
        // The names are compared as sets first, so a missing one shows here and the loops below
        // can simply pass over it.
        std::set<std::string> a, b;
        for (const auto& [n, _] : ours) a.insert(n);
        for (const auto& [n, _] : types) b.insert(n);
        EXPECT_EQ(a, b);
        for (const auto& [name, type] : types) {
            auto it = ours.find(name);
            if (it == ours.end()) continue;
            // The second letter is the type of the target, so a link to a directory must count as
            // a directory; the first letter tells whether the entry itself is a link.
            EXPECT_EQ(it->second.dir, type[1] == 'd') << name;
            EXPECT_EQ(it->second.link, type[0] == 'l') << name;
        }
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
            // A names-only listing must leave size and date at zero, not fill in whatever it
            // happens to know.
            if (!details) {
                EXPECT_EQ(it->second.size, 0) << name;
                EXPECT_EQ(it->second.date, 0u) << name;
                continue;
            }
            // The size of a directory is not compared, only its type and date.
            if (type != 'd') {
                EXPECT_EQ(it->second.size, size) << name;
            }
            // find prints the time with a fraction, while dos_date_time takes whole seconds.
            EXPECT_EQ(it->second.date, dos_date_time(static_cast<std::int64_t>(std::floor(mtime))))
                << name;
        }
        EXPECT_TRUE(ours.at("link to dir").dir);
        // "dir loop" is missing from the records of find -L, so its type is checked by hand here,
        // as is that of the link that leads to itself.
        EXPECT_TRUE(ours.at("dir loop").dir);
        EXPECT_FALSE(ours.at("dangling").dir);
        EXPECT_FALSE(ours.at("self loop").dir);
        if (details) {
            // Dates before 1980 are clamped, not wrapped.
            EXPECT_EQ(ours.at("old1970").date, (1u << 21) | (1u << 16));
        }
    }
}

// A directory that cannot be read lists nothing and leaves no search open.
TEST(DriveListing, UnreadableDirectoriesListNothing) {
    TempDir t;
    ASSERT_TRUE(write_file(t / "file", "x"));
    ASSERT_EQ(::mkdir((t / "closed").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(t / "closed/inside.mp3", "x"));
    ASSERT_EQ(::chmod((t / "closed").c_str(), 0), 0);
    // A file taken for a directory and a directory that does not exist.
    std::vector<std::string> paths = {t / "file/*.*", t / "missing/*.*"};
    // The superuser reads every directory.
    if (::geteuid() != 0) paths.push_back(t / "closed/*.*");
    for (const std::string& p : paths) {
        // Each way of listing has to fail alike, with details, with names only, and with
        // directories only.
        for (const std::uint32_t flags : {0u, DFF_NAMES_ONLY, DA_DIRECTORY | DFF_NAMES_ONLY}) {
            drive_search s;
            EXPECT_NE(s.first(nullptr, p, flags), 0) << p << " " << flags;
            // After a failed first() no search state may remain, since the caller has no reason to
            // call next() or close anything.
            EXPECT_EQ(s.entry().search_state, nullptr) << p;
        }
    }
}

TEST(DriveListing, MasksPlainNamesAndMissingDirectories) {
    TempDir t;
    // One byte in each file, which the size check below relies on.
    for (const char* n : {"a.mp3", "b.MP3", "c.flac", "noext"}) ASSERT_TRUE(write_file(t / n, "1"));
    std::set<std::string> got;
    drive_search s;
    for (int r = s.first(nullptr, t / "*.mp3"); r == 0; r = s.next()) {
        got.insert(s.entry().name);
    }
    // The mask ignores case, so "b.MP3" is found by "*.mp3".
    EXPECT_EQ(got, (std::set<std::string>{"a.mp3", "b.MP3"}));
    // A name without wildcards finds the entry itself.
    ASSERT_EQ(s.first(nullptr, t / "c.flac"), 0);
    EXPECT_EQ(s.entry().name, "c.flac");
    EXPECT_EQ(s.entry().size, 1);
    // The search object is used again without running the search before it to its end; a directory
    // that is missing and a mask that matches nothing both fail at first().
    EXPECT_NE(s.first(nullptr, t / "missing/*.*"), 0);
    EXPECT_NE(s.first(nullptr, t / "*.wav"), 0);
    // A relative mask has no drive of its own.
    EXPECT_NE(s.first(nullptr, "*.*"), 0);
}

TEST(DriveListing, DosDatesAreClamped) {
    // Year bits 0, month 1, day 1 and time 0, which stands for midnight on the first of January
    // 1980.
    constexpr std::uint32_t MIN = (1u << 21) | (1u << 16);
    EXPECT_EQ(dos_date_time(0), MIN);
    EXPECT_EQ(dos_date_time(-5000000000LL), MIN);
    // The year has seven bits counted from 1980, so 127, the year 2107, is the last. This time
    // lies thousands of years later and must stop there, not wrap.
    EXPECT_EQ(dos_date_time(200000000000LL) >> 25, 127u);
    const std::time_t now = 1700000000;
    struct tm tm {};
    ::localtime_r(&now, &tm);
    // The fields are expected in local time, so they are compared with localtime_r and the test
    // holds in every time zone.
    const std::uint32_t d = dos_date_time(now);
    EXPECT_EQ(static_cast<int>(d >> 25) + 1980, tm.tm_year + 1900);
    EXPECT_EQ(static_cast<int>((d >> 21) & 15), tm.tm_mon + 1);
    EXPECT_EQ(static_cast<int>((d >> 16) & 31), tm.tm_mday);
    EXPECT_EQ(static_cast<int>((d >> 11) & 31), tm.tm_hour);
    EXPECT_EQ(static_cast<int>((d >> 5) & 63), tm.tm_min);
    // Five bits are too few for 60 seconds, so the field counts in steps of two and an odd second
    // is rounded down: 21 is stored as 10 and read back as 20.
    EXPECT_EQ(static_cast<int>(d & 31) * 2, tm.tm_sec / 2 * 2);
}

}  // namespace
}  // namespace korvane
