// The keys of a dialog window: which key closes it and whether the callback runs, against the
// item that has the focus; focus movement; input line editing; checkboxes and lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sched/messages.h"
#include "display/console.h"
#include "display/dialog.h"
#include "display/dialog_console.h"

using namespace korvane;

namespace {

// The high byte tells the keys apart and the low byte E0 marks this form of them. The keypad Down
// below has the same high byte 0x50 with a low byte of 0, so the two are different codes for one
// movement.
constexpr std::uint16_t K_UP = 0x48E0, K_DOWN = 0x50E0, K_LEFT = 0x4BE0, K_RIGHT = 0x4DE0;
constexpr std::uint16_t K_HOME = 0x47E0, K_END = 0x4FE0, K_DEL = 0x53E0, K_INS = 0x52E0;
constexpr std::uint16_t K_PAD_DOWN = 0x5000;  // keypad form of Down
// The low byte is ASCII x. No button in these tests is bound to it, so it stands for a key that
// has no meaning to the window.
constexpr std::uint16_t K_X = 0x2D78;
#define SMILE "\xf0\x9f\x98\x80"  // U+1F600, beyond 16 bits

// Each test starts on a freshly set up console. The windows are closed in TearDown because a
// failed ASSERT leaves the test body early, and a window left open would take the keys of the next
// test.
class DialogKeys : public ::testing::Test {
  protected:
    void SetUp() override { test::dialog_console(); }
    void TearDown() override { dialog_close_all(); }
};

// Feeds a text to the current window one character at a time: "a" goes in as 0x00610061, U+00E4 as
// 0x00E40000. The loop has no step of its own and relies on utf8_next to move pos. The character
// is held in 16 bits, so one beyond that cannot be passed as a single value here.
void type(std::string_view utf8) {
    for (std::size_t pos = 0; pos < utf8.size();) {
        const std::uint16_t ch = utf8_next(utf8, pos);
        // a character key: the character in the upper half, an ASCII one as its code too
        const std::uint32_t code = ch < 0x80 ? ch : 0;
        dialog_take_key_value((static_cast<std::uint32_t>(ch) << 16) | code);
    }
}

// The letter keys choose their own button wherever the focus is, so y confirms even with " No "
// focused. Enter and grey Enter take the focused button, and ESC closes without confirming from
// either.
TEST_F(DialogKeys, YesNoQuestionAgainstFocus) {
    struct key_case {
        bool focus_no;  // the " No " button has the focus (moved there with Right)
        std::uint16_t key;
        bool closes;
        bool confirms;
    };
    const key_case cases[] = {
        {false, DKEY_ENTER, true, true}, {false, DKEY_GREY_ENTER, true, true},
        {false, DKEY_Y, true, true},     {false, DKEY_Y_UPPER, true, true},
        {false, DKEY_N, true, false},    {false, DKEY_N_UPPER, true, false},
        {false, DKEY_ESC, true, false},  {false, K_X, false, false},
        {true, DKEY_ENTER, true, false}, {true, DKEY_GREY_ENTER, true, false},
        {true, DKEY_Y, true, true},      {true, DKEY_Y_UPPER, true, true},
        {true, DKEY_N, true, false},     {true, DKEY_ESC, true, false},
        {true, K_X, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.focus_no ? "No" : "Yes") << " focused, key " << std::hex << c.key);
        // Declared inside the loop, so the count starts from zero for each case and the callback's
        // reference stays valid until the window is closed below.
        int confirmed = 0;
        const dialog_id id =
            question(0, " Exit ", "Do you want to exit from Korvane?", [&] { ++confirmed; });
        ASSERT_NE(id, 0u);
        // The reference is good only while the window is open. It is not used after the key under
        // test, which may close the window; from there on the id is asked instead.
        dialog_window& w = *dialog_find(id);
        // The focus is an index into the items. A negative one would turn into a huge index in the
        // cast below, so the test stops here first.
        ASSERT_GE(w.focus, 0);
        EXPECT_EQ(w.items[static_cast<std::size_t>(w.focus)].text, " Yes ");
        if (c.focus_no) {
            dialog_take_key(K_RIGHT);
            ASSERT_EQ(w.items[static_cast<std::size_t>(w.focus)].text, " No ");
        }
        // The result says that a window took the key, not that the key did something: it is true
        // for x as well, which leaves the window open.
        EXPECT_TRUE(dialog_take_key(c.key));
        EXPECT_EQ(!dialog_is_open(id), c.closes);
        EXPECT_EQ(confirmed, c.confirms ? 1 : 0);
        // Only the x cases still have a window to close here. For the others the id no longer
        // finds one, and the call must change nothing.
        dialog_close(id);
        EXPECT_EQ(confirmed, c.confirms ? 1 : 0);  // closing by its owner never confirms
    }
}

TEST_F(DialogKeys, CallbackSeesTheChosenButtonsKey) {
    // A plain (not confirming) window: the callback gets every close, with the key of the
    // chosen button.
    struct key_case {
        // This counts entries of the button set, not items of the window. " No " is entry 2 of the
        // set, yet in the focus test below its item comes directly after the one of " Yes ".
        int focused_entry;  // in the set: 0 " Yes ", 2 " No "
        std::uint16_t key;
        std::uint16_t seen;
    };
    // Enter is translated to the key of the focused button: with entry 2 focused the callback sees
    // DKEY_N. A letter is reported as it was pressed, so DKEY_N_UPPER is not folded to DKEY_N, and
    // ESC stays ESC whatever has the focus.
    const key_case cases[] = {
        {0, DKEY_ENTER, DKEY_Y}, {2, DKEY_ENTER, DKEY_N},         {2, DKEY_GREY_ENTER, DKEY_N},
        {0, DKEY_N, DKEY_N},     {0, DKEY_N_UPPER, DKEY_N_UPPER}, {2, DKEY_ESC, DKEY_ESC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.focused_entry << " " << std::hex << c.key);
        std::vector<std::uint16_t> seen;
        auto w = dialog_open(0, "", [&](dialog_window&, std::uint16_t k) { seen.push_back(k); });
        dialog_add_text(*w, 0, 0, -1, "Go on?");
        dialog_add_buttons(*w, 0, -1, -1, dialog_buttons_yes_no(), c.focused_entry);
        // The window is handed over here and w is empty afterwards. From now on it is reached
        // through its id.
        const dialog_id id = dialog_show(std::move(w));
        dialog_take_key(c.key);
        EXPECT_FALSE(dialog_is_open(id));
        // Proves that the callback ran exactly once, and has to stop the test on failure because
        // the next line reads the first element.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], c.seen);
    }
}

// Three behaviours are told apart: windows with buttons ignore unknown keys, plain messages and
// texts go away on any of the tried keys, and a DLG_CONFIRM window without buttons takes Enter as
// yes, ESC as no and ignores x.
TEST_F(DialogKeys, ConfirmationsAndAnyKeyWindows) {
    struct window_case {
        const char* name;
        // Kinds 1 and 2 are opened without a callback, so their cases can only expect no
        // confirmation.
        int kind;  // 0 error_confirm, 1 message_ok, 2 text_window, 3 confirm without buttons
        std::uint16_t key;
        bool closes;
        bool confirms;
    };
    const window_case cases[] = {
        {"error_confirm Enter", 0, DKEY_ENTER, true, true},
        {"error_confirm y", 0, DKEY_Y, true, true},
        {"error_confirm Y", 0, DKEY_Y_UPPER, true, true},
        {"error_confirm ESC", 0, DKEY_ESC, true, false},
        {"error_confirm x", 0, K_X, false, false},
        {"message_ok x", 1, K_X, true, false},
        {"message_ok Enter", 1, DKEY_ENTER, true, false},
        {"text_window x", 2, K_X, true, false},
        {"text_window Down", 2, K_DOWN, true, false},
        {"confirm no buttons Enter", 3, DKEY_ENTER, true, true},
        {"confirm no buttons grey Enter", 3, DKEY_GREY_ENTER, true, true},
        {"confirm no buttons ESC", 3, DKEY_ESC, true, false},
        {"confirm no buttons x", 3, K_X, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int confirmed = 0;
        // Stays 0 if a case names a kind the switch does not know, and the check after the switch
        // then fails instead of sending a key to no window.
        dialog_id id = 0;
        switch (c.kind) {
            case 0:
                id = error_confirm("Overwrite?", [&] { ++confirmed; });
                break;
            case 1:
                id = message_ok("Done");
                break;
            case 2:
                id = text_window(0, " Help ", "line 1\nline 2");
                break;
            case 3: {
                auto w = dialog_open(DLG_CONFIRM, "",
                                     [&](dialog_window&, std::uint16_t) { ++confirmed; });
                dialog_add_text(*w, 0, 0, -1, "Sure?");
                id = dialog_show(std::move(w));
                break;
            }
        }
        ASSERT_NE(id, 0u);
        dialog_take_key(c.key);
        EXPECT_EQ(!dialog_is_open(id), c.closes);
        EXPECT_EQ(confirmed, c.confirms ? 1 : 0);
        // The x cases of kinds 0 and 3 leave their window open. It has to go before the next case,
        // or that case would run on top of it.
        dialog_close_all();
    }
}

// A button's key both reports the button and moves the focus to it. That is why Enter, sent
// second, gives 0x3062 again and not the key of A, which comes first in the set. ESC ends even a
// window that stays open on its buttons.
TEST_F(DialogKeys, KeepOpenWindowReportsEachButton) {
    std::vector<std::uint16_t> seen;
    auto w =
        dialog_open(DLG_KEEP_OPEN, "", [&](dialog_window&, std::uint16_t k) { seen.push_back(k); });
    const dialog_button_def set[] = {{"[ A ]", 0x1E61}, {"[ B ]", 0x3062}};
    dialog_add_buttons(*w, 0, 0, -1, set);
    const dialog_id id = dialog_show(std::move(w));
    dialog_take_key(0x3062);
    dialog_take_key(DKEY_ENTER);  // the focus moved to B with its key
    EXPECT_TRUE(dialog_is_open(id));
    EXPECT_EQ(seen, (std::vector<std::uint16_t>{0x3062, 0x3062}));
    dialog_take_key(DKEY_ESC);
    EXPECT_FALSE(dialog_is_open(id));
}

TEST_F(DialogKeys, FocusMovesOverFocusableItemsOnly) {
    // The checkbox works on this shared word and not on a copy, so the test can watch the bit
    // change while the window is open. The mask 0x2 names the one bit it toggles.
    auto word = std::make_shared<std::uint32_t>(0);
    auto w = dialog_open(0, "");
    const int text = dialog_add_text(*w, 0, 0, -1, "Name:");
    const int in1 = dialog_add_input(*w, 1, 0, 0, -1, 10, "a", 32);
    const int box = dialog_add_checkbox(*w, 0, -1, "flag", word, 0x2);
    const int in2 = dialog_add_input(*w, 2, 0, 0, -1, 10, "b", 32);
    const int first_button = dialog_add_buttons(*w, 0, 0, -1, dialog_buttons_yes_no());
    // The result of adding a text is not an item index, unlike that of the input lines, the
    // checkbox and the buttons, which are compared with the focus below.
    ASSERT_EQ(text, 1);
    // The buttons become consecutive items: the two visible ones, then the one for ESC, which has
    // an empty text and must never get the focus.
    const int yes = first_button, no = first_button + 1, esc = first_button + 2;
    const dialog_id id = dialog_show(std::move(w));
    dialog_window& d = *dialog_find(id);
    ASSERT_EQ(d.items[static_cast<std::size_t>(esc)].text, "");  // invisible ESC button
    EXPECT_EQ(d.focus, in1);
    // Each step starts where the one before left the focus, so the order of the rows matters.
    // Movement wraps both ways: Right from " No " skips the ESC button and the text and reaches
    // the first input line, and Up from there goes back to " No ".
    const struct {
        std::uint16_t key;
        int focus;
    } steps[] = {
        {K_DOWN, box},     {K_RIGHT, box},  // Right does not leave a checkbox
        {DKEY_SPACE, box}, {DKEY_TAB, in2}, {K_PAD_DOWN, yes},     {K_RIGHT, no},
        {K_RIGHT, in1},  // past the invisible button, round to the first
        {K_UP, no},        {K_LEFT, yes},   {DKEY_SHIFT_TAB, in2}, {K_UP, box},
    };
    for (const auto& s : steps) {
        dialog_take_key(s.key);
        EXPECT_EQ(d.focus, s.focus) << std::hex << s.key;
    }
    EXPECT_EQ(*word, 0x2u);  // Space toggled the bound bit
    // The last step left the focus on the checkbox, so this second Space clears the bit again.
    dialog_take_key(DKEY_SPACE);
    EXPECT_EQ(*word, 0u);
    EXPECT_TRUE(dialog_is_open(id));
}

// Each case opens its own window, plays the codes and compares the text. Until a key touches the
// line, typing replaces the initial text; a caret movement or Ins ends that state. Without
// DIN_CARET_END the caret starts at the front, so Right and Backspace turn "abc" into "bc".
TEST_F(DialogKeys, InputLineEditing) {
    struct edit_case {
        const char* name;
        std::uint32_t flags;
        const char* initial;
        // Counts UTF-8 bytes and includes one that the text may not use. With 7, two three-byte
        // characters fit in the 6 usable bytes and a third is refused whole; with 6, "a" and a
        // four-byte character fit, but "ab" and the same character do not.
        std::size_t max_bytes;
        std::vector<std::uint16_t> keys;  // codes; 0 starts a typed text from `typed`
        const char* typed;
        const char* result;
    };
    // The first Ins on an untouched line only ends the replace state and typing still inserts: "d"
    // before "abc" gives "dabc". The second Ins switches to overwriting, so "XY" on "abc" gives
    // "XYc". Past the end overwriting appends: in "ab" with the caret after a, X replaces b and Y
    // and Z are added.
    const edit_case cases[] = {
        {"first character replaces", 0, "old text", 64, {0}, "new", "new"},
        {"caret moved keeps text", 0, "old", 64, {K_END, 0}, "er", "older"},
        {"caret at end flag", DIN_CARET_END, "old", 64, {DKEY_BACKSPACE, 0}, "d", "old"},
        {"home and insert", 0, "bc", 64, {K_HOME, 0}, "a", "abc"},
        {"delete at caret", 0, "abc", 64, {K_HOME, K_DEL}, "", "bc"},
        {"backspace at start", 0, "abc", 64, {K_HOME, DKEY_BACKSPACE}, "", "abc"},
        {"right then backspace", 0, "abc", 64, {K_RIGHT, DKEY_BACKSPACE}, "", "bc"},
        {"ins clears untouched mark", 0, "abc", 64, {K_INS, 0}, "d", "dabc"},
        {"ins again: overwrite", 0, "abc", 64, {K_INS, K_INS, 0}, "XY", "XYc"},
        {"overwrite appends at end", 0, "ab", 64, {K_INS, K_INS, K_RIGHT, 0}, "XYZ", "aXYZ"},
        {"digits only", DIN_DIGITS, "", 64, {0}, "1a2-3", "123"},
        {"full field", 0, "", 5, {0}, "abcdefg", "abcd"},
        {"initial text bounded", 0, "abcdefgh", 4, {}, "", "abc"},
        {"utf-8 bound", 0, "", 6, {0}, "\xc3\xa4\xc3\xb6\xc3\xbc", "\xc3\xa4\xc3\xb6"},
        {"utf-8 three-byte",
         0,
         "",
         7,
         {0},
         "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac",
         "\xe2\x82\xac\xe2\x82\xac"},
        {"initial utf-8 cut on a character", 0, "a\xe2\x82\xac", 4, {}, "", "a"},
        // characters beyond 16 bits survive the field and edit as one
        {"four-byte kept", 0, "a" SMILE "b", 64, {}, "", "a" SMILE "b"},
        {"backspace takes the whole pair", DIN_CARET_END, "a" SMILE, 64, {DKEY_BACKSPACE}, "", "a"},
        {"left steps over the pair", DIN_CARET_END, "a" SMILE, 64, {K_LEFT, 0}, "x", "ax" SMILE},
        {"right steps over the pair", 0, SMILE "b", 64, {K_RIGHT, 0}, "x", SMILE "xb"},
        {"delete takes the pair", 0, SMILE "b", 64, {K_HOME, K_DEL}, "", "b"},
        {"overwrite replaces the pair", 0, SMILE "b", 64, {K_INS, K_INS, 0}, "x", "xb"},
        {"pair bounded by bytes", 0, "ab" SMILE, 6, {}, "", "ab"},
        {"pair fits exactly", 0, "a" SMILE, 6, {}, "", "a" SMILE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = dialog_open(0, "");
        // The field is 4 cells wide while many of the texts are longer, so the width on the screen
        // does not limit the text. The 7 is the caller's own number for the line; the result is
        // the item index, and dialog_find_input leads from one to the other.
        const int in = dialog_add_input(*w, 7, c.flags, 0, -1, 4, c.initial, c.max_bytes);
        dialog_add_buttons(*w, 0, 0, -1, dialog_buttons_default());
        const dialog_id id = dialog_show(std::move(w));
        // A zero in the list is no key but the place where the typed text goes in, so a case can
        // put keys before it.
        for (std::uint16_t k : c.keys) {
            if (k == 0)
                type(c.typed);
            else
                dialog_take_key(k);
        }
        ASSERT_TRUE(dialog_is_open(id));
        const dialog_window& d = *dialog_find(id);
        EXPECT_EQ(dialog_input_text(d, in), c.result);
        EXPECT_EQ(dialog_find_input(d, 7), in);
        EXPECT_LE(dialog_input_text(d, in).size(), c.max_bytes - 1);
        dialog_close(id);
    }
}

TEST_F(DialogKeys, InputCopyIsBoundedByTheDestination) {
    auto w = dialog_open(0, "");
    // The literal is split because a hex escape takes in as many hex digits as follow: written in
    // one piece, the c and d would become part of the last escape.
    const int in = dialog_add_input(*w, 1, 0, 0, -1, 20,
                                    "ab\xe2\x82\xac"
                                    "cd",
                                    900);
    const dialog_id id = dialog_show(std::move(w));
    const dialog_window& d = *dialog_find(id);
    // The text has 7 bytes and one byte of the destination goes to the terminating zero. Size 5
    // leaves 4 bytes: "ab" fits, the three-byte character does not and is left out whole, so the
    // result is the same as for size 3. Size 6 is the first that holds it.
    const struct {
        std::size_t size;
        std::string expect;
    } cases[] = {{1, ""},
                 {3, "ab"},
                 {4, "ab"},
                 {5, "ab"},
                 {6, "ab\xe2\x82\xac"},
                 {7,
                  "ab\xe2\x82\xac"
                  "c"},
                 {100,
                  "ab\xe2\x82\xac"
                  "cd"}};
    for (const auto& c : cases) {
        // Four bytes more than the copy is told about, filled with a mark, so that a write past
        // the given size shows up in the first of them.
        std::vector<char> buf(c.size + 4, '#');
        const int n = dialog_input_copy(d, in, std::span<char>(buf.data(), c.size));
        EXPECT_EQ(n, static_cast<int>(c.expect.size())) << c.size;
        // Read as a C string, so this also needs the terminating zero, even for size 1, where it
        // is all that fits.
        EXPECT_EQ(std::string(buf.data()), c.expect) << c.size;
        EXPECT_EQ(buf[c.size], '#') << "wrote past the destination, size " << c.size;
    }
    // A missing item is reported by its own error even when the destination is empty.
    EXPECT_EQ(dialog_input_copy(d, 99, std::span<char>()), DLG_ERR_NO_ITEM);
    dialog_close(id);
}

// A limit of 3 bytes holds two digits. The 4 fills the day and moves the focus to the month, its 2
// fills that and moves on to the year, and the remaining four digits go there. The year has no
// DIN_ADVANCE, so the focus stays on it although it is full.
TEST_F(DialogKeys, FullFieldAdvancesToTheNextInputLine) {
    auto w = dialog_open(0, "");
    const int day = dialog_add_input(*w, 1, DIN_ADVANCE | DIN_DIGITS, 0, -1, 2, "", 3);
    const int month = dialog_add_input(*w, 2, DIN_ADVANCE | DIN_DIGITS, 4, 0, 2, "", 3);
    const int year = dialog_add_input(*w, 3, DIN_DIGITS, 8, 0, 4, "", 5);
    dialog_add_buttons(*w, 0, 0, -1, dialog_buttons_default());
    const dialog_id id = dialog_show(std::move(w));
    type("24121999");
    const dialog_window& d = *dialog_find(id);
    EXPECT_EQ(dialog_input_text(d, day), "24");
    EXPECT_EQ(dialog_input_text(d, month), "12");
    EXPECT_EQ(dialog_input_text(d, year), "1999");
    EXPECT_EQ(d.focus, year);
    // Enter presses the first button with a key: the window closes
    dialog_take_key(DKEY_ENTER);
    EXPECT_FALSE(dialog_is_open(id));
}

TEST_F(DialogKeys, CallbackReadsTheInputBeforeTheWindowGoes) {
    std::string got;
    std::uint16_t key = 0;
    // The text is copied out during the call, since after the close the id no longer leads to the
    // window. With no buttons in the window the key reported is Enter itself.
    auto w = dialog_open(DLG_CONFIRM, " Name ", [&](dialog_window& win, std::uint16_t k) {
        got = dialog_input_text(win, dialog_find_input(win, 5));
        key = k;
    });
    // DIN_CARET_END is what makes the typed 8 an addition: without it the first character would
    // replace the whole name.
    dialog_add_input(*w, 5, DIN_CARET_END, 0, -1, 20, "list.m3u", 900);
    const dialog_id id = dialog_show(std::move(w));
    type("8");
    dialog_take_key(DKEY_ENTER);
    EXPECT_FALSE(dialog_is_open(id));
    EXPECT_EQ(got, "list.m3u8");
    EXPECT_EQ(key, DKEY_ENTER);
}

TEST_F(DialogKeys, ListSelectionScrolls) {
    auto sel = std::make_shared<std::int32_t>(0);
    std::vector<std::string> entries;
    for (int i = 0; i < 10; ++i) entries.push_back("entry " + std::to_string(i));
    auto w = dialog_open(0, "");
    // Ten entries in three visible rows, so the selection has to scroll the list. The selected
    // index lives in the shared value, which the test reads after each key.
    const int list = dialog_add_list(*w, 0, -1, 12, 3, entries, sel);
    dialog_add_buttons(*w, 0, 0, -1, dialog_buttons_ok());
    const dialog_id id = dialog_show(std::move(w));
    dialog_window& d = *dialog_find(id);
    ASSERT_EQ(d.focus, list);
    const dialog_item& it = d.items[static_cast<std::size_t>(list)];
    // The list scrolls only as far as needed to keep the selection visible. Going down to 3 shows
    // 1 to 3; 0x51E0 moves by the three rows, 3 to 6 with 4 on top. At entry 9 Down has no effect.
    // Up to 8 does not scroll, because 7 to 9 are on show, while 0x49E0 goes back to 5 and puts it
    // on top.
    const struct {
        std::uint16_t key;
        int selected, first;
    } steps[] = {{K_DOWN, 1, 0}, {K_DOWN, 2, 0}, {K_DOWN, 3, 1}, {0x51E0, 6, 4},
                 {0x51E0, 9, 7}, {K_DOWN, 9, 7}, {K_UP, 8, 7},   {0x49E0, 5, 5}};
    for (const auto& s : steps) {
        dialog_take_key(s.key);
        EXPECT_EQ(*sel, s.selected) << std::hex << s.key;
        EXPECT_EQ(it.first_visible, s.first) << std::hex << s.key;
    }
    // the visible entries are drawn from the first visible one
    const int ix = d.column + 4, iy = d.row + 2;
    std::string shown;
    for (int c = 0; c < 7; ++c)
        shown += static_cast<char>(cell_char(the_console().screen.get(ix + c, iy)));
    EXPECT_EQ(shown, "entry 5");
    dialog_take_key(DKEY_TAB);
    EXPECT_NE(d.focus, list);
}

TEST_F(DialogKeys, CallbackMayOpenAnotherWindow) {
    // A copy taken before any window is open, compared at the end to show that both windows left
    // nothing behind.
    const std::vector<console_cell> before = the_console().screen.cells;
    dialog_id second = 0;
    // The callback runs while the first window is being closed and opens the second from there.
    // The close must remove only the first one and leave the new window as the current one.
    const dialog_id first = question(0, "", "Delete?", [&] { second = message_ok("Deleted"); });
    dialog_take_key(DKEY_Y);
    EXPECT_FALSE(dialog_is_open(first));
    ASSERT_NE(second, 0u);
    EXPECT_TRUE(dialog_is_open(second));
    EXPECT_EQ(dialog_current(), dialog_find(second));
    EXPECT_NE(&console_target(), &the_console().screen);  // still behind a window
    dialog_take_key(DKEY_ESC);
    EXPECT_EQ(dialog_count(), 0);
    EXPECT_EQ(the_console().screen.cells, before);
}

TEST_F(DialogKeys, CallbackMayCloseItsOwnKeptOpenWindow) {
    // Declared ahead of the window because the callback captures it by reference. It gets its
    // value from dialog_show, before any key can run the callback.
    dialog_id id = 0;
    std::string read_after_close;
    auto w = dialog_open(DLG_KEEP_OPEN, "", [&](dialog_window& win, std::uint16_t) {
        dialog_close(id);
        // the window is still whole for the rest of the call
        read_after_close = dialog_input_text(win, dialog_find_input(win, 3));
    });
    dialog_add_input(*w, 3, DIN_CARET_END, 0, -1, 10, "kept", 16);
    const dialog_button_def set[] = {{"[ Go ]", 0x3F00}};
    dialog_add_buttons(*w, 0, 0, -1, set);
    id = dialog_show(std::move(w));
    dialog_take_key(0x3F00);  // F5: no character, so the input line leaves it
    EXPECT_FALSE(dialog_is_open(id));
    EXPECT_EQ(read_after_close, "kept");
    EXPECT_EQ(dialog_count(), 0);
    // With the last window gone, drawing has to go to the real screen again, even though the close
    // came from inside the callback.
    EXPECT_EQ(&console_target(), &the_console().screen);
}

TEST_F(DialogKeys, ResizeLaysTheWindowsOutAgain) {
    const dialog_id id = question(0, "", "short", {});
    ASSERT_EQ(dialog_find(id)->width, 40);
    dialog_take_key(K_RIGHT);
    const int focus = dialog_find(id)->focus;
    ASSERT_EQ(dialog_find(id)->items[static_cast<std::size_t>(focus)].text, " No ");
    // Empties the pending requests, so that those read after the tick come from the new size and
    // not from opening the window.
    take_refresh_requests();
    the_console().screen.resize(60, 20);  // what the console does on a new terminal size
    // The tick notices the changed size and lays the window out again: half of 60 columns gives a
    // width of 30, and (60 - 30) / 2 puts it at column 15.
    dialog_tick();
    EXPECT_EQ(dialog_find(id)->width, 30);
    EXPECT_EQ(dialog_find(id)->column, 15);
    EXPECT_EQ(dialog_find(id)->focus, focus) << "the focus stays where the user put it";
    EXPECT_EQ(console_target().columns, 60);  // the display draws at the new size
    // The mask lets other requests be pending too, but each bit of REFRESH_ALL must be set.
    EXPECT_EQ(take_refresh_requests() & REFRESH_ALL, REFRESH_ALL);
    dialog_close(id);
    // Closing must not bring back the 80 columns the screen had when the window was opened.
    EXPECT_EQ(the_console().screen.columns, 60);
}

// Many pseudo-random keys into a form with every item kind: nothing breaks, the bounds hold.
TEST_F(DialogKeys, RandomKeysKeepEveryBound) {
    // Enter and ESC are left out, as they would end most rounds early. The two button keys are in,
    // and they close the window in the rounds without DLG_KEEP_OPEN.
    const std::uint16_t keys[] = {K_UP,       K_DOWN,         K_LEFT, K_RIGHT,  K_HOME,
                                  K_END,      K_DEL,          K_INS,  DKEY_TAB, DKEY_SHIFT_TAB,
                                  DKEY_SPACE, DKEY_BACKSPACE, 0x49E0, 0x51E0,   K_PAD_DOWN,
                                  0x1E61,     0x3062,         0x0231, K_X,      0x2E63};
    // Sent below with an empty lower half, even the ASCII ones, so the input lines must take the
    // character from the upper half alone. The mix has one-, two- and three-byte characters.
    const std::uint32_t chars[] = {'a', '7', 0xE4, 0x20AC, 0x65E5, '*', ' '};
    // A fixed seed gives the same keys on each run, so a failure can be repeated. It must not be
    // zero: shifts and exclusive ors would then yield zero forever.
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int round = 0; round < 40; ++round) {
        auto word = std::make_shared<std::uint32_t>(0);
        auto sel = std::make_shared<std::int32_t>(0);
        auto prog = dialog_progress_make(5, 5);
        int closes = 0;
        // Even rounds end with the first button pressed, odd rounds go on through the presses. The
        // cast gives both branches of the choice the same type.
        auto w = dialog_open(round % 2 ? std::uint32_t{DLG_KEEP_OPEN} : 0u, " Form ",
                             [&](dialog_window&, std::uint16_t) { ++closes; });
        dialog_add_text(*w, DIF_CENTRE, 0, -1, "Fill in\nthe form");
        // The limit is met exactly at the start: four and three bytes of text and the one byte
        // kept back make 8.
        const int a = dialog_add_input(*w, 1, DIN_ADVANCE, 0, -1, 5, SMILE "\xe6\x97\xa5", 8);
        const int b = dialog_add_input(*w, 2, DIN_DIGITS | DIN_ADVANCE, 8, -1, 3, "12", 4);
        const int c = dialog_add_input(*w, 3, DIN_PASSWORD, 0, -1, 6, "", 12);
        dialog_add_checkbox(*w, 0, -1, "one", word, 1);
        dialog_add_list(*w, 0, -1, 8, 2, {"x", "y", "z"}, sel);
        dialog_add_separator(*w, -1);
        dialog_add_progress(*w, 0, -1, 10, prog);
        const dialog_button_def set[] = {{"[ A ]", 0x1E61}, {"[ B ]", 0x3062}};
        dialog_add_buttons(*w, 0, -1, -1, set);
        const dialog_id id = dialog_show(std::move(w));
        ASSERT_NE(id, 0u);
        for (int i = 0; i < 400 && dialog_is_open(id); ++i) {
            const std::uint64_t r = next();
            if (r % 3 == 0)
                dialog_take_key_value(chars[(r >> 8) % std::size(chars)] << 16);
            else
                dialog_take_key(keys[(r >> 8) % std::size(keys)]);
            // Looked up again after each key, because the key may have closed the window and an
            // older pointer would then be stale.
            const dialog_window* d = dialog_find(id);
            if (!d) break;
            ASSERT_GE(d->focus, 0);
            for (int item : {a, b, c}) {
                const dialog_item& it = d->items[static_cast<std::size_t>(item)];
                // The caret counts 16-bit units of the edit text, while max_bytes counts UTF-8
                // bytes. A character beyond 16 bits is two units but four bytes, so the length
                // check goes through dialog_input_text.
                ASSERT_GE(it.edit.caret, 0);
                ASSERT_LE(it.edit.caret, static_cast<int>(it.edit.text.size()));
                ASSERT_LT(dialog_input_text(*d, item).size(), it.edit.max_bytes);
                const auto& t = it.edit.text;
                // Each high half must be followed by a low one and each low half preceded by a
                // high one, so no edit or length limit may have cut a pair.
                for (std::size_t k = 0; k < t.size(); ++k) {  // pairs stay whole
                    const bool high = t[k] >= 0xD800 && t[k] <= 0xDBFF;
                    const bool low = t[k] >= 0xDC00 && t[k] <= 0xDFFF;
                    const bool next_low =
                        k + 1 < t.size() && t[k + 1] >= 0xDC00 && t[k + 1] <= 0xDFFF;
                    const bool prev_high = k > 0 && t[k - 1] >= 0xD800 && t[k - 1] <= 0xDBFF;
                    ASSERT_TRUE(!high || next_low) << k;
                    ASSERT_TRUE(!low || prev_high) << k;
                }
                // A caret at 0 or at the end cannot split a pair, and at the end there is no unit
                // to read, so only positions between are tested. A low half right at the caret
                // means that its high half lies before it.
                ASSERT_FALSE(it.edit.caret > 0 && it.edit.caret < static_cast<int>(t.size()) &&
                             t[static_cast<std::size_t>(it.edit.caret)] >= 0xDC00 &&
                             t[static_cast<std::size_t>(it.edit.caret)] <= 0xDFFF)
                    << "caret inside a pair";
            }
            const std::string digits = dialog_input_text(*d, b);
            ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
            ASSERT_GE(*sel, 0);
            ASSERT_LE(*sel, 2);
            // The checkbox owns bit 0 only; no other bit of the word may ever change.
            ASSERT_EQ(*word & ~1u, 0u);
        }
        dialog_close_all();
    }
}

}  // namespace
