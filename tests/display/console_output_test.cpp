// The flush diff, checked by feeding its bytes into a small terminal model written from the
// terminal's rules (cursor addressing, colours, UTF-8 widths of the C library), not from ours.
#include "display/console_output.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "display/console_cells.h"

namespace korvane {
namespace {

// Console colour numbers from terminal ones (the mapping is its own inverse).
constexpr int from_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A strict terminal: feed() splits the bytes into sequences and characters, csi() applies moves
// and colours, and put() stores characters in the grid. Whatever it does not accept is added to
// errors and never removed, so one bad byte fails every later expect_same on the same model.
struct vt_model {
    struct cell {
        char32_t ch = U' ';
        int attr = -1;  // -1: never written
        bool right_half = false;
    };
    int cols, rows;
    std::vector<cell> grid;
    int cx = 0, cy = 0;
    // -1 means that no colour has been set yet, so put() can report text sent before both colours
    // are chosen.
    int fg = -1, bg = -1;
    bool cursor_visible = true;
    int shape = 0;
    std::string title;
    std::vector<std::string> errors;

    vt_model(int c, int r) : cols(c), rows(r), grid(static_cast<std::size_t>(c * r)) {}
    // Row by row: with 23 columns, column 2 of row 1 is index 25. There is no range check, so
    // callers pass only cells of the grid.
    cell& at(int c, int r) { return grid[static_cast<std::size_t>(c + r * cols)]; }

    void put(char32_t ch) {
        // wcwidth follows LC_CTYPE, which the fixture sets. Zero-width characters are refused
        // along with unprintable ones, so a combining mark sent on its own is an error.
        const int w = wcwidth(static_cast<wchar_t>(ch));
        if (w <= 0) {
            errors.push_back("unprintable character sent: " +
                             std::to_string(static_cast<unsigned>(ch)));
            return;
        }
        if (fg < 0 || bg < 0) errors.push_back("text without colours");
        // A wide character in the last column has no room for its right half, which would land in
        // the next row of the grid; it is reported and dropped.
        if (w == 2 && cx + 1 >= cols) {
            errors.push_back("wide character at the edge");
            return;
        }
        for (int i = 0; i < w; ++i) {
            // overwriting half of a wide character erases the other half
            cell& c = at(cx + i, cy);
            // For example, a narrow character written to column 3 over a wide one in columns 2 and
            // 3 leaves a space in column 2, still in its old colours.
            if (c.right_half && cx + i > 0) at(cx + i - 1, cy) = cell{U' ', c.attr, false};
            if (!c.right_half && cx + i + 1 < cols && at(cx + i + 1, cy).right_half)
                at(cx + i + 1, cy) = cell{U' ', c.attr, false};
        }
        // Colours are packed as in the console's attribute byte, foreground low and background
        // high: 15 and 1 give 0x1F. The right half of a wide character gets the same colours but
        // character 0.
        at(cx, cy) = cell{ch, fg | (bg << 4), false};
        if (w == 2) at(cx + 1, cy) = cell{0, fg | (bg << 4), true};
        // After the last column is written the cursor stays there, so a flush that counted on
        // wrapping to the next row would overwrite that cell and fail the comparison.
        cx = std::min(cx + w, cols - 1);  // no autowrap
    }

    // Turns the parameter text into numbers, then acts on private modes first, the cursor shape
    // next and the rest by final byte. "4;70" with 'H' becomes 4 and 70 and puts the cursor on row
    // 3, column 69.
    void csi(const std::string& params, char final_byte) {
        std::vector<int> p;
        int v = -1;
        bool priv = false;
        std::string inter;
        for (char c : params) {
            if (c == '?')
                priv = true;
            else if (c >= '0' && c <= '9')
                v = (v < 0 ? 0 : v * 10) + (c - '0');
            else if (c == ';') {
                p.push_back(v);
                // Back to -1, so that an empty parameter can be told from a written 0.
                v = -1;
            } else if (c == ' ')
                inter += c;
        }
        // The last number has no ';' after it and is added here. Empty text gives a single -1, so
        // the defaults below apply.
        p.push_back(v);
        auto arg = [&](std::size_t i, int def) { return i < p.size() && p[i] >= 0 ? p[i] : def; };
        if (priv) {
            if (arg(0, 0) == 25 && (final_byte == 'h' || final_byte == 'l'))
                cursor_visible = final_byte == 'h';
            else
                errors.push_back("private mode " + params + final_byte);
            return;
        }
        if (inter == " " && final_byte == 'q') {
            shape = arg(0, 0);
            return;
        }
        switch (final_byte) {
            case 'H':
                // The terminal counts rows and columns from 1, the model from 0.
                cy = arg(0, 1) - 1;
                cx = arg(1, 1) - 1;
                if (cy < 0 || cy >= rows || cx < 0 || cx >= cols)
                    errors.push_back("cursor outside");
                break;
            case 'C':
                cx = std::min(cols - 1, cx + arg(0, 1));
                break;
            case 'm':
                // Each number is applied by itself: 97 sets foreground 15 and 44 sets background
                // 1, together 0x1F. A reset (0 or no number) counts as an error, so the output has
                // to name its colours outright.
                for (std::size_t i = 0; i < p.size(); ++i) {
                    const int n = arg(i, 0);
                    if (n >= 30 && n <= 37)
                        fg = from_ansi[n - 30];
                    else if (n >= 90 && n <= 97)
                        fg = from_ansi[n - 90] + 8;
                    else if (n >= 40 && n <= 47)
                        bg = from_ansi[n - 40];
                    else if (n >= 100 && n <= 107)
                        bg = from_ansi[n - 100] + 8;
                    else
                        errors.push_back("colour " + std::to_string(n));
                }
                break;
            default:
                errors.push_back(std::string("sequence ") + params + final_byte);
        }
    }

    // Cursor, colours and grid carry over from call to call, but a partial sequence or character
    // does not: each call needs whole ones, and a cut sequence ends the call with an error.
    void feed(const std::string& s) {
        std::size_t i = 0;
        while (i < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == 0x1b) {
                if (i + 1 < s.size() && s[i + 1] == '[') {
                    // Looks for the final byte, 0x40 to 0x7e; digits, ';', '?' and space all lie
                    // below that range.
                    std::size_t j = i + 2;
                    while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
                    if (j >= s.size()) {
                        errors.push_back("cut sequence");
                        return;
                    }
                    csi(s.substr(i + 2, j - i - 2), s[j]);
                    i = j + 1;
                } else if (s.compare(i, 4, "\x1b]2;") == 0) {
                    // The title runs up to BEL, the one place where that byte is accepted.
                    const std::size_t end = s.find('\x07', i);
                    if (end == std::string::npos) {
                        errors.push_back("cut title");
                        return;
                    }
                    title = s.substr(i + 4, end - i - 4);
                    i = end + 1;
                } else {
                    errors.push_back("bare ESC");
                    ++i;
                }
                continue;
            }
            // Newline, carriage return and backspace are refused too, so the flush can place text
            // only by escape sequences.
            if (c < 0x20 || c == 0x7f) {
                errors.push_back("control byte " + std::to_string(c));
                ++i;
                continue;
            }
            // A fresh state for each character keeps a bad byte from spoiling the next one. The
            // error results of mbrtowc are huge unsigned values, so n > 4 catches them, and
            // reading goes on one byte further.
            std::mbstate_t st{};
            wchar_t wc = 0;
            const std::size_t n = std::mbrtowc(&wc, s.data() + i, s.size() - i, &st);
            if (n == 0 || n > 4) {
                errors.push_back("bad UTF-8");
                ++i;
                continue;
            }
            if (wc >= 0x80 && wc < 0xA0) errors.push_back("C1 control");
            put(static_cast<char32_t>(wc));
            i += n;
        }
    }
};

// Sets a UTF-8 locale around each test, because the model's mbrtowc and wcwidth depend on it. The
// locale belongs to the whole process, so it is set back to "C" afterwards.
class ConsoleOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no UTF-8 locale";
    }
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }

    // The model must show exactly what the buffer renders to.
    static void expect_same(const cell_buffer& b, vt_model& m, const std::string& where) {
        // Errors come first, since after one the grid may be off for that reason alone. A failed
        // ASSERT returns only from this function, not from the test that called it.
        ASSERT_TRUE(m.errors.empty()) << where << ": " << m.errors.front();
        for (int r = 0; r < b.rows; ++r)
            for (int c = 0; c < b.columns; ++c) {
                const console_cell want = rendered_cell(b, c, r);
                const vt_model::cell& got = m.at(c, r);
                ASSERT_EQ(got.right_half, cell_is_continuation(want))
                    << where << " at " << c << "," << r;
                // The right half holds no character of its own, so only its kind and its colours
                // are compared.
                if (!got.right_half) {
                    ASSERT_EQ(got.ch, cell_char(want)) << where << " at " << c << "," << r;
                }
                ASSERT_EQ(got.attr, cell_attr(want)) << where << " at " << c << "," << r;
            }
    }
};

// Each round makes one to five random changes and flushes them into one model that lives through
// all rounds, so a changed cell that the diff skips shows up as stale.
TEST_F(ConsoleOutput, RandomDrawingShowsTheSameOnTheTerminal) {
    const char* texts[] = {"hello",
                           "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
                           "a\xcc\x81"
                           "b",
                           "\x1b[31m",
                           "\xc2\x85x",
                           "\xf0\x9f\x8e\xb5!",
                           "\xe2\x94\x80\xe2\x94\x80",
                           "\xef\xbc\xa1\xef\xbc\xa2",
                           "  ",
                           "\x7f\x01"};
    // The fixed seed makes a failing round come back when the same build runs again.
    std::mt19937 rng(12345);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    cell_buffer b;
    b.resize(23, 7);
    terminal_shadow s;
    vt_model m(23, 7);
    std::string title;
    for (int round = 0; round < 400; ++round) {
        for (int op = pick(5); op >= 0; --op) {
            const std::uint8_t attr = static_cast<std::uint8_t>(rng());
            // Columns run from -2 to 24 and rows from -1 to 6 on a 23 by 7 buffer, so drawing also
            // starts left of, right of and above the screen and has to be clipped.
            const int col = pick(27) - 2, row = pick(8) - 1;
            switch (pick(6)) {
                case 0:
                    write_text(b, attr, col, row, texts[pick(10)], pick(12), pick(2) ? ' ' : 0);
                    break;
                case 1:
                    put_char(b, attr, col, row,
                             pick(2) ? static_cast<std::uint32_t>(pick(256)) : 0x4E00u + pick(50));
                    break;
                case 2:
                    clear_run(b, pick(16), col, row, pick(30));
                    break;
                case 3:
                    set_background(b, pick(16), col, row);
                    break;
                case 4:
                    write_packed(b, col, row,
                                 pack_utf8_text(attr, texts[pick(10)], pick(2) ? 7 : -5));
                    break;
                case 5:
                    // Scrolling happens in only one of twenty such picks, so that most rounds
                    // change part of the screen.
                    if (pick(20) == 0) scroll_up(b, 1);
                    break;
            }
        }
        // the buffer itself stays whole: a continuation only right of a wide character
        for (int r = 0; r < b.rows; ++r)
            for (int c = 0; c < b.columns; ++c) {
                const console_cell cell = b.get(c, r);
                if (!cell_is_continuation(cell)) continue;
                // This also keeps the read of column c - 1 below inside the row.
                ASSERT_GT(c, 0) << "round " << round;
                const console_cell left = b.get(c - 1, r);
                ASSERT_FALSE(cell_is_continuation(left))
                    << "round " << round << " at " << c << "," << r;
                ASSERT_EQ(char_width(cell_char(left)), 2)
                    << "round " << round << " at " << c << "," << r;
            }
        cursor_request cur;
        // Hidden, block and shape 1 each come up about a third of the time. Further down, block is
        // expected as terminal shape 2 and shape 1 as 4.
        cur.shape = pick(3) == 0 ? CURSOR_SHAPE_HIDDEN : (pick(2) ? CURSOR_SHAPE_BLOCK : 1);
        cur.column = pick(23);
        cur.row = pick(7);
        std::string out;
        if (round % 50 == 0) title = "title " + std::to_string(round);
        render_flush(b, s, cur, title, out);
        m.feed(out);
        expect_same(b, m, "round " + std::to_string(round));
        // Stops at the first bad round; the later ones would only repeat its error or stale cell.
        if (HasFatalFailure()) return;
        EXPECT_EQ(m.cursor_visible, cur.shape != CURSOR_SHAPE_HIDDEN);
        // Position and shape are checked only for a visible cursor; a hidden one may be left
        // anywhere.
        if (cur.shape != CURSOR_SHAPE_HIDDEN) {
            EXPECT_EQ(m.cx, cur.column);
            EXPECT_EQ(m.cy, cur.row);
            EXPECT_EQ(m.shape, cur.shape == CURSOR_SHAPE_BLOCK ? 2 : 4);
        }
        // a second flush with nothing changed writes nothing
        out.clear();
        render_flush(b, s, cur, title, out);
        EXPECT_TRUE(out.empty()) << round;
    }
    // The title changes every 50 rounds, and 350 is the last multiple of 50 below 400.
    EXPECT_EQ(m.title, "title 350");
}

// Characters beyond U+FFFF reach the terminal as themselves, in their four UTF-8 bytes, and a
// change of such a character is written even when only its plane differs.
TEST_F(ConsoleOutput, CharactersBeyondTheBasicPlaneReachTheTerminal) {
    // The first flush shows "before", the second has to turn it into "after" on the same terminal.
    struct plane_case {
        const char* what;
        const char* before;
        const char* after;
        std::u32string shown;  // the characters the terminal shows, right halves left out
        const char* bytes;     // written by the second flush
    } cases[] = {
        {"emoji", "",
         "a\xf0\x9f\x8e\xb5"
         "b",
         U"a\U0001F3B5b", "\xf0\x9f\x8e\xb5"},
        {"only the plane differs", "\xf0\xa0\x80\x80", "\xf0\xb0\x80\x80", U"\U00030000",
         "\xf0\xb0\x80\x80"},
        {"one cell wide", "",
         "\xf0\x9d\x84\x9e"
         "x",
         U"\U0001D11Ex", "\xf0\x9d\x84\x9e"},
        {"wide over two narrow", "\xf0\x9d\x84\x9e\xf0\x9d\x84\x9e", "\xf0\x9f\x98\x80",
         U"\U0001F600", "\xf0\x9f\x98\x80"},
    };
    for (const plane_case& c : cases) {
        SCOPED_TRACE(c.what);
        cell_buffer b;
        b.resize(6, 1);
        clear_screen(b);
        terminal_shadow s;
        vt_model m(6, 1);
        std::string out;
        write_text(b, 7, 0, 0, c.before, 6, ' ');
        render_flush(b, s, cursor_request{}, "", out);
        m.feed(out);
        // Emptied so that the search for the bytes below sees the second flush alone.
        out.clear();
        // The text is padded to all 6 columns, so nothing of "before" may remain to its right.
        write_text(b, 7, 0, 0, c.after, 6, ' ');
        render_flush(b, s, cursor_request{}, "", out);
        m.feed(out);
        expect_same(b, m, c.what);
        std::u32string shown;
        for (int col = 0; col < 6; ++col)
            if (!m.at(col, 0).right_half) shown.push_back(m.at(col, 0).ch);
        while (!shown.empty() && shown.back() == U' ') shown.pop_back();
        EXPECT_EQ(shown, c.shown);
        EXPECT_NE(out.find(c.bytes), std::string::npos);
    }
}

// The flushes share one shadow, so each writes only what differs from the one before, until the
// size changes.
TEST_F(ConsoleOutput, SmallChangesWriteFewBytes) {
    cell_buffer b;
    b.resize(80, 25);
    clear_screen(b);
    write_text(b, 0x1F, 60, 3, "Time 01:23", 0, 0);
    write_text(b, 0x17, 0, 10, "some list entry", 40, ' ');
    terminal_shadow s;
    vt_model m(80, 25);
    std::string out;
    render_flush(b, s, cursor_request{}, "", out);
    m.feed(out);
    const std::size_t full = out.size();
    // Nothing is known about the terminal yet, so all 2000 cells are sent, blanks included, with
    // at least one byte each.
    EXPECT_GE(full, 80u * 25u);

    write_text(b, 0x1F, 60, 3, "Time 01:24", 0, 0);
    out.clear();
    render_flush(b, s, cursor_request{}, "", out);
    m.feed(out);
    expect_same(b, m, "one digit");
    // The digit is the tenth character of a text starting in column 60, so it stands in column 69
    // of row 3, which the terminal calls 70 and 4. Attribute 0x1F gives 97 and 44.
    EXPECT_EQ(out, "\x1b[4;70H\x1b[97;44m4");  // a move, the colours, the digit

    // two changes a little apart on one row: the cells between are written again instead of a move
    write_text(b, 0x1F, 60, 3, "Tame 01:25", 0, 0);
    out.clear();
    render_flush(b, s, cursor_request{}, "", out);
    m.feed(out);
    expect_same(b, m, "two changes");
    // The changes are in columns 61 and 69. One move (7 bytes), the colours (8) and the nine cells
    // from the first change to the last (9) make exactly 24.
    EXPECT_LE(out.size(), 24u) << out;

    // a new size forgets what the terminal shows: everything again
    b.resize(40, 10);
    write_text(b, 0x2E, 0, 0, "resized", 0, 0);
    // A new model starts with unwritten cells of attribute -1, so a cell that the flush leaves
    // out, even a blank one, fails the comparison.
    vt_model m2(40, 10);
    out.clear();
    render_flush(b, s, cursor_request{}, "", out);
    m2.feed(out);
    expect_same(b, m2, "resized");
}

}  // namespace
}  // namespace korvane
