// rtsp and mms addresses are opened by FFmpeg over its own connection, not through a drive:
// an rtsp address asks over TCP in the RTSP form, and an mms address is tried as mmsh (an
// HTTP request) and then as mmst. The scripted server answers neither, so the opens fail.
#include <gtest/gtest.h>

#include <string>

#include "input/ffmpeg_input.h"
#include "input/input_test_util.h"
#include "support/script_server.h"

namespace {

using namespace korvane;
using korvane::test::ScriptReply;
using korvane::test::ScriptServer;

std::string first_line(const std::string& s) {
    return s.substr(0, s.find("\r\n"));
}

TEST(FfmpegAddress, RtspAndMmsGoThroughFfmpegsOwnConnection) {
    test::init_drives_and_parsers();
    EXPECT_TRUE(ffmpeg_opens_address("RTSP://cam/live"));
    EXPECT_TRUE(ffmpeg_opens_address("mms://host/x"));
    EXPECT_FALSE(ffmpeg_opens_address("http://host/x"));
    {
        ScriptServer server([](int, const std::string&) {
            return ScriptReply{"RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n\r\n"};
        });
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/live";
        test::opened_input in(url);
        EXPECT_NE(in.result, 0);
        const auto req = server.requests();
        ASSERT_FALSE(req.empty());
        EXPECT_EQ(first_line(req[0]), "OPTIONS " + url + " RTSP/1.0");
    }
    {
        ScriptServer server([](int, const std::string&) {
            return ScriptReply{"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
        });
        test::opened_input in("mms://127.0.0.1:" + std::to_string(server.port()) + "/radio");
        EXPECT_NE(in.result, 0);
        const auto req = server.requests();
        ASSERT_GE(req.size(), 2u);
        EXPECT_EQ(first_line(req[0]), "GET /radio HTTP/1.1");  // mmsh
        EXPECT_EQ(req[1].find("GET "), std::string::npos);     // then mmst, which is binary
    }
}

}  // namespace
