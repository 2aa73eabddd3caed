// The " Savelist " window.
#include "display/list_save_dialog.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "config/config_files.h"
#include "config/settings.h"
#include "display/display.h"
#include "drive/drive.h"
#include "drive/path.h"
#include "drive/text_convert.h"
#include "playlist/list_formats/list_formats.h"
#include "sched/messages.h"

namespace korvane {

namespace {

// The path field holds what fits a path buffer of 900 bytes with room to spare.
constexpr std::size_t SAVE_NAME_BYTES = 899;
constexpr int SAVE_NAME_WIDTH = 60;
constexpr std::uint16_t INPUT_KEY_NAME = 1;

// Keys: E, M, C, X in both cases, the F2 that opened the window closes it.
constexpr std::array<dialog_button_def, 11> SAVE_BUTTONS = {{
    {"", DKEY_ENTER},  // Enter: the type from the name's extension
    {"", DKEY_GREY_ENTER},
    {"[ EXTM3U ]", 0x1265},
    {"", 0x1245},
    {"[ M3U ]", 0x326D},
    {"", 0x324D},
    {"[ CUE ]", 0x2E63},
    {"", 0x2E43},
    {"[ MXU ]", 0x2D78},
    {"", 0x2D58},
    {"[ Cancel ]", DKEY_ESC},
}};
constexpr std::uint16_t KEY_F2 = DKEY_F2;

// The type a key of the window stands for: 0 for the extension, -1 for none (cancel).
std::int64_t type_for_key(std::uint16_t key) {
    switch (key) {
        case DKEY_ENTER:
        case DKEY_GREY_ENTER:
            return LST_BY_EXTENSION;
        case 0x1265:
        case 0x1245:
            return LST_M3U_EXT;
        case 0x326D:
        case 0x324D:
            return LST_M3U;
        case 0x2E63:
        case 0x2E43:
            return LST_CUE;
        case 0x2D78:
        case 0x2D58:
            return LST_MXU;
        default:
            return -1;
    }
}

// Index in SAVE_BUTTONS of the button for a save type, -1 for none.
int button_for_type(std::uint32_t type) {
    for (std::size_t i = 0; i < 4; ++i)
        if (list_dialog_text::button_types[i] == type) return 2 + static_cast<int>(i) * 2;
    return -1;
}

bool writable_browser(const playlist_side* s) {
    if (!s || !(s->mode & SM_DIRECTORY)) return false;
    const drive_handler* h = s->drive ? s->drive->handler : nullptr;
    return !(h && (h->flags & DHF_READ_ONLY));
}

bool is_directory(const std::string& p) {
    std::error_code ec;
    return !p.empty() && std::filesystem::is_directory(p, ec);
}

const char* encoding_name(std::uint32_t enc) {
    switch (enc) {
        case TE_UTF16LE:
            return "UTF-16LE";
        case TE_UTF16BE:
            return "UTF-16BE";
        default:
            return "UTF-8";
    }
}

// Saves, and when the file could not be written offers to try again.
void save_with_retry(playlist_side* side, std::string name, std::uint32_t type) {
    side->save_type = type;
    std::string written = name;
    const int r = list_save_checked(*side, written);
    if (r >= 0 || r == LIST_ERR_BAD_TYPE) return;  // the bad type has its own message
    // "[ Ok ]" tries again, ESC gives up.
    error_confirm("Couldn't save playlist to\n" + written,
                  [side, name = std::move(name), type] { save_with_retry(side, name, type); });
}

}  // namespace

std::string list_save_directory(const playlist_side& side) {
    if (writable_browser(&side) && !side.current_path.empty()) return side.current_path;
    if (writable_browser(side.other_side) && !side.other_side->current_path.empty())
        return side.other_side->current_path;
    if (is_directory(side.current_path)) return side.current_path;
    if (side.drive && !side.drive->current_dir.empty()) return side.drive->current_dir;
    std::string dir;
    if (path_parent(config_file_path("x"), dir) == PATH_OK) return dir;
    return ".";
}

dialog_id list_save_dialog(playlist_side& side) {
    const bool stacked = !has_bits(cfg::Desktopmode, DK_SIDE_BY_SIDE);
    const char* where =
        stacked ? (side.panel == 0 ? "TOP" : "BOTTOM") : (side.panel == 0 ? "LEFT" : "RIGHT");
    auto options = std::make_shared<std::uint32_t>(list_save_options());
    if (side.list_encoding == TE_UTF16LE || side.list_encoding == TE_UTF16BE)
        *options |= LSO_UNICODE_MARK;
    const std::string directory = list_save_directory(side);

    playlist_side* target = &side;
    auto w = dialog_open(0, list_dialog_text::title,
                         [target, options, directory](dialog_window& win, std::uint16_t key) {
                             const std::int64_t type = type_for_key(key);
                             if (type < 0) return;  // Cancel, ESC, F2
                             list_set_save_options(*options);
                             const std::string typed =
                                 dialog_input_text(win, dialog_find_input(win, INPUT_KEY_NAME));
                             if (typed.empty()) return;
                             std::string name;
                             if (path_join(directory, typed, name) != PATH_OK) {
                                 show_message(MSG_TIMED, "Couldn't save playlist to\n" + typed);
                                 return;
                             }
                             save_with_retry(target, name, static_cast<std::uint32_t>(type));
                         });
    dialog_add_text(*w, 0, 0, -1, format_message(list_dialog_text::prompt, where));
    dialog_add_input(*w, INPUT_KEY_NAME, 0, 0, -1, SAVE_NAME_WIDTH, list_save_proposed_name(side),
                     SAVE_NAME_BYTES);
    dialog_add_text(*w, 0, 0, -1, "");
    dialog_add_checkbox(
        *w, 0, -1,
        format_message(list_dialog_text::encoding_box, encoding_name(side.list_encoding)), options,
        LSO_UNICODE_MARK);
    dialog_add_checkbox(*w, 0, -1, list_dialog_text::virtual_box, options, LSO_FULL_VIRTUAL);
    dialog_add_checkbox(*w, 0, -1, list_dialog_text::full_box, options, LSO_FULL_PATHS);
    dialog_add_text(*w, 0, 0, -1, "");
    const int focused = button_for_type(side.save_type);
    dialog_add_buttons(*w, 0, -1, -1, SAVE_BUTTONS, focused);
    const dialog_button_def close_key[] = {{"", KEY_F2}};
    dialog_add_buttons(*w, 0, 0, 0, close_key);
    return dialog_show(std::move(w));
}

}  // namespace korvane
