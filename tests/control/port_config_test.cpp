// The [serialport] lines as the port handlers read them, and the matcher that turns received
// bytes into key codes.
#include "control/port_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane {
namespace {

using lines_t = std::vector<std::pair<std::string, std::string>>;

// Handlers and warnings of one parse, kept together so that a case can check both what was
// accepted and what was said about the rest.
struct parsed {
    std::vector<port_handler_config> handlers;
    std::vector<std::string> warnings;
};

parsed parse(const lines_t& lines) {
    parsed p;
    p.handlers = port_parse_section(
        lines, [](std::string_view n) { return n == "REPLAY"; },
        [&p](std::string_view w) { p.warnings.emplace_back(w); });
    return p;
}

TEST(PortConfig, HandlerLines) {
    struct Case {
        const char* value;
        bool made;
        std::uint32_t port, baud, length, flags;
        const char* warning;  // "" none
    };
    // COM1 to COM4 become ports 1 to 4 and LPT1 to LPT3 become 5 to 7, so COM5 and LPT4 are
    // refused. A bad port, an empty name or an unknown handler drops the whole line, but a bad
    // length keeps the handler, with the default length and a warning. Fields left out read as 0
    // for port and baud, and as the default for the length.
    const Case cases[] = {
        {"UIR,COM1,9600,6", true, 1, 9600, 6, 0, ""},
        {" uir , com4 , 19200 ", true, 4, 19200, PORT_SEQUENCE_DEFAULT, 0, ""},
        {"UIR", true, 0, 0, PORT_SEQUENCE_DEFAULT, 0, ""},
        {"UIR,COM5,9600", false, 0, 0, 0, 0, "Warning: invalid port : COM5 at handler UIR "},
        {"REPLAY,LPT1,0", true, 5, 0, PORT_SEQUENCE_DEFAULT, 0, ""},
        {"REPLAY,LPT3,0,2", true, 7, 0, 2, 0, ""},
        {"REPLAY,LPT4,0", false, 0, 0, 0, 0, "Warning: invalid port : LPT4 at handler REPLAY "},
        {"UIR,LPT1,9600", true, 5, 9600, PORT_SEQUENCE_DEFAULT, 0, ""},
        {",COM1", false, 0, 0, 0, 0, "Warning: empty HandlerCFG"},
        {"NOSUCH,COM1", false, 0, 0, 0, 0, "Warning: unknown serial handler: NOSUCH "},
        // The length of a code is bounded: 1 to 16, or 128 (two bytes and the wide flag).
        {"UIR,COM1,9600,16", true, 1, 9600, 16, 0, ""},
        {"UIR,COM1,9600,1", true, 1, 9600, 1, 0, ""},
        {"UIR,COM1,9600,128", true, 1, 9600, 2, PHF_WIDE, ""},
        {"UIR,COM1,9600,17", true, 1, 9600, PORT_SEQUENCE_DEFAULT, 0,
         "Warning: invalid sequence length 17 at handler UIR "},
        {"UIR,COM1,9600,0", true, 1, 9600, PORT_SEQUENCE_DEFAULT, 0,
         "Warning: invalid sequence length 0 at handler UIR "},
        {"UIR,COM1,9600,99999999999", true, 1, 9600, PORT_SEQUENCE_DEFAULT, 0,
         "Warning: invalid sequence length 99999999999 at handler UIR "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const parsed p = parse({{"HandlerCfg", c.value}});
        // Fatal on a mismatch, since the checks below index the first handler.
        ASSERT_EQ(p.handlers.size(), c.made ? 1u : 0u);
        if (c.made) {
            EXPECT_EQ(p.handlers[0].port, c.port);
            EXPECT_EQ(p.handlers[0].baud, c.baud);
            EXPECT_EQ(p.handlers[0].sequence_length, c.length);
            EXPECT_EQ(p.handlers[0].flags, c.flags);
        }
        // The whole list is compared, so a second, unexpected warning fails the case too.
        if (*c.warning)
            EXPECT_EQ(p.warnings, std::vector<std::string>{c.warning});
        else
            EXPECT_TRUE(p.warnings.empty());
    }
}

TEST(PortConfig, FunctionLines) {
    struct Case {
        const char* value;
        bool taken;
        std::vector<std::uint8_t> bytes;
        std::uint16_t key;
        bool warned;
    };
    // The handler line used below sets a length of 3, so a code needs six hex digits: 0a1B2c gives
    // 0A 1B 2C, in either case of letters. The key must be exactly four hex digits, which is why
    // both 392 and 39200 are refused.
    const Case cases[] = {
        {"0a1B2c,3920", true, {0x0A, 0x1B, 0x2C}, 0x3920, false},
        {" FFFFFF , 011B ", true, {0xFF, 0xFF, 0xFF}, 0x011B, false},
        // Too few bytes for the handler's length: discarded, and said.
        {"0a1b,3920", false, {}, 0, true},
        {"0a1,3920", false, {}, 0, true},
        {"", false, {}, 0, true},
        // Not hexadecimal, or no proper key: discarded quietly.
        {"0a1g2c,3920", false, {}, 0, false},
        {"0a1b2c", false, {}, 0, false},
        {"0a1b2c,392", false, {}, 0, false},
        {"0a1b2c,39200", false, {}, 0, false},
        {"0a1b2c,39z0", false, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const parsed p = parse({{"HandlerCfg", "UIR,COM1,9600,3"}, {"SerialFunc", c.value}});
        ASSERT_EQ(p.handlers.size(), 1u);
        const auto& f = p.handlers[0].functions;
        ASSERT_EQ(f.size(), c.taken ? 1u : 0u);
        if (c.taken) {
            // Only the first three bytes are compared, the length this handler was given.
            EXPECT_EQ(std::vector<std::uint8_t>(f[0].sequence, f[0].sequence + 3), c.bytes);
            EXPECT_EQ(f[0].key, c.key);
        }
        EXPECT_EQ(p.warnings.size(), c.warned ? 1u : 0u);
    }
}

// A function line belongs to the handler line before it, and both tables stop growing at their
// limits without failing the parse.
TEST(PortConfig, SectionLimitsAndOrder) {
    lines_t lines = {{"SerialFunc", "010203040506,3920"}};  // before any handler: no effect
    lines.emplace_back("HandlerCfg", "UIR,COM1,9600");
    for (int i = 0; i < 120; ++i) {
        char v[32];
        // The last byte and the key both follow i, so every row is distinct: i = 0 gives
        // 010203040500 with key 0001, i = 119 ends in 77 with key 0078.
        std::snprintf(v, sizeof v, "0102030405%02x,%04X", i, i + 1);
        lines.emplace_back("SerialFunc", v);
    }
    lines.emplace_back("HandlerCfg", "NOSUCH,COM2");
    lines.emplace_back("SerialFunc", "010203040506,3920");  // belongs to no handler
    // With the first one this makes 21 valid handler lines, more than the table takes.
    for (int i = 0; i < 20; ++i) lines.emplace_back("HandlerCfg", "UIR,COM2,9600");
    const parsed p = parse(lines);
    ASSERT_EQ(p.handlers.size(), PORT_HANDLERS_MAX);
    EXPECT_EQ(p.handlers[0].functions.size(), PORT_FUNCTIONS_MAX);
    // Key 1 comes from i = 0, so the early line with key 3920 was not attached, and the surplus
    // rows did not push out the first.
    EXPECT_EQ(p.handlers[0].functions[0].key, 1);
    // The function line after NOSUCH must not be carried over to a later handler.
    for (std::size_t i = 1; i < p.handlers.size(); ++i)
        EXPECT_TRUE(p.handlers[i].functions.empty());
}

TEST(PortMatcher, LostByteCostsOneCode) {
    const korvane_port_function rows[] = {
        {{0x10, 0x11, 0x12}, 0x1E61}, {{0x20, 0x21, 0x22}, 0x3062}, {{0x30, 0x31, 0x32}, 0x2E63}};
    port_sequence_matcher m;
    m.configure(3, rows);
    std::vector<std::uint16_t> keys;
    const auto send = [&keys](std::uint16_t k) { keys.push_back(k); };
    // A whole code, then one with its last byte lost, then two whole ones, fed in odd pieces.
    const std::vector<std::uint8_t> bytes = {0x10, 0x11, 0x12, 0x20, 0x21, 0x30,
                                             0x31, 0x32, 0x10, 0x11, 0x12};
    // The pieces cut through codes. The first yields 1E61 and leaves 20 waiting; the second makes
    // that 20 21 30, which matches no row, so the matcher has to give up 20 21 yet keep 30 31; the
    // third brings 32 for 2E63, then a whole 1E61. Dropping three bytes at a time instead would
    // lose the step and miss the codes that follow.
    m.feed(std::span(bytes).first(4), send);
    m.feed(std::span(bytes).subspan(4, 3), send);
    m.feed(std::span(bytes).subspan(7), send);
    EXPECT_EQ(keys, (std::vector<std::uint16_t>{0x1E61, 0x2E63, 0x1E61}));
    EXPECT_EQ(m.pending(), 0u);
    // Bytes of no code are dropped; an unfinished code waits.
    keys.clear();
    const std::vector<std::uint8_t> noise = {0x99, 0x98, 0x97, 0x96, 0x20, 0x21};
    m.feed(noise, send);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(m.pending(), 2u);
    const std::uint8_t last = 0x22;
    // A single byte completes the 20 21 held from the previous call, so a partial code survives
    // between feeds.
    m.feed(std::span(&last, 1), send);
    EXPECT_EQ(keys, (std::vector<std::uint16_t>{0x3062}));
}

}  // namespace
}  // namespace korvane
