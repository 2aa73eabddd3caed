/*
 * Serves CD access through libcdio for drive letters that have a target, which is a device node or
 * an image file. cd_system_set_targets stores the targets under a mutex, and cd_open turns a
 * letter into a target, settles which name and driver to use, and hands back a cd_device. The
 * read, door and speed methods then work on that object until cd_close destroys it. Failures come
 * back as 0 or null, and libcdio's log messages are discarded.
 */
#include "platform/cd_access.h"

#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <cdio/memory.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>

namespace korvane::platform {

// State of one open disc, made by cd_open and deleted by cd_close. `target` holds the resolved
// name, so for a BIN with a usable sheet it is the CUE path. `image` shuts off the door and speed
// commands.
struct cd_device {
    CdIo_t* cdio = nullptr;
    std::string target;
    bool image = false;
    bool door_opened = false;  // the last toggle opened the door
};

namespace {

// Guards `targets`. target_of returns a copy made under the lock, so callers go on to slow disc
// work without holding it.
std::mutex targets_mutex;
std::array<std::string, CD_LETTERS> targets;

std::string target_of(int drive) {
    if (drive < 0 || drive >= CD_LETTERS) return {};
    std::lock_guard<std::mutex> g(targets_mutex);
    return targets[static_cast<std::size_t>(drive)];
}

// Setting bit 0x20 folds ASCII letter case: 'B' (0x42) becomes 'b' (0x62), while '.' (0x2E)
// already has the bit. The length check comes first because `s.end() - tail.size()` would
// otherwise point before the string.
bool ends_with_nocase(std::string_view s, std::string_view tail) {
    if (s.size() < tail.size()) return false;
    return std::equal(tail.begin(), tail.end(), s.end() - static_cast<std::ptrdiff_t>(tail.size()),
                      [](char a, char b) { return (a | 0x20) == (b | 0x20); });
}

// A BIN names its image by the CUE sheet beside it.
std::string image_name(const std::string& target) {
    if (!ends_with_nocase(target, ".bin")) return target;
    // "disc.bin" loses its last 4 characters and is tried as "disc.cue", then "disc.CUE", since
    // file names may be case-sensitive.
    std::string cue = target.substr(0, target.size() - 4);
    for (const char* ext : {".cue", ".CUE"}) {
        std::string c = cue + ext;
        // A non-null result is an allocated BIN name; only its existence matters here, so it is
        // released at once.
        if (char* bin = cdio_is_cuefile(c.c_str())) {
            cdio_free(bin);
            return c;
        }
    }
    return target;
}

// The library looks for the data files a TOC names relative to the process's directory, while
// a TOC names them relative to its own. A TOC with such names is opened through a copy that
// names them in full; the copy is gone once the image is open.
class toc_copy {
  public:
    explicit toc_copy(const std::string& toc) {
        std::ifstream in(toc, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        if (text.empty()) return;
        const std::string dir = std::filesystem::path(toc).parent_path().string();
        // In a TOC under /music, `FILE "a.wav"` becomes `FILE "/music/a.wav"`. The first character
        // of the name may not be a slash, so absolute names stay untouched.
        static const std::regex file_ref(R"re(\b(FILE|AUDIOFILE|DATAFILE)(\s+)"([^"/][^"]*)")re");
        const std::string full = std::regex_replace(text, file_ref, "$1$2\"" + dir + "/$3\"");
        // Nothing was rewritten, so no copy is made; `name_` stays empty and cd_open uses the
        // original.
        if (full == text) return;
        std::error_code ec;
        // mkstemps replaces the six X's in place; its argument 4 is the length of the ".toc"
        // suffix to keep.
        std::string name =
            (std::filesystem::temp_directory_path(ec) / "korvane-XXXXXX.toc").string();
        // The library takes a TOC only by its extension.
        const int fd = ::mkstemps(name.data(), 4);
        if (fd < 0) return;
        // A short write counts as failure: a truncated TOC is unlinked instead of being offered to
        // the library.
        const bool ok = ::write(fd, full.data(), full.size()) == static_cast<ssize_t>(full.size());
        ::close(fd);
        if (ok)
            name_ = name;
        else
            ::unlink(name.c_str());
    }
    ~toc_copy() {
        if (!name_.empty()) ::unlink(name_.c_str());
    }
    // Two objects with the same `name_` would both unlink it, the first while the other may still
    // need the file.
    toc_copy(const toc_copy&) = delete;
    toc_copy& operator=(const toc_copy&) = delete;
    // The copy's name, or "" when the TOC is opened as it is.
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

// The extension alone picks the driver. Any other name is treated as a device, and cd_open derives
// `image` from that same result.
driver_id_t driver_for(const std::string& name) {
    if (ends_with_nocase(name, ".cue")) return DRIVER_BINCUE;
    if (ends_with_nocase(name, ".toc")) return DRIVER_CDRDAO;
    if (ends_with_nocase(name, ".nrg")) return DRIVER_NRG;
    return DRIVER_DEVICE;
}

// Absent CD-TEXT and an absent field both give an empty string. Track 0 addresses the disc as a
// whole.
std::string text_of(cdtext_t* text, cdtext_field_t field, track_t track) {
    if (!text) return {};
    const char* s = cdtext_get_const(text, field, track);
    return s ? std::string(s) : std::string();
}

class system_access final : public cd_access {
  public:
    system_access() {
        cdio_init();
        // The library's notes about images would land on the full screen.
        cdio_log_set_handler([](cdio_log_level_t, const char*) {});
    }

    int cd_is_cd_drive(int drive) override { return target_of(drive).empty() ? 0 : 1; }

    cd_device* cd_open(int drive) override {
        const std::string t = target_of(drive);
        if (t.empty()) return nullptr;
        const std::string name = image_name(t);
        const driver_id_t id = driver_for(name);
        CdIo_t* p = nullptr;
        if (id == DRIVER_CDRDAO) {
            // The copy must outlive cdio_open, so it is a local of this block; its destructor
            // removes the file at the closing brace.
            const toc_copy copy(name);
            p = cdio_open(copy.name().empty() ? name.c_str() : copy.name().c_str(), id);
        } else {
            p = cdio_open(name.c_str(), id);
        }
        if (!p) return nullptr;
        auto* d = new cd_device;
        d->cdio = p;
        d->target = name;
        d->image = id != DRIVER_DEVICE;
        return d;
    }

    void cd_close(cd_device* device) override {
        if (!device) return;
        if (device->cdio) cdio_destroy(device->cdio);
        delete device;
    }

    int cd_read_toc(cd_device* device, int, cd_toc& toc) override {
        if (!device || !device->cdio) return 0;
        const track_t first = cdio_get_first_track_num(device->cdio);
        const track_t count = cdio_get_num_tracks(device->cdio);
        if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0) return 0;
        toc.first_track = first;
        // With first track 1 and 12 tracks, the last is 12 and `entries` is 13. The count of 0 was
        // refused above, so last is not below first.
        toc.last_track = first + count - 1;
        toc.entries = count + 1;  // and the lead-out
        const lsn_t lead = cdio_get_track_lsn(device->cdio, CDIO_CDROM_LEADOUT_TRACK);
        toc.leadout = lead == CDIO_INVALID_LSN ? -1 : lead;
        cdtext_t* text = cdio_get_cdtext(device->cdio);
        toc.performer = text_of(text, CDTEXT_FIELD_PERFORMER, 0);
        toc.title = text_of(text, CDTEXT_FIELD_TITLE, 0);
        return 1;
    }

    int cd_read_tracks(cd_device* device, int, std::span<cd_track> tracks) override {
        if (!device || !device->cdio || tracks.empty()) return 0;
        const track_t first = cdio_get_first_track_num(device->cdio);
        const track_t count = cdio_get_num_tracks(device->cdio);
        if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK) return 0;
        cdtext_t* text = cdio_get_cdtext(device->cdio);
        const std::string disc_performer = text_of(text, CDTEXT_FIELD_PERFORMER, 0);
        // Index i stands for track first + i, and indexes from `count` on are filled as the
        // lead-out. A caller that wants the whole table passes `count` + 1 elements.
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            cd_track& t = tracks[i];
            if (i >= count) {
                // The lead-out closes the table.
                const lsn_t lead = cdio_get_track_lsn(device->cdio, CDIO_CDROM_LEADOUT_TRACK);
                t.type = cd_track_type::other;
                t.start = lead == CDIO_INVALID_LSN ? 0 : lead;
                continue;
            }
            const track_t n = static_cast<track_t>(first + i);
            const lsn_t start = cdio_get_track_lsn(device->cdio, n);
            // One track without an address fails the whole call, though earlier elements have
            // already been written.
            if (start == CDIO_INVALID_LSN) return 0;
            t.start = start;
            t.type = cdio_get_track_format(device->cdio, n) == TRACK_FORMAT_AUDIO
                         ? cd_track_type::audio
                         : cd_track_type::data;
            t.performer = text_of(text, CDTEXT_FIELD_PERFORMER, n);
            if (t.performer.empty()) t.performer = disc_performer;
            t.title = text_of(text, CDTEXT_FIELD_TITLE, n);
        }
        return 1;
    }

    int cd_prepare(cd_device* device, int, const cd_track& track) override {
        // Touches no hardware: readiness means an open device and an audio track, so data tracks
        // and the lead-out are refused.
        return device && device->cdio && track.type == cd_track_type::audio ? 1 : 0;
    }

    int cd_read_sectors(cd_device* device, std::uint8_t* buffer, std::int64_t first,
                        int count) override {
        // The caller's buffer must hold `count` times CD_SECTOR_BYTES; the full 25 sectors need
        // 58800 bytes.
        if (!device || !device->cdio || !buffer || count <= 0 || count > CD_READ_MAX_SECTORS ||
            first < 0)
            return 0;
        return cdio_read_audio_sectors(device->cdio, buffer, static_cast<lsn_t>(first),
                                       static_cast<std::uint32_t>(count)) == DRIVER_OP_SUCCESS
                   ? 1
                   : 0;
    }

    bool has_door() const override { return true; }

    int cd_toggle_door(cd_device* device, int) override {
        if (!device || device->image) return 0;
        // `door_opened` changes only after the command succeeded, so a failed call is retried in
        // the same direction next time. It records this object's own commands, not the tray's real
        // position.
        if (device->door_opened) {
            driver_id_t id = DRIVER_DEVICE;
            if (cdio_close_tray(device->target.c_str(), &id) != DRIVER_OP_SUCCESS) return 0;
            device->door_opened = false;
            return 1;
        }
        if (cdio_eject_media_drive(device->target.c_str()) != DRIVER_OP_SUCCESS) return 0;
        device->door_opened = true;
        return 1;
    }

    bool has_speed() const override { return true; }

    void cd_set_speed(cd_device* device, int speed) override {
        if (!device || !device->cdio || device->image) return;
        // 47 is passed on as given, while 48 and above turn into -1.
        cdio_set_speed(device->cdio, speed > 47 ? -1 : speed);
    }
};

}  // namespace

cd_access& cd_system_access() {
    // Built on the first call, and only once even if threads race, so the library setup in the
    // constructor is not repeated.
    static system_access a;
    return a;
}

void cd_system_set_targets(const std::array<std::string, CD_LETTERS>& t) {
    // Devices already open keep the name stored in their own `target`; a new setting takes effect
    // at the next cd_open.
    std::lock_guard<std::mutex> g(targets_mutex);
    targets = t;
}

}  // namespace korvane::platform
