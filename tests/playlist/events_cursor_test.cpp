// Drive events reaching the browser sides, and Enter / Ctrl+Enter on an entry.
#include "playlist_fixture.h"

namespace korvane::test {
namespace {

class EventTest : public PlaylistTest {
  protected:
    void SetUp() override {
        PlaylistTest::SetUp();
        fill(left(), 5, 1);
        left().current_path = "/music/album0";
        left().drive = drive();
        make_play_side(left());
        put(cfg::LoadID3tag, 0x20);
    }
    mounted_drive* drive() { return reinterpret_cast<mounted_drive*>(&drive_a_); }
    mounted_drive* other_drive() { return reinterpret_cast<mounted_drive*>(&drive_b_); }
    int send(std::uint32_t ev, std::string_view name, std::int64_t number = 0,
             std::string_view text = {}) {
        return drive_event_receiver(drive(), ev, name, drive_event_arg{number, text});
    }
    int drive_a_ = 0, drive_b_ = 0;
};

TEST_F(EventTest, ListEvents) {
    ms().editor_side = &left();
    EXPECT_EQ(send(DRVEV_LIST_CHANGED, ""), 0);
    EXPECT_TRUE(left().state & SS_RELOAD);
    int reloads = 0;
    playlist_hooks_get().reload_side = [&](playlist_state&, playlist_side& s) {
        EXPECT_EQ(&s, &left());
        return ++reloads;
    };
    EXPECT_EQ(send(DRVEV_RELOAD_LIST, ""), 0);
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(left().state & SS_RELOAD);
    EXPECT_EQ(send(0x1007777, ""), PL_ERR_UNKNOWN_EVENT);
    EXPECT_EQ(drive_event_receiver(other_drive(), DRVEV_LIST_CHANGED, "", {}), PL_ERR_NO_MATCH);
    // No drive given: every browser side.
    EXPECT_EQ(drive_event_receiver(nullptr, DRVEV_RELOAD_LIST, "", {}), 0);
    EXPECT_EQ(reloads, 2);
}

TEST_F(EventTest, AddingEntries) {
    int loads = 0;
    playlist_hooks_get().load_info = [&](playlist_side&, std::int32_t) { return ++loads, 0; };
    EXPECT_EQ(send(DRVEV_ENTRY_ADD, "/elsewhere/x.mp3"), 0);
    EXPECT_EQ(left().entries.back().filename, "/elsewhere/x.mp3");
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(send(DRVEV_ENTRY_ADD_IN_DIR, "/elsewhere/y.mp3"), PL_ERR_NO_MATCH);
    EXPECT_EQ(send(DRVEV_ENTRY_ADD_IN_DIR, "/music/album0/new.mp3"), 0);
    EXPECT_EQ(left().count(), 8);
    left().state |= SS_SUBLIST_OPEN;
    EXPECT_EQ(send(DRVEV_ENTRY_ADD_IN_DIR, "/music/album0/new2.mp3"), PL_ERR_NO_MATCH);
    left().state &= ~static_cast<std::uint32_t>(SS_SUBLIST_OPEN);
    // The playing file comes back into a side that lost it: it becomes new_entry again.
    put(cfg::PlayRandom, 1);
    ms().playing_entry->filename = "/music/album0/playing.mp3";
    ms().new_entry = {&left(), 0};
    EXPECT_EQ(send(DRVEV_ENTRY_ADD, "/music/album0/playing.mp3"), 0);
    EXPECT_EQ(ms().new_entry, (entry_ref{&left(), left().last_index()}));
    EXPECT_EQ(random_history_of(left()), (std::vector<std::int32_t>{left().last_index()}));
    EXPECT_EQ(loads, 2);
}

TEST_F(EventTest, EntryEvents) {
    const std::string name = song_name(2);  // index 3
    EXPECT_EQ(send(DRVEV_ENTRY_SIZE, name, 123456789012), 0);
    EXPECT_EQ(left().entries[3].file_size, 123456789012u);
    EXPECT_EQ(send(DRVEV_ENTRY_RENAME, name, 0, "/music/album0/renamed.mp3"), 0);
    EXPECT_EQ(left().entries[3].filename, "/music/album0/renamed.mp3");
    EXPECT_EQ(send(DRVEV_ENTRY_SIZE, name, 1), PL_ERR_NO_MATCH);
    EXPECT_EQ(send(DRVEV_TAG_BASE + 1u, "/music/album0/renamed.mp3", 0, "Someone"), 0);
    EXPECT_EQ(left().entries[3].tags[TAG_ARTIST], "Someone");
    put(cfg::LoadID3tag, 0);
    EXPECT_EQ(send(DRVEV_TAG_BASE + 1u, "/music/album0/renamed.mp3", 0, "Other"), 0);
    EXPECT_EQ(left().entries[3].tags[TAG_ARTIST], "Someone");
    // A stream title never replaces a special entry's label.
    put(cfg::LoadID3tag, 0x20);
    EXPECT_EQ(send(DRVEV_TAG_BASE, "/music/dir0", 0, "Now playing"),
              PL_ERR_NO_MATCH);  // not among the songs
    left().first_song = 0;
    EXPECT_EQ(send(DRVEV_TAG_BASE, "/music/dir0", 0, "Now playing"), 0);
    EXPECT_EQ(left().entries[0].tags[TAG_TITLE], "<SUB-DIR>");
    left().first_song = 1;
    // Length and position of the playing file go to the core.
    std::uint32_t length = 0, position = 0;
    playlist_hooks_get().set_playing_length = [&](playlist_state&, std::uint32_t ms) {
        length = ms;
    };
    playlist_hooks_get().set_playing_position = [&](playlist_state&, std::uint32_t ms) {
        position = ms;
    };
    ms().new_entry = {&left(), 2};
    ms().playing_entry->filename = song_name(1);
    EXPECT_EQ(send(DRVEV_ENTRY_LENGTH, song_name(1), 245000), 0);
    EXPECT_EQ(left().entries[2].play_time, 245000u);
    EXPECT_EQ(ms().playing_entry->play_time, 245000u);
    EXPECT_EQ(length, 245000u);
    EXPECT_EQ(send(DRVEV_ENTRY_POSITION, song_name(1), 1000), 0);
    EXPECT_EQ(position, 1000u);
    EXPECT_EQ(send(DRVEV_ENTRY_LENGTH, song_name(3), 5000), 0);  // not the playing file
    EXPECT_EQ(length, 245000u);
    // Removal, also of the playing entry's place.
    EXPECT_EQ(send(DRVEV_ENTRY_REMOVE, song_name(1)), 0);
    EXPECT_EQ(left().count(), 5);
    EXPECT_EQ(ms().new_entry.index, 0);
    // Only the core's record matches: it is updated.
    EXPECT_EQ(send(DRVEV_ENTRY_SIZE, song_name(1), 77), 0);
    EXPECT_EQ(ms().playing_entry->file_size, 77u);
}

class CursorTest : public PlaylistTest {
  protected:
    void SetUp() override {
        PlaylistTest::SetUp();
        fill(left(), 6, 1);
        fill(right(), 6, 1);
        make_play_side(left());
        put(cfg::PlayControl, 0);
    }
};

TEST_F(CursorTest, EnterPlaysTheCursorEntry) {
    put(cfg::PlayRandom, 1);
    random_mark(right(), 3);
    right().cursor = 4;
    EXPECT_EQ(nav_play_cursor(ms(), right()), 0);
    EXPECT_EQ(ms().play_side, &right());
    EXPECT_EQ(ms().new_entry, (entry_ref{&right(), 4}));
    EXPECT_EQ(ms().jump_entry, (entry_ref{&right(), 4}));
    EXPECT_EQ(right().entries[3].infobits & EIB_RANDOM_MARKS, 0u);  // random play starts over
    EXPECT_TRUE(has_bits(cfg::PlayControl, PC_START_OUTPUT));       // the player was stopped
    EXPECT_EQ(ms().change_request.load(), CR_SEARCHING);
    // The selection then takes the jump.
    EXPECT_EQ(nav_select_next(ms()).index, 4);

    // With crossfading the new side starts before its first song.
    put(cfg::UseCrossfade, 1);
    left().cursor = 2;
    EXPECT_EQ(nav_play_cursor(ms(), left()), 0);
    EXPECT_EQ(ms().new_entry, (entry_ref{&left(), 0}));
    EXPECT_EQ(nav_select_next(ms()).index, 2);
}

TEST_F(CursorTest, EnterOnSpecialAndBesideAQueue) {
    int opened = -1;
    playlist_hooks_get().open_special = [&](playlist_state&, playlist_side&, std::int32_t i) {
        return opened = i, 0;
    };
    right().cursor = 0;
    EXPECT_EQ(nav_play_cursor(ms(), right()), 0);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(ms().play_side, &left());
    // A list beside a playing queue: the entry waits in the queue.
    right().state |= SS_JUKEBOX;
    side_clear(right());
    ms().play_side = &right();
    ms().new_entry = {&right(), -1};
    left().mode |= SM_LIST_OPS;
    left().cursor = 3;
    EXPECT_EQ(nav_play_cursor(ms(), left()), 0);
    EXPECT_EQ(ms().play_side, &right());
    nav_queue_jump(ms(), &left());
    ASSERT_EQ(right().count(), 1);
    EXPECT_EQ(right().entries[0].filename, left().entries[3].filename);
}

TEST_F(CursorTest, CtrlEnterChoosesTheNextSong) {
    put(cfg::PlayRandom, 1);
    ms().frames[0].file_type = FFT_OPENED;  // something plays
    ms().new_entry = {&left(), 2};
    left().cursor = 5;
    EXPECT_EQ(nav_queue_cursor(ms(), left()), 0);
    EXPECT_EQ(ms().next_entry, (entry_ref{&left(), 5}));
    EXPECT_EQ(left().entries[5].infobits & EIB_RANDOM_PICKED,
              static_cast<std::uint32_t>(EIB_RANDOM_PICKED));
    // Again on the same entry: the choice is taken back.
    EXPECT_EQ(nav_queue_cursor(ms(), left()), 0);
    EXPECT_FALSE(ms().next_entry);
    EXPECT_EQ(left().entries[5].infobits & EIB_RANDOM_MARKS, 0u);
    // On another side: it becomes the play side, the playing song is found in it.
    ms().playing_entry->filename = song_name(1);
    right().cursor = 4;
    EXPECT_EQ(nav_queue_cursor(ms(), right()), 0);
    EXPECT_EQ(ms().play_side, &right());
    EXPECT_EQ(ms().new_entry, (entry_ref{&right(), 2}));
    EXPECT_EQ(ms().next_entry, (entry_ref{&right(), 4}));
    // Stopped: the entry becomes the jump.
    ms().frames[0].file_type = 0;
    ms().next_entry = {};
    right().cursor = 6;
    EXPECT_EQ(nav_queue_cursor(ms(), right()), 0);
    EXPECT_EQ(ms().jump_entry, (entry_ref{&right(), 6}));
}

}  // namespace
}  // namespace korvane::test
