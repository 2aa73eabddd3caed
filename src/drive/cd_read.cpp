// Reading audio tracks: the plain and the jitter-corrected fetch, seeking, tell and eof.
// Consecutive fetches of the corrected read overlap by CD_OVERLAP sectors; the last sector
// delivered (kept just before the reference slot) is looked for in the new data, so that a
// drive that starts its reads a little off still gives every sample once and in order.
#include <algorithm>
#include <cstring>

#include "config/settings.h"
#include "drive/cd_internal.h"
#include "platform/clock.h"

namespace korvane {
namespace {

constexpr std::uint32_t CDW_JITTER = 0x1;  // CDWcontrol: the corrected read

std::int64_t sectors_left(const cd_file& f) {
    return std::max<std::int64_t>(f.end - f.current, 0);
}
std::int64_t file_length(const cd_file& f) {
    return f.count * CD_SECTOR + CD_HEADER_BYTES;
}
// Bytes of sound the file has still to deliver.
std::int64_t bytes_left(const cd_file& f) {
    return std::max<std::int64_t>(file_length(f) - std::max<std::int64_t>(f.pos, CD_HEADER_BYTES),
                                  0);
}
// The most sectors a read from `first` may take: none at or past the lead-out.
int readable(const cd_drive& d, std::int64_t first, std::int64_t wanted) {
    if (first < 0) return 0;  // a table that puts sound before the disc's start
    std::int64_t n = std::min<std::int64_t>(wanted, CD_FETCH_MAX);
    const std::int64_t leadout = d.leadout.load(std::memory_order_acquire);
    if (leadout >= 0) n = std::min(n, leadout - first);
    return static_cast<int>(std::max<std::int64_t>(n, 0));
}

enum class fetch_result { fetched, failed, impossible };

bool has_flag(const cd_record& r, std::uint32_t bit) {
    return (r.flags.load(std::memory_order_acquire) & bit) != 0;
}
void set_flag(cd_record& r, std::uint32_t bit) {
    r.flags.fetch_or(bit, std::memory_order_acq_rel);
}
void clear_flag(cd_record& r, std::uint32_t bit) {
    r.flags.fetch_and(~bit, std::memory_order_acq_rel);
}

// An abort of the file, of its drive, of the drive layer or of the run.
bool abort_now(cd_file& f) {
    if (has_flag(f, CDF_ABORTED)) return true;
    if (has_flag(*f.drive, CDF_ABORTED) || drv_abort_requested() || drv_waits_cancelled()) {
        set_flag(f, CDF_ABORTED);
        return true;
    }
    return false;
}

// The pending data are the `bytes` at `from`, moved to end just before the reference slot.
// Never more than the file has left: what a fetch brings from beyond the track stays out.
void place_pending(cd_file& f, std::size_t from, std::int64_t bytes) {
    cd_drive& d = *f.drive;
    bytes = std::clamp<std::int64_t>(bytes, 0, static_cast<std::int64_t>(CD_REFERENCE_AT));
    bytes = std::min(bytes, bytes_left(f) + f.skip);
    const std::size_t n = static_cast<std::size_t>(bytes);
    std::uint8_t* b = d.buffer.get();
    if (from + n != CD_REFERENCE_AT) std::memmove(b + CD_REFERENCE_AT - n, b + from, n);
    d.pending = bytes;
}

bool read_sectors(cd_drive& d, std::int64_t first, int count) {
    std::lock_guard<std::mutex> g(d.device_mutex);
    return d.access->cd_read_sectors(d.device, d.buffer.get(), first, count) == 1;
}

// What one file read may still spend: its deadline and its failed sector reads.
struct read_budget {
    std::uint64_t deadline;
    int failures;
    bool spent() const { return failures <= 0 || platform::clock_ms() >= deadline; }
};

fetch_result plain_fetch(cd_file& f, read_budget& budget) {
    cd_drive& d = *f.drive;
    const int n = readable(d, f.current, sectors_left(f));
    if (n <= 0) return fetch_result::impossible;
    if (!read_sectors(d, f.current, n)) {
        --budget.failures;
        return fetch_result::failed;
    }
    f.current += n;
    place_pending(f, 0, n * CD_SECTOR);
    return fetch_result::fetched;
}

// Takes the data after the reference sector matched at `offset` of a fetch of `n` sectors.
void take_match(cd_file& f, int n, int offset) {
    cd_drive& d = *f.drive;
    d.match_offset = offset;
    std::int64_t bytes = n * CD_SECTOR - offset - CD_SECTOR;
    if (n < CD_FETCH_MAX) bytes &= ~std::int64_t{3};
    place_pending(f, static_cast<std::size_t>(offset + CD_SECTOR), bytes);
    f.current += n - CD_OVERLAP;
}

fetch_result jitter_fetch(cd_file& f, read_budget& budget) {
    cd_drive& d = *f.drive;
    std::uint8_t* b = d.buffer.get();
    // A read that drifted a little early leaves a few bytes of the track after its last
    // sector: one more overlapped fetch brings them.
    const std::int64_t left = std::max<std::int64_t>(sectors_left(f), bytes_left(f) > 0 ? 1 : 0);
    if (f.current < CD_OVERLAP || has_flag(f, CDF_FRESH_START)) {
        const int n = readable(d, f.current, left);
        if (n <= 0) return fetch_result::impossible;
        if (!read_sectors(d, f.current, n)) {
            --budget.failures;
            return fetch_result::failed;
        }
        d.match_offset = 0;
        // The last sectors are held back for the next fetch to overlap, unless there is none.
        place_pending(f, 0, (n < left && n > CD_FRESH_HELD ? n - CD_FRESH_HELD : n) * CD_SECTOR);
        clear_flag(f, CDF_FRESH_START);
        f.current += n;
        return fetch_result::fetched;
    }
    const int n = readable(d, f.current - CD_OVERLAP, left + CD_OVERLAP);
    if (n <= CD_OVERLAP) return fetch_result::impossible;
    std::memcpy(b + CD_REFERENCE_AT, b + CD_REFERENCE_AT - CD_SECTOR, CD_SECTOR);
    const std::span<const std::uint8_t> reference(b + CD_REFERENCE_AT, CD_SECTOR);
    bool read_once = false;
    cd_match last;
    for (int attempt = 0; attempt < CD_MATCH_ATTEMPTS;) {
        if (budget.spent() || abort_now(f)) break;
        if (!read_sectors(d, f.current - CD_OVERLAP, n)) {
            --budget.failures;
            continue;
        }
        ++attempt;
        read_once = true;
        last = cd_find_reference(
            std::span<const std::uint8_t>(b, static_cast<std::size_t>(n * CD_SECTOR)), reference,
            d.match_offset);
        if (last.exact) {
            take_match(f, n, last.offset);
            return fetch_result::fetched;
        }
    }
    if (!read_once) return fetch_result::failed;
    // Nothing close enough: the previous offset stays, as far as this read reaches.
    const int keep = std::min<int>(d.match_offset, static_cast<int>((n - 1) * CD_SECTOR)) /
                     CD_FRAME_BYTES * CD_FRAME_BYTES;
    take_match(f, n, last.offset >= 0 ? last.offset : keep);
    return fetch_result::fetched;
}

void prepare(cd_file& f) {
    cd_drive& d = *f.drive;
    int ready = 0;
    {
        std::lock_guard<std::mutex> g(d.device_mutex);
        ready = d.access->cd_prepare(d.device, d.index, f.track);
    }
    if (ready == 0) {
        set_flag(f, CDF_PREPARE_FAILED);
        return;
    }
    f.generation = cd_read_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (f.generation == 0) f.generation = cd_read_generation.fetch_add(1) + 1;
    d.owner = f.generation;
    // Only a file that starts exactly where the drive stopped (the next track after one read
    // to its end) carries on with the drive's data; anything else would skip or repeat the
    // sectors in between.
    if (f.current != d.last_read_end || d.pending != 0 || f.skip != 0) {
        d.last_read_end = f.current;
        d.pending = 0;
        set_flag(f, CDF_FRESH_START);
    }
    set_flag(f, CDF_PREPARED);
}

// The next fetch starts afresh at the file's byte position.
void start_at_position(cd_file& f) {
    const std::int64_t data = std::max<std::int64_t>(f.pos - CD_HEADER_BYTES, 0);
    f.current = f.first + data / CD_SECTOR;
    f.skip = data % CD_SECTOR;
    set_flag(f, CDF_FRESH_START);
}

// Another file read from the drive since this one did (the next track preloaded while this
// one plays): the drive's data are not this file's. With the corrected read the file's own
// last sector becomes the reference again, and an overlapped fetch around its position finds
// where it stopped; otherwise it starts afresh at its byte position.
void take_over(cd_file& f, bool jitter) {
    cd_drive& d = *f.drive;
    const std::int64_t data = std::max<std::int64_t>(f.pos - CD_HEADER_BYTES, 0);
    d.pending = 0;
    d.owner = f.generation;
    const std::int64_t after = f.first + (data + CD_SECTOR - 1) / CD_SECTOR;
    if (jitter && f.reference_fill == f.reference.size() && data >= CD_SECTOR && f.skip == 0 &&
        after >= CD_OVERLAP) {
        std::memcpy(d.buffer.get() + CD_REFERENCE_AT - CD_SECTOR, f.reference.data(), CD_SECTOR);
        f.current = after;
        // Where the reference should lie in a read from CD_OVERLAP sectors before.
        const std::int64_t expected =
            (data - CD_SECTOR) - (after - CD_OVERLAP - f.first) * CD_SECTOR;
        d.match_offset =
            static_cast<int>(std::max<std::int64_t>(expected, 0)) / CD_FRAME_BYTES * CD_FRAME_BYTES;
        clear_flag(f, CDF_FRESH_START);
    } else {
        start_at_position(f);
    }
    d.last_read_end = f.current;
}

// Keeps the last sector's worth of what a read delivered.
void remember_reference(cd_file& f, const std::uint8_t* delivered, std::size_t n) {
    auto& r = f.reference;
    if (n >= r.size()) {
        std::memcpy(r.data(), delivered + n - r.size(), r.size());
        f.reference_fill = r.size();
        return;
    }
    const std::size_t keep = std::min(f.reference_fill, r.size() - n);
    std::memmove(r.data() + r.size() - n - keep, r.data() + f.reference_fill - keep, keep);
    std::memcpy(r.data() + r.size() - n, delivered, n);
    f.reference_fill = keep + n;
    if (f.reference_fill < r.size())
        std::memmove(r.data(), r.data() + r.size() - f.reference_fill, f.reference_fill);
}

}  // namespace

std::int32_t cd_read(cd_file& f, std::uint8_t* out, std::uint32_t count) {
    if (!out || count == 0) return 0;
    const std::int64_t length = file_length(f);
    std::uint32_t done = 0;
    while (f.pos < CD_HEADER_BYTES && done < count)
        out[done++] = f.header[static_cast<std::size_t>(f.pos++)];
    if (done == count) return static_cast<std::int32_t>(done);
    if (!(f.mode & (CDM_AUDIO | CDM_FILL_SILENCE))) {
        // Opened for its header only: the sound is silence.
        const std::uint32_t n =
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(length - f.pos, 0, count - done));
        std::memset(out + done, 0, n);
        f.pos += n;
        f.current = f.first + (f.pos - CD_HEADER_BYTES) / CD_SECTOR;
        return static_cast<std::int32_t>(done + n);
    }
    cd_drive* dp = f.drive;
    if (!dp || !dp->device || !dp->buffer) return DRV_ERR_OPEN;
    cd_drive& d = *dp;
    std::lock_guard<std::mutex> g(d.read_mutex);
    if (!has_flag(f, CDF_PREPARED | CDF_PREPARE_FAILED)) prepare(f);
    if (has_flag(f, CDF_PREPARE_FAILED)) return DRV_ERR_OPEN;
    if (has_flag(f, CDF_ABORTED)) return DRV_ERR_ABORTED;
    const bool jitter = (get(cfg::CDWcontrol) & CDW_JITTER) != 0;
    if (d.owner != f.generation) take_over(f, jitter);

    read_budget budget{platform::clock_ms() + CD_READ_DEADLINE_MS,
                       f.stalled ? 1 : CD_FAILED_READS_MAX};
    std::uint32_t data = 0;  // bytes of sound delivered
    bool beyond = false;     // what the file lacks lies where no read may go
    for (;;) {
        // A seek into a sector: its bytes before the position are not the file's to give.
        const std::int64_t skipped = std::min(f.skip, d.pending);
        d.pending -= skipped;
        f.skip -= skipped;
        const auto want =
            static_cast<std::uint32_t>(std::min<std::int64_t>(count - done - data, bytes_left(f)));
        const auto take = static_cast<std::uint32_t>(std::min<std::int64_t>(d.pending, want));
        if (take) {
            std::memcpy(out + done + data,
                        d.buffer.get() + CD_REFERENCE_AT - static_cast<std::size_t>(d.pending),
                        take);
            d.pending -= take;
            data += take;
            f.pos += take;
        }
        if (done + data == count || bytes_left(f) == 0) break;
        if (abort_now(f)) break;
        const fetch_result r = jitter ? jitter_fetch(f, budget) : plain_fetch(f, budget);
        if (r == fetch_result::impossible) {
            beyond = true;
            break;
        }
        if (r == fetch_result::fetched) f.stalled = false;
        if (budget.spent()) break;
    }
    clear_flag(f, CDF_FRESH_START);
    if (has_flag(f, CDF_ABORTED)) {
        d.last_read_end = f.current;
        return DRV_ERR_ABORTED;
    }
    if (done + data < count && bytes_left(f) > 0) {
        // The disc could not be read in time, or the track's last bytes lie past the lead-out.
        const bool none = data == 0;
        auto silence = [&](std::int64_t n) {
            n = std::min<std::int64_t>(n, bytes_left(f));
            std::memset(out + done + data, 0, static_cast<std::size_t>(n));
            data += static_cast<std::uint32_t>(n);
            f.pos += n;
        };
        const std::uint32_t before = data;
        if (beyond || f.stalled || (f.mode & CDM_FILL_SILENCE))
            silence(count - done - data);
        else if (none)
            silence(std::min<std::int64_t>(CD_SECTOR, count - done));
        if (data != before) {
            // The silence took the place of sectors: the disc is read again behind them.
            d.pending = 0;
            start_at_position(f);
            if (!beyond) f.stalled = true;
        }
    }
    d.last_read_end = f.current;
    remember_reference(f, out + done, data);
    return static_cast<std::int32_t>(done + data);
}

std::int64_t cd_seek(cd_file& f, std::int64_t position) {
    position = std::max<std::int64_t>(position, 0);
    const std::int64_t data = std::max<std::int64_t>(position - CD_HEADER_BYTES, 0);
    if (data / CD_SECTOR >= f.count) return CD_ERR_SEEK;
    cd_drive* d = f.drive;
    // Inside the header nothing need be fetched anew until the data is reached, unless the
    // file has read from the disc already. The drive's pending data are dropped only when
    // they are this file's.
    if (position > CD_HEADER_BYTES || has_flag(f, CDF_PREPARED)) {
        if (d && has_flag(f, CDF_PREPARED)) {
            std::lock_guard<std::mutex> g(d->read_mutex);
            if (d->owner == f.generation) d->pending = 0;
        }
        set_flag(f, CDF_FRESH_START);
    }
    f.pos = position;
    f.current = f.first + data / CD_SECTOR;
    f.skip = data % CD_SECTOR;
    f.reference_fill = 0;
    return cd_tell(f);
}

std::int64_t cd_tell(const cd_file& f) {
    return f.pos;
}

// Every byte of the track has been delivered (what the drive still holds is never past it).
int cd_eof(const cd_file& f) {
    return bytes_left(f) == 0 ? 1 : 0;
}

}  // namespace korvane
