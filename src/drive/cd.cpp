// The CD audio drive handler: listing, opening and the ioctl answers. Reading the disc is in
// cd_read.cpp.
#include "drive/cd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "config/settings.h"
#include "drive/cd_internal.h"
#include "drive/hddrive.h"
#include "drive/volumes.h"

namespace korvane {

std::atomic<std::uint32_t> cd_read_generation{0};

namespace {

// Null stands for the system's access layer, which cd_get_access falls back to. The release store
// and acquire load make sure a thread that sees a newly installed object also sees its contents
// set up.
std::atomic<platform::cd_access*> installed_access{nullptr};

const drive_handler& hd() {
    return hddrive_handler();
}
// The local disk's drive data for a letter (its index + 1).
void* hd_data(int index) {
    // The number itself travels in the pointer and is not an address to follow. Adding 1 keeps
    // letter index 0 apart from null, which stands for no drive: index 0 becomes 1, index 3
    // becomes 4.
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(index + 1));
}
bool letter_mapped(int index) {
    return drv_current_drive_map().has(index);
}

// The directory of a mask or path is the drive's root: "D:", "D:/", or the letter's mapped
// directory.
bool is_root_dir(const cd_drive& d, std::string_view dir) {
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.remove_suffix(1);
    // Length alone decides here, so an empty directory, "D:" and "D:/" all count as the root.
    if (dir.size() <= 3) return true;
    const drive_map map = drv_current_drive_map();
    if (!map.has(d.index)) return false;
    // This view points into the local map, which therefore has to stay alive until the comparison
    // below.
    std::string_view root = map.roots[static_cast<std::size_t>(d.index)];
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    return dir == root;
}
std::string_view dir_of(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

bool cd_drive_check(std::string_view name) {
    if (name.size() < 2 || name[1] != ':') return false;
    const int idx = path_drive_index(name.substr(0, 2));
    if (idx < 0 || idx >= DRIVE_LETTERS) return false;
    return cd_get_access().cd_is_cd_drive(idx) != 0;
}

// Returns null for a bad letter or when memory runs out. The access layer is fixed here for the
// life of the mount, so cd_set_access affects later mounts only.
void* cd_drive_mount(std::string_view name) {
    const int idx = name.size() >= 2 ? path_drive_index(name.substr(0, 2)) : -1;
    if (idx < 0 || idx >= DRIVE_LETTERS) return nullptr;
    auto* d = new (std::nothrow) cd_drive;
    if (!d) return nullptr;
    d->index = idx;
    d->access = &cd_get_access();
    d->device = d->access->cd_open(idx);
    // The record is then left without a buffer as well, so code that wants tracks has to test
    // device first.
    if (!d->device) return d;  // no disc access: local files still work
    d->buffer.reset(new (std::nothrow) std::uint8_t[CD_BUFFER_BYTES]());
    if (!d->buffer) {
        // The record's destructor does not close the device, so it is closed by hand before the
        // delete.
        d->access->cd_close(d->device);
        delete d;
        return nullptr;
    }
    return d;
}

// Open files hold a plain pointer to this record, so it must not be freed while one of them may
// still use it.
void cd_drive_unmount(void* data) {
    auto* d = static_cast<cd_drive*>(data);
    if (!d) return;
    if (d->device) d->access->cd_close(d->device);
    delete d;
}

// ---- listing ----

// Puts the next audio track of the listing into the find data; false when none is left.
bool next_track_entry(cd_drive& d, drive_find_data& fd) {
    // Held until the entry is filled, because the track pointer leads into d.tracks, which
    // cd_read_table replaces under this lock.
    std::lock_guard<std::mutex> g(d.table_mutex);
    while (d.next_track <= d.last_track) {
        // Advanced before the checks below, so that a data track or a missing number is passed
        // over and the loop still ends.
        const int number = d.next_track++;
        const cd_track_info* t = cd_track_by_number(d, number);
        if (!t || t->type != platform::cd_track_type::audio) continue;
        // The name carries the position among the audio tracks, not the disc's track number: when
        // track 1 is data, track 2 without CD-TEXT is listed as "TRACK01.CDW".
        fd.name = cd_track_name(cd_audio_ordinal(d, *t), t->performer, t->title);
        fd.attributes = 0;
        // The end is the last sector itself, hence the + 1: sectors 0 to 74 make 75 sectors, plus
        // the 44 header bytes.
        fd.size = (t->end - t->start + 1) * CD_SECTOR + CD_HEADER_BYTES;
        fd.link = false;
        return true;
    }
    return false;
}

int cd_findfirst(void* data, std::string_view mask, std::uint32_t attr_mask, drive_find_data& fd) {
    auto* d = static_cast<cd_drive*>(data);
    if (!d) return 1;
    // A drive follows one listing at a time. A new search takes the place of an older one, whose
    // cd_findnext calls then get local entries only.
    d->search = nullptr;
    d->search_flags = 0;
    // Stays non-zero, meaning nothing found, when the letter has no mapped directory. It is also
    // what the caller gets when no track is delivered either.
    int local = 1;
    if (letter_mapped(d->index)) local = hd().findfirst(hd_data(d->index), mask, attr_mask, fd);
    if (local == 0) d->search_flags |= CDS_LOCAL;
    bool delivered = local == 0;
    // Tracks exist in the root only, and a search with attribute bits other than DFF_NAMES_ONLY
    // gets none. The name is checked before the table, so a mask that asks for no track does not
    // touch the disc.
    if (is_root_dir(*d, dir_of(mask)) && (attr_mask & ~DFF_NAMES_ONLY) == 0 && d->device) {
        const int ordinal = cd_track_ordinal(mask, d->index);
        if (ordinal != 0 && cd_read_table(*d)) {
            {
                // The inner block releases the lock before next_track_entry, which takes the same
                // non-recursive mutex and would deadlock otherwise.
                std::lock_guard<std::mutex> g(d->table_mutex);
                if (ordinal < 0) {
                    d->next_track = d->toc_first;
                    d->last_track = d->toc_last;
                } else {
                    d->next_track = d->last_track = ordinal;
                }
            }
            // A local hit already fills fd, so the tracks wait for cd_findnext. Without one, the
            // first track has to be delivered now.
            if (local == 0) {
                d->search_flags |= CDS_TRACKS;
            } else if (next_track_entry(*d, fd)) {
                d->search_flags |= CDS_TRACKS;
                delivered = true;
            }
            cd_apply_speed(*d);
        }
    }
    d->search_flags_copy = d->search_flags;
    // The listing is recognised by the address of the caller's find data, so cd_findnext and
    // cd_findclose need the same object, not a copy.
    if (d->search_flags) d->search = &fd;
    return delivered ? 0 : local;
}

int cd_findnext(void* data, drive_find_data& fd) {
    auto* d = static_cast<cd_drive*>(data);
    if (!d) return 1;
    const bool ours = d->search == &fd;
    // Local entries come first. When they run out, the local flag is cleared and the same call
    // goes on to the first track, so the caller sees one unbroken list. Find data of another
    // search is served by the local disk alone.
    if (!ours || (d->search_flags & CDS_LOCAL)) {
        if (hd().findnext(hd_data(d->index), fd) == 0) return 0;
        if (!ours) return 1;
        d->search_flags &= ~CDS_LOCAL;
    }
    if ((d->search_flags & CDS_TRACKS) && next_track_entry(*d, fd)) return 0;
    d->search_flags &= ~CDS_TRACKS;
    return 1;
}

void cd_findclose(void* data, drive_find_data& fd) {
    auto* d = static_cast<cd_drive*>(data);
    // The local search is closed even when the drive is gone or follows a newer listing; the
    // drive's own fields are reset only if they still belong to this find data.
    if (fd.search_state) hd().findclose(d ? hd_data(d->index) : nullptr, fd);
    if (d && d->search == &fd) {
        d->search = nullptr;
        d->search_flags = 0;
    }
}

int cd_getcwd(void* data, std::string& out) {
    auto* d = static_cast<cd_drive*>(data);
    if (!d) return 0;
    if (letter_mapped(d->index)) return hd().getcwd(hd_data(d->index), out);
    // A letter with only a disc on it has the root alone.
    out = drive_name(d->index) + "/";
    return 1;
}

int cd_chdir(void* data, std::string_view path) {
    auto* d = static_cast<cd_drive*>(data);
    if (!d) return -1;
    if (letter_mapped(d->index)) return hd().chdir(hd_data(d->index), path);
    // Nothing is stored for an unmapped letter: the root is accepted, and any other directory is
    // refused with -1.
    return is_root_dir(*d, path) ? 0 : -1;
}

bool cd_file_check(void* data, std::string_view name) {
    const auto* d = static_cast<cd_drive*>(data);
    // Judges the name alone, without asking the disc: a number beyond the last track passes here
    // and fails in cd_file_open. Wildcards (-1) and names of no track (0) are refused.
    return cd_track_ordinal(name, d ? d->index : -1) >= 1;
}

// ---- files ----

void* cd_file_open(void* data, std::string_view name, std::uint32_t mode, int* error) {
    auto* d = static_cast<cd_drive*>(data);
    auto fail = [&](int code) -> void* {
        if (error) *error = code;
        return nullptr;
    };
    // Refused before the name is looked at, so files of the mapped directory are read-only through
    // this handler too.
    if (mode & (DOM_WRITE | DOM_READWRITE | DOM_CREATE)) return fail(DRV_ERR_OPEN);
    const int ordinal = cd_track_ordinal(name, d ? d->index : -1);
    auto* f = new (std::nothrow) cd_file;
    if (!f) return fail(DRV_ERR_OPEN);
    f->mode = mode;
    f->drive = d;
    f->drive_index = d ? d->index : -1;
    // A name of no track becomes a local file wrapped in a cd_file. The other file functions test
    // f->local first and pass the call on, and the local handler reports its own error code.
    if (ordinal < 1) {
        f->local = hd().file_open(d ? hd_data(d->index) : nullptr, name, mode, error);
        if (!f->local) {
            delete f;
            return nullptr;
        }
        return f;
    }
    if (!d || !d->device) {
        delete f;
        return fail(DRV_ERR_OPEN);
    }
    // A table left by an earlier listing or open is used again. The lock is dropped before
    // cd_read_table, which takes table_mutex itself.
    bool have_table = false;
    {
        std::lock_guard<std::mutex> g(d->table_mutex);
        have_table = !d->tracks.empty();
    }
    if (!have_table && !cd_read_table(*d)) {
        delete f;
        return fail(DRV_ERR_OPEN);
    }
    {
        std::lock_guard<std::mutex> g(d->table_mutex);
        const cd_track_info* t = cd_audio_track(*d, ordinal);
        if (!t) {
            delete f;
            return fail(DRV_ERR_OPEN);
        }
        // Copied, because a later cd_read_table replaces the vector the pointer leads into.
        f->track = *t;
    }
    f->ordinal = ordinal;
    f->first = f->track.start;
    // From here on the end is exclusive: a track of sectors 100 to 199 gets first 100, end 200 and
    // count 100.
    f->end = f->track.end + 1;
    f->current = f->first;
    f->count = f->end - f->first;
    cd_wav_header(f->count, f->header);
    // Lets DRVCMD_GET_BLOCK_SIZE answer for the drive record as well, not just for a file.
    d->track_opened.store(true, std::memory_order_release);
    // An abort of the drive ended the reads it was sent for; a new track starts clean.
    d->flags.fetch_and(~std::uint32_t{CDF_ABORTED}, std::memory_order_acq_rel);
    if (error) *error = 0;
    return f;
}

// The drive's read state is left alone, since it is kept between files.
void cd_file_close(void* file) {
    auto* f = static_cast<cd_file*>(file);
    if (!f) return;
    if (f->local) hd().file_close(f->local);
    delete f;
}

std::int32_t cd_file_read(void* file, void* buffer, std::uint32_t count) {
    auto* f = static_cast<cd_file*>(file);
    if (!f) return 0;
    if (f->local) return hd().file_read(f->local, buffer, count);
    return cd_read(*f, static_cast<std::uint8_t*>(buffer), count);
}

std::int64_t cd_file_seek(void* file, std::int64_t offset, int origin) {
    auto* f = static_cast<cd_file*>(file);
    if (!f) return -1;
    if (f->local) return hd().file_seek(f->local, offset, origin);
    return cd_seek(*f, offset);
}

std::int64_t cd_file_tell(void* file) {
    auto* f = static_cast<cd_file*>(file);
    if (!f) return -1;
    if (f->local) return hd().file_tell(f->local);
    return cd_tell(*f);
}

std::int64_t cd_file_length(void* file) {
    auto* f = static_cast<cd_file*>(file);
    if (!f) return 0;
    if (f->local) return hd().file_length(f->local);
    // The same size as the listing gives, because count is the track's last sector + 1 - its
    // first.
    return f->count * CD_SECTOR + CD_HEADER_BYTES;
}

int cd_file_eof(void* file) {
    auto* f = static_cast<cd_file*>(file);
    // A missing file counts as ended, so that a loop reading up to the end stops.
    if (!f) return 1;
    if (f->local) return hd().file_eof(f->local);
    return cd_eof(*f);
}

// ---- commands ----

int copy_text(std::string_view text, void* arg, void* arg2) {
    auto* out = static_cast<char*>(arg);
    auto* size = static_cast<std::size_t*>(arg2);
    if (!out || !size || *size == 0) return DRV_ERR_NO_ARGUMENT;
    // One byte is kept for the terminator, and the result is the length without it: "<CD_ROM>"
    // into 5 bytes copies "<CD_" and returns 4. The caller's size is not changed.
    const std::size_t n = std::min(text.size(), *size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return static_cast<int>(n);
}

int cd_ioctl(void* data, std::uint32_t command, void* arg, void* arg2) {
    // Handled before the null test because it concerns all letters and needs no mounted drive.
    if (command == DRVCMD_INIT) {
        cd_reload_targets();
        return 0;
    }
    if (!data) return command == DRVCMD_SHUTDOWN ? 0 : DRV_ERR_MISSING;
    // The pointer was handed out as a cd_drive or a cd_file, so this cast holds only while
    // cd_record is the first base of both. The kind then tells which one it is.
    auto* rec = static_cast<cd_record*>(data);
    cd_drive* d = rec->kind == cd_record_kind::drive ? static_cast<cd_drive*>(rec) : nullptr;
    cd_file* f = rec->kind == cd_record_kind::file ? static_cast<cd_file*>(rec) : nullptr;
    // Commands for the drive also work through one of its files; d stays null when the file was
    // opened without a drive.
    if (f && !d) d = f->drive;
    switch (command) {
        case DRVCMD_ABORT:
            // Set on the record passed in, not on the file's drive. It takes no lock, so an abort
            // does not wait for a read in progress.
            rec->flags.fetch_or(CDF_ABORTED, std::memory_order_acq_rel);
            return 1;
        case DRVCMD_TOGGLE_DOOR: {
            if (!d || !d->device || !d->access->has_door()) return -1;
            {
                // This lock has to end before cd_apply_speed, which takes device_mutex again. The
                // results are -1 for no door, 0 for a failed move and 1 for success.
                std::lock_guard<std::mutex> g(d->device_mutex);
                if (d->access->cd_toggle_door(d->device, d->index) != 1) return 0;
            }
            cd_apply_speed(*d);
            return 1;
        }
        case DRVCMD_GET_BLOCK_SIZE:
            if (f) return f->local ? static_cast<int>(DRV_ERR_NO_OPERATION) : CD_HEADER_BYTES;
            return d && d->track_opened.load(std::memory_order_acquire)
                       ? CD_HEADER_BYTES
                       : static_cast<int>(DRV_ERR_NO_OPERATION);
        case DRVCMD_IS_DIRECTORY: {
            if (!d || !arg) return DRV_ERR_NO_ARGUMENT;
            const std::string_view path = static_cast<const char*>(arg);
            // A real directory wins. If there is none, the path can still be the root of the disc,
            // and that counts only when the table can be read, so an empty drive answers 0.
            if (letter_mapped(d->index)) {
                std::string native;
                if (hddrive_native(hd_data(d->index), path, native) == PATH_OK &&
                    drv_local_is_directory(native))
                    return 1;
            }
            if (is_root_dir(*d, path)) return d->device && cd_read_table(*d) ? 1 : 0;
            return 0;
        }
        case DRVCMD_GET_DRIVE_NAME:
            if (!d) return DRV_ERR_MISSING;
            return copy_text(drive_name(d->index), arg, arg2);
        case DRVCMD_GET_LABEL:
            return copy_text("<CD_ROM>", arg, arg2);
        default:
            return DRV_ERR_NO_OPERATION;
    }
}

// The entries are matched by position to the fields of drive_handler. A null entry is a function
// this drive does not offer.
const drive_handler CDDRIVE = {
    "CDDRIVE",    0,           cd_ioctl,     cd_drive_check, cd_drive_mount, cd_drive_unmount,
    cd_findfirst, cd_findnext, cd_findclose, cd_getcwd,      cd_chdir,       nullptr,
    nullptr,      nullptr,     nullptr,      cd_file_check,  cd_file_open,   cd_file_close,
    cd_file_read, nullptr,     cd_file_seek, cd_file_tell,   cd_file_length, cd_file_eof,
    nullptr,
};

}  // namespace

const drive_handler& cddrive_handler() {
    return CDDRIVE;
}

void cd_set_access(platform::cd_access* access) {
    installed_access.store(access, std::memory_order_release);
}

platform::cd_access& cd_get_access() {
    platform::cd_access* a = installed_access.load(std::memory_order_acquire);
    return a ? *a : platform::cd_system_access();
}

void cd_reload_targets() {
    // Starts with every letter empty, so a letter that neither source below fills loses its
    // earlier target.
    std::array<std::string, platform::CD_LETTERS> targets;
    // Letters mounted from a CD read the disc through the mount's device.
    const drive_map map = drv_current_drive_map();
    for (int i = 0; i < DRIVE_LETTERS; ++i) {
        if (!map.has(i)) continue;
        volume_info v;
        if (volume_for_path(map.roots[static_cast<std::size_t>(i)], v) && v.type == DT_CDROM &&
            v.source.starts_with("/dev/"))
            targets[static_cast<std::size_t>(i)] = v.source;
    }
    // Comes after the mounts so that the setting wins when both name a letter. DRIVE_C is not
    // taken from it.
    drive_map cds;
    drive_map_parse(cfg::CDDriveMap, cds);
    for (int i = 0; i < DRIVE_LETTERS; ++i)
        if (i != DRIVE_C && cds.has(i))
            targets[static_cast<std::size_t>(i)] = cds.roots[static_cast<std::size_t>(i)];
    platform::cd_system_set_targets(targets);
}

// ---- the track table ----

const cd_track_info* cd_track_by_number(const cd_drive& d, int number) {
    // The pointer returned here and by cd_audio_track is good only until the table is replaced, so
    // callers keep table_mutex while they use it.
    for (const cd_track_info& t : d.tracks)
        if (t.number == number) return &t;
    return nullptr;
}

int cd_audio_ordinal(const cd_drive& d, const cd_track_info& track) {
    int n = 0;
    for (const cd_track_info& t : d.tracks) {
        if (t.type == platform::cd_track_type::audio) ++n;
        // Compared by address: the track has to be an element of d.tracks, and a copy would give
        // 0.
        if (&t == &track) return n;
    }
    return 0;
}

// The reverse of cd_audio_ordinal. The count goes up for audio tracks only: with data, audio,
// audio, ordinal 2 is the third entry. An ordinal below 1 finds nothing.
const cd_track_info* cd_audio_track(const cd_drive& d, int ordinal) {
    int n = 0;
    for (const cd_track_info& t : d.tracks)
        if (t.type == platform::cd_track_type::audio && ++n == ordinal) return &t;
    return nullptr;
}

bool cd_read_table(cd_drive& d) {
    if (!d.device) return false;
    platform::cd_toc toc;
    // One lock covers both device calls, so no other call on the device, such as a door command,
    // comes between the contents and the tracks.
    std::unique_lock<std::mutex> io(d.device_mutex);
    if (d.access->cd_read_toc(d.device, d.index, toc) != 1) return false;
    int count = toc.entries;
    int first = 1;
    // Without an entry count the range comes from the track numbers: first 3 and last 12 give 10
    // tracks numbered from 3. With a count, numbering starts at 1.
    if (count <= 0) {
        if (toc.first_track <= 0 || toc.last_track < toc.first_track) return false;
        first = toc.first_track;
        count = toc.last_track - toc.first_track + 1;
    }
    // Bounds the allocation below against a nonsensical count from the disc.
    if (count <= 0 || count > CD_TRACKS_MAX) return false;
    std::vector<cd_track_info> tracks(static_cast<std::size_t>(count));
    if (d.access->cd_read_tracks(d.device, d.index, tracks) != 1) return false;
    // Released before table_mutex is taken, so this function does not hold both locks at once.
    io.unlock();
    for (int i = 0; i < count; ++i) tracks[static_cast<std::size_t>(i)].number = first + i;
    // A track ends one sector before the next one starts: starts of 0 and 15000 give the first an
    // end of 14999. With no lead-out known, the last track is given a single sector.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        cd_track_info& t = tracks[i];
        if (i + 1 < tracks.size())
            t.end = tracks[i + 1].start - 1;
        else
            t.end = toc.leadout >= 0 ? toc.leadout : t.start;
    }
    // The new table is stored only once it is complete; a failure above leaves the old one in
    // place.
    std::lock_guard<std::mutex> g(d.table_mutex);
    d.tracks = std::move(tracks);
    d.toc_first = first;
    d.toc_last = first + count - 1;
    d.leadout.store(toc.leadout, std::memory_order_release);
    d.disc_performer = toc.performer;
    d.disc_title = toc.title;
    return true;
}

void cd_apply_speed(cd_drive& d) {
    const std::int32_t speed = get(cfg::CDWspeed);
    // A speed of 0 leaves the drive as it is. Callers must not hold device_mutex, which is locked
    // below.
    if (speed == 0 || !d.device || !d.access->has_speed()) return;
    std::lock_guard<std::mutex> g(d.device_mutex);
    d.access->cd_set_speed(d.device, speed);
}

}  // namespace korvane
