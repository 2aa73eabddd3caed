// The input decoder against the byte forms xterm and tmux send, whole and in pieces.
#include "display/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "display/console_keys.h"

namespace korvane {
namespace {

constexpr std::uint64_t T0 = 1000;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint32_t> keys_of(const std::vector<input_event>& ev) {
    std::vector<std::uint32_t> k;
    for (const auto& e : ev)
        if (e.kind == input_event::KEY) k.push_back(e.key);
    return k;
}

// Everything at once, then enough time for a lone ESC to count.
std::vector<input_event> decode_all(const std::string& s) {
    key_decoder d;
    std::vector<input_event> ev;
    d.feed(bytes_of(s), T0, ev);
    d.tick(T0 + ESC_TIMEOUT_MS, ev);
    EXPECT_EQ(d.held(), 0u) << "bytes left held";
    return ev;
}

std::string hex(const std::string& s) {
    std::string out;
    char b[8];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, c >= 0x21 && c < 0x7F ? "%c" : "\\x%02x", c);
        out += b;
    }
    return out;
}

struct key_case {
    const char* name;
    std::string bytes;
    std::uint16_t code;  // KEY_NONE: no key at all
};

// clang-format off
const std::vector<key_case> cases = {
    // plain characters (xterm and tmux alike)
    {"a", "a", 0x1E61}, {"A", "A", 0x1E41}, {"z", "z", 0x2C7A}, {"1", "1", 0x0231}, {"0", "0", 0x0B30},
    {"!", "!", 0x0221}, {"@", "@", 0x0340}, {"#", "#", 0x0423}, {"$", "$", 0x0524}, {"%", "%", 0x0625},
    {"^", "^", 0x075E}, {"&", "&", 0x0826}, {"*", "*", 0x092A}, {"(", "(", 0x0A28}, {")", ")", 0x0B29},
    {"space", " ", 0x3920}, {"Enter", "\r", 0x1C0D}, {"Tab", "\t", 0x0F09},
    {"Backspace DEL", "\x7f", 0x0E08}, {"Backspace BS", "\x08", 0x0E08}, {"Escape", "\x1b", 0x011B},
    {"-", "-", 0x0C2D}, {"_", "_", 0x0C5F}, {"=", "=", 0x0D3D}, {"+", "+", 0x0D2B},
    {"[", "[", 0x1A5B}, {"{", "{", 0x1A7B}, {"]", "]", 0x1B5D}, {"}", "}", 0x1B7D},
    {";", ";", 0x273B}, {":", ":", 0x273A}, {"'", "'", 0x2827}, {"\"", "\"", 0x2822},
    {"`", "`", 0x2960}, {"~", "~", 0x297E}, {"\\", "\\", 0x2B5C}, {"|", "|", 0x2B7C},
    {",", ",", 0x332C}, {"<", "<", 0x333C}, {".", ".", 0x342E}, {">", ">", 0x343E},
    {"/", "/", 0xE02F}, {"?", "?", 0x353F},
    // Ctrl with letters and the other control bytes
    {"C-a", "\x01", 0x1E01}, {"C-c", "\x03", 0x2E03}, {"C-q", "\x11", 0x1011}, {"C-z", "\x1a", 0x2C1A},
    {"C-j", "\n", 0x240A}, {"C-@", std::string("\0", 1), 0x0300}, {"C-\\", "\x1c", 0x2B1C},
    {"C-]", "\x1d", 0x1B1D}, {"C-^", "\x1e", 0x071E}, {"C-_", "\x1f", 0x0C1F},
    // Alt as an ESC prefix
    {"M-a", "\x1b" "a", 0x1E00}, {"M-A", "\x1b" "A", 0x1E00}, {"M-1", "\x1b" "1", 0x7800},
    {"M-0", "\x1b" "0", 0x8100}, {"M-,", "\x1b,", 0x33F0}, {"M-.", "\x1b.", 0x34F0}, {"M--", "\x1b-", 0x8200},
    {"M-=", "\x1b=", 0x8300}, {"M-/", "\x1b/", 0xA400}, {"M-BSpace", "\x1b\x7f", 0x0E00},
    {"M-Enter", "\x1b\r", 0xA600}, {"M-Escape", "\x1b\x1b", 0x0100}, {"M-;", "\x1b;", 0x2700},
    // cursor keys, normal and application cursor mode
    {"Up", "\x1b[A", 0x48E0}, {"Down", "\x1b[B", 0x50E0}, {"Right", "\x1b[C", 0x4DE0}, {"Left", "\x1b[D", 0x4BE0},
    {"Home xterm", "\x1b[H", 0x47E0}, {"End xterm", "\x1b[F", 0x4FE0},
    {"Up SS3", "\x1bOA", 0x48E0}, {"Down SS3", "\x1bOB", 0x50E0}, {"Right SS3", "\x1bOC", 0x4DE0},
    {"Left SS3", "\x1bOD", 0x4BE0}, {"Home SS3", "\x1bOH", 0x47E0}, {"End SS3", "\x1bOF", 0x4FE0},
    // the editing keys (tmux sends Home and End as 1~ and 4~)
    {"Home tmux", "\x1b[1~", 0x47E0}, {"End tmux", "\x1b[4~", 0x4FE0}, {"Home rxvt", "\x1b[7~", 0x47E0},
    {"End rxvt", "\x1b[8~", 0x4FE0}, {"Insert", "\x1b[2~", 0x52E0}, {"Delete", "\x1b[3~", 0x53E0},
    {"PageUp", "\x1b[5~", 0x49E0}, {"PageDown", "\x1b[6~", 0x51E0},
    // function keys
    {"F1", "\x1bOP", 0x3B00}, {"F2", "\x1bOQ", 0x3C00}, {"F3", "\x1bOR", 0x3D00}, {"F4", "\x1bOS", 0x3E00},
    {"F5", "\x1b[15~", 0x3F00}, {"F6", "\x1b[17~", 0x4000}, {"F7", "\x1b[18~", 0x4100}, {"F8", "\x1b[19~", 0x4200},
    {"F9", "\x1b[20~", 0x4300}, {"F10", "\x1b[21~", 0x4400}, {"F11", "\x1b[23~", 0x8500}, {"F12", "\x1b[24~", 0x8600},
    {"F1 rxvt", "\x1b[11~", 0x3B00}, {"F4 rxvt", "\x1b[14~", 0x3E00}, {"F1 linux", "\x1b[[A", 0x3B00},
    {"F5 linux", "\x1b[[E", 0x3F00},
    // xterm modifier parameter
    {"S-Up", "\x1b[1;2A", 0x48E0}, {"C-Up", "\x1b[1;5A", 0x8DE0}, {"M-Up", "\x1b[1;3A", 0x9800},
    {"C-Down", "\x1b[1;5B", 0x91E0}, {"M-Down", "\x1b[1;3B", 0xA000}, {"C-Left", "\x1b[1;5D", 0x73E0},
    {"C-Right", "\x1b[1;5C", 0x74E0}, {"M-Left", "\x1b[1;3D", 0x9B00}, {"M-Right", "\x1b[1;3C", 0x9D00},
    {"C-Home", "\x1b[1;5H", 0x77E0}, {"C-End", "\x1b[1;5F", 0x75E0}, {"M-Home", "\x1b[1;3H", 0x9700},
    {"M-End", "\x1b[1;3F", 0x9F00}, {"C-PageUp", "\x1b[5;5~", 0x84E0}, {"C-PageDown", "\x1b[6;5~", 0x76E0},
    {"M-PageUp", "\x1b[5;3~", 0x9900}, {"M-PageDown", "\x1b[6;3~", 0xA100}, {"C-Insert", "\x1b[2;5~", 0x92E0},
    {"M-Insert", "\x1b[2;3~", 0xA200}, {"S-Insert", "\x1b[2;2~", 0x52E0}, {"C-Delete", "\x1b[3;5~", 0x93E0},
    {"M-Delete", "\x1b[3;3~", 0xA300}, {"S-Delete", "\x1b[3;2~", 0x53E0},
    {"S-F1", "\x1b[1;2P", 0x5400}, {"C-F1", "\x1b[1;5P", 0x5E00}, {"M-F1", "\x1b[1;3P", 0x6800},
    {"S-F4", "\x1b[1;2S", 0x5700}, {"C-F4", "\x1b[1;5S", 0x6100}, {"S-F5", "\x1b[15;2~", 0x5800},
    {"C-F5", "\x1b[15;5~", 0x6200}, {"M-F5", "\x1b[15;3~", 0x6C00}, {"S-F10", "\x1b[21;2~", 0x5D00},
    {"C-F10", "\x1b[21;5~", 0x6700}, {"M-F10", "\x1b[21;3~", 0x7100}, {"S-F11", "\x1b[23;2~", 0x8700},
    {"C-F11", "\x1b[23;5~", 0x8900}, {"M-F11", "\x1b[23;3~", 0x8B00}, {"S-F12", "\x1b[24;2~", 0x8800},
    {"C-F12", "\x1b[24;5~", 0x8A00}, {"M-F12", "\x1b[24;3~", 0x8C00}, {"Meta-Up", "\x1b[1;9A", 0x9800},
    {"S-F1 old xterm", "\x1bO2P", 0x5400}, {"C-Up old xterm", "\x1bO5A", 0x8DE0},
    // the keypad in application keypad mode
    {"KP0", "\x1bOp", 0x5200}, {"KP1", "\x1bOq", 0x4F00}, {"KP2", "\x1bOr", 0x5000}, {"KP3", "\x1bOs", 0x5100},
    {"KP4", "\x1bOt", 0x4B00}, {"KP5", "\x1bOu", 0x4C00}, {"KP6", "\x1bOv", 0x4D00}, {"KP7", "\x1bOw", 0x4700},
    {"KP8", "\x1bOx", 0x4800}, {"KP9", "\x1bOy", 0x4900}, {"KP.", "\x1bOn", 0x5300}, {"KPEnter", "\x1bOM", 0xE00D},
    {"KP+", "\x1bOk", 0x4E2B}, {"KP-", "\x1bOm", 0x4A2D}, {"KP*", "\x1bOj", 0x372A}, {"KP/", "\x1bOo", 0xE02F},
    {"KP5 xterm begin", "\x1b[E", 0x4C00}, {"KP5 SS3 begin", "\x1bOE", 0x4C00}, {"KP5 linux", "\x1b[G", 0x4C00},
    {"C-KP7", "\x1bO5w", 0x7700}, {"C-KPEnter", "\x1bO5M", 0xE00A}, {"M-KPEnter", "\x1bO3M", 0xA600},
    {"S-KP7", "\x1bO2w", 0x4737}, {"C-KP+", "\x1bO5k", 0x9000}, {"M-KP+", "\x1bO3k", 0x4EF0},
    // rxvt forms
    {"S-Up rxvt", "\x1b[a", 0x48E0}, {"C-Up rxvt", "\x1bOa", 0x8DE0}, {"C-Left rxvt", "\x1bOd", 0x73E0},
    {"C-PageUp rxvt", "\x1b[5^", 0x84E0}, {"S-Insert rxvt", "\x1b[2$", 0x52E0}, {"M-Up rxvt", "\x1b\x1b[A", 0x9800},
    {"M-F1 rxvt", "\x1b\x1bOP", 0x6800},
    // CSI u and xterm's modifyOtherKeys
    {"C-a CSI u", "\x1b[97;5u", 0x1E01}, {"M-x CSI u", "\x1b[120;3u", 0x2D00},
    {"C-2 other keys", "\x1b[27;5;50~", 0x0300}, {"C-6 other keys", "\x1b[27;5;54~", 0x071E},
    // keys that share their bytes with others reach us only this way
    {"C-Tab other keys", "\x1b[27;5;9~", 0x9400}, {"C-Enter other keys", "\x1b[27;5;13~", 0x1C0A},
    {"C-i CSI u", "\x1b[105;5u", 0x1709}, {"C-m CSI u", "\x1b[109;5u", 0x320D},
    {"C-h CSI u", "\x1b[104;5u", 0x2308}, {"C-BSpace CSI u", "\x1b[127;5u", 0x0E7F},
    {"C-Tab CSI u", "\x1b[9;5u", 0x9400}, {"M-a other keys", "\x1b[27;3;97~", 0x1E00},
    {"S-a other keys", "\x1b[27;2;65~", 0x1E41},
    // tmux sends Alt with a keypad key as ESC and the keypad form
    {"M-KP+ tmux", "\x1b\x1bOk", 0x4EF0}, {"M-KP* tmux", "\x1b\x1bOj", 0x37F0}, {"M-KP- tmux", "\x1b\x1bOm", 0x4AF0},
    {"M-KP/ tmux", "\x1b\x1bOo", 0xA400},
    // keys the table gives no code
    {"S-Tab", "\x1b[Z", KEY_NONE}, {"C-1 CSI u", "\x1b[49;5u", KEY_NONE},
    // sequences that are not keys are swallowed whole
    {"unknown tilde", "\x1b[99~", KEY_NONE}, {"device attributes reply", "\x1b[?1;2c", KEY_NONE},
    {"paste start", "\x1b[200~", KEY_NONE}, {"focus in", "\x1b[I", KEY_NONE},
};
// clang-format on

TEST(KeyDecoder, EveryTableKeyFromTerminalBytes) {
    for (const key_case& c : cases) {
        const auto keys = keys_of(decode_all(c.bytes));
        if (c.code == KEY_NONE) {
            EXPECT_TRUE(keys.empty()) << c.name << " (" << hex(c.bytes) << ") gave " << std::hex
                                      << (keys.empty() ? 0 : keys[0]);
            continue;
        }
        ASSERT_EQ(keys.size(), 1u) << c.name << " (" << hex(c.bytes) << ")";
        EXPECT_EQ(keys[0] & 0xFFFF, c.code)
            << c.name << " (" << hex(c.bytes) << ") gave " << std::hex << keys[0];
    }
}

TEST(KeyDecoder, KeysCarryTheirCharacterInTheHighHalf) {
    struct row {
        std::string bytes;
        std::uint32_t value;
    };
    const row rows[] = {
        {"a", 0x00611E61},
        {"A", 0x00411E41},
        {"\r", 0x000D1C0D},
        {"\x1b[A", 0x000048E0},
        {"\x1b"
         "a",
         0x00001E00},
        {"\x1bOk", 0x002B4E2B},
        {"\xc3\xa9", 0x00E90000},
        {"\xe6\x97\xa5", 0x65E50000},  // é and 日: text only, no code
        {"\x01", 0x00011E01},
    };
    for (const row& r : rows) {
        const auto keys = keys_of(decode_all(r.bytes));
        ASSERT_EQ(keys.size(), 1u) << hex(r.bytes);
        EXPECT_EQ(keys[0], r.value) << hex(r.bytes);
    }
    // beyond U+FFFF there is no room in the high half: nothing is queued
    EXPECT_TRUE(keys_of(decode_all("\xf0\x9f\x8e\xb5")).empty());
}

TEST(KeyDecoder, LoneEscapeOnlyAfterTheTimeout) {
    key_decoder d;
    std::vector<input_event> ev;
    d.feed(bytes_of("\x1b"), T0, ev);
    d.tick(T0 + ESC_TIMEOUT_MS - 1, ev);
    EXPECT_TRUE(ev.empty());
    EXPECT_EQ(d.deadline_ms(), T0 + ESC_TIMEOUT_MS);
    d.tick(T0 + ESC_TIMEOUT_MS, ev);
    ASSERT_EQ(keys_of(ev), (std::vector<std::uint32_t>{0x001B011B}));

    // a byte within the timeout makes an Alt key
    ev.clear();
    d.feed(bytes_of("\x1b"), T0, ev);
    d.feed(bytes_of("x"), T0 + ESC_TIMEOUT_MS - 1, ev);
    EXPECT_EQ(keys_of(ev), (std::vector<std::uint32_t>{0x2D00}));

    // a byte after the timeout, with no tick in between: Escape, then the byte
    ev.clear();
    d.feed(bytes_of("\x1b"), T0, ev);
    d.feed(bytes_of("x"), T0 + ESC_TIMEOUT_MS + 50, ev);
    EXPECT_EQ(keys_of(ev), (std::vector<std::uint32_t>{0x001B011B, 0x00782D78}));
}

TEST(KeyDecoder, SplitSequencesAreHeldNotTurnedIntoText) {
    for (const key_case& c : cases) {
        if (c.bytes.size() < 3 || c.bytes[0] != '\x1b') continue;
        const auto whole = keys_of(decode_all(c.bytes));
        // every cut after the introducer (ESC [, ESC O, or ESC ESC [ for Alt in rxvt), the pieces
        // far apart but within the sequence time
        const std::size_t first_cut = c.bytes[1] == '\x1b' ? 3 : 2;
        for (std::size_t cut = first_cut; cut < c.bytes.size(); ++cut) {
            key_decoder d;
            std::vector<input_event> ev;
            d.feed(bytes_of(c.bytes.substr(0, cut)), T0, ev);
            d.tick(T0 + SEQUENCE_TIMEOUT_MS - 1, ev);
            EXPECT_TRUE(ev.empty()) << c.name << " cut at " << cut;
            d.feed(bytes_of(c.bytes.substr(cut)), T0 + SEQUENCE_TIMEOUT_MS - 1, ev);
            d.tick(T0 + SEQUENCE_TIMEOUT_MS + ESC_TIMEOUT_MS, ev);
            EXPECT_EQ(keys_of(ev), whole) << c.name << " cut at " << cut;
        }
        // one byte at a time, a few milliseconds apart
        key_decoder d;
        std::vector<input_event> ev;
        for (std::size_t i = 0; i < c.bytes.size(); ++i) {
            d.feed(bytes_of(c.bytes.substr(i, 1)), T0 + 5 * i, ev);
            d.tick(T0 + 5 * i + 2, ev);
        }
        d.tick(T0 + 5 * c.bytes.size() + ESC_TIMEOUT_MS, ev);
        EXPECT_EQ(keys_of(ev), whole) << c.name << " byte by byte";
    }
}

TEST(KeyDecoder, StaleOrBrokenSequencesNeverBecomeEscapePlusText) {
    key_decoder d;
    std::vector<input_event> ev;
    // never finished: dropped after the sequence time, no Escape, no "[1;"
    d.feed(bytes_of("\x1b[1;"), T0, ev);
    d.tick(T0 + SEQUENCE_TIMEOUT_MS, ev);
    EXPECT_TRUE(ev.empty());
    EXPECT_EQ(d.held(), 0u);
    d.feed(bytes_of("q"), T0 + SEQUENCE_TIMEOUT_MS + 1, ev);
    EXPECT_EQ(keys_of(ev), (std::vector<std::uint32_t>{0x00711071}));

    // a sequence broken by a new one: the first is dropped, the second decoded
    ev.clear();
    d.feed(bytes_of("\x1b[1;\x1b[B"), T0, ev);
    EXPECT_EQ(keys_of(ev), (std::vector<std::uint32_t>{0x50E0}));

    // an over-long parameter run is dropped with its final byte; what follows is decoded
    ev.clear();
    d.feed(bytes_of("\x1b[" + std::string(300, '1') + "Ab"), T0, ev);
    EXPECT_EQ(keys_of(ev), (std::vector<std::uint32_t>{0x00623062}));
    EXPECT_EQ(d.held(), 0u);

    // a split UTF-8 character is held too
    ev.clear();
    d.feed(bytes_of("\xc3"), T0, ev);
    d.tick(T0 + 500, ev);
    d.feed(bytes_of("\xa9"), T0 + 500, ev);
    EXPECT_EQ(keys_of(ev), (std::vector<std::uint32_t>{0x00E90000}));
}

TEST(KeyDecoder, MouseReports) {
    struct row {
        std::string bytes;
        int button, column, row;
        bool release;
    };
    const row rows[] = {
        {"\x1b[<0;10;5M", 0, 9, 4, false},  {"\x1b[<0;10;5m", 0, 9, 4, true},
        {"\x1b[<2;1;1M", 2, 0, 0, false},   {"\x1b[<64;3;4M", 64, 2, 3, false},
        {"\x1b[<65;3;4M", 65, 2, 3, false}, {"\x1b[<35;200;60M", 35, 199, 59, false},
        {"\x1b[M !!", 0, 0, 0, false},      {"\x1b[M#*+", 3, 9, 10, true},
    };
    for (const row& r : rows) {
        const auto ev = decode_all(r.bytes);
        ASSERT_EQ(ev.size(), 1u) << hex(r.bytes);
        ASSERT_EQ(ev[0].kind, input_event::MOUSE);
        EXPECT_EQ(ev[0].mouse.button, r.button) << hex(r.bytes);
        EXPECT_EQ(ev[0].mouse.column, r.column) << hex(r.bytes);
        EXPECT_EQ(ev[0].mouse.row, r.row) << hex(r.bytes);
        EXPECT_EQ(ev[0].mouse.release, r.release) << hex(r.bytes);
    }
}

TEST(KeyTable, EdgeCasesOfTheLookup) {
    struct row {
        std::uint32_t state;
        std::uint16_t vk, ch, code;
    };
    const row rows[] = {
        {KS_NUMLOCK, 0x67, '7', 0x0837},           // keypad 7 with NumLock
        {0, 0x67, 0, 0x4700},                      // without
        {KS_NUMLOCK | KS_SHIFT, 0x67, 0, 0x4737},  // NumLock and Shift
        {KS_LEFT_CTRL, 0x31, 0, KEY_NONE},         // Ctrl+1
        {KS_LEFT_ALT, 0xBC, 0, 0x33F0},            // Alt+,
        {0, 0xBF, '/', 0xE02F},                    // main /
        {0, 0x6F, '/', 0xE02F},                    // keypad /
        {KS_CAPSLOCK, 0x41, 'A', 0x1E41},          // CapsLock a
        {KS_CAPSLOCK, 0x31, '1', 0x0231},          // CapsLock 1
        {0, 0xE2, 0, 0x36F0},                      // a key with no plain row
        {0, 0, 0, KEY_NONE},
        {0, 0, 'a', 0x1E61},  // no virtual key: by character
        {KS_CAPSLOCK, VK_GREY_RETURN, 0x0D, 0xE00D},
        {KS_RIGHT_ALT, VK_GREY_RETURN, 0, 0xA600},
    };
    for (const row& r : rows)
        EXPECT_EQ(key_lookup(r.state, r.vk, r.ch), r.code) << std::hex << r.state << " " << r.vk;
}

}  // namespace
}  // namespace korvane
