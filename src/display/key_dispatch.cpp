// The function dispatcher: one action per row of the key table. Actions that change playing
// only put requests into main_state (seek step, song skip, jump entry); the cycle carries them
// out. Rows whose subsystem does not exist in this program (file operations, tag editing,
// FTP, the CD door, LCD pages) are known but do nothing.
#include "display/key_dispatch.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "config/config.h"
#include "config/device_sections.h"
#include "config/key_table.h"
#include "config/settings.h"
#include "core/main_state.h"
#include "core/play_cycle.h"
#include "core/seek.h"
#include "display/browse_windows.h"
#include "display/console.h"
#include "display/display.h"
#include "display/editor_keys.h"
#include "display/list_save_dialog.h"
#include "mixer/mixer.h"
#include "output/output.h"
#include "platform/clock.h"
#include "playlist/cd_door.h"
#include "playlist/playlist.h"
#include "playlist/sort.h"
#include "sched/messages.h"
#include "sched/time_util.h"

namespace korvane {

namespace {

using action_fn = bool (*)(main_state& ms, int row);

// The sets of screen parts that a key asks to have redrawn. They only mark parts; request_refresh
// passes them on.
constexpr std::uint32_t kListRefresh = RF_LISTS;
constexpr std::uint32_t kTabRefresh = RF_BROWSER_FRAME | RF_COUNTERS | RF_LISTS;
constexpr std::uint32_t kRandomRefresh = RF_COUNTERS | RF_LISTS | RF_MIXER;
constexpr std::uint32_t kShuffleRefresh = RF_FORGET_LISTS | RF_LISTS;
constexpr std::uint32_t kAnalyserRefresh = RF_ANALYSER | RF_COUNTERS;
constexpr std::uint32_t kResizeRefresh =
    RF_FORGET_LISTS | RF_BROWSER_FRAME | RF_PANEL | RF_COUNTERS | RF_LISTS;
constexpr std::uint32_t kBorderRefresh = RF_BROWSER_FRAME | RF_LISTS;
// Seek steps that keys add up stay far from the range of the step word.
constexpr std::int64_t kMaxSeekStep = 0x3FFFFFFF;
// The song's first frames, within which the main keyboard "-" goes back a song.
constexpr std::uint32_t kStepBackFrames = 37;
// The editor moves by three rows for each press of the resize keys.
constexpr std::int32_t kEditorBeginStep = 3;
constexpr std::int32_t kSpeedSeekAmount = 20;
constexpr std::int32_t kCardVolumeStep = 1;

// Names come from the default table and not from the configured one, so assigning other keys does
// not change them. The row is used as an index without a test and must lie between 0 and
// KEY_FUNCTION_COUNT - 1.
std::string_view row_name(int row) {
    return key_table_defaults()[static_cast<std::size_t>(row)].name;
}
bool name_is(int row, std::string_view n) {
    return row_name(row) == n;
}
// The last character of a row's name tells the pairs apart ("...Up"/"...Down" and so on).
bool row_ends(int row, std::string_view tail) {
    return row_name(row).ends_with(tail);
}

// The side that list keys act on: the editor's, or the playing one while the editor has none. It
// can be null, and the actions test for that.
playlist_side* edit_side(main_state& ms) {
    return ms.editor_side ? ms.editor_side : ms.play_side;
}

// Redraws the lists, and the counters as well when the changed side is the one being played.
void list_refresh(main_state& ms, const playlist_side* side) {
    request_refresh(kListRefresh | (side == ms.play_side ? RF_COUNTERS : 0u));
}

// Seeking needs an open, decodable song that is no stream.
bool seekable(main_state& ms) {
    const play_frame* f = ms.current_frame;
    return f && f->is_real_file() && !f->is_stream();
}

// Index of the current song on the playing side, or -1 when the entry belongs to another side or
// is no song. Callers use the sign to choose a fallback.
std::int32_t playing_index(main_state& ms) {
    if (ms.new_entry.side == ms.play_side && ms.play_side &&
        ms.play_side->is_song_index(ms.new_entry.index))
        return ms.new_entry.index;
    return -1;
}

// ---- seeking ----

bool act_seek(main_state& ms, int row) {
    if (!seekable(ms)) return true;
    const std::string_view n = row_name(row);
    // All seek rows share this action. The direction comes from "Rewind" in the name, and every
    // other row goes forward.
    const bool back = n.find("Rewind") != std::string_view::npos;
    // At least one frame, so that a setting of 0 still moves.
    const std::int32_t frames = std::max(1, ms.seek_frames);
    std::int64_t step = frames;
    if (n.starts_with("KeyQ")) {
        step = std::int64_t{4} * frames;
    } else if (n.starts_with("KeyP")) {
        const std::int64_t hundredth = ms.current_frame->all_frames.load() / 100;
        // A hundredth of the song, but no less than the KeyQ step. With 12000 frames and a setting
        // of 10 this is max(40, 120) = 120 frames; a song of 3000 frames would use 40.
        step = std::max<std::int64_t>(std::int64_t{4} * frames, hundredth);
    } else if (n.starts_with("KeyC")) {
        // The KeyC rows switch continuous seeking on and off. The first press sets the bit and a
        // lasting step; the next one, in either direction, clears both. The bit and the step are
        // changed together under the mutex.
        std::lock_guard lk(ms.song_mutex);
        if (has_bits(cfg::PlayControl, PC_KEEP_SEEKING)) {
            clear_bits(cfg::PlayControl, PC_KEEP_SEEKING);
            ms.seek_step.store(0);
        } else {
            set_bits(cfg::PlayControl, PC_KEEP_SEEKING);
            ms.seek_step.store(back ? -frames : frames);
        }
        return true;
    }
    // The limit is applied while the value is still 64 bits wide, so the cast below cannot change
    // it.
    step = std::min<std::int64_t>(step, kMaxSeekStep);
    // Presses are added to what is still waiting, so quick ones sum up and opposite ones cancel
    // out.
    ms.seek_step.fetch_add(static_cast<std::int32_t>(back ? -step : step));
    return true;
}

// Asks for a seek to the song's first frame. The caller must have checked seekable, because the
// current frame is used without a test.
void restart_song(main_state& ms) {
    // A step still waiting is dropped, or it would move the song away from its start again.
    ms.seek_step.store(0);
    // The target is written as the frame number plus one, in the same way as in act_hilite.
    ms.seek_target.store(ms.current_frame->index_start + 1);
}

bool act_step_begin(main_state& ms, int) {
    if (seekable(ms)) restart_song(ms);
    return true;
}

// ---- songs ----

bool act_song_step(main_state& ms, int row) {
    // The request is stored and not added, so two presses before the cycle looks skip one song,
    // not two.
    ms.song_skip.store(name_is(row, "KeyStepBack") ? -1 : 1);
    return true;
}

bool act_step_back_cd(main_state& ms, int) {
    // The pointer may be null here; the seekable test stands first in the condition below and
    // keeps it from being used. With index_start 1000, a press before frame 1037 goes to the
    // previous song and a later one restarts this one.
    const play_frame* f = ms.current_frame;
    // A stream has no start to go back to.
    if (!seekable(ms) || f->frame_num.load() < f->index_start + kStepBackFrames)
        ms.song_skip.store(-1);
    else
        restart_song(ms);
    return true;
}

// Jumps to a neighbouring album on the playing side. The row's ending gives the direction, and its
// L1 or L2 part gives the level passed to the search.
bool act_album(main_state& ms, int row) {
    playlist_side* side = ms.play_side;
    if (!side) return true;
    const std::string_view n = row_name(row);
    const int step = n.ends_with("Back") ? -1 : 1;
    int levels = 0;
    if (n.starts_with("KeySkipAlbL1")) levels = 2;
    if (n.starts_with("KeySkipAlbL2")) levels = 3;
    std::int32_t from = playing_index(ms);
    // When no song of this side is playing, the search starts at the side's cursor, or at its
    // first song if the cursor is not on one.
    if (from < 0) from = side->is_song_index(side->cursor) ? side->cursor : side->first_song;
    // The search may run past the end of the list only while the whole list is being repeated.
    const bool wrap = has_bits(cfg::PlayReplay, PR_LIST);
    const std::int32_t to = nav_album_step(*side, from, step, levels, wrap);
    // A negative result means that no album was found; the playing song then goes on.
    if (to < 0) return true;
    std::lock_guard lk(ms.song_mutex);
    // Only the wish is noted here: the side and the index together, under the mutex, so that they
    // are read as a pair.
    ms.jump_entry = {side, to};
    return true;
}

bool act_exit(main_state& ms, int row) {
    // The row is reduced to a number: 1 for KeyExit3, 2 for KeyShutDownExit, and 0 for the
    // remaining exit rows.
    int kind = 0;
    if (name_is(row, "KeyExit3")) kind = 1;
    if (name_is(row, "KeyShutDownExit")) kind = 2;
    key_exit_request(ms, kind);
    return true;
}

bool act_stop(main_state& ms, int) {
    std::lock_guard lk(ms.song_mutex);
    stop_playback(ms, 0);
    return true;
}

bool act_play_pause(main_state& ms, int) {
    std::lock_guard lk(ms.song_mutex);
    play_pause(ms);
    request_refresh(RF_COUNTERS | RF_PANEL);
    return true;
}

bool act_time_mode(main_state&, int) {
    // Goes to the next time mode; the mask brings the value back to the first one after the last.
    update(cfg::TimeMode, [](std::int32_t t) { return (t + 1) & TM_MASK; });
    request_refresh(RF_COUNTERS | RF_PANEL);
    return true;
}

// A preload made for the old settings is thrown away, so the next song is prepared again.
void forget_preload(main_state& ms) {
    // There is nothing to forget without a partner frame. The actions that call this hold the song
    // mutex.
    if (!ms.current_frame || !ms.current_frame->partner) return;
    // Both flags go in one atomic step. The frame's other flags are kept.
    ms.current_frame->partner->buffer_flags.fetch_and(~(BF_PRELOADED | BF_PRELOAD_TRIED));
}

// Crossfading is held twice, in the configuration and in the running settings, and both are
// written so that they agree. The running settings may be missing, so they are tested each time.
bool act_crossfade(main_state& ms, int) {
    std::lock_guard lk(ms.song_mutex);
    crossfade_settings* cf = ms.crossfade;
    if (get(cfg::UseCrossfade) != 0) {
        put(cfg::UseCrossfade, 0);
        if (cf) cf->use_crossfade = 0;
        // Switching off also ends a fade under way and discards the preload that was made for it.
        crossfade_cancel(ms);
        forget_preload(ms);
    } else if (!(ms.current_frame && ms.current_frame->is_stream())) {
        put(cfg::UseCrossfade, 1);
        if (cf) {
            cf->use_crossfade = 1;
            // The playing song began without a fade, so the point where its fade-out starts has to
            // be worked out now.
            if (ms.current_frame) recompute_fade_out_start(ms);
        }
    }
    request_refresh(RF_PANEL | RF_MIXER);
    return true;
}

bool act_fade_type(main_state& ms, int) {
    // None, fade-out, both, fade-in, none again.
    static constexpr std::array<std::int32_t, 4> kNext = {CF_FADE_OUT, CF_FADE_BITS, 0, CF_FADE_IN};
    const auto next = [](std::int32_t t) {
        // The fade bits serve as the index, so the table needs one place for each value from 0 to
        // 3. Other bits of the setting pass through unchanged.
        return (t & ~CF_FADE_BITS) | kNext[static_cast<std::size_t>(t & CF_FADE_BITS)];
    };
    // The result of update is treated as the value before the change, so the same step is applied
    // to it again. That gives the running settings the value that was just stored, without a
    // second read.
    const std::int32_t v = next(update(cfg::CFtype, next));
    if (ms.crossfade) ms.crossfade->type = v;
    request_refresh(RF_PANEL);
    return true;
}

bool act_replay(main_state& ms, int) {
    // Counts up through the repeat modes and starts again at PR_NONE after PR_LIST. A larger value
    // from the configuration also ends at PR_NONE.
    update(cfg::PlayReplay, [](std::int32_t r) { return r >= PR_LIST ? PR_NONE : r + 1; });
    // The following song depends on the repeat mode: let the cycle choose it again.
    std::lock_guard lk(ms.song_mutex);
    if (ms.current_frame && ms.current_frame->is_real_file()) {
        // Clearing the chosen entry is not enough by itself: the partner may already hold that
        // song, so its preload is dropped too.
        ms.next_entry = {};
        forget_preload(ms);
    }
    request_refresh(RF_PANEL);
    return true;
}

bool act_random(main_state& ms, int) {
    // Any value other than 0 counts as on and becomes 0.
    update(cfg::PlayRandom, [](std::int32_t r) { return r != 0 ? 0 : 1; });
    std::lock_guard lk(ms.song_mutex);
    // The side's record of the random run is reset in both directions, whether random play was
    // just switched on or off.
    if (ms.play_side) random_reset(*ms.play_side);
    if (ms.current_frame && ms.current_frame->is_real_file()) {
        ms.next_entry = {};
        forget_preload(ms);
    }
    request_refresh(kRandomRefresh);
    return true;
}

bool act_play_control_bit(main_state&, int row) {
    // Two rows share this action, each flipping its own bit. The exclusive-or leaves the other
    // bits alone even if they change at the same time.
    cfg::PlayControl.fetch_xor(name_is(row, "KeyAutoPause") ? PC_AUTOPAUSE : PC_PAUSE_REQUEST);
    request_refresh(RF_PANEL);
    return true;
}

// Frames of a time text ("1:00") in the playing song.
std::int64_t frames_of_time(const play_frame& f, const std::string& text) {
    const std::int64_t packed = parse_time_hundredths(text);
    // An unreadable text, or a song of unknown length, gives frame 0. The length is the divisor
    // below.
    if (packed < 0 || f.time_sec == 0) return 0;
    // The packed time holds, from the lowest byte up, hundredths, seconds, minutes and hours. One
    // minute is 6000 hundredths; in a song of 240 seconds and 9000 frames this gives 9000 * 6000 /
    // 24000 = frame 2250.
    const std::int64_t cs = (packed & 0xFF) + ((packed >> 8) & 0xFF) * 100 +
                            ((packed >> 16) & 0xFF) * 6000 + ((packed >> 24) & 0xFF) * 360000;
    return std::int64_t{f.index_len} * cs / (std::int64_t{f.time_sec} * 100);
}

bool act_hilite(main_state& ms, int) {
    std::lock_guard lk(ms.song_mutex);
    // The second press ends the scan. The start and count options are reset, so the following
    // songs play in full again; the current song is not moved.
    if (has_bits(cfg::PlayControl, PC_HILITE_SCAN)) {
        clear_bits(cfg::PlayControl, PC_HILITE_SCAN);
        reset_start_options();
        request_refresh(RF_PANEL);
        return true;
    }
    set_bits(cfg::PlayControl, PC_HILITE_SCAN);
    // Every following song plays the same part: the start and count options hold it.
    const std::int64_t start = parse_time_hundredths(cfg::PlayHSstart);
    const std::int64_t count = parse_time_hundredths(cfg::PlayHScount);
    // A text that cannot be read gives a negative value, and the option then keeps what it had.
    if (start >= 0) put(cfg::StartTime, static_cast<std::int32_t>(start));
    if (count >= 0) put(cfg::CountTime, static_cast<std::int32_t>(count));
    if (seekable(ms)) {
        const play_frame& f = *ms.current_frame;
        // The position is counted from the song's own beginning: its middle, or the configured
        // start time turned into frames.
        std::int64_t at = has_bits(cfg::PlayControl, PC_HILITE_MIDDLE)
                              ? std::int64_t{f.index_len} / 2
                              : frames_of_time(f, cfg::PlayHSstart);
        // A start time past the end of a short song is pulled back to its last frame: 12000 in a
        // song of 9000 frames becomes 8999.
        at = std::clamp<std::int64_t>(at, 0, std::max<std::int64_t>(0, f.index_len - 1));
        ms.seek_step.store(0);
        // index_start turns the position within the song into one within the file, which matters
        // for an entry that begins in the middle of it.
        ms.seek_target.store(static_cast<std::uint32_t>(f.index_start + at + 1));
    }
    request_refresh(RF_PANEL);
    return true;
}

bool act_info_scroll(main_state&, int) {
    cfg::Desktopmode.fetch_xor(DK_INFO_SCROLL);
    request_refresh(REFRESH_ALL);
    return true;
}

bool act_nothing(main_state&, int) {
    return true;
}

bool act_cd_door(main_state& ms, int) {
    cd_door_toggle(edit_side(ms));
    return true;
}

// ---- mixer ----

void mixer_step(std::string_view fn, std::int32_t amount) {
    // All single steps of the mixer keys go through here, so none of them can forget the redraw.
    mixer_set_by_name(nullptr, fn, MXS_STEP, amount);
    request_refresh(RF_MIXER);
}

bool act_volume_reset(main_state&, int) {
    // These eight functions return to their defaults. Mute, automatic volume and swapped channels
    // are not among them and keep their state.
    for (std::string_view fn : {"MIX_SPEED", "MIX_BALANCE", "MIX_TONE_LOUDNESS", "MIX_VOLUME",
                                "MIX_SURROUND", "MIX_TONE_BASS", "MIX_TONE_TREBLE", "MIX_LIMITER"})
        mixer_set_by_name(nullptr, fn, MXS_DEFAULT, 0);
    request_refresh(RF_MIXER);
    return true;
}

bool act_mixer_toggle(main_state&, int row) {
    const std::string_view n = row_name(row);
    // The rows are told apart by their beginnings; KeyLoudness is the only other row of this
    // action and takes the last branch.
    if (n.starts_with("KeyAutoVolume"))
        mixer_step("MIX_AUTOVOLUME", 1);
    else if (n.starts_with("KeySwapchan"))
        mixer_step("MIX_SWAPCHAN", 1);
    else
        mixer_step("MIX_TONE_LOUDNESS", 1);
    return true;
}

bool act_mute_held(main_state&, int) {
    keyboard_state& k = keyboard();
    // The time is noted at the first press and at each repeat, since the end of the repeats is
    // what ends the mute.
    k.mute_last_ms = platform::clock_ms();
    if (!k.mute_held) {
        // The first press: muted until the repeats stop (the poll ends it).
        if (get(mixer_mute_state) != MUTE_HELD) mixer_step("MIX_MUTE", MUTE_HELD);
        // Set even if the sound was already muted, so that the repeats which follow do not step
        // the mute again.
        k.mute_held = true;
    }
    return true;
}

bool act_mute_switch(main_state&, int) {
    // The lasting switch takes over from a held key: with the mark cleared, the mute no longer
    // depends on key repeats.
    keyboard().mute_held = false;
    mixer_step("MIX_MUTE", MUTE_HELD);
    return true;
}

bool act_mixer_step(main_state&, int row) {
    // The name carries both parts of the job: its beginning picks the mixer function and its
    // ending the direction. Any ending not listed as up, such as "Down" or "BalanceL", steps down.
    const std::string_view n = row_name(row);
    const bool up =
        n.ends_with("Up") || n.ends_with("Up1") || n.ends_with("Up2") || n.ends_with("BalanceR");
    const std::int32_t dir = up ? 1 : -1;
    if (n.starts_with("KeyVolume"))
        mixer_step("MIX_VOLUME", dir);
    else if (n.starts_with("KeyVolBalance"))
        mixer_step("MIX_BALANCE", dir);
    else if (n.starts_with("KeySurround"))
        mixer_step("MIX_SURROUND", dir);
    else if (n.starts_with("KeySpeed"))
        mixer_step("MIX_SPEED", dir);
    else if (n.starts_with("KeyBass"))
        mixer_step("MIX_TONE_BASS", dir);
    else if (n.starts_with("KeyTreble"))
        mixer_step("MIX_TONE_TREBLE", dir);
    return true;
}

bool act_speed_seek(main_state& ms, int) {
    // The playing frame's mixer knows whether the output has sound to run through faster.
    mixer_frame* m = ms.current_frame ? ms.current_frame->mixer.get() : nullptr;
    mixer_set_by_name(m && m->output ? m : nullptr, "MIX_SPEEDSEEK", MXS_STEP, kSpeedSeekAmount);
    request_refresh(RF_MIXER);
    return true;
}

bool act_card_volume(main_state& ms, int row) {
    // Without an open output there is no card volume to change; the key is still consumed.
    if (!ms.output || !ms.output->driver) return true;
    const std::int32_t step = row_ends(row, "Up") ? kCardVolumeStep : -kCardVolumeStep;
    // The message shows the value the output hands back, not one computed here.
    const std::int32_t v = output_set_master(*ms.output, 0, step);
    show_message(MSG_TIMED, format_message("Soundcard output volume:%3d%%", static_cast<int>(v)));
    return true;
}

// ---- lists ----

bool act_cursor(main_state& ms, int row) {
    playlist_side* s = edit_side(ms);
    // The empty list has to leave here: its last index would lie below 0, and clamp needs an upper
    // limit that is not under the lower one.
    if (!s || s->count() == 0) return true;
    const std::string_view n = row_name(row);
    std::int32_t c = s->cursor;
    // At least one row, so that paging moves the cursor even in a panel with no room for a page.
    const std::int32_t page = std::max(1, display_page_size(s->panel));
    if (n.starts_with("KeyEditUp"))
        --c;
    else if (n.starts_with("KeyEditDown"))
        ++c;
    else if (n.starts_with("KeyEditPgUp"))
        c -= page;
    else if (n.starts_with("KeyEditPgDn"))
        c += page;
    else if (n == "KeyEditHome")
        c = 0;
    else if (n == "KeyEditEnd")
        c = s->last_index();
    // The branches above may run past either end; only this line brings the cursor back. With 100
    // entries, the cursor at 95 and a page of 20, the sum is 115 and the cursor stops at 99.
    s->cursor = std::clamp(c, 0, s->last_index());
    list_refresh(ms, s);
    return true;
}

bool act_album_cursor(main_state& ms, int row) {
    playlist_side* s = edit_side(ms);
    if (!s || !s->is_song_index(s->cursor)) return true;
    // Uses the same search as act_album, but at level 0 and without going round the end, and moves
    // just the cursor.
    const std::int32_t to =
        nav_album_step(*s, s->cursor, name_is(row, "KeyEditAlbumUp") ? -1 : 1, 0, false);
    // With no further album in this direction the cursor stays where it is.
    if (to >= 0) s->cursor = to;
    list_refresh(ms, s);
    return true;
}

bool act_cursor_playing(main_state& ms, int) {
    playlist_side* s = edit_side(ms);
    const std::int32_t i = playing_index(ms);
    // The cursor can go to the playing song only if the editor shows the side that holds it;
    // otherwise only the redraw takes place.
    if (s && s == ms.play_side && i >= 0) {
        s->cursor = i;
        display_center_cursor(*s, s->panel);
    }
    list_refresh(ms, s);
    return true;
}

bool act_desktop(main_state&, int) {
    // Switches between the commander and the plain desktop. Each has its own stored settings, and
    // the ones for the new mode are loaded into Desktopmode, which replaces its present value.
    const bool commander = has_bits(cfg::Displaymode, DM_COMMANDER);
    if (commander) {
        clear_bits(cfg::Displaymode, DM_COMMANDER);
        put(cfg::Desktopmode, get(cfg::DesktopmodeP));
    } else {
        set_bits(cfg::Displaymode, DM_COMMANDER);
        put(cfg::Desktopmode, get(cfg::DesktopmodeC));
    }
    request_refresh(REFRESH_ALL);
    return true;
}

bool act_change_side(main_state& ms, int) {
    panel_activate(ms, -1);
    request_refresh(kListRefresh | RF_BROWSER_FRAME);
    return true;
}

bool act_reload(main_state& ms, int) {
    playlist_side* s = edit_side(ms);
    const auto& hooks = playlist_hooks_get();
    // Reloading is done through a hook that may not be set. The key then only redraws the lists.
    if (s && hooks.reload_side) {
        std::lock_guard lk(ms.song_mutex);
        hooks.reload_side(ms, *s);
    }
    list_refresh(ms, s);
    return true;
}

bool act_start_entry(main_state& ms, int) {
    playlist_side* s = edit_side(ms);
    // The cursor must stand on an entry; an empty list ends here.
    if (!s || !s->at(s->cursor)) return true;
    std::lock_guard lk(ms.song_mutex);
    nav_play_cursor(ms, *s);
    request_refresh(REFRESH_ALL);
    return true;
}

bool act_queue_entry(main_state& ms, int) {
    playlist_side* s = edit_side(ms);
    if (!s || !s->at(s->cursor)) return true;
    std::lock_guard lk(ms.song_mutex);
    // Unlike act_start_entry this only queues the entry, so the lists are redrawn and not the
    // entire screen.
    nav_queue_cursor(ms, *s);
    list_refresh(ms, s);
    return true;
}

bool act_sort(main_state& ms, int row) {
    playlist_side* s = edit_side(ms);
    // One song or none is already in order.
    if (!s || s->song_count() < 2) return true;
    const std::string_view n = row_name(row);
    std::lock_guard lk(ms.song_mutex);
    // Shuffling returns before the sort key is touched, so the side keeps the key it had.
    if (n == "KeyEditOrdRand") {
        side_shuffle(*s);
        // The counters are redrawn only if one of these two preload settings is on.
        request_refresh(
            kShuffleRefresh |
            ((get(cfg::Preloadinfo) & (PLI_AT_START | PLI_BACKGROUND)) ? RF_COUNTERS : 0u));
        return true;
    }
    // The key becomes the side's one sort key, in the configured direction.
    side_sort_keys keys;
    // Marks the keys as the side's own. Only the first key is filled in; the others keep their
    // defaults.
    keys.own = true;
    keys.descending = has_bits(cfg::SortControl, SC_DESCENDING);
    // The row's name picks the key. Any KeyEditOrd row that is not named here sorts by playing
    // time.
    keys.keys[0] = n == "KeyEditOrdFile"     ? sort_key::whole_name
                   : n == "KeyEditOrdArtist" ? sort_key::artist
                   : n == "KeyEditOrdTitle"  ? sort_key::title
                                             : sort_key::play_time;
    // The key is stored on the side before sorting, because side_sort is given nothing but the
    // side.
    s->sort_keys = keys;
    side_sort(*s);
    s->state |= SS_CHANGED;
    list_refresh(ms, s);
    return true;
}

bool act_fastlist_step(main_state&, int row) {
    fastlist_step(name_is(row, "KeyEditFListPrev") ? -1 : 1);
    request_refresh(REFRESH_ALL);
    return true;
}

bool act_tab(main_state& ms, int row) {
    // Two rows use this action: KeyEditSkipTab moves to the next tab, and KeyEditAddTab adds one
    // to the active side. Closing a tab is left to the editor keys.
    if (name_is(row, "KeyEditSkipTab"))
        panel_next_tab(ms);
    else
        tab_add(ms, ms.active_side_index);
    request_refresh(kTabRefresh);
    return true;
}

bool act_editor(main_state& ms, int row) {
    // The answer is not needed: the table already sends only editor rows here, so the key counts
    // as used in any case.
    editor_key(ms, row_name(row));
    return true;
}

bool act_shell(main_state& ms, int) {
    key_shell_start(ms);
    return true;
}

// ---- display ----

bool display_functions_allowed() {
    // The layout keys work only in full-screen mode and only while the layout is not fixed.
    return has_bits(cfg::Displaymode, DM_FULL_SCREEN) &&
           !has_bits(cfg::Displaymode, DM_FIXED_LAYOUT);
}

void set_rows_for_mode() {
    // The number of lines follows from the mode bit, so the bit has to be changed before this is
    // called.
    console_set_lines(has_bits(cfg::Displaymode, DM_50_ROWS) ? 50 : 25);
}

bool act_display(main_state&, int row) {
    // When layout changes are not allowed the key does nothing, but it is still consumed.
    if (!display_functions_allowed()) return true;
    const std::string_view n = row_name(row);
    std::uint32_t refresh = REFRESH_ALL;
    if (n == "KeyFullEdit25") {
        // The panel bit and the row bit are flipped in one step, so no reader sees one changed
        // without the other.
        cfg::Displaymode.fetch_xor(DM_PANEL | DM_50_ROWS);
        set_rows_for_mode();
    } else if (n == "Key2550lines") {
        cfg::Displaymode.fetch_xor(DM_50_ROWS);
        set_rows_for_mode();
    } else if (n == "KeyFullEdit50") {
        update(cfg::Displaymode, [](std::int32_t d) {
            // Three presses make a round. From all three parts the panel goes first; time and
            // title alone are below low, because low also holds the frame counter's bit, so they
            // are cleared together with that counter; from nothing all three return. The frame
            // counter is not switched back on by this key.
            constexpr std::int32_t bits = DM_TIME | DM_TITLE | DM_PANEL;
            constexpr std::int32_t low = DM_FRAME_COUNT | DM_TIME | DM_TITLE;
            const std::int32_t v = d & bits;
            if (v == 0) return d | bits;
            if (v == bits) return d & ~DM_PANEL;
            if (v < low) return d & ~low;
            return d | bits;
        });
    } else if (n.starts_with("KeyAnaliserOff")) {
        cfg::Displaymode.fetch_xor(DM_ANALYSER);
        refresh = kAnalyserRefresh;
    } else if (n == "KeyResizeEditUp" || n == "KeyResizeEditDn") {
        const std::int32_t step = n == "KeyResizeEditUp" ? -kEditorBeginStep : kEditorBeginStep;
        // From the rows that fit: a value past them would take presses before Up shows.
        const display_geometry& geo = display_current_geometry();
        std::int32_t begin = get(cfg::EditorBegin);
        // With 40 stored and 31 fitting, the count starts at 31 and one press of Up gives 28 at
        // once. The limit is skipped while there is no usable geometry.
        if (geo.columns > 0 && !geo.too_small) begin = std::min(begin, geo.editor_begin);
        // The value does not go below 0. There is no upper limit here, as the next press starts
        // again from the rows that fit.
        put(cfg::EditorBegin, std::max(0, begin + step));
        refresh = kResizeRefresh;
    } else if (n == "KeyEditChgSizeL" || n == "KeyEditChgSizeR") {
        // Moves the border between the panels by one step, left or right.
        display_move_border(n == "KeyEditChgSizeL" ? -1 : 1);
        refresh = kBorderRefresh;
    }
    request_refresh(refresh);
    return true;
}

bool act_help(main_state& ms, int) {
    key_help_window(ms);
    return true;
}

bool act_save_list(main_state& ms, int) {
    // Without a side there is no list to save, so no window is opened.
    if (playlist_side* s = edit_side(ms)) list_save_dialog(*s);
    return true;
}

bool act_browse(main_state& ms, int row) {
    browse_key(ms, row_name(row));
    return true;
}

bool act_search(main_state& ms, int) {
    key_search_toggle(ms);
    return true;
}

// One line of the table below: which rows it covers, the action they run, and whether they are
// seek rows.
struct named_action {
    std::string_view prefix;  // a row name, or a prefix ending in '*'
    action_fn fn;
    // Set for rows that key_dispatch tries in its first pass and runs only while the song can be
    // sought.
    bool seek = false;
};

// Rows by name; a trailing '*' matches every row that starts with the text before it.
constexpr named_action kActions[] = {
    {"KeyRewind*", act_seek, true},
    {"KeyForward*", act_seek, true},
    {"KeyQRewind*", act_seek, true},
    {"KeyQForward*", act_seek, true},
    {"KeyPRewind", act_seek, true},
    {"KeyPForward", act_seek, true},
    {"KeyCRewind", act_seek, true},
    {"KeyCForward", act_seek, true},
    {"KeyStepBegin", act_step_begin, true},
    {"KeyStepBack", act_song_step},
    {"KeyStepForward", act_song_step},
    {"KeyStepBackCD", act_step_back_cd},
    {"KeySkipAlb*", act_album},
    {"KeyExit*", act_exit},
    {"KeyShutDownExit", act_exit},
    {"KeyStop*", act_stop},
    {"KeyPlayPause*", act_play_pause},
    {"KeyTimeMode*", act_time_mode},
    {"KeyCrossfade*", act_crossfade},
    {"KeyFadeType*", act_fade_type},
    {"KeyPlayReplay*", act_replay},
    {"KeyPlayRandom*", act_random},
    {"KeyAutoPause", act_play_control_bit},
    {"KeyPauseNext", act_play_control_bit},
    {"KeyHiLiteScan", act_hilite},
    {"KeyCDdoor", act_cd_door},
    {"KeyID3winscroll", act_info_scroll},
    {"KeyVolumeReset", act_volume_reset},
    {"KeyAutoVolume*", act_mixer_toggle},
    {"KeySwapchan*", act_mixer_toggle},
    {"KeyLoudness", act_mixer_toggle},
    {"KeyPlayMuteSw", act_mute_switch},
    {"KeyPlayMute1", act_mute_held},
    {"KeyPlayMute2", act_mute_held},
    {"KeyVolumeUp*", act_mixer_step},
    {"KeyVolumeDown*", act_mixer_step},
    {"KeyVolBalance*", act_mixer_step},
    {"KeySurround*", act_mixer_step},
    {"KeySpeedUp", act_mixer_step},
    {"KeySpeedDown", act_mixer_step},
    {"KeyBass*", act_mixer_step},
    {"KeyTreble*", act_mixer_step},
    {"KeySpeedSeekFrwd", act_speed_seek},
    {"KeySCardVol*", act_card_volume},
    {"KeyEditUp1", act_cursor},
    {"KeyEditUp2", act_cursor},
    {"KeyEditDown*", act_cursor},
    {"KeyEditPg*", act_cursor},
    {"KeyEditHome", act_cursor},
    {"KeyEditEnd", act_cursor},
    {"KeyEditAlbum*", act_album_cursor},
    {"KeyEditCurHigh", act_cursor_playing},
    {"KeyEditFieldTyp*", act_desktop},
    {"KeyEditChgSide", act_change_side},
    {"KeyEditReLoad", act_reload},
    {"KeyEditDelSng*", act_editor},
    {"KeyEditStartSng*", act_start_entry},
    {"KeyEditSelNxtSg*", act_queue_entry},
    {"KeyEditOrd*", act_sort},
    {"KeyEditCpySng", act_editor},
    {"KeyEditInsSng", act_editor},
    {"KeyEditCpySngEhl", act_editor},
    {"KeyEditCpyEntry", act_editor},
    {"KeyEditMovEntry", act_editor},
    {"KeyEditCpySide*", act_editor},
    {"KeyEditClrList*", act_editor},
    {"KeyEditMovSng*", act_editor},
    {"KeyEditFList*", act_fastlist_step},
    {"KeyEditSelSng*", act_editor},
    {"KeyEditSelGrp", act_editor},
    {"KeyEditUnSelGrp", act_editor},
    {"KeyEditInvGrp", act_editor},
    {"KeyEditSelAll", act_editor},
    {"KeyEditUnSelAll", act_editor},
    {"KeyEditCompDirs", act_editor},
    {"KeyEditInsIndex", act_editor},
    {"KeyEditDelIndex", act_editor},
    {"KeyEditSkipTab", act_tab},
    {"KeyEditAddTab", act_tab},
    {"KeyEditDelTab", act_editor},
    {"KeyDosShell", act_shell},
    {"KeyFullEdit*", act_display},
    {"Key2550lines", act_display},
    {"KeyAnaliserOff*", act_display},
    {"KeyResizeEdit*", act_display},
    {"KeyEditChgSize*", act_display},
    {"KeyDispHelpWin", act_help},
    {"KeySavePlaylist", act_save_list},
    {"KeyEditID3Search", act_search},
    {"KeyEditSubDirLst", act_browse},
    {"KeyEditUpDir*", act_browse},
    {"KeyEditSubDir1", act_browse},
    {"KeyEditSubDir2", act_browse},
    {"KeyEditRootDir", act_browse},
    {"KeyEditPList*", act_browse},
    {"KeyEditDrvLeft", act_browse},
    {"KeyEditDrvRight", act_browse},
    {"KeyEditMakeDir", act_browse},
    {"KeyFTPClose", act_browse},
};

// Without the star the whole name must be equal, so "KeyEditCpySng" does not take
// "KeyEditCpySngEhl" as well.
bool matches(std::string_view pattern, std::string_view name) {
    if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
    return pattern == name;
}

// The resolved action of one table row. A null fn marks a row that has no function, and its key is
// not consumed.
struct row_action {
    action_fn fn = nullptr;
    bool seek = false;
};

// Every named row that has no entry above is a function of a part this program does not
// have: it is known (the key is consumed) and does nothing.
const std::array<row_action, KEY_FUNCTION_COUNT>& row_actions() {
    // The patterns are compared once, at the first call, and each later key press only indexes the
    // result. This stays right when keys are assigned anew, because it rests on the fixed names
    // and not on the codes.
    static const std::array<row_action, KEY_FUNCTION_COUNT> table = [] {
        std::array<row_action, KEY_FUNCTION_COUNT> t{};
        for (int row = 0; row < KEY_FUNCTION_COUNT; ++row) {
            const std::string_view n = row_name(row);
            // Rows with this name keep the null action, and the dispatcher passes over them.
            if (n == "E") continue;
            t[static_cast<std::size_t>(row)] = {act_nothing, false};
            for (const named_action& a : kActions) {
                if (matches(a.prefix, n)) {
                    t[static_cast<std::size_t>(row)] = {a.fn, a.seek};
                    // The first entry that matches wins, so an exact name must stand before a
                    // pattern that would cover it too.
                    break;
                }
            }
        }
        return t;
    }();
    return table;
}

// Finds where the editor's part of the key table begins. If the name is absent, the result is the
// table's length, and a loop starting there has no rows to visit.
int editor_first_row() {
    static const int row = [] {
        const auto d = key_table_defaults();
        for (std::size_t i = 0; i < d.size(); ++i)
            if (d[i].name == "KeyEditUp1") return static_cast<int>(i);
        return KEY_FUNCTION_COUNT;
    }();
    return row;
}

}  // namespace

// Runs the function assigned to a key. True means that the key was consumed, which includes
// functions that had nothing to do; false leaves it to the caller.
bool key_dispatch(std::uint16_t code, main_state& ms) {
    // Must be turned away here, since a row whose code is KEY_NONE would otherwise match.
    if (code == KEY_NONE) return false;
    const auto table = key_table();
    const auto& actions = row_actions();
    // The seek rows act first, and only while a song can be sought; the rest in table order.
    for (int pass = 0; pass < 2; ++pass) {
        for (int row = 0; row < KEY_FUNCTION_COUNT; ++row) {
            const row_action& a = actions[static_cast<std::size_t>(row)];
            // The first pass takes just the seek rows and the second just the others, so a seek
            // row goes before any other row with the same key, wherever it stands in the table.
            if (!a.fn || a.seek != (pass == 0)) continue;
            // The function returns from the first row that matches, so a key assigned to two rows
            // of the same pass runs only the earlier one.
            if (table[static_cast<std::size_t>(row)].code != code) continue;
            // The key is used up even if the song cannot be sought; the second pass is not
            // reached.
            if (a.seek && !seekable(ms)) return true;
            // Any function ends a quick search that is still running.
            if (keyboard().search_active && a.fn != act_search) key_search_toggle(ms);
            // The speed seek changes the speed for a while by itself: not the user's setting.
            if (a.fn == act_speed_seek) return a.fn(ms, row);
            // What a key changes is the user's, and so what the configuration save writes.
            const ini_user_snapshot before = ini_user_action_begin();
            // The result is kept so that the user action can be closed before returning. The
            // closing call compares against the snapshot taken just before the action.
            const bool done = a.fn(ms, row);
            ini_user_action_end(before);
            return done;
        }
    }
    return false;
}

bool keyboard_dispatch(main_state& ms, std::uint16_t code) {
    return key_dispatch(code, ms);
}

// Tells whether a key is assigned to a known function, without running it. Rows whose action does
// nothing count too, which agrees with key_dispatch consuming their keys.
bool key_is_function_key(std::uint16_t code) {
    if (code == KEY_NONE) return false;
    const auto table = key_table();
    const auto& actions = row_actions();
    for (int row = 0; row < KEY_FUNCTION_COUNT; ++row)
        if (actions[static_cast<std::size_t>(row)].fn &&
            table[static_cast<std::size_t>(row)].code == code)
            return true;
    return false;
}

// Tells whether a key is assigned to a row of the editor part, from KeyEditUp1 to the end of the
// table. It looks at the position alone and not at the row's action.
bool key_is_editor_key(std::uint16_t code) {
    if (code == KEY_NONE) return false;
    const auto table = key_table();
    for (int row = editor_first_row(); row < KEY_FUNCTION_COUNT; ++row)
        if (table[static_cast<std::size_t>(row)].code == code) return true;
    return false;
}

}  // namespace korvane
