// Dialog windows in the cell buffer: size and place, frame, title, shadow, item drawing, and
// the screen behind the windows coming back when they close.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "display/console.h"
#include "display/cp437.h"
#include "display/dialog.h"
#include "display/dialog_console.h"
#include "platform/clock.h"

using namespace korvane;

namespace {

// Unicode of the double-line box characters, written out here rather than taken from the
// program's own table.
constexpr std::uint16_t U_TOP_LEFT = 0x2554;      // 201
constexpr std::uint16_t U_TOP_RIGHT = 0x2557;     // 187
constexpr std::uint16_t U_BOTTOM_LEFT = 0x255A;   // 200
constexpr std::uint16_t U_BOTTOM_RIGHT = 0x255D;  // 188
constexpr std::uint16_t U_HORIZONTAL = 0x2550;    // 205
constexpr std::uint16_t U_VERTICAL = 0x2551;      // 186
constexpr std::uint16_t U_SEP_LEFT = 0x255F;      // 199
constexpr std::uint16_t U_SEP_RIGHT = 0x2562;     // 182
constexpr std::uint16_t U_SEP_LINE = 0x2500;      // 196
constexpr std::uint16_t U_FULL = 0x2588;          // 219
constexpr std::uint16_t U_LIGHT = 0x2591;         // 176

// A screen of known contents: letters in a pattern, attribute 0x1E.
console_cell pattern_cell(int c, int r) {
    return make_cell(0x1E, static_cast<std::uint16_t>('a' + (c * 7 + r * 3) % 26));
}

class DialogScreen : public ::testing::Test {
  protected:
    void SetUp() override { set_screen(80, 25); }
    void TearDown() override { dialog_close_all(); }

    void set_screen(int columns, int rows) {
        console_state& con = test::dialog_console(columns, rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                con.screen.cells[static_cast<std::size_t>(c + r * columns)] = pattern_cell(c, r);
    }
    static const cell_buffer& screen() { return the_console().screen; }
    static std::uint32_t ch(int c, int r) { return cell_char(screen().get(c, r)); }
    static std::uint8_t attr(int c, int r) { return cell_attr(screen().get(c, r)); }
    static std::string row_text(int c, int r, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            const std::uint32_t x = ch(c + i, r);
            s += x < 0x80 ? static_cast<char>(x) : '?';
        }
        return s;
    }
};

TEST_F(DialogScreen, OneLineMessageIsHalfTheScreenCentredWithFrameTitleAndShadow) {
    auto w = dialog_open(DLG_ERROR_OK, " Error ");
    ASSERT_EQ(dialog_add_text(*w, DIF_CENTRE, 0, -1, "Hello"), 1);
    const dialog_id id = dialog_show(std::move(w));
    ASSERT_NE(id, 0u);
    const dialog_window& d = *dialog_find(id);
    // width: 5 + 8, raised to half of 80; height: one row + 4, at least 3
    EXPECT_EQ(d.width, 40);
    EXPECT_EQ(d.height, 5);
    EXPECT_EQ(d.column, 20);
    EXPECT_EQ(d.row, (25 - 5) / 3);
    const int x0 = d.column, y0 = d.row;
    const int fl = x0 + 3, fr = x0 + 40 - 4, ft = y0 + 1, fb = y0 + 5 - 2;

    // frame corners (the top-right one is the double-line corner too) and sides
    EXPECT_EQ(ch(fl, ft), U_TOP_LEFT);
    EXPECT_EQ(ch(fr, ft), U_TOP_RIGHT);
    EXPECT_EQ(ch(fl, fb), U_BOTTOM_LEFT);
    EXPECT_EQ(ch(fr, fb), U_BOTTOM_RIGHT);
    EXPECT_EQ(ch(fl + 1, fb), U_HORIZONTAL);
    EXPECT_EQ(ch(fl, ft + 1), U_VERTICAL);
    EXPECT_EQ(ch(fr, ft + 1), U_VERTICAL);
    // title centred on the top line, between the corners
    const int room = fr - fl - 1;
    const int tc = fl + 1 + (room - 7) / 2;
    EXPECT_EQ(row_text(tc, ft, 7), " Error ");
    EXPECT_EQ(ch(tc - 1, ft), U_HORIZONTAL);
    EXPECT_EQ(ch(tc + 7, ft), U_HORIZONTAL);
    // text centred within the inner width (32 cells from column 4)
    const int text_col = x0 + 4 + (32 - 5) / 2;
    EXPECT_EQ(row_text(text_col, y0 + 2, 5), "Hello");
    EXPECT_EQ(ch(text_col - 1, y0 + 2), ' ');
    // error colours on every cell of the frame and inside it
    for (int r = ft; r <= fb; ++r)
        for (int c = fl; c <= fr; ++c) ASSERT_EQ(attr(c, r), 79) << c << "," << r;

    // shadow: two columns right of the frame (one row down) and one row below it (two columns
    // in), the characters behind kept in attribute 7
    for (int r = ft + 1; r <= fb + 1; ++r)
        for (int c = fr + 1; c <= fr + 2; ++c) {
            EXPECT_EQ(attr(c, r), 7) << c << "," << r;
            EXPECT_EQ(screen().get(c, r) & 0xFFFF, pattern_cell(c, r) & 0xFFFF);
        }
    for (int c = fl + 2; c <= fr; ++c) EXPECT_EQ(attr(c, fb + 1), 7) << c;
    // and nothing else of the screen changed
    EXPECT_EQ(screen().get(fr + 1, ft), pattern_cell(fr + 1, ft));
    EXPECT_EQ(screen().get(fl + 1, fb + 1), pattern_cell(fl + 1, fb + 1));
    EXPECT_EQ(screen().get(fl - 1, y0 + 2), pattern_cell(fl - 1, y0 + 2));
    EXPECT_EQ(screen().get(fr + 3, y0 + 2), pattern_cell(fr + 3, y0 + 2));
    EXPECT_EQ(screen().get(fl, ft - 1), pattern_cell(fl, ft - 1));
}

// Around its frame a window leaves the screen as it was: the rows above and below the frame and
// the columns beside it, except the shadow's cells, whose characters stay.
TEST_F(DialogScreen, OnlyTheFrameAndItsShadowCoverTheScreen) {
    struct window_case {
        const char* what;
        std::function<dialog_id()> open;
    } cases[] = {
        {"message", [] { return message_ok("Done"); }},
        {"question",
         [] { return question(0, " Exit ", "Do you want to exit from Korvane?", [] {}); }},
        {"error", [] { return error_ok("Something failed"); }},
        {"a text over the whole screen",
         [] {
             std::string text;
             for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + "\n";
             return text_window(0, " Help ", text);
         }},
    };
    for (const window_case& c : cases) {
        SCOPED_TRACE(c.what);
        set_screen(80, 25);
        const dialog_id id = c.open();
        ASSERT_NE(id, 0u);
        const dialog_window& d = *dialog_find(id);
        const int fl = d.column + 3, fr = d.column + d.width - 4;
        const int ft = d.row + 1, fb = d.row + d.height - 2;
        int covered_outside = 0;
        for (int r = 0; r < 25; ++r)
            for (int col = 0; col < 80; ++col) {
                const bool frame = col >= fl && col <= fr && r >= ft && r <= fb;
                const bool shadow = (col > fr && col <= fr + 2 && r > ft && r <= fb + 1) ||
                                    (r == fb + 1 && col >= fl + 2 && col <= fr);
                if (frame) continue;
                const console_cell want = pattern_cell(col, r);
                const console_cell got = screen().get(col, r);
                if (shadow ? (got & 0xFFFF) != (want & 0xFFFF) : got != want) ++covered_outside;
            }
        EXPECT_EQ(covered_outside, 0);
        dialog_close_all();
    }
}

TEST_F(DialogScreen, WidthAndHeightRules) {
    struct row_case {
        int columns, rows;
        int text_width;  // one line of this many characters
        int lines;
        std::uint32_t flags;
        int width, height;
    };
    const row_case cases[] = {
        {80, 25, 10, 1, 0, 40, 5},                         // half the screen
        {80, 25, 60, 1, 0, 68, 5},                         // item end + 8
        {80, 25, 60, 1, DLG_WIDER, 70, 5},                 // + 2
        {80, 25, 10, 1, DLG_NOT_WIDE, 18, 5},              // not widened
        {80, 25, 10, 1, DLG_NOT_WIDE | DLG_WIDER, 20, 5},  //
        {80, 25, 100, 1, 0, 80, 5},                        // at most the screen
        {41, 25, 10, 1, 0, 20, 5},                         // half rounds down
        {80, 25, 10, 4, 0, 40, 8},                         // rows + 4
        {80, 25, 10, 0, DLG_NOT_WIDE, 8, 4},               // empty window
        {120, 50, 30, 10, 0, 60, 14},                      //
        {80, 25, 10, 30, 0, 40, 25},                       // rows stop above the last
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows << " w" << c.text_width
                                        << " l" << c.lines << " f" << c.flags);
        set_screen(c.columns, c.rows);
        auto w = dialog_open(c.flags, "");
        for (int i = 0; i < c.lines; ++i) {
            const int r = dialog_add_text(*w, 0, 0, -1,
                                          std::string(static_cast<std::size_t>(c.text_width), 'x'));
            // an item whose row + 4 reaches the screen's rows is refused
            if (i + 4 >= c.rows)
                EXPECT_EQ(r, DLG_ERR_NO_ROOM);
            else
                EXPECT_EQ(r, 1);
        }
        const dialog_id id = dialog_show(std::move(w));
        ASSERT_NE(id, 0u);
        const dialog_window& d = *dialog_find(id);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.column, (c.columns - c.width) / 2);
        EXPECT_EQ(d.row, (c.rows - c.height) / 3);
        dialog_close(id);
    }
}

TEST_F(DialogScreen, TextAlignmentRunsAndCutting) {
    set_screen(40, 25);
    auto w = dialog_open(DLG_NOT_WIDE, "");
    dialog_add_text(*w, 0, 0, -1, std::string(30, '-'));   // makes the inner width 30
    dialog_add_text(*w, DIF_CENTRE, 0, -1, "ab\nabcdef");  // one run: moved as a block
    dialog_add_text(*w, DIF_RIGHT, 0, -1, "xyz");
    dialog_add_text(*w, 0, 26, -1, "123456789");  // cut at the inner width
    const dialog_id id = dialog_show(std::move(w));
    const dialog_window& d = *dialog_find(id);
    ASSERT_EQ(d.width, 40);  // the last line asks for 35 + 8, the screen has 40
    const int ix = d.column + 4, iy = d.row + 2;
    const int inner = d.width - 8;
    const int block = (inner - 6) / 2;
    EXPECT_EQ(row_text(ix + block, iy + 1, 2), "ab");
    EXPECT_EQ(row_text(ix + block, iy + 2, 6), "abcdef");
    EXPECT_EQ(row_text(ix + inner - 3, iy + 3, 3), "xyz");
    ASSERT_EQ(inner, 32);
    EXPECT_EQ(row_text(ix + 26, iy + 4, 6), "123456");
    EXPECT_EQ(ch(ix + inner, iy + 4), U_VERTICAL);  // the cut line leaves the frame whole
}

TEST_F(DialogScreen, SeparatorCheckboxListAndProgressBar) {
    auto prog = dialog_progress_make(0, 200);
    prog->current = 50;
    auto word = std::make_shared<std::uint32_t>(0x4);
    auto sel = std::make_shared<std::int32_t>(1);
    auto w = dialog_open(DLG_NOT_WIDE, " T ");
    dialog_add_text(*w, 0, 0, -1, std::string(40, '.'));
    dialog_add_separator(*w, -1);
    const int cb1 = dialog_add_checkbox(*w, 0, -1, "four", word, 0x4);
    const int cb2 = dialog_add_checkbox(*w, 0, -1, "one", word, 0x1);
    const int list = dialog_add_list(*w, 0, -1, 10, 2, {"zero", "one", "two"}, sel);
    dialog_add_progress(*w, 0, -1, 0, prog);
    ASSERT_GE(cb1, 0);
    ASSERT_GE(cb2, 0);
    ASSERT_GE(list, 0);
    const dialog_id id = dialog_show(std::move(w));
    const dialog_window& d = *dialog_find(id);
    const int ix = d.column + 4, iy = d.row + 2;
    const int inner = d.width - 8;
    // separator across the frame
    EXPECT_EQ(ch(d.column + 3, iy + 1), U_SEP_LEFT);
    EXPECT_EQ(ch(d.column + d.width - 4, iy + 1), U_SEP_RIGHT);
    for (int c = d.column + 4; c < d.column + d.width - 4; ++c)
        ASSERT_EQ(ch(c, iy + 1), U_SEP_LINE);
    EXPECT_EQ(row_text(ix, iy + 2, 8), "[x] four");
    EXPECT_EQ(row_text(ix, iy + 3, 7), "[ ] one");
    // the focus is on the first checkbox: field colours
    EXPECT_EQ(attr(ix, iy + 2), DLG_ATTR_FIELD);
    EXPECT_EQ(attr(ix, iy + 3), DLG_ATTR_FRAME);
    EXPECT_EQ(row_text(ix, iy + 4, 4), "zero");
    EXPECT_EQ(row_text(ix, iy + 5, 3), "one");
    EXPECT_NE(attr(ix, iy + 5), DLG_ATTR_FRAME);  // the selected entry stands out
    // bar: a quarter of the inner width full
    int full = 0, light = 0;
    for (int c = ix; c < ix + inner; ++c) {
        full += ch(c, iy + 6) == U_FULL;
        light += ch(c, iy + 6) == U_LIGHT;
    }
    EXPECT_EQ(full, inner / 4);
    EXPECT_EQ(light, inner - inner / 4);
    // the work moves the bar; the next tick shows it
    prog->current = 200;
    dialog_tick();
    full = 0;
    for (int c = ix; c < ix + inner; ++c) full += ch(c, iy + 6) == U_FULL;
    EXPECT_EQ(full, inner);
}

TEST(DialogProgress, FillClampsAndTreatsAnEmptyRangeAsFull) {
    struct fill_case {
        std::int64_t lo, hi, cur;
        int width;
        int fill;
    };
    const fill_case cases[] = {
        {0, 100, 0, 40, 0},
        {0, 100, 50, 40, 20},
        {0, 100, 100, 40, 40},
        {0, 100, 150, 40, 40},  // above the maximum: clamped
        {0, 100, -5, 40, 0},    // below the minimum: clamped
        {10, 10, 3, 40, 40},    // empty range: full
        {10, 5, 7, 40, 40},     // maximum below minimum: full
        {-100, 100, 0, 40, 20},
        {0, 3, 1, 30, 10},
        {INT64_MIN, INT64_MAX, 0, 64, 32},             // span beyond 63 bits
        {0, INT64_MAX, INT64_MAX / 2 + 1, 1000, 500},  // product far beyond 2^63
        {0, 100, 50, 0, 0},
    };
    for (const auto& c : cases) {
        dialog_progress_values v;
        v.minimum = c.lo;
        v.maximum = c.hi;
        v.current = c.cur;
        EXPECT_EQ(dialog_progress_fill(v, c.width), c.fill)
            << c.lo << " " << c.hi << " " << c.cur << " " << c.width;
    }
}

TEST_F(DialogScreen, ScreenBehindComesBackWithWhatTheDisplayDrewMeanwhile) {
    const std::vector<console_cell> before = screen().cells;
    const cursor_request cursor_before = the_console().cursor;
    const dialog_id first = message_ok("first");
    ASSERT_NE(first, 0u);
    EXPECT_NE(screen().cells, before);
    // while windows are open the display draws off-screen
    EXPECT_NE(&console_target(), &the_console().screen);
    write_text(0x4F, 0, 0, "DRAWN", 0, 0);
    const dialog_id second = error_ok("second");  // over the first
    ASSERT_NE(second, 0u);
    EXPECT_EQ(dialog_current(), dialog_find(second));
    dialog_tick();
    // the drawing shows through where no window covers it
    EXPECT_EQ(row_text(0, 0, 5), "DRAWN");
    EXPECT_EQ(dialog_close(second), DLG_OK);
    EXPECT_EQ(dialog_count(), 1);
    EXPECT_EQ(dialog_close(first), DLG_OK);
    EXPECT_EQ(dialog_count(), 0);
    EXPECT_EQ(&console_target(), &the_console().screen);
    std::vector<console_cell> expect = before;
    for (int i = 0; i < 5; ++i) expect[static_cast<std::size_t>(i)] = make_cell(0x4F, "DRAWN"[i]);
    EXPECT_EQ(screen().cells, expect);
    EXPECT_EQ(the_console().cursor.shape, cursor_before.shape);
}

TEST_F(DialogScreen, ClosedWindowIdsFindNothing) {
    const dialog_id id = message_ok("x");
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(dialog_is_open(id));
    EXPECT_EQ(dialog_close(id), DLG_OK);
    EXPECT_FALSE(dialog_is_open(id));
    EXPECT_EQ(dialog_find(id), nullptr);
    EXPECT_EQ(dialog_close(id), DLG_ERR_NO_WINDOW);
    EXPECT_EQ(dialog_reopen(id, 0, "t"), DLG_ERR_NO_WINDOW);
    EXPECT_EQ(dialog_show_again(id), DLG_ERR_NO_WINDOW);
    EXPECT_FALSE(dialog_take_key(DKEY_ENTER));
    // a new window gets a new id; the old one still finds nothing
    const dialog_id next = message_ok("y");
    EXPECT_NE(next, id);
    EXPECT_EQ(dialog_find(id), nullptr);
    EXPECT_EQ(dialog_show(nullptr), 0u);
}

TEST_F(DialogScreen, ReopenClearsItemsAndKeepsTheScreen) {
    const std::vector<console_cell> before = screen().cells;
    const dialog_id id = message_ok(std::string(60, 'w'));
    ASSERT_EQ(dialog_find(id)->width, 70);  // message_ok windows are two columns wider
    ASSERT_EQ(dialog_reopen(id, 0, " again "), DLG_OK);
    dialog_add_text(*dialog_find(id), 0, 0, -1, "short");
    ASSERT_EQ(dialog_show_again(id), DLG_OK);
    EXPECT_EQ(dialog_find(id)->width, 40);
    EXPECT_EQ(dialog_find(id)->items.size(), 1u);
    // the wide window's cells are gone from the screen: only the new window is drawn over it
    EXPECT_EQ(screen().get(10, 8), before[10 + 8 * 80]);
    dialog_close(id);
    EXPECT_EQ(screen().cells, before);
}

TEST_F(DialogScreen, TimedMessageClosesAfterThreeSeconds) {
    platform::FakeClock clock(5000, false);
    platform::ScopedClock use(clock);
    const std::vector<console_cell> before = screen().cells;
    const dialog_id timed = message_timed("soon gone");
    ASSERT_NE(timed, 0u);
    clock.advance_ms(1000);
    const dialog_id held = message_ok("opened later");  // timed as well
    clock.advance_ms(1999);
    dialog_tick();
    EXPECT_TRUE(dialog_is_open(timed));
    EXPECT_TRUE(dialog_is_open(held));
    clock.advance_ms(1);
    dialog_tick();
    EXPECT_FALSE(dialog_is_open(timed));
    EXPECT_TRUE(dialog_is_open(held));
    clock.advance_ms(999);
    dialog_tick();
    EXPECT_TRUE(dialog_is_open(held));
    clock.advance_ms(1);
    dialog_tick();
    EXPECT_FALSE(dialog_is_open(held));
    EXPECT_EQ(dialog_count(), 0);
    EXPECT_EQ(screen().cells, before);
}

TEST_F(DialogScreen, InputLineShowsACharacterBeyond16BitsAsItself) {
    auto w = dialog_open(0, "");
    const int in = dialog_add_input(*w, 1, 0, 0, -1, 10,
                                    "a\xf0\x9f\x98\x80"
                                    "b",
                                    64);
    const dialog_id id = dialog_show(std::move(w));
    const dialog_window& d = *dialog_find(id);
    const int ix = d.column + 4, iy = d.row + 2;
    EXPECT_EQ(ch(ix, iy), 'a');
    EXPECT_EQ(ch(ix + 1, iy), 0x1F600u);  // two cells wide
    EXPECT_TRUE(cell_is_continuation(screen().get(ix + 2, iy)));
    EXPECT_EQ(ch(ix + 3, iy), 'b');
    EXPECT_EQ(ch(ix + 4, iy), ' ');
    EXPECT_EQ(dialog_input_text(d, in),
              "a\xf0\x9f\x98\x80"
              "b");
}

TEST_F(DialogScreen, PasswordLineShowsStarsOnly) {
    auto w = dialog_open(0, " Login ");
    const int user = dialog_add_input(*w, 1, 0, 0, -1, 20, "anna", 64);
    const int pass = dialog_add_input(*w, 2, DIN_PASSWORD, 0, -1, 20, "", 64);
    const dialog_id id = dialog_show(std::move(w));
    ASSERT_GE(pass, 0);
    dialog_window& d = *dialog_find(id);
    EXPECT_EQ(d.focus, user);
    dialog_take_key(0x50E0);  // Down
    EXPECT_EQ(d.focus, pass);
    for (char c : std::string("Qz7#k")) dialog_take_key_value(static_cast<std::uint32_t>(c));
    EXPECT_EQ(dialog_input_text(d, pass), "Qz7#k");
    EXPECT_EQ(dialog_input_text(d, user), "anna");
    const int ix = d.column + 4, iy = d.row + 2;
    EXPECT_EQ(row_text(ix, iy + 1, 6), "***** ");
    // no character of the secret anywhere on the screen
    std::string all;
    for (console_cell c : screen().cells)
        all += cell_char(c) < 0x80 ? static_cast<char>(cell_char(c)) : '?';
    EXPECT_EQ(all.find("Qz7"), std::string::npos);
    EXPECT_EQ(all.find('#'), std::string::npos);
    EXPECT_NE(all.find("anna"), std::string::npos);
    // the console cursor sits on the caret
    EXPECT_EQ(the_console().cursor.shape, DLG_CURSOR_SHAPE);
    EXPECT_EQ(the_console().cursor.column, ix + 5);
    EXPECT_EQ(the_console().cursor.row, iy + 1);
}

}  // namespace
