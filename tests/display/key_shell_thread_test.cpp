// The command shell runs on a thread of its own while the timer processing goes on: the
// display is frozen and the keys are left to the shell until it ends, then everything comes
// back, also when the shell could not start. The system actions are a fake: nothing runs.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/key_table.h"
#include "config/settings.h"
#include "core/main_state.h"
#include "sched/messages.h"
#include "sched/timer.h"
#include "display/console.h"
#include "display/key_dispatch.h"
#include "platform/system_actions.h"
#include "playlist/playlist.h"

namespace korvane {
namespace {

class HeldShell final : public platform::SystemActions {
  public:
    int power_off() override {
        ++power_offs;
        return 0;
    }
    int run_shell(std::string_view command) override {
        std::unique_lock lk(m_);
        commands_.emplace_back(command);
        started_ = true;
        cv_.notify_all();
        cv_.wait(lk, [this] { return released_; });
        return result_;
    }
    void wait_started() {
        std::unique_lock lk(m_);
        cv_.wait(lk, [this] { return started_; });
    }
    void release(int result) {
        std::lock_guard lk(m_);
        result_ = result;
        released_ = true;
        cv_.notify_all();
    }
    std::vector<std::string> commands() {
        std::lock_guard lk(m_);
        return commands_;
    }
    std::atomic<int> power_offs{0};

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool started_ = false;
    bool released_ = false;
    int result_ = 0;
    std::vector<std::string> commands_;
};

class KeyShell : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_command_ = cfg::ShellCommand;
        key_table_reset();
        keyboard_reset();
        while (key_pending()) key_get();
        platform::set_system_actions(&actions_);
        set_message_sink([this](int, std::string_view text) {
            std::lock_guard lk(m_);
            messages_.emplace_back(text);
        });
        ms_ = std::make_unique<main_state>();
        main_state_wire(*ms_, cf_, nullptr);
        ASSERT_EQ(sides_create(*ms_), 0);
        runtime_flags.store(0);
        take_refresh_requests();
    }
    void TearDown() override {
        key_shell_finish();
        platform::set_system_actions(nullptr);
        set_message_sink({});
        cfg::ShellCommand = saved_command_;
        runtime_flags.store(0);
        while (key_pending()) key_get();
        keyboard_reset();
    }
    bool frozen() const { return runtime_flags.load() & RT_DISPLAY_FROZEN; }
    bool saw(std::string_view text) {
        std::lock_guard lk(m_);
        for (const std::string& m : messages_)
            if (m.find(text) != std::string::npos) return true;
        return false;
    }

    HeldShell actions_;
    std::string saved_command_;
    std::mutex m_;
    std::vector<std::string> messages_;
    crossfade_settings cf_;
    std::unique_ptr<main_state> ms_;
};

TEST_F(KeyShell, TheShellHasTheTerminalUntilItEnds) {
    struct shell_case {
        const char* command;
        int result;  // what the shell gives back; -1: it could not start
        bool complaint;
    } cases[] = {
        {"", 0, false},               // the user's shell
        {"ls -l | wc -l", 3, false},  // the x option's text, a failing command
        {"", -1, true},               // no shell at all
    };
    for (const shell_case& c : cases) {
        SCOPED_TRACE(c.command);
        cfg::ShellCommand = c.command;
        HeldShell local;
        platform::set_system_actions(&local);
        {
            std::lock_guard lk(m_);
            messages_.clear();
        }
        take_refresh_requests();
        // the key typed after the shell key in the same burst is the shell's too
        key_push_code(key_code_of("KeyDosShell"));
        key_push_code(key_code_of("KeyTimeMode1"));
        const std::int32_t mode = get(cfg::TimeMode);
        key_poll(*ms_);
        local.wait_started();
        EXPECT_TRUE(key_shell_running());
        EXPECT_TRUE(frozen());
        // keys belong to the shell now: the poll leaves them alone, however often it runs
        for (int i = 0; i < 20; ++i) key_poll(*ms_);
        EXPECT_EQ(get(cfg::TimeMode), mode);
        EXPECT_TRUE(key_pending());
        // a second shell key while one runs starts nothing
        EXPECT_EQ(key_shell_start(*ms_), -1);
        local.release(c.result);
        while (key_shell_running()) std::this_thread::yield();
        key_poll(*ms_);  // gives the terminal back and then takes the waiting key
        EXPECT_FALSE(key_shell_running());
        EXPECT_FALSE(frozen());
        EXPECT_EQ(take_refresh_requests() & REFRESH_ALL, REFRESH_ALL);
        EXPECT_EQ(get(cfg::TimeMode), (mode + 1) & 3);
        ASSERT_EQ(local.commands().size(), 1u);
        EXPECT_EQ(local.commands()[0], c.command);
        EXPECT_EQ(saw("The command shell could not be started"), c.complaint);
        EXPECT_EQ(local.power_offs.load(), 0);
        platform::set_system_actions(&actions_);
    }
}

}  // namespace
}  // namespace korvane
