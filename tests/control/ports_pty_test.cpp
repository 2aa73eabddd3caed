// The built-in infrared receiver handler on a pseudo terminal, with a fake receiver on the
// other side: the wake-up handshake, codes arriving as keys in the key ring, and a lost byte
// costing one code only. The fake sees the handler's discards through the terminal's packet
// mode, which is how it knows the handler waits for its "X".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "control/ports.h"
#include "display/console.h"
#include "plugin/plugin.h"
#include "sched/messages.h"
#include "support/plugin_files.h"

namespace korvane {
namespace {

using lines_t = std::vector<std::pair<std::string, std::string>>;

// The master side of a pseudo terminal in packet mode.
class pty_pair {
  public:
    pty_pair() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        int on = 1;
        ::ioctl(master_, TIOCPKT, &on);
        slave_path_ = ::ptsname(master_);
    }
    ~pty_pair() {
        if (master_ >= 0) ::close(master_);
    }
    int master() const { return master_; }
    const std::string& slave_path() const { return slave_path_; }
    void send(const std::vector<std::uint8_t>& bytes) const {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

  private:
    int master_ = -1;
    std::string slave_path_;
};

// A receiver that answers every discard with "X" until it has been woken with "I", "R", and
// then says "OK". It stops when `stop_` is written.
class fake_receiver {
  public:
    explicit fake_receiver(const pty_pair& pty) : pty_(pty) {
        EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
        thread_ = std::thread([this] { run(); });
    }
    ~fake_receiver() {
        const char b = 1;
        EXPECT_EQ(::write(stop_[1], &b, 1), 1);
        thread_.join();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    bool ready() const { return ready_.load(std::memory_order_acquire); }

  private:
    void run() {
        std::string heard;
        bool said_ok = false;
        for (;;) {
            pollfd fds[2] = {{pty_.master(), POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            if (fds[0].revents & POLLHUP && !(fds[0].revents & POLLIN)) {
                // The handler closed its side between rounds; wait for it to open again.
                pollfd s = {stop_[0], POLLIN, 0};
                if (::poll(&s, 1, 5) > 0) return;
                continue;
            }
            unsigned char buf[256];
            const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
            if (n <= 0) continue;
            if (buf[0] != TIOCPKT_DATA) {
                if ((buf[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) && !said_ok) {
                    heard.clear();
                    const unsigned char x = 'X';
                    if (::write(pty_.master(), &x, 1) != 1) return;
                }
                continue;
            }
            heard.append(reinterpret_cast<const char*>(buf + 1), static_cast<std::size_t>(n - 1));
            if (!said_ok && heard.find("IR") != std::string::npos) {
                said_ok = true;
                // Marked before the answer: the handler may be done with it before this
                // thread runs again.
                ready_.store(true, std::memory_order_release);
                if (::write(pty_.master(), "OK", 2) != 2) return;
            }
        }
    }
    const pty_pair& pty_;
    int stop_[2] = {-1, -1};
    std::atomic<bool> ready_{false};
    std::thread thread_;
};

class PortsPty : public ::testing::Test {
  protected:
    void SetUp() override {
        while (key_pending()) key_get();
        set_message_sink([this](int, std::string_view text) { messages_.emplace_back(text); });
    }
    void TearDown() override {
        ports_close();
        set_message_sink(nullptr);
        while (key_pending()) key_get();
    }
    // Polls as the timer would, each pass after the port has something, until `count` keys
    // wait in the ring or a generous limit passed.
    std::vector<std::uint16_t> keys_after_polls(std::size_t count) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<std::uint16_t> keys;
        while (keys.size() < count && std::chrono::steady_clock::now() < limit) {
            ports_wait_input(200);
            ports_poll();
            while (key_pending()) keys.push_back(key_get_code());
        }
        return keys;
    }
    std::vector<std::string> messages_;
};

TEST_F(PortsPty, HandshakeThenCodesBecomeKeys) {
    pty_pair pty;
    ASSERT_FALSE(pty.slave_path().empty());
    const lines_t lines = {
        {"SerialDevice", "COM2," + pty.slave_path()},
        {"HandlerCfg", "UIR,COM2,9600,3"},
        {"SerialFunc", "a1a2a3,4800"},  // up
        {"SerialFunc", "b1b2b3,5000"},  // down
        {"SerialFunc", "c1c2c3,011B"},  // ESC
    };
    ASSERT_EQ(ports_configure(1, lines), 1u);
    fake_receiver receiver(pty);
    ASSERT_EQ(ports_init(key_push_code), 1u) << (messages_.empty() ? "" : messages_.back());
    EXPECT_TRUE(receiver.ready());
    EXPECT_TRUE(messages_.empty());
    // Two codes, then one that lost its last byte, then two more.
    pty.send({0xa1, 0xa2, 0xa3, 0xb1, 0xb2, 0xb3, 0xa1, 0xa2, 0xc1, 0xc2, 0xc3, 0xb1, 0xb2, 0xb3});
    const std::vector<std::uint16_t> want = {0x4800, 0x5000, 0x011B, 0x5000};
    EXPECT_EQ(keys_after_polls(want.size()), want);
}

TEST_F(PortsPty, SilentReceiverLeavesTheHandlerDown) {
    pty_pair pty;
    ASSERT_FALSE(pty.slave_path().empty());
    const lines_t lines = {{"SerialDevice", "COM3," + pty.slave_path()},
                           {"HandlerCfg", "UIR,COM3,9600,3"},
                           {"SerialFunc", "a1a2a3,4800"}};
    ASSERT_EQ(ports_configure(1, lines), 1u);
    EXPECT_EQ(ports_init(key_push_code), 0u);
    EXPECT_EQ(messages_,
              std::vector<std::string>{"Warning: Couldn't initialize port control (UIR on COM3)!"});
}

TEST_F(PortsPty, BuiltinHandlerRefusesParallelPorts) {
    ASSERT_EQ(ports_configure(1, lines_t{{"HandlerCfg", "UIR,LPT1,9600"}}), 1u);
    EXPECT_EQ(ports_init(key_push_code), 0u);
    EXPECT_EQ(messages_,
              std::vector<std::string>{"Warning: Couldn't initialize port control (UIR on LPT1)!"});
}

TEST_F(PortsPty, NothingConfiguredIsSaid) {
    EXPECT_EQ(ports_configure(1, lines_t{{"SerialFunc", "a1a2a3a4a5a6,4800"}}), 0u);
    EXPECT_EQ(messages_, std::vector<std::string>{"Warning: no serial-handler is configured!"});
    messages_.clear();
    EXPECT_EQ(ports_configure(0, lines_t{{"HandlerCfg", "UIR,COM1,9600"}}), 0u);
    EXPECT_TRUE(messages_.empty());
}

// A plug-in handler on a parallel port: the example sends its functions' keys, one a poll.
TEST_F(PortsPty, PluginHandlerOnAParallelPort) {
    char tmpl[] = "/tmp/korvane-porthandler-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string lib = dir + "/replay_port.so";
    ASSERT_TRUE(test::run_ok("cp '" + test::kExamplePlugins + "replay_port.so' '" + lib + "'"));
    ASSERT_EQ(::chmod(lib.c_str(), 0755), 0);
    ::setenv("KORVANE_PLUGIN_DIR", dir.c_str(), 1);
    plugin_unload_all();
    const lines_t lines = {{"HandlerCfg", "replay,LPT2,0,2"},
                           {"SerialFunc", "0102,4800"},
                           {"SerialFunc", "0304,5000"}};
    ASSERT_EQ(ports_configure(1, lines), 1u);
    ASSERT_EQ(ports_init(key_push_code), 1u);
    std::vector<std::uint16_t> keys;
    for (int i = 0; i < 3; ++i) {
        ports_poll();
        while (key_pending()) keys.push_back(key_get_code());
    }
    EXPECT_EQ(keys, (std::vector<std::uint16_t>{0x4800, 0x5000}));
    ports_close();
    plugin_unload_all();
    ::unsetenv("KORVANE_PLUGIN_DIR");
    test::run_ok("rm -rf '" + dir + "'");
}

}  // namespace
}  // namespace korvane
