#pragma once
// The CD door key: the door of the side's CD drive, or of the first CD drive there is.
#include "playlist/playlist.h"

namespace korvane {

// Sends DRVCMD_TOGGLE_DOOR to the side's drive; when the side has no drive or its drive does
// not answer, to the first drive slot the CD drive serves (the drive table is scanned first
// when it is empty). That answer: 1 done, 0 the drive refused, -1 no CD drive.
int cd_door_toggle(playlist_side* side);

}  // namespace korvane
