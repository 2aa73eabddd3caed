// The keyboard control against a main_state in a known state: every key function of the parts
// that exist changes what it names; the poll collapses piled-up repeats and plays macros; song
// number entry, the quick search, the held mute, fastlists, the exit question and the mouse.
#include "display/key_dispatch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/device_sections.h"
#include "config/ini_file.h"
#include "config/key_table.h"
#include "config/settings.h"
#include "app/lifecycle.h"
#include "core/main_state.h"
#include "sched/messages.h"
#include "sched/timer.h"
#include "display/console.h"
#include "display/console_keys.h"
#include "display/dialog.h"
#include "display/display.h"
#include "input/input.h"
#include "mixer/mixer.h"
#include "output/output.h"
#include "platform/clock.h"
#include "playlist/playlist.h"
#include "playlist/sort.h"

namespace korvane {
namespace {

std::uint16_t code(std::string_view function) {
    return key_code_of(function);
}

class KeyControl : public ::testing::Test {
  protected:
    void SetUp() override {
        for (setting_int* s :
             {&cfg::Displaymode,   &cfg::Desktopmode,   &cfg::TimeMode,    &cfg::SoundVolume,
              &cfg::Balance,       &cfg::Surround,      &cfg::Speed,       &cfg::SoundcardBass,
              &cfg::SoundcardTrbl, &cfg::PlayRandom,    &cfg::PlayReplay,  &cfg::PlayControl,
              &cfg::UseCrossfade,  &cfg::CFtype,        &cfg::Swapchan,    &cfg::AutoVolume,
              &cfg::ProgramCntrl,  &cfg::PlayListCntrl, &cfg::EditorBegin, &cfg::Intsoundcfg,
              &cfg::StartTime,     &cfg::CountTime,     &mixer_mute_state, &mixer_loudness,
              &mixer_speedseek})
            saved_.push_back({s, get(*s)});
        put(cfg::Displaymode, DM_TIME | DM_TITLE | DM_FULL_SCREEN | DM_PANEL);
        put(cfg::Desktopmode, DK_POSITION_BAR | DK_BOTTOM_BAR | DK_SIDE_BY_SIDE);
        put(cfg::TimeMode, 0);
        put(cfg::PlayRandom, 0);
        put(cfg::PlayReplay, 0);
        put(cfg::PlayControl, 0);
        put(cfg::UseCrossfade, 0);
        put(cfg::CFtype, 1);
        put(cfg::ProgramCntrl, 0);
        put(cfg::PlayListCntrl, 0);
        put(cfg::Intsoundcfg, 0);
        for (const char* fn : {"MIX_VOLUME", "MIX_BALANCE", "MIX_SURROUND", "MIX_SPEED",
                               "MIX_TONE_BASS", "MIX_TONE_TREBLE", "MIX_SWAPCHAN", "MIX_AUTOVOLUME",
                               "MIX_TONE_LOUDNESS", "MIX_MUTE", "MIX_SPEEDSEEK"})
            mixer_set_by_name(nullptr, fn, MXS_DEFAULT, 0);
        key_table_reset();
        keyboard_reset();
        devices_reset();
        while (key_pending()) key_get();
        console_mouse() = mouse_state{};
        set_message_sink([this](int line, std::string_view text) {
            messages_.push_back(std::to_string(line) + ":" + std::string(text));
        });
        display_reset();
        console_state& c = the_console();
        c.columns = 80;
        c.rows = 25;
        c.screen.resize(80, 25);
        ms_ = std::make_unique<main_state>();
        main_state_wire(*ms_, cf_, &out_);
        ASSERT_EQ(sides_create(*ms_), 0);
        playlist_side& list = *ms_->sides[1];
        for (int i = 0; i < 3; ++i)
            add(list,
                "/music/album" + std::to_string(i / 2) + "/song" + std::to_string(i) + ".flac");
        ms_->play_side = &list;
        ms_->editor_side = &list;
        ms_->new_entry = {&list, 1};
        playing(1000, 40000);
        take_refresh_requests();
    }
    void TearDown() override {
        set_message_sink({});
        dialog_close_all();
        display_close();
        the_console().full_screen = false;
        display_reset();
        runtime_flags.store(0);
        take_refresh_requests();
        key_table_reset();
        keyboard_reset();
        devices_reset();
        while (key_pending()) key_get();
        for (auto& [s, v] : saved_) put(*s, v);
    }
    static void add(playlist_side& s, const std::string& name, const std::string& artist = "",
                    const std::string& title = "") {
        const std::int32_t i = side_append(s);
        ASSERT_GE(i, 0);
        side_set_filename(s, i, name);
        if (!artist.empty()) side_set_tag(s, i, TAG_ARTIST, artist);
        if (!title.empty()) side_set_tag(s, i, TAG_TITLE, title);
        s.at(i)->filetype = FT_PLAYABLE_MIN;
        s.at(i)->play_time = 60000;
    }
    // An opened, decodable song at `frame` of `frames`.
    void playing(std::uint32_t frame, std::uint32_t frames) {
        play_frame& f = *ms_->current_frame;
        f.file_type = FFT_OPENED;
        f.frame_num = frame;
        f.all_frames = frames;
        f.index_start = 0;
        f.index_len = frames;
        f.time_sec = frames / 38;
        f.side = ms_->sides[1].get();
        f.entry = 1;
        if (!f.infile) f.infile = std::make_unique<input_info>();
        f.infile->length_ms = frames / 38 * 1000;
    }
    void poll() { key_poll(*ms_); }
    bool saw_message(std::string_view text) const {
        for (const std::string& m : messages_)
            if (m.find(text) != std::string::npos) return true;
        return false;
    }

    struct saved_setting {
        setting_int* s;
        std::int32_t v;
    };
    std::vector<saved_setting> saved_;
    std::vector<std::string> messages_;
    crossfade_settings cf_;
    output_info out_;
    std::unique_ptr<main_state> ms_;
};

// Each function, pressed once from the known state, changes what it names to the value given.
TEST_F(KeyControl, EveryBuiltFunctionChangesWhatItNames) {
    using observe = std::function<std::int64_t(main_state&)>;
    const observe volume = [](main_state&) { return get(cfg::SoundVolume); };
    const observe balance = [](main_state&) { return get(cfg::Balance); };
    const observe surround = [](main_state&) { return get(cfg::Surround); };
    const observe speed = [](main_state&) { return get(cfg::Speed); };
    const observe bass = [](main_state&) { return get(cfg::SoundcardBass); };
    const observe treble = [](main_state&) { return get(cfg::SoundcardTrbl); };
    const observe seek = [](main_state& m) { return m.seek_step.load(); };
    const observe target = [](main_state& m) { return m.seek_target.load(); };
    const observe skip = [](main_state& m) { return m.song_skip.load(); };
    const observe control = [](main_state&) { return get(cfg::PlayControl); };
    const observe running = [](main_state& m) { return m.output->running() ? 1 : 0; };
    struct row {
        const char* function;
        observe what;
        std::int64_t after;
    } rows[] = {
        {"KeyVolumeUp1", volume, 106},
        {"KeyVolumeUp2", volume, 106},
        {"KeyVolumeDown1", volume, 94},
        {"KeyVolumeDown2", volume, 94},
        {"KeyVolBalanceL", balance, -3},
        {"KeyVolBalanceR", balance, 3},
        {"KeySurroundUp", surround, 110},
        {"KeySurroundDown", surround, 90},
        {"KeySpeedUp", speed, 101},
        {"KeySpeedDown", speed, 99},
        {"KeyBassUp", bass, 106},
        {"KeyBassDown", bass, 94},
        {"KeyTrebleUp", treble, 106},
        {"KeyTrebleDown", treble, 94},
        {"KeyLoudness", [](main_state&) { return get(mixer_loudness); }, 1},
        {"KeySwapchan1", [](main_state&) { return get(cfg::Swapchan); }, 1},
        {"KeyAutoVolume2", [](main_state&) { return get(cfg::AutoVolume); }, 1},
        {"KeyPlayMuteSw", [](main_state&) { return get(mixer_mute_state); }, MUTE_HELD},
        {"KeyPlayMute1", [](main_state&) { return get(mixer_mute_state); }, MUTE_HELD},
        {"KeySpeedSeekFrwd", [](main_state&) { return get(mixer_speedseek); }, 20},
        {"KeyCrossfade1", [](main_state&) { return get(cfg::UseCrossfade); }, 1},
        {"KeyFadeType1", [](main_state&) { return get(cfg::CFtype); }, 3},
        {"KeyTimeMode1", [](main_state&) { return get(cfg::TimeMode); }, 1},
        {"KeyPlayRandom1", [](main_state&) { return get(cfg::PlayRandom); }, 1},
        {"KeyPlayReplay2", [](main_state&) { return get(cfg::PlayReplay); }, 1},
        {"KeyHiLiteScan",
         [](main_state& m) {
             return m.seek_target.load() * 100 + (get(cfg::PlayControl) & PC_HILITE_SCAN);
         },
         // the scan's start, PlayHSstart 1:00, in frames of the song (1052 s in 40000 frames)
         (std::int64_t{40000} * 6000 / (1052 * 100) + 1) * 100 + PC_HILITE_SCAN},
        {"KeyAutoPause", control, PC_AUTOPAUSE},
        {"KeyPauseNext", control, PC_PAUSE_REQUEST},
        {"KeyID3winscroll", [](main_state&) { return get(cfg::Desktopmode) & DK_INFO_SCROLL; },
         DK_INFO_SCROLL},
        {"KeyRewind1", seek, -50},
        {"KeyForward2", seek, 50},
        {"KeyQRewind1", seek, -200},
        {"KeyQForward1", seek, 200},
        {"KeyPRewind", seek, -400},  // a hundredth of 40000 frames beats 4 x 50
        {"KeyPForward", seek, 400},
        {"KeyCForward",
         [](main_state& m) {
             return m.seek_step.load() * 1000 + (get(cfg::PlayControl) & PC_KEEP_SEEKING);
         },
         50 * 1000 + PC_KEEP_SEEKING},
        {"KeyStepBegin", target, 1},
        {"KeyStepBackCD", target, 1},  // frame 1000: the song starts again
        {"KeyStepBack", skip, -1},
        {"KeyStepForward", skip, 1},
        {"KeyPlayPause1", running, 1},
        {"KeyStop1", [](main_state& m) { return m.decoder_status.load() * 10 + m.song_loaded; },
         -20},
        {"KeyAnaliserOff1", [](main_state&) { return get(cfg::Displaymode) & DM_ANALYSER; },
         DM_ANALYSER},
        {"KeyResizeEditDn", [](main_state&) { return get(cfg::EditorBegin); }, 3},
        {"KeyEditUp1", [](main_state& m) { return m.editor_side->cursor; }, 1},
        {"KeyEditEnd", [](main_state& m) { return m.editor_side->cursor; }, 2},
        {"KeyEditSelSng1",
         [](main_state& m) { return m.editor_side->selected_count * 10 + m.editor_side->cursor; },
         11},
        {"KeyEditSelAll", [](main_state& m) { return m.editor_side->selected_count; }, 3},
        {"KeyEditChgSide", [](main_state& m) { return m.active_side_index; }, 1},
        {"KeyEditAlbumDn", [](main_state& m) { return m.editor_side->cursor; }, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.function);
        TearDown();
        SetUp();
        ms_->editor_side->cursor = 2 * (std::string_view(r.function) == "KeyEditUp1");
        if (std::string_view(r.function) == "KeySpeedSeekFrwd") {
            // the speed seek runs only while the output is full of sound
            ms_->current_frame->mixer = std::make_unique<mixer_frame>();
            ms_->current_frame->mixer->output = &out_;
            out_.set_status(OS_FULL);
        }
        const std::int64_t before = r.what(*ms_);
        ASSERT_NE(before, r.after) << "the row must show a change";
        const std::uint16_t c = code(r.function);
        ASSERT_NE(c, KEY_NONE);
        EXPECT_TRUE(key_dispatch(c, *ms_));
        EXPECT_EQ(r.what(*ms_), r.after);
    }
}

TEST_F(KeyControl, PressedTwiceOrNotSeekable) {
    // toggles come back, steps add up, the stop keeps its word and a pause pauses again
    struct twice {
        const char* function;
        std::function<std::int64_t()> what;
        std::int64_t after;
    } rows[] = {
        {"KeyTimeMode2", [] { return get(cfg::TimeMode); }, 2},
        {"KeyPlayRandom2", [] { return get(cfg::PlayRandom); }, 0},
        {"KeyPlayReplay1", [] { return get(cfg::PlayReplay); }, 2},
        {"KeyFadeType2", [] { return get(cfg::CFtype); }, 2},
        {"KeyCrossfade2", [] { return get(cfg::UseCrossfade); }, 0},
        {"KeyPlayMuteSw", [] { return get(mixer_mute_state); }, 0},
        {"KeySwapchan2", [] { return get(cfg::Swapchan); }, 0},
        {"KeyForward1", [this] { return ms_->seek_step.load(); }, 100},
        {"KeyCRewind", [this] { return ms_->seek_step.load(); }, 0},
        {"KeyPlayPause3", [this] { return ms_->output->running() ? 1 : 0; }, 0},
    };
    for (const twice& r : rows) {
        SCOPED_TRACE(r.function);
        TearDown();
        SetUp();
        key_dispatch(code(r.function), *ms_);
        key_dispatch(code(r.function), *ms_);
        EXPECT_EQ(r.what(), r.after);
    }
    // TimeMode wraps after 3
    put(cfg::TimeMode, 3);
    key_dispatch(code("KeyTimeMode1"), *ms_);
    EXPECT_EQ(get(cfg::TimeMode), 0);
    // a stream cannot be sought: the keys are taken and nothing is requested
    ms_->current_frame->file_type = FFT_OPENED | FFT_STREAM;
    ms_->seek_step = 0;
    EXPECT_TRUE(key_dispatch(code("KeyForward1"), *ms_));
    EXPECT_EQ(ms_->seek_step.load(), 0);
    EXPECT_TRUE(key_dispatch(code("KeyStepBackCD"), *ms_));
    EXPECT_EQ(ms_->song_skip.load(), -1);
    // early in a song the main keyboard "-" goes a song back instead of restarting
    ms_->current_frame->file_type = FFT_OPENED;
    ms_->song_skip = 0;
    ms_->current_frame->frame_num = 36;
    key_dispatch(code("KeyStepBackCD"), *ms_);
    EXPECT_EQ(ms_->song_skip.load(), -1);
    EXPECT_EQ(ms_->seek_target.load(), 0u);
}

TEST_F(KeyControl, TableOverridesSharedCodesAndUnknownKeys) {
    // a [keyboard] line moves a function to another key; the old key is free then
    key_table()[static_cast<std::size_t>(key_table_find("KeyVolumeUp2"))].code = 0x2C7A;
    EXPECT_FALSE(key_dispatch(0x342E, *ms_));
    EXPECT_TRUE(key_dispatch(0x2C7A, *ms_));
    EXPECT_EQ(get(cfg::SoundVolume), 106);
    // 37F0 is the fastlist step's and the selection inversion's: the fastlist step wins
    EXPECT_EQ(code("KeyEditFListNext"), code("KeyEditInvGrp"));
    EXPECT_TRUE(key_dispatch(0x37F0, *ms_));
    EXPECT_EQ(ms_->editor_side->selected_count, 0);
    // unknown codes and the unbound code are not consumed
    for (std::uint16_t c : {std::uint16_t{0x2C7B}, std::uint16_t{0x1E00}, KEY_NONE})
        EXPECT_FALSE(key_dispatch(c, *ms_)) << std::hex << c;
    // the README's lines for keyboards without a keypad, read as [keyboard] reads them
    key_table_reset();
    const auto line = [](std::string_view key, std::string_view value) {
        ini_line l;
        l.key = key;
        l.value = value;
        l.has_key = true;
        return l;
    };
    const ini_line no_keypad[] = {line("KeyStepBack", "0C2D"), line("KeyStepForward", "0D3D"),
                                  line("KeySkipAlbumFrwd", "092A"), line("KeyVolumeUp1", "0D2B")};
    load_keyboard_section(no_keypad);
    put(cfg::SoundVolume, 100);
    EXPECT_TRUE(key_dispatch(0x0C2D, *ms_));  // "-": the step back row comes first now
    EXPECT_EQ(ms_->song_skip.load(), -1);
    EXPECT_EQ(ms_->seek_target.load(), 0u);
    EXPECT_TRUE(key_dispatch(0x0D3D, *ms_));
    EXPECT_EQ(ms_->song_skip.load(), 1);
    EXPECT_TRUE(key_dispatch(0x092A, *ms_));  // from song 1 in album0 to song 2 in album1
    EXPECT_EQ(ms_->jump_entry, (entry_ref{ms_->play_side, 2}));
    EXPECT_TRUE(key_dispatch(0x0D2B, *ms_));
    EXPECT_EQ(get(cfg::SoundVolume), 106);
    EXPECT_FALSE(key_dispatch(0x4E2B, *ms_));  // the keypad's "+" is free now
    key_table_reset();
    // the editor rows
    EXPECT_TRUE(key_is_editor_key(code("KeyEditUp1")));
    EXPECT_TRUE(key_is_editor_key(0xFF13));  // KeyLCDpage3, the last row
    EXPECT_FALSE(key_is_editor_key(code("KeySpeedSeekFrwd")));
    EXPECT_FALSE(key_is_editor_key(KEY_NONE));
}

TEST_F(KeyControl, PollCollapsesRepeatsAndPlaysMacros) {
    const std::uint16_t up = code("KeyVolumeUp2");
    // two presses of the same key that arrive together count once; different keys all count
    key_push_code(up);
    key_push_code(up);
    poll();
    EXPECT_EQ(get(cfg::SoundVolume), 106);
    put(cfg::SoundVolume, 100);
    key_push_code(up);
    key_push_code(code("KeyVolumeDown2"));
    key_push_code(up);
    poll();
    EXPECT_EQ(get(cfg::SoundVolume), 106);  // 106, 100, 106
    EXPECT_FALSE(key_pending());
    // a dropped code
    key_push(0x00410000u | KEY_NONE);
    poll();
    EXPECT_FALSE(key_pending());
    // a macro on the volume key runs its members, one per tick from the next on
    put(cfg::SoundVolume, 100);
    devices().key_groups.push_back({up, {up, up, code("KeyTimeMode1")}});
    key_push_code(up);
    poll();
    EXPECT_EQ(get(cfg::SoundVolume), 100);  // the group's own key is not handled
    poll();
    EXPECT_EQ(get(cfg::SoundVolume), 106);
    poll();
    EXPECT_EQ(get(cfg::SoundVolume), 112);  // the same member twice counts twice
    EXPECT_EQ(get(cfg::TimeMode), 0);
    poll();
    EXPECT_EQ(get(cfg::TimeMode), 1);
    poll();
    EXPECT_EQ(get(cfg::SoundVolume), 112);
    EXPECT_EQ(keyboard().macro_group, -1);
}

// Copies of one key that arrive in one read: a held key that moves the cursor or steps a
// value stops where it was let go; typed (or pasted) text keeps every character.
TEST_F(KeyControl, PiledUpCopiesCollapseUnlessTheyAreText) {
    playlist_side& list = *ms_->sides[1];
    while (list.count() < 150) add(list, "/music/more" + std::to_string(list.count()) + ".flac");
    const auto ch = [](char c, std::uint8_t scan) {
        return std::uint32_t(static_cast<unsigned char>(c)) << 16 | std::uint32_t(scan) << 8 |
               static_cast<unsigned char>(c);
    };
    const std::uint32_t dot = ch('.', 0x34), one = ch('1', 0x02), h = ch('h', 0x23),
                        a = ch('a', 0x1E), down = 0x5000;
    const auto search = [] { return keyboard().search_text[keyboard().search_panel & 1]; };
    int input = -1;
    const auto open_input = [&] {
        auto w = dialog_open(0, " Input ");
        input = dialog_add_input(*w, 1, 0, 0, -1, 20, "", 40);
        ASSERT_NE(dialog_show(std::move(w)), 0u);
        ASSERT_EQ(dialog_current()->focus, input);
    };
    const auto input_text = [&] { return dialog_input_text(*dialog_current(), input); };
    struct pile_case {
        const char* what;
        std::vector<std::uint32_t> keys;
        std::function<void()> before;
        std::function<std::string()> result;
        std::string expected;
    } cases[] = {
        {"volume step",
         {dot, dot, dot},
         [] {},
         [] { return std::to_string(get(cfg::SoundVolume)); },
         "106"},
        {"cursor",
         {down, down, down},
         [&] { list.cursor = 0; },
         [&] { return std::to_string(list.cursor); },
         "1"},
        {"song number", {one, one}, [] {}, [] { return std::to_string(keyboard().number); }, "11"},
        {"quick search", {h, h, dot, dot}, [] {}, search, "hh.."},
        {"input line", {a, a, dot, dot}, open_input, input_text, "aa.."},
    };
    for (const pile_case& c : cases) {
        SCOPED_TRACE(c.what);
        keyboard_reset();
        dialog_close_all();
        list.quick_search.clear();
        mixer_set_by_name(nullptr, "MIX_VOLUME", MXS_DEFAULT, 0);
        put(cfg::SoundVolume, 100);
        the_console().full_screen = true;
        c.before();
        for (std::uint32_t k : c.keys) key_push(k);
        poll();
        EXPECT_FALSE(key_pending());
        EXPECT_EQ(c.result(), c.expected);
    }
    dialog_close_all();
}

TEST_F(KeyControl, SongNumberEntry) {
    platform::FakeClock clock(1000, false);
    platform::ScopedClock use(clock);
    playlist_side& list = *ms_->sides[1];
    while (list.count() < 150) add(list, "/music/more" + std::to_string(list.count()) + ".flac");
    const auto type = [&](std::string_view digits) {
        for (char d : digits) key_handle(static_cast<std::uint32_t>(d) << 16 | (0x0200u + d), *ms_);
    };
    struct number_case {
        const char* digits;
        std::int32_t list_size;
        bool waits;          // the number waits for another digit
        std::int32_t entry;  // the entry that becomes the next song, -1 none
        const char* shown;
    } cases[] = {
        {"12", 150, true, 11, "Songnum: 12"},
        {"20", 150, false, 19, "Songnum: 20"},  // 200 would need 2000 entries: taken at once
        {"200", 150, true, 19, "Songnum: 0"},   // the last 0 begins a new number
        {"99", 150, false, 98, "Songnum: 99"},
        {"0", 150, true, -1, "Songnum: 0"},
        {"007", 150, false, 6, "Songnum: 007"},  // 7 of magnitude 1000: at once
        {"7", 5, false, -1, "Songnum: 7"},       // beyond the list: ignored
        {"3", 5, false, 2, "Songnum: 3"},
    };
    for (const number_case& c : cases) {
        SCOPED_TRACE(c.digits);
        keyboard_reset();
        messages_.clear();
        ms_->jump_entry = {};
        while (list.count() > c.list_size) side_delete_entry(list, list.last_index());
        type(c.digits);
        EXPECT_TRUE(saw_message(c.shown));
        EXPECT_EQ(keyboard().number_deadline_ms != 0, c.waits);
        if (c.waits) {
            clock.advance_ms(SONG_NUMBER_WAIT_MS - 1);
            poll();
            EXPECT_NE(keyboard().number_deadline_ms, 0u);
            clock.advance_ms(1);
            poll();
        }
        EXPECT_EQ(keyboard().number_deadline_ms, 0u);
        if (c.entry < 0) {
            EXPECT_FALSE(ms_->jump_entry);
        } else {
            EXPECT_EQ(ms_->jump_entry, (entry_ref{&list, c.entry}));
        }
        EXPECT_EQ(keyboard().magnitude, 1);
    }
    // another key in between resets the number
    keyboard_reset();
    ms_->jump_entry = {};
    while (list.count() < 150) add(list, "/music/again" + std::to_string(list.count()) + ".flac");
    type("1");
    key_handle(code("KeyTimeMode1"), *ms_);
    EXPECT_EQ(keyboard().magnitude, 1);
    clock.advance_ms(2000);
    poll();
    EXPECT_FALSE(ms_->jump_entry);
}

TEST_F(KeyControl, QuickSearchJumpsAndFilters) {
    const auto search = [] { return keyboard().search_text[keyboard().search_panel & 1]; };
    playlist_side& list = *ms_->sides[1];
    side_clear(list);
    add(list, "/music/a/intro.flac", "Nobody", "Opening");
    add(list, "/music/a/theme.flac", "Someone", "Main Theme");
    add(list, "/music/b/outro.flac", "Someone", "Closing");
    add(list, "/music/b/Theme Reprise.flac");
    list.cursor = 0;
    // the matching rules
    struct match_case {
        const char* text;
        std::int32_t index;
        bool match;
    } matches[] = {
        {"theme", 1, true},     {"THEME", 3, true},      {"them", 0, false},
        {"some:clos", 2, true}, {"some:open", 0, false}, {"nobody:", 0, true},
        {"o?tro", 2, true},     {"", 0, true},           {"reprise.flac", 3, true},
    };
    for (const match_case& m : matches)
        EXPECT_EQ(key_search_matches(list, m.index, m.text, false), m.match)
            << m.text << " " << m.index;
    EXPECT_FALSE(key_search_matches(list, 1, "someone", true));  // commander: names only
    // a printable key that is no function's starts the search; the hook gets the rest
    key_handle(0x00740000u | 0x1474, *ms_);  // "t" is the time mode key: no search
    EXPECT_FALSE(keyboard().search_active);
    key_handle(0x00680000u | 0x2368, *ms_);  // "h"
    ASSERT_TRUE(keyboard().search_active);
    for (char ch : std::string("eme"))
        key_handle(std::uint32_t(ch) << 16 | std::uint32_t(ch), *ms_);
    EXPECT_EQ(search(), "heme");
    EXPECT_EQ(list.cursor, 1);
    EXPECT_TRUE(saw_message("Search: heme_"));
    // filter mode: Down goes to the next match, Up back
    key_handle(0x5000, *ms_);
    EXPECT_EQ(list.cursor, 3);
    key_handle(0x4800, *ms_);
    EXPECT_EQ(list.cursor, 1);
    // Backspace takes a character away; ESC ends the search and is not a quit
    key_handle(0x0E08, *ms_);
    EXPECT_EQ(search(), "hem");
    ms_->run_state = RUN_PLAYING;
    key_handle(KEY_ESC, *ms_);
    EXPECT_FALSE(keyboard().search_active);
    EXPECT_FALSE(key_get_hook());
    EXPECT_EQ(ms_->run_state.load(), RUN_PLAYING);
    // jump mode: the cursor keys are the ordinary ones; Enter ends the search and still acts
    put(cfg::PlayListCntrl, PLC_SEARCH_JUMP);
    list.cursor = 0;
    key_handle(code("KeyEditID3Search"), *ms_);
    ASSERT_TRUE(keyboard().search_active);
    for (char ch : std::string("outro"))
        key_handle(std::uint32_t(ch) << 16 | std::uint32_t(ch), *ms_);
    EXPECT_EQ(list.cursor, 2);
    key_handle(0x4800, *ms_);
    EXPECT_EQ(list.cursor, 1);
    key_handle(0x1C0D, *ms_);
    EXPECT_FALSE(keyboard().search_active);
    EXPECT_EQ(ms_->jump_entry, (entry_ref{&list, 1}));  // Enter started the cursor entry
    // the text is bounded
    key_handle(code("KeyEditID3Search"), *ms_);
    for (int i = 0; i < 40; ++i) key_handle(0x00780000u | 0x2D78, *ms_);
    EXPECT_EQ(search().size(), QUICK_SEARCH_MAX);
}

TEST_F(KeyControl, MuteWhileHeldEndsWhenTheRepeatsStop) {
    platform::FakeClock clock(5000, false);
    platform::ScopedClock use(clock);
    const std::uint16_t m = code("KeyPlayMute1");
    key_push_code(m);
    poll();
    EXPECT_EQ(get(mixer_mute_state), MUTE_HELD);
    for (int i = 0; i < 5; ++i) {  // the terminal's repeats
        clock.advance_ms(500);
        key_push_code(m);
        poll();
        EXPECT_EQ(get(mixer_mute_state), MUTE_HELD);
    }
    clock.advance_ms(KEY_HOLD_RELEASE_MS_DEFAULT);
    poll();
    EXPECT_EQ(get(mixer_mute_state), MUTE_HELD);
    clock.advance_ms(1);
    poll();
    EXPECT_EQ(get(mixer_mute_state), 0);
    // the delay is the [keyboard] line KeyHoldTime, bounded
    const auto line = [](std::string_view key, std::string_view value) {
        ini_line l;
        l.key = key;
        l.value = value;
        l.has_key = true;
        return l;
    };
    const ini_line lines[] = {line("KeyVolumeUp1", "4700"), line("keyholdtime", "100 ")};
    key_read_hold_time(lines);
    EXPECT_EQ(keyboard().hold_release_ms, 100u);
    const ini_line silly[] = {line("KeyHoldTime", "999999")};
    key_read_hold_time(silly);
    EXPECT_EQ(keyboard().hold_release_ms, 10000u);
    key_read_hold_time(lines);
    key_push_code(m);
    poll();
    clock.advance_ms(101);
    poll();
    EXPECT_EQ(get(mixer_mute_state), 0);
}

TEST_F(KeyControl, FastlistsLoadIntoTheActiveSide) {
    char tmpl[] = "/tmp/korvane_keys_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::ofstream(dir + "/one.m3u") << "a.flac\nb.flac\n";
    std::ofstream(dir + "/two.m3u") << "c.flac\n";
    devices().fastlists.push_back({0x2C7A, dir + "/one.m3u"});
    devices().fastlists.push_back({0x2C7B, dir + "/two.m3u"});
    put(cfg::Intsoundcfg, ISC_SHELL_AT_START);
    keyboard_init(*ms_);
    timer_remove(keyboard_poll, ms_.get());
    // the xs option queued the shell key once
    EXPECT_EQ(get(cfg::Intsoundcfg) & ISC_SHELL_AT_START, 0);
    ASSERT_TRUE(key_pending());
    EXPECT_EQ(key_get_code(), code("KeyDosShell"));
    EXPECT_FALSE(key_pending());
    playlist_side& list = *ms_->sides[1];
    key_handle(0x2C7B, *ms_);
    EXPECT_TRUE(saw_message("0:Selected 2. fastlist"));
    EXPECT_TRUE(saw_message("1:Loaded: " + dir + "/two.m3u"));
    ASSERT_EQ(list.count(), 1);
    EXPECT_NE(std::string_view(list.entries[0].filename).find("c.flac"), std::string_view::npos);
    // Alt+* steps to the next, wrapping
    key_dispatch(code("KeyEditFListNext"), *ms_);
    EXPECT_EQ(list.count(), 2);
    EXPECT_TRUE(saw_message("Selected 1. fastlist"));
    std::filesystem::remove_all(dir);
}

TEST_F(KeyControl, ExitQuestionAsksOnlyWhenTold) {
    struct exit_case {
        const char* function;
        bool ask;
        std::uint16_t answer;
        bool quits;
        shutdown_choice choice;
    } cases[] = {
        {"KeyExit1", false, 0, true, shutdown_choice::none},
        {"KeyExit3", false, 0, true, shutdown_choice::cancel},
        {"KeyExit2", true, 0x1579, true, shutdown_choice::none},    // "y"
        {"KeyExit1", true, 0x316E, false, shutdown_choice::none},   // "n"
        {"KeyExit1", true, KEY_ESC, false, shutdown_choice::none},  // ESC closes the question
    };
    for (const exit_case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + (c.ask ? " asked" : ""));
        TearDown();
        SetUp();
        the_console().full_screen = true;
        ms_->run_state = RUN_PLAYING;
        put(cfg::ProgramCntrl, c.ask ? PCN_ASK_EXIT : 0);
        key_handle(code(c.function), *ms_);
        if (c.ask) {
            EXPECT_EQ(ms_->run_state.load(), RUN_PLAYING);
            ASSERT_EQ(dialog_count(), 1);
            key_handle(c.answer, *ms_);
            EXPECT_EQ(dialog_count(), 0);
        }
        EXPECT_EQ(ms_->run_state.load() == RUN_END, c.quits);
        EXPECT_EQ(ms_->quit_shutdown, c.choice);
    }
    // the power-off kind records its choice; the exit handler acts on it, never a test
    put(cfg::ProgramCntrl, 0);
    key_table()[static_cast<std::size_t>(key_table_find("KeyShutDownExit"))].code = 0x2C7A;
    key_handle(0x2C7A, *ms_);
    EXPECT_EQ(ms_->quit_shutdown, shutdown_choice::power_off);
}

TEST_F(KeyControl, HelpTextAndWindow) {
    const auto& lines = key_help_lines();
    ASSERT_EQ(lines.size(), 36u);
    // the file information and tag keys are not listed while they do nothing
    for (std::string_view l : lines) {
        EXPECT_EQ(l.find("  F3 "), std::string_view::npos) << l;
        EXPECT_EQ(l.find("  F4 "), std::string_view::npos) << l;
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "                                         i       - insert index"),
              lines.end());
    // the song steps are the keypad's: the window says which keys "gray" means
    EXPECT_NE(lines[19].find("(gray: the keypad's keys)"), std::string_view::npos);
    EXPECT_NE(lines[3].find("gray-'-' - skip back one song"), std::string_view::npos);
    EXPECT_EQ(lines[0].substr(0, 15), " Play controls:");
    EXPECT_EQ(lines[0].find("Audio controls:"), 40u);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines.back(), "   T     - time mode select             ctrl-up/dn - shift entry");
    the_console().full_screen = true;
    key_handle(code("KeyDispHelpWin"), *ms_);
    EXPECT_EQ(dialog_count(), 1);
    key_handle(0x3920, *ms_);  // any key closes it, and does nothing else
    EXPECT_EQ(dialog_count(), 0);
    EXPECT_FALSE(ms_->output->running());
    // F2: the save window of the side's list
    key_handle(code("KeySavePlaylist"), *ms_);
    ASSERT_EQ(dialog_count(), 1);
    EXPECT_EQ(dialog_current()->title, " Savelist ");
    key_handle(KEY_ESC, *ms_);
    EXPECT_EQ(dialog_count(), 0);
    EXPECT_EQ(ms_->run_state.load(), RUN_START);  // the ESC went to the window
}

// On a screen too low for the help text the window scrolls under the cursor keys (either
// form); any other key closes it.
TEST_F(KeyControl, HelpWindowScrollsOnALowScreen) {
    const auto& lines = key_help_lines();
    const auto shows = [](std::string_view line) {
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        const cell_buffer& b = the_console().screen;
        for (int r = 0; r < b.rows; ++r) {
            std::string row;
            for (int c = 0; c < b.columns; ++c) {
                const std::uint32_t ch = cell_char(b.get(c, r));
                row.push_back(ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?');
            }
            if (row.find(line) != std::string::npos) return true;
        }
        return false;
    };
    // 25 rows: 21 lines of text fit; the first line shown after each key
    const int page = 21;
    const int last = static_cast<int>(lines.size()) - page;
    struct scroll_case {
        std::uint16_t key;
        int first;
    } cases[] = {
        {0x50E0, 1},    {0x5000, 2}, {0x48E0, 1}, {0x51E0, last}, {0x51E0, last}, {0x49E0, 0},
        {0x51E0, last}, {0x47E0, 0}, {0x48E0, 0}, {0x4FE0, last}, {0x4F00, last}, {0x4700, 0},
    };
    the_console().full_screen = true;
    key_handle(code("KeyDispHelpWin"), *ms_);
    ASSERT_EQ(dialog_count(), 1);
    EXPECT_TRUE(shows(lines[0]));
    EXPECT_FALSE(shows(lines.back()));
    for (const scroll_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.key);
        key_handle(c.key, *ms_);
        dialog_tick();
        ASSERT_EQ(dialog_count(), 1);
        const auto line = [&](int i) { return lines[static_cast<std::size_t>(i)]; };
        EXPECT_TRUE(shows(line(c.first)));
        EXPECT_TRUE(shows(line(c.first + page - 1)));
        // the lines just outside are not shown (blank lines show anywhere)
        for (int i : {c.first - 1, c.first + page}) {
            if (i >= 0 && i < static_cast<int>(lines.size()) &&
                line(i).find_first_not_of(' ') != std::string_view::npos) {
                EXPECT_FALSE(shows(line(i))) << i;
            }
        }
    }
    key_handle(0x2D78, *ms_);  // "x": any other key closes it and does nothing else
    EXPECT_EQ(dialog_count(), 0);
    EXPECT_EQ(get(cfg::Swapchan), 0);
}

// A click on a list acts on the side under the pointer, in either layout and with tabs shown:
// that side becomes the active one, its cursor goes to the entry clicked, and the save window
// then names that side.
TEST_F(KeyControl, AClickInAListActsOnTheSideUnderThePointer) {
    struct layout_case {
        const char* name;
        bool side_by_side, second_tab;
        const char* where;
    };
    const layout_case cases[] = {
        {"side by side", true, false, "(RIGHT side)"},
        {"side by side with tabs", true, true, "(RIGHT side)"},
        {"stacked", false, false, "(BOTTOM side)"},
        {"stacked with tabs", false, true, "(BOTTOM side)"},
    };
    the_console().full_screen = true;
    put(cfg::Displaymode, get(cfg::Displaymode) | DM_COMMANDER);
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.name);
        put(cfg::Desktopmode,
            DK_POSITION_BAR | DK_BOTTOM_BAR | (c.side_by_side ? DK_SIDE_BY_SIDE : 0));
        if (c.second_tab && ms_->tab_counts[1] < 2) {
            ASSERT_NE(tab_add(*ms_, 1), nullptr);
        }
        panel_activate(*ms_, 0);
        ms_->sides[1]->cursor = 0;
        display_close();
        display_init(*ms_);
        display_refresh(*ms_);
        // where the browser shows the right (bottom) side's second entry
        const cell_buffer& screen = the_console().screen;
        int column = -1, row = -1;
        for (int r = display_current_geometry().browser_top; r < screen.rows && row < 0; ++r) {
            std::u16string text;
            for (int col = 0; col < screen.columns; ++col)
                text.push_back(static_cast<char16_t>(cell_char(screen.get(col, r))));
            const auto at = text.find(u"song1");
            if (at != std::u16string::npos) {
                column = static_cast<int>(at);
                row = r;
            }
        }
        ASSERT_GE(row, 0) << "the entry is not on the screen";
        EXPECT_TRUE(mouse_left_click(*ms_, column, row, false));
        EXPECT_EQ(ms_->active_side_index, 1);
        EXPECT_EQ(ms_->editor_side, ms_->sides[1].get());
        EXPECT_EQ(ms_->sides[1]->cursor, 1);
        key_handle(code("KeySavePlaylist"), *ms_);
        ASSERT_EQ(dialog_count(), 1);
        bool named = false;
        for (const dialog_item& it : dialog_current()->items)
            named = named || it.text.find(c.where) != std::string::npos;
        EXPECT_TRUE(named) << "the save window names another side";
        dialog_close_all();
    }
}

TEST_F(KeyControl, MouseOnThePositionAndBottomBars) {
    // the pick never leaves the list
    struct pick_case {
        int column, width;
        std::int32_t entries, index;
    } picks[] = {
        {1, 80, 3, 0},   {40, 80, 3, 1}, {77, 80, 3, 2}, {78, 80, 3, 2},  {79, 80, 3, 2},
        {500, 80, 3, 2}, {5, 80, 0, -1}, {5, 2, 3, -1},  {-1, 80, 3, -1}, {39, 80, 1000, 500},
    };
    for (const pick_case& p : picks)
        EXPECT_EQ(bottom_bar_pick(p.column, p.width, p.entries), p.index)
            << p.column << "/" << p.width << " of " << p.entries;
    display_init(*ms_);
    display_refresh(*ms_);
    const display_geometry& g = display_current_geometry();
    ASSERT_GE(g.position_bar_row, 0);
    ASSERT_GE(g.bottom_bar_row, 0);
    // a click in the bar seeks to (column - 1) x length / (width - 2)
    EXPECT_TRUE(mouse_left_click(*ms_, 40, g.position_bar_row, false));
    EXPECT_EQ(ms_->seek_target.load(), 39u * 40000 / 78 + 1);
    // its ends are the seek keys
    EXPECT_TRUE(mouse_left_click(*ms_, 79, g.position_bar_row, false));
    EXPECT_EQ(key_get_code(), code("KeyForward1"));
    EXPECT_TRUE(mouse_left_click(*ms_, 0, g.position_bar_row, false));
    EXPECT_EQ(key_get_code(), code("KeyRewind1"));
    // the bottom bar picks a song, its ends step
    EXPECT_TRUE(mouse_left_click(*ms_, 60, g.bottom_bar_row, false));
    EXPECT_EQ(ms_->jump_entry, (entry_ref{ms_->play_side, 2}));
    EXPECT_TRUE(mouse_left_click(*ms_, 79, g.bottom_bar_row, false));
    EXPECT_EQ(key_get_code(), code("KeyStepForward"));
    // through the poll: a recorded click is taken once
    ms_->seek_target = 0;
    mouse_state& m = console_mouse();
    m.click_button = MOUSE_LEFT;
    m.click_kind = CLICK_SINGLE;
    m.click_column = 20;
    m.click_row = g.position_bar_row;
    poll();
    EXPECT_EQ(ms_->seek_target.load(), 19u * 40000 / 78 + 1);
    EXPECT_EQ(m.click_kind, CLICK_NONE);
    // the panel's items, found where the screen shows their labels
    const auto find_label = [&](std::u16string_view label, int& column, int& row) {
        const cell_buffer& screen = the_console().screen;
        for (int r = 0; r < PANEL_HEIGHT; ++r) {
            std::u16string text;
            for (int c = 0; c < screen.columns; ++c)
                text.push_back(static_cast<char16_t>(cell_char(screen.get(c, r))));
            const auto at = text.find(label, static_cast<std::size_t>(g.panel_column));
            if (at != std::u16string::npos) {
                column = static_cast<int>(at);
                row = r;
                return true;
            }
        }
        return false;
    };
    struct item_case {
        std::u16string_view label;
        int offset;  // the cell clicked, from the label's first
        std::function<bool()> acted;
    } items[] = {
        {u"vol", 3, [] { return get(cfg::SoundVolume) == 106; }},  // the right arrow
        {u"vol", -1, [] { return get(cfg::SoundVolume) == 94; }},  // the left arrow
        {u"bal", 3, [] { return get(cfg::Balance) == 3; }},
        {u"Rn", 1, [] { return get(cfg::PlayRandom) == 1; }},
        {u"Ap", 0, [] { return has_bits(cfg::PlayControl, PC_AUTOPAUSE); }},
        {u"\u25BA\u25BA", 0, [this] { return ms_->seek_step.load() == 50; }},
        {u"\u2590\u258C", 1, [this] { return ms_->song_loaded == 0; }},
    };
    for (const item_case& it : items) {
        SCOPED_TRACE(std::string(it.label.begin(), it.label.end()) + " " +
                     std::to_string(it.offset));
        put(cfg::SoundVolume, 100);
        put(cfg::Balance, 0);
        put(cfg::PlayRandom, 0);
        put(cfg::PlayControl, 0);
        ms_->seek_step = 0;
        ms_->song_loaded = 1;
        int c = 0, r = 0;
        ASSERT_TRUE(find_label(it.label, c, r));
        EXPECT_TRUE(mouse_left_click(*ms_, c + it.offset, r, false));
        poll();
        EXPECT_TRUE(it.acted());
    }
    int vc = 0, vr = 0;
    ASSERT_TRUE(find_label(u"vol", vc, vr));
    EXPECT_FALSE(mouse_left_click(*ms_, vc + 1, vr, false));  // the label itself is no button
    // a held button repeats the value arrows, every few hundredths, and only those
    {
        platform::FakeClock clock(100000, false);
        platform::ScopedClock use(clock);
        put(cfg::SoundVolume, 100);
        m.held = m.press_button = MOUSE_LEFT;
        m.press_cs = 100000 / 10;
        m.column = vc + 3;
        m.row = vr;
        poll();
        poll();
        EXPECT_EQ(get(cfg::SoundVolume), 100);  // not held long enough yet
        clock.advance_ms(240);
        poll();
        poll();
        EXPECT_EQ(get(cfg::SoundVolume), 106);
        clock.advance_ms(10);
        poll();  // within the repeat time: no second step
        poll();
        EXPECT_EQ(get(cfg::SoundVolume), 106);
        clock.advance_ms(30);
        poll();
        poll();
        EXPECT_EQ(get(cfg::SoundVolume), 112);
        int sc = 0, sr = 0;
        ASSERT_TRUE(find_label(u"\u2590\u258C", sc, sr));
        m.column = sc;
        m.row = sr;
        ms_->song_loaded = 1;
        clock.advance_ms(100);
        poll();
        poll();
        EXPECT_EQ(ms_->song_loaded, 1);  // stop does not repeat
        m.held = m.press_button = 0;
    }
    // a click in a list moves that side's cursor there; a double click starts the entry
    playlist_side& list = *ms_->sides[1];
    list.cursor = 0;
    ms_->jump_entry = {};
    EXPECT_TRUE(mouse_left_click(*ms_, g.border + 3, g.browser_top + 2, false));
    EXPECT_EQ(list.cursor, 1);
    EXPECT_EQ(ms_->editor_side, &list);
    EXPECT_TRUE(mouse_left_click(*ms_, g.border + 3, g.browser_top + 3, true));
    EXPECT_EQ(list.cursor, 2);
    EXPECT_EQ(key_get_code(), code("KeyEditStartSng1"));
    EXPECT_FALSE(mouse_left_click(*ms_, g.border + 3, g.browser_top + 9, false));  // no entry
    EXPECT_EQ(list.cursor, 2);
    // a configured [mouse] key goes into the key ring instead
    devices().mouse.btn1_pri = code("KeyTimeMode1");
    m.click_kind = CLICK_SINGLE;
    poll();
    poll();
    EXPECT_EQ(get(cfg::TimeMode), 1);
}

// A sort key gives the editor side its one key and orders it with the side's sort: texts
// without regard to case, an entry without artist by its title.
TEST_F(KeyControl, SortKeysOrderTheEditorSideByTheirKey) {
    playlist_side& list = *ms_->sides[1];
    side_clear(list);
    add(list, "/m/3.flac", "beta");
    add(list, "/m/1.flac", "", "Gamma");
    add(list, "/m/2.flac", "Alpha");
    const auto names = [&] {
        std::vector<std::string> out;
        for (const playlist_entry& e : list.entries) out.push_back(e.filename.str());
        return out;
    };
    key_dispatch(code("KeyEditOrdArtist"), *ms_);
    EXPECT_EQ(names(), (std::vector<std::string>{"/m/2.flac", "/m/3.flac", "/m/1.flac"}));
    EXPECT_TRUE(list.sort_keys.own);
    EXPECT_EQ(list.sort_keys.keys[0], sort_key::artist);
    EXPECT_TRUE(list.state & SS_CHANGED);
    key_dispatch(code("KeyEditOrdFile"), *ms_);
    EXPECT_EQ(names(), (std::vector<std::string>{"/m/1.flac", "/m/2.flac", "/m/3.flac"}));
}

}  // namespace
}  // namespace korvane
