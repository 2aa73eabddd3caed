// The drive window, the make-directory window, the mount window and the directory keys.
#include "display/browse_windows.h"

#include <mutex>
#include <vector>

#include "config/key_table.h"
#include "config/settings.h"
#include "core/main_state.h"
#include "display/key_decoder.h"
#include "drive/drive.h"
#include "drive/path.h"
#include "playlist/browse.h"
#include "playlist/editor.h"
#include "sched/messages.h"

namespace korvane {

namespace {

// Builds the drive, make-directory and mount dialogs and carries out the keys that move through
// directories and lists. A dialog's work happens later, in the callback given when it is opened,
// so whatever the callback needs is captured then or looked up again. Changes to the lists are
// made under song_mutex, and the display is then told through request_refresh.
// browse_windows_install puts these functions into the hook tables of the playlist, browse and
// mount code, which reaches the windows that way.
constexpr std::string_view DRIVE_TITLE = " Drive letter ";
constexpr const char* DRIVE_PROMPT = "Choose %s drive:";
constexpr const char* DRIVE_FAILED_PROMPT = "\nCouldn't read drive!\n\nChoose %s drive:";
constexpr std::string_view NO_DRIVES = "Couldn't build drive infos!";
constexpr std::string_view MAKE_DIR_TITLE = " Make directory ";
constexpr std::string_view MAKE_DIR_TEXT = " Create the directory";
constexpr std::string_view MAKE_DIR_REFUSED =
    "Cannot create directory here (playlist or readonly)!";
constexpr const char* MAKE_DIR_EXISTS = "Directory already exists\n%s";
constexpr const char* MAKE_DIR_FAILED = "Can't create the directory\n%s";
constexpr std::string_view MAKE_DIR_ERROR_TITLE = " Makedir error ";
constexpr std::string_view DISCARD_TITLE = " Playlist changed ";
constexpr std::string_view DISCARD_TEXT = "The list was changed and not saved.\nLoad the new list?";
constexpr int NAME_FIELD_WIDTH = 40;
constexpr std::size_t NAME_FIELD_BYTES = 120;
constexpr std::uint16_t NAME_FIELD_KEY = 1;
// The low byte is the character, which is how char_of reads it: 0x72 is 'r' and 0x52 is 'R', so
// each letter case needs its own code.
constexpr std::uint16_t KEY_R = 0x1372, KEY_R_UPPER = 0x1352;
constexpr std::uint16_t KEY_C = 0x2E63, KEY_C_UPPER = 0x2E43;
constexpr std::uint32_t ENTER_REFRESH = RF_LISTS | RF_BROWSER_FRAME | RF_COUNTERS;

std::uint16_t code_of(char c) {
    return static_cast<std::uint16_t>(key_value_for_char(static_cast<unsigned char>(c), 0) &
                                      0xFFFF);
}

// Folds letters to upper case, so 0x1372 and 0x1352 both give 'R'; digits and other characters
// pass unchanged.
char char_of(std::uint16_t code) {
    const char c = static_cast<char>(code & 0xFF);
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

const char* panel_word(int panel) {
    return panel == 0 ? "LEFT" : "RIGHT";
}

// Falls back to the play side when no editor side is set. The result can still be null, which
// browse_key checks.
playlist_side* editor(main_state& ms) {
    return ms.editor_side ? ms.editor_side : ms.play_side;
}

// ---- the mount window --------------------------------------------------------------------

void mount_show(mount_request& r) {
    // Runs once per attempt for the same request: r.window decides whether the open window is
    // updated or a new one is built.
    const std::string countdown = format_message(MOUNT_COUNTDOWN, r.countdown);
    if (dialog_window* w = dialog_find(r.window)) {
        // Later attempts: the countdown line changes, and the message when a connection that
        // was still running has ended.
        bool first_text = true;
        // Input items are skipped, so a name being typed survives the update. The countdown line
        // is found by its opening words; a MOUNT_COUNTDOWN text that begins otherwise would no
        // longer be refreshed.
        for (dialog_item& it : w->items) {
            if (it.kind != DIK_TEXT) continue;
            if (first_text) it.text = r.message;
            first_text = false;
            if (it.text.starts_with("(waiting")) it.text = countdown;
        }
        dialog_show_again(r.window);
        return;
    }
    auto w = dialog_open(DLG_ERROR, MOUNT_TITLE, [](dialog_window& win, std::uint16_t key) {
        // The pending request is fetched again instead of capturing r, since the mount may have
        // ended while the window was open.
        mount_request* p = mount_pending();
        if (!p) return;
        // Cleared before the retry or cancel, so that a mount_close reached from either finds no
        // window to close.
        p->window = 0;
        if (key == KEY_R || key == KEY_R_UPPER) {
            const std::string typed =
                dialog_input_text(win, dialog_find_input(win, NAME_FIELD_KEY));
            // An emptied field keeps the previous name, so Retry then repeats the same mount.
            if (!typed.empty()) p->name = typed;
            // The new attempt must not inherit the deadline of the one before.
            p->deadline_ms = 0;
            mount_drive(*p);
        } else {
            mount_cancel(p);
        }
    });
    dialog_add_text(*w, 0, 0, -1, r.message);
    dialog_add_input(*w, NAME_FIELD_KEY, DIN_CARET_END, 0, -1, NAME_FIELD_WIDTH, r.name,
                     NAME_FIELD_BYTES);
    dialog_add_text(*w, 0, 0, -1, countdown);
    // Entries with an empty label only add a key. Of these codes the two for R retry; the others
    // end in the callback's cancel branch.
    static constexpr dialog_button_def buttons[] = {{" Retry ", KEY_R},
                                                    {"", KEY_R_UPPER},
                                                    {" Cancel ", KEY_C},
                                                    {"", KEY_C_UPPER},
                                                    {"", DKEY_ESC}};
    dialog_add_buttons(*w, 0, -1, -1, buttons, 0);
    r.window = dialog_show(std::move(w));
}

// Zeroing the id makes a second call do nothing.
void mount_close(mount_request& r) {
    if (r.window) dialog_close(r.window);
    r.window = 0;
}

void mount_error(std::string_view title, std::string_view text) {
    if (title.empty())
        error_ok(text);
    else
        error_titled(title, text);
}

// ---- the directory keys ------------------------------------------------------------------

void open_special(main_state& ms, playlist_side& side, std::uint32_t request) {
    // The lock is taken here, so browse_key calls this before taking song_mutex itself.
    std::lock_guard lk(ms.song_mutex);
    browse_open_special(side, request);
    request_refresh(ENTER_REFRESH);
}

// Gives the request for the entry under the cursor, or 0 when there is no entry or it is an
// ordinary one; the caller takes 0 as nothing to open.
std::uint32_t cursor_request(const playlist_side& side, bool into) {
    const playlist_entry* e = side.at(side.cursor);
    if (!e || !e->is_special()) return 0;
    // The keys that go into a directory open a list in place.
    if (into && e->filetype == FT_PLAYLIST) return FT_SUB_LIST;
    return e->filetype;
}

}  // namespace

// Returns 0 when no window was opened: outside full-screen mode, without a side for the panel, or
// with no drives to offer. With failed set, the prompt first reports that the last choice could
// not be read.
dialog_id browse_drive_dialog(main_state& ms, int panel, bool failed) {
    if (!has_bits(cfg::Displaymode, DM_FULL_SCREEN)) return 0;
    playlist_side* side = side_get(ms, panel, -1);
    if (!side) return 0;
    const std::vector<drive_choice> choices = browse_drive_choices(*side);
    if (choices.empty()) {
        error_timed(NO_DRIVES);
        return 0;
    }
    main_state* msp = &ms;
    auto w = dialog_open(0, DRIVE_TITLE, [msp, panel](dialog_window&, std::uint16_t key) {
        if (key == DKEY_ESC || key == KEY_NONE) return;
        // The side is looked up by panel number when the key arrives, so a side replaced in the
        // meantime is not reached through an old pointer.
        playlist_side* s = side_get(*msp, panel, -1);
        if (!s) return;
        int r = -1;
        {
            // The inner block releases the lock before the refresh and before the window is
            // possibly opened again.
            std::lock_guard lk(msp->song_mutex);
            r = browse_drive_key(*s, char_of(key));
        }
        request_refresh(ENTER_REFRESH | RF_TITLE);
        // A result of 0 asks again with the failure prompt; any other value ends the choice.
        if (r == 0) browse_drive_dialog(*msp, panel, true);
    });
    dialog_add_text(*w, 0, 0, -1,
                    format_message(failed ? DRIVE_FAILED_PROMPT : DRIVE_PROMPT, panel_word(panel)));
    std::vector<dialog_button_def> defs;
    for (const drive_choice& c : choices) {
        // Each drive letter answers to both cases: 'C' gives a labelled button for 'c' and an
        // unlabelled one for 'C', and char_of turns both back into 'C'. A key that is not a
        // capital letter gets one entry.
        const char lower =
            (c.key >= 'A' && c.key <= 'Z') ? static_cast<char>(c.key - 'A' + 'a') : c.key;
        defs.push_back({c.text, code_of(lower)});
        if (lower != c.key) defs.push_back({"", code_of(c.key)});
    }
    defs.push_back({"", DKEY_ESC});
    dialog_add_buttons(*w, DIF_BUTTONS_VERTICAL, 0, -1, defs, 0);
    return dialog_show(std::move(w));
}

dialog_id browse_make_dir_dialog(main_state& ms, playlist_side& side,
                                 std::function<void(const std::string&)> made) {
    // Checked before asking for a name. The callback still handles refused, because the side can
    // change while the window is open.
    if (!browse_may_make_dir(side)) {
        error_timed(MAKE_DIR_REFUSED);
        return 0;
    }
    main_state* msp = &ms;
    // The callback keeps this pointer, so the side must outlive the dialog.
    playlist_side* target = &side;
    auto w = dialog_open(
        DLG_CONFIRM, MAKE_DIR_TITLE,
        [msp, target, made = std::move(made)](dialog_window& win, std::uint16_t) {
            const std::string name = dialog_input_text(win, dialog_find_input(win, NAME_FIELD_KEY));
            if (name.empty()) return;
            std::string full;
            make_dir_result r;
            {
                // Only the creation runs under the lock; made and the error windows run after it
                // is released.
                std::lock_guard lk(msp->song_mutex);
                r = browse_make_dir(*msp, *target, name, full);
            }
            switch (r) {
                case make_dir_result::made:
                    request_refresh(ENTER_REFRESH);
                    if (made) made(full);
                    break;
                case make_dir_result::exists:
                    error_titled(MAKE_DIR_ERROR_TITLE,
                                 format_message(MAKE_DIR_EXISTS, path_display(full).c_str()));
                    break;
                case make_dir_result::refused:
                    error_timed(MAKE_DIR_REFUSED);
                    break;
                case make_dir_result::failed:
                    // full is still empty if the attempt failed before a path was built, and the
                    // typed name is shown instead.
                    error_titled(MAKE_DIR_ERROR_TITLE,
                                 format_message(MAKE_DIR_FAILED,
                                                path_display(full.empty() ? name : full).c_str()));
                    break;
            }
        });
    dialog_add_text(*w, 0, 0, -1, MAKE_DIR_TEXT);
    dialog_add_input(*w, NAME_FIELD_KEY, 0, 0, -1, NAME_FIELD_WIDTH, "", NAME_FIELD_BYTES);
    dialog_add_buttons(*w, 0, -1, -1, dialog_buttons_default());
    return dialog_show(std::move(w));
}

// Returns true when the key name belongs here, even if nothing could be done, and false to let
// others handle it. Some names are compared whole and others by prefix, so the order of the tests
// matters.
bool browse_key(main_state& ms, std::string_view n) {
    playlist_side* s = editor(ms);
    const auto is = [&](std::string_view prefix) { return n.starts_with(prefix); };
    if (n == "KeyEditDrvLeft" || n == "KeyEditDrvRight") {
        browse_drive_dialog(ms, n == "KeyEditDrvLeft" ? 0 : 1);
        return true;
    }
    // Everything below needs a side. Without one, the edit and FTP keys still count as handled.
    if (!s) return is("KeyEdit") || is("KeyFTP");
    const bool browser = (s->mode & SM_DIRECTORY) != 0;
    // Must come before the "KeyEditSubDir" prefix test, which would also match this name.
    if (n == "KeyEditSubDirLst") {
        if (browser) {
            std::lock_guard lk(ms.song_mutex);
            sublist_subdirs(*s);
            request_refresh(ENTER_REFRESH);
        }
        return true;
    }
    // Up and root: out of the open sub-list first, else through the directories.
    struct leave_key {
        std::string_view prefix;
        std::uint32_t in_sublist, in_browser;
    };
    static constexpr leave_key LEAVE_KEYS[] = {
        {"KeyEditUpDir", FT_UP_LIST, FT_UP_DIR},
        {"KeyEditRootDir", BROWSE_CLOSE_SUBLISTS, BROWSE_ROOT}};
    // With a sub-list open, "KeyEditUpDir" sends FT_UP_LIST; at depth 0 in a directory it sends
    // FT_UP_DIR. In a plain playlist the key is consumed without effect.
    for (const leave_key& k : LEAVE_KEYS) {
        if (!is(k.prefix)) continue;
        if (s->sublist_depth > 0)
            open_special(ms, *s, k.in_sublist);
        else if (browser)
            open_special(ms, *s, k.in_browser);
        return true;
    }
    if (is("KeyEditSubDir")) {
        if (const std::uint32_t r = cursor_request(*s, true)) open_special(ms, *s, r);
        return true;
    }
    if (is("KeyEditPList")) {
        // Only the exact name "KeyEditPListPrev" steps back; any other name with this prefix steps
        // forward.
        const int step = n == "KeyEditPListPrev" ? -1 : 1;
        std::lock_guard lk(ms.song_mutex);
        // The innermost level moves first: the open sub-list, then the neighbouring directory,
        // then the side's whole list.
        if (s->sublist_depth > 0)
            sublist_step(*s, step);
        else if (browser)
            browse_sibling_dir(*s, step);
        else
            edit_step_list(*s, step);
        request_refresh(ENTER_REFRESH);
        return true;
    }
    if (n == "KeyEditMakeDir") {
        browse_make_dir_dialog(ms, *s);
        return true;
    }
    if (n == "KeyFTPClose") {
        playlist_side* target = s;
        // This side's drive is preferred; the other side's is tried only if this one cannot be
        // disconnected. other_side may be null, hence the second test.
        if (!(drv_get_handler_flags(target->drive) & DHF_DISCONNECTABLE)) target = s->other_side;
        if (target && (drv_get_handler_flags(target->drive) & DHF_DISCONNECTABLE)) {
            std::lock_guard lk(ms.song_mutex);
            unmount_drive(ms, *target, target->drive);
            request_refresh(ENTER_REFRESH);
        }
        return true;
    }
    return false;
}

void browse_windows_install(main_state& ms) {
    playlist_hooks& ph = playlist_hooks_get();
    ph.open_special = [](playlist_state&, playlist_side& side, std::int32_t index) {
        const playlist_entry* e = side.at(index);
        if (!e) return PL_ERR_BADARG;
        // browse_open_special receives only the side and the type, so the cursor has to point at
        // the entry first.
        side.cursor = index;
        browse_open_special(side, e->filetype);
        return 0;
    };
    ph.reload_side = [](playlist_state&, playlist_side& side) {
        if ((side.mode & SM_DIRECTORY) || side.sublist_depth > 0) {
            // The name is copied before the reload replaces the entries, and the cursor is then
            // placed by name, since the index may have shifted. Plain playlists are left as they
            // are.
            const std::string at = side.at(side.cursor) ? side.at(side.cursor)->filename.str() : "";
            browse_reload(side);
            browse_cursor_to(side, at);
        }
        return 0;
    };
    main_state* msp = &ms;
    browse_hooks& bh = browse_hooks_get();
    bh.drive_dialog = [msp](playlist_state&, int panel) { browse_drive_dialog(*msp, panel); };
    // go does not run here but from the question's callback, possibly after the caller has
    // returned, so it is moved into the callback and takes the lock there.
    bh.confirm_discard = [msp](playlist_side&, std::function<void()> go) {
        question(0, DISCARD_TITLE, DISCARD_TEXT, [msp, go = std::move(go)] {
            std::lock_guard lk(msp->song_mutex);
            go();
        });
    };
    mount_hooks& mh = mount_hooks_get();
    mh.show = mount_show;
    mh.close = mount_close;
    mh.error = mount_error;
}

void browse_start(main_state& ms) {
    std::lock_guard lk(ms.song_mutex);
    for (auto& side : ms.sides) {
        // Only directory sides that have no path yet are given one; a side with a path keeps it.
        if (!(side->mode & SM_DIRECTORY) || !side->current_path.empty()) continue;
        mounted_drive* c = drv_slot_get(DRIVE_C);
        std::string dir;
        // Without a drive C, or when its current directory cannot be read, the side stays
        // unchanged.
        if (!c || drv_slot_current_dir(c, dir) != 0) continue;
        // The drive is set first because browse_change_dir is given only the side and the
        // directory.
        side->drive = c;
        side->drive_index = DRIVE_C;
        browse_change_dir(*side, dir);
    }
    request_refresh(ENTER_REFRESH);
}

}  // namespace korvane
