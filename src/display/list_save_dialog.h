#pragma once
// The " Savelist " window (key F2): name, encoding and path choices, and one button per list
// type; a chosen button saves the side through list_save_checked.
#include <cstdint>
#include <string>

#include "display/dialog.h"
#include "playlist/list_formats/list_formats.h"
#include "playlist/playlist.h"

namespace korvane {

// Texts of the window.
namespace list_dialog_text {
inline constexpr const char* title = " Savelist ";
inline constexpr const char* prompt = " Save playlist (%s side) to";
inline constexpr const char* encoding_box = "%s text encoding";
inline constexpr const char* virtual_box = "Full path for virtual filenames (0: -> ftp://)";
inline constexpr const char* full_box = "Full path for all filenames (else relative)";
inline constexpr const char* buttons[5] = {"[ EXTM3U ]", "[ M3U ]", "[ CUE ]", "[ MXU ]",
                                           "[ Cancel ]"};
inline constexpr std::uint32_t button_types[4] = {LST_M3U_EXT, LST_M3U, LST_CUE, LST_MXU};
inline constexpr char button_keys[4] = {'E', 'M', 'C', 'X'};
}  // namespace list_dialog_text

// The directory a side's list is saved into when the name given is relative.
std::string list_save_directory(const playlist_side& side);

// Opens the window for the side. The side must outlive the window (the sides of main_state
// do). Returns the window's id, or 0 when it could not be shown.
dialog_id list_save_dialog(playlist_side& side);

}  // namespace korvane
