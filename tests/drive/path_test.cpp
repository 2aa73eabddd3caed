/*
 * Checks the functions that take path names apart, join them and turn drive names into paths of
 * the system, mostly with tables of an input and the expected result. A drive map ties the parts
 * together: it is parsed from a settings text, and path_to_native then replaces a drive by the
 * root the map gives for it. Names read from files pass through path_from_file first, the only
 * step here that turns backslashes into slashes. The functions report failure by a result code,
 * and the tests also check what is left in the output. Names end at 899 bytes.
 */
#include "drive/path.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

// prefix followed by n copies of c (built with append: some compilers warn on operator+ here)
std::string rep(const char* prefix, std::size_t n, char c) {
    // The result has the length of the prefix plus n, which the length tests below count on: "/"
    // with 898 more gives 899 bytes.
    std::string s(prefix);
    s.append(n, c);
    return s;
}

drive_map test_map() {
    drive_map m;
    // The result is the number of entries skipped, so 0 means that both were taken. The slash at
    // the end of the root for H: is there to be removed.
    EXPECT_EQ(drive_map_parse("D=/media/cdrom;H=/home/me/", m), 0);
    return m;
}

// Letters give 0 to 25 and the digits 0 to 7 give 26 to 33; 8 is no drive. A path from the root
// counts as C:, index 2. After the colon only a slash or the end may follow, so "a:b", "1:x" and a
// web address are not drives.
TEST(PathDriveIndex, Table) {
    struct row {
        const char* name;
        int index;
    } rows[] = {
        {"C:", 2},      {"c:/x", 2},   {"A:", 0},          {"z:/", 25}, {"0:", 26},
        {"7:/a/b", 33}, {"8:/a", -1},  {"/abs/path", 2},   {"/", 2},    {"rel/name", -1},
        {"a:b", -1},    {"a:\\b", -1}, {"http://h/x", -1}, {"", -1},    {":", -1},
        {"C", -1},      {"1:x", -1},   {"ftp://u@h/", -1}, {"\\x", -1},
    };
    for (const auto& r : rows) EXPECT_EQ(path_drive_index(r.name), r.index) << r.name;
    EXPECT_EQ(drive_name(2), "C:");
    EXPECT_EQ(drive_name(26), "0:");
    EXPECT_EQ(drive_name(33), "7:");
    // One past the last drive, 7: at 33, gives an empty name.
    EXPECT_EQ(drive_name(34), "");
}

TEST(PathDriveMap, ParseSkipsWhatCannotBeUsed) {
    drive_map m;
    // Three entries are skipped: C, which cannot be changed, X, whose root is relative, and 1,
    // which is not a letter. The empty entry between the two semicolons is not counted, blanks
    // around an entry are dropped, and "E:" is taken like "E".
    EXPECT_EQ(
        drive_map_parse(" D=/media/cdrom ; E:=/mnt/e;;C=/other;X=relative;1=/x;H=/home/me/", m), 3);
    EXPECT_EQ(m.roots[3], "/media/cdrom");
    EXPECT_EQ(m.roots[4], "/mnt/e");
    EXPECT_EQ(m.roots[2], "/");  // C: is always the root
    EXPECT_EQ(m.roots[7], "/home/me");
    EXPECT_FALSE(m.has(23));
    std::string longroot = rep("Q=/", 899, 'q');
    // The root is a slash and 899 letters, 900 bytes and so one too long; the entry is skipped and
    // Q, index 16, stays without a root.
    EXPECT_EQ(drive_map_parse(longroot, m), 1);
    EXPECT_FALSE(m.has(16));
}

// Only letter drives are mapped. Digit drives, addresses, relative names and paths of the system
// come back unchanged, and a double slash inside a name is kept.
TEST(PathToNative, WindowsAndPosixForms) {
    const drive_map m = test_map();
    struct row {
        const char* in;
        int result;
        const char* out;
    } rows[] = {
        {"C:", PATH_OK, "/"},
        {"C:/", PATH_OK, "/"},
        {"c:/etc/passwd", PATH_OK, "/etc/passwd"},
        {"D:/track01.flac", PATH_OK, "/media/cdrom/track01.flac"},
        {"D:", PATH_OK, "/media/cdrom"},
        {"d:/", PATH_OK, "/media/cdrom"},
        {"H:/music//a b.mp3", PATH_OK, "/home/me/music//a b.mp3"},
        {"Q:/x", PATH_ERR_NO_DRIVE, ""},
        {"/plain/posix", PATH_OK, "/plain/posix"},
        {"relative/x", PATH_OK, "relative/x"},
        {"3:/virtual/x", PATH_OK, "3:/virtual/x"},
        {"http://host/a", PATH_OK, "http://host/a"},
        {"a:\\back", PATH_OK, "a:\\back"},  // not a drive on Linux: a legal relative name
    };
    for (const auto& r : rows) {
        std::string out;
        EXPECT_EQ(path_to_native(r.in, m, out), r.result) << r.in;
        // The output is compared on failure too: a drive without a root must leave it empty.
        EXPECT_EQ(out, r.out) << r.in;
    }
}

TEST(PathFromFile, BackslashesOnlyForNamesFromFiles) {
    const drive_map m = test_map();
    std::string f, n;
    ASSERT_EQ(path_from_file("D:\\music\\a.mp3", f), PATH_OK);
    EXPECT_EQ(f, "D:/music/a.mp3");
    ASSERT_EQ(path_to_native(f, m, n), PATH_OK);
    EXPECT_EQ(n, "/media/cdrom/music/a.mp3");
    // An unknown drive is no error while the name is only being converted; it fails when the map
    // is asked for its root.
    ASSERT_EQ(path_from_file("X:\\a\\b", f), PATH_OK);
    EXPECT_EQ(path_to_native(f, m, n), PATH_ERR_NO_DRIVE);
    // A listing name with a backslash stays as it is when joined.
    ASSERT_EQ(path_join("/dir", "a\\b.mp3", n), PATH_OK);
    EXPECT_EQ(n, "/dir/a\\b.mp3");
    EXPECT_EQ(path_file_name(n), "a\\b.mp3");
}

// A name that is complete by itself, from the root, with a drive or as an address, replaces the
// directory. Otherwise exactly one slash stands between the two, and an empty side adds none.
TEST(PathJoin, Table) {
    struct row {
        const char* dir;
        const char* name;
        const char* out;
    } rows[] = {
        {"/a", "b", "/a/b"},
        {"/a/", "b", "/a/b"},
        {"/", "b", "/b"},
        {"0:", "x.mp3", "0:/x.mp3"},
        {"0:/d", "x", "0:/d/x"},
        {"/a", "/abs", "/abs"},
        {"/a", "D:/x", "D:/x"},
        {"/a", "http://h/s", "http://h/s"},
        {"", "x", "x"},
        {"/a", "", "/a"},
        {"http://h/dir", "f.mp3", "http://h/dir/f.mp3"},
    };
    for (const auto& r : rows) {
        std::string out;
        EXPECT_EQ(path_join(r.dir, r.name, out), PATH_OK) << r.dir << " + " << r.name;
        EXPECT_EQ(out, r.out);
    }
}

TEST(PathParentAndRoot, Table) {
    struct row {
        const char* path;
        int result;
        const char* parent;
        bool root;
        const char* drive_root;  // what a name from '/' is put behind to lie on its drive
    } rows[] = {
        {"/a/b", PATH_OK, "/a", false, ""},
        {"/a/b/", PATH_OK, "/a", false, ""},
        {"/a", PATH_OK, "/", false, ""},
        {"/", PATH_ERR_BAD, "", true, ""},
        {"C:", PATH_ERR_BAD, "", true, "C:"},
        {"C:/", PATH_ERR_BAD, "", true, "C:"},
        {"C:/x", PATH_OK, "C:/", false, "C:"},
        {"0:", PATH_ERR_BAD, "", true, "0:"},
        {"0:/a", PATH_OK, "0:/", false, "0:"},
        {"0:/a/b", PATH_OK, "0:/a", false, "0:"},
        {"http://h", PATH_ERR_BAD, "", true, "http://h"},
        {"http://h/", PATH_ERR_BAD, "", true, "http://h"},
        {"http://h/a", PATH_OK, "http://h", false, "http://h"},
        {"http://h/a/b", PATH_OK, "http://h/a", false, "http://h"},
        {"name", PATH_ERR_BAD, "", false, ""},
        {"/ab", PATH_OK, "/", false, ""},  // short, but not a root
    };
    for (const auto& r : rows) {
        std::string out;
        EXPECT_EQ(path_parent(r.path, out), r.result) << r.path;
        EXPECT_EQ(out, r.parent) << r.path;
        EXPECT_EQ(path_is_root(r.path), r.root) << r.path;
        EXPECT_EQ(path_drive_root(r.path), r.drive_root) << r.path;
    }
}

TEST(PathUrls, SchemesWithoutCase) {
    // The scheme is returned as written; only the comparison ignores case.
    EXPECT_EQ(path_url_scheme("HTTP://x"), "HTTP");
    EXPECT_TRUE(path_has_scheme("HTTP://x", "http"));
    EXPECT_TRUE(path_is_url("ftps://u@h:21/a"));
    // The slashes are not required for this scheme, while the colon in "song:part2.mp3" below does
    // not make a scheme of "song".
    EXPECT_TRUE(path_is_url("ice:"));
    EXPECT_FALSE(path_is_url("C:/x"));
    EXPECT_FALSE(path_is_url("/a/http://x"));
    EXPECT_FALSE(path_is_url("song:part2.mp3"));
}

TEST(PathNames, ExtensionsAndMasks) {
    EXPECT_EQ(path_extension("/a/b.MP3"), "MP3");
    EXPECT_TRUE(path_has_extension("/a/b.MP3", ".mp3"));
    // A dot in a directory's name does not count, nor does one that starts the file name.
    EXPECT_EQ(path_extension("/a.d/b"), "");
    EXPECT_EQ(path_extension("/a/.hidden"), "");
    // As on DOS, "*.*" also matches names without a dot. A "?" stands for one character, not one
    // byte: the middle letter of the UTF-8 row has two. That literal is split in two because the
    // "c" would otherwise be read as a further hex digit of the escape.
    struct row {
        const char* mask;
        const char* name;
        bool match;
    } rows[] = {
        {"*.*", "noext", true},
        {"*.*", ".hidden", true},
        {"*", "a.b", true},
        {"*.mp3", "A.MP3", true},
        {"*.mp3", "a.mp3x", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c",
         "a\xC3\xA9"
         "c",
         true},
        {"Trk*.*", "trk01", true},
        {"*.", "x", false},
        {"*b*", "abc", true},
        {"x*.flac", "x.flac", true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(path_mask_match(r.mask, r.name), r.match) << r.mask << " " << r.name;
    // Paths compare with case.
    EXPECT_FALSE(path_equal("/A", "/a"));
}

TEST(PathNames, InvalidUtf8KeepsBytesAndCleansForDisplay) {
    const std::string raw = "/d/bad\xFF\xFEname\xC3";
    std::string joined;
    ASSERT_EQ(path_join("/d", "bad\xFF\xFEname\xC3", joined), PATH_OK);
    EXPECT_EQ(joined, raw);  // bytes for the system are untouched
    // Every byte that cannot be decoded becomes a replacement character of its own: two for FF FE,
    // and one for the C3 at the end, which lacks its second byte. The result is for showing only
    // and no longer names the file.
    EXPECT_EQ(path_display(raw), "/d/bad\xEF\xBF\xBD\xEF\xBF\xBDname\xEF\xBF\xBD");
    EXPECT_EQ(path_display("ok \xE2\x82\xAC"), "ok \xE2\x82\xAC");
}

TEST(PathLimits, NamesOf899And900Bytes) {
    const drive_map m = test_map();
    // The longest name that fits, and below it the first that does not.
    const std::string n899 = rep("/", 898, 'a');
    const std::string n900 = rep("/", 899, 'a');
    std::string out;
    EXPECT_EQ(path_to_native(n899, m, out), PATH_OK);
    EXPECT_EQ(out.size(), 899u);
    EXPECT_EQ(path_to_native(n900, m, out), PATH_ERR_TOO_LONG);
    EXPECT_TRUE(out.empty());  // never a cut name
    // A join that lands on 900 fails, on 899 succeeds.
    EXPECT_EQ(path_join(rep("/", 896, 'd'), "x", out), PATH_OK);
    // 898 bytes, a slash and two letters make 901; the join before it makes 897 + 1 + 1 = 899 and
    // just fits.
    EXPECT_EQ(path_join(rep("/", 897, 'd'), "xy", out), PATH_ERR_TOO_LONG);
    // Mapping can make a fitting name too long.
    const std::string d = rep("D:/", 890, 'b');  // 893 bytes -> 13 + 891
    // "D:" gives way to the 12 bytes of "/media/cdrom", so 893 bytes become 903. The length
    // therefore has to be checked after mapping as well as before.
    EXPECT_EQ(path_to_native(d, m, out), PATH_ERR_TOO_LONG);
    EXPECT_EQ(path_from_file(std::string(900, 'c'), out), PATH_ERR_TOO_LONG);
    EXPECT_EQ(path_from_file(std::string(899, 'c'), out), PATH_OK);
}

}  // namespace
}  // namespace korvane
