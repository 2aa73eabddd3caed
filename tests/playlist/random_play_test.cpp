// Random play: cycles without repeats, the history, uniformity and shuffling.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "playlist_fixture.h"

namespace korvane::test {
namespace {

// Pearson's statistic of observed counts against equal expectation.
double chi_square(const std::vector<int>& counts) {
    // For counts 4100, 3900, 4000, 4000 and 4000 the expectation is 4000, and the two deviations
    // of 100 add 2.5 each, giving 5.0. An empty vector would divide by zero.
    double total = 0;
    for (int c : counts) total += c;
    const double expected = total / static_cast<double>(counts.size());
    double x = 0;
    for (int c : counts) x += (c - expected) * (c - expected) / expected;
    return x;
}

TEST_F(PlaylistTest, EveryEntryOncePerCycleOverTenThousand) {
    // The songs lie at indices 3 to 10002. A pick of one of the three directories fails
    // is_song_index, and a song picked twice fails the insertion into the set.
    fill(left(), 10000, 3);
    make_play_side(left());
    put(cfg::PlayRandom, 1);
    std::set<std::int32_t> seen;
    for (int i = 0; i < 10000; ++i) {
        const std::int32_t got = advance();
        ASSERT_TRUE(left().is_song_index(got)) << "pick " << i;
        ASSERT_TRUE(seen.insert(got).second) << "repeated " << got << " at pick " << i;
    }
    EXPECT_EQ(advance(), -1);  // every song played, no list repeat
    // With list repeat a new cycle starts, again visiting everything once.
    put(cfg::PlayReplay, 2);
    // Play starts again in front of the list while all songs still carry the marks of the first
    // cycle, so the next advance has to open a new one. The set is emptied because the same
    // indices are due again.
    make_play_side(left());
    seen.clear();
    for (int i = 0; i < 10000; ++i) {
        const std::int32_t got = advance();
        ASSERT_TRUE(left().is_song_index(got));
        ASSERT_TRUE(seen.insert(got).second) << "repeated " << got << " at pick " << i;
    }
    EXPECT_EQ(seen.size(), 10000u);
}

TEST_F(PlaylistTest, FiveSongsThenANewCycle) {
    fill(left(), 5);
    std::set<std::int32_t> seen;
    // A failed pick would enter the set as -1 and a repeated one would leave it with fewer than
    // five members, so the one comparison below catches both.
    for (int i = 0; i < 5; ++i) seen.insert(random_pick(left()).value_or(-1));
    EXPECT_EQ(seen, (std::set<std::int32_t>{0, 1, 2, 3, 4}));
    // SetUp left PlayReplay at 0, so the used-up cycle is not renewed and the pick comes back
    // empty.
    EXPECT_FALSE(random_pick(left()));
    put(cfg::PlayReplay, 2);
    const auto sixth = random_pick(left());
    ASSERT_TRUE(sixth);
    // The new cycle clears the five old marks and the sixth pick sets one again, which leaves 5 -
    // 1 = 4. That entry has the picked mark alone, because random_pick by itself adds nothing to
    // the history.
    EXPECT_EQ(random_available(left()), 4);
    EXPECT_EQ(left().entries[static_cast<std::size_t>(*sixth)].infobits & EIB_RANDOM_MARKS,
              EIB_RANDOM_PICKED);
}

TEST_F(PlaylistTest, FirstPickIsUniform) {
    fill(left(), 5, 1);
    std::vector<int> counts(5, 0);
    for (std::uint64_t seed = 0; seed < 20000; ++seed) {
        random_seed(seed);
        // Without the reset the song picked under the previous seed would still be marked and
        // could not be drawn, which would skew the counts.
        random_reset(left());
        const auto got = random_pick(left());
        ASSERT_TRUE(got);
        // The single directory has index 0, so songs 1 to 5 map to counters 0 to 4. Each counter
        // is expected to reach 20000 / 5 = 4000.
        ++counts[static_cast<std::size_t>(*got - 1)];
    }
    const double x = chi_square(counts);
    std::printf("first pick counts %d %d %d %d %d, chi-square %.2f\n", counts[0], counts[1],
                counts[2], counts[3], counts[4], x);
    // The seeds are fixed, so the statistic is the same in every run and the limit cannot be
    // passed by chance now and then.
    EXPECT_LT(x, 18.47);  // 4 degrees of freedom, p = 0.001
}

TEST_F(PlaylistTest, ShuffleIsUniformAndReferencesFollow) {
    fill(left(), 4, 1);
    // Where song 0 ends up, over many seeds.
    std::vector<int> counts(4, 0);
    // An identity travels with its entry when the order changes, so it finds song 0 again wherever
    // the shuffle has put it.
    const std::uint64_t id0 = left().entries[1].identity;
    for (std::uint64_t seed = 0; seed < 8000; ++seed) {
        random_seed(seed);
        // The list is not refilled between the seeds: each shuffle works on the order left by the
        // one before. An even shuffle still puts song 0 in each of the four places about 2000
        // times.
        side_shuffle(left());
        for (std::int32_t i = 1; i <= 4; ++i)
            if (left().entries[static_cast<std::size_t>(i)].identity == id0)
                ++counts[static_cast<std::size_t>(i - 1)];
    }
    EXPECT_LT(chi_square(counts), 16.27);               // 3 degrees of freedom, p = 0.001
    EXPECT_EQ(left().entries[0].filetype, FT_SUB_DIR);  // special entries stay in front

    fill(left(), 50, 2);
    make_play_side(left());
    put(cfg::PlayRandom, 1);
    const auto id = [&](std::int32_t i) {
        // The lambda looks the index up at the time of the call, so the same expression serves for
        // the old order and the new one.
        return left().entries[static_cast<std::size_t>(i)].identity;
    };
    left().cursor = 10;
    ms().new_entry = {&left(), 20};
    ms().next_entry = {&left(), 30};
    ms().jump_entry = {&left(), 40};
    random_history_push(left(), 5);
    random_history_push(left(), 6);
    // The history part is written as 6, 5 because random_history_of gives the newest entry first.
    // The order must match that of the vector built after the shuffle.
    const auto before = std::vector<std::uint64_t>{id(10), id(20), id(30), id(40), id(6), id(5)};
    side_shuffle(left());
    const auto hist = random_history_of(left());
    ASSERT_EQ(hist.size(), 2u);
    EXPECT_EQ((std::vector<std::uint64_t>{id(left().cursor), id(ms().new_entry.index),
                                          id(ms().next_entry.index), id(ms().jump_entry.index),
                                          id(hist[0]), id(hist[1])}),
              before);
    std::multiset<std::string> names;
    for (std::int32_t i = 2; i < 52; ++i)
        names.insert(left().entries[static_cast<std::size_t>(i)].filename.str());
    EXPECT_EQ(names.size(), 50u);
    // Fifty different names in the fifty song places show that the shuffle neither lost a song nor
    // doubled one.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 50u);
}

TEST_F(PlaylistTest, ShuffleOnceAtLoad) {
    fill(left(), 30);
    fill(right(), 30);
    const auto names = [](const playlist_side& s) {
        std::vector<std::string> v;
        for (const auto& e : s.entries) v.push_back(e.filename.str());
        return v;
    };
    // Both sides were filled with the same names, so this one copy serves to check the left side
    // as well.
    const auto before = names(right());
    put(cfg::PlayRandom, 2);
    side_list_loaded(left());  // takes no part in list operations: untouched
    EXPECT_EQ(names(left()), before);
    EXPECT_EQ(get(cfg::PlayRandom), 2);
    right().mode |= SM_LIST_OPS;
    // PlayRandom 2 asks for one shuffle at loading. The first load on a side with SM_LIST_OPS
    // carries it out and sets PlayRandom to 0, which is why the second load below leaves the order
    // alone.
    side_list_loaded(right());
    EXPECT_NE(names(right()), before);
    EXPECT_EQ(get(cfg::PlayRandom), 0);
    const auto shuffled = names(right());
    side_list_loaded(right());  // only the first list
    EXPECT_EQ(names(right()), shuffled);
}

TEST_F(PlaylistTest, HistoryGoesBack) {
    fill(left(), 8);
    make_play_side(left());
    put(cfg::PlayRandom, 1);
    std::vector<std::int32_t> played;
    for (int i = 0; i < 4; ++i) {
        played.push_back(advance());
        // make_play_side set the direction to 1 for the first step only; later steps start from a
        // song that is really playing.
        ms().step_direction = 0;
    }
    // Back: the song before the current one, then the one before that.
    ms().song_skip = -1;
    // The history holds played[0] to played[3], the last being the current song. Going back drops
    // played[3] and arrives at played[2], which advance then records again as the newest entry.
    EXPECT_EQ(advance(), played[2]);
    ms().step_direction = 0;
    ms().song_skip = -1;
    EXPECT_EQ(advance(), played[1]);
    // The songs gone back over can be picked again; the rest of the cycle is intact.
    ms().step_direction = 0;
    // Only played[0] and played[1] still carry marks, so 6 of the 8 songs are available; played[2]
    // and played[3] lost theirs on the way back.
    EXPECT_EQ(random_available(left()), 8 - 2);
}

TEST_F(PlaylistTest, PreviousWithEmptyHistoryReturnsTheEntry) {
    fill(left(), 5);
    put(cfg::PlayRandom, 1);
    // random_mark sets the marks without a history entry, so random_previous has nothing to return
    // to. It hands back the index it was given and clears that entry's marks.
    random_mark(left(), 3);
    EXPECT_EQ(random_history_size(), 0u);
    EXPECT_EQ(random_previous(left(), 3), 3);
    EXPECT_EQ(left().entries[3].infobits & EIB_RANDOM_MARKS, 0u);
    // One entry in the history: it is dropped and the given entry returned.
    random_history_push(left(), 1);
    EXPECT_EQ(random_previous(left(), 2), 2);
    EXPECT_EQ(random_history_size(), 0u);
    EXPECT_EQ(left().entries[1].infobits & EIB_RANDOM_MARKS, 0u);
    // The history keeps the last 256.
    fill(left(), 300);
    for (std::int32_t i = 0; i < 300; ++i) random_history_push(left(), i);
    EXPECT_EQ(random_history_size(), RANDOM_HISTORY_SIZE);
    // With room for 256, the pushes of 0 to 43 have fallen out by the end and 299 is the newest.
    EXPECT_EQ(random_history_of(left()).front(), 299);
}

// The index stays in step with appends, removals, sorting and exclusion.
TEST_F(PlaylistTest, IndexFollowsChangesOfTheList) {
    fill(left(), 200, 2);
    put(cfg::PlayRandom, 1);
    std::set<std::uint64_t> picked;
    // Counts by a full scan what random_available should report: songs without a random mark, less
    // the excluded ones when the side skips those.
    const auto brute = [&] {
        std::int32_t n = 0;
        for (std::int32_t i = left().first_song; i < left().count(); ++i) {
            const auto b = left().entries[static_cast<std::size_t>(i)].infobits;
            if (!(b & EIB_RANDOM_MARKS) && !(left().skips_excluded() && (b & EIB_EXCLUDED))) ++n;
        }
        return n;
    };
    const auto pick = [&] {
        const auto got = random_pick(left());
        if (got) {
            // Picks are remembered by identity, because the deletions and the sort below give the
            // entries other indices.
            EXPECT_TRUE(
                picked.insert(left().entries[static_cast<std::size_t>(*got)].identity).second);
        }
        return got.has_value();
    };
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(pick());
    EXPECT_EQ(random_available(left()), brute());
    for (int i = 0; i < 50; ++i) {
        const std::int32_t k = side_append(left());
        side_set_filename(left(), k, "/extra/" + std::to_string(i) + ".ogg");
        left().entries[static_cast<std::size_t>(k)].filetype = FT_PLAYABLE_MIN;
    }
    // Of the 200 songs 50 are picked, and the 50 new ones come unmarked, so both counts should be
    // 200 here.
    EXPECT_EQ(random_available(left()), brute());
    for (int i = 0; i < 20; ++i) {
        const std::int32_t k =
            left().first_song + static_cast<std::int32_t>(
                                    random_below(static_cast<std::uint64_t>(left().song_count())));
        // A deleted song leaves the set too, or the comparison of its size with song_count at the
        // end would count songs that are gone.
        picked.erase(left().entries[static_cast<std::size_t>(k)].identity);
        side_delete_entry(left(), k);
    }
    EXPECT_EQ(random_available(left()), brute());
    side_sort(left(), [](const playlist_entry& a, const playlist_entry& b) {
        return a.filename > b.filename;
    });
    EXPECT_EQ(random_available(left()), brute());
    // The excluded song must be one not picked yet; a picked one would already be in the set and
    // break both checks at the end.
    std::int32_t excluded = left().first_song;
    while (picked.count(left().entries[static_cast<std::size_t>(excluded)].identity)) ++excluded;
    left().entries[static_cast<std::size_t>(excluded)].infobits |= EIB_EXCLUDED;
    left().state |= SS_SKIP_EXCLUDED;
    EXPECT_EQ(random_available(left()), brute());
    // PlayReplay is 0, so the picks run dry and the loop ends. With list repeat a new cycle would
    // begin and the insertion into the set would fail.
    while (pick()) {
    }
    // Everything but the excluded entry was picked exactly once.
    EXPECT_EQ(static_cast<std::int32_t>(picked.size()), left().song_count() - 1);
    EXPECT_EQ(picked.count(left().entries[static_cast<std::size_t>(excluded)].identity), 0u);
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

// Random edits, picks, steps and removals in any order: every reference stays inside its
// side, follows its entry, and the random index agrees with the marks.
TEST_F(PlaylistTest, ReferencesSurviveAnySequenceOfChanges) {
    fill(left(), 40, 2);
    make_play_side(left());
    put(cfg::PlayRandom, 1);
    put(cfg::PlayReplay, 2);
    // The operations have their own generator with a fixed seed, apart from the one the player
    // draws from, so a failing step number can be reached again.
    std::mt19937_64 ops(2024);
    const auto id_at = [&](const entry_ref& r) -> std::uint64_t {
        const playlist_entry* e = r.get();
        return e ? e->identity : 0;
    };
    for (int step = 0; step < 5000; ++step) {
        playlist_side& s = left();
        const auto any_index = [&] {
            return s.count()
                       ? static_cast<std::int32_t>(ops() % static_cast<std::uint64_t>(s.count()))
                       : 0;
        };
        // The identity is read before the operation, since afterwards the index may stand for
        // another entry. It is 0 when no next entry is chosen.
        const std::uint64_t next_id = id_at(ms().next_entry);
        const int op = static_cast<int>(ops() % 9);
        // Set by the operations that may change the chosen next entry: removal, a song change and
        // a new selection. Sorting and shuffling leave it false, because the next entry must live
        // through them.
        bool moves_entries = false;
        switch (op) {
            case 0: {
                const std::int32_t k = side_append(s);
                if (k >= 0) {
                    side_set_filename(s, k, "/n/" + std::to_string(step) + ".mp3");
                    s.entries[static_cast<std::size_t>(k)].filetype = FT_PLAYABLE_MIN;
                }
                break;
            }
            case 1:
                // The index may be that of a directory, so the special entries can disappear
                // during the run. The limit keeps at least three entries in the list.
                if (s.count() > 3) side_delete_entry(s, any_index());
                moves_entries = true;
                break;
            case 2:
                side_sort(s, [](const playlist_entry& a, const playlist_entry& b) {
                    return a.filename < b.filename;
                });
                break;
            case 3:
                side_shuffle(s);
                break;
            case 4:
                ms().song_skip = (ops() % 3 == 0) ? -1 : 0;
                if (advance() >= 0) ms().step_direction = 0;
                // advance sets this only when it succeeds; setting it here as well makes a failed
                // song change leave the same state for the next step.
                ms().song_loaded = 1;
                moves_entries = true;
                break;
            case 5:
                ms().jump_entry = {&s, any_index()};
                break;
            case 6:
                if (s.song_count() > 0)
                    s.entries[static_cast<std::size_t>(s.first_song)].infobits ^= EIB_EXCLUDED;
                // The bit was flipped directly in the entry, so the index of available songs is
                // told that its contents no longer hold.
                random_index_invalidate(s);
                if (ops() % 7 == 0) s.state ^= SS_SKIP_EXCLUDED;
                break;
            case 7:
                nav_select_next(ms());
                moves_entries = true;
                break;
            default:
                // The index can be that of a special entry. The check of the history below allows
                // songs alone, so such a push must leave no trace there.
                random_history_push(s, any_index());
                break;
        }
        // Reordering keeps the chosen next song; only removal and selection may change it.
        if (!moves_entries && next_id) {
            ASSERT_EQ(id_at(ms().next_entry), next_id) << "op " << op << " step " << step;
        }
        for (const entry_ref* r : {&ms().new_entry, &ms().next_entry, &ms().jump_entry}) {
            if (!*r) continue;
            ASSERT_EQ(r->side, &s);
            // -1 is allowed because it is the place before the first song once no special entries
            // are left.
            ASSERT_GE(r->index, -1);
            ASSERT_LT(r->index, s.count());
        }
        if (ms().next_entry) {
            // A next entry must be a song. The jump entry is not held to this, as case 5 may set
            // it on a directory.
            ASSERT_TRUE(ms().next_entry.in_songs()) << "step " << step;
        }
        for (std::int32_t h : random_history_of(s)) {
            ASSERT_TRUE(s.is_song_index(h));
            ASSERT_TRUE(s.entries[static_cast<std::size_t>(h)].infobits & EIB_IN_HISTORY);
        }
        std::int32_t brute = 0;
        for (std::int32_t i = s.first_song; i < s.count(); ++i) {
            const auto b = s.entries[static_cast<std::size_t>(i)].infobits;
            if (!(b & EIB_RANDOM_MARKS) && !(s.skips_excluded() && (b & EIB_EXCLUDED))) ++brute;
        }
        // Compared after every step, so that a change which fails to update the index shows up at
        // the operation that caused it and not at a later pick.
        ASSERT_EQ(random_available(s), brute) << "step " << step;
    }
}

}  // namespace
}  // namespace korvane::test
