// Entry storage: growth, fixed limits and pools, texts, removal with its reference fix-ups,
// sorting, labels, and the panels' tabs.
#include "playlist_fixture.h"

namespace korvane::test {
namespace {

// Drives a side's entry array through its free functions and checks what happens to the state that
// points into it. Holders such as the new, next and jump entries name a side plus an index, so
// growth can leave them alone, while deletion and sorting have to renumber them together with the
// cursor and the random history. The size setting picks between growing storage and a fixed number
// of entries with shared text pools; tabs can be added only with the growing kind.
TEST_F(PlaylistTest, DynamicSideGrowsAndReferencesStay) {
    playlist_side& s = left();
    const auto grow_to = [&](std::int32_t n) {
        while (s.count() < n) {
            const std::int32_t k = side_append(s);
            // A failed ASSERT leaves the lambda, not the test, which is enough to end the loop on
            // a wrong index.
            ASSERT_EQ(k, s.count() - 1);
            side_set_filename(s, k, song_name(k));
        }
    };
    grow_to(1);
    EXPECT_EQ(s.capacity, 3000);
    EXPECT_EQ(s.entries[0].infobits, static_cast<std::uint32_t>(EIB_DYNAMIC));
    grow_to(3000);
    make_play_side(s);
    s.cursor = 1234;
    ms().next_entry = {&s, 2999};
    ms().new_entry = {&s, 17};
    // Identities are noted before the growth, so the checks below can tell the same entry from
    // another one that happens to sit at its index.
    const std::uint64_t ids[] = {s.entries[1234].identity, s.entries[2999].identity,
                                 s.entries[17].identity};
    grow_to(3001);
    // A full array grows to twice its size plus 3000: 3000 becomes 9000, and the 9001st entry
    // makes it 21000.
    EXPECT_EQ(s.capacity, 2 * 3000 + 3000);
    grow_to(9001);
    EXPECT_EQ(s.capacity, 2 * 9000 + 3000);
    EXPECT_EQ(s.entries[static_cast<std::size_t>(s.cursor)].identity, ids[0]);
    EXPECT_EQ(ms().next_entry.get()->identity, ids[1]);
    EXPECT_EQ(ms().new_entry.get()->filename, song_name(17));
    EXPECT_EQ(ms().new_entry.get()->identity, ids[2]);
    // Clearing a big side gives its memory back.
    side_clear(s);
    EXPECT_EQ(s.capacity, 0);
    EXPECT_EQ(s.last_index(), -1);
    EXPECT_EQ(ms().new_entry, (entry_ref{&s, -1}));
    EXPECT_FALSE(ms().next_entry);
}

TEST_F(PlaylistTest, FixedSideLimitsEntriesAndPools) {
    playlist_side& s = left();
    side_init_storage(s, 4);
    for (int i = 0; i < 4; ++i) {
        playlist_entry* e = side_new_entry(s);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->infobits, 0u);
    }
    EXPECT_EQ(side_new_entry(s), nullptr);
    EXPECT_EQ(side_append(s), PL_ERR_NOMEM);
    // Names: cut to 899 bytes; the pool (4 x 256 bytes) runs out.
    const std::string long_name(2000, 'a');
    // 899 of the pool's 1024 bytes are now taken, so a second name of that length cannot fit, and
    // the refused entry is left with an empty name.
    EXPECT_EQ(side_set_filename(s, 0, long_name), 899);
    EXPECT_EQ(side_set_filename(s, 1, long_name), PL_ERR_NOMEM);
    EXPECT_TRUE(s.entries[1].filename.empty());
    EXPECT_EQ(side_set_filename(s, 0, "short"), 5);  // the old name is freed first
    EXPECT_EQ(side_set_filename(s, 1, std::string(500, 'b')), 500);
    // Tags: at most 511 bytes each in fixed storage; 2048 bytes of pool.
    EXPECT_EQ(side_set_tag(s, 0, TAG_TITLE, std::string(800, 't')), 511);
    EXPECT_EQ(side_set_tag(s, 0, TAG_ARTIST, "abcdef", 3), 3);
    EXPECT_EQ(s.entries[0].tags[TAG_ARTIST], "abc");
    EXPECT_EQ(side_set_tag(s, 1, TAG_TITLE, std::string(511, 'x')), 511);
    EXPECT_EQ(side_set_tag(s, 2, TAG_TITLE, std::string(511, 'x')), 511);
    // The five lengths add up to only 511 + 3 + 3 x 511 = 2047, so the refusal shows that a text
    // costs more than its length; with one extra byte each it would be 2052, over the 2048.
    EXPECT_EQ(side_set_tag(s, 3, TAG_TITLE, std::string(511, 'x')), PL_ERR_NOMEM);
    side_free_tags(s, 0);
    EXPECT_EQ(side_set_tag(s, 3, TAG_TITLE, std::string(511, 'x')), 511);
    // Deleting gives a slot and its texts back.
    EXPECT_EQ(side_delete_entry(s, 1), 0);
    EXPECT_NE(side_new_entry(s), nullptr);
    // Fits only because the deletion returned the 500 bytes: 5 + 600 stays under 1024, while 5 +
    // 500 + 600 would not.
    EXPECT_EQ(side_set_filename(s, 3, std::string(600, 'c')), 600);
}

TEST_F(PlaylistTest, SidesFollowTheStorageSetting) {
    put(cfg::MaxFilenames, 3);
    // The setting takes effect on the sides when they are created, so each change here is followed
    // by a new sides_create.
    ASSERT_EQ(sides_create(ms()), 0);
    for (auto& s : ms().sides) {
        EXPECT_TRUE(s->fixed_storage());
        EXPECT_EQ(side_new_entry(*s)->infobits, 0u);
        side_new_entry(*s);
        side_new_entry(*s);
        EXPECT_EQ(side_new_entry(*s), nullptr);
    }
    // Zero selects growing storage, whose entries carry EIB_DYNAMIC; entries of fixed storage
    // start with no bits set.
    put(cfg::MaxFilenames, 0);
    ASSERT_EQ(sides_create(ms()), 0);
    EXPECT_FALSE(left().fixed_storage());
    EXPECT_EQ(side_new_entry(left())->infobits, static_cast<std::uint32_t>(EIB_DYNAMIC));
}

TEST_F(PlaylistTest, TextsAndBadArguments) {
    playlist_side& s = left();
    const std::int32_t k = side_append(s);
    // An empty name is valid: 0 is the stored length, while errors have their own codes.
    EXPECT_EQ(side_set_filename(s, k, ""), 0);
    EXPECT_EQ(side_set_filename(s, 5, "x"), PL_ERR_BADARG);
    EXPECT_EQ(side_set_filename(s, -1, "x"), PL_ERR_BADARG);
    EXPECT_EQ(side_set_tag(s, k, 7, "x"), PL_ERR_BADARG);
    EXPECT_EQ(side_set_tag(s, k, -1, "x"), PL_ERR_BADARG);
    EXPECT_EQ(side_delete_entry(s, 3), PL_ERR_BADARG);
    // Dynamic tags keep up to 1023 bytes; a cut never splits a UTF-8 character.
    EXPECT_EQ(side_set_tag(s, k, TAG_COMMENT, std::string(3000, 'z')), 1023);
    std::string umlauts;
    // Each character takes two bytes, 1200 in all. Both limits are odd, so a cut at 1023 or 899
    // would fall inside a character and has to step back to 1022 or 898.
    for (int i = 0; i < 600; ++i) umlauts += "\xC3\xA4";
    EXPECT_EQ(side_set_tag(s, k, TAG_COMMENT, umlauts), 1022);
    EXPECT_EQ(side_set_filename(s, k, umlauts), 898);
}

TEST_F(PlaylistTest, DeletingTheOnlyEntryLeavesAnEmptySide) {
    playlist_side& s = left();
    side_append(s);
    EXPECT_EQ(side_delete_entry(s, 0), 0);
    EXPECT_EQ(s.count(), 0);
    EXPECT_EQ(s.last_index(), -1);
    // On an empty side the cursor rests at 0 although last_index() is -1, so a cursor must be
    // checked against the count before it is used as an index.
    EXPECT_EQ(s.cursor, 0);
}

TEST_F(PlaylistTest, RemovalFixesTheCoresReferences) {
    struct row {
        std::int32_t remove, new_entry, next_entry;  // -9: none
        std::int32_t want_new, want_next;
    };
    // Songs at 1..6 behind one special entry.
    const row rows[] = {
        {3, 2, 5, 2, 4},    // next behind: moves back
        {3, 5, -9, 4, -9},  // new behind: moves back
        {3, 3, -9, 0, 3},   // new removed: before the first song, the follower is next
        {1, 1, -9, 0, -9},  // the first song removed: no next chosen here
        {6, 6, -9, 0, 5},   // the last removed: the new last is next
        {3, 3, 4, 0, 3},    // new removed, next kept (moved back)
        {4, 2, 6, 2, 5},    // next on the last entry: limited to the new last
        {0, 3, 4, 2, 3},    // a special entry removed: everything moves, first song too
    };
    for (const row& r : rows) {
        // Every row starts from a fresh side with indexes 0 to 6, because the deletion of the row
        // before has shifted them.
        fill(left(), 6, 1);
        make_play_side(left());
        ms().new_entry = {&left(), r.new_entry};
        ms().next_entry = r.next_entry == -9 ? entry_ref{} : entry_ref{&left(), r.next_entry};
        left().cursor = 5;
        ASSERT_EQ(side_delete_entry(left(), r.remove), 0);
        EXPECT_EQ(ms().new_entry.index, r.want_new) << "remove " << r.remove;
        if (r.want_next == -9)
            EXPECT_FALSE(ms().next_entry) << "remove " << r.remove;
        else
            EXPECT_EQ(ms().next_entry, (entry_ref{&left(), r.want_next})) << "remove " << r.remove;
        // The cursor follows its entry: removing anything before index 5 moves it to 4, removing
        // index 6 leaves it.
        EXPECT_EQ(left().cursor, r.remove < 5 ? 4 : 5);
        EXPECT_TRUE(left().state & SS_CHANGED);
    }
    // A next entry before the first song is cleared.
    fill(left(), 2, 1);
    make_play_side(left());
    ms().next_entry = {&left(), 1};
    // After both deletions only the special entry at index 0 is left, so there is no song that
    // next could name.
    side_delete_entry(left(), 1);
    side_delete_entry(left(), 1);
    EXPECT_FALSE(ms().next_entry);
}

TEST_F(PlaylistTest, RemovalFixesJumpAndHistory) {
    fill(left(), 10);
    make_play_side(left());
    put(cfg::PlayRandom, 1);
    for (std::int32_t i : {2, 5, 8}) random_history_push(left(), i);
    ms().jump_entry = {&left(), 7};
    side_delete_entry(left(), 5);
    // The history reads newest first. The removed 5 drops out, 8 moves down to 7, and 2 lies
    // before the gap and keeps its number.
    EXPECT_EQ(random_history_of(left()), (std::vector<std::int32_t>{7, 2}));
    EXPECT_EQ(ms().jump_entry.index, 6);
    EXPECT_EQ(ms().jump_entry.get()->filename, song_name(7));
    // Index 6 is now the jump target itself. Its reference is cleared and does not pass to the
    // follower.
    side_delete_entry(left(), 6);
    EXPECT_FALSE(ms().jump_entry);
}

TEST_F(PlaylistTest, SortingMovesReferencesWithTheirEntries) {
    fill(left(), 20, 2);
    make_play_side(left());
    put(cfg::PlayRandom, 1);
    random_history_push(left(), 3);
    random_history_push(left(), 9);
    ms().new_entry = {&left(), 4};
    ms().next_entry = {&left(), 12};
    left().cursor = 7;
    const auto name = [&](std::int32_t i) {
        return left().entries[static_cast<std::size_t>(i)].filename.str();
    };
    // Names are copied before the sort and looked up again through the moved indexes afterwards.
    // The history gives the newest first, hence 9 before 3.
    const std::vector<std::string> before{name(4), name(12), name(7), name(9), name(3)};
    side_sort(left(), [](const playlist_entry& a, const playlist_entry& b) {
        return a.filename > b.filename;
    });
    const auto h = random_history_of(left());
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ((std::vector<std::string>{name(ms().new_entry.index), name(ms().next_entry.index),
                                        name(left().cursor), name(h[0]), name(h[1])}),
              before);
    // The two special entries stay in front whatever the comparison says, so the descending songs
    // fill indexes 2 to 21.
    EXPECT_EQ(left().entries[0].filetype, FT_SUB_DIR);
    EXPECT_GT(name(2), name(21));
}

TEST(EntryLabels, SpecialEntries) {
    const std::pair<std::uint32_t, std::string_view> rows[] = {
        {0x10000004, "<DRIVE>"},   {0x10000009, "<UP--DIR>"},
        {0x1000000A, "<SUB-DIR>"}, {0x10000010, "[playlist]"},
        {0x10000011, "[up-list]"}, {0x10000012, "[sub-list]"},
        {0x20000000, ""},          {0, ""},
        {0x10000005, ""},
    };
    // Types without a label give an empty text, not an error. A failure prints the type in hex to
    // match the table.
    for (const auto& [type, label] : rows)
        EXPECT_EQ(entry_type_label(type), label) << std::hex << type;
}

TEST_F(PlaylistTest, PanelsAndTabs) {
    playlist_side* L = &left();
    playlist_side* R = &right();
    EXPECT_EQ(ms().side_count, 2);
    EXPECT_EQ(L->mode, static_cast<std::uint32_t>(SM_DIRECTORY));
    EXPECT_EQ(L->other_side, R);
    EXPECT_EQ(R->other_side, L);
    EXPECT_EQ(ms().editor_side, L);
    playlist_side* l2 = tab_add(ms(), 0);
    playlist_side* r2 = tab_add(ms(), 1);
    ASSERT_TRUE(l2 && r2);
    EXPECT_EQ(ms().side_count, 4);
    EXPECT_EQ(ms().sides[1].get(), l2);  // left tabs first
    EXPECT_EQ(l2->panel, 0);
    EXPECT_EQ(l2->tab, 1);
    EXPECT_EQ(r2->panel, 1);
    EXPECT_EQ(r2->tab, 1);
    EXPECT_EQ(panel_select_tab(ms(), 1, 1), 0);
    // Selecting a tab re-points other_side for both tabs of the opposite panel, the hidden one
    // included.
    EXPECT_EQ(L->other_side, r2);
    EXPECT_EQ(l2->other_side, r2);
    // Index -1 asks for the panel's current tab; 2 is past the last of its two tabs.
    EXPECT_EQ(side_get(ms(), 1, -1), r2);
    EXPECT_EQ(side_get(ms(), 1, 2), nullptr);
    // With the left panel active, -1 switches to the other panel and lands on its current tab.
    panel_activate(ms(), -1);
    EXPECT_EQ(ms().editor_side, r2);
    // Stepping wraps around: from tab 1 to tab 0, then back to tab 1.
    panel_next_tab(ms());
    EXPECT_EQ(ms().editor_side, R);
    panel_next_tab(ms());
    EXPECT_EQ(ms().editor_side, r2);
    // Closing the playing tab hands playing over to the panel's current tab.
    ms().play_side = r2;
    ms().new_entry = {r2, -1};
    // r2 must not be used after this call, so playing, the new entry and the left tabs' other_side
    // all have to move to R.
    EXPECT_EQ(tab_close(ms(), 1, 1), 0);
    EXPECT_EQ(ms().play_side, R);
    EXPECT_EQ(ms().new_entry.side, R);
    EXPECT_EQ(L->other_side, R);
    EXPECT_EQ(tab_close(ms(), 1, 0), PL_ERR_BADARG);  // a panel keeps one tab
    // Fixed storage has no tabs.
    put(cfg::MaxFilenames, 100);
    EXPECT_EQ(tab_add(ms(), 0), nullptr);
    // The left panel still has two tabs, so this refusal comes from the storage setting and not
    // from the rule about the last tab.
    EXPECT_EQ(tab_close(ms(), 0, 1), PL_ERR_BADARG);
}

}  // namespace
}  // namespace korvane::test
