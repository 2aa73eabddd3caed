/*
 * Reads HTTP and HTTPS files and live streams through the drive interface. http_open sends the
 * request through connect_and_request, and http_read pulls the body through read_body, which
 * strips chunk framing and stream metadata before bytes count towards the position. A lost
 * connection or a seek sets HF_RECONNECT, and the next read connects again and resumes. Flags and
 * the callback pair are atomic and the texts have a mutex; the buffer state has no lock and must
 * stay with one thread. A file closed unread may wait in a single idle slot for the next open.
 */
#include "drive/http_drive.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "drive/http_parse.h"
#include "drive/net_connection.h"
#include "platform/clock.h"
#include "sched/messages.h"

namespace korvane {

namespace {

// http_file::flags
enum http_file_flag : std::uint32_t {
    // The connection is gone but the file is not at its end: the next http_read must reconnect
    // first.
    HF_RECONNECT = 0x1,
    // http_read waits for its first byte instead of answering at once that nothing is there.
    HF_WAIT_DATA = 0x4,
    // Asks the server to close after the reply, and makes stalled() report errors without
    // arranging a reconnect.
    HF_CONNECTION_CLOSE = 0x8,
    HF_IN_AUDIO = 0x10,
    // Set at open and cleared once a reply allows ranges. While set, no Range header is sent and
    // http_seek does not move.
    HF_NO_RANGES = 0x100,
    // The reply gave no usable length, so reads are not cut at the length and a reconnect goes on
    // from now.
    HF_LIVE = 0x200,
    HF_PARTIAL = 0x400,
    HF_CHUNKED = 0x800,
    HF_META_LENGTH_NEXT = 0x1000,
    HF_IN_METADATA = 0x2000,
    // The first connection succeeded. From then on the length is fixed, and failed connection
    // passes are paused and tried again.
    HF_OPENED = 0x10000,
    HF_ABORTED = 0x20000,
    HF_BODY_END = 0x40000,  // the body ended (the last chunk, or the peer closed)
};

// An open mode bit that starts the file inside metadata-carrying audio.
constexpr std::uint32_t kOpenInAudio = 0x20000000;

// Also the limit for a whole reply header and for a chunk size line, as both must fit the buffer.
constexpr std::size_t kReceiveBuffer = 32768;
// Redirects and failed connects both use up passes.
constexpr int kMaxPasses = 8;
constexpr int kAttempts = 3;
constexpr int kHeaderWaitMs = 10000;
constexpr int kPassPauseMs = 2000;
constexpr int kDataWaitMs = 10000;
constexpr std::uint64_t kStallInAudioMs = 10000;
constexpr std::uint64_t kStallMs = 30000;
constexpr int kMetaUnit = 16;
constexpr int kBlockSize = 8192;
constexpr int kPrebufferLive = 16384;
constexpr int kPrebufferFile = 32768;
constexpr const char* kUserAgent = "Korvane/1.67";
constexpr std::size_t kMessageBytes = 256;

std::atomic<std::uint32_t> g_control{HTTP_CONTROL_DEFAULT};

// Choosing a parser opens a stream without an extension to look at its content type, closes
// it and opens it again to play: the connection of the first open, closed before it took
// anything of the body, is kept for a moment and taken by the next open of the same address.
constexpr std::uint64_t kIdleKeepMs = 3000;

// One open address, with its connection, receive buffer and body parser. http_open hands it out as
// the file handle; http_close destroys it or moves it to the idle slot.
struct http_file {
    std::atomic<std::uint32_t> flags{0};
    // Counts the audio bytes given to the caller; chunk lines, metadata and skipped bytes are left
    // out. Range requests start here.
    std::int64_t position = 0;
    std::int64_t length = 0;
    std::uint32_t read_size = 0;
    std::uint64_t reconnect_deadline = 0;
    std::int64_t skip = 0;  // body bytes to pass over after a reconnect without a range
    // What the reply said; the texts are read by other threads (the display's questions).
    mutable std::mutex text_mutex;
    std::string container;
    std::string station;
    std::string genre;
    std::string cookie;
    std::string cookie_host;  // the host the cookie came from: it goes back to it alone
    std::string session;
    std::string meta_text;
    int bitrate = 0;
    std::int64_t metaint = 0;
    // Metadata and chunk state of the current connection.
    std::int64_t audio_count = 0;
    // Size of the metadata block in progress, and below it how much of that has been taken.
    std::size_t meta_length = 0;
    std::size_t meta_fill = 0;
    // Bytes left in the current chunk; 0 in a chunked body means a size line comes next.
    std::uint32_t chunk_left = 0;
    std::atomic<drive_event_callback> callback{nullptr};
    std::atomic<mounted_drive*> callback_value{nullptr};
    net_connection conn;
    // Connects still allowed before one succeeds; success sets it back to 3. The count lives in
    // the file, so it spans calls.
    int attempts = kAttempts;
    http_address home;     // where reconnects start (a 301 moves it, a 302 does not)
    http_address current;  // the address of the connection
    std::vector<char> buffer;
    // buffer[read_pos, fill) is received but not yet used.
    std::size_t read_pos = 0;
    std::size_t fill = 0;
    std::string shown;  // the address as the status line shows it (no user, no password)
    std::string name;   // the address as opened
    // Nothing of the body has been taken yet (a look at the reply's content type only).
    bool untouched = false;
    // A read (with its waits) runs: an abort from another thread must end its waits.
    std::atomic<bool> reading{false};

    bool has(std::uint32_t f) const { return (flags.load(std::memory_order_acquire) & f) != 0; }
    void set(std::uint32_t f) { flags.fetch_or(f, std::memory_order_acq_rel); }
    void clear(std::uint32_t f) { flags.fetch_and(~f, std::memory_order_acq_rel); }
};

struct http_file;
// A single slot: the mutex guards both the kept file and the time it was put there.
struct idle_connection {
    std::mutex mutex;
    std::unique_ptr<http_file> file;
    std::uint64_t since = 0;
};
idle_connection& idle() {
    static idle_connection i;
    return i;
}

void status(std::string_view text) {
    show_message(MSG_LINE_1, "HTTP: " + std::string(text), kMessageBytes);
}

// The callback is loaded with acquire before its value. Registration stores them in the opposite
// order, so a callback seen here comes with its value. Must be called without text_mutex, as the
// receiver may ask for texts that lock it.
void send_event(http_file& f, std::uint32_t event, std::string_view text) {
    const drive_event_callback cb = f.callback.load(std::memory_order_acquire);
    if (!cb) return;
    drive_event_arg arg;
    arg.text = text;
    cb(f.callback_value.load(std::memory_order_acquire), event, f.name, arg);
}

// Copies the text under the lock and sends it afterwards, so the receiver runs unlocked. Metadata
// without a title sends nothing.
void send_title(http_file& f) {
    std::string text;
    {
        std::lock_guard g(f.text_mutex);
        text = f.meta_text;
    }
    std::string title;
    if (icy_stream_title(text, title)) send_event(f, DRVEV_TAG_BASE, title);
}

// A pause between connection passes that an abort cuts short.
void pass_pause(http_file& f) {
    if (f.has(HF_ABORTED)) return;
    // With no descriptor to watch, the wait serves as a plain pause.
    drv_wait_ready(-1, false, kPassPauseMs);
}

std::string build_request(const http_file& f) {
    const http_address& a = f.current;
    // rtsp and mms never come here: FFmpeg opens them over its own connection.
    std::string r;
    r = "GET /" + a.path + " HTTP/1.1\r\n";
    if (g_control.load(std::memory_order_relaxed) & HTC_ICY_METADATA) r += "Icy-MetaData:1\r\n";
    r += std::string("User-Agent: ") + kUserAgent + "\r\n";
    if (f.has(HF_CONNECTION_CLOSE)) r += "Connection: close\r\n";
    r += "Host: " + http_host_header(a) + "\r\n";
    // After a redirect to another host the cookie stays in the file but is not sent.
    if (!f.cookie.empty() && f.cookie_host == a.host) r += "Cookie: " + f.cookie + "\r\n";
    // A position of 5000 asks for bytes=5000-, the rest of the file. The first request starts at 0
    // and needs no range.
    if (f.position != 0 && !f.has(HF_NO_RANGES))
        r += "Range: bytes=" + std::to_string(f.position) + "-\r\n";
    r += "\r\n";
    return r;
}

// Reads the reply's header into the buffer; the body's first bytes stay after it.
int read_header(http_file& f, http_reply& reply) {
    f.read_pos = f.fill = 0;
    for (;;) {
        const std::string_view have(f.buffer.data(), f.fill);
        const std::size_t end = http_header_end(have);
        if (end != std::string_view::npos) {
            http_header_block(have.substr(0, end), reply);
            // Body bytes received along with the header stay at [end, fill) and are the first that
            // fill_buffer offers.
            f.read_pos = end;
            return 0;
        }
        if (f.fill >= f.buffer.size()) {
            status("reply header too large!");
            return HTTP_ERR_HEADER_SIZE;
        }
        const long n = f.conn.receive_now(f.buffer.data() + f.fill, f.buffer.size() - f.fill);
        if (n > 0) {
            f.fill += static_cast<std::size_t>(n);
            continue;
        }
        // A peer that closes before sending anything counts as a socket error, which
        // connect_and_request tries again after a pause. A close in the middle of the header keeps
        // its own code.
        if (n < 0) return n == NET_ERR_CLOSED && f.fill == 0 ? NET_ERR_SOCKET : static_cast<int>(n);
        const int w = f.conn.wait_readable(kHeaderWaitMs);
        if (w != 0) return w;
    }
}

// Takes what a successful reply said into the file.
void take_reply(http_file& f, const http_reply& r) {
    if (r.partial) f.set(HF_PARTIAL);
    if (r.chunked) f.set(HF_CHUNKED);
    if (r.ranges_allowed) f.clear(HF_NO_RANGES);
    // Reconnects keep the length of the first reply, which reads, seeks and the end test are
    // measured against.
    if (!f.has(HF_OPENED) && r.has_length) f.length = r.length;
    std::lock_guard g(f.text_mutex);
    if (!r.container.empty()) f.container = r.container;
    if (!r.station.empty()) f.station = r.station;
    if (!r.genre.empty()) f.genre = r.genre;
    if (!r.session.empty()) f.session = r.session;
    if (r.bitrate) f.bitrate = r.bitrate;
    // Taken over even when zero, unlike the fields above, because the parser must match the body
    // of this very connection.
    f.metaint = r.metaint;
}

// Every connection starts its body afresh: no metadata or chunk in progress.
void reset_body_state(http_file& f) {
    f.audio_count = 0;
    f.meta_length = f.meta_fill = 0;
    f.chunk_left = 0;
    f.clear(HF_META_LENGTH_NEXT | HF_IN_METADATA | HF_PARTIAL | HF_CHUNKED | HF_BODY_END);
}

// Connects and requests (with redirects); 0 when a body follows.
int connect_and_request(http_file& f) {
    // Starts at home again, so a temporary redirect is asked for anew on each reconnect.
    f.current = f.home;
    int result = NET_ERR_SOCKET;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        if (f.has(HF_ABORTED)) return NET_ERR_ABORTED;
        // After three connects in a row have failed, the next pass ends here with NET_ERR_TIMEOUT.
        if (f.attempts <= 0) return NET_ERR_TIMEOUT;
        --f.attempts;
        // Must come before the reply is read: take_reply sets HF_PARTIAL and HF_CHUNKED for the
        // new body, and clearing them later would lose its framing.
        reset_body_state(f);
        status(format_message("connecting to %s:%d ...", f.current.host.c_str(), f.current.port));
        std::string why;
        result =
            f.conn.connect(f.current.host, f.current.port, f.current.scheme == http_scheme::https,
                           NET_CONNECT_TIMEOUT_MS, &why);
        if (result == 0) {
            f.attempts = kAttempts;
            if (f.conn.send_all(build_request(f)) != 0) {
                status("HTTP send GET failed!");
                result = NET_ERR_SOCKET;
            } else {
                http_reply reply;
                result = read_header(f, reply);
                if (result == 0) {
                    // The first cookie is kept; later replies do not replace it.
                    if (!reply.cookie.empty() && f.cookie.empty()) {
                        std::lock_guard g(f.text_mutex);
                        f.cookie = reply.cookie;
                        f.cookie_host = f.current.host;
                    }
                    const int code = reply.status;
                    if (code == 200 || code == 206) {
                        take_reply(f, reply);
                        return 0;
                    }
                    if (code == 301 || code == 302 || code == 303 || code == 307 || code == 308) {
                        http_address next;
                        const bool parsed = http_resolve_location(f.current, reply.location,
                                                                  next) == http_address_error::none;
                        // Only http and https, and never from https down to http.
                        const bool allowed = parsed && next.scheme != http_scheme::rtsp &&
                                             !(f.current.scheme == http_scheme::https &&
                                               next.scheme != http_scheme::https);
                        f.conn.close();
                        if (!allowed) {
                            status(parsed ? "redirect to a refused address!"
                                          : "bad redirect address!");
                            return HTTP_ERR_REDIRECT;
                        }
                        if (code == 301 || code == 308) f.home = next;
                        f.current = next;
                        status(http_address_text(next));
                        // Goes straight to the next pass, past the pause below, which is meant for
                        // failures.
                        continue;
                    }
                    status(format_message("HTTP GET failed with: %d code!", code));
                    f.conn.close();
                    return HTTP_ERR_STATUS;
                }
            }
        } else {
            status(why);
        }
        f.conn.close();
        // These results would not change with another try, or the caller wants to stop. Other
        // failures are tried again after a pause once the file has been opened; during the first
        // open only resolve and socket errors are.
        if (result == NET_ERR_ABORTED || result == HTTP_ERR_HEADER_SIZE || result == NET_ERR_TLS)
            return result;
        if (f.has(HF_OPENED) || result == NET_ERR_RESOLVE || result == NET_ERR_SOCKET)
            pass_pause(f);
        else
            return result;
    }
    return result;
}

// A reconnect: the position again with a range, or the body from its start passed over up
// to the position; metadata and chunk state start over.
int reconnect(http_file& f) {
    const std::int64_t old_length = f.length;
    const int r = connect_and_request(f);
    if (r != 0) return r;
    f.clear(HF_RECONNECT);
    f.reconnect_deadline = 0;
    // A partial reply already starts at the position and needs nothing more. A full reply starts
    // at byte 0 again.
    if (f.position != 0 && !f.has(HF_PARTIAL)) {
        if (f.has(HF_LIVE)) return 0;  // a live stream goes on from now
        if (old_length != f.length) return HTTP_ERR_RECONNECT;
        // With position 5000, read_body drops the first 5000 audio bytes and then copies on from
        // the right place.
        f.skip = f.position;
    }
    return 0;
}

// Makes sure the buffer holds unread bytes; >0 when it does, 0 when nothing is there now,
// negative at the end or on errors.
long fill_buffer(http_file& f) {
    if (f.read_pos < f.fill) return static_cast<long>(f.fill - f.read_pos);
    f.read_pos = f.fill = 0;
    const long n = f.conn.receive_now(f.buffer.data(), f.buffer.size());
    if (n > 0) f.fill = static_cast<std::size_t>(n);
    return n;
}

// More bytes after those unread (a chunk size line split across receives).
long top_up_buffer(http_file& f) {
    if (f.read_pos > 0) {
        // Source and target may overlap, hence memmove. Moving the unread bytes to the front makes
        // room for the rest of the line.
        std::memmove(f.buffer.data(), f.buffer.data() + f.read_pos, f.fill - f.read_pos);
        f.fill -= f.read_pos;
        f.read_pos = 0;
    }
    // A size line that fills the whole buffer without ending is treated as broken framing.
    if (f.fill >= f.buffer.size()) return HTTP_ERR_CHUNK;
    const long n = f.conn.receive_now(f.buffer.data() + f.fill, f.buffer.size() - f.fill);
    if (n > 0) f.fill += static_cast<std::size_t>(n);
    return n;
}

// Audio bytes into dst from what the connection has now, with chunk framing and metadata
// taken out: bytes copied (0: nothing there now), or negative at the end or on errors.
long read_body(http_file& f, char* dst, std::size_t want) {
    // Each turn takes one piece: a chunk size line, a metadata length byte, part of a metadata
    // block, or audio. A piece does not cross a chunk or metadata border, and the state kept in f
    // lets the next call go on from there.
    std::size_t got = 0;
    while (got < want) {
        // Bytes already copied are returned first; the end is reported by the next call, which
        // finds HF_BODY_END still set.
        if (f.has(HF_BODY_END)) return got ? static_cast<long>(got) : long{NET_ERR_CLOSED};
        long have = fill_buffer(f);
        if (have <= 0) {
            if (have == NET_ERR_CLOSED) f.set(HF_BODY_END);
            return got ? static_cast<long>(got) : have;
        }
        if (f.has(HF_CHUNKED) && f.chunk_left == 0) {
            std::uint32_t size = 0;
            std::size_t used = 0;
            chunk_line c;
            // The view is built again on each try, since top_up_buffer moves and extends the
            // bytes.
            while ((c = http_chunk_size(
                        std::string_view(f.buffer.data() + f.read_pos, f.fill - f.read_pos), &size,
                        &used)) == chunk_line::need_more) {
                const long n = top_up_buffer(f);
                // The unfinished line stays in the buffer and is parsed from its start on the next
                // call.
                if (n == 0) return static_cast<long>(got);
                if (n < 0) return got ? static_cast<long>(got) : n;
            }
            if (c == chunk_line::bad) return HTTP_ERR_CHUNK;
            f.read_pos += used;
            if (size == 0) {
                f.set(HF_BODY_END);
                continue;
            }
            f.chunk_left = size;
            continue;
        }
        std::size_t avail = f.fill - f.read_pos;
        // Keeps the piece inside the chunk, so chunk_left cannot fall below zero when taken is
        // subtracted.
        if (f.has(HF_CHUNKED)) avail = std::min<std::size_t>(avail, f.chunk_left);
        const char* src = f.buffer.data() + f.read_pos;
        std::size_t taken = 0;
        // One byte gives the block's size in units of 16: a 3 means 48 bytes follow, a 0 means no
        // block, and audio goes on with the last title still valid.
        if (f.metaint > 0 && f.has(HF_META_LENGTH_NEXT)) {
            taken = 1;
            f.clear(HF_META_LENGTH_NEXT);
            f.audio_count = 0;
            f.meta_length =
                static_cast<std::size_t>(static_cast<unsigned char>(src[0])) * kMetaUnit;
            f.meta_fill = 0;
            if (f.meta_length > 0) {
                f.set(HF_IN_METADATA);
                send_event(f, HTTPEV_METADATA_BEGIN, {});
                std::lock_guard g(f.text_mutex);
                f.meta_text.clear();
            }
        } else if (f.has(HF_IN_METADATA)) {
            taken = std::min(avail, f.meta_length - f.meta_fill);
            {
                std::lock_guard g(f.text_mutex);
                // Text beyond ICY_TEXT_BYTES is cut off but still counted in meta_fill, or its
                // remaining bytes would be taken for audio.
                const std::size_t room =
                    ICY_TEXT_BYTES - std::min(ICY_TEXT_BYTES, f.meta_text.size());
                f.meta_text.append(src, std::min(room, taken));
            }
            f.meta_fill += taken;
            if (f.meta_fill >= f.meta_length) {
                f.clear(HF_IN_METADATA);
                send_event(f, HTTPEV_METADATA_END, {});
                send_title(f);
            }
        } else {
            // Audio stops at the next length byte: with metaint 16000 and audio_count 15000, at
            // most 1000 bytes are taken in this turn.
            std::size_t n = std::min(avail, want - got);
            if (f.metaint > 0)
                n = std::min<std::size_t>(n, static_cast<std::size_t>(f.metaint - f.audio_count));
            // Skipped bytes are not copied but do count towards audio_count, because the server
            // places its metadata by them as well.
            if (f.skip > 0) {
                n = std::min<std::size_t>(n, static_cast<std::size_t>(f.skip));
                f.skip -= static_cast<std::int64_t>(n);
            } else {
                std::memcpy(dst + got, src, n);
                got += n;
            }
            taken = n;
            if (f.metaint > 0) {
                f.audio_count += static_cast<std::int64_t>(n);
                if (f.audio_count >= f.metaint) f.set(HF_META_LENGTH_NEXT);
            }
        }
        f.read_pos += taken;
        if (f.has(HF_CHUNKED)) f.chunk_left -= static_cast<std::uint32_t>(taken);
    }
    return static_cast<long>(got);
}

// A read that failed or brought nothing: a reconnect deadline first, then the reconnect.
std::int32_t stalled(http_file& f, long error) {
    if (f.has(HF_CONNECTION_CLOSE)) return error < 0 ? static_cast<std::int32_t>(error) : 0;
    const std::uint64_t now = platform::clock_ms();
    // A failed connection is reconnected without a deadline; a quiet one gets time first.
    const bool hard = error < 0 && error != NET_ERR_CLOSED;
    if (!hard) {
        // The end of a file with a known length is its end, not a stall.
        if (error == NET_ERR_CLOSED && !f.has(HF_LIVE) && f.position >= f.length) return 0;
        // The first quiet call only starts the clock. With metadata and now at 50000 the deadline
        // is 60000: a quiet call at 59000 still returns 0, one at 60000 gives the connection up. A
        // closed connection does not wait for it.
        if (f.reconnect_deadline == 0) {
            f.reconnect_deadline = now + (f.metaint > 0 ? kStallInAudioMs : kStallMs);
            if (error == 0) return 0;
        } else if (now < f.reconnect_deadline && error == 0) {
            return 0;
        }
    }
    // Nothing is connected here; the flag leaves that to the next http_read, and this call reports
    // why it failed.
    f.set(HF_RECONNECT);
    const int code = error < 0 ? static_cast<int>(error) : HTTP_ERR_NO_DATA;
    status(format_message("file connection lost (err:%d), reconnect ...", code));
    f.conn.close();
    return code;
}

// The connection kept from the last open of `name`, as a fresh open would give it.
http_file* take_idle(std::string_view name, std::uint32_t mode) {
    // Empties the slot in any case. A file with another name or kept longer than 3 seconds is
    // destroyed on return, after the lock is released.
    idle_connection& i = idle();
    std::unique_ptr<http_file> f;
    std::uint64_t since = 0;
    {
        std::lock_guard g(i.mutex);
        f = std::move(i.file);
        since = i.since;
    }
    if (!f || f->name != name || platform::clock_ms() > since + kIdleKeepMs) return nullptr;
    // Clears what the last user left behind. An abort outside a read sets only the flag, so the
    // connection itself still works.
    f->clear(HF_ABORTED | HF_CONNECTION_CLOSE | HF_IN_AUDIO);
    f->set(HF_WAIT_DATA);
    if (mode & kOpenInAudio) f->set(HF_IN_AUDIO);
    f->read_size = 0;
    return f.release();
}

void drop_idle() {
    idle_connection& i = idle();
    std::lock_guard g(i.mutex);
    i.file.reset();
}

// ---- handler operations ----

void* http_open(void*, std::string_view name, std::uint32_t mode, int* error) {
    // Gives the writes to *error below a target when the caller passed none.
    int dummy = 0;
    if (!error) error = &dummy;
    *error = DRV_ERR_OPEN;
    // The access bits must be zero, and append, create and truncate are refused.
    if (mode & (DOM_ACCESS_MASK | DOM_APPEND | DOM_CREATE | DOM_TRUNCATE)) return nullptr;
    if (http_file* kept = take_idle(name, mode)) {
        *error = 0;
        return kept;
    }
    std::unique_ptr<http_file> f;
    try {
        f = std::make_unique<http_file>();
        f->buffer.resize(kReceiveBuffer);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    switch (http_parse_address(name, f->home)) {
        case http_address_error::none:
            break;
        case http_address_error::unknown_scheme:
            show_message(MSG_LINE_1, format_message("No protocol/driver for %s !",
                                                    std::string(name.substr(0, 200)).c_str()));
            return nullptr;
        case http_address_error::bad:
            status("bad address!");
            return nullptr;
    }
    if (f->home.scheme == http_scheme::rtsp) {
        // rtsp and mms streams are opened by the demuxer itself, over its own connection.
        *error = DRV_ERR_OPEN;
        return nullptr;
    }
    f->name = std::string(name);
    f->shown = http_address_text(f->home, false);
    status(f->shown);
    // Ranges count as refused until take_reply learns otherwise.
    f->set(HF_NO_RANGES | HF_WAIT_DATA);
    if (mode & kOpenInAudio) f->set(HF_IN_AUDIO);
    const int r = connect_and_request(*f);
    if (r != 0) {
        *error = r;
        return nullptr;
    }
    // Set only now, because take_reply accepts a length just while it is unset.
    f->set(HF_OPENED);
    // Without a length the end is unknown, so the file is treated as live and gets a placeholder
    // length that keeps the range checks working.
    if (f->length <= 0 && !f->has(HF_PARTIAL)) {
        f->length = HTTP_UNKNOWN_LENGTH;
        f->set(HF_LIVE);
    }
    clear_message(MSG_LINE_1);
    f->untouched = true;
    *error = 0;
    return f.release();
}

void http_close(void* file) {
    std::unique_ptr<http_file> f(static_cast<http_file*>(file));
    if (!f) return;
    // Kept only if nothing was read, no seek dropped the connection and it still stands: the
    // buffer then holds the body from its start, as after a fresh open.
    if (f->untouched && f->has(HF_OPENED) && !f->has(HF_RECONNECT) && f->conn.connected() &&
        !f->conn.aborted()) {
        // The next opener registers its own callback; until then the kept file must not call the
        // old one.
        f->callback.store(nullptr, std::memory_order_release);
        idle_connection& i = idle();
        std::lock_guard g(i.mutex);
        // A file kept earlier is replaced and destroyed here.
        i.file = std::move(f);
        i.since = platform::clock_ms();
        return;
    }
    f->conn.close();
}

// Clears the flag on each way out of http_read, early returns included.
struct reading_scope {
    std::atomic<bool>& flag;
    explicit reading_scope(std::atomic<bool>& f) : flag(f) { flag.store(true); }
    ~reading_scope() { flag.store(false); }
    reading_scope(const reading_scope&) = delete;
    reading_scope& operator=(const reading_scope&) = delete;
};

std::int32_t http_read(void* file, void* buffer, std::uint32_t count) {
    auto* f = static_cast<http_file*>(file);
    if (!f) return DRV_ERR_MISSING;
    // Marked before the abort flag is looked at: an abort either is seen here or sees the
    // read running and ends its waits.
    const reading_scope running(f->reading);
    if (f->flags.load(std::memory_order_seq_cst) & HF_ABORTED) return NET_ERR_ABORTED;
    f->untouched = false;
    if (count == 0 || !buffer) return 0;
    std::int64_t want = count;
    // A known length caps the request: at position 900 of 1000, a read of 4096 asks for 100, and
    // at the end for nothing.
    if (!f->has(HF_LIVE)) want = std::min<std::int64_t>(want, f->length - f->position);
    if (want <= 0) return 0;
    drv_io_scope io;
    if (f->has(HF_RECONNECT)) {
        const int r = reconnect(*f);
        if (r != 0) {
            // The flag stays set, so the next read tries again. Only an abort keeps its own code.
            f->set(HF_RECONNECT);
            return r == NET_ERR_ABORTED ? r : HTTP_ERR_RECONNECT;
        }
    }
    char* dst = static_cast<char*>(buffer);
    std::size_t got = 0;
    const std::uint64_t start = platform::clock_ms();
    long last = 0;
    while (got < static_cast<std::size_t>(want)) {
        last = read_body(*f, dst + got, static_cast<std::size_t>(want) - got);
        if (last > 0) {
            got += static_cast<std::size_t>(last);
            f->reconnect_deadline = 0;
            continue;
        }
        // Waiting is for the first byte. Once some have arrived, a short count is returned rather
        // than making the caller wait for the rest.
        if (last < 0 || !f->has(HF_WAIT_DATA) || got > 0) break;
        const std::uint64_t now = platform::clock_ms();
        if (now >= start + kDataWaitMs) {
            last = HTTP_ERR_NO_DATA;
            break;
        }
        // Waits for what is left of the 10 seconds: started at 5000 and now at 8000, that is 7000
        // ms. Results other than abort and timeout loop back, and read_body reports them.
        const int w = f->conn.wait_readable(static_cast<int>(start + kDataWaitMs - now));
        if (w == NET_ERR_ABORTED) return w;
        if (w == NET_ERR_TIMEOUT) {
            last = HTTP_ERR_NO_DATA;
            break;
        }
    }
    // An abort wins over data: bytes copied in this call are not counted in the position.
    if (f->has(HF_ABORTED)) return NET_ERR_ABORTED;
    if (got > 0) {
        f->position += static_cast<std::int64_t>(got);
        return static_cast<std::int32_t>(got);
    }
    if (last == HTTP_ERR_CHUNK) return HTTP_ERR_CHUNK;
    if (last == HTTP_ERR_NO_DATA && f->has(HF_WAIT_DATA)) {
        // Silence is passed on as 0, not as an error, so that stalled() applies its deadline.
        // Until that runs out the caller gets HTTP_ERR_NO_DATA and may read again.
        const std::int32_t r = stalled(*f, 0);
        return r == 0 ? HTTP_ERR_NO_DATA : r;
    }
    return stalled(*f, last);
}

std::int64_t http_seek(void* file, std::int64_t offset, int origin) {
    auto* f = static_cast<http_file*>(file);
    if (!f) return DRV_ERR_MISSING;
    std::int64_t base = 0;
    if (origin == 1) base = f->position;
    if (origin == 2) base = f->length;
    const std::int64_t target = base + offset;
    // The end itself is refused too: in a file of 1000 bytes, 999 is the last valid target.
    if (target < 0 || target >= f->length) return HTTP_ERR_POSITION;
    // Without ranges, or on a live stream, the position stays and is returned as it was, so a
    // caller must compare it with its target. Otherwise the connection is dropped and the next
    // read asks for the new range.
    if (target != f->position && !f->has(HF_NO_RANGES) && !f->has(HF_LIVE)) {
        f->untouched = false;
        f->position = target;
        f->set(HF_RECONNECT);
        f->conn.close();
    }
    return f->position;
}

std::int64_t http_tell(void* file) {
    const auto* f = static_cast<const http_file*>(file);
    return f ? f->position : std::int64_t{DRV_ERR_MISSING};
}

std::int64_t http_length(void* file) {
    const auto* f = static_cast<const http_file*>(file);
    return f ? f->length : std::int64_t{DRV_ERR_MISSING};
}

int http_eof(void* file) {
    auto* f = static_cast<http_file*>(file);
    if (!f) return 1;
    // A closed connection is the end only when no reconnect is due; after a seek it is closed on
    // purpose.
    if (!f->conn.connected() && !f->has(HF_RECONNECT)) return 1;
    if (f->has(HF_LIVE)) return 0;
    return f->position >= f->length ? 1 : 0;
}

// arg must have room for HTTP_STATION_BYTES. Longer text is cut, the result is always terminated,
// and its length without the terminator is returned.
int copy_text(const http_file& f, const std::string& text, void* arg) {
    if (!arg) return DRV_ERR_NO_ARGUMENT;
    std::lock_guard g(f.text_mutex);
    auto* out = static_cast<char*>(arg);
    const std::size_t n = std::min(text.size(), HTTP_STATION_BYTES - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
    return static_cast<int>(n);
}

// Commands that set a value pass a pointer to it.
std::int32_t value_of(const void* arg) {
    // A missing value counts as 0, so the switch commands then turn their flag off.
    return arg ? *static_cast<const std::int32_t*>(arg) : 0;
}

int http_ioctl(void* data, std::uint32_t command, void* arg, void* arg2) {
    // The commands up to the null test concern the whole handler and work without an open file.
    if (command == DRVCMD_IS_NET_STREAM) return 1;
    if (command == DRVCMD_SHUTDOWN) drop_idle();
    if (command == DRVCMD_INIT || command == DRVCMD_SHUTDOWN) return 0;
    auto* f = static_cast<http_file*>(data);
    if (!f) return DRV_ERR_MISSING;
    switch (command) {
        case DRVCMD_GET_BLOCK_SIZE:
            return kBlockSize;
        case DRVCMD_GET_PREBUFFER_SIZE:
            return f->has(HF_LIVE) ? kPrebufferLive : kPrebufferFile;
        case DRVCMD_ABORT:
            // Pairs with http_read: the abort sets its flag and then looks at reading, while the
            // read sets reading and then looks at the flag. With sequentially consistent order at
            // least one sees the other, so an abort cannot slip between them.
            f->flags.fetch_or(HF_ABORTED, std::memory_order_seq_cst);
            // An idle connection stays usable (the close that follows may keep it); a read
            // that runs has its waits ended.
            if (f->reading.load()) f->conn.abort();
            return 0;
        case DRVCMD_SET_FILE_EVENT_CALLBACK:
            // The value goes in before the callback, so that send_event does not meet a new
            // callback with an old value.
            f->callback_value.store(static_cast<mounted_drive*>(arg2), std::memory_order_release);
            f->callback.store(reinterpret_cast<drive_event_callback>(arg),
                              std::memory_order_release);
            // A title that arrived before registration is sent at once; otherwise the receiver
            // would wait for the next change.
            send_title(*f);
            return 0;
        case DRVCMD_IS_UNSEEKABLE:
            return f->has(HF_NO_RANGES) ? 1 : 0;
        case DRVCMD_IS_LIVE:
            return f->has(HF_LIVE) ? 1 : 0;
        case DRVCMD_IS_REMOTE_FILE:
            return 1;
        case DRVCMD_SET_READ_SIZE:
            f->read_size = static_cast<std::uint32_t>(std::max<std::int32_t>(value_of(arg), 0));
            return 1;
        case DRVCMD_SET_WAIT_FOR_DATA:
            if (value_of(arg))
                f->set(HF_WAIT_DATA);
            else
                f->clear(HF_WAIT_DATA);
            return 1;
        case DRVCMD_SET_CONNECTION_CLOSE:
            if (value_of(arg))
                f->set(HF_CONNECTION_CLOSE);
            else
                f->clear(HF_CONNECTION_CLOSE);
            return 1;
        case DRVCMD_GET_CONTENT_TYPE:
            return copy_text(*f, f->container, arg);
        case DRVCMD_GET_STREAM_BITRATE:
            return f->bitrate;
        case DRVCMD_GET_STREAM_NAME:
            return copy_text(*f, f->station, arg);
        case DRVCMD_GET_STREAM_GENRE:
            return copy_text(*f, f->genre, arg);
        default:
            return DRV_ERR_NO_OPERATION;
    }
}

bool http_drive_check(std::string_view n) {
    return drv_name_is_http(n);
}
bool http_file_check(void*, std::string_view n) {
    return drv_name_is_http(n);
}

drive_handler make_handler() {
    // Operations not assigned below stay null, among them writing.
    drive_handler h{};
    h.name = "HTTPDRIVE";
    h.flags = DHF_NETWORK;
    h.ioctl = http_ioctl;
    h.drive_check = http_drive_check;
    h.file_check = http_file_check;
    h.file_open = http_open;
    h.file_close = http_close;
    h.file_read = http_read;
    h.file_seek = http_seek;
    h.file_tell = http_tell;
    h.file_length = http_length;
    h.file_eof = http_eof;
    return h;
}

}  // namespace

const drive_handler& http_drive_handler() {
    static const drive_handler h = make_handler();
    return h;
}

void http_set_control(std::uint32_t word) {
    // Read by build_request, so a change takes effect with the next request, not on connections
    // already open.
    g_control.store(word, std::memory_order_relaxed);
}

}  // namespace korvane
