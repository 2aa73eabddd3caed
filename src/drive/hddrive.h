#pragma once
// The local disk handler ("HDDRIVE"). Its drive data is the drive index + 1 (so A: is not
// a null pointer). Names may be native paths, Windows-form letter names (mapped through
// the drive map) or relative names (joined to the drive's current directory when the handler
// has drive data, else to the process's).
#include "drive/drive.h"

namespace korvane {

const drive_handler& hddrive_handler();

// DOS packed date and time of a local time; years before 1980 are clamped to
// 1980-01-01 00:00:00 and years after 2107 to 2107-12-31 23:59:58 (never wrapped).
std::uint32_t dos_date_time(std::int64_t unix_seconds);

// Resolves a name as the handler does, for the local helpers. 0 or a PATH_ERR_* code.
int hddrive_native(void* data, std::string_view name, std::string& out);

// Forgets the per-drive current directories (drv_close_all).
void hddrive_reset();

}  // namespace korvane
