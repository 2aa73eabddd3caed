// A paused player on a terminal sleeps: its threads wait for a key, a timer or a wake, not in
// short naps, without the full screen and with it (whose display draws only when what it shows
// changes). Counted as the context switches of all its threads (from /proc/PID/task/*/status)
// over two seconds: a count of events with a wide margin, not a timing. The full screen still
// shows the player, shows a timed message at a key and clears it when its time is up; a key
// still wakes it at once, and ESC quits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "display/tmux_pane.h"
#include "support/child.h"

namespace {

namespace fs = std::filesystem;
using korvane::test::eventually;
using korvane::test::holds_open;
using korvane::test::read_text_file;
using korvane::test::run_command;
using korvane::test::TmuxPane;

// The switches of every thread of the process, by thread id.
std::map<std::string, long long> switches(pid_t pid) {
    std::map<std::string, long long> out;
    std::error_code ec;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream f(t.path() / "status");
        long long sum = 0;
        for (std::string line; std::getline(f, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                sum += std::stoll(line.substr(line.find(':') + 1));
        out[t.path().filename().string()] = sum;
    }
    return out;
}

// Threads that started in between count from 0; those that ended are gone from both.
long long switches_between(const std::map<std::string, long long>& before,
                           const std::map<std::string, long long>& after) {
    long long n = 0;
    for (const auto& [tid, count] : after) {
        const auto it = before.find(tid);
        n += count - (it == before.end() ? 0 : it->second);
    }
    return n;
}

// Far above what a sleeping player needs (a wake-up a second or so), far below the ticking of
// threads that nap 7 or 20 ms (some 400 in two seconds).
constexpr long long kMostSwitches = 50;
constexpr auto kWindow = std::chrono::seconds(2);

struct idle_case {
    const char* name;
    const char* display_option;  // before the other options; empty for the full screen
    // What the pane shows once the player is up (empty: nothing to look for).
    const char* shown;
    // A key that shows a timed message (empty: none), and the message: the sleeping screen
    // shows it at once and clears it on its own when its time is up.
    const char* message_key;
    const char* message;
};

void PrintTo(const idle_case& c, std::ostream* os) {
    *os << c.name;
}

class IdleWakeups : public ::testing::TestWithParam<idle_case> {};

TEST_P(IdleWakeups, APausedPlayerOnATerminalSleepsUntilAKey) {
    const idle_case& c = GetParam();
    if (run_command("command -v sox").empty()) GTEST_SKIP() << "sox makes the song";
    char tmpl[] = "/tmp/korvane-idle-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    run_command("sox -n -r 44100 -c 2 -b 16 '" + dir + "/song.flac' synth 30 sine 440 vol 0.3");
    {
        // Paused at the start of the song (-ppa) into the silent output; the pane's shell
        // starts the player, so the player is its child.
        std::ofstream f(dir + "/pane.sh");
        f << "cd '" << dir << "'\n"
          << "echo $$ > pid\n"
          << "KORVANE_HOME='" << dir << "' XDG_CONFIG_HOME='" << dir << "/xdg' " << KORVANE_BINARY
          << " " << c.display_option << " -scs NUL -ppa song.flac\n"
          << "echo \"exit $?\"\n"
          << "sleep 60\n";
    }
    {
        TmuxPane pane(dir);
        if (!pane.start(dir + "/pane.sh", 80, 25)) GTEST_SKIP() << "tmux cannot start";
        ASSERT_TRUE(eventually([&] { return !read_text_file(dir + "/pid").empty(); }));
        pid_t shell = 0;
        std::ifstream(dir + "/pid") >> shell;
        ASSERT_GT(shell, 0);
        // The player is the shell's child.
        pid_t pid = 0;
        ASSERT_TRUE(eventually([&] {
            const std::string out =
                run_command("pgrep -P " + std::to_string(shell) + " -x korvane");
            pid = static_cast<pid_t>(std::atol(out.c_str()));
            return pid > 0;
        }));
        const auto shows = [](const char* text) {
            return [text](const std::vector<std::string>& l) {
                for (const std::string& s : l)
                    if (s.find(text) != std::string::npos) return true;
                return false;
            };
        };
        ASSERT_TRUE(eventually([&] { return holds_open(pid, dir + "/song.flac"); }))
            << "the song never opened\n"
            << pane.capture();
        if (*c.shown) {
            ASSERT_TRUE(pane.wait(shows(c.shown))) << pane.capture();
        }
        const auto before = switches(pid);
        std::this_thread::sleep_for(kWindow);
        const auto after = switches(pid);
        ASSERT_FALSE(after.empty()) << "the player ended\n" << pane.capture();
        const long long n = switches_between(before, after);
        EXPECT_LT(n, kMostSwitches) << "context switches of the paused player in two seconds\n"
                                    << pane.capture();
        if (*c.shown) {
            // Asleep, still on the screen.
            const std::string screen = pane.capture();
            EXPECT_NE(screen.find(c.shown), std::string::npos) << screen;
        }
        if (*c.message_key) {
            pane.send_keys(c.message_key);
            EXPECT_TRUE(pane.wait(shows(c.message))) << pane.capture();
            const auto gone = shows(c.message);
            EXPECT_TRUE(
                pane.wait([&](const std::vector<std::string>& l) { return !gone(l); }, 15000))
                << pane.capture();
        }
        // Asleep, not deaf: ESC quits.
        pane.send_keys("Escape");
        EXPECT_TRUE(pane.wait([](const std::vector<std::string>& l) {
            for (const std::string& s : l)
                if (s.rfind("exit ", 0) == 0) return true;
            return false;
        })) << pane.capture();
    }
    run_command("rm -rf '" + dir + "'");
}

INSTANTIATE_TEST_SUITE_P(
    Displays, IdleWakeups,
    ::testing::Values(idle_case{"Plain", "-f0", "", "", ""},
                      idle_case{"FullScreen", "", "song", "M-.", "Soundcard output volume"}),
    [](const ::testing::TestParamInfo<idle_case>& i) { return std::string(i.param.name); });

}  // namespace
