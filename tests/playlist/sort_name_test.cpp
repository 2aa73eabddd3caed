// The name key's order: each row's names, given scrambled, come out of a stable sort in the
// order written there.
#include "playlist/sort_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace korvane {
namespace {

struct order_row {
    const char* what;
    std::vector<std::string> given;
    std::vector<std::string> sorted;
};

std::vector<std::string> stable_sorted(std::vector<std::string> v,
                                       int (*compare)(std::string_view, std::string_view)) {
    std::stable_sort(v.begin(), v.end(), [compare](const std::string& a, const std::string& b) {
        return compare(a, b) < 0;
    });
    return v;
}

TEST(SortName, ExpectedOrders) {
    const std::vector<order_row> rows = {
        // Case does not count; names equal but for case keep their order.
        {"case",
         {"b.flac", "B.flac", "a.flac", "A.FLAC", "Ab.flac", "aB.flac"},
         {"a.flac", "A.FLAC", "Ab.flac", "aB.flac", "b.flac", "B.flac"}},
        // Digits are characters: zero-padded numbers line up, bare ones compare as text.
        {"digits",
         {"11 Eleven.flac", "04 Four.flac", "12 Twelve.flac", "03 Three.flac", "2.flac", "10.flac",
          "1.flac", "track9.flac", "Track10.flac"},
         {"03 Three.flac", "04 Four.flac", "1.flac", "10.flac", "11 Eleven.flac", "12 Twelve.flac",
          "2.flac", "Track10.flac", "track9.flac"}},
        // Accented letters come after the plain alphabet; their capitals equal their small
        // letters.
        {"accents",
         {"zebra.flac", "\u00c9cole.flac", "ecole.flac", "\u00e9clair.flac", "Ecole.flac",
          "\u00e9cole.flac", "\u00c5ngstr\u00f6m.flac", "\u0141\u00f3d\u017a.flac", "\u0142ab.flac",
          "\u039e.flac", "\u03b1.flac", "\u0416.flac", "\u0430.flac"},
         {"ecole.flac", "Ecole.flac", "zebra.flac", "\u00c5ngstr\u00f6m.flac", "\u00e9clair.flac",
          "\u00c9cole.flac", "\u00e9cole.flac", "\u0142ab.flac", "\u0141\u00f3d\u017a.flac",
          "\u03b1.flac", "\u039e.flac", "\u0430.flac", "\u0416.flac"}},
        // Punctuation by its code: blank, '!', '(', '-', '.', digits, '_', letters, '~'.
        {"punctuation",
         {"a~.flac", "ab.flac", "a_b.flac", "a.flac", "a-b.flac", "a b.flac", "a(b).flac",
          "a!.flac", "a1.flac"},
         {"a b.flac", "a!.flac", "a(b).flac", "a-b.flac", "a.flac", "a1.flac", "a_b.flac",
          "ab.flac", "a~.flac"}},
        // A byte that is not UTF-8 comes after every letter.
        {"stray bytes",
         {"abc\xff.flac", "abcd.flac", "abc.flac", "ab\xc3.flac", "ab.flac"},
         {"ab.flac", "abc.flac", "abcd.flac", "abc\xff.flac", "ab\xc3.flac"}},
    };
    for (const order_row& r : rows) {
        EXPECT_EQ(stable_sorted(r.given, sort_text_compare), r.sorted) << r.what;
        // The name key looks at the name without its directory.
        std::vector<std::string> in_dirs;
        for (std::size_t i = 0; i < r.given.size(); ++i)
            in_dirs.push_back("/d" + std::to_string(r.given.size() - i) + "/" + r.given[i]);
        std::vector<std::string> names;
        for (const std::string& p : stable_sorted(in_dirs, sort_name_compare))
            names.push_back(p.substr(p.find('/', 1) + 1));
        EXPECT_EQ(names, r.sorted) << r.what;
    }
}

TEST(SortName, ThreeWayAndConsistent) {
    const std::vector<std::string> names = {"a", "A", "b", "\u00e9", "\u00c9", "a-b", "a b", ""};
    for (const std::string& x : names)
        for (const std::string& y : names) {
            const int xy = sort_text_compare(x, y);
            EXPECT_EQ(xy, -sort_text_compare(y, x)) << x << " " << y;
            EXPECT_TRUE(xy == -1 || xy == 0 || xy == 1) << x << " " << y;
        }
    EXPECT_EQ(sort_text_compare("\u00c9cole", "\u00e9COLE"), 0);
    EXPECT_EQ(sort_text_compare("ab", "ABC"), -1);  // the start of a text comes first
}

TEST(SortName, ListingOrderFilesBeforeSubdirectories) {
    const std::vector<std::string> given = {
        "/m/b/02.flac",       "/m/11 Eleven.flac", "/m/A/9.flac",   "/m/b/01.flac",
        "/m/04 Four.flac",    "/m/a2/x.flac",      "/m/A/10.flac",  "/m/Zed.flac",
        "/m/\u00e9tude.flac", "/m/a/x.flac",       "/m/ecole.flac", "/m/A/sub/1.flac",
        "/m/03 Three.flac",   "/m/a/sub.flac"};
    const std::vector<std::string> want = {
        "/m/03 Three.flac", "/m/04 Four.flac", "/m/11 Eleven.flac", "/m/ecole.flac", "/m/Zed.flac",
        "/m/\u00e9tude.flac",
        // "A" and "a" are two directories: each keeps its files together
        "/m/A/10.flac", "/m/A/9.flac", "/m/A/sub/1.flac", "/m/a/sub.flac", "/m/a/x.flac",
        "/m/a2/x.flac", "/m/b/01.flac", "/m/b/02.flac"};
    EXPECT_EQ(stable_sorted(given, sort_listing_compare), want);
}

}  // namespace
}  // namespace korvane
