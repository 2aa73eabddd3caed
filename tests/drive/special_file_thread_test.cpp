// Pipes through the local disk handler: opening one never waits for its other end, and a read
// waits in poll until data or a hang-up comes, or until an abort or the run's end cuts the
// wait short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>

#include "drive/drive.h"

namespace korvane {
namespace {

constexpr auto kLimit = std::chrono::seconds(10);

class Fifo {
  public:
    Fifo() {
        char tmpl[] = "/tmp/korvane-fifo-XXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/song.mp3";
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    }
    ~Fifo() {
        close_writer();
        std::filesystem::remove_all(dir_);
    }
    bool made() const { return made_; }
    const std::string& path() const { return path_; }
    // Succeeds only while a reader has the pipe open (and never blocks).
    bool open_writer() {
        if (writer_ < 0) writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer_ >= 0;
    }
    void write_text(const std::string& s) {
        ASSERT_EQ(::write(writer_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    void close_writer() {
        if (writer_ >= 0) ::close(writer_);
        writer_ = -1;
    }

  private:
    std::string dir_, path_;
    bool made_ = false;
    int writer_ = -1;
};

// Whether the thread sleeps, in poll where the kernel tells where it sleeps.
bool in_poll(int tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::string stat, where;
    std::getline(std::ifstream(task + "/stat"), stat);
    std::getline(std::ifstream(task + "/wchan"), where);
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'S')
        return false;
    return where.empty() || where == "0" || where.find("poll") != std::string::npos;
}

bool eventually(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

// Opens the pipe for reading through the drive layer; an open that waits for a writer counts
// as a failure (and gets one, so that the test goes on).
drive_file* open_reader(Fifo& fifo) {
    auto opened = std::async(std::launch::async, [&] {
        int err = 0;
        return drv_file_open(nullptr, fifo.path(), DOM_READ, &err);
    });
    const bool in_time = opened.wait_for(kLimit) == std::future_status::ready;
    if (!in_time) fifo.open_writer();
    drive_file* f = opened.get();
    EXPECT_TRUE(in_time) << "the open waited for a writer";
    return f;
}

TEST(SpecialFile, OpeningAPipeWithoutWriterDoesNotWait) {
    Fifo fifo;
    ASSERT_TRUE(fifo.made());
    drive_file* f = open_reader(fifo);
    ASSERT_NE(f, nullptr);
    drv_file_close(f);
}

struct WaitEnd {
    const char* label;
    std::function<void(Fifo&)> end;  // what the test does while the read waits
    std::int32_t result;             // what the read returns then
    const char* data;                // and what it delivered
};
void PrintTo(const WaitEnd& c, std::ostream* os) {
    *os << c.label;
}

class SpecialFileRead : public ::testing::TestWithParam<WaitEnd> {
  protected:
    void TearDown() override {
        drv_allow_waits();
        drv_clear_abort();
    }
};

TEST_P(SpecialFileRead, WaitsUntil) {
    const WaitEnd& c = GetParam();
    Fifo fifo;
    ASSERT_TRUE(fifo.made());
    drive_file* f = open_reader(fifo);
    ASSERT_NE(f, nullptr);
    // A writer that writes nothing: the read has to wait for data, not for the open.
    ASSERT_TRUE(fifo.open_writer());
    std::atomic<int> reader_tid{0};
    char buf[64] = {};
    auto read = std::async(std::launch::async, [&] {
        reader_tid.store(static_cast<int>(::gettid()));
        return drv_file_read(f, buf, sizeof buf);
    });
    EXPECT_TRUE(eventually([&] {
        const int tid = reader_tid.load();
        return tid != 0 && in_poll(tid);
    })) << "the read does not wait in poll";
    c.end(fifo);
    const bool in_time = read.wait_for(kLimit) == std::future_status::ready;
    // Data ends a read that waits in read(2) itself, so the test ends either way.
    if (!in_time) fifo.write_text("x");
    const std::int32_t n = read.get();
    EXPECT_TRUE(in_time) << c.label << ": the wait was not cut short";
    EXPECT_EQ(n, c.result) << c.label;
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(std::max(n, 0))), c.data) << c.label;
    fifo.close_writer();
    drv_file_close(f);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SpecialFileRead,
    ::testing::Values(WaitEnd{"data", [](Fifo& p) { p.write_text("ID3abc"); }, 6, "ID3abc"},
                      WaitEnd{"hang-up", [](Fifo& p) { p.close_writer(); }, 0, ""},
                      WaitEnd{"run end", [](Fifo&) { drv_cancel_waits(); }, -1, ""},
                      WaitEnd{"abort", [](Fifo&) { drv_request_abort(); }, -1, ""}),
    [](const auto& info) {
        std::string s = info.param.label;
        for (char& ch : s)
            if (ch == ' ' || ch == '-') ch = '_';
        return s;
    });

}  // namespace
}  // namespace korvane
