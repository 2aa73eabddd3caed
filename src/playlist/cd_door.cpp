/*
 * Asks the side's own drive first and, on a negative answer, walks the letter slots for the first
 * one served by the CD handler; a refusal (0) from the side's drive is final.
 */
#include "playlist/cd_door.h"

#include "drive/cd.h"
#include "drive/drive.h"

namespace korvane {

int cd_door_toggle(playlist_side* side) {
    if (side && side->drive) {
        const int r = drv_ioctl(side->drive, DRVCMD_TOGGLE_DOOR, nullptr, nullptr);
        if (r >= 0) return r;
    }
    if (drv_slot_unscanned() != 0) drv_scan_drives();
    for (int i = 0; i < DRIVE_LETTERS; ++i) {
        const drive_slot* s = drv_slot_info(i);
        if (!s || s->drive.handler != &cddrive_handler()) continue;
        return drv_ioctl(drv_slot_get(i), DRVCMD_TOGGLE_DOOR, nullptr, nullptr);
    }
    return -1;
}

}  // namespace korvane
