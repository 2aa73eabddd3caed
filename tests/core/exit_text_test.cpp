// The exit table's text of a run that cannot go on reaches the user in every display mode: on
// standard error always, and on standard output too where the display mode prints console
// lines, but only once when both lead to the same place.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace korvane {
namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ExitText : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/korvane-exit-text-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ + "/home");
        std::filesystem::create_directories(dir_ + "/empty");
        const std::string make = "sox -n -r 44100 -c 2 '" + dir_ + "/a.wav' synth 0.2 sine 440";
        if (std::system(make.c_str()) != 0) GTEST_SKIP() << "sox is missing";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Runs the player in the test's folder; standard output and error go to the files out and
    // err, or both to out when `joined`. Returns the exit code.
    int run(const std::string& args, bool joined = false) {
        const std::string cmd = "cd '" + dir_ + "' && KORVANE_HOME='" + dir_ +
                                "/home' timeout 30 '" KORVANE_BINARY "' " + args +
                                " </dev/null >out " + (joined ? "2>&1" : "2>err");
        const int st = std::system(cmd.c_str());
        out_ = slurp(dir_ + "/out");
        err_ = slurp(dir_ + "/err");
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::string dir_, out_, err_;
};

TEST_F(ExitText, AFatalEndSaysWhyInEveryDisplayMode) {
    struct fatal_case {
        const char* args;
        int code;
        const char* text;
        bool on_stdout;  // the display mode prints console lines
    };
    const fatal_case cases[] = {
        {"-f0 -scs NUL 'empty/*.mp3'", 11, "No file(s) found (empty playlist)!", false},
        {"-f0 -scs NOSUCH a.wav", 8, "Soundcard init failed!", false},
        {"-f0 -o a.wav missing/out.wav", 12, "Can't open/write output file!", false},
        {"-f1 -scs NUL empty", 11, "No file(s) found (empty playlist)!", true},
        {"-f1 -scs NOSUCH a.wav", 8, "Soundcard init failed!", true},
    };
    for (const fatal_case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(c.args), c.code);
        EXPECT_EQ(count_of(err_, c.text), 1u) << err_;
        EXPECT_EQ(count_of(out_, c.text), c.on_stdout ? 1u : 0u) << out_;
    }
}

TEST_F(ExitText, OneTerminalForBothGetsTheTextOnce) {
    EXPECT_EQ(run("-f1 -scs NUL empty", true), 11);
    EXPECT_EQ(count_of(out_, "No file(s) found (empty playlist)!"), 1u) << out_;
}

}  // namespace
}  // namespace korvane
