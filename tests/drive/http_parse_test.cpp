// The texts the HTTP stream client takes from outside: addresses, reply headers, chunk size
// lines and ICY metadata blocks.
#include "drive/http_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace korvane;

TEST(HttpParse, AddressesAreTakenApartEncodedAndShownWithoutCredentials) {
    struct row {
        const char* in;
        http_address_error error;
        const char* host;
        int port;
        const char* path;
        const char* shown;
    };
    const row rows[] = {
        {"http://radio.example:8000/live", http_address_error::none, "radio.example", 8000, "live",
         "http://radio.example:8000/live"},
        {"HTTPS://user:pw@host.example/a b/ü.mp3", http_address_error::none, "host.example", 443,
         "a%20b/%C3%BC.mp3", "https://host.example/a%20b/%C3%BC.mp3"},
        {"http:\\\\host\\dir\\x.mp3", http_address_error::none, "host", 80, "dir/x.mp3",
         "http://host/dir/x.mp3"},
        {"http://[::1]:8080/s?x=%41", http_address_error::none, "::1", 8080, "s?x=%41",
         "http://[::1]:8080/s?x=%41"},
        {"http://a:b@c@host/", http_address_error::none, "host", 80, "", "http://host/"},
        {"rtsp://cam/stream", http_address_error::none, "cam", 554, "stream", "rtsp://cam/stream"},
        {"gopher://host/", http_address_error::unknown_scheme, "", 0, "", ""},
        {"http://host:99999/", http_address_error::bad, "", 0, "", ""},
        {"http://:8080/nohost", http_address_error::bad, "", 0, "", ""},
        {"http://host/a\r\nX-Injected: 1", http_address_error::bad, "", 0, "", ""},
        {"http://ho\x01st/", http_address_error::bad, "", 0, "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.in);
        http_address a;
        ASSERT_EQ(http_parse_address(r.in, a), r.error);
        if (r.error != http_address_error::none) continue;
        EXPECT_EQ(a.host, r.host);
        EXPECT_EQ(a.port, r.port);
        EXPECT_EQ(a.path, r.path);
        EXPECT_EQ(http_address_text(a), r.shown);
    }
    http_address a;
    ASSERT_EQ(http_parse_address("http://me:secret@host/x", a), http_address_error::none);
    EXPECT_EQ(a.user, "me");
    EXPECT_EQ(a.password, "secret");
    EXPECT_EQ(http_address_text(a).find("secret"), std::string::npos);
    EXPECT_EQ(http_host_header(a), "host");
}

TEST(HttpParse, LocationsResolveAgainstTheirBase) {
    http_address base;
    ASSERT_EQ(http_parse_address("https://host:8443/dir/sub/a.mp3?x=1", base),
              http_address_error::none);
    struct row {
        const char* location;
        const char* result;
    };
    const row rows[] = {
        {"b.mp3", "https://host:8443/dir/sub/b.mp3"},
        {"/top.mp3", "https://host:8443/top.mp3"},
        {"//other/c.mp3", "https://other/c.mp3"},
        {"http://plain/d.mp3", "http://plain/d.mp3"},
    };
    for (const row& r : rows) {
        http_address out;
        ASSERT_EQ(http_resolve_location(base, r.location, out), http_address_error::none)
            << r.location;
        EXPECT_EQ(http_address_text(out), r.result);
    }
}

TEST(HttpParse, HeaderLinesFillTheReply) {
    const std::string block =
        "ICY 200 OK\r\nicy-name:Caf&#233; Radio\r\nicy-genre:Jazz\r\nIcy-Br: 128\r\n"
        "icy-metaint: 16000\r\ncontent-type: audio/aacp; charset=x\r\nSet-Cookie: a=b; path=/\r\n"
        "Set-Cookie: c=d\r\nLocation: /one\r\nLocation: /two\r\nAccept-Ranges: bytes\r\n"
        "Content-Length: 1234\r\n\r\n";
    const std::size_t end = http_header_end(block + "body");
    ASSERT_EQ(end, block.size());
    http_reply r;
    http_header_block(block.substr(0, end), r);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.station, "Caf\u00e9 Radio");
    EXPECT_EQ(r.genre, "Jazz");
    EXPECT_EQ(r.bitrate, 128);
    EXPECT_EQ(r.metaint, 16000);
    EXPECT_EQ(r.container, "AAC");
    EXPECT_EQ(r.cookie, "a=b");
    EXPECT_EQ(r.location, "/one");
    EXPECT_TRUE(r.ranges_allowed);
    EXPECT_TRUE(r.has_length);
    EXPECT_EQ(r.length, 1234);
    // After a 206 the length is that of the part: it is not taken.
    http_reply p;
    http_header_block("HTTP/1.1 206 Partial\nContent-Length: 10\n\n", p);
    EXPECT_TRUE(p.partial);
    EXPECT_FALSE(p.has_length);
    // Texts that are not UTF-8 are code page text; "(null)" is no name.
    http_reply c;
    http_header_line("Icy-Name: Caf\xe9", c);
    EXPECT_EQ(c.station, "Caf\u00e9");
    http_header_line("Icy-Name: (null)", c);
    EXPECT_EQ(c.station, "Caf\u00e9");
    EXPECT_EQ(http_header_end("HTTP/1.0 200 OK\n\nx"), 17u);
    EXPECT_EQ(http_header_end("HTTP/1.0 200 OK\r\nA: b\r\n"), std::string_view::npos);
}

TEST(HttpParse, ChunkSizeLines) {
    struct row {
        const char* in;
        chunk_line result;
        std::uint32_t size;
        std::size_t used;
    };
    const row rows[] = {
        {"1f4\r\nxx", chunk_line::ok, 500, 5},    {"\r\n10;name=v\r\n", chunk_line::ok, 16, 13},
        {"0\r\n\r\n", chunk_line::ok, 0, 3},      {"ffffffff\r\n", chunk_line::ok, 0xffffffffu, 10},
        {"123456789\r\n", chunk_line::bad, 0, 0}, {"zz\r\n", chunk_line::bad, 0, 0},
        {"1f", chunk_line::need_more, 0, 0},
    };
    for (const row& r : rows) {
        std::uint32_t size = 0;
        std::size_t used = 0;
        EXPECT_EQ(http_chunk_size(r.in, &size, &used), r.result) << r.in;
        if (r.result != chunk_line::ok) continue;
        EXPECT_EQ(size, r.size) << r.in;
        EXPECT_EQ(used, r.used) << r.in;
    }
}

TEST(HttpParse, StreamTitlesRunToTheQuoteThatEndsTheField) {
    struct row {
        const char* block;
        bool found;
        const char* title;
    };
    const row rows[] = {
        {"StreamTitle='Artist - Song';StreamUrl='http://x/';", true, "Artist - Song"},
        {"StreamTitle='Rock'n'Roll; Part 2';", true, "Rock'n'Roll; Part 2"},
        {"StreamTitle='Rock'n'Roll; Part 2';StreamUrl='';\0\0\0", true, "Rock'n'Roll; Part 2"},
        {"StreamTitle='It's';  Next='x';", true, "It's"},
        {"StreamTitle=\"Quoted\";", true, "Quoted"},
        {"StreamTitle='';", true, ""},
        {"StreamTitle='cut short", true, "cut short"},
        {"StreamUrl='x';", false, ""},
        {"StreamTitle='Caf\xe9';", true, "Caf\u00e9"},
    };
    for (const row& r : rows) {
        std::string title;
        EXPECT_EQ(icy_stream_title(r.block, title), r.found) << r.block;
        if (r.found) {
            EXPECT_EQ(title, r.title) << r.block;
        }
    }
}

}  // namespace
