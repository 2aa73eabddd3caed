// Tests hold whatever the environment of the shell that starts them: each test process has a
// home of its own, and a child's variables replace the inherited ones of the same name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/child.h"

namespace korvane::test {
namespace {

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Run by the test below in a child process; prints the homes this process sees.
TEST(TestHome, PrintsItsHomesWhenAsked) {
    if (env_or_empty("KORVANE_TEST_PRINT_HOMES").empty()) GTEST_SKIP() << "run by the test below";
    for (const char* n : {"HOME", "KORVANE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                          "XDG_RUNTIME_DIR", "XDG_MUSIC_DIR"})
        std::printf("%s=[%s]\n", n, env_or_empty(n).c_str());
}

TEST(TestHome, AnOuterHomeNeverReachesATestOrItsChildren) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    // The shell that started the tests had homes of its own user.
    Child c = Child::start({self, "--gtest_filter=TestHome.PrintsItsHomesWhenAsked"},
                           {"KORVANE_TEST_PRINT_HOMES=1", "HOME=/outer/home",
                            "KORVANE_HOME=/outer/korvane", "XDG_CONFIG_HOME=/outer/config",
                            "XDG_DATA_HOME=/outer/data", "XDG_RUNTIME_DIR=/outer/run",
                            "XDG_MUSIC_DIR=/outer/music"});
    const ChildResult r = c.wait(std::chrono::seconds(30));
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output.find("/outer"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("KORVANE_HOME=[]"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("XDG_MUSIC_DIR=[]"), std::string::npos) << r.output;
    for (const char* n : {"HOME=[/tmp/korvane-test-home-", "XDG_CONFIG_HOME=[/tmp/korvane-test-home-",
                          "XDG_RUNTIME_DIR=[/tmp/korvane-test-home-"})
        EXPECT_NE(r.output.find(n), std::string::npos) << n << "\n" << r.output;
}

TEST(TestHome, AChildsVariableReplacesTheInheritedOne) {
    ::setenv("KORVANE_TEST_PROBE", "inherited", 1);
    Child c = Child::start({"/usr/bin/env"}, {"KORVANE_TEST_PROBE=given", "KORVANE_TEST_NEW=1"});
    const ChildResult r = c.wait(std::chrono::seconds(10));
    ::unsetenv("KORVANE_TEST_PROBE");
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_NE(r.output.find("KORVANE_TEST_PROBE=given\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("inherited"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("KORVANE_TEST_NEW=1\n"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace korvane::test
