// The alternative keys the README offers for keys a terminal cannot send: each arrives from
// the terminal (xterm and tmux byte forms) as exactly the code the README tells the user to
// write into [keyboard], and the README's table names those codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/key_decoder.h"

namespace korvane {
namespace {

struct alternative {
    const char* setting;  // as the README writes it
    const char* key;
    std::vector<std::string> byte_forms;
    std::uint16_t code;
};

// clang-format off
const std::vector<alternative> kAlternatives = {
    {"KeyQRewind2=9700", "Alt+Home", {"\x1b[1;3H", "\x1b\x1b[H", "\x1b\x1b[1~"}, 0x9700},
    {"KeyQForward2=9F00", "Alt+End", {"\x1b[1;3F", "\x1b\x1b[F", "\x1b\x1b[4~"}, 0x9F00},
    {"KeyPlayMuteSw=3200", "Alt+M", {"\x1bm"}, 0x3200},
    {"KeyEditPListPrev=1900", "Alt+P", {"\x1bp"}, 0x1900},
    {"KeyEditPListNext=3100", "Alt+N", {"\x1bn"}, 0x3100},
    {"KeyEditSelNxtSg2=A600", "Alt+Enter", {"\x1b\r"}, 0xA600},
    {"KeyEditSelAll=1E00", "Alt+A", {"\x1b" "a"}, 0x1E00},
    {"KeyEditUnSelAll=1600", "Alt+U", {"\x1bu"}, 0x1600},
    {"KeyEditDelIndex=1700", "Alt+I", {"\x1bi"}, 0x1700},
    {"KeyEditSkipTab=1400", "Alt+T", {"\x1bt"}, 0x1400},
};
// clang-format on

std::string readme() {
    // this file is tests/display/ of the source tree
    const std::filesystem::path root =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    std::ifstream f(root / "README.md");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(ReadmeKeys, AlternativesArriveAsTheCodesTheReadmeNames) {
    const std::string text = readme();
    ASSERT_NE(text.find("## Keys a terminal cannot send"), std::string::npos);
    for (const alternative& a : kAlternatives) {
        SCOPED_TRACE(a.key);
        EXPECT_NE(text.find(a.setting), std::string::npos) << a.setting;
        for (const std::string& bytes : a.byte_forms) {
            key_decoder d;
            std::vector<input_event> ev;
            d.feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, 1000, ev);
            d.tick(1000 + ESC_TIMEOUT_MS, ev);
            std::vector<std::uint16_t> codes;
            for (const input_event& e : ev)
                if (e.kind == input_event::KEY) codes.push_back(static_cast<std::uint16_t>(e.key));
            ASSERT_EQ(codes.size(), 1u) << bytes.size() << " bytes";
            char got[8];
            std::snprintf(got, sizeof got, "%04X", codes[0]);
            EXPECT_EQ(codes[0], a.code) << "arrives as " << got;
        }
    }
}

}  // namespace
}  // namespace korvane
