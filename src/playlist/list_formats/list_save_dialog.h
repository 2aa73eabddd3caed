#pragma once
// The " Savelist " window (key F2): name, encoding and path choices, and one button per list
// type; a chosen button saves the side through list_save_checked.
#include <cstdint>
#include <string>

#include "display/dialog.h"
#include "playlist/playlist.h"

namespace korvane {

// The directory a side's list is saved into when the name given is relative.
std::string list_save_directory(const playlist_side& side);

// Opens the window for the side. The side must outlive the window (the sides of main_state
// do). Returns the window's id, or 0 when it could not be shown.
dialog_id list_save_dialog(playlist_side& side);

}  // namespace korvane
