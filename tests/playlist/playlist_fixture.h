/*
 * Builds a fresh player state before each test and gives tests the helpers to fill its sides,
 * start play and step from song to song. SetUp saves seven settings and the runtime flags, zeroes
 * them, creates the sides and seeds the random generator with a fixed number; TearDown puts the
 * saved values back. The helpers build on one another: fill makes the list, make_play_side starts
 * play in front of it, and advance takes the next entry and records it in the random history.
 * Texts reaching the message sink collect in messages_, where lines finds them.
 */
#pragma once
// A player state with sides, and the settings and hooks put back after every test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "core/main_state.h"
#include "sched/messages.h"
#include "sched/timer.h"
#include "playlist/playlist.h"

namespace korvane::test {

struct shown_message {
    int line;
    std::string text;
};

class PlaylistTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = {get(cfg::PlayRandom),  get(cfg::PlayReplay),   get(cfg::PlayControl),
                  get(cfg::Desktopmode), get(cfg::UseCrossfade), get(cfg::MaxFilenames),
                  get(cfg::LoadID3tag)};
        saved_rt_ = runtime_flags.load();
        // The values were read into saved_ above, before this loop zeroes them. TearDown restores
        // them by position, so another setting needs its place in all three lists.
        for (auto* s : {&cfg::PlayRandom, &cfg::PlayReplay, &cfg::PlayControl, &cfg::Desktopmode,
                        &cfg::UseCrossfade, &cfg::MaxFilenames, &cfg::LoadID3tag})
            put(*s, 0);
        runtime_flags.store(0);
        ms_ = std::make_unique<main_state>();
        ms_->current_frame = &ms_->frames[0];
        ms_->frames[0].partner = &ms_->frames[1];
        ms_->frames[1].partner = &ms_->frames[0];
        ms_->playing_entry = std::make_unique<playlist_entry>();
        ASSERT_EQ(sides_create(*ms_), 0);
        set_message_sink([this](int line, std::string_view text) {
            // The text arrives as a view that owns no characters, so it is copied before the call
            // returns.
            messages_.push_back({line, std::string(text)});
        });
        playlist_hooks_get() = playlist_hooks{};
        drive_event_bind(ms_.get());
        random_seed(12345);
    }
    void TearDown() override {
        // The sink holds a pointer to this fixture and the drive events hold one to ms_, so both
        // are detached before the state is destroyed.
        set_message_sink(nullptr);
        playlist_hooks_get() = playlist_hooks{};
        drive_event_bind(nullptr);
        for (auto& s : ms_->sides) random_reset(*s);
        ms_->sides.clear();
        ms_.reset();
        put(cfg::PlayRandom, saved_[0]);
        put(cfg::PlayReplay, saved_[1]);
        put(cfg::PlayControl, saved_[2]);
        put(cfg::Desktopmode, saved_[3]);
        put(cfg::UseCrossfade, saved_[4]);
        put(cfg::MaxFilenames, saved_[5]);
        put(cfg::LoadID3tag, saved_[6]);
        runtime_flags.store(saved_rt_);
    }

    main_state& ms() { return *ms_; }
    playlist_side& left() { return *ms_->sides[0]; }
    playlist_side& right() { return *ms_->sides[1]; }

    // `specials` special entries, then songs named /music/<album>/<k>.mp3 with filetype playable.
    void fill(playlist_side& side, int songs, int specials = 0,
              std::uint32_t filetype = FT_PLAYABLE_MIN, int per_album = 1000000) {
        // With 3 songs and 2 specials the directories get indices 0 and 1 and the songs 2 to 4,
        // with first_song and cursor at 2.
        side_clear(side);
        for (int i = 0; i < specials; ++i) {
            const std::int32_t k = side_append(side);
            ASSERT_GE(k, 0);
            side.entries[static_cast<std::size_t>(k)].filetype = FT_SUB_DIR;
            side_set_tag(side, k, TAG_TITLE, entry_type_label(FT_SUB_DIR));
            side_set_filename(side, k, "/music/dir" + std::to_string(i));
        }
        for (int i = 0; i < songs; ++i) {
            const std::int32_t k = side_append(side);
            ASSERT_GE(k, 0);
            side.entries[static_cast<std::size_t>(k)].filetype = filetype;
            side_set_filename(side, k, song_name(i, per_album));
        }
        side.first_song = specials;
        side.cursor = specials;
    }
    static std::string song_name(int i, int per_album = 1000000) {
        return "/music/album" + std::to_string(i / per_album) + "/" + std::to_string(i) + ".mp3";
    }
    // Plays the list: the selection as the core does it at a song change.
    void make_play_side(playlist_side& side) {
        ms_->play_side = &side;
        ms_->editor_side = &side;
        // The current entry is placed one before the first song, so that a step forward arrives at
        // the first song. Without special entries this index is -1.
        ms_->new_entry = {&side, side.first_song - 1};
        ms_->next_entry = {};
        ms_->step_direction = 1;
        ms_->song_loaded = 1;
    }
    // One song change: choose, take, and (like the core) mark the start.
    std::int32_t advance() {
        // A failed take returns before the history is touched, so -1 never enters it.
        if (!nav_take_next(*ms_)) return -1;
        ms_->song_loaded = 1;
        if (get(cfg::PlayRandom)) random_history_push(*ms_->new_entry.side, ms_->new_entry.index);
        return ms_->new_entry.index;
    }
    std::vector<std::string> lines(int line) const {
        std::vector<std::string> out;
        for (const auto& m : messages_)
            if (m.line == line && !m.text.empty()) out.push_back(m.text);
        return out;
    }

    std::unique_ptr<main_state> ms_;
    std::vector<shown_message> messages_;
    std::vector<std::int32_t> saved_;
    std::uint32_t saved_rt_ = 0;
};

}  // namespace korvane::test
