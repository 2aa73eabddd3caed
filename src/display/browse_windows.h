#pragma once
// The windows of directory browsing (the drive window, the make-directory window, the mount
// window with its retry countdown) and the directory keys. They put the playlist layer's
// browsing (playlist/browse.h) on the screen.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "display/dialog.h"

namespace korvane {

struct main_state;
struct playlist_side;

// Fills the hooks of the playlist's browsing with these windows and Enter's opening of
// special entries.
void browse_windows_install(main_state& ms);
// Shows the start directory in every browser side that has none yet.
void browse_start(main_state& ms);

// " Drive letter " for a panel; `failed`: the drive chosen before could not be read.
dialog_id browse_drive_dialog(main_state& ms, int panel, bool failed = false);
// " Make directory " on a side; `made` runs with the new directory's full name after it was
// made (the file operations reuse the window).
dialog_id browse_make_dir_dialog(main_state& ms, playlist_side& side,
                                 std::function<void(const std::string&)> made = {});

// The mount window's texts.
inline constexpr std::string_view MOUNT_TITLE = " Mount drive ";
inline constexpr const char* MOUNT_COUNTDOWN = "(waiting to auto retry: %d sec) ";

// The directory keys (rows KeyEditSubDirLst, KeyEditUpDir*, KeyEditSubDir*, KeyEditRootDir,
// KeyEditPList*, KeyEditDrvLeft/Right, KeyEditMakeDir, KeyFTPClose). True when the row is one.
bool browse_key(main_state& ms, std::string_view row_name);

}  // namespace korvane
