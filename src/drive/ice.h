#pragma once
// The radio directory drive "ice:": the public list of internet radio stations as a virtual
// drive. Mounting downloads the directory document from cfg::IcecastDirectory (through the
// drive layer's file open, so any drive that opens the address serves it) unless a local
// copy "ICECASTYP.XML" of more than ICE_COPY_KEEP_BYTES lies in the program's home. Each
// station becomes an entry named with its stream address, with the station name, current
// song and genre as tag texts; playing an entry opens that address like any other stream.
//
// The download is a timer function that never waits for data. Its bytes go to a temporary
// file beside the local copy, which replaces the copy only once the whole document has
// arrived and parsed; a download that breaks off leaves the old copy as it was.
#include <cstdint>
#include <string>
#include <string_view>

#include "drive/drive.h"

namespace korvane {

inline constexpr std::string_view ICE_COPY_NAME = "ICECASTYP.XML";
inline constexpr std::int64_t ICE_COPY_KEEP_BYTES = 65534;
inline constexpr int ICE_ERR_DOWNLOAD = -202;  // the directory could not be opened
inline constexpr std::uint64_t ICE_STALL_MS = 15000;

const drive_handler& ice_drive_handler();

// One pass of the download of a mounted directory drive (its timer function). True while the
// download goes on.
bool ice_download_step(void* drive_data);
// True while the drive's download runs.
bool ice_downloading(void* drive_data);

// The address a path of the drive is written as: a stream address stays as it is; a path
// of the drive itself is "ice:/" followed by it (with its own leading '/').
std::string ice_full_url(std::string_view path);

}  // namespace korvane
