#pragma once
// Raw access to audio CDs: the devices and images (BIN/CUE, TOC, NRG) the CD drive reads its
// table of contents, CD-TEXT and audio sectors from. The CD drive handler reaches the disc
// only through `cd_access`, so that tests put a fake disc in its place.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvane::platform {

// One raw audio sector: 588 stereo frames of 16-bit samples.
inline constexpr int CD_SECTOR_BYTES = 2352;
// The most sectors one cd_read_sectors call moves.
inline constexpr int CD_READ_MAX_SECTORS = 25;
inline constexpr int CD_LETTERS = 26;

enum class cd_track_type : int {
    other = 0,  // the lead-out and anything that is neither audio nor data
    data = 1,
    audio = 2,
};

// The table of contents. An access layer fills either `entries` (the tracks plus the
// lead-out) or the first and last track numbers, and the lead-out when it knows it.
struct cd_toc {
    int first_track = 0;
    int last_track = 0;
    int entries = 0;
    std::int64_t leadout = -1;  // sector address, -1 when not known
    std::string performer;      // the disc's CD-TEXT
    std::string title;
};

struct cd_track {
    int number = 0;
    cd_track_type type = cd_track_type::other;
    std::int64_t start = 0;  // first sector
    std::int64_t end = 0;    // last sector (inclusive)
    std::string performer;   // CD-TEXT; the disc's when the track has none of its own
    std::string title;
};

struct cd_device;  // an opened device or image, owned by its access layer

class cd_access {
  public:
    virtual ~cd_access() = default;
    // Non-zero when the letter (0 = A) is a CD drive.
    virtual int cd_is_cd_drive(int drive) = 0;
    // Null when the device cannot be opened.
    virtual cd_device* cd_open(int drive) = 0;
    virtual void cd_close(cd_device* device) = 0;
    // 1 on success.
    virtual int cd_read_toc(cd_device* device, int drive, cd_toc& toc) = 0;
    // 1 on success; fills number, type, start and the texts of every entry of `tracks`.
    virtual int cd_read_tracks(cd_device* device, int drive, std::span<cd_track> tracks) = 0;
    // Before the first read of a file: 0 the drive cannot read, 1 ready.
    virtual int cd_prepare(cd_device* device, int drive, const cd_track& track) = 0;
    // 1 when `count` (at most CD_READ_MAX_SECTORS) consecutive raw sectors were read to the
    // start of `buffer`.
    virtual int cd_read_sectors(cd_device* device, std::uint8_t* buffer, std::int64_t first,
                                int count) = 0;
    // Door and speed are optional: -1 / false when the layer has no such command.
    virtual bool has_door() const { return false; }
    // 1 on success: opens the door when a disc is ready or the previous call closed it, closes
    // it when the previous call opened it.
    virtual int cd_toggle_door(cd_device*, int) { return 0; }
    virtual bool has_speed() const { return false; }
    // In multiples of 176 kB/s; above 47 the drive's maximum.
    virtual void cd_set_speed(cd_device*, int) {}
};

// The system's CD access over libcdio. A letter is a CD drive when a target is set for it:
// a device node ("/dev/sr0") or an image file (".cue", ".toc", ".nrg"; a ".bin" finds its
// ".cue" beside it).
cd_access& cd_system_access();
// Replaces the targets of all letters at once (the CD drive sets them from its setting).
void cd_system_set_targets(const std::array<std::string, CD_LETTERS>& targets);

}  // namespace korvane::platform
