// Dialog windows: building, layout, drawing and the keys of one window. The window stack, the
// screen behind the windows and the message helpers are in dialog_stack.cpp.
#include "display/dialog.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "config/key_table.h"
#include "display/console.h"
#include "display/cp437.h"

namespace korvane {

namespace {

// Characters are given as code page 437 numbers: double lines for the frame, a single line for
// separators.
constexpr std::uint8_t BOX_TOP_LEFT = 201;
constexpr std::uint8_t BOX_TOP_RIGHT = 187;
constexpr std::uint8_t BOX_BOTTOM_LEFT = 200;
constexpr std::uint8_t BOX_BOTTOM_RIGHT = 188;
constexpr std::uint8_t BOX_HORIZONTAL = 205;
constexpr std::uint8_t BOX_VERTICAL = 186;
constexpr std::uint8_t SEP_LINE = 196;
// 199 and 182 join the single separator line to the double uprights of the frame, so they replace
// frame cells at both ends of the line.
constexpr std::uint8_t SEP_LEFT = 199;
constexpr std::uint8_t MORE_ABOVE = 24;  // code page 437 arrows
constexpr std::uint8_t MORE_BELOW = 25;
constexpr std::uint8_t SEP_RIGHT = 182;
constexpr std::uint8_t BAR_FULL = 219;
constexpr std::uint8_t BAR_EMPTY = 176;

// The inner area: 4 columns and 2 rows inside the window; the frame 3 columns and 1 row inside.
constexpr int INNER_COLUMN = 4;
constexpr int INNER_ROW = 2;
constexpr int FRAME_COLUMN = 3;
constexpr int FRAME_ROW = 1;
// These are twice INNER_COLUMN and INNER_ROW, the margins on both sides. Layout adds them to the
// content and inner_width and inner_height take them off again, so the four constants must change
// together.
constexpr int EXTRA_WIDTH = 8;
constexpr int EXTRA_HEIGHT = 4;
constexpr int BUTTON_GAP = 2;
// 16-bit characters of an input line, whatever the caller asks for: a path buffer is 900 bytes.
constexpr std::size_t MAX_INPUT_BYTES = 64 * 1024;

constexpr std::array<dialog_button_def, 1> SET_OK = {{{"[ Ok ]", DKEY_ESC}}};
// The empty label makes Y a second key of the "[ Ok ]" button instead of a button of its own;
// dialog_add_buttons does the joining.
constexpr std::array<dialog_button_def, 2> SET_OK_YES = {{{"[ Ok ]", DKEY_Y}, {"", DKEY_Y_UPPER}}};
// The five entries become three buttons: " Yes " with y and Y, " No " with n and N, and an
// unlabelled one for ESC. ESC stays separate because the entry before it has no label either.
constexpr std::array<dialog_button_def, 5> SET_YES_NO = {
    {{" Yes ", DKEY_Y}, {"", DKEY_Y_UPPER}, {" No ", DKEY_N}, {"", DKEY_N_UPPER}, {"", DKEY_ESC}}};
// No entry here has a label, so these become three buttons that take keys but are neither drawn
// nor focusable.
constexpr std::array<dialog_button_def, 3> SET_DEFAULT = {
    {{"", DKEY_ENTER}, {"", DKEY_GREY_ENTER}, {"", DKEY_ESC}}};

// Counts terminal cells, not bytes or characters: a wide character adds 2 and a combining mark
// adds 0. Widths used for layout must come from here to match what is drawn.
int text_cells(std::string_view utf8) {
    int n = 0;
    for (std::size_t pos = 0; pos < utf8.size();) n += char_width(utf8_next(utf8, pos));
    return n;
}

// Falls back to the default height while the console reports no rows, so windows can be built
// before it has a size.
int screen_rows_now() {
    const int rows = the_console().rows;
    return rows > 0 ? rows : CONSOLE_DEFAULT_ROWS;
}

// Items whose row would reach the last screen row are not added.
bool row_fits(int row) {
    // On a 25-row screen row 20 is the last that fits: with one row of its own and the 4 extra
    // rows the window is then exactly 25 high. The 64-bit sum keeps a huge row from overflowing.
    return static_cast<std::int64_t>(row) + EXTRA_HEIGHT < screen_rows_now();
}

// A negative row asks for the next free row, the one below the lowest item so far.
int take_row(dialog_window& w, int row) {
    if (row < 0) row = w.next_row;
    return row;
}

void note_row(dialog_window& w, int row, int height) {
    // The next free row only grows, so adding an item higher up does not make later items overlap
    // lower ones. A height below 1 still takes one row.
    w.next_row = std::max(w.next_row, row + std::max(height, 1));
}

// Characters beyond U+FFFF (in file names, say) are kept as surrogate pairs in the 16-bit
// buffer, so that a name comes back out of the field as it went in. A pair is one unit for
// the caret and the editing keys.
constexpr bool is_high_surrogate(std::uint16_t ch) {
    return ch >= 0xD800 && ch <= 0xDBFF;
}
constexpr bool is_low_surrogate(std::uint16_t ch) {
    return ch >= 0xDC00 && ch <= 0xDFFF;
}
constexpr bool is_surrogate(std::uint16_t ch) {
    return ch >= 0xD800 && ch <= 0xDFFF;
}

// UTF-8 bytes of a buffer unit: a pair counts 4 on its high half.
std::size_t utf8_len_of(std::uint16_t ch) {
    // Counting the whole pair on its high half lets a plain sum over the units give the right byte
    // total, and lets the high half alone stand for the pair when it is replaced.
    if (is_high_surrogate(ch)) return 4;
    if (is_low_surrogate(ch)) return 0;
    return ch < 0x80 ? 1 : ch < 0x800 ? 2 : 3;
}

// Expects a character in range that is not a surrogate; dialog_input_text combines pairs and
// replaces lone halves before calling it.
void put_utf8_char(std::string& out, std::uint32_t ch) {
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

// One character of a UTF-8 text as buffer units: a four-byte form becomes a surrogate pair
// (second unit non-zero), everything else goes by the console's lenient decoding.
std::uint16_t decode_unit(std::string_view text, std::size_t& pos, std::uint16_t& low) {
    low = 0;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const auto cont = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    const std::uint8_t b0 = byte(pos);
    // Only a complete four-byte form is decoded here. The caller must pass a position inside the
    // text, as the first byte is read without a check.
    if (b0 >= 0xF0 && b0 <= 0xF4 && cont(pos + 1) && cont(pos + 2) && cont(pos + 3)) {
        const std::uint32_t cp = ((b0 & 0x07u) << 18) | ((byte(pos + 1) & 0x3Fu) << 12) |
                                 ((byte(pos + 2) & 0x3Fu) << 6) | (byte(pos + 3) & 0x3Fu);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            pos += 4;
            // The offset from U+10000 has 20 bits, ten for each half. For U+1F600 it is 0xF600:
            // the high ten bits give 0xD83D, the low ten 0xDE00.
            low = static_cast<std::uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            return static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
        }
    }
    // Reached with pos unmoved, so the lenient decoder sees the same bytes again and does the
    // advancing.
    const std::uint32_t ch = utf8_next(text, pos);
    // a lone surrogate written out in three bytes is no character
    return ch > 0xFFFF || is_surrogate(static_cast<std::uint16_t>(ch))
               ? CHAR_REPLACEMENT
               : static_cast<std::uint16_t>(ch);
}

// Buffer units of the character at `pos` (2 for a pair).
int unit_size(const std::vector<std::uint16_t>& text, int pos) {
    // Steps forward over the text for the caret, deletion and drawing. Half a pair counts as one
    // unit, so broken text can still be walked and erased.
    const auto n = static_cast<int>(text.size());
    if (pos < 0 || pos >= n) return 1;
    return is_high_surrogate(text[static_cast<std::size_t>(pos)]) && pos + 1 < n &&
                   is_low_surrogate(text[static_cast<std::size_t>(pos + 1)])
               ? 2
               : 1;
}
// Buffer units of the character that ends just before `pos`.
int unit_size_before(const std::vector<std::uint16_t>& text, int pos) {
    // Going back needs its own test, since the unit just before the caret is the low half of a
    // pair. Fewer than two units before it cannot form one.
    if (pos >= 2 && is_low_surrogate(text[static_cast<std::size_t>(pos - 1)]) &&
        is_high_surrogate(text[static_cast<std::size_t>(pos - 2)]))
        return 2;
    return 1;
}

std::size_t edit_bytes(const dialog_edit& e) {
    std::size_t n = 0;
    for (std::uint16_t ch : e.text) n += utf8_len_of(ch);
    return n;
}

// Room for one more character: its UTF-8 form must fit the destination (less the zero).
bool edit_has_room(const dialog_edit& e, std::uint16_t ch, std::uint16_t replaced) {
    // The limit is in UTF-8 bytes, with one kept for the terminating zero. With max_bytes 4 and
    // "abc" in the line, replacing "a" by a two-byte character would need 3 + 2 - 1 = 4 bytes and
    // is refused, as the limit is 3.
    const std::size_t limit = e.max_bytes > 0 ? e.max_bytes - 1 : 0;
    std::size_t bytes = edit_bytes(e) + utf8_len_of(ch);
    // Zero means an insertion. A replaced unit is still counted in edit_bytes, so this subtraction
    // cannot go below zero.
    if (replaced) bytes -= utf8_len_of(replaced);
    return bytes <= limit;
}

bool is_focusable(const dialog_item& it) {
    switch (it.kind) {
        case DIK_BUTTON:
            // Unlabelled buttons just carry keys; focus on one would be invisible, so Tab and the
            // arrows pass over them.
            return !it.text.empty() && it.key != KEY_NONE;
        case DIK_LIST:
        case DIK_INPUT:
        case DIK_CHECKBOX:
            return true;
        default:
            return false;
    }
}

// Wider than is_focusable: unlabelled buttons count too, because Enter may fall back to one of
// them.
bool is_button_with_key(const dialog_item& it) {
    return it.kind == DIK_BUTTON && it.key != KEY_NONE;
}

bool button_has_key(const dialog_item& it, std::uint16_t code) {
    if (it.kind != DIK_BUTTON || it.key == KEY_NONE) return false;
    if (it.key == code) return true;
    // extra_keys holds the keys of empty entries that followed the label, such as Y beside y.
    return std::find(it.extra_keys.begin(), it.extra_keys.end(), code) != it.extra_keys.end();
}

// The keys that count as a yes in a confirmation window. press_button and the closing on any key
// use this to decide whether the callback is due.
bool is_confirm_key(std::uint16_t code) {
    return code == DKEY_ENTER || code == DKEY_GREY_ENTER || code == DKEY_Y || code == DKEY_Y_UPPER;
}

bool is_enter(std::uint16_t code) {
    return code == DKEY_ENTER || code == DKEY_GREY_ENTER;
}

// The scan code of a cursor key (grey or keypad form), or 0.
std::uint8_t cursor_scan(std::uint16_t code) {
    // Cursor keys have no character: the low byte is 0 or 0xE0. Thus 0x4B00 and 0x4BE0 both give
    // 0x4B, while 0x1E61 carries "a" and gives 0.
    const std::uint8_t ch = code & 0xFF;
    if (ch != 0 && ch != 0xE0) return 0;
    return static_cast<std::uint8_t>(code >> 8);
}

// The width is 0 in a window narrower than its margins, so callers compute with a size that is
// never negative.
int inner_width(const dialog_window& w) {
    return std::max(0, w.width - EXTRA_WIDTH);
}
int inner_height(const dialog_window& w) {
    return std::max(0, w.height - EXTRA_HEIGHT);
}

int next_focusable(const dialog_window& w, int from, int step, bool inputs_only = false) {
    const int n = static_cast<int>(w.items.size());
    if (n == 0) return -1;
    int i = from;
    for (int tries = 0; tries < n; ++tries) {
        // Adding n keeps the index from going negative when stepping back from item 0. Starting at
        // -1 with step 1 gives item 0, which is how layout finds the first candidate.
        i = (i + step + n) % n;
        const dialog_item& it = w.items[static_cast<std::size_t>(i)];
        if (inputs_only ? it.kind == DIK_INPUT : is_focusable(it)) return i;
    }
    // The loop makes n steps and so ends on the starting item itself: a sole candidate is returned
    // again, and -1 means that none exists.
    return -1;
}

void set_focus(dialog_window& w, int index) {
    // next_focusable reports "none" as -1; ignoring it leaves the focus where it was.
    if (index < 0) return;
    w.focus = index;
}

void keep_caret_visible(dialog_item& it) {
    dialog_edit& e = it.edit;
    const int len = static_cast<int>(e.text.size());
    e.caret = std::clamp(e.caret, 0, len);
    const int width = std::max(it.width, 1);
    if (e.caret < e.scroll) e.scroll = e.caret;
    // Scrolls just far enough to put the caret in the last place. With width 10, scroll 0 and
    // caret 14 the scroll becomes 5, showing units 5 to 14. Both values count buffer units, not
    // cells.
    if (e.caret >= e.scroll + width) e.scroll = e.caret - width + 1;
    e.scroll = std::clamp(e.scroll, 0, std::max(0, len));
    // never start the shown part inside a pair
    if (e.scroll > 0 && e.scroll < len &&
        is_low_surrogate(e.text[static_cast<std::size_t>(e.scroll)]))
        ++e.scroll;
}

void list_keep_visible(dialog_item& it) {
    const int count = static_cast<int>(it.entries.size());
    if (!it.selected) return;
    std::int32_t& sel = *it.selected;
    // The selection is shared, so the corrected value is written back to its holder. Steps past
    // either end stop there, and an empty list gives 0.
    sel = count > 0 ? std::clamp<std::int32_t>(sel, 0, count - 1) : 0;
    const int height = std::max(it.height, 1);
    if (sel < it.first_visible) it.first_visible = sel;
    // With height 5 and selection 12 the first shown entry becomes 8, so entries 8 to 12 are
    // visible.
    if (sel >= it.first_visible + height) it.first_visible = sel - height + 1;
    // Keeps the last page full: 20 entries in 5 rows never start below entry 15. A list shorter
    // than its height starts at 0.
    it.first_visible = std::clamp(it.first_visible, 0, std::max(0, count - height));
}

}  // namespace

// The returned spans point to constant tables, so they stay valid and need no owner.
std::span<const dialog_button_def> dialog_buttons_ok() {
    return SET_OK;
}
std::span<const dialog_button_def> dialog_buttons_ok_yes() {
    return SET_OK_YES;
}
std::span<const dialog_button_def> dialog_buttons_yes_no() {
    return SET_YES_NO;
}
std::span<const dialog_button_def> dialog_buttons_default() {
    return SET_DEFAULT;
}

// The values are shared and atomic: a worker can move the bar while the window draws it. They
// start at the minimum, an empty bar when the maximum is larger.
dialog_progress dialog_progress_make(std::int64_t minimum, std::int64_t maximum) {
    auto p = std::make_shared<dialog_progress_values>();
    p->minimum.store(minimum, std::memory_order_relaxed);
    p->maximum.store(maximum, std::memory_order_relaxed);
    p->current.store(minimum, std::memory_order_relaxed);
    return p;
}

int dialog_progress_fill(const dialog_progress_values& v, int width) {
    if (width <= 0) return 0;
    const std::int64_t lo = v.minimum.load(std::memory_order_relaxed);
    const std::int64_t hi = v.maximum.load(std::memory_order_relaxed);
    // An empty or reversed range counts as finished. This also avoids dividing by zero and gives
    // the clamp below a valid range.
    if (hi <= lo) return width;
    const std::int64_t cur = std::clamp(v.current.load(std::memory_order_relaxed), lo, hi);
    // Differences in unsigned 64 bits (a span of two signed values can pass 2^63), the
    // fraction in long double (a span times a width can pass 2^64).
    const auto span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    const auto done = static_cast<std::uint64_t>(cur) - static_cast<std::uint64_t>(lo);
    const long double part = static_cast<long double>(done) / static_cast<long double>(span);
    // Rounds down, so the last cell fills only when the work is really done. From 0 to 200 with
    // current 50, a bar of 40 cells gets 10.
    const auto cells = static_cast<std::int64_t>(part * width);
    return static_cast<int>(std::clamp<std::int64_t>(cells, 0, width));
}

dialog_edit::~dialog_edit() {
    if (flags & DIN_PASSWORD) {
        // Writes through a volatile pointer cannot be dropped as dead stores, which an ordinary
        // fill before destruction could be.
        volatile std::uint16_t* p = text.data();
        for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
    }
}

// ---- Building -------------------------------------------------------------------------------

std::unique_ptr<dialog_window> dialog_open(std::uint32_t flags, std::string_view title,
                                           dialog_callback callback) {
    auto w = std::make_unique<dialog_window>();
    w->flags = flags;
    // The limit is in bytes, and substr accepts a title shorter than that.
    w->title.assign(title.substr(0, 900));
    w->callback = std::move(callback);
    return w;
}

int dialog_add_text(dialog_window& w, std::uint32_t flags, int column, int row,
                    std::string_view utf8_text) {
    // Splits the text at line feeds into one item per line, each with the same flags and column so
    // that layout can align them as a block.
    row = take_row(w, row);
    int added = 0;
    std::size_t start = 0;
    // The test includes the end of the text, so an empty text still adds one empty line and a
    // final line feed adds an empty line after it.
    while (start <= utf8_text.size()) {
        std::size_t end = utf8_text.find('\n', start);
        if (end == std::string_view::npos) end = utf8_text.size();
        std::string_view line = utf8_text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A scrolling window takes lines beyond the screen height. Otherwise lines already added
        // stay and their number is returned; the error is for when not even the first fits.
        if (!w.scrolls && !row_fits(row)) return added > 0 ? added : DLG_ERR_NO_ROOM;
        dialog_item it;
        it.kind = DIK_TEXT;
        it.flags = flags;
        it.column = std::max(column, 0);
        it.row = row;
        it.text.assign(line);
        it.width = text_cells(line);
        w.items.push_back(std::move(it));
        note_row(w, row, 1);
        // The row advances here as well as in note_row, because an explicit starting row may lie
        // above the window's next free row.
        ++row;
        ++added;
        if (end == utf8_text.size()) break;
        start = end + 1;
    }
    return added;
}

int dialog_add_buttons(dialog_window& w, std::uint32_t flags, int column, int row,
                       std::span<const dialog_button_def> set, int focused) {
    // Entries become items in the order of the set, and the index of the first is returned. The
    // window's items are later searched in that order, so the first of two buttons with the same
    // key wins.
    row = take_row(w, row);
    if (!row_fits(row)) return DLG_ERR_NO_ROOM;
    const int first = static_cast<int>(w.items.size());
    int col = std::max(column, 0);
    int r = row;
    int last_labelled = -1;  // item index of the labelled button an empty entry adds a key to
    for (std::size_t i = 0; i < set.size(); ++i) {
        const dialog_button_def& def = set[i];
        if (def.label.empty() && last_labelled >= 0) {
            // The key joins the labelled button, and a focus request naming this entry goes to
            // that button, since no item is made here.
            w.items[static_cast<std::size_t>(last_labelled)].extra_keys.push_back(def.key);
            if (static_cast<int>(i) == focused) w.named_focus = last_labelled;
            last_labelled = -1;  // only the entry right after the label joins it
            continue;
        }
        // Matters for vertical buttons, where each label moves down a row; those that no longer
        // fit are left out without an error.
        if (!row_fits(r)) break;
        dialog_item it;
        it.kind = DIK_BUTTON;
        it.flags = flags;
        it.text.assign(def.label);
        it.key = def.key;
        it.column = col;
        it.row = r;
        it.width = text_cells(def.label);
        // column -1: the row of buttons is centred when laid out
        if (column < 0) it.flags |= DIF_CENTRE;
        const int index = static_cast<int>(w.items.size());
        // Just remembered here; dialog_layout applies it once all items exist and drops it if the
        // item cannot take focus.
        if (static_cast<int>(i) == focused) w.named_focus = index;
        w.items.push_back(std::move(it));
        // Unlabelled buttons count too: a window that has just those no longer closes on a key
        // that none of them names.
        ++w.button_count;
        if (!def.label.empty()) {
            // The label sets the place of the next one: " Yes " at column 0 is 5 cells wide, so
            // with the gap " No " starts at column 7.
            last_labelled = index;
            note_row(w, r, 1);
            if (flags & DIF_BUTTONS_VERTICAL)
                ++r;
            else
                col += text_cells(def.label) + BUTTON_GAP;
        } else {
            last_labelled = -1;
        }
    }
    return first;
}

int dialog_add_input(dialog_window& w, std::uint16_t key, std::uint32_t flags, int column, int row,
                     int width, std::string_view utf8_text, std::size_t max_bytes) {
    // The field holds its own copy of the text; callers read it back with dialog_input_text or
    // dialog_input_copy, using the returned index or dialog_find_input.
    row = take_row(w, row);
    if (!row_fits(row)) return DLG_ERR_NO_ROOM;
    dialog_item it;
    it.kind = DIK_INPUT;
    it.key = key;
    it.column = std::max(column, 0);
    it.row = row;
    it.width = std::max(width, 1);
    dialog_edit& e = it.edit;
    // The initial text is replaced by the first typed character, unless the caret starts at
    // the end, which asks for appending.
    e.flags = (flags & DIN_CARET_END) ? flags : (flags | DIN_UNTOUCHED);
    // At least 1, the terminating zero. With max_bytes 1 the field accepts no characters.
    e.max_bytes = std::clamp<std::size_t>(max_bytes, 1, MAX_INPUT_BYTES);
    // A secret never moves to a new buffer while typed, so no unwiped copy is left behind.
    if (flags & DIN_PASSWORD) e.text.reserve(e.max_bytes);
    // The initial text always fits the destination: a longer text is cut on a character.
    for (std::size_t pos = 0; pos < utf8_text.size();) {
        std::uint16_t low = 0;
        const std::uint16_t ch = decode_unit(utf8_text, pos, low);
        // Tests the whole character, so a pair is stored with both halves or not at all.
        if (!edit_has_room(e, ch, 0)) break;
        e.text.push_back(ch);
        if (low) e.text.push_back(low);
    }
    e.max_length = static_cast<int>(e.max_bytes - 1);
    e.caret = (flags & DIN_CARET_END) ? static_cast<int>(e.text.size()) : 0;
    const int index = static_cast<int>(w.items.size());
    w.items.push_back(std::move(it));
    note_row(w, row, 1);
    return index;
}

int dialog_add_checkbox(dialog_window& w, int column, int row, std::string_view label,
                        dialog_flag_word word, std::uint32_t mask) {
    // Takes shared ownership of the flag word, so several checkboxes can hold different bits of
    // one word and its holder sees each change at once.
    row = take_row(w, row);
    if (!row_fits(row)) return DLG_ERR_NO_ROOM;
    dialog_item it;
    it.kind = DIK_CHECKBOX;
    it.column = std::max(column, 0);
    it.row = row;
    it.text.assign(label);
    // The 4 cells are the mark and its space, "[x] ", which dialog_draw puts before the label.
    it.width = 4 + text_cells(label);
    // Without a word of its own the box gets a private one, so it can still be switched.
    it.word = word ? std::move(word) : std::make_shared<std::uint32_t>(0);
    it.mask = mask;
    const int index = static_cast<int>(w.items.size());
    w.items.push_back(std::move(it));
    note_row(w, row, 1);
    return index;
}

int dialog_add_list(dialog_window& w, int column, int row, int width, int height,
                    std::vector<std::string> entries, dialog_list_selection selected) {
    row = take_row(w, row);
    height = std::max(height, 1);
    // Tests the list's last row: a height of 5 at row 10 needs row 14 to fit. Unlike text, a list
    // is added whole or not at all.
    if (!row_fits(row + height - 1)) return DLG_ERR_NO_ROOM;
    dialog_item it;
    it.kind = DIK_LIST;
    it.column = std::max(column, 0);
    it.row = row;
    it.width = std::max(width, 1);
    it.height = height;
    it.entries = std::move(entries);
    it.selected = selected ? std::move(selected) : std::make_shared<std::int32_t>(0);
    // The initial selection is put in range and scrolled into view before the first drawing, and
    // the shared value changes with it.
    list_keep_visible(it);
    const int index = static_cast<int>(w.items.size());
    w.items.push_back(std::move(it));
    note_row(w, row, height);
    return index;
}

int dialog_add_progress(dialog_window& w, int column, int row, int width, dialog_progress values) {
    row = take_row(w, row);
    if (!row_fits(row)) return DLG_ERR_NO_ROOM;
    dialog_item it;
    it.kind = DIK_PROGRESS;
    it.column = std::max(column, 0);
    it.row = row;
    it.width = std::max(width, 0);
    // Missing values become the range 0 to 0, which dialog_progress_fill shows as a full bar.
    it.progress = values ? std::move(values) : dialog_progress_make(0, 0);
    const int index = static_cast<int>(w.items.size());
    w.items.push_back(std::move(it));
    note_row(w, row, 1);
    return index;
}

int dialog_add_separator(dialog_window& w, int row) {
    row = take_row(w, row);
    if (!row_fits(row)) return DLG_ERR_NO_ROOM;
    dialog_item it;
    // No column or width is set, because the line is drawn from frame to frame whatever the
    // content.
    it.kind = DIK_SEPARATOR;
    it.row = row;
    const int index = static_cast<int>(w.items.size());
    w.items.push_back(std::move(it));
    note_row(w, row, 1);
    return index;
}

std::string dialog_input_text(const dialog_window& w, int item) {
    std::string out;
    // A bad index or an item of another kind gives an empty text, the same as an empty field;
    // dialog_input_copy tells them apart by an error.
    if (item < 0 || item >= static_cast<int>(w.items.size())) return out;
    const dialog_item& it = w.items[static_cast<std::size_t>(item)];
    if (it.kind != DIK_INPUT) return out;
    const std::size_t limit = it.edit.max_bytes > 0 ? it.edit.max_bytes - 1 : 0;
    const std::vector<std::uint16_t>& t = it.edit.text;
    for (std::size_t i = 0; i < t.size(); ++i) {
        std::uint32_t ch = t[i];
        std::size_t len = utf8_len_of(t[i]);
        if (unit_size(t, static_cast<int>(i)) == 2) {
            // Reverses decode_unit: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200, which is
            // U+1F600. The low half is then skipped.
            ch = 0x10000 + ((ch - 0xD800) << 10) + (t[i + 1] - 0xDC00u);
            ++i;
        } else if (is_surrogate(t[i])) {
            // A lone half cannot be written as UTF-8. Its replacement takes 3 bytes, not the 4 or
            // 0 that utf8_len_of counts, so the length is set anew before the limit is tested.
            ch = CHAR_REPLACEMENT;
            len = 3;
        }
        if (out.size() + len > limit) break;
        put_utf8_char(out, ch);
    }
    return out;
}

int dialog_input_copy(const dialog_window& w, int item, std::span<char> destination) {
    if (item < 0 || item >= static_cast<int>(w.items.size()) ||
        w.items[static_cast<std::size_t>(item)].kind != DIK_INPUT)
        return DLG_ERR_NO_ITEM;
    // Not even the terminating zero fits, so nothing is written.
    if (destination.empty()) return 0;
    std::string text = dialog_input_text(w, item);
    // Cut on a character boundary to the destination, which may be smaller than the field's.
    std::size_t n = std::min(text.size(), destination.size() - 1);
    while (n > 0 && n < text.size() && (static_cast<std::uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    // When two-byte destination meets the bytes C3 A9, n starts at 1, falls to 0 because byte 1 is
    // a continuation byte, and just the zero is written.
    std::memcpy(destination.data(), text.data(), n);
    destination[n] = '\0';
    if (w.items[static_cast<std::size_t>(item)].edit.flags & DIN_PASSWORD) {
        // The UTF-8 copy made for this call holds the secret as well, so it is overwritten before
        // its memory is given back.
        volatile char* p = text.data();
        for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
    }
    return static_cast<int>(n);
}

int dialog_find_input(const dialog_window& w, std::uint16_t key) {
    // The first input with the key wins; later ones with the same key can be reached by index
    // alone.
    for (std::size_t i = 0; i < w.items.size(); ++i)
        if (w.items[i].kind == DIK_INPUT && w.items[i].key == key) return static_cast<int>(i);
    return -1;
}

// ---- Layout and drawing ---------------------------------------------------------------------

void dialog_layout(dialog_window& w, int screen_columns, int screen_rows) {
    // Run this after the items are added and again when the screen size changes. It sets the
    // window's size, place, colours, item shifts and focus, then draws, so the cells are ready for
    // dialog_compose.
    screen_columns = std::max(screen_columns, 1);
    screen_rows = std::max(screen_rows, 1);
    if ((w.flags & DLG_CONFIRM) && w.button_count == 0)
        dialog_add_buttons(w, 0, 0, std::max(w.next_row - 1, 0), dialog_buttons_default());

    if (w.flags & DLG_ERROR) {
        w.frame_attr = DLG_ATTR_ERROR_FRAME;
        w.field_attr = DLG_ATTR_ERROR_FIELD;
    } else {
        w.frame_attr = DLG_ATTR_FRAME;
        w.field_attr = DLG_ATTR_FIELD;
    }

    // A centred row of buttons takes the width of all its buttons.
    std::int64_t right = 0;
    std::int64_t bottom = 0;
    for (const dialog_item& it : w.items) {
        // Unlabelled buttons are not drawn, so their position must not widen the window. After "
        // Yes " and " No " the ESC entry sits at column 13 although the visible row ends at 11.
        if (it.kind == DIK_BUTTON && it.text.empty()) continue;
        right = std::max<std::int64_t>(right, static_cast<std::int64_t>(it.column) + it.width);
        bottom = std::max<std::int64_t>(bottom, static_cast<std::int64_t>(it.row) + it.height);
    }
    std::int64_t width = right + EXTRA_WIDTH + ((w.flags & DLG_WIDER) ? 2 : 0);
    // Unless told otherwise a window is at least half the screen wide: content of 20 cells needs
    // 28, but gets 40 on an 80-column screen.
    if (!(w.flags & DLG_NOT_WIDE)) width = std::max<std::int64_t>(width, screen_columns / 2);
    width = std::min<std::int64_t>(width, screen_columns);
    std::int64_t height = std::max<std::int64_t>(bottom + EXTRA_HEIGHT, 3);
    height = std::min<std::int64_t>(height, screen_rows);
    w.width = static_cast<int>(width);
    w.height = static_cast<int>(height);
    w.column = (screen_columns - w.width) / 2;
    // A third of the free rows goes above the window: with 25 rows and a height of 7, 6 are above
    // and 12 below.
    w.row = (screen_rows - w.height) / 3;

    // Alignment: runs of text lines with the same alignment flags move as one block; a row of
    // centred buttons moves as one.
    const int inner = inner_width(w);
    // Shifts are worked out afresh from the columns as added, so laying out again does not add one
    // shift to another.
    for (auto& it : w.items) it.shift = 0;
    std::size_t i = 0;
    while (i < w.items.size()) {
        dialog_item& first = w.items[i];
        const bool text_run = first.kind == DIK_TEXT && (first.flags & (DIF_CENTRE | DIF_RIGHT));
        const bool button_run = first.kind == DIK_BUTTON && (first.flags & DIF_CENTRE);
        if (!text_run && !button_run) {
            ++i;
            continue;
        }
        std::size_t j = i;
        int left = INT32_MAX;
        int end = 0;
        // Buttons in different rows form separate runs unless they are vertical, while a text run
        // goes on over its rows. A change of kind or flags ends either.
        while (j < w.items.size() && w.items[j].kind == first.kind &&
               w.items[j].flags == first.flags &&
               (text_run || w.items[j].row == first.row || (first.flags & DIF_BUTTONS_VERTICAL))) {
            const dialog_item& it = w.items[j];
            // Unlabelled buttons belong to the run but do not count for its extent, or the visible
            // ones would sit off centre.
            if (!(it.kind == DIK_BUTTON && it.text.empty())) {
                left = std::min(left, it.column);
                end = std::max(end, it.column + it.width);
            }
            ++j;
        }
        // Stays 0 when the run has no visible extent; left may then still be INT32_MAX and must
        // not be used.
        if (end > 0) {
            const int span = end - left;
            // With 32 inner cells, " Yes " and " No " span 11, so the run starts at (32 - 11) / 2
            // = 10. A run wider than the inner area starts at its left edge. Right alignment wins
            // when both flags are set.
            int target = (first.flags & DIF_RIGHT) ? inner - span : (inner - span) / 2;
            target = std::max(target, 0);
            for (std::size_t k = i; k < j; ++k) w.items[k].shift = target - left;
        }
        i = j;
    }

    // The focus: a named button, else the first focusable item. A window laid out again (a
    // new screen size) keeps the focus it has.
    const bool keep_focus = w.focus >= 0 && w.focus < static_cast<int>(w.items.size()) &&
                            is_focusable(w.items[static_cast<std::size_t>(w.focus)]);
    if (!keep_focus) {
        // The named item is tested again because it may be an unlabelled button, which cannot show
        // the focus.
        w.focus = -1;
        if (w.named_focus >= 0 && w.named_focus < static_cast<int>(w.items.size()) &&
            is_focusable(w.items[static_cast<std::size_t>(w.named_focus)]))
            w.focus = w.named_focus;
        if (w.focus < 0) w.focus = next_focusable(w, -1, 1);
    }
    // A caret that starts at the end of a long text may lie outside the field, so the scroll is
    // settled before drawing.
    for (auto& it : w.items)
        if (it.kind == DIK_INPUT) keep_caret_visible(it);
    dialog_draw(w);
}

void dialog_draw(dialog_window& w) {
    cell_buffer& b = w.cells;
    // The window is repainted whole from its current state. It writes to its own cells, which
    // dialog_compose then copies to a screen.
    b.resize(w.width, w.height);
    // resize leaves cells in attribute 7, so the background needs the frame's colour explicitly.
    for (auto& c : b.cells) c = make_cell(w.frame_attr, 0x20);
    const int fl = FRAME_COLUMN, fr = w.width - 1 - FRAME_COLUMN;
    const int ft = FRAME_ROW, fb = w.height - 1 - FRAME_ROW;
    // A frame needs at least 8 columns and 4 rows. Below that its sides would meet or cross, and
    // it is left out.
    if (fr > fl && fb > ft) {
        for (int c = fl + 1; c < fr; ++c) {
            put_char(b, w.frame_attr, c, ft, BOX_HORIZONTAL);
            put_char(b, w.frame_attr, c, fb, BOX_HORIZONTAL);
        }
        for (int r = ft + 1; r < fb; ++r) {
            put_char(b, w.frame_attr, fl, r, BOX_VERTICAL);
            put_char(b, w.frame_attr, fr, r, BOX_VERTICAL);
        }
        put_char(b, w.frame_attr, fl, ft, BOX_TOP_LEFT);
        put_char(b, w.frame_attr, fr, ft, BOX_TOP_RIGHT);
        put_char(b, w.frame_attr, fl, fb, BOX_BOTTOM_LEFT);
        put_char(b, w.frame_attr, fr, fb, BOX_BOTTOM_RIGHT);
        if (!w.title.empty()) {
            const int room = fr - fl - 1;
            // A long title is cut to the space between the corners. In a window 40 wide there are
            // 32 cells, so a title of 10 starts at column 4 + 11 = 15.
            const int tw = std::min(text_cells(w.title), room);
            const int tc = fl + 1 + (room - tw) / 2;
            write_text(b, w.frame_attr, tc, ft, w.title, tw, 0);
        }
    }

    const int inner = inner_width(w);
    const int inner_rows = inner_height(w);
    // -1 means no text cursor. It is set again below when the focus is on a checkbox or an input
    // line that is drawn.
    w.cursor_column = -1;
    w.cursor_row = -1;
    const int first_row = w.scrolls ? w.scroll : 0;
    if (w.scrolls && fr > fl && inner_rows > 0) {
        // marks on the frame: more text above, more below
        if (first_row > 0) put_char(b, w.frame_attr, fr, INNER_ROW, MORE_ABOVE);
        if (first_row + inner_rows < w.next_row)
            put_char(b, w.frame_attr, fr, INNER_ROW + inner_rows - 1, MORE_BELOW);
    }
    for (std::size_t i = 0; i < w.items.size(); ++i) {
        dialog_item& it = w.items[i];
        const bool focused = static_cast<int>(i) == w.focus;
        const int col = it.column + it.shift;
        const int shown_row = it.row - first_row;
        if ((shown_row < 0 || shown_row >= inner_rows) && it.kind != DIK_SEPARATOR) continue;
        const int x = INNER_COLUMN + col;
        const int y = INNER_ROW + shown_row;
        const int room = inner - col;  // cells left in the inner area
        switch (it.kind) {
            case DIK_TEXT:
                if (room > 0) write_text(b, w.frame_attr, x, y, it.text, room, 0);
                break;
            case DIK_BUTTON:
                if (!it.text.empty() && room > 0)
                    write_text(b, focused ? w.field_attr : w.frame_attr, x, y, it.text,
                               std::min(room, it.width), 0);
                break;
            case DIK_CHECKBOX: {
                if (room <= 0) break;
                // The shared word is read at each drawing, so a change made through another holder
                // shows at the next one.
                const bool on = it.word && (*it.word & it.mask) != 0;
                const std::uint8_t attr = focused ? w.field_attr : w.frame_attr;
                std::string label = on ? "[x] " : "[ ] ";
                label += it.text;
                write_text(b, attr, x, y, label, room, 0);
                if (focused) {
                    // The cursor stands on the mark between the brackets.
                    w.cursor_column = x + 1;
                    w.cursor_row = y;
                }
                break;
            }
            case DIK_INPUT: {
                if (room <= 0) break;
                const int cells = std::min(it.width, room);
                if (focused) keep_caret_visible(it);
                const dialog_edit& e = it.edit;
                const bool secret = (e.flags & DIN_PASSWORD) != 0;
                int cx = x;
                const int end = x + cells;
                int pos = std::max(e.scroll, 0);
                int caret_x = -1;
                while (cx < end) {
                    // Tested before the text's end is looked at, so a caret after the last
                    // character finds the blank that follows.
                    if (pos == e.caret) caret_x = cx;
                    if (pos < static_cast<int>(e.text.size())) {
                        const std::uint16_t unit = e.text[static_cast<std::size_t>(pos)];
                        if (is_low_surrogate(unit)) {  // drawn with its high half
                            ++pos;
                            continue;
                        }
                        // a pair is the one character it stands for; half a pair is none
                        std::uint32_t ch = unit;
                        if (secret) {
                            // A secret shows one star per character; the low half of a pair is
                            // skipped above and adds none.
                            ch = u'*';
                        } else if (is_surrogate(unit)) {
                            ch = CHAR_REPLACEMENT;
                            if (unit_size(e.text, pos) == 2)
                                ch = 0x10000 + ((std::uint32_t{unit} - 0xD800) << 10) +
                                     (e.text[static_cast<std::size_t>(pos + 1)] - 0xDC00u);
                        }
                        const int used = store_char(b, cx, y, DLG_ATTR_FIELD, ch, end);
                        // store_char returns 0 for a wide character that no longer fits; the
                        // position must still move or the loop would not end.
                        cx += used > 0 ? used : 1;
                    } else {
                        store_cell(b, cx, y, make_cell(DLG_ATTR_FIELD, 0x20));
                        ++cx;
                    }
                    ++pos;
                }
                if (focused) {
                    // Scrolling counts units while wide characters take two cells, so the caret's
                    // character may not be reached. The cursor then stays in the last cell of the
                    // field.
                    w.cursor_column = caret_x >= 0 ? caret_x : end - 1;
                    w.cursor_row = y;
                }
                break;
            }
            case DIK_LIST: {
                if (room <= 0) break;
                const int cells = std::min(it.width, room);
                const int sel = it.selected ? *it.selected : -1;
                for (int r = 0; r < it.height && it.row + r < inner_rows; ++r) {
                    const int idx = it.first_visible + r;
                    std::string_view entry;
                    if (idx >= 0 && idx < static_cast<int>(it.entries.size()))
                        entry = it.entries[static_cast<std::size_t>(idx)];
                    // The selected entry stays marked when the list loses the focus, but in the
                    // shadow's attribute instead of the field's.
                    const std::uint8_t attr =
                        idx == sel ? (focused ? w.field_attr : DLG_ATTR_SHADOW) : w.frame_attr;
                    write_text(b, attr, x, y + r, entry, cells, ' ');
                }
                break;
            }
            case DIK_PROGRESS: {
                // The bar runs to the right edge of the inner area; the item's own width counts
                // just towards the size of the window.
                const int cells = room;
                if (cells <= 0 || !it.progress) break;
                const int fill = dialog_progress_fill(*it.progress, cells);
                for (int c = 0; c < cells; ++c)
                    put_char(b, w.frame_attr, x + c, y, c < fill ? BAR_FULL : BAR_EMPTY);
                break;
            }
            case DIK_SEPARATOR:
                // A separator on the bottom border's row would break the frame, and without a
                // frame there are no sides to join.
                if (y >= fb || fr <= fl) break;
                for (int c = fl + 1; c < fr; ++c) put_char(b, w.frame_attr, c, y, SEP_LINE);
                put_char(b, w.frame_attr, fl, y, SEP_LEFT);
                put_char(b, w.frame_attr, fr, y, SEP_RIGHT);
                break;
        }
    }
}

void dialog_compose(const dialog_window& w, cell_buffer& screen) {
    // Only the frame and what it holds cover the screen: the rows and columns of the window
    // around the frame let the screen behind show. A window too small for a frame is drawn
    // whole.
    const int fl = FRAME_COLUMN, fr = w.width - 1 - FRAME_COLUMN;
    // In a window 40 wide and 10 high the frame covers columns 3 to 36 and rows 1 to 8, and that
    // is what gets copied.
    const int ft = FRAME_ROW, fb = w.height - 1 - FRAME_ROW;
    const bool framed = fr > fl && fb > ft;
    const int left = framed ? fl : 0, right = framed ? fr : w.width - 1;
    const int top = framed ? ft : 0, bottom = framed ? fb : w.height - 1;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            const console_cell cell = w.cells.get(c, r);
            if (cell_is_continuation(cell)) continue;  // written with its left half
            if (c + 1 <= right && cell_is_continuation(w.cells.get(c + 1, r)))
                store_char(screen, w.column + c, w.row + r, cell_attr(cell), cell_char(cell),
                           w.column + right + 1);
            else
                store_cell(screen, w.column + c, w.row + r, cell);
        }
    // The shadow: two columns to the right (from one row down) and one row below (from two
    // columns in) keep their characters in attribute 7.
    const auto shade = [&screen](int c, int r) {
        // The shadow may stick out past the screen, and the cell is indexed directly below, so the
        // bounds must be tested here.
        if (!screen.inside(c, r)) return;
        console_cell& cell = screen.cells[static_cast<std::size_t>(c + r * screen.columns)];
        // Replaces just the attribute bits, leaving character, plane and flags, so a wide
        // character under the shadow stays whole.
        cell = (cell & ~(0xFFu << 16)) | (static_cast<console_cell>(DLG_ATTR_SHADOW) << 16);
    };
    // With the frame at columns 3 to 36 and rows 1 to 8, this shades columns 37 and 38 in rows 2
    // to 9; the loop after it shades row 9 from column 5 to 36.
    for (int r = top + 1; r <= bottom + 1; ++r)
        for (int c = right + 1; c <= right + 2; ++c) shade(w.column + c, w.row + r);
    for (int c = left + 2; c <= right; ++c) shade(w.column + c, w.row + bottom + 1);
}

// ---- Keys -----------------------------------------------------------------------------------

namespace {

// Types one character into the focused input line; false when it was not taken.
bool input_type(dialog_window& w, dialog_item& it, std::uint16_t ch, int depth) {
    dialog_edit& e = it.edit;
    if ((e.flags & DIN_DIGITS) && (ch < '0' || ch > '9')) return true;  // ignored, but taken
    // Done before the room test, so an initial text that fills the field does not block the
    // character that is to replace it.
    if (e.flags & DIN_UNTOUCHED) {
        e.text.clear();
        e.caret = 0;
        e.scroll = 0;
        e.flags &= ~DIN_UNTOUCHED;
    }
    const int len = static_cast<int>(e.text.size());
    e.caret = std::clamp(e.caret, 0, len);
    // At the end of the text there is nothing to overwrite, so the character is inserted in either
    // mode.
    const bool over = w.overwrite && e.caret < len;
    const std::uint16_t replaced = over ? e.text[static_cast<std::size_t>(e.caret)] : 0;
    const int replaced_units = over ? unit_size(e.text, e.caret) : 0;
    if (!edit_has_room(e, ch, replaced)) {
        // A full field passes the character on to the next input line. The depth allows one such
        // step, so a row of full fields cannot send it round without end.
        if ((e.flags & DIN_ADVANCE) && depth == 0) {
            const int cur = w.focus;
            const int next = next_focusable(w, cur, 1, true);
            if (next >= 0 && next != cur) {
                set_focus(w, next);
                dialog_item& nx = w.items[static_cast<std::size_t>(next)];
                return input_type(w, nx, ch, depth + 1);
            }
        }
        // A full field drops the character but still takes the key, so a "y" typed there does not
        // press a button.
        return true;
    }
    if (over) {
        e.text[static_cast<std::size_t>(e.caret)] = ch;
        // The new character is a single unit; when it overwrites a pair, the low half must go too
        // or it would stay behind alone.
        if (replaced_units == 2) e.text.erase(e.text.begin() + e.caret + 1);
    } else
        e.text.insert(e.text.begin() + e.caret, ch);
    ++e.caret;
    keep_caret_visible(it);
    return true;
}

// The keys of a focused input line; true when taken.
bool input_key(dialog_window& w, dialog_item& it, std::uint16_t code, std::uint16_t ch) {
    dialog_edit& e = it.edit;
    const int len = static_cast<int>(e.text.size());
    // Editing keys come first, and what is neither one nor a printable character is handed back,
    // so Enter goes on to the buttons.
    const std::uint8_t scan = cursor_scan(code);
    switch (scan) {
        case DSCAN_LEFT:
            // Moving the caret means the initial text is to be edited, so the next character no
            // longer replaces it.
            e.flags &= ~DIN_UNTOUCHED;
            if (e.caret > 0) {
                e.caret -= unit_size_before(e.text, e.caret);
            } else {
                // At the start of the text Left moves to the previous item; Right does the same
                // forwards at the end.
                set_focus(w, next_focusable(w, w.focus, -1));
            }
            keep_caret_visible(it);
            return true;
        case DSCAN_RIGHT:
            e.flags &= ~DIN_UNTOUCHED;
            if (e.caret < len) {
                e.caret += unit_size(e.text, e.caret);
            } else {
                set_focus(w, next_focusable(w, w.focus, 1));
            }
            keep_caret_visible(it);
            return true;
        case DSCAN_HOME:
            e.flags &= ~DIN_UNTOUCHED;
            e.caret = 0;
            keep_caret_visible(it);
            return true;
        case DSCAN_END:
            e.flags &= ~DIN_UNTOUCHED;
            e.caret = len;
            keep_caret_visible(it);
            return true;
        case DSCAN_DEL:
            e.flags &= ~DIN_UNTOUCHED;
            if (e.caret < len)
                e.text.erase(e.text.begin() + e.caret,
                             e.text.begin() + e.caret + unit_size(e.text, e.caret));
            keep_caret_visible(it);
            return true;
        case DSCAN_INS:
            // On an untouched field Ins just keeps the initial text. Otherwise it switches the
            // overwrite mode, which belongs to the window and so holds for its other fields too.
            if (e.flags & DIN_UNTOUCHED)
                e.flags &= ~DIN_UNTOUCHED;
            else
                w.overwrite = !w.overwrite;
            return true;
        default:
            break;
    }
    if (code == DKEY_BACKSPACE) {
        e.flags &= ~DIN_UNTOUCHED;
        if (e.caret > 0 && e.caret <= len) {
            // Removes a pair as one character and moves the caret back by as many units, so it
            // never ends up between the halves.
            const int n = unit_size_before(e.text, e.caret);
            e.text.erase(e.text.begin() + (e.caret - n), e.text.begin() + e.caret);
            e.caret -= n;
        }
        keep_caret_visible(it);
        return true;
    }
    // Surrogate halves are refused, since a key value carries one 16-bit unit and a half alone is
    // no character.
    if (ch >= 0x20 && ch != 0x7F && !is_surrogate(ch)) return input_type(w, it, ch, 0);
    return false;
}

// The character a key carries: from the value's upper half, else the code's low byte for
// plain ASCII keys.
std::uint16_t key_character(std::uint32_t value) {
    const auto ch = static_cast<std::uint16_t>(value >> 16);
    if (ch != 0) return ch;
    const std::uint16_t code = value & 0xFFFF;
    const std::uint8_t low = code & 0xFF;
    // 0x1E61 gives "a"; 0x011B gives 0 because its low byte is a control. Low bytes from 0x7F up
    // are not taken as characters, which also covers the 0xE0 of grey cursor keys.
    if (code == KEY_NONE || low < 0x20 || low >= 0x7F) return 0;
    return low;
}

// The cursor keys of a text that does not fit; false for any other key, and for every key
// when the whole text is shown (the window closes on any key then, as a short one does).
bool scroll_text(dialog_window& w, std::uint8_t scan) {
    const int page = std::max(1, inner_height(w));
    if (w.next_row <= page) return false;
    // The last position still fills the page: 40 rows in a page of 17 scroll to 23 at most.
    const int last = std::max(0, w.next_row - page);
    int to = w.scroll;
    switch (scan) {
        case DSCAN_UP:
            --to;
            break;
        case DSCAN_DOWN:
            ++to;
            break;
        case DSCAN_PGUP:
            to -= page;
            break;
        case DSCAN_PGDN:
            to += page;
            break;
        case DSCAN_HOME:
            to = 0;
            break;
        case DSCAN_END:
            to = last;
            break;
        default:
            return false;
    }
    // A step past either end is limited here, but the key still counts as taken and does not close
    // the window.
    w.scroll = std::clamp(to, 0, last);
    return true;
}

dialog_key_outcome press_button(dialog_window& w, int index, std::uint16_t key) {
    dialog_key_outcome out;
    out.pressed = index;
    // Focus follows the pressed button if it has a label; an unlabelled one could not show it.
    if (!w.items[static_cast<std::size_t>(index)].text.empty()) set_focus(w, index);
    // The key the callback sees is the chosen button's: Enter on " No " is "n", never a yes.
    out.result = (w.flags & DLG_KEEP_OPEN) ? DKR_HANDLED : DKR_CLOSE;
    // In a confirmation just Enter, y or Y leads to the callback. Pressing " No " closes the
    // window with "n" and no callback.
    out.callback_due = !(w.flags & DLG_CONFIRM) || is_confirm_key(key);
    return out;
}

}  // namespace

dialog_key_outcome dialog_handle_key_value(dialog_window& w, std::uint32_t value,
                                           std::uint16_t* callback_key) {
    // The low half is the key code and the high half its character. Keys are tried in a fixed
    // order: ESC, scrolling, focus and the focused item, buttons, then closing.
    const std::uint16_t code = value & 0xFFFF;
    const std::uint16_t ch = key_character(value);
    dialog_key_outcome out;
    // Starts as the typed code and changes only when Enter chooses a button that has another key.
    std::uint16_t cb_key = code;
    auto finish = [&](dialog_key_outcome o) {
        if (callback_key) *callback_key = cb_key;
        // Handlers change state without drawing, so the window is repainted here once for a key
        // that had an effect.
        if (o.result != DKR_IGNORED) dialog_draw(w);
        return o;
    };

    // ESC always closes; the callback sees it unless it is a confirmation.
    if (code == DKEY_ESC) {
        int esc_button = -1;
        for (std::size_t i = 0; i < w.items.size(); ++i)
            if (button_has_key(w.items[i], code)) {
                esc_button = static_cast<int>(i);
                break;
            }
        // ESC closes even a window with DLG_KEEP_OPEN. pressed names the first button that has ESC
        // among its keys, or stays -1.
        out.result = DKR_CLOSE;
        out.pressed = esc_button;
        out.callback_due = !(w.flags & DLG_CONFIRM);
        return finish(out);
    }

    // Comes before the focus keys, so in a scrolling window whose text does not fit, the arrows
    // move the text and not the focus.
    if (w.scrolls && scroll_text(w, cursor_scan(code))) {
        out.result = DKR_HANDLED;
        return finish(out);
    }

    dialog_item* focused = (w.focus >= 0 && w.focus < static_cast<int>(w.items.size()))
                               ? &w.items[static_cast<std::size_t>(w.focus)]
                               : nullptr;
    const std::uint8_t scan = cursor_scan(code);
    bool handled = false;

    // Focus and lists (a window with nothing to focus leaves these keys to closing)
    if (!focused) {
        // nothing to move to: the key may close the window below
    } else if (code == DKEY_TAB || code == DKEY_SHIFT_TAB) {
        set_focus(w, next_focusable(w, w.focus, code == DKEY_TAB ? 1 : -1));
        handled = true;
    } else if (scan == DSCAN_UP || scan == DSCAN_DOWN || scan == DSCAN_PGUP || scan == DSCAN_PGDN) {
        // Tested before the input line, so Up and Down leave a field. Page keys outside a list do
        // nothing but are taken, and so do not close the window.
        const int step = (scan == DSCAN_UP || scan == DSCAN_PGUP) ? -1 : 1;
        if (focused && focused->kind == DIK_LIST && focused->selected) {
            const int page = (scan == DSCAN_PGUP || scan == DSCAN_PGDN) ? focused->height : 1;
            *focused->selected += step * page;
            // The step may overshoot; this brings the selection back into range and into view. A
            // list therefore stops at its ends and does not wrap.
            list_keep_visible(*focused);
        } else if (scan == DSCAN_UP || scan == DSCAN_DOWN) {
            set_focus(w, next_focusable(w, w.focus, step));
        }
        handled = true;
    } else if (focused && focused->kind == DIK_INPUT) {
        // Input line
        handled = input_key(w, *focused, code, ch);
    } else if (scan == DSCAN_LEFT || scan == DSCAN_RIGHT) {
        // On a checkbox Left and Right are taken without effect; Tab, Up and Down leave it.
        if (!focused || focused->kind != DIK_CHECKBOX)
            set_focus(w, next_focusable(w, w.focus, scan == DSCAN_LEFT ? -1 : 1));
        handled = true;
    } else if (focused && focused->kind == DIK_CHECKBOX && code == DKEY_SPACE) {
        // Checkbox
        if (focused->word) *focused->word ^= focused->mask;
        handled = true;
    }
    // A character typed into a field ends here, so "y" in an input line is text and does not press
    // " Yes ".
    if (handled && !is_enter(code)) {
        out.result = DKR_HANDLED;
        return finish(out);
    }

    // Buttons
    if (is_enter(code)) {
        int index = -1;
        // A button of Enter itself comes first: Enter then means that button wherever the
        // focus is (a form whose Enter is its own choice, next to labelled buttons).
        for (std::size_t i = 0; i < w.items.size() && index < 0; ++i)
            if (button_has_key(w.items[i], code)) index = static_cast<int>(i);
        if (index >= 0) return finish(press_button(w, index, code));
        // The second choice is the labelled button under the focus; the third is the first button
        // with a key. Enter in an input line above " Yes " and " No " thus presses " Yes ".
        if (focused && focused->kind == DIK_BUTTON && !focused->text.empty() &&
            focused->key != KEY_NONE)
            index = w.focus;
        if (index < 0)
            for (std::size_t i = 0; i < w.items.size(); ++i)
                if (is_button_with_key(w.items[i])) {
                    index = static_cast<int>(i);
                    break;
                }
        if (index >= 0) {
            // The callback gets the button's first key in place of Enter, so it need not know
            // where the focus was.
            cb_key = w.items[static_cast<std::size_t>(index)].key;
            return finish(press_button(w, index, cb_key));
        }
    } else {
        // The typed code is passed on as it is: Y presses the same button as y, but the callback
        // sees Y.
        for (std::size_t i = 0; i < w.items.size(); ++i)
            if (button_has_key(w.items[i], code))
                return finish(press_button(w, static_cast<int>(i), code));
    }

    // Closing on any key
    if ((w.flags & DLG_ANY_KEY) || w.button_count == 0) {
        out.result = DKR_CLOSE;
        // In a confirmation without buttons of its own, a key other than Enter, y or Y closes the
        // window and skips the callback.
        out.callback_due = !(w.flags & DLG_CONFIRM) || is_confirm_key(code);
        return finish(out);
    }
    return finish(out);
}

dialog_key_outcome dialog_handle_key(dialog_window& w, std::uint16_t code) {
    // The upper half is 0 here, so characters come from the code's low byte and are limited to
    // printable ASCII.
    return dialog_handle_key_value(w, code, nullptr);
}

}  // namespace korvane
