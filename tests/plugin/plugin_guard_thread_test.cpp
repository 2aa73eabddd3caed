// A library is unloaded only once no thread runs inside it: a release on one thread while a
// call runs on another leaves the library loaded until the call's guard goes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "plugin/plugin.h"
#include "support/plugin_files.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Checks the unload order across two threads with a real library in a temporary directory. The
// caller thread takes a guard and waits inside it, the main thread releases the module meanwhile,
// and only then may the caller go on to use the operations table. Two flags under one mutex force
// this order, so the result does not depend on timing.
TEST(PluginGuardThreads, ReleaseDuringACallUnloadsAfterIt) {
    char tmpl[] = "/tmp/korvane-plugguard-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string lib = dir + "/au_parser.so";
    fs::copy_file(test::kExamplePlugins + "au_parser.so", lib);
    ASSERT_EQ(::chmod(lib.c_str(), 0755), 0);
    ::setenv("KORVANE_PLUGIN_DIR", dir.c_str(), 1);
    plugin_unload_all();
    plugin_module* m = plugin_find(KORVANE_MODULE_INFILE_PARSER, 0, "AUREAD");
    ASSERT_NE(m, nullptr);

    std::mutex mu;
    std::condition_variable cv;
    bool inside = false, released = false, loaded_during_call = false;
    std::string extensions;
    std::thread caller([&] {
        const plugin_call_guard guard(*m);
        {
            std::unique_lock lock(mu);
            inside = true;
            cv.notify_all();
            cv.wait(lock, [&] { return released; });
        }
        loaded_during_call = plugin_dll_loaded(*m);
        // Copied into a string of the test's own, because the library's text is gone once the
        // guard ends.
        extensions = static_cast<const korvane_parser_ops*>(guard.ops())->extensions;
    });
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return inside; });
    }
    // False means that the unload is put off while the guard is held.
    EXPECT_FALSE(plugin_release(*m));
    {
        const std::lock_guard lock(mu);
        released = true;
    }
    cv.notify_all();
    // The join makes the caller's unlocked writes visible here and ensures its guard has ended.
    caller.join();
    EXPECT_TRUE(loaded_during_call);
    EXPECT_EQ(extensions, "AU,SND");
    EXPECT_FALSE(plugin_dll_loaded(*m));
    plugin_unload_all();
    ::unsetenv("KORVANE_PLUGIN_DIR");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace korvane
