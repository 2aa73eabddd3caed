// The entry's text type: one pointer per text, a copy of the bytes it was given.
#include "playlist/entry_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "playlist/playlist.h"

namespace korvane {
namespace {

TEST(EntryText, EmptyTextHoldsNothingAndReadsAsAnEmptyTerminatedString) {
    entry_text t;
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.size(), 0u);
    ASSERT_NE(t.c_str(), nullptr);
    EXPECT_EQ(t.c_str()[0], '\0');
    EXPECT_EQ(t.data(), t.c_str());
    EXPECT_EQ(std::string_view(t), "");
    EXPECT_EQ(t.str(), "");
    EXPECT_EQ(t, "");
    // Assigning an empty text (from any source) lets the old one go.
    for (const auto set :
         {+[](entry_text& x) { x = ""; }, +[](entry_text& x) { x = std::string(); },
          +[](entry_text& x) { x = std::string_view(); },
          +[](entry_text& x) { x = static_cast<const char*>(nullptr); },
          +[](entry_text& x) { x = entry_text(); }}) {
        t = "something";
        set(t);
        EXPECT_TRUE(t.empty());
        EXPECT_STREQ(t.c_str(), "");
    }
    // A whole entry's texts are one pointer each.
    EXPECT_EQ(sizeof(entry_text), sizeof(void*));
}

TEST(EntryText, KeepsEveryByteOfTextsOfAnyLength) {
    const std::vector<std::string> texts = {
        "a",
        std::string(1, '\0'),
        std::string("mid\0dle", 7),
        "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5",
        std::string(899, 'x'),
        std::string(70000, 'y'),  // past any 16-bit length
    };
    for (const std::string& s : texts) {
        entry_text t;
        t = s;
        ASSERT_EQ(t.size(), s.size());
        EXPECT_EQ(t.str(), s);
        EXPECT_EQ(std::string_view(t), s);
        EXPECT_EQ(t.c_str()[s.size()], '\0') << "terminated";
        EXPECT_FALSE(t.empty());
        const entry_text copy(t);
        EXPECT_EQ(copy, t);
        EXPECT_NE(copy.data(), t.data()) << "a copy has its own bytes";
    }
}

TEST(EntryText, TakesAPartOfItselfWhole) {
    struct row {
        const char* what;
        std::size_t from, length;
        const char* want;
    };
    const row rows[] = {
        {"a shorter end", 7, std::string_view::npos, "directory/name.flac"},
        {"a shorter start", 0, 4, "/mus"},
        {"itself", 0, std::string_view::npos, "/music/directory/name.flac"},
    };
    for (const row& r : rows) {
        entry_text t;
        t = "/music/directory/name.flac";
        t = std::string_view(t).substr(r.from, r.length);
        EXPECT_EQ(t, r.want) << r.what;
    }
    entry_text self;
    self = "kept";
    const entry_text& alias = self;
    self = alias;
    EXPECT_EQ(self, "kept");
}

TEST(EntryText, MovesHandTheBytesOverAndLeaveTheSourceEmpty) {
    entry_text a;
    a = "song.ogg";
    const char* bytes = a.data();
    entry_text b(std::move(a));
    EXPECT_EQ(b.data(), bytes);
    EXPECT_TRUE(a.empty());  // NOLINT: a moved-from text is empty
    entry_text c;
    c = "old";
    c = std::move(b);
    EXPECT_EQ(c.data(), bytes);
    EXPECT_TRUE(b.empty());  // NOLINT
}

TEST(EntryText, ComparesAndOrdersLikeItsBytes) {
    entry_text a, b;
    a = "Alpha";
    b = "alpha";
    EXPECT_TRUE(a < b);  // byte order: capitals first
    EXPECT_TRUE(a == "Alpha");
    EXPECT_TRUE("Alpha" == a);
    EXPECT_TRUE(a == std::string("Alpha"));
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(b > std::string_view("Alph"));
    EXPECT_TRUE(entry_text() < a);
    std::ostringstream out;
    out << a << '|' << entry_text();
    EXPECT_EQ(out.str(), "Alpha|");
}

// The fixed storage charges each stored text's bytes and terminator to its pool, and gives
// them back when the text is replaced by a part of itself or removed.
TEST(EntryText, FixedPoolsChargeWhatTheTextsHold) {
    playlist_side side;
    side_init_storage(side, 2);
    const std::int32_t i = side_append(side);
    ASSERT_EQ(side_set_filename(side, i, "/d/name.mp3"), 11);
    EXPECT_EQ(side.name_pool_used, 12u);
    ASSERT_EQ(side_set_filename(side, i, std::string_view(side.entries[0].filename).substr(3)), 8);
    EXPECT_EQ(side.entries[0].filename, "name.mp3");
    EXPECT_EQ(side.name_pool_used, 9u);
    ASSERT_EQ(side_set_tag(side, i, TAG_TITLE, "Title"), 5);
    ASSERT_EQ(side_set_tag(side, i, TAG_TITLE, side.entries[0].tags[TAG_TITLE], 3), 3);
    EXPECT_EQ(side.entries[0].tags[TAG_TITLE], "Tit");
    EXPECT_EQ(side.tag_pool_used, 4u);
    side_free_tags(side, i);
    EXPECT_EQ(side.tag_pool_used, 0u);
    // A name past the pool is refused and leaves the entry without one.
    EXPECT_EQ(side_set_filename(side, i, std::string(600, 'n')), PL_ERR_NOMEM);
    EXPECT_TRUE(side.entries[0].filename.empty());
    EXPECT_EQ(side.name_pool_used, 0u);
}

}  // namespace
}  // namespace korvane
