// A parser of a plug-in module inside the input framework: chosen before the built-in parsers
// for its extensions, it opens a file sox made in its format and delivers sox's own samples.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "buffer/readahead.h"
#include "input/input.h"
#include "input/plugin_parsers.h"
#include "plugin/plugin.h"
#include "support/plugin_files.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// What the playback cycle opens its songs with.
constexpr std::uint32_t kPlayOpen = INOPEN_PLAY | INOPEN_DECODER;

TEST(PluginParser, OpensAndPlaysItsFormatThroughTheFramework) {
    if (!test::run_ok("command -v sox >/dev/null 2>&1")) GTEST_SKIP() << "sox missing";
    char tmpl[] = "/tmp/korvane-plugparse-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string lib = dir + "/au_parser.so";
    fs::copy_file(test::kExamplePlugins + "au_parser.so", lib);
    ASSERT_EQ(::chmod(lib.c_str(), 0755), 0);
    ::setenv("KORVANE_PLUGIN_DIR", dir.c_str(), 1);
    plugin_unload_all();
    const std::string au = dir + "/tone.au", raw = dir + "/tone.raw";
    ASSERT_TRUE(test::run_ok("sox -n -r 22050 -c 2 -b 16 -e signed '" + au +
                             "' synth 0.7 sine 300 sine 500 2>/dev/null"));
    ASSERT_TRUE(
        test::run_ok("sox '" + au + "' -t raw -e signed -b 16 -L '" + raw + "' 2>/dev/null"));

    ASSERT_EQ(input_register_plugin_parsers(), 1u);
    {
        input_frame frame;
        frame.file_ops = &buffered_ops();
        EXPECT_EQ(input_select_by_extension(&frame, nullptr, "x.au", kPlayOpen), 0);
        ASSERT_EQ(input_open(frame, nullptr, au, kPlayOpen), IN_OK);
        ASSERT_NE(frame.parser, nullptr);
        EXPECT_EQ(frame.parser->name, "AUREAD");
        ASSERT_NE(frame.infile, nullptr);
        EXPECT_EQ(frame.infile->decoder.rate, 22050u);
        EXPECT_EQ(frame.infile->decoder.channels, 2u);
        EXPECT_EQ(frame.infile->length_ms, 700u);
        std::vector<std::uint8_t> got;
        while (input_read(frame) == IN_OK) {
            const decoder_info& d = frame.infile->decoder;
            got.insert(got.end(), d.out, d.out + std::size_t{d.out_samples} * 2);
        }
        EXPECT_EQ(got, test::file_bytes(raw));
        input_close(frame);
    }
    input_unregister_plugin_parsers();
    plugin_unload_all();
    ::unsetenv("KORVANE_PLUGIN_DIR");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace korvane
