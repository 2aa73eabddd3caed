/*
 * Brings up an Icecast server on loopback with an ffmpeg process feeding it a tone, for tests that
 * need a live stream. start() writes a configuration into a temp directory, launches the server,
 * then launches the source and polls the mount over plain HTTP until it answers, restarting the
 * source whenever it has ended. set_title() uses the same small HTTP client against the admin
 * interface. Both processes are Child objects, so resetting them kills and reaps them.
 */
#include "support/icecast_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace korvane::test {

namespace {

// Bounds the whole polling loop in start(), restarts of the source included.
constexpr int kStartWaitMs = 15000;
constexpr const char* kAdminUser = "admin";
constexpr const char* kAdminPassword = "hackme-admin";
// Goes into both the server's configuration and the source's target address; the two must agree or
// the source is turned away.
constexpr const char* kSourcePassword = "hackme-source";

// Encodes the user:password pair for the Authorization header. Three bytes make 24 bits, read as
// four 6-bit indexes: "Man" is 0x4D616E, indexes 19, 22, 5, 46, giving "TWFu".
std::string base64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += t[(v >> 18) & 63];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += t[v & 63];
    }
    // One byte is left: its 8 bits fill two characters and "==" pads the group. "M" gives indexes
    // 19 and 16, so "TQ==".
    if (i + 1 == in.size()) {
        const unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += t[(v >> 18) & 63];
        out += t[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        // Two bytes are left: 16 bits fill three characters and one '=' pads. "Ma" gives 19, 22,
        // 4, so "TWE=".
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8);
        out += t[(v >> 18) & 63];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// `tool` goes into a shell command unquoted, so it must be a plain command name.
bool on_path(const char* tool) {
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The port is
// released before returning, so another process could take it before the caller does. A result of
// 0 means failure.
int free_loopback_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

std::string loopback_get(int port, const std::string& target, int timeout_ms,
                         const std::string& extra_headers, bool header_only) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return {};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // The milliseconds are split into seconds and microseconds: 500 becomes 0 s and 500000 us. On
    // Linux the send timeout bounds connect as well. The limits hold per call, not for the whole
    // exchange.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string reply;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // With HTTP/1.0 the server closes the connection after the reply, which ends the receive
        // loop. The blank line follows extra_headers directly, so each header passed in must bring
        // its own CRLF.
        const std::string req =
            "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n";
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return; the default
        // SIGPIPE would end the test runner.
        if (send(s, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
            char buf[4096];
            for (;;) {
                const ssize_t n = recv(s, buf, sizeof buf, 0);
                // Close, error and timeout all end the loop alike, and whatever had arrived by
                // then is returned.
                if (n <= 0) break;
                reply.append(buf, static_cast<std::size_t>(n));
                // A stream's body never ends.
                if (header_only && reply.find("\r\n\r\n") != std::string::npos) break;
                // Caps the reply at about 1 MiB, since an endless stream that keeps sending would
                // never run into the timeout.
                if (reply.size() > (1u << 20)) break;
            }
        }
    }
    close(s);
    return reply;
}

std::string url_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned so that c >> 4 stays a valid index from 0 to 15 above 0x7F
    // too. A space becomes %20, and the UTF-8 bytes C3 A9 become %C3%A9.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// If the directory cannot be made, dir_ stays empty; start() then refuses and the destructor
// removes nothing.
IcecastServer::IcecastServer() {
    char tmpl[] = "/tmp/korvane_icecast_XXXXXX";
    if (mkdtemp(tmpl)) dir_ = tmpl;
}

IcecastServer::~IcecastServer() {
    // Both processes are ended and reaped before the directory goes, so neither is still writing
    // logs into it during the removal.
    source_.reset();
    server_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string IcecastServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + mount_;
}

// Each return of false sets why_ first. The tools are checked before anything is launched, so a
// test can tell a missing program from a mount that failed.
bool IcecastServer::start(const std::string& mount, const std::string& name,
                          const std::string& genre, int bitrate_k, int burst) {
    if (dir_.empty()) {
        why_ = "no temp directory";
        return false;
    }
    if (!on_path("icecast2") || !on_path("ffmpeg")) {
        why_ = "icecast2 or ffmpeg is missing";
        return false;
    }
    mount_ = mount;
    port_ = free_loopback_port();
    // The server drops root for nobody: its directory must be its to write.
    std::filesystem::permissions(dir_, std::filesystem::perms::all);
    const std::string conf = dir_ + "/icecast.xml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server reads it. The changeowner part is written only when running as root, as only root
    // can switch to another user.
    std::ofstream(conf) << "<icecast>\n"
                        << "<limits><clients>20</clients><sources>4</sources>"
                        << "<burst-size>" << burst << "</burst-size></limits>\n"
                        << "<authentication><source-password>" << kSourcePassword
                        << "</source-password><admin-user>" << kAdminUser
                        << "</admin-user><admin-password>" << kAdminPassword
                        << "</admin-password></authentication>\n"
                        << "<hostname>127.0.0.1</hostname>\n"
                        << "<listen-socket><port>" << port_
                        << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
                        << "<fileserve>0</fileserve>\n"
                        << "<paths><basedir>/usr/share/icecast2</basedir><logdir>" << dir_
                        << "</logdir><webroot>/usr/share/icecast2/web</webroot>"
                        << "<adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
                        << "<logging><accesslog>access.log</accesslog><errorlog>error.log"
                        << "</errorlog><loglevel>3</loglevel></logging>\n"
                        << "<security><chroot>0</chroot>"
                        << (geteuid() == 0
                                ? "<changeowner><user>nobody</user><group>nogroup</group>"
                                  "</changeowner>"
                                : "")
                        << "</security>\n</icecast>\n";
    server_ = std::make_unique<Child>(Child::start({"/usr/bin/icecast2", "-c", conf}, {}));
    // running() only tells that the fork worked. A server that fails to execute, or that ends over
    // its configuration, shows up later as a mount that never answers.
    if (!server_->running()) {
        why_ = "icecast2 did not start";
        return false;
    }
    const std::string target = "icecast://source:" + std::string(kSourcePassword) +
                               "@127.0.0.1:" + std::to_string(port_) + mount_;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
    // The source connects once the server listens; it is started again until it holds.
    while (std::chrono::steady_clock::now() < deadline) {
        // True on the first pass, after the reset below, and when the last launch did not fork. A
        // source that is still running is left alone, so there is one at a time.
        if (!source_ || !source_->running()) {
            source_ = std::make_unique<Child>(Child::start({"/usr/bin/ffmpeg",
                                                            "-nostdin",
                                                            "-v",
                                                            "error",
                                                            "-re",
                                                            "-f",
                                                            "lavfi",
                                                            "-i",
                                                            "sine=frequency=440:sample_rate=44100",
                                                            "-ac",
                                                            "2",
                                                            "-c:a",
                                                            "libmp3lame",
                                                            "-b:a",
                                                            std::to_string(bitrate_k) + "k",
                                                            "-content_type",
                                                            "audio/mpeg",
                                                            "-ice_name",
                                                            name,
                                                            "-ice_genre",
                                                            genre,
                                                            "-f",
                                                            "mp3",
                                                            target},
                                                           {}));
        }
        // Only the header is read, because the body of a live mount has no end. An empty reply, as
        // when nothing listens yet, just leads to the next round.
        const std::string reply = loopback_get(port_, mount_, 500, {}, true);
        if (reply.find(" 200 OK") != std::string::npos) return true;
        // A source that came before the server listened has ended: it starts again.
        if (!source_->wait_for_output_or_time(std::chrono::milliseconds(200))) source_.reset();
    }
    why_ = "the mount did not come up";
    return false;
}

bool IcecastServer::set_title(const std::string& title) {
    // The admin interface takes HTTP basic authentication, with the same user and password that
    // start() wrote into the configuration.
    const std::string auth =
        "Authorization: Basic " + base64(std::string(kAdminUser) + ":" + kAdminPassword) + "\r\n";
    // Both values are encoded, so a mount "/x" is sent as %2Fx and an '&' in the title cannot
    // split the query.
    const std::string reply = loopback_get(
        port_,
        "/admin/metadata?mount=" + url_encode(mount_) + "&mode=updinfo&song=" + url_encode(title),
        3000, auth);
    // Success is read from the reply's body, not from the HTTP status; an empty reply after a
    // failure gives false as well.
    return reply.find("<return>1</return>") != std::string::npos;
}

}  // namespace korvane::test
