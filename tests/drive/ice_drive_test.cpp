// The radio directory drive over directory documents written at test time by Python's own XML
// writer: the download with its events, the local copy, the listing, a download that breaks
// off, and the stations' addresses reaching the handler that opens http addresses.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "config/settings.h"
#include "drive/ice.h"
#include "drive/ice_fixture.h"
#include "drive/test_util.h"
#include "support/child.h"

namespace korvane {
namespace {

using test::read_file;
using test::run_capture;
using test::shq;
using test::TempDir;
using test::write_file;

// The drive reports a station's name as the artist, its song as the title and its genre as the
// genre. Each event number is a fixed offset from the base, so the three fall inside the range
// expect_station_events filters on.
constexpr std::uint32_t TAG_ARTIST_EVENT = DRVEV_TAG_BASE + 1;
constexpr std::uint32_t TAG_TITLE_EVENT = DRVEV_TAG_BASE + 0;
constexpr std::uint32_t TAG_GENRE_EVENT = DRVEV_TAG_BASE + 5;

// One call of the event receiver. The texts are copied into strings of their own because the
// receiver only gets views, and the record is read long after the call has returned.
struct event_record {
    std::uint32_t event;
    std::string name;
    std::string text;
};
std::mutex g_events_mutex;
std::vector<event_record> g_events;

// The receiver SetUp installs: it appends every event, whatever its kind, and answers 0. Sorting
// out what matters is left to the checks.
int record_event(mounted_drive*, std::uint32_t event, std::string_view name,
                 const drive_event_arg& arg) {
    std::lock_guard lk(g_events_mutex);
    g_events.push_back({event, std::string(name), std::string(arg.text)});
    return 0;
}

// Empties the record as it hands it over, so a test calls it both to read the events and to drop
// those of an earlier step. The swap leaves g_events empty under the same lock.
std::vector<event_record> take_events() {
    std::lock_guard lk(g_events_mutex);
    std::vector<event_record> out;
    out.swap(g_events);
    return out;
}

// What lies in a directory, sorted because readdir promises no order. Names starting with a dot
// are passed over, which takes out "." and ".." as well; a directory that cannot be opened gives
// an empty list.
std::vector<std::string> names_in(const TempDir& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.path().c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') out.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Each test gets an empty home and source directory and an unmounted drive. The download does not
// run by itself here: a test mounts, then drives the passes with download(), so it can look at the
// state in between.
class IceDrive : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("KORVANE_HOME", home.path().c_str(), 1);
        // The settings are global to the process, so the values found here are put back in
        // TearDown.
        saved_address_ = cfg::IcecastDirectory;
        saved_tags_ = get(cfg::LoadID3tag);
        put(cfg::LoadID3tag, LT_DEFAULT);
        drv_handlers_init();
        drv_set_event_receiver(record_event);
        // Drops whatever an earlier test left in the record.
        take_events();
    }
    // The drive is unmounted first, while the handlers and the receiver are still in place. The
    // last take_events then removes what the unmount itself may have reported.
    void TearDown() override {
        unmount();
        drv_set_event_receiver(nullptr);
        // Some tests register a handler that is a local variable of the test body, so its address
        // must not stay registered once the body has returned.
        drv_set_handler(DH_HTTP, nullptr);
        drv_close_all();
        cfg::IcecastDirectory = saved_address_;
        put(cfg::LoadID3tag, saved_tags_);
        ::unsetenv("KORVANE_HOME");
        take_events();
    }

    std::string make_document(const std::string& path, int count, std::size_t cut = 0) {
        return test::make_directory(source, path, count, cut);
    }
    // Starts from a fresh mounted_drive each time, so nothing of an earlier mount in the same test
    // is carried over. The handler has to be set before drv_mount is called; only the result 1
    // counts as mounted.
    bool mount() {
        drive = mounted_drive{};
        drive.handler = &ice_drive_handler();
        return drv_mount(&drive, "ice:") == 1;
    }
    // Does nothing without a handler, which lets TearDown call it for a test that was skipped
    // before it mounted.
    void unmount() {
        if (drive.handler) drv_unmount(&drive);
    }
    // Runs the download's passes until it ends; false when it does not end.
    bool download() {
        // The limit keeps a download that never ends from hanging the whole run. A true result
        // means only that the download is over, not that it succeeded: the tests with broken or
        // endless sources expect true as well.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline)
            if (!ice_download_step(drive.data)) return !ice_downloading(drive.data);
        return false;
    }
    std::vector<std::string> listing() {
        std::vector<std::string> out;
        drive_search s;
        // A successful first() already holds an entry, so the loop body runs before next() is
        // asked. If first() fails, the list stays empty.
        if (s.first(&drive, "0:/*.*", 0) == 0) do
                out.push_back(s.entry().name);
            while (s.next() == 0);
        return out;
    }
    std::string copy_path() const { return home / std::string(ICE_COPY_NAME); }
    // The local copy holds exactly `doc` (told briefly: documents are long).
    ::testing::AssertionResult copy_is(const std::string& doc) const {
        const std::string copy = read_file(copy_path());
        if (copy == doc) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the local copy has " << copy.size() << " bytes, not the " << doc.size()
               << " of the document";
    }

    TempDir home;    // the program's home, where the local copy goes
    TempDir source;  // where the directory comes from
    mounted_drive drive;
    std::string saved_address_;
    std::int32_t saved_tags_ = 0;
};

// The station events of a download or a listing, in the order they came.
void expect_station_events(const std::vector<event_record>& events,
                           const std::vector<std::array<std::string, 4>>& want, bool with_add) {
    // Only the additions and the tag events are compared; others, such as DRVEV_RELOAD_LIST, are
    // left out here and checked by the tests themselves.
    std::vector<event_record> got;
    for (const event_record& e : events)
        if (e.event == DRVEV_ENTRY_ADD || (e.event >= DRVEV_TAG_BASE && e.event <= DRVEV_TAG_LAST))
            got.push_back(e);
    std::vector<event_record> expected;
    for (const auto& s : want) {
        // A download announces each station before its texts, while a listing sends the texts
        // alone, so its caller passes false.
        if (with_add) expected.push_back({DRVEV_ENTRY_ADD, s[0], ""});
        const std::pair<std::uint32_t, const std::string*> tags[] = {
            {TAG_ARTIST_EVENT, &s[1]}, {TAG_TITLE_EVENT, &s[2]}, {TAG_GENRE_EVENT, &s[3]}};
        // An empty text is expected to send no event. For three plain stations there are five in
        // all, one of them without a song: a download gives 5 additions and 14 texts, 19 events,
        // and a listing gives the 14.
        for (const auto& [ev, text] : tags)
            if (!text->empty()) expected.push_back({ev, s[0], *text});
    }
    // Stops here on a difference in number, since the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(got[i].event, expected[i].event);
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(got[i].text, expected[i].text);
    }
}

TEST_F(IceDrive, DownloadsSmallAndLargeDirectoriesAndListsTheirStations) {
    // The two sizes lie on either side of ICE_COPY_KEEP_BYTES, which decides whether a copy is
    // kept at the next mount. The copy of the previous round is removed first, so both rounds have
    // to download.
    for (const int count : {3, 400}) {
        SCOPED_TRACE(std::to_string(count) + " stations");
        ::unlink(copy_path().c_str());
        const std::string yp = source / "yp.xml";
        const std::string doc = make_document(yp, count);
        if (count == 400) {
            ASSERT_GT(doc.size(), static_cast<std::size_t>(ICE_COPY_KEEP_BYTES));
        }
        cfg::IcecastDirectory = yp;
        ASSERT_TRUE(mount());
        // Mounting only starts the download. No pass has run yet, so the listing that follows must
        // be empty.
        EXPECT_TRUE(ice_downloading(drive.data));
        EXPECT_TRUE(listing().empty()) << "nothing is listed while the download runs";
        ASSERT_TRUE(download());
        const auto want = test::expected_stations(count);
        const std::vector<event_record> events = take_events();
        ASSERT_FALSE(events.empty());
        // The reload has to come last: it tells the receiver to list again, which only makes sense
        // once all stations are in.
        EXPECT_EQ(events.back().event, DRVEV_RELOAD_LIST);
        expect_station_events(events, want, true);
        // The local copy is the document, and nothing else was left beside it.
        EXPECT_TRUE(copy_is(doc));
        // A single name in the home shows that no partial file stayed behind after the copy was
        // completed.
        EXPECT_EQ(names_in(home), std::vector<std::string>{std::string(ICE_COPY_NAME)});
        std::vector<std::string> addresses;
        for (const auto& s : want) addresses.push_back(s[0]);
        // The addresses must come in document order, without the ftp and file entries that the
        // generator also writes.
        EXPECT_EQ(listing(), addresses);
        // The listing gives each station's texts as events once its entry is there.
        expect_station_events(take_events(), want, false);
        unmount();
    }
}

TEST_F(IceDrive, ALargeCopyIsListedWithoutDownloadingASmallOneIsFetchedAgain) {
    const std::string yp = source / "yp.xml";
    const std::string large = make_document(home / std::string(ICE_COPY_NAME), 400);
    ASSERT_GT(large.size(), static_cast<std::size_t>(ICE_COPY_KEEP_BYTES));
    // With an address that cannot be opened, a successful mount proves that the large copy alone
    // was enough.
    cfg::IcecastDirectory = source / "absent.xml";  // no download could start
    ASSERT_TRUE(mount());
    EXPECT_FALSE(ice_downloading(drive.data));
    // 402 stations: the 400 plain ones and the two usable ones among the four special entries.
    EXPECT_EQ(listing().size(), test::expected_stations(400).size());
    unmount();

    // Overwrites the large copy with a small one, so the next mount may not rely on it.
    make_document(copy_path(), 3);
    ASSERT_LE(read_file(copy_path()).size(), static_cast<std::size_t>(ICE_COPY_KEEP_BYTES));
    EXPECT_FALSE(mount()) << "a small copy is downloaded again, and the address is not there";
    const std::string doc = make_document(yp, 5);
    cfg::IcecastDirectory = yp;
    ASSERT_TRUE(mount());
    ASSERT_TRUE(download());
    EXPECT_TRUE(copy_is(doc));
    EXPECT_EQ(listing().size(), test::expected_stations(5).size());

    // A refresh downloads again.
    const std::string newer = make_document(yp, 7);
    // Clears the events of the mount, the download and the listing, so that front() further down
    // is the first event after the refresh.
    take_events();
    // A refresh downloads again whatever the copy holds. It returns 0 once the new download has
    // started, and the passes still have to be driven.
    EXPECT_EQ(drv_ioctl(&drive, DRVCMD_REFRESH, nullptr, nullptr), 0);
    EXPECT_TRUE(ice_downloading(drive.data));
    ASSERT_TRUE(download());
    EXPECT_TRUE(copy_is(newer));
    // The receiver hears that the list has changed before any of the new stations arrive.
    EXPECT_EQ(take_events().front().event, DRVEV_LIST_CHANGED);
    cfg::IcecastDirectory = source / "absent.xml";
    // When the source cannot be opened, the refresh itself reports the failure and does not leave
    // it to a later pass.
    EXPECT_EQ(drv_ioctl(&drive, DRVCMD_REFRESH, nullptr, nullptr), DRV_ERR_REFRESH);
}

TEST_F(IceDrive, ADownloadThatBreaksOffLeavesTheOldCopy) {
    // Two stations make a copy small enough that every mount below downloads again and does not
    // settle for it.
    const std::string old_copy = make_document(copy_path(), 2);
    const std::string yp = source / "yp.xml";
    const std::string whole = make_document(yp, 300);
    cfg::IcecastDirectory = yp;
    // The first cut falls in the middle of the stations. The second drops only the last five
    // bytes, so "</directory>" ends as "</direc": all stations are complete, but the document is
    // not closed and must still be refused.
    for (const std::size_t cut : {whole.size() / 2, whole.size() - 5}) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
        make_document(yp, 300, cut);
        ASSERT_TRUE(mount());
        ASSERT_TRUE(download());
        EXPECT_TRUE(copy_is(old_copy));
        // The unfinished download must not leave a file of its own beside the old copy.
        EXPECT_EQ(names_in(home), std::vector<std::string>{std::string(ICE_COPY_NAME)});
        // The side is told to list again: the old stations.
        EXPECT_EQ(take_events().back().event, DRVEV_RELOAD_LIST);
        // Four stations, the two plain ones and the two special ones of the old copy; none of the
        // stations read before the break may show up.
        EXPECT_EQ(listing().size(), test::expected_stations(2).size());
        unmount();
    }
    // Without an old copy none is made.
    ::unlink(copy_path().c_str());
    // The source still holds the document of the last round, five bytes short.
    ASSERT_TRUE(mount());
    ASSERT_TRUE(download());
    EXPECT_TRUE(names_in(home).empty());
    EXPECT_TRUE(listing().empty());
}

// A free TCP port on the loopback address (the server started next takes it).
int free_port() {
    // The port in the address is left at 0, which makes bind choose a free one; getsockname then
    // tells which. The socket is closed again so that the server can bind the same port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Stays -1 when bind or getsockname fails, which the caller's check for a port above 0
    // catches.
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

TEST_F(IceDrive, ADirectoryServedOverLoopbackHttp) {
    const drive_handler* http = drv_find_handler_for_file("http://127.0.0.1/yp.xml");
    // Without an http handler that can open files there is nothing to download through, so the
    // test is skipped, not failed.
    if (!http || !http->file_open)
        GTEST_SKIP() << "the HTTP drive handler is still a placeholder: the directory can only "
                        "be read from a local path";
    for (const int count : {3, 400}) {
        SCOPED_TRACE(std::to_string(count) + " stations");
        ::unlink(copy_path().c_str());
        const std::string doc = make_document(source / "yp.xml", count);
        const int port = free_port();
        ASSERT_GT(port, 0);
        // The -u keeps Python from buffering its output; otherwise the line that tells it is
        // listening could stay in the buffer of the pipe while the test waits for it.
        test::Child server =
            test::Child::start({"python3", "-u", "-m", "http.server", std::to_string(port),
                                "--bind", "127.0.0.1", "--directory", source.path()},
                               {});
        // It tells when it listens.
        ASSERT_TRUE(server.wait_for_output_or_time(std::chrono::seconds(20)));
        cfg::IcecastDirectory = "http://127.0.0.1:" + std::to_string(port) + "/yp.xml";
        ASSERT_TRUE(mount());
        ASSERT_TRUE(download());
        EXPECT_TRUE(copy_is(doc));
        std::vector<std::string> addresses;
        for (const auto& s : test::expected_stations(count)) addresses.push_back(s[0]);
        EXPECT_EQ(listing(), addresses);
        unmount();
    }
}

// A stand-in for the handler of http addresses: it only notes what it was asked to open.
std::vector<std::string> g_opened;
int g_file_token = 0;
bool fake_http_check(void*, std::string_view n) {
    return drv_name_is_http(n);
}
// Leaves the error argument untouched, so the test can check that err is still 0 after a
// successful open.
void* fake_http_open(void*, std::string_view name, std::uint32_t, int*) {
    g_opened.emplace_back(name);
    return &g_file_token;
}
void fake_http_close(void*) {}

TEST_F(IceDrive, PlayingAStationOpensItsAddressAsAnHttpStream) {
    drive_handler fake{};
    fake.name = "HTTPDRIVE";
    fake.flags = DHF_NETWORK;
    fake.file_check = fake_http_check;
    fake.file_open = fake_http_open;
    fake.file_close = fake_http_close;
    // The handler is registered by address and must live as long as files are opened through it;
    // TearDown takes it out again.
    drv_set_handler(DH_HTTP, &fake);
    g_opened.clear();
    make_document(copy_path(), 400);
    ASSERT_TRUE(mount());
    const std::vector<std::string> stations = listing();
    ASSERT_FALSE(stations.empty());
    // An entry of the listing keeps the directory's drive; its file opens through the http one.
    int err = 0;
    drive_file* f = drv_file_open(&drive, stations.front(), DOM_READ | DOM_BINARY, &err);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(err, 0);
    // The open file belongs to the http handler although it was opened through the directory's
    // drive.
    EXPECT_EQ(std::string(drv_file_get_drive(f)->handler->name), "HTTPDRIVE");
    drv_file_close(f);
    // Opened exactly once and with the address unchanged. The first station's address carries a
    // query, "?a=1&b=2", which has to arrive whole.
    EXPECT_EQ(g_opened, std::vector<std::string>{stations.front()});
}

// A source that never ends: a directory opened and then white space without end.
std::int64_t g_endless_sent = 0;
void* endless_open(void*, std::string_view, std::uint32_t, int*) {
    g_endless_sent = 0;
    return &g_file_token;
}
// Past this the stand-in fails its reads, so that a drive that takes everything still ends.
constexpr std::int64_t ENDLESS_GIVES_UP = std::int64_t{256} << 20;
// Fills every request completely, so the reader never sees a short read or an end. The opening tag
// is laid over the blanks of the first read only, which makes the document start properly and then
// never close.
std::int32_t endless_read(void*, void* buffer, std::uint32_t count) {
    constexpr std::string_view head = "<directory>";
    if (g_endless_sent >= ENDLESS_GIVES_UP) return -1;
    auto* out = static_cast<char*>(buffer);
    std::memset(out, ' ', count);
    if (g_endless_sent == 0 && count >= head.size()) std::memcpy(out, head.data(), head.size());
    g_endless_sent += count;
    return static_cast<std::int32_t>(count);
}
std::int64_t endless_length(void*) {
    return 0x7EEEEEEE;  // none told
}
// Never reports an end, so the drive has to stop by a limit of its own.
int endless_eof(void*) {
    return 0;
}

TEST_F(IceDrive, ASourceWithoutEndIsGivenUp) {
    drive_handler endless{};
    endless.name = "HTTPDRIVE";
    endless.flags = DHF_NETWORK;
    endless.file_check = fake_http_check;
    endless.file_open = endless_open;
    endless.file_close = fake_http_close;
    endless.file_read = endless_read;
    endless.file_length = endless_length;
    endless.file_eof = endless_eof;
    drv_set_handler(DH_HTTP, &endless);
    cfg::IcecastDirectory = "http://127.0.0.1:9/yp.xml";
    ASSERT_TRUE(mount());
    ASSERT_TRUE(download()) << "still downloading after " << g_endless_sent << " bytes";
    // Given up long before the source would have failed.
    EXPECT_LT(g_endless_sent, ENDLESS_GIVES_UP / 2);
    EXPECT_TRUE(names_in(home).empty());
    EXPECT_TRUE(listing().empty());
}

TEST_F(IceDrive, CommandsAndTheOneDirectory) {
    // A large copy, so that the mount starts no download and the commands meet a drive at rest.
    make_document(copy_path(), 400);
    ASSERT_TRUE(mount());
    char buf[64] = {};
    // Goes in as the room in the buffer.
    std::size_t size = sizeof buf;
    EXPECT_GE(drv_ioctl(&drive, DRVCMD_GET_LABEL, buf, &size), 0);
    EXPECT_STREQ(buf, "Icecast");
    const char* text = nullptr;
    std::size_t length = 0;
    EXPECT_GE(drv_ioctl(&drive, DRVCMD_GET_SESSION_TEMPLATE, &text, &length), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "Session=Icecast Radio Directory\nProtocol=ice\n");
    // The text has 45 characters, 32 in the first line and 13 in the second, so the length of 46
    // counts the closing zero as well.
    EXPECT_EQ(length, 46u);
    EXPECT_EQ(drv_ioctl(&drive, DRVCMD_IS_DIRECTORY, nullptr, nullptr), 1);
    // A command number the drive does not know gets an error of its own, not a silent success.
    EXPECT_EQ(drv_ioctl(&drive, 0x1234, nullptr, nullptr), DRV_ERR_NO_OPERATION);
    std::string cwd;
    EXPECT_EQ(drv_getcwd(&drive, cwd), 1);
    EXPECT_EQ(cwd, "/");
    EXPECT_GE(drv_chdir(&drive, "0:/"), 0);
    // The drive has only its root, so changing into any name below it fails.
    EXPECT_LT(drv_chdir(&drive, "0:/rock"), 0);
    // Directories are asked for: there are none.
    drive_search s;
    EXPECT_NE(s.first(&drive, "0:/*.*", DA_DIRECTORY), 0);
    EXPECT_EQ(ice_full_url("http://h/s.mp3"), "http://h/s.mp3");
    EXPECT_EQ(ice_full_url("/"), "ice://");
    EXPECT_EQ(ice_full_url("/x"), "ice://x");
    EXPECT_EQ(std::string(drv_find_handler_for_drive("ICE:")->name), "ICECASTDIR");
    EXPECT_EQ(drv_find_handler_for_file("ice:"), nullptr);  // no file of its own
}

}  // namespace
}  // namespace korvane
