// The built program with plug-ins: the dlls option lists them and ends with code 15, and the
// example output plays a song into a file of its own format that sox reads back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/child.h"
#include "support/plugin_files.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

using test::file_bytes;
using test::run_ok;
const std::string& kExamples = test::kExamplePlugins;
const std::string& kRefused = test::kRefusedPlugins;

class PluginProgram : public ::testing::Test {
  protected:
    // Each test gets its own tree. mkdtemp rewrites the X's in place, so the template has to be a
    // writable array rather than a string literal. The default ini goes into home/, the directory
    // that korvane() passes to the program as KORVANE_HOME.
    void SetUp() override {
        char tmpl[] = "/tmp/korvane-plugrun-XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::create_directories(dir_ + "/plugins");
        fs::create_directories(dir_ + "/home");
        std::ofstream(dir_ + "/home/KORVANE.INI") << ini_default_text();
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Copies a module into the plug-in directory under a name the test picks. A failed ASSERT in
    // here returns from add() only; the calling test is marked failed but goes on.
    void add(const std::string& from, const std::string& as) {
        const std::string to = dir_ + "/plugins/" + as;
        fs::copy_file(from, to);
        ASSERT_EQ(::chmod(to.c_str(), 0755), 0);
    }
    test::ChildResult korvane(const std::vector<std::string>& args) {
        // sh -c takes the first word after the script as $0 and the others as $@, so the shell
        // changes into dir_ and then becomes the program. No path needs quoting, and because exec
        // keeps the pid, the kill after the time limit reaches the program itself.
        std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir_,
                                         KORVANE_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        test::Child c = test::Child::start(
            argv, {"KORVANE_HOME=" + dir_ + "/home", "XDG_CONFIG_HOME=" + dir_ + "/xdg",
                   "KORVANE_PLUGIN_DIR=" + dir_ + "/plugins"});
        return c.wait(std::chrono::seconds(120));
    }
    std::string dir_;
};

TEST_F(PluginProgram, DllsListsTheModulesAndEndsWith15) {
    add(kExamples + "au_output.so", "au_output.so");
    add(kExamples + "replay_port.so", "replay_port.so");
    // The files are copied in another order than the one expected below, which is by name:
    // au_output, no_entry, replay_port, wrong_version.
    add(kRefused + "refused_1.so", "wrong_version.so");
    add(kRefused + "refused_2.so", "no_entry.so");
    const test::ChildResult r = korvane({"-dlls"});
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.code, 15) << r.output;
    const std::string p = dir_ + "/plugins/";
    // One unbroken string is searched for, so the order is checked too, and no_entry.so must be
    // followed directly by the next path, without a module line. Other text before or after the
    // block is accepted.
    const std::string want = p + "au_output.so\n" +
                             "  module: type:0800 (audio output  )  sname:AUFILE    sver:0160 \n" +
                             p + "no_entry.so\n" + p + "replay_port.so\n" +
                             "  module: type:0140 (serialhandler )  sname:REPLAY    sver:0153 \n" +
                             p + "wrong_version.so\n";
    EXPECT_NE(r.output.find(want), std::string::npos) << r.output;
}

TEST_F(PluginProgram, DllsWithoutModulesSaysSo) {
    // The directory is not empty here: a refused file alone must still count as no module.
    add(kRefused + "refused_3.so", "too_many.so");
    const test::ChildResult r = korvane({"-dlls"});
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.code, 15);
    EXPECT_NE(r.output.find("No DLLs found (in the directory of korvane.exe)!"), std::string::npos)
        << r.output;
}

TEST_F(PluginProgram, ExampleOutputPlaysASongIntoItsFile) {
    if (!run_ok("command -v sox >/dev/null 2>&1")) GTEST_SKIP() << "sox missing";
    add(kExamples + "au_output.so", "au_output.so");
    const std::string song = dir_ + "/song.wav";
    // Each channel has a tone of its own, so swapped or mixed channels would change the bytes. 1.2
    // s at 44100 Hz is 52920 frames, or 211680 bytes as 16-bit stereo.
    ASSERT_TRUE(run_ok("sox -n -r 44100 -c 2 -b 16 '" + song +
                       "' synth 1.2 sine 440 sine 660 gain -3 2>/dev/null"));
    // The output is chosen by the sname that the listing shows for this module.
    const test::ChildResult r = korvane({"-f0", "-scs", "AUFILE", "-xel", song});
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.code, 116) << r.output;
    // The program was started inside dir_, and its file is expected in that working directory.
    const std::string au = dir_ + "/KORVANE.AU";
    ASSERT_TRUE(fs::exists(au)) << r.output;
    // The samples sox reads back from the module's file are the song's own.
    ASSERT_TRUE(
        run_ok("sox '" + au + "' -t raw -e signed -b 16 -L '" + dir_ + "/got.raw' 2>/dev/null"));
    ASSERT_TRUE(
        run_ok("sox '" + song + "' -t raw -e signed -b 16 -L '" + dir_ + "/want.raw' 2>/dev/null"));
    const auto got = file_bytes(dir_ + "/got.raw");
    const auto want = file_bytes(dir_ + "/want.raw");
    // A difference in size fails separately, which tells a cut-off file from altered samples.
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

}  // namespace
}  // namespace korvane
