// Files that cannot be played, in the real player: each is reported on the status line and
// passed over for the next entry, and a run with nothing playable ends instead of waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/child.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

class Workdir {
  public:
    Workdir() {
        char tmpl[] = "/tmp/korvane-unplayable-XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::create_directories(dir_ + "/home");
        std::ofstream(dir_ + "/home/KORVANE.INI") << ini_default_text();
    }
    ~Workdir() {
        std::error_code ec;
        fs::permissions(dir_ + "/locked.mp3", fs::perms::owner_all, ec);
        fs::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // The plain console form (-ff) prints the status lines; a run that hangs is killed.
    test::ChildResult korvane(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {
            "/bin/sh", "-c", "cd \"$0\" && exec \"$@\" </dev/null", dir_, KORVANE_BINARY, "-ff",
            "-scs",    "NUL"};
        argv.insert(argv.end(), args.begin(), args.end());
        test::Child c = test::Child::start(
            argv, {"KORVANE_HOME=" + dir_ + "/home", "XDG_CONFIG_HOME=" + dir_ + "/xdg"});
        return c.wait(std::chrono::seconds(30));
    }

  private:
    std::string dir_;
};

TEST(UnplayableFiles, AreReportedAndPassedOver) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sox here";
    Workdir w;
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + w.path("good.wav") +
                           "' synth 0.5 sine 440 vol 0.3")
                              .c_str()),
              0);
    std::ofstream(w.path("zero.mp3")).close();
    {
        std::mt19937 gen(1234);
        std::ofstream out(w.path("random.mp3"), std::ios::binary);
        for (int i = 0; i < 100000; ++i) out.put(static_cast<char>(gen() & 0xFF));
    }
    std::ofstream(w.path("text.m4a")) << "This is a text file, not a song.\n";
    std::ofstream(w.path("list.m3u")) << "gone.flac\n";
    std::ofstream(w.path("locked.mp3")) << "ID3";
    fs::permissions(w.path("locked.mp3"), fs::perms::none);
    // The superuser reads any file: the case says nothing then.
    const int probe = ::open(w.path("locked.mp3").c_str(), O_RDONLY);
    const bool locked_works = probe < 0;
    if (probe >= 0) ::close(probe);
    struct Case {
        const char* label;
        const char* arg;   // what the command line names
        const char* name;  // the file the message names
    };
    const std::vector<Case> cases = {
        {"zero bytes", "zero.mp3", "zero.mp3"},
        {"random bytes", "random.mp3", "random.mp3"},
        {"a text file named .m4a", "text.m4a", "text.m4a"},
        {"a missing file", "missing.mp3", "missing.mp3"},
        {"a missing entry of a list", "list.m3u", "gone.flac"},
        {"no read permission", "locked.mp3", "locked.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (std::string(c.arg) == "locked.mp3" && !locked_works) continue;
        const std::string message = std::string("Couldn't play file: ") + c.name;
        // Alone: nothing can be played, so the run ends normally, with nothing played.
        auto r = w.korvane({c.arg});
        ASSERT_TRUE(r.exited) << "the player waited with nothing to play: " << r.output;
        EXPECT_EQ(r.code, 16) << r.output;
        EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Checking next file ( 1/1)"), std::string::npos) << r.output;
        // Before a good song: that one plays to its end.
        r = w.korvane({"-xel", c.arg, "good.wav"});
        ASSERT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.code, 116) << r.output;
        EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
    }
}

}  // namespace
}  // namespace korvane
