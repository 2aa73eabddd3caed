/*
 * Turns the text of addresses, reply headers, chunk size lines and ICY metadata into plain values,
 * without doing any I/O. Addresses go through http_parse_address; http_resolve_location builds a
 * full address from a redirect and sends it through the same parser, so both meet the same limits.
 * For replies, http_header_end tells where the header stops, and http_header_block hands a block
 * line by line to http_header_line. Nothing is kept here between calls: header values gather in
 * the caller's http_reply, so lines must come in the order received, status line first.
 */
#include "drive/http_parse.h"

#include <array>
#include <charconv>
#include <vector>

#include "drive/path.h"
#include "drive/text_convert.h"

namespace korvane {

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr int kMaxPort = 65535;
// Eight hex digits fill a 32-bit size exactly, so a chunk size within this limit cannot overflow.
constexpr int kHexDigitsMax = 8;
constexpr char kHex[] = "0123456789ABCDEF";

// Bytes from 0x80 up do not count as control characters, so UTF-8 text passes this test and is
// escaped later.
bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters a request target carries as they are; others are sent as %XX. A '%' that starts
// an escape already is kept.
bool path_char_plain(unsigned char c) {
    // High bytes and the space are escaped. '%' comes out as plain here; encode() decides about
    // it, since that depends on the two characters after it.
    if (c >= 0x80 || c <= ' ') return false;
    switch (c) {
        case '"':
        case '<':
        case '>':
        case '\\':
        case '^':
        case '`':
        case '{':
        case '|':
        case '}':
            return false;
        default:
            return true;
    }
}

// Percent-encodes `in` into `out`; false on control characters.
bool encode(std::string_view in, std::string& out, bool host) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (is_control(c)) return false;
        // These characters would end or split the host part of an address, so a host holding one
        // is refused rather than escaped.
        if (host && (c == '/' || c == '?' || c == '#' || c == '@')) return false;
        // "%20" stays "%20", while the '%' of "50%" becomes "%25". Keeping escapes lets an encoded
        // path go through the parser again, as http_resolve_location does, without "%20" growing
        // into "%2520".
        const bool escape_kept =
            c == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0;
        if ((path_char_plain(c) && c != '%') || escape_kept) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return true;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s) {
    std::string o(s);
    for (char& c : o)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return o;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Reads the number at the start of the trimmed text and ignores what follows it: "206 OK" gives
// 206. With no digits, or a value too large for T, it returns false and leaves `out` as it was, so
// callers keep their earlier value.
template <typename T>
bool number(std::string_view s, T& out, int base = 10) {
    s = trim(s);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return r.ec == std::errc{} && r.ptr != s.data();
}

// A text cut to at most max bytes, on a UTF-8 character boundary.
std::string cut(std::string_view s, std::size_t max) {
    if (s.size() <= max) return std::string(s);
    // s[n] is the first byte dropped; while it is a continuation byte the cut would split a
    // character, so it moves back. Cutting 61 C3 A9 to 2 bytes gives only 61. The read is in range
    // because max is below s.size() here.
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return std::string(s.substr(0, n));
}

struct type_row {
    std::string_view type;
    std::string_view name;
};
// The size has to follow the number of rows: too many rows do not compile, too few leave blank
// rows at the end. Types are compared whole, so "audio/3gpp" does not catch "audio/3gpp2".
constexpr std::array<type_row, 45> kTypes = {{
    {"audio/aac", "AAC"},
    {"audio/aacp", "AAC"},
    {"audio/x-ms-wax", "ASF"},
    {"audio/x-ms-wma", "ASF"},
    {"video/x-ms-asf", "ASF"},
    {"video/x-ms-afs", "ASF"},
    {"video/x-ms-wmv", "ASF"},
    {"video/x-ms-wma", "ASF"},
    {"application/x-mms-framed", "ASF"},
    {"application/vnd.ms.wms-hdr.asfv1", "ASF"},
    {"video/x-msvideo", "AVI"},
    {"image/bmp", "BMP"},
    {"image/gif", "GIF"},
    {"image/ico", "ICO"},
    {"image/jpeg", "JPG"},
    {"image/png", "PNG"},
    {"image/svg+xml", "SVG"},
    {"image/tiff", "TIF"},
    {"image/webp", "WEBP"},
    {"video/x-flv", "FLV"},
    {"audio/webm", "MKA"},
    {"video/webm", "MKV"},
    {"audio/mpeg", "MP3"},
    {"audio/x-mpeg", "MP3"},
    {"audio/mp3", "MP3"},
    {"audio/x-mp3", "MP3"},
    {"audio/mpeg3", "MP3"},
    {"audio/x-mpeg3", "MP3"},
    {"audio/mpg", "MP3"},
    {"audio/x-mpg", "MP3"},
    {"audio/x-mpegaudio", "MP3"},
    {"video/mpeg", "MPG"},
    {"video/x-mpeg", "MPG"},
    {"video/x-mpeg2", "MPG"},
    {"video/quicktime", "MOV"},
    {"video/nsv", "NSV"},
    {"misc/ultravox", "NSV"},
    {"audio/ogg", "OGG"},
    {"video/ogg", "OGG"},
    {"application/ogg", "OGG"},
    {"application/x-ogg", "OGG"},
    {"audio/opus", "OPUS"},
    {"audio/wav", "WAV"},
    {"audio/3gpp", "3GP"},
    {"video/3gpp", "3GP"},
}};
constexpr std::array<type_row, 2> kTypes3g2 = {{{"audio/3gpp2", "3G2"}, {"video/3gpp2", "3G2"}}};

// Matches a header name at the line's start; the value after it and its spaces.
bool header(std::string_view line, std::string_view name, std::string_view& value) {
    if (!ascii_istarts_with(line, name)) return false;
    // The value is a view into the line and lives only as long as the line's text does. It is set
    // only on a match.
    value = trim(line.substr(name.size()));
    return true;
}

// A key of a metadata field: letters, digits and '_' before "='".
bool field_follows(std::string_view rest) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::size_t n = 0;
    while (n < rest.size()) {
        const char c = rest[n];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_'))
            break;
        ++n;
    }
    // For "StreamUrl='x'" n is 9 and "='" follows, so this is a field. For "n'roll" n is 1 and
    // "'r" follows, so it is still part of the title.
    return n > 0 && rest.substr(n, 2) == "='";
}

// An IPv6 host goes in brackets.
void append_host(std::string& out, const std::string& host) {
    // The host is stored without its port, so a colon in it can only belong to the host itself.
    const bool v6 = host.find(':') != npos;
    if (v6) out.push_back('[');
    out.append(host);
    if (v6) out.push_back(']');
}

void append_port(std::string& out, int port) {
    out.push_back(':');
    out.append(std::to_string(port));
}

// "a/./b/../c" is "a/c"; a ".." above the root stays at the root. The query is left alone.
std::string without_dot_segments(std::string_view path) {
    // The query is split off first, so that slashes and dots inside it are not taken for path
    // segments.
    const auto q = path.find('?');
    const std::string_view query = q == npos ? std::string_view{} : path.substr(q);
    std::string_view rest = path.substr(0, q);
    std::vector<std::string_view> parts;
    // Set when the last segment was "." or "..", which name a directory: "a/b/.." becomes "a/",
    // not "a". An empty result gets no slash, as paths are stored without their leading one.
    bool trailing = false;
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        trailing = false;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            trailing = true;
        } else if (part == ".") {
            trailing = true;
        } else {
            // Empty segments are kept, so "a//b" stays as it is and "a/" keeps its final slash.
            parts.push_back(part);
        }
        if (slash == npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.push_back('/');
        out.append(parts[i]);
    }
    if (trailing && !out.empty()) out.push_back('/');
    out.append(query);
    return out;
}

}  // namespace

// Clears `out` first and fills it step by step, so after an error it may hold part of an address
// and must not be used. The scheme sets the default port, which a port in the text then replaces.
http_address_error http_parse_address(std::string_view text, http_address& out) {
    out = {};
    const auto colon = text.find(':');
    if (colon == npos) return http_address_error::unknown_scheme;
    out.scheme_text = lower(text.substr(0, colon));
    if (out.scheme_text == "http") {
        out.scheme = http_scheme::http;
        out.port = HTTP_DEFAULT_PORT;
    } else if (out.scheme_text == "https") {
        out.scheme = http_scheme::https;
        out.port = HTTPS_DEFAULT_PORT;
    } else if (out.scheme_text == "mms" || out.scheme_text == "rtsp") {
        out.scheme = http_scheme::rtsp;
        out.port = RTSP_DEFAULT_PORT;
    } else {
        return http_address_error::unknown_scheme;
    }
    // Any run of slashes after the colon is dropped, none included, so "http:host/x" and
    // "http:\\host\x" both give host "host" and path "x".
    std::string_view rest = text.substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    // The views below (host, port, path, credentials) point into this string, so it must stay
    // alive and unchanged until `out` is filled.
    std::string flat(rest);
    for (char& c : flat)
        if (c == '\\') c = '/';
    std::string_view r = flat;
    const auto slash = r.find('/');
    std::string_view authority = r.substr(0, slash);
    const std::string_view path = slash == npos ? std::string_view{} : r.substr(slash + 1);
    // The last '@' ends the credentials, so a password may contain one: "u:p@ss@host" gives user
    // "u", password "p@ss" and host "host".
    const auto at = authority.rfind('@');
    if (at != npos) {
        const std::string_view cred = authority.substr(0, at);
        const auto c = cred.find(':');
        out.user = std::string(cred.substr(0, c));
        if (c != npos) out.password = std::string(cred.substr(c + 1));
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // The colons of a bracketed IPv6 host must not be read as the port's. In "[::1]:8080" the
    // bracket closes at index 4, leaving host "::1" and port ":8080"; after the bracket only a
    // colon or the end is accepted.
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == npos) return http_address_error::bad;
        port = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!port.empty() && port.front() != ':') return http_address_error::bad;
        if (!port.empty()) port.remove_prefix(1);
    } else if (const auto pc = host.rfind(':'); pc != npos) {
        port = host.substr(pc + 1);
        host = host.substr(0, pc);
    }
    if (host.empty() || host.size() > HTTP_HOST_BYTES) return http_address_error::bad;
    // "host:" with nothing after the colon keeps the scheme's default port and leaves port_given
    // false.
    if (!port.empty()) {
        int p = 0;
        if (!number(port, p) || p <= 0 || p > kMaxPort) return http_address_error::bad;
        out.port = p;
        out.port_given = true;
    }
    // The length is checked again after encoding because one escaped byte grows to three.
    if (!encode(host, out.host, true) || out.host.size() > HTTP_HOST_BYTES)
        return http_address_error::bad;
    if (!encode(path, out.path, false) || out.path.size() > HTTP_PATH_BYTES)
        return http_address_error::bad;
    // encode() has already refused control characters in host and path; the credentials are copied
    // unencoded and need their own check.
    for (char c : out.user)
        if (is_control(static_cast<unsigned char>(c))) return http_address_error::bad;
    for (char c : out.password)
        if (is_control(static_cast<unsigned char>(c))) return http_address_error::bad;
    return http_address_error::none;
}

std::string http_host_header(const http_address& a) {
    std::string h;
    append_host(h, a.host);
    if (a.port != HTTP_DEFAULT_PORT && a.port != HTTPS_DEFAULT_PORT) append_port(h, a.port);
    return h;
}

// The user and password are left out of this text, and the port appears only if the address gave
// one. The slash is added here because a.path is stored without it.
std::string http_address_text(const http_address& a, bool with_scheme) {
    std::string s = with_scheme ? a.scheme_text + "://" : std::string();
    append_host(s, a.host);
    if (a.port_given) append_port(s, a.port);
    s += "/";
    s += a.path;
    return s;
}

http_address_error http_resolve_location(const http_address& base, std::string_view location,
                                         http_address& out) {
    location = trim(location);
    if (location.empty()) return http_address_error::bad;
    // A colon before the first slash means the location has its own scheme and is parsed alone,
    // taking nothing from the base. In "a/b:c" the slash comes first, so it is relative.
    const auto colon = location.find(':');
    const auto first_slash = location.find('/');
    if (colon != npos && (first_slash == npos || colon < first_slash))
        return http_parse_address(location, out);
    std::string abs = base.scheme_text + ":";
    // "//host/x" names a new host and takes only the scheme from the base; the base's credentials
    // are not passed on.
    if (location.substr(0, 2) == "//") {
        abs += std::string(location);
        return http_parse_address(abs, out);
    }
    abs += "//";
    if (!base.user.empty()) {
        abs += base.user;
        if (!base.password.empty()) {
            abs += ':';
            abs += base.password;
        }
        abs += '@';
    }
    append_host(abs, base.host);
    abs += ':';
    abs += std::to_string(base.port);
    if (location.front() == '/') {
        abs += std::string(location);
    } else {
        // Relative to the base's directory (its query dropped).
        std::string_view dir = base.path;
        dir = dir.substr(0, dir.find('?'));
        // Keeps the base path up to its last slash. From base "live/a/list?x=1" and location
        // "../b" comes "live/a/../b", which ends as "live/b".
        const auto last = dir.rfind('/');
        abs += "/";
        if (last != npos) abs += std::string(dir.substr(0, last + 1));
        abs += std::string(location);
    }
    http_address_error e = http_parse_address(abs, out);
    if (e == http_address_error::none) {
        // The address built above carries a port in every case, so the parser always reports one
        // as given; the base's own flag is put back.
        out.port_given = base.port_given;
        out.path = without_dot_segments(out.path);
    }
    return e;
}

// Returns the offset just past the blank line, or npos while the header is incomplete. The
// earliest end wins, so that no body byte is counted as header: with "\r\n\r\n\r" the first
// pattern ends at 4 and the second at 5, and 4 is returned.
std::size_t http_header_end(std::string_view b) {
    std::size_t best = npos;
    for (std::string_view end :
         {std::string_view("\r\n\r\n"), std::string_view("\n\r\n\r"), std::string_view("\n\n")}) {
        const auto p = b.find(end);
        if (p != npos && (best == npos || p + end.size() < best)) best = p + end.size();
    }
    return best;
}

std::string_view http_container_of(std::string_view type) {
    type = trim(type);
    // Parameters (";charset=...") are not part of the type.
    type = trim(type.substr(0, type.find(';')));
    for (const type_row& r : kTypes)
        if (ascii_iequal(type, r.type)) return r.name;
    for (const type_row& r : kTypes3g2)
        if (ascii_iequal(type, r.type)) return r.name;
    return {};
}

// Handles one line and changes only the fields it names, leaving the rest of the reply alone.
// Lines that match no branch are ignored.
void http_header_line(std::string_view line, http_reply& r) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view v;
    auto status_after_version = [&](std::string_view rest) {
        const auto sp = rest.find(' ');
        if (sp == npos) return;
        int code = 0;
        // Four characters leave room for one extra space before a three-digit code: " 200" and
        // "200 " both give 200.
        if (number(rest.substr(sp + 1, 4), code)) r.status = code;
        // For a 206, Content-Length counts only the part being sent, not the whole file. The flag
        // makes the Content-Length branch skip it, which works because the status line comes
        // first.
        if (r.status == 206) r.partial = true;
    };
    if (header(line, "ICY ", v)) {
        int code = 0;
        if (number(v.substr(0, 3), code)) r.status = code;
    } else if (ascii_istarts_with(line, "HTTP/") || ascii_istarts_with(line, "RTSP/")) {
        status_after_version(line);
    } else if (header(line, "Server:", v)) {
        // For these servers byte ranges count as allowed even if no Accept-Ranges line comes.
        if (ascii_istarts_with(v, "gvs 1.0") || ascii_istarts_with(v, "MakeMKV"))
            r.ranges_allowed = true;
    } else if (header(line, "Status:", v)) {
        int code = 0;
        if (number(v.substr(0, 3), code)) r.status = code;
    } else if (header(line, "Location:", v)) {
        // The first Location is kept, as is the first cookie below; for Content-Type and Session a
        // later line replaces an earlier one.
        if (r.location.empty()) r.location = cut(v, HTTP_PATH_BYTES);
    } else if (header(line, "Content-Type:", v)) {
        r.container = std::string(http_container_of(v));
    } else if (header(line, "Content-Length:", v)) {
        std::int64_t n = 0;
        if (!r.partial && number(v, n) && n >= 0) {
            r.length = n;
            r.has_length = true;
        }
    } else if (header(line, "Transfer-Encoding:", v)) {
        if (ascii_istarts_with(v, "chunked")) r.chunked = true;
    } else if (header(line, "Accept-Ranges:", v)) {
        if (ascii_istarts_with(v, "bytes")) r.ranges_allowed = true;
    } else if (header(line, "Set-Cookie:", v)) {
        // Only the "name=value" pair before the first ';' is kept; attributes such as the path or
        // expiry are dropped.
        if (r.cookie.empty()) r.cookie = cut(v.substr(0, v.find(';')), HTTP_COOKIE_BYTES - 1);
    } else if (header(line, "Icy-Name:", v)) {
        if (v != "(null)") r.station = http_text_to_utf8(v, true, HTTP_STATION_BYTES - 1);
    } else if (header(line, "Icy-Description:", v)) {
    } else if (header(line, "Icy-Metaint:", v)) {
        std::int64_t n = 0;
        if (number(v, n) && n > 0) r.metaint = n;
    } else if (header(line, "Icy-Genre:", v)) {
        if (v != "(null)") r.genre = http_text_to_utf8(v, true, HTTP_GENRE_BYTES - 1);
    } else if (header(line, "Icy-Br:", v)) {
        int n = 0;
        if (number(v, n) && n > 0) r.bitrate = n;
    } else if (header(line, "Session:", v)) {
        r.session = cut(v.substr(0, v.find(';')), HTTP_SESSION_BYTES - 1);
    }
}

void http_header_block(std::string_view block, http_reply& r) {
    // Text after the last line feed is handled as a line too, so a block need not end with one.
    // The '\r' left on each line is removed by http_header_line.
    while (!block.empty()) {
        const auto lf = block.find('\n');
        http_header_line(block.substr(0, lf), r);
        if (lf == npos) break;
        block.remove_prefix(lf + 1);
    }
}

// Writes *size and *used only on ok. After need_more the caller has to come back with the same
// bytes and more behind them, since parsing starts from the beginning each time.
chunk_line http_chunk_size(std::string_view b, std::uint32_t* size, std::size_t* used) {
    // The line break that closes the previous chunk's data is still ahead of the size and is
    // skipped.
    std::size_t i = 0;
    while (i < b.size() && (b[i] == '\r' || b[i] == '\n')) ++i;
    std::uint32_t v = 0;
    int digits = 0;
    while (i < b.size() && hex_value(b[i]) >= 0) {
        if (++digits > kHexDigitsMax) return chunk_line::bad;
        v = v * 16 + static_cast<std::uint32_t>(hex_value(b[i]));
        ++i;
    }
    // Digits that reach the end of the buffer may go on in the next read, "1A" becoming "1A0", so
    // the size is not accepted yet. This test comes before the one for no digits, so an empty
    // buffer asks for more instead of failing.
    if (i >= b.size()) return chunk_line::need_more;
    if (digits == 0) return chunk_line::bad;
    // Chunk extensions (";name=value") up to the line's end are passed over; the line is
    // bounded like the size itself would be.
    const std::string_view tail = b.substr(i);
    const auto lf = tail.find('\n');
    if (lf == npos) return tail.size() > HTTP_PATH_BYTES ? chunk_line::bad : chunk_line::need_more;
    if (tail[0] != '\r' && tail[0] != '\n' && tail[0] != ';' && tail[0] != ' ')
        return chunk_line::bad;
    *size = v;
    *used = i + lf + 1;
    return chunk_line::ok;
}

// Returns false, leaving `title` alone, only if the block has no StreamTitle. An empty title still
// returns true.
bool icy_stream_title(std::string_view block, std::string& title) {
    // NUL padding fills the block up to its 16-byte length.
    while (!block.empty() && block.back() == '\0') block.remove_suffix(1);
    const auto at = block.find("StreamTitle");
    if (at == npos) return false;
    std::string_view v = block.substr(at + std::string_view("StreamTitle").size());
    while (!v.empty() && (v.front() == ' ' || v.front() == '=')) v.remove_prefix(1);
    char quote = 0;
    if (!v.empty() && (v.front() == '\'' || v.front() == '"')) {
        quote = v.front();
        v.remove_prefix(1);
    }
    std::size_t end = npos;
    if (quote) {
        // Titles may contain the quote character, so a quote closes the text only at the block's
        // end or before a ';' that is followed by the end or another field. In "It's;
        // ok';StreamUrl='" the quote at 2 is followed by 's' and passed over; the one at 8 closes,
        // giving "It's; ok".
        for (std::size_t p = v.find(quote); p != npos; p = v.find(quote, p + 1)) {
            std::string_view after = v.substr(p + 1);
            if (after.empty()) {
                end = p;
                break;
            }
            if (after.front() != ';') continue;
            after.remove_prefix(1);
            while (!after.empty() && (after.front() == ' ' || after.front() == '\0'))
                after.remove_prefix(1);
            if (after.empty() || field_follows(after)) {
                end = p;
                break;
            }
        }
        // A block cut short: the text ends before its last quote, if any.
        if (end == npos) end = v.rfind(quote);
    } else {
        end = v.find(';');
    }
    // With no closing mark found, `end` is npos and the rest of the block is taken.
    const std::string_view text = v.substr(0, end);
    title = http_text_to_utf8(text, false, ICY_TEXT_BYTES);
    return true;
}

std::string http_text_to_utf8(std::string_view text, bool xml_refs, std::size_t max_bytes) {
    // The encoding is judged from the bytes alone: text that is valid UTF-8, plain ASCII included,
    // is taken as such, and everything else as code page text.
    const int source = utf8_valid(text) ? TE_UTF8 : TE_CODEPAGE;
    std::string out;
    text_convert(tc_code(TE_UTF8, source) | (xml_refs ? TC_XML_REFS : 0), text, out, max_bytes);
    // Holds the result to max_bytes on a character boundary, whatever length the conversion gave.
    return cut(out, max_bytes);
}

}  // namespace korvane
