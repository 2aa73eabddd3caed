// Threads carry names that ps, top and debuggers show; a name too long for the system is cut,
// never refused.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/thread.h"

namespace korvane {
namespace {

std::string name_seen_by_the_system() {
    const long tid = ::syscall(SYS_gettid);
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

TEST(ThreadName, TheSystemShowsTheNameAndCutsALongOneAt15Bytes) {
    struct row {
        const char* given;
        const char* shown;
    };
    for (const row r :
         {row{"kv-sound", "kv-sound"}, row{"kv-scheduler-and-more", "kv-scheduler-an"}}) {
        std::string shown;
        std::thread t([&] {
            platform::name_current_thread(r.given);
            shown = name_seen_by_the_system();
        });
        t.join();
        EXPECT_EQ(shown, r.shown) << r.given;
    }
}

}  // namespace
}  // namespace korvane
