#pragma once
// The texts of the HTTP stream client that come from outside: addresses (typed, from lists,
// from "Location" headers), reply header lines, chunk size lines and ICY metadata blocks.
// Pure functions without network access, each bounded by the sizes below.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

enum class http_scheme { http, https, rtsp };

inline constexpr std::size_t HTTP_HOST_BYTES = 255;
inline constexpr std::size_t HTTP_PATH_BYTES = 1023;
inline constexpr std::size_t HTTP_COOKIE_BYTES = 512;
inline constexpr std::size_t HTTP_SESSION_BYTES = 256;
inline constexpr std::size_t HTTP_STATION_BYTES = 256;
inline constexpr std::size_t HTTP_GENRE_BYTES = 128;
inline constexpr std::size_t HTTP_TYPE_NAME_BYTES = 8;
inline constexpr std::size_t ICY_TEXT_BYTES = 252;
inline constexpr int HTTP_DEFAULT_PORT = 80;
inline constexpr int HTTPS_DEFAULT_PORT = 443;
inline constexpr int RTSP_DEFAULT_PORT = 554;
inline constexpr std::int64_t HTTP_UNKNOWN_LENGTH = 0x7EEEEEEE;

// A parsed address. The path is percent-encoded, without its leading '/'.
struct http_address {
    http_scheme scheme = http_scheme::http;
    std::string scheme_text;  // as written, lower case, without ':' ("http", "mms", ...)
    std::string host;         // percent-encoded where needed; IPv6 without brackets
    int port = HTTP_DEFAULT_PORT;
    bool port_given = false;
    std::string user;      // taken apart, never sent
    std::string password;  // taken apart, never sent
    std::string path;
};

enum class http_address_error {
    none,
    unknown_scheme,  // not http, https, mms or rtsp
    bad,             // no host, a bad port, control characters, too long
};

// Parses an address: the scheme, slashes and backslashes after it, user and password before
// the last '@' of the authority, the host (an IPv6 address in brackets), ":port", the path.
http_address_error http_parse_address(std::string_view text, http_address& out);
// The address as shown and as given to FFmpeg: "scheme://host[:port]/path", without user and
// password (IPv6 hosts in brackets).
std::string http_address_text(const http_address& a, bool with_scheme = true);
// The "Host:" header's value: the host, and ":port" unless it is 80 or 443.
std::string http_host_header(const http_address& a);
// Where a "Location" value leads from `base`: an absolute address, "//host/path", "/path" or a
// path relative to the base's directory. The result is parsed into out.
http_address_error http_resolve_location(const http_address& base, std::string_view location,
                                         http_address& out);

// Everything the reply's header lines said.
struct http_reply {
    int status = 0;
    bool partial = false;  // 206
    bool chunked = false;
    bool ranges_allowed = false;  // "Accept-Ranges: bytes" or a server known to take them
    bool has_length = false;
    std::int64_t length = 0;
    int bitrate = 0;
    std::int64_t metaint = 0;
    std::string location;  // the first one
    std::string cookie;    // the first one, up to ';'
    std::string session;
    std::string station;    // UTF-8
    std::string genre;      // UTF-8
    std::string container;  // from Content-Type, "" when not in the table
};

// Offset just after the header's end ("\r\n\r\n", "\n\r\n\r" or "\n\n", the first one), or
// npos while it has not arrived.
std::size_t http_header_end(std::string_view buffer);
// Applies one header line (without its line end) to the reply.
void http_header_line(std::string_view line, http_reply& reply);
// All lines of a header block as http_header_end found it.
void http_header_block(std::string_view block, http_reply& reply);
// The container name of a Content-Type value, "" when it is not in the table.
std::string_view http_container_of(std::string_view content_type);

// A chunk size line at the start of `buffer` (after any CR LF pairs): the size and the bytes
// taken up to and with the line's LF. need_more: the line has not all arrived; bad: more than
// 8 hexadecimal digits or no digit at all.
enum class chunk_line { ok, need_more, bad };
chunk_line http_chunk_size(std::string_view buffer, std::uint32_t* size, std::size_t* used);

// The stream title of an ICY metadata block: from "StreamTitle='" to the first "';" that is
// followed by the end of the block (NUL padding counts as the end) or by another "Key='"
// field; text that is not valid UTF-8 is taken as code page text. false when the block has
// no StreamTitle.
bool icy_stream_title(std::string_view block, std::string& title);

// UTF-8 as it is, else code page text converted; XML character references decoded when
// asked. At most max_bytes.
std::string http_text_to_utf8(std::string_view text, bool xml_refs, std::size_t max_bytes);

}  // namespace korvane
