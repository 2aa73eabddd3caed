#pragma once
// The CD audio drive ("CDDRIVE"): every audio track of the disc in a CD drive letter appears
// as a WAV file in the drive's root ("01 - Artist - Title.cdw", "TRACK01.CDW"). Files that
// really exist on the letter's mapped directory are served by the local disk functions. The
// disc is reached through platform::cd_access; the letters come from the CDDriveMap setting
// ("D=/dev/sr0;E=/home/me/disc.cue") and from DriveMap letters mounted from a CD.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "drive/drive.h"
#include "platform/cd_access.h"

namespace korvane {

const drive_handler& cddrive_handler();

// The access layer every CD drive uses from its next mount on; null puts back the system's.
// Tests install fakes here (main thread, no drive mounted).
void cd_set_access(platform::cd_access* access);
platform::cd_access& cd_get_access();
// Reads CDDriveMap (and the CD mounts among DriveMap's letters) into the system access's
// targets. Called by DRVCMD_INIT and whenever the setting changed.
void cd_reload_targets();

// Open mode bits the CD drive looks at (the handler bits of drive_open_mode).
inline constexpr std::uint32_t CDM_AUDIO = 0x10000000;  // read for its sound: the disc is read
// What the disc could not give in time becomes silence.
inline constexpr std::uint32_t CDM_FILL_SILENCE = 0x20000000;

// The virtual WAV file of a track.
inline constexpr int CD_HEADER_BYTES = 44;
inline constexpr std::int64_t CD_SECTOR = platform::CD_SECTOR_BYTES;

// Errors of the CD drive beside the drive layer's.
enum cd_result : int {
    CD_ERR_SEEK = -110,  // a seek beyond the track
};

// The 44-byte WAV header of a track of `sectors` sectors.
void cd_wav_header(std::int64_t sectors, std::span<std::uint8_t, CD_HEADER_BYTES> out);

// The name of the n-th audio track (n from 1) with its CD-TEXT.
std::string cd_track_name(int ordinal, std::string_view performer, std::string_view title);
// What a CD-TEXT text may keep in a file name.
std::string cd_clean_text(std::string_view text);
// The track ordinal a name asks for: 0 none (another drive letter, not a ".cdw" name), -1 all
// tracks ("*.cdw", "*.*"), n > 0 the n-th audio track. `drive` is the letter index the name
// must carry when it carries one (-1: any).
int cd_track_ordinal(std::string_view name, int drive);

// The jitter correction's search for the reference sector in freshly read data. `data` holds
// the sectors just read (and nothing else); `previous` is the last match offset. Offsets are
// whole frames up to CD_MATCH_LAST_OFFSET with the sector inside `data`, tried from
// `previous` outward. The offset of an exact match, else the offset with the fewest
// differing bytes (at most CD_MATCH_MAX_DIFF; the lowest of equals), else -1.
inline constexpr int CD_MATCH_MAX_DIFF = 32;
inline constexpr int CD_MATCH_LAST_OFFSET = 37631;
inline constexpr int CD_FRAME_BYTES = 4;  // one stereo frame of 16-bit samples
struct cd_match {
    int offset = -1;
    bool exact = false;
};
cd_match cd_find_reference(std::span<const std::uint8_t> data,
                           std::span<const std::uint8_t> reference, int previous);

}  // namespace korvane
