// Sorting a side by its keys: each key's order, several keys, the direction, stability, the
// references into the side, the special entries in front and sorting appended entries.
#include "playlist/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "playlist/playlist_fixture.h"
#include "playlist/sort_name.h"

namespace korvane::test {
namespace {

// An entry to make: the value goes where the key of the row reads it (the tag of the same
// number for keys 2 to 6, the play time, the size or the date).
struct entry_row {
    std::string name;
    std::string title = {};
    std::string artist = {};
    std::string value = {};
    std::uint32_t filetype = FT_PLAYABLE_MIN;
    // Marks the entry as an index entry; index_start then tells apart entries that share one file
    // name.
    bool index = false;
    std::uint32_t index_start = 0;
};

// Adds to the fixture the saving of the sort settings and a label for each entry made. Tests call
// make, then set_keys, then side_sort, and compare order with the row numbers they expect. The
// labels hang on the identities, so they stay true however the entries move.
class SortTest : public PlaylistTest {
  protected:
    void SetUp() override {
        PlaylistTest::SetUp();
        saved_sort_ = {get(cfg::ID3ordertype), get(cfg::ID3ordertype2), get(cfg::ID3ordertype3),
                       get(cfg::ID3ordertype4), get(cfg::SortControl)};
        for (auto* s :
             {&cfg::ID3ordertype, &cfg::ID3ordertype2, &cfg::ID3ordertype3, &cfg::ID3ordertype4})
            put(*s, 16);
        put(cfg::SortControl, 0);
        // A side in this mode and without keys is left unsorted, so a test gets no order that it
        // did not ask for.
        left().mode = SM_LIST_OPS;
    }
    void TearDown() override {
        // The sort settings go back first and the base class comes last, the reverse of SetUp.
        put(cfg::ID3ordertype, saved_sort_[0]);
        put(cfg::ID3ordertype2, saved_sort_[1]);
        put(cfg::ID3ordertype3, saved_sort_[2]);
        put(cfg::ID3ordertype4, saved_sort_[3]);
        put(cfg::SortControl, saved_sort_[4]);
        PlaylistTest::TearDown();
    }

    // Fills the side with the entries (after `specials` entries already there) and remembers
    // which entry each identity is.
    void make(playlist_side& side, const std::vector<entry_row>& rows, sort_key value_key) {
        // Entries are added behind those already in the side, while the labels start at 0 on every
        // call. A test that builds a new list clears both the side and label_ first.
        for (std::size_t n = 0; n < rows.size(); ++n) {
            const entry_row& s = rows[n];
            const std::int32_t i = side_append(side);
            ASSERT_GE(i, 0);
            side_set_filename(side, i, s.name);
            side_set_tag(side, i, TAG_TITLE, s.title);
            side_set_tag(side, i, TAG_ARTIST, s.artist);
            playlist_entry& e = side.entries[static_cast<std::size_t>(i)];
            e.filetype = s.filetype;
            if (s.index) e.infobits |= EIB_INDEX_ENTRY;
            e.index_start = s.index_start;
            const auto k = static_cast<int>(value_key);
            // The keys 2 to 6 have the same numbers as their tags, so the key serves as the tag
            // number. The three numeric keys below need a number in each row, because std::stoul
            // and std::stoull throw on an empty text.
            if (k >= TAG_ALBUM && k <= TAG_TRACK)
                side_set_tag(side, i, k, s.value);
            else if (value_key == sort_key::play_time)
                e.play_time = static_cast<std::uint32_t>(std::stoul(s.value));
            else if (value_key == sort_key::size)
                e.file_size = std::stoull(s.value);
            else if (value_key == sort_key::date)
                e.file_date = static_cast<std::uint32_t>(std::stoul(s.value));
            label_[e.identity] = static_cast<int>(n);
        }
    }
    // The entries' labels from `from` on, in their order.
    std::vector<int> order(const playlist_side& side, std::int32_t from = 0) {
        std::vector<int> out;
        // at() throws for an identity that make has not labelled, so an unknown entry cannot slip
        // into the result.
        for (std::int32_t i = from; i < side.count(); ++i)
            out.push_back(label_.at(side.entries[static_cast<std::size_t>(i)].identity));
        return out;
    }
    static void set_keys(playlist_side& side, std::vector<sort_key> keys, bool descending = false) {
        // Resetting first fills the unused places with no key and drops keys of an earlier call.
        // The copy does not check the length, so at most SORT_KEYS_PER_SIDE keys may be given.
        side.sort_keys = {};
        side.sort_keys.own = true;
        side.sort_keys.descending = descending;
        std::copy(keys.begin(), keys.end(), side.sort_keys.keys.begin());
    }

    std::map<std::uint64_t, int> label_;
    std::vector<std::int32_t> saved_sort_;
};

struct key_row {
    sort_key key;
    std::vector<entry_row> entries;
    // The labels, that is the row numbers in entries, in the expected ascending order.
    std::vector<int> want;
};

// Texts compare without regard to case in code point order: punctuation and digits before
// letters, accented letters after the plain ones; entries equal by the key follow their
// whole file names.
TEST_F(SortTest, EachKeyOrdersItsEntries) {
    const std::vector<key_row> rows = {
        {sort_key::title,
         {{"/x/00.mp3", "beta"},
          {"/x/01.mp3", "Alpha"},
          {"/x/02.mp3", "alpha"},
          {"/x/03.mp3", "_under"},
          {"/x/04.mp3", "10 digits"},
          {"/x/05.mp3", "2 digits"},
          {"/x/06.mp3", "\xC3\x89mile"},
          {"/x/07.mp3", "", "Bob"},
          {"/x/08 Cat.mp3"},
          {"/x/09.mp3", "(paren)"},
          {"/x/10.mp3", "zeta~"},
          {"/x/11.mp3", "zeta"}},
         {9, 8, 4, 5, 3, 1, 2, 0, 7, 11, 10, 6}},
        {sort_key::artist,
         {{"/x/00.mp3", "Zed", "abba"},
          {"/x/01.mp3", "Young"},
          {"/x/02.mp3", "", "ABBA"},
          {"/x/03 - b.mp3"},
          {"/x/04.mp3", "x", "\xC3\x9cnal"},
          {"/x/05.mp3", "x", "Ulf"}},
         {3, 0, 2, 5, 1, 4}},
        {sort_key::album,
         {{"/x/0", "", "", "b"},
          {"/x/1"},
          {"/x/2", "", "", "A"},
          {"/x/3", "", "", "a-side"},
          {"/x/4", "", "", "a side"}},
         {1, 2, 4, 3, 0}},
        {sort_key::year,
         {{"/x/0", "", "", "2001"}, {"/x/1", "", "", "1999"}, {"/x/2"}, {"/x/3", "", "", "1999"}},
         {2, 1, 3, 0}},
        {sort_key::comment,
         {{"/x/0", "", "", "Zz"},
          {"/x/1", "", "", "zZ"},
          {"/x/2", "", "", "\xC3\xA9"},
          {"/x/3", "", "", "e"}},
         {3, 0, 1, 2}},
        {sort_key::genre,
         {{"/x/0", "", "", "Rock"},
          {"/x/1", "", "", "pop"},
          {"/x/2", "", "", "Jazz"},
          {"/x/3", "", "", "jazz"}},
         {2, 3, 1, 0}},
        {sort_key::track,
         {{"/x/0", "", "", "10"},
          {"/x/1", "", "", "9"},
          {"/x/2", "", "", "02/12"},
          {"/x/3"},
          {"/x/4", "", "", "x"}},
         {3, 4, 2, 1, 0}},
        {sort_key::play_time,
         {{"/x/0", "", "", "300"},
          {"/x/1", "", "", "20"},
          {"/x/2", "", "", "0"},
          {"/x/3", "", "", "20"}},
         {2, 1, 3, 0}},
        {sort_key::directory,
         {{"/m/b/1.mp3"}, {"/m/a/2.mp3"}, {"/m/A/3.mp3"}, {"/m/a b/4.mp3"}, {"/m/a/1.mp3"}},
         {3, 2, 4, 1, 0}},
        {sort_key::name,
         {{"/z/b.mp3"}, {"/a/B.mp3"}, {"/q/a.mp3"}, {"/b/\xC3\xA1.mp3"}, {"/c/_.mp3"}},
         {4, 2, 1, 0, 3}},
        {sort_key::whole_name,
         {{"/m/z.mp3"}, {"/m/sub/a.mp3"}, {"/m/a.mp3"}, {"/M/b.mp3"}},
         {3, 2, 0, 1}},
        {sort_key::extension,
         {{"/x/a.MP3"}, {"/x/b.flac"}, {"/x/c"}, {"/x/d.mp3"}, {"/x/.e"}},
         {4, 2, 1, 0, 3}},
        {sort_key::size,
         {{"/x/0", "", "", "5000000000"},
          {"/x/1", "", "", "10"},
          {"/x/2", "", "", "0"},
          {"/x/3", "", "", "10"}},
         {2, 1, 3, 0}},
        {sort_key::date,
         {{"/x/0", "", "", "300"}, {"/x/1", "", "", "100"}, {"/x/2", "", "", "200"}},
         {1, 2, 0}},
        {sort_key::filetype,
         {{"/x/0"},
          {"/x/1", "", "", "", FT_SUB_LIST},
          {"/x/2", "", "", "", FT_PLAYLIST},
          {"/x/3", "", "", "", 0}},
         {2, 1, 0, 3}},
        {sort_key::index_start,
         {{"/x/b.cue", "", "", "", FT_PLAYABLE_MIN, true, 5000},
          {"/x/b.cue", "", "", "", FT_PLAYABLE_MIN, true, 1000},
          {"/x/a.mp3"}},
         {2, 1, 0}},
    };
    // Some rows turn on a detail. Tracks compare as numbers, so "02/12" comes before "9" and "9"
    // before "10", and "x" counts like an empty track. Directories that differ only in case stay
    // apart, so /m/A/3.mp3 precedes /m/a/1.mp3. A name such as ".e" has no extension and ties with
    // "c". The size 5000000000 does not fit in 32 bits. Filetype 0 comes last and not first.
    for (const key_row& r : rows) {
        side_clear(left());
        label_.clear();
        make(left(), r.entries, r.key);
        set_keys(left(), {r.key});
        side_sort(left());
        EXPECT_EQ(order(left()), r.want) << "key " << static_cast<int>(r.key);
        // The descending side reverses every key's result.
        set_keys(left(), {r.key}, true);
        side_sort(left());
        // A plain reversal is right because no row holds two wholly equal entries: ties of the key
        // are settled by the file name or the index start, and the descending order turns these
        // round as well. Equal entries would keep their order instead.
        std::vector<int> reversed(r.want.rbegin(), r.want.rend());
        EXPECT_EQ(order(left()), reversed) << "descending key " << static_cast<int>(r.key);
    }
}

TEST_F(SortTest, TheFirstKeyThatFindsADifferenceDecides) {
    // The fourth text is the album here, since make is called with the album key.
    const std::vector<entry_row> songs = {
        {"/x/0.mp3", "Song", "Band", "2"},  {"/x/1.mp3", "Song", "band", "1"},
        {"/x/2.mp3", "Other", "Band", "2"}, {"/x/3.mp3", "Song", "Act", "9"},
        {"/x/4.mp3", "song", "Band", "1"},
    };
    struct row {
        std::vector<sort_key> keys;
        std::vector<int> want;
    };
    // Taking title, artist, album as the example: "Other" puts 2 first, then "Act" puts 3 ahead of
    // the Bands, album 1 puts 1 and 4 ahead of 0, and 1 comes before 4 by file name. This gives 2,
    // 3, 1, 4, 0. In the last row the leading empty key is passed over and does not end the list.
    const std::vector<row> rows = {
        // artist, then album: "Act" first; then the Bands by album; equal ones by name
        {{sort_key::artist, sort_key::album}, {3, 1, 4, 0, 2}},
        {{sort_key::album, sort_key::artist}, {1, 4, 0, 2, 3}},
        {{sort_key::title, sort_key::artist, sort_key::album}, {2, 3, 1, 4, 0}},
        // keys that tell nothing apart leave the decision to the later ones
        {{sort_key::none, sort_key::genre, sort_key::year, sort_key::comment, sort_key::album},
         {1, 4, 0, 2, 3}},
    };
    for (const row& r : rows) {
        side_clear(left());
        label_.clear();
        make(left(), songs, sort_key::album);
        set_keys(left(), r.keys);
        side_sort(left());
        EXPECT_EQ(order(left()), r.want) << static_cast<int>(r.keys[0]);
    }
}

TEST_F(SortTest, KeysComeFromTheSettingsAndPackIntoOneWord) {
    put(cfg::ID3ordertype, 1);
    put(cfg::ID3ordertype2, 2);
    put(cfg::ID3ordertype3, 40);  // above 16: no key
    put(cfg::ID3ordertype4, 6);
    put(cfg::SortControl, SC_DESCENDING);
    // There are four settings for five places, so the last key stays empty whenever the keys come
    // from the settings.
    const side_sort_keys k = sort_keys_of(left());
    EXPECT_FALSE(k.own);
    EXPECT_TRUE(k.descending);
    EXPECT_EQ(k.keys, (std::array<sort_key, SORT_KEYS_PER_SIDE>{sort_key::artist, sort_key::album,
                                                                sort_key::none, sort_key::track,
                                                                sort_key::none}));
    struct row {
        side_sort_keys keys;
        std::uint32_t word;
    };
    // Each key takes five bits, the first one the lowest, and bit 31 is the descending flag. No
    // key is 31, so an empty set is 25 one bits, 0x01FFFFFF. In the last row the title is 0 and
    // adds nothing, which leaves 15 << 5 for the second key as the lowest part.
    const row rows[] = {
        {{}, 0x01FFFFFFu},
        {k, 0x80000000u | 31u << 20 | 6u << 15 | 31u << 10 | 2u << 5 | 1u},
        {{{sort_key::title, sort_key::index_start, sort_key::filetype, sort_key::name,
           sort_key::date}},
         13u << 20 | 9u << 15 | 14u << 10 | 15u << 5},
    };
    for (const row& r : rows) {
        EXPECT_EQ(sort_keys_pack(r.keys), r.word);
        side_sort_keys back = sort_keys_unpack(r.word);
        EXPECT_TRUE(back.own);
        // The word has no place for the own flag, and unpacking sets it in every case. It is put
        // back to the row's value so that the comparison covers the keys and the direction.
        back.own = r.keys.own;
        EXPECT_EQ(back, r.keys);
    }
    // The side's own keys take the place of the settings.
    left().sort_keys = sort_keys_unpack(sort_keys_pack(rows[2].keys));
    EXPECT_EQ(sort_keys_of(left()).keys, rows[2].keys.keys);
}

// Entries no key tells apart (the same file) keep their order and their marks.
TEST_F(SortTest, EqualEntriesKeepTheirOrderAndMarks) {
    const std::vector<entry_row> songs = {{"/x/b.mp3"}, {"/x/a.mp3"}, {"/x/b.mp3"}, {"/x/B.mp3"},
                                     {"/x/a.mp3"}, {"/x/b.mp3"}, {"/x/c.mp3"}};
    make(left(), songs, sort_key::none);
    for (const std::int32_t i : {0, 4, 5})
        left().entries[static_cast<std::size_t>(i)].infobits |= EIB_SELECTED;
    // The bits were set directly in the entries, so the count is set by hand to match them; the
    // sort must leave it at 3.
    left().selected_count = 3;
    set_keys(left(), {sort_key::name});
    ASSERT_TRUE(side_sort(left()));
    // The name key sees "B.mp3" and "b.mp3" as equal, and the whole file name then puts 3 in
    // front. 0, 2 and 5 are the same file to every key and stay in the order they had, as do 1 and
    // 4.
    EXPECT_EQ(order(left()), (std::vector<int>{1, 4, 3, 0, 2, 5, 6}));
    std::vector<int> selected;
    for (std::int32_t i = 0; i < left().count(); ++i)
        if (left().entries[static_cast<std::size_t>(i)].infobits & EIB_SELECTED)
            selected.push_back(order(left())[static_cast<std::size_t>(i)]);
    // The marked entries were 0, 4 and 5. The list is given in the new order, where the "a" file 4
    // comes before the two "b" files.
    EXPECT_EQ(selected, (std::vector<int>{4, 0, 5}));
    EXPECT_EQ(left().selected_count, 3);
}

TEST_F(SortTest, ReferencesStayOnTheirEntries) {
    // Two directories in front (out of order) and twelve songs in reverse.
    side_clear(left());
    std::vector<entry_row> all = {{"/m/zdir", "", "", "", FT_SUB_DIR},
                             {"/m/adir", "", "", "", FT_SUB_DIR}};
    // Labels 2 to 13 stand for 21.mp3 down to 10.mp3, so before the sort each label equals its
    // index and afterwards the songs read 13 down to 2.
    for (int i = 11; i >= 0; --i) all.push_back({"/m/" + std::to_string(10 + i) + ".mp3"});
    make(left(), all, sort_key::none);
    left().first_song = 2;
    make_play_side(left());
    put(cfg::PlayRandom, 1);
    random_history_push(left(), 3);
    random_history_push(left(), 9);
    ms().new_entry = {&left(), 4};
    ms().next_entry = {&left(), 12};
    ms().jump_entry = {&left(), 6};
    left().first_shown = 10;
    left().cursor = 0;  // on a directory, which moves too
    const auto id = [&](std::int32_t i) {
        return label_.at(left().entries[static_cast<std::size_t>(i)].identity);
    };
    // Labels in the order new, next, jump, first shown, cursor and history, the newest history
    // entry first. The vector after the sort must list them the same way.
    const std::vector<int> before{id(4), id(12), id(6), id(10), id(0), id(9), id(3)};
    set_keys(left(), {sort_key::name});
    ASSERT_TRUE(side_sort(left()));
    // The directories swap as well, so the cursor on label 0 has to go from index 0 to 1. The next
    // entry, label 12, goes from index 12 to 3.
    EXPECT_EQ(order(left()), (std::vector<int>{1, 0, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
    const auto h = random_history_of(left());
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ((std::vector<int>{id(ms().new_entry.index), id(ms().next_entry.index),
                                id(ms().jump_entry.index), id(left().first_shown),
                                id(left().cursor), id(h[0]), id(h[1])}),
              before);
    EXPECT_EQ(left().first_song, 2);
    // The flag for a sort in progress must be gone when side_sort returns.
    EXPECT_EQ(left().mode & SM_SORTING, 0u);
    // "Before the first song" is a place, not the directory in front that moves.
    side_clear(left());
    make(left(), all, sort_key::none);
    left().first_song = 2;
    // With first_song 2, index 1 is the place before the songs. The directory lying there moves to
    // index 0 in the sort, but the reference has to stay at 1, or the next step forward would no
    // longer arrive at the first song.
    ms().new_entry = {&left(), 1};
    ASSERT_TRUE(side_sort(left()));
    EXPECT_EQ(ms().new_entry.index, 1);
}

// In front of the songs: drives, the way up, then the directories by name (or by the side's
// keys with SortControl bit 0x2 when a key is not a text); a playlist side without keys is
// left as it is, a browser without keys is sorted by name.
TEST_F(SortTest, SpecialEntriesKeepTheirPlacesInFront) {
    const std::vector<entry_row> listing = {
        {"/m/Zed", "", "", "1", FT_SUB_DIR},
        {"/m/..", "", "", "9", FT_UP_DIR},
        {"/m/alpha", "", "", "5", FT_SUB_DIR},
        {"C:", "", "", "0", FT_DRIVE},
        {"/m/b.mp3", "", "", "3"},
        {"/m/a.mp3", "", "", "7"},
    };
    struct row {
        std::uint32_t mode;
        std::int32_t sort_control;
        std::vector<sort_key> keys;
        std::vector<int> want;
        bool sorted;
    };
    // The size is 1 for Zed, 5 for alpha, 3 for b.mp3 and 7 for a.mp3. Sorting by size therefore
    // gives 4, 5 for the songs in the second and third row, while the directories stay at 2, 0 by
    // name until the bit is set and then become 0, 2. With the name key the bit changes nothing.
    const std::vector<row> rows = {
        {SM_DIRECTORY, 0, {}, {3, 1, 2, 0, 5, 4}, true},
        {SM_DIRECTORY, 0, {sort_key::size}, {3, 1, 2, 0, 4, 5}, true},
        {SM_DIRECTORY, SC_BROWSER_DIRS_BY_KEYS, {sort_key::size}, {3, 1, 0, 2, 4, 5}, true},
        {SM_DIRECTORY, SC_BROWSER_DIRS_BY_KEYS, {sort_key::name}, {3, 1, 2, 0, 5, 4}, true},
        {SM_LIST_OPS, 0, {}, {0, 1, 2, 3, 4, 5}, false},
    };
    for (const row& r : rows) {
        side_clear(left());
        label_.clear();
        left().mode = r.mode;
        put(cfg::SortControl, r.sort_control);
        make(left(), listing, sort_key::size);
        left().first_song = 4;
        set_keys(left(), r.keys);
        // set_keys marks the keys as the side's own even when there are none. Taking the flag away
        // lets the settings apply, and these hold no key either.
        if (r.keys.empty()) left().sort_keys.own = false;
        EXPECT_EQ(side_sort(left()), r.sorted);
        EXPECT_EQ(order(left()), r.want) << r.mode << " " << r.sort_control;
        EXPECT_EQ(left().first_song, 4);
    }
}

// SortControl bit 0x8: the sub-lists in front count as files and are sorted among the songs.
TEST_F(SortTest, SubListsCanSortAmongTheSongs) {
    put(cfg::SortControl, SC_SUBLISTS_AS_FILES);
    left().mode = SM_DIRECTORY;
    make(left(),
         {{"/m/dir", "", "", "", FT_SUB_DIR},
          {"/m/c.m3u", "", "", "", FT_SUB_LIST},
          {"/m/d.mp3"},
          {"/m/a.mp3"}},
         sort_key::none);
    left().first_song = 2;
    set_keys(left(), {sort_key::name});
    ASSERT_TRUE(side_sort(left()));
    EXPECT_EQ(order(left()), (std::vector<int>{0, 3, 1, 2}));
    // c.m3u now belongs to the songs and stands between a.mp3 and d.mp3, so only the directory is
    // left in front and first_song drops from 2 to 1.
    EXPECT_EQ(left().first_song, 1);
}

// Appended entries are sorted among themselves and merged into place, behind equal older ones.
TEST_F(SortTest, AppendedEntriesAreMergedIntoPlace) {
    make(left(), {{"/x/b.mp3"}, {"/x/c.mp3"}, {"/x/d.mp3"}, {"/x/f.mp3"}}, sort_key::none);
    set_keys(left(), {sort_key::name});
    const std::vector<entry_row> added = {{"/x/e.mp3"}, {"/x/a.mp3"}, {"/x/g.mp3"}, {"/x/d.mp3"}};
    // make numbers its rows from 0 again, so the older labels are put aside and the new ones
    // raised by 10. The labels 10 to 13 then stand for e, a, g and the second d.
    std::map<std::uint64_t, int> older = label_;
    label_.clear();
    make(left(), added, sort_key::none);
    for (auto& [identity, n] : label_) n += 10;
    label_.insert(older.begin(), older.end());
    left().cursor = 2;  // "d" of the older ones
    const std::uint64_t cursor_id = left().entries[2].identity;
    // The second argument is the index of the first appended entry; the entries before it are
    // already in order.
    ASSERT_TRUE(side_sort_after_append(left(), 4));
    // The older d with label 2 stays in front of the appended one with label 13. One entry, a.mp3,
    // lands before the cursor, so the cursor moves from index 2 to 3.
    EXPECT_EQ(order(left()), (std::vector<int>{11, 0, 1, 2, 13, 10, 3, 12}));
    EXPECT_EQ(left().entries[static_cast<std::size_t>(left().cursor)].identity, cursor_id);
    // Starting at the end of the list means that nothing was appended, so there is nothing to sort
    // and the result is false.
    EXPECT_FALSE(side_sort_after_append(left(), left().count()));
    // A list without keys keeps the appended entries where they are.
    set_keys(left(), {});
    left().sort_keys.own = false;
    const std::vector<int> kept = order(left());
    EXPECT_FALSE(side_sort_after_append(left(), 2));
    EXPECT_EQ(order(left()), kept);
}

// Long texts that agree for many bytes, several keys with numbers among them, both directions:
// the order is the one the keys' own comparisons give, equal entries in their first order.
TEST_F(SortTest, LongSharedTextsSortAsTheKeysCompare) {
    const std::vector<std::string> parts = {"", "a", "A", "\xC3\xA9", "z", "0", "9", " ", "-"};
    std::mt19937 random(7);
    const auto text = [&](std::size_t length) {
        // The first 48 bytes are the same in all texts, so a comparison that looks only at a short
        // start of the key cannot settle the order.
        std::string t = "The very long common start of every title here, ";
        for (std::size_t i = 0; i < length; ++i) t += parts[random() % parts.size()];
        return t;
    };
    std::vector<entry_row> songs;
    for (int i = 0; i < 600; ++i)
        songs.push_back({"/x/" + std::to_string(random() % 50) + ".mp3", text(random() % 40),
                         text(random() % 3), std::to_string(random() % 4)});
    const std::vector<std::vector<sort_key>> plans = {
        {sort_key::title},
        {sort_key::title, sort_key::track, sort_key::artist},
        {sort_key::artist, sort_key::track, sort_key::title, sort_key::name, sort_key::none},
    };
    for (const auto& keys : plans) {
        for (const bool descending : {false, true}) {
            side_clear(left());
            label_.clear();
            make(left(), songs, sort_key::track);
            // The expected order is worked out on pointers, which leaves the side itself untouched
            // until side_sort runs.
            std::vector<const playlist_entry*> want;
            for (const playlist_entry& e : left().entries) want.push_back(&e);
            // The keys every sort adds: the filetype first, the name and index start last.
            std::array<sort_key, SORT_KEYS_PER_SIDE + 3> all{};
            // Zeroed places would mean the title key, so the unused ones must be filled with no
            // key. The longest plan uses all eight places: filetype, five keys, whole name and
            // index start.
            all.fill(sort_key::none);
            all[0] = sort_key::filetype;
            std::copy(keys.begin(), keys.end(), all.begin() + 1);
            all[keys.size() + 1] = sort_key::whole_name;
            all[keys.size() + 2] = sort_key::index_start;
            std::stable_sort(want.begin(), want.end(),
                             [&](const playlist_entry* a, const playlist_entry* b) {
                                 for (const sort_key k : all)
                                     if (const int c = sort_key_compare(k, *a, *b); c != 0)
                                         return descending ? c > 0 : c < 0;
                                 return false;
                             });
            std::vector<int> want_order;
            // The labels are read out before the side is sorted, because the pointers lead to
            // places in its list and those places hold other entries afterwards.
            for (const playlist_entry* e : want) want_order.push_back(label_.at(e->identity));
            set_keys(left(), keys, descending);
            side_sort(left());
            EXPECT_EQ(order(left()), want_order) << keys.size() << " keys " << descending;
        }
    }
}

// The sort bytes of texts order them as the text comparison does.
TEST(SortTextKey, BytesOrderAsTheComparison) {
    // The list mixes letters that differ only in case, an accent written as one character and as a
    // letter with a combining mark, cut-off and stray bytes, and a text with a zero byte inside.
    // That one is given its length, as it would otherwise end at the zero.
    const std::vector<std::string> texts = {
        "",
        "a",
        "A",
        "ab",
        "aB c",
        "a-b",
        "a_b",
        "Z",
        "zz",
        "0",
        "10",
        "9",
        "~",
        "\xC3\xA9",
        "\xC3\x89",
        "e\xCC\x81",
        "\xC5\x81",
        "\xC5\x82",
        "\xCE\x91",
        "\xCE\xB1",
        "\xD0\x96",
        "\xD0\xB6",
        "\xF0\x9F\x8E\xB5",
        "\xFF",
        "\x80",
        "a\xFF",
        "a\xC3",
        "\xE2\x82",
        std::string("a\0b", 3),
        "\xC3\xBF",
        "\xC5\xB8",
    };
    const auto key = [](const std::string& s) {
        std::string k;
        // The function appends to the text it is given, so each key starts from an empty one.
        sort_text_key_append(s, k);
        return k;
    };
    // memcmp promises only the sign of its result and not its size, so both sides are reduced to
    // -1, 0 or 1 before they are compared.
    const auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    for (const std::string& a : texts) {
        // Each pair is tried both ways round and each text with itself. Texts that compare equal,
        // such as "a" and "A", must therefore give exactly the same bytes.
        for (const std::string& b : texts) {
            const std::string ka = key(a), kb = key(b);
            int c = std::memcmp(ka.data(), kb.data(), std::min(ka.size(), kb.size()));
            // When one key is the start of the other, the shorter one comes first. The empty text
            // relies on this, since no bytes are compared for an empty key.
            if (c == 0) c = ka.size() < kb.size() ? -1 : (ka.size() > kb.size() ? 1 : 0);
            EXPECT_EQ(sign(c), sign(sort_text_compare(a, b))) << a << " / " << b;
        }
    }
}

}  // namespace
}  // namespace korvane::test
