// The HTTP drive against a scripted server on loopback: redirects, chunked bodies, ICY
// metadata taken out of the audio (also when its lengths are abused), error replies and
// oversized headers, byte ranges, and a connection that breaks off in the middle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive/drive.h"
#include "drive/http_drive.h"
#include "drive/net_connection.h"
#include "support/script_server.h"

namespace {

using namespace korvane;
using korvane::test::ScriptReply;
using korvane::test::ScriptServer;

// The bytes follow from the index alone, so a test can check a body without storing it. The i /
// 251 term keeps the pattern from repeating every 256 bytes: with seed 7, byte 0 is 0, but byte
// 256 is (1792 + 1) & 0xFF = 1. Data delivered from a wrong offset therefore does not compare
// equal by chance.
std::string body_of(std::size_t n, int seed = 7) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * seed + i / 251) & 0xFF);
    return s;
}

// `extra` goes in front of the blank line that ends the header, so it must be made of whole header
// lines, each with its own \r\n.
std::string ok_header(std::size_t length, const std::string& extra = {}) {
    return "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " +
           std::to_string(length) + "\r\n" + extra + "\r\n";
}

// Cuts the body into chunks of `piece` bytes, the last one shorter, and closes with the zero
// chunk. For 70000 bytes in pieces of 4093 that is 17 chunks with the size line "ffd" and one of
// 419 bytes with "1a3". `piece` must not be 0, or the loop would never advance.
std::string chunked(const std::string& body, std::size_t piece) {
    std::string out;
    char line[32];
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::size_t n = std::min(piece, body.size() - at);
        // The size is hexadecimal, and each line carries an extension after the semicolon that a
        // reader has to skip to get at the data.
        std::snprintf(line, sizeof line, "%zx;ext=1\r\n", n);
        out += line + body.substr(at, n) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// Audio with a metadata block after every `interval` bytes; `block` is what goes in each
// (its length byte is computed, or given to lie about it).
std::string with_metadata(const std::string& audio, std::size_t interval, const std::string& block,
                          int length_byte = -1) {
    std::string out;
    for (std::size_t at = 0; at < audio.size(); at += interval) {
        out += audio.substr(at, interval);
        // A tail shorter than the interval gets no block, since the reader never counts a full
        // interval there. A last piece that fills its interval exactly does get one: 70000 bytes
        // at 1000 end with a block after the final audio byte, while 3000 bytes at 16 end with 8
        // bare bytes.
        if (at + interval > audio.size()) break;
        std::string b = block;
        // The length byte counts units of 16 bytes, rounded up. The 31 characters of the title
        // block used below give (31 + 15) / 16 = 2 units, so the block is padded with one zero
        // byte to 32. A given length byte wins over the computed one and the block is resized to
        // match it, so the framing stays consistent: 255 units are 4080 bytes.
        const int units = length_byte >= 0 ? length_byte : static_cast<int>((b.size() + 15) / 16);
        b.resize(static_cast<std::size_t>(units) * 16, '\0');
        out += static_cast<char>(units);
        out += b;
    }
    return out;
}

struct read_all_result {
    int open_error = 0;
    std::string data;
    std::vector<int> errors;
};

// Everything the address gives, reading on after errors (each read reconnects as needed);
// bounded by the number of reads.
read_all_result read_all(const std::string& url, std::size_t expected, int max_reads = 400) {
    read_all_result r;
    drv_handlers_init();
    drive_file* f = drv_file_open(nullptr, url, DOM_READ, &r.open_error);
    // A failed open leaves its code in open_error and the other fields empty, which is how the
    // cases that expect an open error tell it from an error while reading.
    if (!f) return r;
    std::vector<char> buf(5000);
    // Nothing expected: the reads go on to their first error.
    for (int i = 0; i < max_reads && (r.data.size() < expected || expected == 0); ++i) {
        const std::int32_t n = drv_file_read(f, buf.data(), static_cast<std::uint32_t>(buf.size()));
        if (n > 0) r.data.append(buf.data(), static_cast<std::size_t>(n));
        if (n < 0) r.errors.push_back(n);
        // With nothing expected the first error ends the loop. Otherwise up to five errors are
        // read past, and the sixth gives up, so a server that keeps failing cannot hold the test
        // for all its reads.
        if (n < 0 && (expected == 0 || r.errors.size() > 5)) break;
        // A read of 0 bytes is not the end by itself; the file must also report its end. Otherwise
        // the loop tries again and max_reads bounds it.
        if (n == 0 && drv_file_eof(f)) break;
    }
    drv_file_close(f);
    return r;
}

// One scripted exchange and its outcome. `reply` gets the index of the request, so that a case can
// redirect the first and serve the second, and the port, which an absolute address needs. An empty
// `expected` also changes how the reading ends: read_all then reads up to the first error.
struct reply_case {
    const char* name;
    std::function<ScriptReply(int, const std::string&, int port)> reply;
    std::string expected;  // the body the reads deliver
    int open_error;        // 0: opens
    int read_error;        // a read error that must come (0: none)
};

TEST(HttpScripted, RepliesOfEveryKindGiveTheBodyOrAClearError) {
    const std::string body = body_of(70000);
    const std::string small = body_of(3000, 3);
    // The lambdas hold `body` and `small` by reference, so both strings must be declared before
    // this table and outlive it.
    const std::vector<reply_case> cases = {
        {"relative redirect",
         [&](int i, const std::string&, int) {
             if (i == 0)
                 return ScriptReply{"HTTP/1.1 302 Found\r\nLocation: next/song.mp3\r\n\r\n"};
             return ScriptReply{ok_header(body.size()) + body};
         },
         body, 0, 0},
        {"absolute redirect",
         [&](int i, const std::string&, int port) {
             // The target has to name the port this server listens on, which is not known when the
             // table is built. It is therefore passed in with each request.
             if (i == 0)
                 return ScriptReply{"HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:" +
                                    std::to_string(port) + "/moved\r\n\r\n"};
             return ScriptReply{ok_header(small.size()) + small};
         },
         small, 0, 0},
        {"chunked body",
         [&](int, const std::string&, int) {
             return ScriptReply{
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: "
                 "audio/mpeg\r\n\r\n" +
                 chunked(body, 4093)};
         },
         body, 0, 0},
        {"icy status and metadata",
         [&](int, const std::string&, int) {
             // There is no Content-Length here, so the interval alone separates audio from
             // metadata. The title has a semicolon inside its quotes, and the delivered data must
             // equal the audio with no metadata byte left in it.
             return ScriptReply{"ICY 200 OK\r\nicy-metaint:1000\r\nicy-name:Scripted\r\n\r\n" +
                                with_metadata(body, 1000, "StreamTitle='A;B';StreamUrl='';")};
         },
         body, 0, 0},
        {"metadata lengths abused",
         [&](int, const std::string&, int) {
             // The longest block there is, of bytes that are no metadata at all.
             return ScriptReply{"ICY 200 OK\r\nicy-metaint:16\r\n\r\n" +
                                with_metadata(small, 16, std::string(4080, '\''), 255)};
         },
         small, 0, 0},
        {"metadata interval beyond any stream",
         [&](int, const std::string&, int) {
             // The interval does not fit in 32 bits. No block ever falls due within 3000 bytes, so
             // all of them must come out as audio.
             return ScriptReply{"HTTP/1.0 200 OK\r\nicy-metaint:99999999999999\r\n\r\n" + small};
         },
         small, 0, 0},
        {"bad chunk size line",
         [&](int, const std::string&, int) {
             // Nine hexadecimal digits, 0x123456789, make a size above what 32 bits hold. The
             // header itself is good, so the open succeeds and the error comes from the first
             // read.
             return ScriptReply{
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n123456789\r\nxx"};
         },
         "", 0, HTTP_ERR_CHUNK},
        {"header larger than the buffer",
         [&](int, const std::string&, int) {
             return ScriptReply{"HTTP/1.1 200 OK\r\nX-Long: " + std::string(40000, 'x') +
                                "\r\n\r\n" + small};
         },
         "", HTTP_ERR_HEADER_SIZE, 0},
        {"error status",
         [&](int, const std::string&, int) {
             return ScriptReply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
         },
         "", HTTP_ERR_STATUS, 0},
        {"redirect to another protocol",
         [&](int, const std::string&, int) {
             return ScriptReply{"HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/a.mp3\r\n\r\n"};
         },
         "", HTTP_ERR_REDIRECT, 0},
    };
    for (const reply_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server needs its handler before it has a port. The handler captures this variable by
        // reference and reads it only when a request comes, which is after the assignment below; a
        // copy would stay 0.
        int port = 0;
        ScriptServer server([&](int i, const std::string& req) { return c.reply(i, req, port); });
        port = server.port();
        ASSERT_GT(port, 0);
        const read_all_result r = read_all(server.url("/dir/start.mp3"), c.expected.size());
        EXPECT_EQ(r.open_error, c.open_error);
        // Compared as a bool so that a mismatch prints two sizes and not tens of thousands of
        // binary bytes.
        EXPECT_TRUE(r.data == c.expected) << r.data.size() << " of " << c.expected.size();
        if (c.read_error) {
            ASSERT_FALSE(r.errors.empty());
            EXPECT_EQ(r.errors.front(), c.read_error);
        }
    }
}

TEST(HttpScripted, RedirectsResolveAgainstTheAddressAndCookiesStayWithTheirHost) {
    ScriptServer server([&](int i, const std::string&) {
        if (i == 0)
            return ScriptReply{
                "HTTP/1.1 302 Found\r\nSet-Cookie: id=42; Path=/\r\n"
                "Location: ../other/b.mp3?q=1\r\n\r\n"};
        return ScriptReply{ok_header(10) + "0123456789"};
    });
    const read_all_result r = read_all(server.url("/dir/sub/a.mp3"), 10);
    EXPECT_EQ(r.data, "0123456789");
    const auto req = server.requests();
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(req[0].substr(0, req[0].find("\r\n")), "GET /dir/sub/a.mp3 HTTP/1.1");
    // The target is resolved against the directory of the first address: /dir/sub/ goes up one
    // level to /dir/, and other/b.mp3 is added with its query kept.
    EXPECT_EQ(req[1].substr(0, req[1].find("\r\n")), "GET /dir/other/b.mp3?q=1 HTTP/1.1");
    // The line breaks on both sides pin the whole header line: only the name and value go back,
    // without the Path attribute.
    EXPECT_NE(req[1].find("\r\nCookie: id=42\r\n"), std::string::npos) << req[1];
    EXPECT_NE(req[0].find("\r\nIcy-MetaData:1\r\n"), std::string::npos);
    EXPECT_NE(req[0].find("\r\nUser-Agent: Korvane/1.67\r\n"), std::string::npos);
    EXPECT_NE(req[0].find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"),
              std::string::npos)
        << req[0];
}

// A server that takes byte ranges answers each request from the position it names.
ScriptReply ranged(const std::string& body, const std::string& request, long drop_after = -1) {
    std::size_t from = 0;
    const auto r = request.find("Range: bytes=");
    // The offset starts right after the 13 characters of "Range: bytes=", and stoul stops at the
    // dash, so "bytes=30000-" gives 30000. A request without the header is served from 0.
    if (r != std::string::npos) from = std::stoul(request.substr(r + 13));
    const std::string part = body.substr(from);
    if (from == 0)
        return ScriptReply{ok_header(body.size(), "Accept-Ranges: bytes\r\n") + part, drop_after};
    // The last position in Content-Range is inclusive. For 50000 bytes from 30000 the header says
    // "bytes 30000-49999/50000" with a length of 20000.
    return ScriptReply{"HTTP/1.1 206 Partial Content\r\nContent-Length: " +
                           std::to_string(part.size()) + "\r\nContent-Range: bytes " +
                           std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                           std::to_string(body.size()) + "\r\nAccept-Ranges: bytes\r\n\r\n" + part,
                       drop_after};
}

TEST(HttpScripted, PositioningAsksForTheRangeOnlyWhereTheServerTakesRanges) {
    const std::string body = body_of(50000);
    for (const bool takes_ranges : {true, false}) {
        SCOPED_TRACE(takes_ranges ? "ranges" : "no ranges");
        ScriptServer server([&](int, const std::string& req) {
            if (takes_ranges) return ranged(body, req);
            return ScriptReply{ok_header(body.size()) + body};
        });
        drv_handlers_init();
        int err = 0;
        drive_file* f = drv_file_open(nullptr, server.url("/a.mp3"), DOM_READ, &err);
        ASSERT_NE(f, nullptr) << err;
        EXPECT_EQ(drv_file_ioctl(f, DRVCMD_IS_UNSEEKABLE, nullptr, nullptr), takes_ranges ? 0 : 1);
        EXPECT_EQ(drv_file_length(f), 50000);
        // The length itself is already out of range. The request count checked at the end also
        // shows that this refused seek sends nothing to the server.
        EXPECT_EQ(drv_file_seek(f, 50000, 0), HTTP_ERR_POSITION);
        const std::int64_t at = drv_file_seek(f, 30000, 0);
        // Without ranges the seek does not fail but returns 0, the position where the reading
        // really goes on. Callers have to use the returned value, as the comparison of the bytes
        // below does.
        EXPECT_EQ(at, takes_ranges ? 30000 : 0);
        char buf[100];
        ASSERT_EQ(drv_file_read(f, buf, sizeof buf), 100);
        EXPECT_EQ(std::string(buf, 100), body.substr(static_cast<std::size_t>(at), 100));
        drv_file_close(f);
        if (takes_ranges) {
            const auto req = server.requests();
            ASSERT_EQ(req.size(), 2u);
            EXPECT_NE(req[1].find("\r\nRange: bytes=30000-\r\n"), std::string::npos) << req[1];
        }
    }
}

TEST(HttpScripted, ABrokenConnectionReconnectsWhereTheReadingWas) {
    const std::string body = body_of(60000);
    struct drop_case {
        const char* name;
        bool ranges;
    };
    for (const drop_case c :
         {drop_case{"with a range", true}, drop_case{"from the start", false}}) {
        SCOPED_TRACE(c.name);
        ScriptServer server([&](int i, const std::string& req) {
            // The first connection breaks off in the middle of the body.
            const long drop = i == 0 ? 25000 : -1;
            if (c.ranges) return ranged(body, req, drop);
            // The second reply starts again at byte 0. The data must still equal the body exactly
            // once, so the bytes delivered before the break have to be skipped, not given again.
            return ScriptReply{ok_header(body.size()) + body, drop};
        });
        const read_all_result r = read_all(server.url("/a.mp3"), body.size());
        EXPECT_EQ(r.open_error, 0);
        EXPECT_TRUE(r.data == body) << r.data.size();
        ASSERT_FALSE(r.errors.empty());  // the break was reported once
        const auto req = server.requests();
        ASSERT_EQ(req.size(), 2u);
        // The Range header may appear only if the first reply announced Accept-Ranges.
        EXPECT_EQ(req[1].find("Range:") != std::string::npos, c.ranges) << req[1];
    }
}

TEST(HttpScripted, AStallEndsTheReadAfterItsWaitAndLeavesTheFileOpen) {
    ScriptServer server([&](int, const std::string&) {
        return ScriptReply{"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\nabc", -1, true};
    });
    drv_handlers_init();
    int err = 0;
    drive_file* f = drv_file_open(nullptr, server.url("/live"), DOM_READ, &err);
    ASSERT_NE(f, nullptr) << err;
    // The reply gives no length, and the file then counts as live.
    EXPECT_EQ(drv_file_ioctl(f, DRVCMD_IS_LIVE, nullptr, nullptr), 1);
    // Without waiting for data, a read gives what is there, then nothing.
    std::int32_t off = 0;
    drv_file_ioctl(f, DRVCMD_SET_WAIT_FOR_DATA, &off, nullptr);
    char buf[64];
    EXPECT_EQ(drv_file_read(f, buf, sizeof buf), 3);
    EXPECT_EQ(drv_file_read(f, buf, sizeof buf), 0);
    // Together with the read of 0 above, this tells "nothing there yet" from the end of the
    // stream.
    EXPECT_EQ(drv_file_eof(f), 0);
    // An abort from elsewhere ends a read that waits.
    drv_file_abort(f);
    // Waiting is turned on again so that the next read would block on the stalled stream. The
    // abort was made before that read, so it has to stay in force until a read meets it.
    std::int32_t on = 1;
    drv_file_ioctl(f, DRVCMD_SET_WAIT_FOR_DATA, &on, nullptr);
    EXPECT_EQ(drv_file_read(f, buf, sizeof buf), NET_ERR_ABORTED);
    drv_file_close(f);
}

TEST(HttpScripted, AConnectionClosedBeforeItsBodyIsTakenByTheNextOpen) {
    const std::string body = body_of(20000);
    ScriptServer server([&](int, const std::string&) {
        return ScriptReply{"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + body, -1, true};
    });
    drv_handlers_init();
    const std::string url = server.url("/live");
    int err = 0;
    // A look at the content type, as the choice of a parser takes it, and the open to play.
    drive_file* probe = drv_file_open(nullptr, url, DOM_READ, &err);
    ASSERT_NE(probe, nullptr) << err;
    char type[64] = {};
    EXPECT_GT(drv_file_ioctl(probe, DRVCMD_GET_CONTENT_TYPE, type, nullptr), 0);
    // Nothing of the body has been read, so the connection can be handed to the next open of the
    // same address with the stream still at its start.
    drv_file_close(probe);
    drive_file* f = drv_file_open(nullptr, url, DOM_READ, &err);
    ASSERT_NE(f, nullptr) << err;
    std::string got;
    std::vector<char> buf(4096);
    for (int i = 0; i < 100 && got.size() < body.size(); ++i) {
        const std::int32_t n = drv_file_read(f, buf.data(), static_cast<std::uint32_t>(buf.size()));
        // Waiting for data is left at its default here, so each read must bring bytes; a 0 or an
        // error fails the test at once.
        ASSERT_GT(n, 0);
        got.append(buf.data(), static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(got == body);
    // This one has given bytes: the next open connects anew.
    drv_file_close(f);
    f = drv_file_open(nullptr, url, DOM_READ, &err);
    ASSERT_NE(f, nullptr) << err;
    drv_file_close(f);
    // Three opens but two requests: the probe and the playing file shared the first, and the open
    // after the reading made the second.
    EXPECT_EQ(server.requests().size(), 2u);
    drv_close_all();
}

}  // namespace
