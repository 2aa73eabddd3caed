// The player in a child process, ended by each signal of the exit table.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "config/config.h"
#include "support/child.h"

namespace korvane {
namespace {

const std::string kHelper = std::string(KORVANE_TEST_HELPERS) + "/player_helper";

// A home of its own for one run of the player: the default KORVANE.INI with some values set.
class Home {
  public:
    using values = std::vector<std::pair<std::string, std::string>>;
    explicit Home(const values& v) {
        char tmpl[] = "/tmp/korvane-home-XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::string text(ini_default_text());
        for (const auto& [key, value] : v) {
            // The leading newline ties the match to the start of a line, so a key is not found
            // inside a longer one. The search for the end of the value starts past the newline,
            // the key and the "=": for SoundcardName, 13 letters, that is at + 15. It stops at a
            // blank, a semicolon or a line end, so a remark after the value stays in the text.
            const auto at = text.find("\n" + key + "=");
            const auto end = text.find_first_of(" ;\r\n", at + key.size() + 2);
            if (at == std::string::npos) {
                text += key + "=" + value + "\n";
            } else {
                // Starting at at + 1 keeps the newline that the search matched. For a value that
                // runs to the end of the text, end is npos and replace cuts the length to what is
                // there.
                text.replace(at + 1, end - at - 1, key + "=" + value);
            }
        }
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a child can read it.
        std::ofstream(ini()) << text;
    }
    // Takes everything the child left in the directory with it, so a Home has to outlive its
    // child; the tests declare it first for that.
    ~Home() { std::filesystem::remove_all(dir_); }
    std::string ini() const { return dir_ + "/KORVANE.INI"; }
    const std::string& dir() const { return dir_; }
    std::vector<std::string> env() const {
        return {"KORVANE_HOME=" + dir_, "XDG_CONFIG_HOME=" + dir_ + "/xdg"};
    }
    // Tells a rewritten file from an untouched one even when the text is the same, which comparing
    // contents could not. Returns 0 when the file can't be read by stat.
    ino_t inode() const {
        struct stat st {};
        return ::stat(ini().c_str(), &st) == 0 ? st.st_ino : 0;
    }

  private:
    std::string dir_;
};

// The first list is taken by value, so the caller's own list stays as it was.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct SignalCase {
    int signo;
    int exit_code;  // -1: 16 + percentage (a normal quit)
    const char* message;
};
// Whether the configuration was written back: a save renames a new file over the old one.

class SignalExit : public ::testing::TestWithParam<SignalCase> {};

// Starts the player, waits for its ready file, sends the signal and then checks exit code, output
// and whether the INI file was replaced. The inode is read before the start, since the child may
// replace the file at any time after that.
TEST_P(SignalExit, EndsWithTheTableRow) {
    const SignalCase c = GetParam();
    Home home(Home::values{{"SoundcardName", "REC"}});
    const ino_t before = home.inode();
    // Lies in the fresh home, so a file from an earlier case can't pass for this run's.
    const std::string ready = home.dir() + "/playing";
    test::Child child =
        // A volume of its own, so that a normal quit has a change of the user's to save.
        test::Child::start({kHelper, "-xel", "-sv", "55", "song1_100000.syn"},
                           with(home.env(), {"KV_PACE_MS=2", "KV_READY_FILE=" + ready}));
    ASSERT_TRUE(child.running());
    // Wait until the song plays (the output has been written to), at most 20 s.
    for (int i = 0; i < 2000 && !std::filesystem::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Without this stop the signal could reach a player that is still starting, and the checks
    // below would judge the wrong state.
    ASSERT_TRUE(std::filesystem::exists(ready)) << "the song never started";
    kill(child.pid(), c.signo);
    const test::ChildResult r = child.wait(std::chrono::seconds(20));
    ASSERT_TRUE(r.exited) << "signal " << c.signo << " output: " << r.output;
    const bool saved = home.inode() != before;
    // A normal quit has no fixed code, as it depends on how far the playing got: 0 % gives 16 and
    // 100 % gives 116, hence a range.
    if (c.exit_code < 0) {
        EXPECT_GE(r.code, 16) << r.output;
        EXPECT_LE(r.code, 116);
        EXPECT_EQ(r.output.find("song1_100000.syn"), std::string::npos) << r.output;
        EXPECT_TRUE(saved) << "a normal quit writes the settings back";
    } else {
        EXPECT_FALSE(saved) << "nothing is saved for exit codes below 16";
        EXPECT_EQ(r.code, c.exit_code) << r.output;
        // The playing entry's name, then the table's message.
        const auto name = r.output.find("song1_100000.syn\n");
        const auto msg = r.output.find(std::string(c.message) + "\n");
        ASSERT_NE(name, std::string::npos) << r.output;
        ASSERT_NE(msg, std::string::npos) << r.output;
        EXPECT_LT(name, msg);
    }
}

// The names come from the signal, not the exit code, so SIGSEGV and SIGBUS stay distinct although
// both expect 5. The empty messages of the first two rows are never looked up.
INSTANTIATE_TEST_SUITE_P(
    Table, SignalExit,
    ::testing::Values(SignalCase{SIGINT, -1, ""}, SignalCase{SIGHUP, -1, ""},
                      SignalCase{SIGTERM, 6, "Request for program termination"},
                      SignalCase{SIGQUIT, 7, "Interrupted by CTRL-BREAK"},
                      SignalCase{SIGABRT, 1, "Abnormal termination"},
                      SignalCase{SIGILL, 3, "Illegal operation"},
                      SignalCase{SIGFPE, 2, "Floating point error"},
                      SignalCase{SIGSEGV, 5, "Invalid access to storage"},
                      SignalCase{SIGBUS, 5, "Invalid access to storage"}),
    [](const auto& info) { return std::string("SIG") + sigabbrev_np(info.param.signo); });

// 116 is 16 + 100, the code of a completed run, expected alike for each of the three Intsoundcfg
// values. Each pass gets a new Home, so no settings carry over.
TEST(PlayerProcess, PlaySongCountOneEndsWith116) {
    for (const char* mode : {"0", "1", "3"}) {
        Home home({{"SoundcardName", "REC"}, {"Intsoundcfg", mode}, {"PlaySongCount", "1"}});
        test::Child child =
            test::Child::start({kHelper, "song1_20.syn", "song2_20.syn"}, home.env());
        const test::ChildResult r = child.wait(std::chrono::seconds(20));
        ASSERT_TRUE(r.exited) << mode;
        EXPECT_EQ(r.code, 116) << "Intsoundcfg " << mode << ": " << r.output;
    }
}

// The code 11 lies below the 16 where percentages begin, so it can't be mistaken for a run that
// played 0 %.
TEST(PlayerProcess, NoPlayableFileEndsWith11) {
    Home home(Home::values{{"SoundcardName", "REC"}});
    test::Child child = test::Child::start({kHelper, "nothing.xyz"}, home.env());
    const test::ChildResult r = child.wait(std::chrono::seconds(20));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, 11);
    EXPECT_NE(r.output.find("No file(s) found (empty playlist)!"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace korvane
