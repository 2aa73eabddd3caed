// The choice of the next song: steps, skips, jumps, repeat, excluded and unplayable entries,
// jukebox queues and album steps.
#include <map>
#include <set>

#include "playlist_fixture.h"

namespace korvane::test {
namespace {

class NavTest : public PlaylistTest {
  protected:
    void SetUp() override {
        PlaylistTest::SetUp();
        fill(left(), 10, 2);  // songs at indexes 2..11
        make_play_side(left());
    }
    std::int32_t select_from(std::int32_t start, std::int32_t skip) {
        ms().new_entry = {&left(), start};
        ms().next_entry = {};
        ms().song_skip = skip;
        ms().song_loaded = 1;
        ms().step_direction = 0;
        const entry_ref r = nav_select_next(ms());
        return r ? r.index : -1;
    }
};

TEST_F(NavTest, StepsSkipsAndRepeat) {
    struct row {
        std::int32_t start, skip;
        bool repeat;
        std::int32_t expect;
    };
    const row rows[] = {
        {1, 0, false, 2},    // before the first song: the first song
        {5, 0, false, 6},    // next
        {5, -1, false, 4},   // previous
        {5, 3, false, 8},    // numbered skip
        {2, -1, false, -1},  // back from the first song, no repeat
        {2, -1, true, 11},   // back from the first song wraps to the last
        {11, 0, false, -1},  // end of the list
        {11, 0, true, 2},    // list repeat
        {9, 5, false, -1},   // skip 5 from the last-but-two: nothing
        {9, 5, true, 2},     // with repeat: the first song
        {-1, 0, false, 2},   // an index before the array counts as before the first song
        {40, 0, true, 2},    // a stale reference beyond the end is limited to the last entry
    };
    for (const row& r : rows) {
        put(cfg::PlayReplay, r.repeat ? 2 : 0);
        EXPECT_EQ(select_from(r.start, r.skip), r.expect)
            << "start " << r.start << " skip " << r.skip;
        if (r.expect < 0) {
            EXPECT_FALSE(ms().next_entry);
            EXPECT_EQ(ms().step_direction, 0);
        } else {
            EXPECT_EQ(ms().next_entry, (entry_ref{&left(), r.expect}));
        }
    }
}

TEST_F(NavTest, WalksTheListOnceAndStops) {
    std::vector<std::int32_t> played;
    for (std::int32_t i; (i = advance()) >= 0;) {
        played.push_back(i);
        ms().step_direction = 0;  // the core clears the direction after every start
        ASSERT_LT(played.size(), 100u);
    }
    EXPECT_EQ(played, (std::vector<std::int32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(ms().song_loaded, 0);
}

TEST_F(NavTest, RepeatWrapsOnlyAfterASongStarted) {
    put(cfg::PlayReplay, 2);
    EXPECT_EQ(select_from(11, 0), 2);
    EXPECT_EQ(ms().song_loaded, 0);
    // No song started since the wrap: the next wrap does not happen.
    ms().new_entry = {&left(), 11};
    ms().next_entry = {};
    EXPECT_FALSE(nav_select_next(ms()));
}

TEST_F(NavTest, JumpEntryGoesThereAndLeavesRandomMarks) {
    struct row {
        std::int32_t start, jump;
    };
    for (const row& r : {row{5, 9}, row{5, 5}, row{5, 3}, row{1, 11}}) {
        ms().new_entry = {&left(), r.start};
        ms().next_entry = {};
        ms().jump_entry = {&left(), r.jump};
        const entry_ref got = nav_select_next(ms());
        EXPECT_EQ(got.index, r.jump) << r.start << " -> " << r.jump;
        EXPECT_FALSE(ms().jump_entry);
    }
    // In random mode the jump is taken as it is, its marks cleared, and the direction reset.
    put(cfg::PlayRandom, 1);
    random_mark(left(), 7);
    ms().jump_entry = {&left(), 7};
    EXPECT_EQ(nav_select_next(ms()).index, 7);
    EXPECT_EQ(left().entries[7].infobits & EIB_RANDOM_MARKS, 0u);
    EXPECT_EQ(ms().step_direction, 0);
}

TEST_F(NavTest, ExcludedAndSpecialEntriesArePassedOver) {
    left().entries[3].infobits |= EIB_EXCLUDED;
    left().entries[4].infobits |= EIB_EXCLUDED;
    left().entries[5].filetype = FT_PLAYLIST;  // a special entry among the songs
    left().entries[6].filetype = 5;            // known, never played
    EXPECT_EQ(select_from(2, 0), 3);           // the side does not skip excluded entries
    left().state |= SS_SKIP_EXCLUDED;
    EXPECT_EQ(select_from(2, 0), 7);
    EXPECT_EQ(select_from(7, -1), 2);
}

TEST_F(NavTest, CursorFollowsUnlessTheDesktopKeepsIt) {
    left().cursor = 9;
    EXPECT_EQ(select_from(5, 0), 6);
    EXPECT_EQ(left().cursor, 6);
    put(cfg::Desktopmode, 0x2000);
    left().cursor = 9;
    EXPECT_EQ(select_from(5, 0), 6);
    EXPECT_EQ(left().cursor, 9);  // the user's cursor stays
    left().cursor = 5;            // ... unless it stood on the playing song
    EXPECT_EQ(select_from(5, 0), 6);
    EXPECT_EQ(left().cursor, 6);
}

TEST_F(NavTest, TakeNextMovesTheChoice) {
    ms().next_entry = {&left(), 8};
    EXPECT_EQ(nav_take_next(ms()), 1);
    EXPECT_EQ(ms().new_entry.index, 8);
    EXPECT_FALSE(ms().next_entry);
    // A drive that does not advance by itself gets no automatic choice.
    playlist_hooks_get().no_auto_advance = [](const playlist_side&) { return true; };
    EXPECT_EQ(nav_take_next(ms()), 0);
    playlist_hooks_get().no_auto_advance = nullptr;
    EXPECT_EQ(nav_take_next(ms()), 1);
    EXPECT_EQ(ms().new_entry.index, 9);
}

TEST_F(NavTest, SuccessClearsStalePreloadsAndFollowsAClosedFrame) {
    ms().frames[0].buffer_flags = BF_PRELOADED | BF_PRELOAD_TRIED | BF_TYPE_RING;
    ms().frames[1].buffer_flags = BF_PRELOADED | BF_TYPE_RING;
    EXPECT_EQ(select_from(5, 0), 6);
    EXPECT_EQ(ms().frames[0].buffer_flags.load(), static_cast<std::uint32_t>(BF_TYPE_RING));
    EXPECT_EQ(ms().frames[1].buffer_flags.load(), static_cast<std::uint32_t>(BF_TYPE_RING));
    // Nothing is open: the choice is also the entry the core opens next.
    EXPECT_EQ(ms().new_entry.index, 6);
    // With a file open, new_entry stays on the playing song.
    ms().frames[0].file_type = FFT_OPENED;
    EXPECT_EQ(select_from(5, 0), 6);
    EXPECT_EQ(ms().new_entry.index, 5);
}

// The playlist's own record, without a core: it answers as if nothing played, and asks the
// core's hooks, once they are set, at the moments it needs the core.
TEST_F(PlaylistTest, OwnRecordAsksTheCoreOnlyThroughItsHooks) {
    playlist_state ps;
    ASSERT_EQ(sides_create(ps), 0);
    playlist_side& side = *ps.sides[1];
    fill(side, 3);
    ps.play_side = ps.editor_side = &side;
    ps.new_entry = {&side, -1};
    EXPECT_EQ(nav_select_next(ps), (entry_ref{&side, 0}));
    EXPECT_EQ(nav_queue_cursor(ps, side), 0);  // nothing plays: the song is played next
    EXPECT_EQ(ps.jump_entry, (entry_ref{&side, 0}));
    EXPECT_EQ(nav_play_cursor(ps, side), 0);

    bool open = false;
    int chosen = 0, ended = 0, started = 0;
    ps.core.song_open = [&] { return open; };
    ps.core.next_chosen = [&] { ++chosen; };
    ps.core.list_ended = [&] { ++ended; };
    ps.core.start_playing = [&] { ++started; };
    ps.jump_entry = {};
    ps.next_entry = {};
    ps.new_entry = {&side, 0};
    EXPECT_EQ(nav_select_next(ps), (entry_ref{&side, 1}));
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(ps.new_entry, (entry_ref{&side, 1}));  // nothing open: the core opens the choice
    EXPECT_EQ(nav_play_cursor(ps, side), 0);
    EXPECT_EQ(started, 1);
    put(cfg::PlayControl, PC_PLAYING);
    EXPECT_EQ(nav_play_cursor(ps, side), 0);
    EXPECT_EQ(started, 1);  // already playing
    open = true;
    side.cursor = 2;
    EXPECT_EQ(nav_queue_cursor(ps, side), 0);
    EXPECT_EQ(ps.next_entry, (entry_ref{&side, 2}));  // a song plays: queued behind it
    ps.jump_entry = {};
    ps.next_entry = {};
    ps.new_entry = {&side, 2};
    ps.song_loaded = 0;
    EXPECT_FALSE(nav_select_next(ps));
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(chosen, 1);
}

class CheckedNavTest : public NavTest {
  protected:
    void SetUp() override {
        NavTest::SetUp();
        for (auto& e : left().entries)
            if (!e.is_special()) e.filetype = 0;
        runtime_flags.fetch_or(RT_TIMER_DECODES);
        playlist_hooks_get().load_info = [this](playlist_side& side, std::int32_t i) {
            ++calls;
            const auto it = results.find(i);
            const int r = it == results.end() ? 0 : it->second;
            if (r >= 0) side.entries[static_cast<std::size_t>(i)].filetype = FT_PLAYABLE_MIN + 1;
            return r;
        };
    }
    void fail_all(int code = -1) {
        for (std::int32_t i = left().first_song; i <= left().last_index(); ++i) results[i] = code;
    }
    std::map<std::int32_t, int> results;
    int calls = 0;
};

TEST_F(CheckedNavTest, UnplayableFilesAreReportedAndSkipped) {
    results[2] = -1;
    results[3] = -5;
    EXPECT_EQ(select_from(1, 0), 4);
    EXPECT_EQ(lines(MSG_LINE_1), (std::vector<std::string>{"Checking next file ( 1/10)",
                                                           "Checking next file ( 2/10)"}));
    EXPECT_EQ(lines(MSG_TIMED), (std::vector<std::string>{"Couldn't play file: 1.mp3"}));
}

TEST_F(CheckedNavTest, AListWhereNothingPlaysEndsAfterOneRound) {
    fail_all();
    put(cfg::PlayReplay, 2);
    EXPECT_EQ(select_from(6, 0), -1);
    EXPECT_EQ(calls, 10);  // 7..11, wrap, 2..6: every song once
    EXPECT_EQ(lines(MSG_LINE_1).size(), 10u);
    EXPECT_EQ(lines(MSG_LINE_1).back(), "Checking next file ( 5/10)");
    EXPECT_EQ(lines(MSG_TIMED), (std::vector<std::string>{"Couldn't play file: 4.mp3"}));
    EXPECT_EQ(ms().step_direction, 0);
}

TEST_F(CheckedNavTest, RandomRepeatWithNothingPlayableEnds) {
    fail_all();
    put(cfg::PlayReplay, 2);
    put(cfg::PlayRandom, 1);
    EXPECT_EQ(select_from(6, 0), -1);
    EXPECT_EQ(calls, 10);
    const auto shown = lines(MSG_LINE_1);
    const std::set<std::string> checked(shown.begin(), shown.end());
    EXPECT_EQ(checked.size(), 10u);  // each song once, in random order
    // Backward through an empty history ends too.
    calls = 0;
    random_reset(left());
    EXPECT_EQ(select_from(6, -1), -1);
    EXPECT_LE(calls, 10);
}

TEST_F(CheckedNavTest, TheFailureMessageIsCut) {
    side_set_filename(left(), 2, "/music/" + std::string(300, 'n') + ".mp3");
    results[2] = -1;
    EXPECT_EQ(select_from(1, 0), 3);
    const auto shown = lines(MSG_TIMED);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_LE(shown[0].size(), 128u);
    EXPECT_EQ(shown[0].rfind("Couldn't play file: nnn", 0), 0u);
}

TEST_F(CheckedNavTest, LoaderCodesAndEscape) {
    results[2] = -409;  // undecided: taken
    EXPECT_EQ(select_from(1, 0), 2);
    results[2] = -426;  // ESC in the loader
    EXPECT_EQ(select_from(1, 0), -1);
    EXPECT_TRUE(has_bits(cfg::PlayControl, PC_STOP_SEARCH));
    // ESC between candidates.
    fail_all();
    calls = 0;
    playlist_hooks_get().esc_pressed = [] { return true; };
    EXPECT_EQ(select_from(1, 0), -1);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(has_bits(cfg::PlayControl, PC_STOP_SEARCH));
    // A new search clears the abort.
    playlist_hooks_get().esc_pressed = nullptr;
    results.clear();
    EXPECT_EQ(select_from(1, 0), 2);
    EXPECT_FALSE(has_bits(cfg::PlayControl, PC_STOP_SEARCH));
}

TEST_F(CheckedNavTest, WithoutTheTimerThreadOnlyIndexEntriesAreLoaded) {
    runtime_flags.fetch_and(~static_cast<std::uint32_t>(RT_TIMER_DECODES));
    fail_all();
    EXPECT_EQ(select_from(1, 0), 2);  // filetype 0: taken unchecked, the core finds out
    EXPECT_EQ(calls, 0);
    left().entries[2].infobits |= EIB_INDEX_ENTRY;
    EXPECT_EQ(select_from(1, 0), 3);
    EXPECT_EQ(calls, 1);
}

TEST_F(NavTest, JukeboxQueueTakesAndRemoves) {
    playlist_side& queue = right();
    queue.state |= SS_JUKEBOX;
    left().mode |= SM_LIST_OPS;
    ms().editor_side = &left();
    sides_relink(ms());
    ASSERT_EQ(left().other_side, &queue);
    // Enter on the list while the queue plays: the entry joins the queue.
    for (std::int32_t i : {4, 7, 9}) {
        ms().jump_entry = {&left(), i};
        nav_queue_jump(ms(), &left());
        EXPECT_FALSE(ms().jump_entry);
    }
    ASSERT_EQ(queue.count(), 3);
    EXPECT_EQ(queue.entries[1].filename, left().entries[7].filename);
    EXPECT_NE(queue.entries[1].identity, left().entries[7].identity);

    ms().play_side = &queue;
    ms().new_entry = {&queue, -1};
    ms().next_entry = {};
    ASSERT_EQ(nav_take_next_jukebox(ms()), 1);
    std::vector<std::string> order{
        queue.entries[static_cast<std::size_t>(ms().new_entry.index)].filename.str()};
    while (true) {
        ms().song_loaded = 1;
        const int more = nav_take_next_jukebox(ms());
        if (!more) break;
        ASSERT_TRUE(ms().new_entry.get());
        order.push_back(ms().new_entry.get()->filename.str());
        ASSERT_LT(order.size(), 10u);
    }
    EXPECT_EQ(order, (std::vector<std::string>{left().entries[4].filename.str(),
                                               left().entries[7].filename.str(),
                                               left().entries[9].filename.str()}));
    EXPECT_EQ(queue.count(), 0);
}

TEST_F(NavTest, QueueJumpOnlyFromAListBesideAQueue) {
    ms().jump_entry = {&left(), 4};
    nav_queue_jump(ms(), &left());  // the other side is no queue: the jump stays for the selection
    EXPECT_TRUE(ms().jump_entry);
    right().state |= SS_JUKEBOX;
    ms().jump_entry = {&left(), 0};  // a special entry: not among the songs
    nav_queue_jump(ms(), &left());
    EXPECT_TRUE(ms().jump_entry);
    ms().jump_entry = {&left(), 4};  // no list operations: cleared without adding
    nav_queue_jump(ms(), &left());
    EXPECT_FALSE(ms().jump_entry);
    EXPECT_EQ(right().count(), 0);
}

TEST_F(PlaylistTest, AlbumSteps) {
    fill(left(), 10, 2, FT_PLAYABLE_MIN, 3);  // albums of 3 songs: songs 0-2, 3-5, 6-8, 9
    const auto song = [](int s) { return s + 2; };
    struct row {
        int from, step, levels;
        bool wrap;
        std::int32_t expect;
    };
    const row rows[] = {
        {4, 1, 0, false, song(6)},  {4, -1, 0, false, song(0)}, {3, -1, 0, false, song(0)},
        {6, -1, 0, false, song(3)}, {0, -1, 0, false, -1},      {9, 1, 0, false, -1},
        {9, 1, 0, true, song(0)},   {9, -1, 0, false, song(6)}, {4, 1, 2, false, -1},
        {4, 1, 9, false, -1},
    };
    for (const row& r : rows)
        EXPECT_EQ(nav_album_step(left(), song(r.from), r.step, r.levels, r.wrap), r.expect)
            << r.from << " step " << r.step << " levels " << r.levels;
}

}  // namespace
}  // namespace korvane::test
