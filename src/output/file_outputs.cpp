// Outputs without a sound card: the WAV file writer and the silent outputs that time the
// decoding.
#include "output/file_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "config/config.h"
#include "config/settings.h"
#include "sched/exit_table.h"
#include "output/output.h"
#include "platform/clock.h"
#include "playlist/playlist.h"

namespace korvane {

namespace {

// Twelve bytes of RIFF/WAVE mark, a 24-byte "fmt " chunk and the 8-byte start of the "data" chunk;
// the samples begin at this offset.
constexpr std::uint32_t kWavHeaderBytes = 44;
// Checked in wav_write against the sample bytes taken so far, header not included.
constexpr std::uint64_t kWavDataLimit = 2147483647;
// Writes reach the file in pieces of this size, not one write(2) per mixer block.
constexpr std::size_t kWavBufferBytes = 256 * 1024;
constexpr std::size_t kNamePartBytes = 60;

// The callers of g_fail return right after it, so a replacement handler that comes back leaves the
// writer in a usable state.
void default_fail(int code) {
    exit_program(code);
}
void (*g_fail)(int) = default_fail;

// ---- WAV writer state ----
struct wav_state {
    // Below 0 means no file is open: wav_write, flush_pending and rewrite_header then do nothing.
    int fd = -1;
    // Data bytes taken for the file (the size limit counts these), and the bytes that really
    // reached it: the header describes the latter.
    std::uint64_t data_bytes = 0;
    // Header included, unlike data_bytes. It grows when a flush succeeds, so it lags behind
    // data_bytes while bytes wait in pending.
    std::uint64_t file_bytes = 0;
    // A write came back short (the disk is full): the file was ended where its data ends.
    bool write_failed = false;
    // Bytes counted in data_bytes but not yet written; flush_pending empties it whether or not the
    // write succeeds.
    std::vector<std::uint8_t> pending;
    // Directory of the last per-song file; when it changes, running_number starts again at 1.
    std::string previous_dir;
    int running_number = 1;
    // One named file for the whole run: its name, how many files of that name this run
    // started, and the format written into the open one.
    std::string named_base;
    int named_count = 0;
    // A snapshot of the output's format taken when the file is started. Later header rewrites use
    // it because the output's own fields may already describe the next song.
    std::uint32_t fmt_rate = 0, fmt_channels = 0, fmt_bits = 0, fmt_format = 0;
    bool fmt_bitstream = false;
    // Names created this run, so two untagged songs of the same name do not share a file.
    std::set<std::string> created;
    std::string current_name;
};
wav_state& ws() {
    static wav_state s;
    return s;
}

bool wav_mode() {
    return has_bits(cfg::Outmode, OM_WAV);
}

void fail_if_wav_mode() {
    if (wav_mode()) g_fail(12);
}

// These three thin wrappers give the system calls the exact signatures that wav_file_layer's
// function pointers need.
ssize_t system_write(int fd, const void* data, std::size_t bytes) {
    return ::write(fd, data, bytes);
}
ssize_t system_pwrite(int fd, const void* data, std::size_t bytes, off_t offset) {
    return ::pwrite(fd, data, bytes, offset);
}
int system_truncate(int fd, off_t length) {
    return ::ftruncate(fd, length);
}
constexpr wav_file_layer kSystemLayer{system_write, system_pwrite, system_truncate};
// Holds just a pointer, so a layer put here must outlive its use. The release store in
// output_wav_set_file_layer pairs with the acquire load in layer().
std::atomic<const wav_file_layer*> g_layer{&kSystemLayer};
const wav_file_layer& layer() {
    return *g_layer.load(std::memory_order_acquire);
}

// Bytes that reached the file; fewer than asked when the file system refused the rest.
std::size_t write_all(int fd, const std::uint8_t* p, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = layer().write(fd, p + done, n - done);
        // A signal may interrupt the call before anything was written; that is no failure, so the
        // same bytes are tried again.
        if (w < 0 && errno == EINTR) continue;
        // A result of 0 ends the loop too, since retrying a write that makes no progress could
        // spin forever.
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    return done;
}

// Stores the low byte first, the order WAV requires, whatever the byte order of the machine. put32
// builds on it with the low half first.
void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

}  // namespace

namespace {

// For 16-bit stereo at 44100 Hz, bps is 2, the byte rate 176400 and the block size 4. A
// file_length of 0 is raised to 44, giving a RIFF size of 36 and a data size of 0, which is a
// valid empty file.
void header_for(std::uint32_t format, std::uint32_t channels, std::uint32_t rate,
                std::uint32_t bits, std::uint64_t file_length, std::uint8_t (&h)[44]) {
    const bool is_float = format == 3;
    // Float output carries bits_card = 1, so the sample size cannot be computed from bits there.
    // Otherwise bits round up to whole bytes: 24 gives 3, 12 gives 2.
    const std::uint32_t bps = is_float ? 4 : (bits + 7) / 8;
    const std::uint32_t len =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(file_length, kWavHeaderBytes));
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, len - 8);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, format);
    put16(h + 22, channels);
    put32(h + 24, rate);
    put32(h + 28, static_cast<std::uint32_t>(std::uint64_t{channels} * rate * bps));
    put16(h + 32, channels * bps);
    put16(h + 34, is_float ? 32 : bits);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, len - kWavHeaderBytes);
}

}  // namespace

void wav_header(const output_info& out, std::uint64_t file_length, std::uint8_t (&h)[44]) {
    header_for(out.card_format, out.channels_card, out.freq_card, out.bits_card, file_length, h);
}

namespace {

bool is_bitstream(const output_info& out) {
    return (out.control_bits.load() & OC_BITSTREAM) != 0;
}

// The header for what the file holds, in the format the file was started with (whatever the
// output follows now). Rewriting it never needs room: its bytes are already on the disk.
bool write_header_in_place() {
    wav_state& s = ws();
    std::uint8_t h[44];
    header_for(s.fmt_format, s.fmt_channels, s.fmt_rate, s.fmt_bits, s.file_bytes, h);
    // A positioned write leaves the file offset alone, so later appends continue at the end of the
    // data and not behind the header.
    return layer().pwrite(s.fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
}

// The result is at least 1, because end_after_short_write uses it as a divisor.
std::uint32_t frame_bytes_of_file() {
    const wav_state& s = ws();
    if (s.fmt_bitstream) return 1;
    const std::uint32_t bps = s.fmt_format == 3 ? 4 : (s.fmt_bits + 7) / 8;
    return std::max<std::uint32_t>(1, s.fmt_channels * bps);
}

// A write came back short: the file ends after its last whole sample frame, its header says
// so, and nothing more is appended to it.
void end_after_short_write() {
    wav_state& s = ws();
    s.write_failed = true;
    // Dropping the rest makes later flushes find nothing to do, so the failure is reported by the
    // one flush that met it.
    s.pending.clear();
    // A bitstream file has neither a header to correct nor sample frames to round to.
    if (s.fmt_bitstream) return;
    const std::uint64_t data =
        s.file_bytes - std::min<std::uint64_t>(s.file_bytes, kWavHeaderBytes);
    // With 4-byte frames and 1047 bytes in the file, data is 1003 and whole is 1000, so the file
    // is cut to 1044 bytes. If the cut fails, file_bytes keeps the real length and the header
    // describes that.
    const std::uint64_t whole = data - data % frame_bytes_of_file();
    if (whole != data && layer().truncate(s.fd, static_cast<off_t>(kWavHeaderBytes + whole)) == 0)
        s.file_bytes = kWavHeaderBytes + whole;
    write_header_in_place();
}

// True when everything pending reached the file.
bool flush_pending() {
    wav_state& s = ws();
    if (s.fd < 0 || s.pending.empty()) return true;
    const std::size_t done = write_all(s.fd, s.pending.data(), s.pending.size());
    // Counted before the result is checked, because end_after_short_write works out the last whole
    // frame from it.
    s.file_bytes += done;
    if (done == s.pending.size()) {
        s.pending.clear();
        return true;
    }
    end_after_short_write();
    return false;
}

// Brings the header up to date with the data while the file stays open. After a short write the
// header has been settled already, so it is left alone.
void rewrite_header() {
    wav_state& s = ws();
    if (s.fd < 0 || s.fmt_bitstream || s.write_failed) return;
    // Pending bytes go out first; otherwise the sizes taken from file_bytes would leave them out.
    if (!flush_pending()) {
        fail_if_wav_mode();
        return;
    }
    if (!write_header_in_place()) fail_if_wav_mode();
}

void close_file() {
    wav_state& s = ws();
    if (s.fd < 0) return;
    rewrite_header();
    // For a bitstream rewrite_header returns before flushing, so its last bytes are written here.
    // For PCM nothing is pending any more.
    flush_pending();
    ::close(s.fd);
    s.fd = -1;
    s.pending.clear();
}

// Cuts a text to at most n bytes without splitting a UTF-8 sequence.
std::string utf8_prefix(std::string_view t, std::size_t n) {
    if (t.size() <= n) return std::string(t);
    // t[cut] is the first byte dropped. While it is a continuation byte (10xxxxxx) the cut would
    // fall inside a character, so it moves back to that character's lead byte. With n = 60 and a
    // two-byte character at bytes 59 and 60, the result has 59 bytes.
    std::size_t cut = n;
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
    return std::string(t.substr(0, cut));
}

}  // namespace

// Works byte by byte; UTF-8 sequences pass unchanged since their bytes are all 128 or above. As an
// example, ' A/B: "C" ' becomes "A,B 'C'". A name with nothing left but spaces comes back empty.
std::string wav_clean_name(std::string_view name) {
    std::string r;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u >= 1 && u <= 31) || c == '?' || c == '|' || c == '*' || c == ':') continue;
        switch (c) {
            case '"':
                r += '\'';
                break;
            case '/':
            case '\\':
                // Replacing both slashes keeps the tag text a single path component, so it cannot
                // point into another directory.
                r += ',';
                break;
            case '<':
                r += '[';
                break;
            case '>':
                r += ']';
                break;
            default:
                r += c;
        }
    }
    const auto b = r.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    const auto e = r.find_last_not_of(' ');
    return r.substr(b, e - b + 1);
}

// Number 3 with artist X and title Y gives "03. X - Y"; with one of the two missing, the dash goes
// too, as in "03. Y". Cutting comes before cleaning, so the 60-byte limit applies to the raw tag
// text.
std::string wav_song_name(int number, std::string_view artist, std::string_view title) {
    char num[16];
    std::snprintf(num, sizeof num, "%2.2d. ", number);
    std::string a = utf8_prefix(artist, kNamePartBytes), t = utf8_prefix(title, kNamePartBytes);
    std::string r = num + a + (!a.empty() && !t.empty() ? " - " : "") + t;
    return wav_clean_name(r);
}

namespace {

// Compares device and inode, not the text of the paths, so links and different spellings of one
// file match. An empty name or a missing file matches nothing.
bool same_file(const struct stat& a, const std::string& name) {
    struct stat b {};
    return !name.empty() && ::stat(name.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// Whether the name may be (re)created: a missing file, an empty one, or a WAV file that is
// not one of the songs to play.
bool may_write(const output_info& out, const std::string& name) {
    struct stat st {};
    // lstat looks at the name itself, so a dangling link counts as existing here and is turned
    // down by the stat that follows. Errors other than a missing file also mean no.
    if (::lstat(name.c_str(), &st) != 0) return errno == ENOENT;
    if (::stat(name.c_str(), &st) != 0) return false;  // a dangling link: leave it
    if (!S_ISREG(st.st_mode)) return false;
    // Opening truncates the file, so a song that is being played or is still in the list must be
    // ruled out first.
    if (out.song_entry && same_file(st, out.song_entry->filename.str())) return false;
    if (out.player.any_list_file &&
        out.player.any_list_file([&st](const std::string& file) { return same_file(st, file); }))
        return false;
    if (st.st_size == 0) return true;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char head[12] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    // Any other non-empty file is refused, so a mistyped target does not wipe it.
    return n == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}

// The first file keeps its name; for n = 2, "dir/out.wav" becomes "dir/out-2.wav".
std::string numbered(const std::string& path, int n) {
    if (n <= 1) return path;
    const std::filesystem::path p(path);
    return (p.parent_path() /
            (p.stem().string() + "-" + std::to_string(n) + p.extension().string()))
        .string();
}

std::string extension_for(const output_info& out) {
    if (is_bitstream(out) && !out.codec_name.empty()) return "." + out.codec_name;
    return ".WAV";
}

// The name of the next file; empty when there is none to write.
std::string target_name(output_info& out, bool& named) {
    wav_state& s = ws();
    named = false;
    if (!out.song_entry) return {};
    std::error_code ec;
    std::filesystem::path dir;
    const std::string& arg = config_wav_target();
    if (!arg.empty()) {
        std::filesystem::path full = std::filesystem::absolute(arg, ec);
        if (ec) return {};
        // A target that does not exist yet is no directory either, so it is taken as the name of
        // one file.
        if (!std::filesystem::is_directory(full, ec)) {
            named = true;
            return full.lexically_normal().string();
        }
        dir = full;
    } else {
        dir = std::filesystem::current_path(ec);
        if (ec) return {};
    }
    dir = dir.lexically_normal();
    const std::string dir_s = dir.string();
    const auto& tags = out.song_entry->tags;
    const std::string_view title = tags[0];
    const std::string_view artist = tags[1];
    std::string stem;
    bool tagged = false;
    if ((out.control_bits.load() & OC_FILE_PER_SONG) && (!artist.empty() || !title.empty())) {
        // The number is used up here, before the file is opened, so this function must be called
        // once per file start.
        if (dir_s != s.previous_dir) s.running_number = 1;
        stem = wav_song_name(s.running_number++, artist, title);
        tagged = !stem.empty();
    }
    s.previous_dir = dir_s;
    if (!tagged) {
        stem = std::filesystem::path(out.song_entry->filename.str()).stem().string();
        if (stem.empty()) stem = "KORVANE";
    }
    const std::string ext = extension_for(out);
    std::string name = (dir / (stem + ext)).string();
    // Looks just at names created in this run: a second "song" becomes "song-2.WAV", while a WAV
    // file left from an earlier run may be replaced.
    for (int n = 2; s.created.count(name) && n < 10000; ++n)
        name = (dir / (stem + "-" + std::to_string(n) + ext)).string();
    return name;
}

bool open_target(output_info& out, const std::string& name) {
    wav_state& s = ws();
    // The check must come before the open, whose O_TRUNC empties an existing file.
    if (name.empty() || !may_write(out, name)) return false;
    s.fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (s.fd < 0) return false;
    s.created.insert(name);
    s.current_name = name;
    s.data_bytes = 0;
    s.file_bytes = 0;
    s.write_failed = false;
    s.pending.clear();
    s.pending.reserve(kWavBufferBytes);
    return true;
}

// The row is chosen by channel count minus 3, so six channels take rows[3]. Mono, stereo and
// bitstreams leave the map as it is.
void set_wav_channel_map(output_info& out) {
    static constexpr std::uint8_t rows[6][8] = {
        {0, 1, 2, 126, 126, 126, 126, 126}, {0, 1, 3, 4, 126, 126, 126, 126},
        {0, 1, 2, 3, 4, 126, 126, 126},     {0, 1, 2, 5, 3, 4, 126, 126},
        {0, 1, 2, 5, 3, 4, 6, 126},         {0, 1, 2, 5, 3, 4, 7, 8},
    };
    if (out.channels_card >= 3 && out.channels_card <= 8 && !is_bitstream(out)) {
        std::copy(std::begin(rows[out.channels_card - 3]), std::end(rows[out.channels_card - 3]),
                  out.channel_map);
        out.channel_map_set = true;
    }
}

void clear_channel_map(output_info& out) {
    std::fill(std::begin(out.channel_map), std::end(out.channel_map), CHANNEL_MAP_EMPTY);
    out.channel_map_set = false;
}

// Serves as both detect and init; the nonzero result tells output_select and output_init that the
// output is there.
int card_state_zero(output_info& out) {
    out.card_state = 0;
    return 1;
}

void wav_info(output_info&) {
    output_console("WAV : pcm wave file or bitstream output (disk writer)");
}

// Runs on each format change, and for this driver on each song, since OD_RESET_PER_SONG makes
// output_set_format treat every call as a change. It either carries on with the open named file or
// finishes it and starts another.
void wav_set_format(output_info& out) {
    wav_state& s = ws();
    // output_set_format clears this mark before the call and falls back to PCM if it is still
    // missing afterwards.
    if (is_bitstream(out)) out.set_status(OS_BITSTREAM_OK);
    // Must precede the comparison below, because fmt_bits holds this same value for a float file.
    if (out.card_format == 3) out.bits_card = 1;
    const bool same_format = s.fmt_rate == out.freq_card && s.fmt_channels == out.channels_card &&
                             s.fmt_bits == out.bits_card && s.fmt_format == out.card_format &&
                             s.fmt_bitstream == is_bitstream(out);
    bool named = false;
    std::string name = target_name(out, named);
    if (named && s.fd >= 0 && name == s.named_base && same_format) {
        // One named file takes every song and section while the format stays.
        set_wav_channel_map(out);
        return;
    }
    // Has to happen before the fmt_ fields change: closing rewrites the old file's header from
    // them.
    close_file();
    clear_channel_map(out);
    if (name.empty()) return;
    if (named) {
        if (name != s.named_base) {
            s.named_base = name;
            s.named_count = 0;
        }
        // The count starts at 0, so the first file gets the plain name and the next, after a
        // format change or a file that reached the size limit, gets "-2".
        name = numbered(name, ++s.named_count);
    }
    s.fmt_rate = out.freq_card;
    s.fmt_channels = out.channels_card;
    s.fmt_bits = out.bits_card;
    s.fmt_format = out.card_format;
    s.fmt_bitstream = is_bitstream(out);
    if (!open_target(out, name)) {
        fail_if_wav_mode();
        return;
    }
    if (!is_bitstream(out)) {
        std::uint8_t h[44];
        // The sizes are those of an empty file for now; rewrite_header puts in the real ones at
        // stop and close.
        wav_header(out, 0, h);
        s.file_bytes = write_all(s.fd, h, sizeof h);
        if (s.file_bytes != sizeof h) {
            // Not even the header fits: a file without one would be no WAV file at all.
            ::close(s.fd);
            s.fd = -1;
            ::unlink(name.c_str());
            fail_if_wav_mode();
            return;
        }
        set_wav_channel_map(out);
    }
}

void wav_write(output_info&, const std::uint8_t* data, std::uint32_t bytes) {
    wav_state& s = ws();
    if (s.fd < 0 || s.write_failed) return;
    // With a block of 4608 bytes the file closes once 2147479039 bytes are taken. That block is
    // dropped, and so are later ones until wav_set_format opens another file.
    if (s.data_bytes >= kWavDataLimit - bytes) {
        // Files end just below 2 GB.
        close_file();
        return;
    }
    if (data)
        s.pending.insert(s.pending.end(), data, data + bytes);
    else
        s.pending.insert(s.pending.end(), bytes, 0);
    s.data_bytes += bytes;
    // data_bytes already includes the block, but file_bytes follows only with this flush, once 256
    // KB have gathered.
    if (s.pending.size() >= kWavBufferBytes && !flush_pending()) fail_if_wav_mode();
}

// Leaves the file open, since the next song may be appended to it; the header is already right
// should nothing follow.
void wav_stop(output_info&) {
    rewrite_header();
}
void wav_close(output_info&) {
    close_file();
}

// ---- NUL and TST ----
std::uint64_t g_null_start_cs = 0;

int null_init(output_info& out) {
    g_null_start_cs = platform::clock_ms() / 10;
    return card_state_zero(out);
}
void null_info(output_info&) {
    output_console("NUL : NULL device output with speed test (no sound)");
}
void null_set_format(output_info& out) {
    // The clock restarts with each format set, so the time spent opening the output is not
    // measured.
    g_null_start_cs = platform::clock_ms() / 10;
    if (is_bitstream(out)) out.set_status(OS_BITSTREAM_OK);
}
void null_close(output_info& out) {
    if (get(cfg::Displaymode) == 0) return;
    const std::uint64_t e = platform::clock_ms() / 10 - g_null_start_cs;
    // The player's hook may be unset; 0 frames then makes output_speed_line report its fixed 100%.
    const std::uint64_t f =
        out.player.played_blocks ? out.player.played_blocks() : 0;
    output_console(output_speed_line(e, f));
}
// Drops the samples. With no get_position set in make_null, output_free_space reports a block of
// room whenever asked, so the decoder is not held to playing speed.
void null_write(output_info&, const std::uint8_t*, std::uint32_t) {}

output_driver make_wav() {
    output_driver d;
    d.name = "WAV";
    // OD_NO_AUTODETECT makes output_select pass this driver over unless it is asked for by name,
    // so files are not written by accident.
    d.flags = OD_NO_AUTODETECT | OD_RESET_PER_SONG | OD_NOT_A_CARD;
    d.detect = card_state_zero;
    d.init = card_state_zero;
    d.info = wav_info;
    d.stop = wav_stop;
    d.close = wav_close;
    d.set_format = wav_set_format;
    d.write = wav_write;
    return d;
}
output_driver make_null(const char* name, std::uint32_t flags) {
    output_driver d;
    d.name = name;
    d.flags = flags;
    d.detect = null_init;
    d.init = null_init;
    d.info = null_info;
    d.close = null_close;
    d.set_format = null_set_format;
    d.write = null_write;
    return d;
}
// Has no write and no set_format; output.cpp checks those pointers before calling. As nothing sets
// OS_BITSTREAM_OK, a bitstream song is decoded to PCM.
output_driver make_non() {
    output_driver d;
    d.name = "NON";
    d.flags = OD_NO_AUTODETECT | OD_NOT_A_CARD;
    d.detect = card_state_zero;
    d.init = card_state_zero;
    return d;
}

}  // namespace

std::string output_speed_line(std::uint64_t elapsed_cs, std::uint64_t frames) {
    const double e = static_cast<double>(elapsed_cs), f = static_cast<double>(frames);
    // 3828 frames in 1000 hundredths give 3.828 * 261.2245, about 1000, printed as "10.0x
    // (1000.0%) (play:10.0%)". The fixed 100 for a zero input avoids dividing by zero here and in
    // 10000 / speed.
    const double speed = (elapsed_cs == 0 || frames == 0) ? 100.0 : f / e * 261.2245;
    char line[160];
    std::snprintf(line, sizeof line,
                  "Runtime: %1.1f sec, decoded frames: %lu, speed: %.1fx (%.1f%%) (play:%.1f%%) ",
                  e * 0.01, static_cast<unsigned long>(frames), speed * 0.01, speed,
                  10000.0 / speed);
    return line;
}

void output_wav_set_fail_handler(void (*fail)(int)) {
    g_fail = fail ? fail : default_fail;
}

void output_wav_set_file_layer(const wav_file_layer* file_layer) {
    g_layer.store(file_layer ? file_layer : &kSystemLayer, std::memory_order_release);
}

// Closes without flushing or rewriting the header, so pending samples are lost. Song numbers,
// created names and the named file's count start afresh.
void output_wav_reset() {
    wav_state& s = ws();
    if (s.fd >= 0) ::close(s.fd);
    s = wav_state{};
}

// The driver is built once, on first use, and lives until the program ends, so output_select can
// keep its address.
const output_driver& output_wav_driver() {
    static const output_driver d = make_wav();
    return d;
}
const output_driver& output_non_driver() {
    static const output_driver d = make_non();
    return d;
}
const output_driver& output_tst_driver() {
    // Unlike "NUL" it does not ask for the timer thread, and it is reset for each song, which also
    // restarts its clock.
    static const output_driver d =
        make_null("TST", OD_NO_AUTODETECT | OD_RESET_PER_SONG | OD_NOT_A_CARD);
    return d;
}
const output_driver& output_nul_driver() {
    static const output_driver d = make_null("NUL", OD_NO_AUTODETECT | OD_TIMER_THREAD);
    return d;
}

}  // namespace korvane
