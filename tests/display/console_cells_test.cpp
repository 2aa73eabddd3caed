// The cell buffer: clipping, wide characters, the lenient UTF-8 rules, plain lines, packing.
#include "display/console_cells.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "display/console_output.h"
#include "display/cp437.h"

namespace korvane {
namespace {

// The row as UTF-16 (a character beyond U+FFFF as its pair), continuations as U+2026.
std::u16string row_text(const cell_buffer& b, int row) {
    std::u16string s;
    for (int c = 0; c < b.columns; ++c) {
        const console_cell cell = b.get(c, row);
        const std::uint32_t ch = cell_char(cell);
        if (cell_is_continuation(cell)) {
            s.push_back(u'\u2026');
        } else if (ch > 0xFFFF) {
            s.push_back(static_cast<char16_t>(0xD800 + ((ch - 0x10000) >> 10)));
            s.push_back(static_cast<char16_t>(0xDC00 + ((ch - 0x10000) & 0x3FF)));
        } else {
            s.push_back(static_cast<char16_t>(ch));
        }
    }
    return s;
}

TEST(ConsoleCells, EveryPrimitiveClipsToTheBuffer) {
    cell_buffer b;
    b.resize(10, 3);
    const std::vector<console_cell> before = b.cells;
    // wholly outside: nothing changes
    put_char(b, 0x1F, -1, 0, 'x');
    put_char(b, 0x1F, 10, 0, 'x');
    put_char(b, 0x1F, 0, 3, 'x');
    put_char(b, 0x1F, 0, -1, 'x');
    write_text(b, 0x1F, 0, 5, "hello", 0, 0);
    write_text(b, 0x1F, 0, -2, "hello", 40, ' ');
    write_cp437(b, 0x1F, 12, 1, "abc");
    clear_run(b, 3, 0, 7, 100);
    set_foreground(b, 4, 11, 0);
    set_background(b, 4, 0, 9);
    const std::uint16_t ch[3] = {'a', 'b', 'c'};
    const std::uint8_t at[3] = {1, 2, 3};
    write_cells(b, 10, 0, ch, at);
    EXPECT_EQ(b.cells, before);
    EXPECT_EQ(get_background(b, 50, 50), 0);

    // partly outside: the inside part is written
    write_text(b, 0x1F, -3, 0, "abcdef", 0, 0);
    EXPECT_EQ(row_text(b, 0).substr(0, 3), u"def");
    write_text(b, 0x1F, 7, 1, "0123456789", 100, '.');
    EXPECT_EQ(row_text(b, 1).substr(7), u"012");
    write_cp437(b, 0x1F, 8, 2, "xyz");
    EXPECT_EQ(row_text(b, 2).substr(8), u"xy");
    std::vector<console_cell> packed(50, make_cell(0x20, 'p'));
    write_packed(b, 5, 0, packed);
    EXPECT_EQ(row_text(b, 0).substr(5), u"ppppp");
    write_cells(b, 8, 2, ch, at);
    EXPECT_EQ(row_text(b, 2).substr(8), u"ab");
    clear_run(b, 2, 6, 1, 1000);
    EXPECT_EQ(cell_attr(b.get(9, 1)), 0x27);
    scroll_up(b, 1000);
    for (console_cell c : b.cells) EXPECT_EQ(c, CELL_BLANK);
    EXPECT_EQ(b.cells.size(), 30u);
}

TEST(ConsoleCells, WideCharactersTakeTwoCellsAndStayWhole) {
    cell_buffer b;
    b.resize(6, 2);
    clear_screen(b);
    EXPECT_EQ(write_text(b, 7, 0, 0,
                         "\xe6\x97\xa5\xe6\x9c\xac"
                         "a",
                         0, 0),
              5);  // 日本a
    EXPECT_EQ(row_text(b, 0), u"\u65e5\u2026\u672c\u2026a ");
    // overwriting the right half blanks the left half, and the other way round
    put_char(b, 7, 1, 0, 'x');
    EXPECT_EQ(row_text(b, 0), u" x\u672c\u2026a ");
    put_char(b, 7, 2, 0, 'y');
    EXPECT_EQ(row_text(b, 0), u" xy a ");
    // a wide character that does not fit before the edge or the width leaves a blank
    clear_screen(b);
    write_text(b, 7, 5, 1, "\xe6\x97\xa5", 0, 0);
    EXPECT_EQ(row_text(b, 1), u"      ");
    EXPECT_EQ(write_text(b, 7, 0, 1, "a\xe6\x97\xa5", 2, '.'), 2);
    EXPECT_EQ(row_text(b, 1).substr(0, 3), u"a  ");
    // a wide character written over the left half of another
    clear_screen(b);
    write_text(b, 7, 1, 0, "\xe6\x97\xa5", 0, 0);
    write_text(b, 7, 0, 0, "\xe6\x9c\xac", 0, 0);
    EXPECT_EQ(row_text(b, 0), u"\u672c\u2026    ");
    // a wide character cut by the left edge leaves a blank, not half a character
    clear_screen(b);
    write_text(b, 7, -1, 0,
               "\xe6\x97\xa5"
               "a",
               0, 0);
    EXPECT_EQ(row_text(b, 0), u" a    ");
    EXPECT_FALSE(cell_is_continuation(b.get(0, 0)));
    // combining marks take no cell
    clear_screen(b);
    EXPECT_EQ(write_text(b, 7, 0, 0, "e\xcc\x81x", 0, 0), 2);
    EXPECT_EQ(row_text(b, 0), u"ex    ");
    // the flush shows a wide character without its right half as a blank
    b.cells[1] = make_cell(7, 'q');
    b.cells[0] = make_cell(7, 0x65E5);
    EXPECT_EQ(cell_char(rendered_cell(b, 0, 0)), u' ');
    b.cells[3] = make_cell(7, 0) | CELL_CONTINUATION;  // a stray continuation
    EXPECT_EQ(cell_char(rendered_cell(b, 3, 0)), u' ');
}

TEST(ConsoleCells, TextIsSanitisedAtOutput) {
    cell_buffer b;
    b.resize(16, 1);
    // C0 controls from a text show as their symbols, C1 and lone surrogates as U+FFFD
    write_text(b, 7, 0, 0, "\x1b[2J\x07\xc2\x85\xed\xa0\x80\x7f", 0, 0);
    struct want {
        int column;
        char16_t ch;
    };
    const want expected[] = {{0, u'\u2190'}, {1, u'['},      {2, u'2'},      {3, u'J'},
                             {4, u'\u2022'}, {5, u'\ufffd'}, {6, u'\ufffd'}, {7, u'\u2302'}};
    for (const want& w : expected)
        EXPECT_EQ(cell_char(rendered_cell(b, w.column, 0)), w.ch) << w.column;
    // characters beyond U+FFFF are themselves, an emoji two cells wide; four bytes that encode
    // no character (past U+10FFFF, overlong) and unassigned characters show as U+FFFD
    clear_screen(b);
    EXPECT_EQ(write_text(b, 7, 0, 0,
                         "a\xf0\x9f\x8e\xb5"
                         "b\xf4\x90\x80\x80\xf0\x80\x80\x80\xf3\xa0\x82\x80",
                         0, 0),
              7);
    EXPECT_EQ(row_text(b, 0).substr(0, 6), u"a\U0001F3B5\u2026b\ufffd");
    for (int column : {5, 6}) EXPECT_EQ(cell_char(rendered_cell(b, column, 0)), u'\ufffd');
    // nothing the flush writes for such a row holds a control other than ESC sequences
    terminal_shadow s;
    std::string out;
    write_text(b, 7, 0, 0,
               "\x1b]0;evil\x07\x9b"
               "6n\r\n",
               0, 0);
    render_flush(b, s, cursor_request{}, "title\x1b]x\x07", out);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (c == 0x1b) {
            // only our own CSI sequences and the one title OSC
            ASSERT_TRUE(out[i + 1] == '[' ||
                        (out[i + 1] == ']' && out.compare(i, 4, "\x1b]2;") == 0))
                << i;
            continue;
        }
        if (c == 0x07) continue;  // ends the title
        EXPECT_GE(c, 0x20) << "control byte at " << i;
        EXPECT_FALSE(c == 0xC2 && static_cast<unsigned char>(out[i + 1]) < 0xA0) << "C1 at " << i;
    }
    EXPECT_EQ(out.find("evil\x07"), std::string::npos);
    EXPECT_NE(out.find("\x1b]2;title ]x \x07"), std::string::npos);
}

TEST(ConsoleCells, LenientUtf8Rules) {
    struct row {
        std::string text;
        std::u32string chars;
    };
    const row rows[] = {
        {"\xe9"
         "A",
         U"\u00e9A"},                 // a lone lead byte stands for itself
        {"\xc3\xa9", U"\u00e9"},      // two bytes
        {"\xe2\x94\x80", U"\u2500"},  // three
        {"\xc3", U"\u00c3"},          // cut short
        {"\x80"
         "a",
         U"\u0080a"},                         // a stray continuation byte
        {"\xf0\x9f\x8e\xb5", U"\U0001F3B5"},  // four bytes
        {"\xf4\x8f\xbf\xbd", U"\U0010FFFD"},  // the last plane
        {"\xf4\x90\x80\x80", U"\ufffd"},      // past U+10FFFF
        {"\xf0\x8f\xbf\xbf", U"\ufffd"},      // overlong
        {"\xf0\x9f\x8e", U"\u0fcebe"},  // a four-byte lead with two continuations reads as three
    };
    for (const row& r : rows) {
        std::u32string got;
        for (std::size_t pos = 0; pos < r.text.size();)
            got.push_back(static_cast<char32_t>(utf8_next(r.text, pos)));
        if (r.text == "\xf0\x9f\x8e") {
            EXPECT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], static_cast<char32_t>(((0xF0 & 0x0F) << 12) | ((0x9F & 0x3F) << 6) |
                                                    (0x8E & 0x3F)));
            continue;
        }
        EXPECT_EQ(got, r.chars);
        EXPECT_EQ(utf8_count(r.text), r.chars.size());
    }
}

TEST(ConsoleCells, WriteTextFillAndPlainLines) {
    cell_buffer b;
    b.resize(8, 3);
    clear_screen(b);
    EXPECT_EQ(write_text(b, 7, 0, 0, "ab", 6, 0), 2);
    EXPECT_EQ(row_text(b, 0), u"ab      ");
    EXPECT_EQ(write_text(b, 7, 0, 0, "ab", 6, 0xC4), 6);
    EXPECT_EQ(row_text(b, 0), u"ab\u2500\u2500\u2500\u2500  ");
    EXPECT_EQ(write_text(b, 7, 0, 1, "", 0, 0), 0);

    int line = 0;
    print_line(b, line, "0123456789abcdef");  // twice the width
    EXPECT_EQ(line, 2);
    EXPECT_EQ(row_text(b, 0), u"01234567");
    EXPECT_EQ(row_text(b, 1), u"89abcdef");
    print_line(b, line, "x");  // on the last row: the screen scrolls, the row stays
    EXPECT_EQ(line, 2);
    EXPECT_EQ(row_text(b, 0), u"89abcdef");
    EXPECT_EQ(row_text(b, 1), u"x       ");
    EXPECT_EQ(row_text(b, 2), u"        ");
    print_line(b, line, "y");
    EXPECT_EQ(row_text(b, 0), u"x       ");
    EXPECT_EQ(row_text(b, 1), u"y       ");
    EXPECT_EQ(cell_attr(b.get(7, 1)), ATTR_NEUTRAL);
    // a wide character that would be cut moves whole to the next row
    clear_screen(b);
    line = 0;
    print_line(b, line, "1234567\xe6\x97\xa5");
    EXPECT_EQ(row_text(b, 0), u"1234567 ");
    EXPECT_EQ(row_text(b, 1), u"\u65e5\u2026      ");
}

TEST(ConsoleCells, PackedRowsAndRegions) {
    auto text = [](const std::vector<console_cell>& v) {
        std::u16string s;
        for (console_cell c : v)
            s.push_back(cell_is_continuation(c) ? u'\u2026' : static_cast<char16_t>(cell_char(c)));
        return s;
    };
    EXPECT_EQ(text(pack_utf8_text(7, "abcdefg", 5)), u"abcde");
    EXPECT_EQ(text(pack_utf8_text(7, "abcdefg", -3)), u"efg");
    EXPECT_EQ(text(pack_utf8_text(7, "ab", 4)), u"ab  ");
    EXPECT_EQ(text(pack_utf8_text(7, "a\xe6\x97\xa5", 2)), u"a ");
    EXPECT_EQ(text(pack_utf8_text(7,
                                  "\xe6\x97\xa5"
                                  "b",
                                  -2)),
              u"b ");
    EXPECT_EQ(text(pack_cp437_text(7, "\x01\xc4\xb3", 2)), u"\u263a\u2500");
    EXPECT_EQ(pack_cp437_char(0x1E, 0xDB), make_cell(0x1E, 0x2588));

    cell_buffer b;
    b.resize(4, 2);
    write_text(b, 0x17, 0, 0, "x\xe6\x97\xa5y", 0, 0);
    std::vector<std::uint16_t> ch(8);
    std::vector<std::uint8_t> at(8);
    save_region(b, ch, at);
    cell_buffer c;
    c.resize(4, 2);
    restore_region(c, ch, at);
    EXPECT_EQ(c.cells, b.cells);
    // a packed row with a wide character keeps it whole; a stray continuation is a blank
    const std::vector<console_cell> row = pack_utf8_text(0x1F, "\xe6\x97\xa5z", 4);
    write_packed(c, 0, 1, row);
    EXPECT_EQ(row_text(c, 1), u"\u65e5\u2026z ");
    const console_cell stray[2] = {make_cell(7, 'q'), make_cell(7, 0) | CELL_CONTINUATION};
    write_packed(c, 1, 1, stray);
    EXPECT_EQ(row_text(c, 1), u" q  ");
}

// Checked against the C library's conversion table rather than our own.
TEST(ConsoleCells, CodePage437MatchesIconv) {
    std::string bytes;
    for (int c = 0x20; c < 0x7F; ++c) bytes.push_back(static_cast<char>(c));
    for (int c = 0x80; c <= 0xFF; ++c) bytes.push_back(static_cast<char>(c));
    char path[] = "/tmp/korvane_cp437_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    const std::string cmd = std::string("iconv -f CP437 -t UTF-16LE ") + path + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<unsigned char> out(4096);
    const std::size_t n = fread(out.data(), 1, out.size(), p);
    const int status = pclose(p);
    unlink(path);
    if (status != 0) GTEST_SKIP() << "iconv has no CP437";
    ASSERT_EQ(n, bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint16_t want = static_cast<std::uint16_t>(out[2 * i] | (out[2 * i + 1] << 8));
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        EXPECT_EQ(cp437_table[c], want) << std::hex << int(c);
    }
    // the symbols of the control codes
    EXPECT_EQ(cp437_table[0], 0);
    EXPECT_EQ(cp437_table[1], 0x263A);
    EXPECT_EQ(cp437_table[2], 0x263B);
    EXPECT_EQ(cp437_table[3], 0x2665);
    EXPECT_EQ(cp437_table[31], 0x25BC);
    EXPECT_EQ(cp437_table[127], 127);
    EXPECT_EQ(cp437_char(0x2500), 0x2500);
}

// The cell widths must agree with the C library's, which is what terminals on this system
// use: any disagreement shifts everything after the character.
TEST(ConsoleCells, WidthsAgreeWithTheCLibrary) {
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no UTF-8 locale";
    int wrong = 0;
    for (std::uint32_t c = 0xA0; c <= CHAR_LAST; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        int want = wcwidth(static_cast<wchar_t>(c));
        if (want < 0) want = -1;
        if (char_width_raw(c) != want && wrong++ < 10)
            ADD_FAILURE() << std::hex << c << " " << want;
    }
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(char_width_raw(0xD800), -1);
    EXPECT_EQ(char_width_raw(0x1B), -1);
    EXPECT_EQ(char_width_raw(0x90), -1);
    EXPECT_EQ(char_width_raw(CHAR_LAST + 1), -1);
}

}  // namespace
}  // namespace korvane
