#pragma once
// The records of the CD drive handler, shared by its listing and its reading.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drive/cd.h"

namespace korvane {

using cd_track_info = platform::cd_track;

inline constexpr int CD_FETCH_MAX = 24;  // sectors of one fetch
inline constexpr int CD_OVERLAP = 8;     // sectors a jitter-corrected fetch reads again
inline constexpr int CD_FRESH_HELD = 7;  // sectors of a fresh fetch left for the next one
inline constexpr std::size_t CD_REFERENCE_AT = CD_FETCH_MAX * CD_SECTOR;
inline constexpr std::size_t CD_BUFFER_BYTES = (CD_FETCH_MAX + 1) * CD_SECTOR + 32;
inline constexpr int CD_TRACKS_MAX = 1000;
inline constexpr std::uint64_t CD_READ_DEADLINE_MS = 10000;
inline constexpr int CD_MATCH_ATTEMPTS = 6;
// Failed sector reads one file read may spend before it gives silence: an image fails at once,
// and a deadline alone would let such a read spin for its whole time.
inline constexpr int CD_FAILED_READS_MAX = 25;

enum class cd_record_kind : std::uint8_t { drive, file };

// Flags of files and drives.
enum cd_flag : std::uint32_t {
    CDF_PREPARED = 0x1,
    CDF_PREPARE_FAILED = 0x2,
    CDF_ABORTED = 0x4,
    CDF_FRESH_START = 0x10,  // the next fetch does not overlap
};

// Search flags of a listing.
enum cd_search_flag : std::uint32_t {
    CDS_LOCAL = 0x1,   // a local search is running
    CDS_TRACKS = 0x2,  // tracks are still to be listed
};

// Both records begin alike, so that an abort reaches either.
struct cd_record {
    explicit cd_record(cd_record_kind k) : kind(k) {}
    cd_record_kind kind;
    std::atomic<std::uint32_t> flags{0};
};

struct cd_drive : cd_record {
    cd_drive() : cd_record(cd_record_kind::drive) {}
    int index = 0;
    platform::cd_access* access = nullptr;
    platform::cd_device* device = nullptr;
    // Every call of the access layer on the device, one at a time: a listing on the main
    // thread may come while the read-ahead reads.
    std::mutex device_mutex;
    // The disc's read state, kept between files so that the next track continues where the
    // previous one stopped. One reader at a time.
    std::mutex read_mutex;
    std::int64_t last_read_end = 0;  // the sector after the last one fetched
    std::unique_ptr<std::uint8_t[]> buffer;
    std::int64_t pending = 0;  // bytes fetched, not delivered; they end at CD_REFERENCE_AT
    // The generation of the file the read state above belongs to (0: none).
    std::uint32_t owner = 0;
    int match_offset = 0;
    std::atomic<bool> track_opened{false};
    // The table of contents (listing on the main thread, opens elsewhere).
    std::mutex table_mutex;
    int toc_first = 0;
    int toc_last = 0;
    std::atomic<std::int64_t> leadout{-1};  // read by the fetches without the table's lock
    std::string disc_performer;
    std::string disc_title;
    std::vector<cd_track_info> tracks;
    // The listing in progress.
    drive_find_data* search = nullptr;
    std::uint32_t search_flags_copy = 0;
    std::uint32_t search_flags = 0;
    int next_track = 0;
    int last_track = 0;
};

struct cd_file : cd_record {
    cd_file() : cd_record(cd_record_kind::file) {}
    std::uint32_t mode = 0;
    int drive_index = -1;
    void* local = nullptr;  // the local disk's file when the name is no track
    int ordinal = 0;
    std::int64_t first = 0;    // first sector
    std::int64_t end = 0;      // last sector + 1
    std::int64_t current = 0;  // the next sector to fetch
    std::int64_t count = 0;    // sectors
    std::int64_t pos = 0;      // byte position in the virtual file
    std::int64_t skip = 0;     // bytes of the next fetch before the position (a seek's)
    // The last sector's worth of sound delivered (`reference_fill` bytes of it so far): when
    // another file used the drive in between, the next fetch finds its place again by it.
    std::array<std::uint8_t, CD_SECTOR> reference{};
    std::size_t reference_fill = 0;
    // The last read got nothing from the disc: the next one tries once before it gives
    // silence, so that an unreadable stretch plays as silence and does not stall each read.
    bool stalled = false;
    std::uint32_t generation = 0;  // taken at preparation
    cd_drive* drive = nullptr;
    cd_track_info track;
    std::array<std::uint8_t, CD_HEADER_BYTES> header{};
};

// The read generation: every preparation takes the next one, for all CD drives.
extern std::atomic<std::uint32_t> cd_read_generation;

// The table (table_mutex held for the lookups).
bool cd_read_table(cd_drive& d);
const cd_track_info* cd_track_by_number(const cd_drive& d, int number);
const cd_track_info* cd_audio_track(const cd_drive& d, int ordinal);
int cd_audio_ordinal(const cd_drive& d, const cd_track_info& track);
void cd_apply_speed(cd_drive& d);

// Reading (cd_read.cpp).
std::int32_t cd_read(cd_file& f, std::uint8_t* out, std::uint32_t count);
std::int64_t cd_seek(cd_file& f, std::int64_t position);
std::int64_t cd_tell(const cd_file& f);
int cd_eof(const cd_file& f);

}  // namespace korvane
