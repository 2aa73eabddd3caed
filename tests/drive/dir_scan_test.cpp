// Recursive scan: the result set against find, order, depth limit, links and bad paths.
#include "drive/dir_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "drive/test_util.h"

namespace korvane {
namespace {

using test::run_capture;
using test::shq;
using test::TempDir;

void touch(const std::string& p) {
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << p;
    ::close(fd);
}

std::vector<std::string> scan_all(const std::string& path, int* result = nullptr,
                                  std::uint32_t attr_mask = 0) {
    std::vector<std::string> out;
    auto s = std::make_unique<dir_scan>();
    const int r = dir_scan_open(nullptr, path, attr_mask, *s);
    if (result) *result = r;
    if (r != DIR_SCAN_OK) return out;
    for (long guard = 0; guard < 10000000; ++guard) {
        const int n = dir_scan_next(nullptr, *s);
        if (n == DIR_SCAN_END) break;
        if (n == DIR_SCAN_RESULT) out.push_back(s->result);
    }
    dir_scan_close(nullptr, *s);
    return out;
}

std::set<std::string> lines_of(const std::string& text) {
    std::set<std::string> s;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) s.insert(l);
    return s;
}

TEST(DirScan, RecursiveMaskOrderAndDirectChildren) {
    TempDir t;
    for (const char* d : {"a", "a/b", "c", "c/d", "c/d/e"}) ::mkdir((t / d).c_str(), 0755);
    for (const char* f :
         {"top.mp3", "top.txt", "a/x.MP3", "a/b/y.mp3", "c/z.mp3", "c/d/e/deep.mp3", "c/d/w.ogg"})
        touch(t / f);
    const std::vector<std::string> all = scan_all(t.path() + "/*.*/*.*");
    // Every file below the base, the base directory's own first; no "." or "..".
    ASSERT_EQ(all.size(), 7u);
    EXPECT_TRUE(all[0] == t / "top.mp3" || all[0] == t / "top.txt");
    EXPECT_TRUE(all[1] == t / "top.mp3" || all[1] == t / "top.txt");
    for (const auto& p : all) EXPECT_EQ(p.find("/."), std::string::npos) << p;
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()),
              lines_of(run_capture("find " + shq(t.path()) + " -type f")));
    // "*" as the directory: the files of the direct subdirectories only.
    const auto direct = scan_all(t.path() + "/*/*.mp3");
    EXPECT_EQ(std::set<std::string>(direct.begin(), direct.end()),
              (std::set<std::string>{t / "a/x.MP3", t / "c/z.mp3"}));
    // No wildcard directory: one directory.
    EXPECT_EQ(scan_all(t.path() + "/*.mp3"), std::vector<std::string>{t / "top.mp3"});
    // A directory named like a match is entered, not returned; a plain name is looked up as
    // it is written, at every level.
    ::mkdir((t / "a/inner.mp3").c_str(), 0755);
    touch(t / "a/inner.mp3/in.mp3");
    const auto masked = scan_all(t.path() + "/*.*/*.mp3");
    EXPECT_EQ(std::set<std::string>(masked.begin(), masked.end()),
              lines_of(run_capture("find " + shq(t.path()) + " -type f -iname '*.mp3'")));
    EXPECT_EQ(scan_all(t.path() + "/*.*/x.MP3"), std::vector<std::string>{t / "a/x.MP3"});
    EXPECT_TRUE(scan_all(t.path() + "/*.*/x.mp3").empty());
}

TEST(DirScan, DepthLimitLinksAndBadPaths) {
    TempDir t;
    std::string p = t.path();
    for (int i = 0; i < 40; ++i) {
        p += "/d";
        ::mkdir(p.c_str(), 0755);
        touch(p + "/f.mp3");
    }
    const auto deep = scan_all(t.path() + "/*.*/*.mp3");
    EXPECT_EQ(deep.size(), 31u);  // 31 levels below the base, never deeper, and the scan ends
    // A link loop and a link to a directory elsewhere are not followed.
    TempDir u;
    ::mkdir((u / "real").c_str(), 0755);
    touch(u / "real/song.mp3");
    ASSERT_EQ(::symlink(u.path().c_str(), (u / "real/loop").c_str()), 0);
    ASSERT_EQ(::symlink((u / "real").c_str(), (u / "again").c_str()), 0);
    const auto linked = scan_all(u.path() + "/*.*/*.mp3");
    EXPECT_EQ(linked, std::vector<std::string>{u / "real/song.mp3"});
    // More than 32 wildcard components are refused; a path that does not fit too.
    std::string many = t.path();
    for (int i = 0; i < 33; ++i) many += "/*";
    int r = 0;
    scan_all(many + "/*.mp3", &r);
    EXPECT_EQ(r, DIR_SCAN_BAD_PATH);
    scan_all("/" + std::string(950, 'x') + "/*.*", &r);
    EXPECT_EQ(r, DIR_SCAN_BAD_PATH);
    // A directory that is not there ends at once.
    EXPECT_TRUE(scan_all(t.path() + "/missing/*.*/*.*").empty());
}

TEST(DirScan, LongNamesAreSkippedNotCut) {
    TempDir t;
    std::string p = t.path();
    while (p.size() < 820) {
        p += "/" + std::string(60, 'n');
        ASSERT_EQ(::mkdir(p.c_str(), 0755), 0);
    }
    touch(p + "/" + std::string(100, 'f') + ".mp3");  // its full name is longer than 899 bytes
    touch(t / "ok.mp3");
    const auto got = scan_all(t.path() + "/*.*/*.mp3");
    EXPECT_EQ(got, std::vector<std::string>{t / "ok.mp3"});
}

TEST(DirScan, FiftyThousandFilesMatchFind) {
    TempDir t;
    int files = 0;
    for (int d = 0; d < 5000; ++d) {
        std::string dir = t.path() + "/g" + std::to_string(d / 100);
        if (d % 100 == 0) ::mkdir(dir.c_str(), 0755);
        dir += "/d" + std::to_string(d);
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        for (int f = 0; f < 10; ++f, ++files) {
            static const char* ext[] = {".mp3", ".MP3", ".txt", ".Mp3", ".ogg"};
            touch(dir + "/f" + std::to_string(f) + ext[f % 5]);
        }
    }
    ASSERT_EQ(files, 50000);
    const std::set<std::string> want =
        lines_of(run_capture("find " + shq(t.path()) + " -iname '*.mp3'"));
    EXPECT_EQ(want.size(), 30000u);
    // With names and types only, the same files.
    for (const std::uint32_t attr : {0u, DFF_NAMES_ONLY}) {
        const auto got = scan_all(t.path() + "/*.*/*.mp3", nullptr, attr);
        EXPECT_EQ(got.size(), want.size()) << attr;
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want) << attr;
    }
}

}  // namespace
}  // namespace korvane
