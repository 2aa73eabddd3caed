// The plug-in loader on real libraries built with the tree: the example modules, and libraries
// it must refuse (wrong version, no entry, too many modules) or mark (old interface version,
// unknown kind). Each test copies the libraries it needs into a directory of its own and
// points the loader there.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plugin/plugin.h"
#include "support/plugin_files.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

using test::file_bytes;
using test::run_ok;
const std::string& kExamples = test::kExamplePlugins;
const std::string& kRefused = test::kRefusedPlugins;

class PluginDir : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/korvane-plugins-XXXXXX";
        dir_ = mkdtemp(tmpl);
        ::setenv("KORVANE_PLUGIN_DIR", dir_.c_str(), 1);
        plugin_unload_all();
    }
    void TearDown() override {
        plugin_unload_all();
        ::unsetenv("KORVANE_PLUGIN_DIR");
        fs::remove_all(dir_);
    }
    // Copies a built library in under `as`, with the given mode.
    std::string add(const std::string& from, const std::string& as, mode_t mode = 0755) {
        const std::string to = dir_ + "/" + as;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        EXPECT_EQ(::chmod(to.c_str(), mode), 0);
        return to;
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

TEST_F(PluginDir, ExamplesAreListedWithTheirKindsAndVersions) {
    add(kExamples + "au_output.so", "au_output.so");
    add(kExamples + "au_parser.so", "au_parser.so");
    add(kExamples + "replay_port.so", "replay_port.so");
    const std::vector<std::string> want = {
        path("au_output.so"),   "  module: type:0800 (audio output  )  sname:AUFILE    sver:0160 ",
        path("au_parser.so"),   "  module: type:0540 (infile-parser )  sname:AUREAD    sver:0159 ",
        path("replay_port.so"), "  module: type:0140 (serialhandler )  sname:REPLAY    sver:0153 ",
    };
    EXPECT_EQ(plugin_list_lines(), want);
}

// Libraries whose block is refused contribute no module; alone, they leave the not-found line.
TEST_F(PluginDir, RefusedLibrariesKeepNoModules) {
    struct Case {
        const char* file;
        const char* why;
    };
    const Case cases[] = {
        {"refused_1.so", "wrong block version"},
        {"refused_2.so", "no entry point"},
        {"refused_3.so", "sixteen modules"},
    };
    for (const Case& c : cases) {
        plugin_unload_all();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        add(kRefused + c.file, c.file);
        const std::vector<std::string> want = {path(c.file),
                                               "No DLLs found (in the directory of korvane.exe)!"};
        EXPECT_EQ(plugin_list_lines(), want) << c.why;
        EXPECT_EQ(plugin_find(KORVANE_MODULE_INFILE_PARSER, 0, ""), nullptr) << c.why;
    }
}

TEST_F(PluginDir, OldVersionAndUnknownKindAreMarkedAndNotOffered) {
    add(kRefused + "refused_4.so", "old.so");
    const std::vector<std::string> want = {
        path("old.so"),
        "  module: type:0540 (infile-parser )  sname:OLDPARS   sver:0158 not supp",
        "  module: type:0777 (              )  sname:ODDKIND   sver:0001 not supp",
    };
    EXPECT_EQ(plugin_list_lines(), want);
    EXPECT_EQ(plugin_find(KORVANE_MODULE_INFILE_PARSER, 0, "OLDPARS"), nullptr);
    EXPECT_EQ(plugin_find(KORVANE_MODULE_INFILE_PARSER, 0, ""), nullptr);
}

// Files others could have changed, and names that lead out of the directory, are never loaded.
TEST_F(PluginDir, UnsafeFilesAreSkipped) {
    struct Case {
        const char* name;
        mode_t mode;
        bool foreign = false;
        bool link_out = false;
    };
    const Case cases[] = {
        {"group_writable.so", 0775},
        {"world_writable.so", 0757},
        {"foreign.so", 0755, true},
        {"outside.so", 0755, false, true},
    };
    const std::string outside_dir = dir_ + "-outside";
    fs::create_directories(outside_dir);
    for (const Case& c : cases) {
        if (c.link_out) {
            const std::string target = outside_dir + "/au_parser.so";
            fs::copy_file(kExamples + "au_parser.so", target);
            ::chmod(target.c_str(), 0755);
            fs::create_symlink(target, path(c.name));
            continue;
        }
        const std::string p = add(kExamples + "au_parser.so", c.name, c.mode);
        if (c.foreign) {
            // The tests run as root: another owner is easy to give.
            ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        }
    }
    const std::vector<std::string> lines = plugin_list_lines();
    fs::remove_all(outside_dir);
    const std::vector<std::string> want = {"No DLLs found (in the directory of korvane.exe)!"};
    EXPECT_EQ(lines, want);
}

// Two libraries offer a parser of the same name: the first in name order wins, whatever order
// the directory lists them in; the identifier is the module's own number.
TEST_F(PluginDir, FirstFoundIsTheFirstName) {
    add(kExamples + "au_parser.so", "b_example.so");
    add(kRefused + "refused_5.so", "a_second.so");
    plugin_module* m = plugin_find(KORVANE_MODULE_INFILE_PARSER, 0, " aureAD ");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->identifier, 0x4155u);
    plugin_release(*m);
    plugin_unload_all();
    fs::rename(path("a_second.so"), path("c_second.so"));
    m = plugin_find(KORVANE_MODULE_INFILE_PARSER, 0, "AUREAD");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->identifier, 0u);
    // By number alone.
    plugin_module* by_id = plugin_find(KORVANE_MODULE_INFILE_PARSER, 0x4155u, "");
    ASSERT_NE(by_id, nullptr);
    EXPECT_EQ(by_id->short_name, "AUREAD");
    EXPECT_NE(by_id, m);
}

// A library stays loaded while a call runs inside it, even after its module was released.
TEST_F(PluginDir, ReleaseWaitsForTheLastCall) {
    add(kExamples + "au_parser.so", "au_parser.so");
    plugin_module* m = plugin_find(KORVANE_MODULE_INFILE_PARSER, 0, "AUREAD");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(plugin_dll_loaded(*m));
    {
        const plugin_call_guard guard(*m);
        ASSERT_NE(guard.ops(), nullptr);
        EXPECT_FALSE(plugin_release(*m));
        EXPECT_TRUE(plugin_dll_loaded(*m));
        // The table is still the guard's to use.
        EXPECT_STREQ(static_cast<const korvane_parser_ops*>(guard.ops())->extensions, "AU,SND");
    }
    EXPECT_FALSE(plugin_dll_loaded(*m));
    EXPECT_EQ(m->ops, nullptr);
    // Asked again, it is loaded again.
    EXPECT_TRUE(plugin_use(*m));
    EXPECT_TRUE(plugin_dll_loaded(*m));
    EXPECT_TRUE(plugin_release(*m));
}

struct file_source {
    FILE* f = nullptr;
};
std::int64_t src_read(void* file, void* buf, std::uint32_t bytes) {
    return static_cast<std::int64_t>(std::fread(buf, 1, bytes, static_cast<file_source*>(file)->f));
}
std::int64_t src_seek(void* file, std::int64_t pos) {
    return std::fseek(static_cast<file_source*>(file)->f, pos, SEEK_SET) == 0 ? pos : -1;
}
std::int64_t src_size(void* file) {
    FILE* f = static_cast<file_source*>(file)->f;
    const long at = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, at, SEEK_SET);
    return size;
}

// The example parser opens a file sox wrote in its format and hands the same samples sox
// decodes from it.
TEST_F(PluginDir, ExampleParserOpensItsFormat) {
    if (!run_ok("command -v sox >/dev/null 2>&1")) GTEST_SKIP() << "sox missing";
    add(kExamples + "au_parser.so", "au_parser.so");
    const std::string au = path("tone.au"), raw = path("tone.raw");
    ASSERT_TRUE(run_ok("sox -n -r 22050 -c 2 -b 16 -e signed '" + au +
                       "' synth 0.5 sine 300 sine 500 2>/dev/null"));
    ASSERT_TRUE(run_ok("sox '" + au + "' -t raw -e signed -b 16 -L '" + raw + "' 2>/dev/null"));
    plugin_module* m = plugin_find(KORVANE_MODULE_INFILE_PARSER, 0, "AUREAD");
    ASSERT_NE(m, nullptr);
    file_source src{std::fopen(au.c_str(), "rb")};
    ASSERT_NE(src.f, nullptr);
    const korvane_file_reader reader{&src, src_read, src_seek, src_size};
    std::vector<std::uint8_t> got;
    {
        const plugin_call_guard guard(*m);
        const auto* ops = static_cast<const korvane_parser_ops*>(guard.ops());
        korvane_stream_info info{};
        void* st = ops->open(&reader, &info);
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(info.rate, 22050u);
        EXPECT_EQ(info.channels, 2u);
        EXPECT_EQ(info.bits, 16u);
        EXPECT_EQ(info.frames, 11025u);
        std::uint8_t buf[1000];
        for (std::int32_t n; (n = ops->read(st, buf, sizeof buf)) > 0;)
            got.insert(got.end(), buf, buf + n);
        ops->close(st);
    }
    std::fclose(src.f);
    plugin_release(*m);
    EXPECT_EQ(got, file_bytes(raw));
}

}  // namespace
}  // namespace korvane
