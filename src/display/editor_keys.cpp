// The editor keys: each checks its guard, asks its question when entries are selected, runs
// the playlist's operation under song_mutex and shows what came of it.
#include "display/editor_keys.h"

#include <mutex>
#include <string>

#include "core/main_state.h"
#include "display/dialog.h"
#include "playlist/editor.h"
#include "playlist/playlist.h"
#include "sched/messages.h"

namespace korvane {

namespace {

constexpr std::uint16_t MASK_FIELD_KEY = 1;
// What a closed tab leaves out of date: the browser frame, the counters and the lists.
constexpr std::uint32_t TAB_REFRESH = RF_BROWSER_FRAME | RF_COUNTERS | RF_LISTS;

// The side the editor keys work on, falling back to the playing side while no editor side is set.
// The result is null when neither exists, so callers have to test it.
playlist_side* editor_of(main_state& ms) {
    return ms.editor_side ? ms.editor_side : ms.play_side;
}

// Asks for a redraw of the lists, and of the counters too when the playing side is this side or
// its partner. A null side is allowed: it is tested before its partner is read.
void lists_changed(main_state& ms, const playlist_side* side) {
    const bool playing_side = side == ms.play_side || (side && side->other_side == ms.play_side);
    request_refresh(RF_LISTS | (playing_side ? RF_COUNTERS : 0u));
}

// Tells whether the partner side refuses changes. A side without a partner counts as not locked,
// so the callers then go on to the operation itself.
bool other_locked(const playlist_side& s) {
    return s.other_side && (s.other_side->state & SS_TAB_LOCKED);
}

// Runs `go` at once, or after " Yes " when entries are selected.
void confirm_selected(main_state& ms, playlist_side& s, std::string_view title, const char* text,
                      std::function<void(main_state&, playlist_side&)> go) {
    // With nothing selected there is no question and the action runs inside this call. The song
    // mutex is not taken here in either case; each action locks it for itself.
    if (s.selected_count == 0) {
        go(ms, s);
        return;
    }
    // The action may run after this function has returned, so the callback keeps pointers instead
    // of the local references. Both objects must still exist when the question is answered.
    main_state* msp = &ms;
    playlist_side* sp = &s;
    question(0, title, format_message(text, static_cast<int>(s.selected_count)),
             [msp, sp, go = std::move(go)] { go(*msp, *sp); });
}

// Does the adding itself, under the song mutex. With only_cursor set the call is for the cursor's
// entry, as KeyEditInsSng asks; otherwise mask filters what is added.
void add_now(main_state& ms, playlist_side& s, std::string_view mask, bool only_cursor) {
    // Out of memory stops the adding; what was added stays.
    std::lock_guard lk(ms.song_mutex);
    edit_add_entries(ms, s, mask, only_cursor);
    // The entries arrive on the other side, so that is the side reported as changed.
    lists_changed(ms, s.other_side);
}

// The add window: the question and the source filter, for the selected entries.
void add_with_mask(main_state& ms, playlist_side& s) {
    // Without a selection the window is skipped and the add runs at once, with the mask that lets
    // every file through.
    if (s.selected_count == 0) {
        add_now(ms, s, EDIT_ALL_FILES_MASK, false);
        return;
    }
    main_state* msp = &ms;
    playlist_side* sp = &s;
    auto w = dialog_open(
        DLG_CONFIRM, editor_text::copy_title, [msp, sp](dialog_window& win, std::uint16_t) {
            std::string mask = dialog_input_text(win, dialog_find_input(win, MASK_FIELD_KEY));
            // An emptied field means the same as the untouched default text: no filtering. The
            // select window treats an empty field differently and does nothing.
            if (mask.empty()) mask = EDIT_ALL_FILES_MASK;
            add_now(*msp, *sp, mask, false);
        });
    dialog_add_text(*w, 0, 0, -1, editor_text::add_question);
    dialog_add_text(*w, 0, 0, -1, editor_text::add_filter_label);
    // The key given here is the one the callback uses to find the field again, so both must stay
    // the same constant.
    dialog_add_input(*w, MASK_FIELD_KEY, DIN_CARET_END, 0, -1, EDITOR_ADD_FIELD_WIDTH,
                     EDIT_ALL_FILES_MASK, EDIT_ADD_MASK_BYTES);
    dialog_add_buttons(*w, 0, -1, -1, dialog_buttons_default());
    dialog_show(std::move(w));
}

// Shared by the confirmed and the immediate delete. It locks the mutex itself because the
// confirmed one runs from the question's callback, where the key handler's scope is long gone.
void delete_now(main_state& ms, playlist_side& s, bool use_selection) {
    std::lock_guard lk(ms.song_mutex);
    edit_delete_entries(ms, s, use_selection);
    lists_changed(ms, &s);
}

// One window serves selecting and unselecting. The select flag picks the title and the message,
// and is handed on to the operation that applies the pattern.
void select_window(main_state& ms, playlist_side& s, bool select) {
    main_state* msp = &ms;
    playlist_side* sp = &s;
    auto w = dialog_open(
        DLG_CONFIRM, select ? editor_text::select_title : editor_text::unselect_title,
        [msp, sp, select](dialog_window& win, std::uint16_t) {
            const std::string pattern =
                dialog_input_text(win, dialog_find_input(win, MASK_FIELD_KEY));
            // An empty pattern leaves the selection as it is, with no message and no redraw.
            if (pattern.empty()) return;
            std::int32_t n = 0;
            {
                // The lock covers just the change of the selection; the count is carried out in n
                // so that the message and the redraw follow after the release.
                std::lock_guard lk(msp->song_mutex);
                n = edit_select_by_mask(*sp, pattern, select);
            }
            // The last argument fills the %c behind "file", so the ending follows the number of
            // entries.
            show_message(MSG_TIMED, format_message(editor_text::select_result,
                                                   select ? "Selected" : "Unselected",
                                                   static_cast<int>(n), edit_plural(n)));
            lists_changed(*msp, sp);
        });
    dialog_add_input(*w, MASK_FIELD_KEY, DIN_CARET_END, 0, -1, EDITOR_SELECT_FIELD_WIDTH,
                     EDIT_ALL_FILES_MASK, EDIT_SELECT_MASK_BYTES);
    dialog_add_buttons(*w, 0, -1, -1, dialog_buttons_default());
    dialog_show(std::move(w));
}

// The play position of the current frame in milliseconds.
std::uint32_t play_position_ms(const main_state& ms) {
    const play_frame* f = ms.current_frame;
    // A missing input or a rate of 0 gives position 0; the rate is the divisor below.
    if (!f || !f->infile || f->infile->decoder.rate == 0) return 0;
    const decoder_info& d = f->infile->decoder;
    // The product is formed in 64 bits, since it soon outgrows 32. For example, frame 1000 with
    // 1152 samples per block at 44100 Hz is 1152000000 / 44100, which gives 26122 ms.
    const std::uint64_t ms_pos =
        std::uint64_t{f->frame_num.load()} * d.samples_per_block * 1000 / d.rate;
    // The position is held at the largest 32-bit value instead of wrapping round to a small one.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms_pos, UINT32_MAX));
}

// The core keeps its own copy of the playing entry: it takes the split or joined one.
void playing_entry_changed(main_state& ms) {
    const playlist_entry* e = ms.new_entry.get();
    if (!e) return;
    // The contents are copied into the existing object, so pointers to the playing entry stay
    // valid.
    if (ms.playing_entry) entry_copy(*ms.playing_entry, *e);
    // An index has a meaning only within its own side, so the frame takes the new one only when it
    // plays from that same side.
    if (ms.current_frame && ms.current_frame->side == ms.new_entry.side)
        ms.current_frame->entry = ms.new_entry.index;
}

// Handles the rows that bring entries to the other side. True means the row belongs here, even
// when a lock refused it; false lets editor_key try the next group.
bool copy_keys(main_state& ms, playlist_side& s, std::string_view n) {
    if (n == "KeyEditCpySng" || n == "KeyEditInsSng" || n == "KeyEditCpySngEhl" ||
        n == "KeyEditCpyEntry" || n == "KeyEditMovEntry") {
        // The destination's lock is tested before any question or window appears, so nobody
        // confirms a copy that is then refused.
        if (other_locked(s)) {
            error_titled(editor_text::add_locked_title, editor_text::destination_locked);
            return true;
        }
        // Whole names are compared here because "KeyEditCpySng" is also the beginning of
        // "KeyEditCpySngEhl"; a prefix test would catch both rows.
        if (n == "KeyEditCpySng") {
            confirm_selected(ms, s, editor_text::copy_title, editor_text::copy_question,
                             [](main_state& m, playlist_side& side) {
                                 add_now(m, side, EDIT_ALL_FILES_MASK, false);
                             });
        } else if (n == "KeyEditInsSng") {
            // This row takes the cursor's entry alone and asks nothing, whatever is selected.
            add_now(ms, s, EDIT_ALL_FILES_MASK, true);
        } else if (n == "KeyEditCpySngEhl") {
            std::lock_guard lk(ms.song_mutex);
            edit_copy_after_cursor(ms, s);
            lists_changed(ms, s.other_side);
        } else if (n == "KeyEditCpyEntry") {
            add_with_mask(ms, s);
        } else {
            confirm_selected(ms, s, editor_text::move_title, editor_text::move_question,
                             [](main_state& m, playlist_side& side) {
                                 // The lock is taken inside the action, when the answer has come,
                                 // and not while the question waits. Both sides are reported
                                 // afterwards, as one loses the entries and the other gains them.
                                 std::lock_guard lk(m.song_mutex);
                                 edit_move_entries(m, side);
                                 lists_changed(m, &side);
                                 lists_changed(m, side.other_side);
                             });
        }
        return true;
    }
    // The prefix covers each numbered or lettered variant of the row, and all of them do the same.
    if (n.starts_with("KeyEditCpySide")) {
        if (other_locked(s)) {
            error_titled(editor_text::copy_side_locked_title, editor_text::destination_locked);
            return true;
        }
        std::lock_guard lk(ms.song_mutex);
        edit_copy_side(ms, s);
        lists_changed(ms, s.other_side);
        return true;
    }
    return false;
}

// Handles deleting entries, clearing the list and closing a tab. It follows the same rule as
// copy_keys: a refused row still returns true.
bool delete_keys(main_state& ms, playlist_side& s, std::string_view n) {
    if (n.starts_with("KeyEditDelSng")) {
        if (s.state & SS_TAB_LOCKED) {
            error_titled(editor_text::delete_locked_title, editor_text::tab_locked);
            return true;
        }
        // Only this variant works on the selection and asks first. The other rows with the prefix
        // delete at once and ignore the selection.
        if (n == "KeyEditDelSng1")
            confirm_selected(ms, s, editor_text::delete_title, editor_text::delete_question,
                             [](main_state& m, playlist_side& side) { delete_now(m, side, true); });
        else
            delete_now(ms, s, false);
        return true;
    }
    if (n.starts_with("KeyEditClrList")) {
        // The result is kept outside the inner block so that the mutex is already free when the
        // error window is opened.
        int r = 0;
        {
            std::lock_guard lk(ms.song_mutex);
            r = edit_clear_list(ms);
        }
        if (r == EDIT_ERR_LOCKED)
            error_titled(editor_text::clear_locked_title, editor_text::tab_locked);
        // The redraw is requested after a refusal as well, not only after a successful clear.
        request_refresh(RF_FORGET_LISTS | RF_LISTS | RF_COUNTERS);
        return true;
    }
    if (n == "KeyEditDelTab") {
        int r = 0;
        {
            std::lock_guard lk(ms.song_mutex);
            // Unlike clearing, closing a tab is told which side is meant: the active one.
            r = edit_tab_close(ms, ms.active_side_index, -1);
        }
        if (r == EDIT_ERR_LOCKED)
            error_titled(editor_text::tab_locked_title, editor_text::tab_locked);
        request_refresh(TAB_REFRESH);
        return true;
    }
    return false;
}

bool select_keys(main_state& ms, playlist_side& s, std::string_view n) {
    // A unique_lock is used because the two group rows must let go of the mutex early. For a row
    // of another group the function returns false and the lock ends with it, before order_keys
    // takes its own.
    std::unique_lock lk(ms.song_mutex);
    if (n.starts_with("KeyEditSelSng")) {
        edit_select_entry(s);
        // The cursor moves on so that repeated presses mark one entry after another. It stops on
        // the last entry, and an empty list is left alone.
        if (s.count() > 0) s.cursor = std::min(s.cursor + 1, s.last_index());
    } else if (n == "KeyEditSelAll") {
        const std::int32_t k = edit_select_all(s);
        show_message(MSG_TIMED, format_message(editor_text::selected_all, static_cast<int>(k),
                                               edit_plural(k)));
    } else if (n == "KeyEditUnSelAll") {
        const std::int32_t k = edit_unselect_all(s);
        show_message(MSG_TIMED, format_message(editor_text::unselected_all, static_cast<int>(k),
                                               edit_plural(k)));
    } else if (n == "KeyEditInvGrp") {
        const std::int32_t k = edit_invert_selection(s);
        show_message(MSG_TIMED, format_message(editor_text::selected_count, static_cast<int>(k),
                                               edit_plural(k)));
    } else if (n == "KeyEditSelGrp" || n == "KeyEditUnSelGrp") {
        // The window is only opened here; its callback locks the mutex itself when the pattern is
        // confirmed and then requests the redraw, so the shared ending below is skipped.
        lk.unlock();
        select_window(ms, s, n == "KeyEditSelGrp");
        return true;
    } else {
        return false;
    }
    lists_changed(ms, &s);
    return true;
}

bool order_keys(main_state& ms, playlist_side& s, std::string_view n) {
    if (n.starts_with("KeyEditMovSng")) {
        std::lock_guard lk(ms.song_mutex);
        // Each row with this prefix that is not an "Up" row shifts the entry down.
        edit_shift_entry(s, n.starts_with("KeyEditMovSngUp") ? -1 : 1);
        lists_changed(ms, &s);
        return true;
    }
    if (n == "KeyEditCompDirs") {
        edit_compare_report r;
        {
            std::lock_guard lk(ms.song_mutex);
            r = edit_compare_sides(ms);
        }
        clear_message(MSG_LINE_1);
        // A comparison that was stopped has no complete counts, so no result is shown, but the
        // lists are still redrawn.
        if (!r.stopped) {
            if (r.different == 0)
                show_message(MSG_TIMED, editor_text::no_difference);
            else
                show_message(MSG_TIMED,
                             format_message(editor_text::differences, static_cast<int>(r.different),
                                            static_cast<int>(r.same)));
        }
        request_refresh(RF_LISTS);
        return true;
    }
    if (n == "KeyEditInsIndex") {
        std::lock_guard lk(ms.song_mutex);
        // A result of 0 means that the entry was split, and only then does the core need the new
        // playing entry. The position is read under the same lock as the split.
        if (edit_insert_index(ms, play_position_ms(ms)) == 0) playing_entry_changed(ms);
        lists_changed(ms, ms.play_side);
        return true;
    }
    if (n == "KeyEditDelIndex") {
        std::lock_guard lk(ms.song_mutex);
        // The flag starts as false and is passed to the operation; the core's copy is renewed only
        // when it comes back true.
        bool playing = false;
        edit_remove_index(ms, s, &playing);
        if (playing) playing_entry_changed(ms);
        lists_changed(ms, &s);
        return true;
    }
    return false;
}

}  // namespace

// Entry point for the editor rows. It offers the row to the four groups in turn and stops at the
// first that takes it.
bool editor_key(main_state& ms, std::string_view n) {
    if (n == "KeyEditInsIndex") {
        // Works on the playing song, whatever side the editor shows.
        playlist_side* any = editor_of(ms);
        // With no side at all the row still counts as handled.
        return any ? order_keys(ms, *any, n) : true;
    }
    playlist_side* s = editor_of(ms);
    // Without a side nothing can be done, but rows with the editor prefix are still reported as
    // taken.
    if (!s) return n.starts_with("KeyEdit");
    return copy_keys(ms, *s, n) || delete_keys(ms, *s, n) || select_keys(ms, *s, n) ||
           order_keys(ms, *s, n);
}

}  // namespace korvane
