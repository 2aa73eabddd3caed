// The HTTP drive against a real Icecast server on loopback: what the reply announces, the
// audio with the interleaved metadata taken out (ffmpeg decodes it without a complaint), and
// the stream titles that the admin interface sets, as title events.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "drive/drive.h"
#include "drive/test_util.h"
#include "support/icecast_server.h"
#include "support/sound_server.h"

namespace {

using namespace korvane;

std::vector<std::string> g_titles;

int record_title(mounted_drive*, std::uint32_t event, std::string_view,
                 const drive_event_arg& arg) {
    if (event == DRVEV_TAG_BASE) g_titles.emplace_back(arg.text);
    return 0;
}

std::string text_of(drive_file* f, std::uint32_t command) {
    char buf[260] = {};
    if (drv_file_ioctl(f, command, buf, nullptr) <= 0) return {};
    return buf;
}

bool seen(const std::string& title) {
    for (const std::string& t : g_titles)
        if (t == title) return true;
    return false;
}

TEST(HttpIcecast, AnnouncesTheStationAndDeliversAudioAndTitles) {
    test::IcecastServer ice;
    if (!ice.start("/x", "Test Station", "Jazz")) GTEST_SKIP() << ice.why();
    drv_handlers_init();
    int err = 0;
    drive_file* f = drv_file_open(nullptr, ice.url(), DOM_READ, &err);
    ASSERT_NE(f, nullptr) << err;
    EXPECT_EQ(drv_file_ioctl(f, DRVCMD_IS_LIVE, nullptr, nullptr), 1);
    EXPECT_EQ(drv_file_ioctl(f, DRVCMD_IS_NET_STREAM, nullptr, nullptr), 1);
    EXPECT_EQ(drv_file_ioctl(f, DRVCMD_GET_PREBUFFER_SIZE, nullptr, nullptr), 16384);
    EXPECT_EQ(text_of(f, DRVCMD_GET_STREAM_NAME), "Test Station");
    EXPECT_EQ(text_of(f, DRVCMD_GET_STREAM_GENRE), "Jazz");
    EXPECT_EQ(text_of(f, DRVCMD_GET_CONTENT_TYPE), "MP3");
    EXPECT_EQ(drv_file_eof(f), 0);
    g_titles.clear();
    drv_file_ioctl(f, DRVCMD_SET_FILE_EVENT_CALLBACK, reinterpret_cast<void*>(&record_title),
                   nullptr);
    const std::vector<std::string> titles = {"First Song", "Rock'n'Roll; Part 2"};
    std::size_t next = 0;
    test::TempDir dir;
    const std::string dump = dir.path() + "/dump.mp3";
    std::ofstream out(dump, std::ios::binary);
    std::vector<char> buf(8192);
    // Each read waits for data up to its own limit; the count of reads bounds the test.
    for (int reads = 0; reads < 4000 && next <= titles.size(); ++reads) {
        const std::int32_t n = drv_file_read(f, buf.data(), static_cast<std::uint32_t>(buf.size()));
        ASSERT_GE(n, 0) << "read " << reads;
        out.write(buf.data(), n);
        if (next < titles.size() && (next == 0 || seen(titles[next - 1]))) {
            ASSERT_TRUE(ice.set_title(titles[next]));
            ++next;
        } else if (next == titles.size() && seen(titles.back())) {
            ++next;
        }
    }
    out.close();
    drv_file_close(f);
    EXPECT_TRUE(seen("First Song"));
    EXPECT_TRUE(seen("Rock'n'Roll; Part 2"));
    // Metadata left in the audio would be damaged frames to the decoder.
    if (test::have_tool("ffmpeg")) {
        std::string cmd = "ffmpeg -nostdin -v error -i '" + dump + "' -f null - 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string errors;
        char line[512];
        while (fgets(line, sizeof line, p)) errors += line;
        pclose(p);
        EXPECT_EQ(errors, "");
    }
}

}  // namespace
