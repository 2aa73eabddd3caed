#pragma once
// Dialog windows: messages, questions, progress displays and small forms in one modal framed
// box drawn over the display. While a window is open it takes the keys; the screen behind it
// is kept and comes back when the last window closes.
//
// Ownership: a window being built is a std::unique_ptr<dialog_window> owned by the caller.
// dialog_show hands it to the window stack, which owns it until it closes; from then on the
// caller only holds a dialog_id. An id never points into freed memory: once the window is gone
// every lookup of its id finds nothing.
//
// Everything here runs on the main thread's timer processing, like the display.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "display/console_cells.h"

namespace korvane {

// ---- Keyboard codes the windows know ----------------------------------------------------
inline constexpr std::uint16_t DKEY_ENTER = 0x1C0D;
inline constexpr std::uint16_t DKEY_GREY_ENTER = 0xE00D;
inline constexpr std::uint16_t DKEY_ESC = 0x011B;
inline constexpr std::uint16_t DKEY_Y = 0x1579;
inline constexpr std::uint16_t DKEY_Y_UPPER = 0x1559;
inline constexpr std::uint16_t DKEY_N = 0x316E;
inline constexpr std::uint16_t DKEY_N_UPPER = 0x314E;
inline constexpr std::uint16_t DKEY_TAB = 0x0F09;
inline constexpr std::uint16_t DKEY_SHIFT_TAB = 0x0F00;
inline constexpr std::uint16_t DKEY_BACKSPACE = 0x0E08;
inline constexpr std::uint16_t DKEY_SPACE = 0x3920;
inline constexpr std::uint16_t DKEY_F2 = 0x3C00;
// Cursor keys by scan code: the grey keys carry 0xE0, the keypad's 0x00 as character.
inline constexpr std::uint8_t DSCAN_HOME = 0x47;
inline constexpr std::uint8_t DSCAN_UP = 0x48;
inline constexpr std::uint8_t DSCAN_PGUP = 0x49;
inline constexpr std::uint8_t DSCAN_LEFT = 0x4B;
inline constexpr std::uint8_t DSCAN_RIGHT = 0x4D;
inline constexpr std::uint8_t DSCAN_END = 0x4F;
inline constexpr std::uint8_t DSCAN_DOWN = 0x50;
inline constexpr std::uint8_t DSCAN_PGDN = 0x51;
inline constexpr std::uint8_t DSCAN_INS = 0x52;
inline constexpr std::uint8_t DSCAN_DEL = 0x53;

// ---- Window flags -----------------------------------------------------------------------
enum dialog_flag : std::uint32_t {
    DLG_WIDER = 0x1,       // two more columns of width
    DLG_TIMED = 0x8,       // closes by itself after 3 seconds
    DLG_ANY_KEY = 0x10,    // any key closes it (with or without buttons)
    DLG_ERROR = 0x20,      // error colours
    DLG_CONFIRM = 0x40,    // the callback runs only on Enter, grey Enter, "y" or "Y"
    DLG_KEEP_OPEN = 0x80,  // a pressed button does not close the window
    DLG_NOT_WIDE = 0x200,  // not widened to half the screen
};
inline constexpr std::uint32_t DLG_TIMED_MESSAGE = 0x19;  // message_timed, message_ok
inline constexpr std::uint32_t DLG_TIMED_ERROR = 0x39;    // error_timed
inline constexpr std::uint32_t DLG_ERROR_OK = 0x31;       // error_ok, error_titled
inline constexpr std::uint32_t DLG_ERROR_CONFIRM = 0x61;  // error_confirm
inline constexpr std::uint32_t DLG_QUESTION = 0x41;       // OR-ed into question's flags
inline constexpr std::uint32_t DLG_TIMED_CLOSE_MS = 3000;

// Attributes
inline constexpr std::uint8_t DLG_ATTR_FRAME = 112;       // black on grey
inline constexpr std::uint8_t DLG_ATTR_FIELD = 48;        // black on cyan
inline constexpr std::uint8_t DLG_ATTR_ERROR_FRAME = 79;  // white on red
inline constexpr std::uint8_t DLG_ATTR_ERROR_FIELD = 112;
inline constexpr std::uint8_t DLG_ATTR_SHADOW = 7;
inline constexpr int DLG_CURSOR_SHAPE = 0x607;

// Item kinds
enum dialog_item_kind : std::uint32_t {
    DIK_TEXT = 2,
    DIK_LIST = 8,
    DIK_INPUT = 16,
    DIK_BUTTON = 32,
    DIK_CHECKBOX = 64,
    DIK_PROGRESS = 128,
    DIK_SEPARATOR = 512,
};

// Item flags (text lines): alignment within the inner width, for a run of lines with the same
// flags.
enum dialog_item_flag : std::uint32_t {
    DIF_CENTRE = 0x1,
    DIF_RIGHT = 0x4,
    DIF_BUTTONS_VERTICAL = 0x100,  // dialog_add_buttons: one button per row
};

// Input line flags
enum dialog_input_flag : std::uint32_t {
    DIN_ADVANCE = 0x1,          // a full field moves the focus to the next input line
    DIN_DIGITS = 0x2,           // digits only
    DIN_CARET_END = 0x4,        // the caret starts at the end
    DIN_PASSWORD = 0x8,         // shown as "*"; the text is wiped when the window goes
    DIN_LIMIT_INITIAL = 0x10,   // the initial text is cut to the maximum length (always so:
                                // a longer text would not fit the destination)
    DIN_UNTOUCHED = 0x8000000,  // the first typed character replaces the text
};
// dialog_add_input sets DIN_UNTOUCHED itself unless DIN_CARET_END is given.

// Result codes
inline constexpr int DLG_OK = 0;
inline constexpr int DLG_ERR_NO_WINDOW = -1;  // the id names no open window
inline constexpr int DLG_ERR_NO_ROOM = -2;    // the item would not fit on the screen
inline constexpr int DLG_ERR_NO_ITEM = -3;    // no such item
inline constexpr int DLG_ERR_NO_SCREEN = -4;  // the window cannot be shown (no console)

// A button of a set: label (empty: an invisible button; directly after a labelled entry: one
// more key of that button) and key code.
struct dialog_button_def {
    std::string_view label;
    std::uint16_t key;
};
// The sets the message helpers use.
std::span<const dialog_button_def> dialog_buttons_ok();       // "[ Ok ]" with ESC
std::span<const dialog_button_def> dialog_buttons_ok_yes();   // "[ Ok ]" with y and Y
std::span<const dialog_button_def> dialog_buttons_yes_no();   // " Yes " y/Y, " No " n/N, ESC
std::span<const dialog_button_def> dialog_buttons_default();  // invisible Enter, grey Enter, ESC

// The values a progress bar shows, shared between the window and the work it reports on; the
// work may set them from any thread.
struct dialog_progress_values {
    std::atomic<std::int64_t> minimum{0};
    std::atomic<std::int64_t> maximum{100};
    std::atomic<std::int64_t> current{0};
};
using dialog_progress = std::shared_ptr<dialog_progress_values>;
dialog_progress dialog_progress_make(std::int64_t minimum, std::int64_t maximum);
// Cells of character 219 of a bar `width` cells wide: maximum <= minimum counts as full, the
// current value is clamped to the range.
int dialog_progress_fill(const dialog_progress_values& v, int width);

// A flag word that checkboxes toggle bits of, shared with the caller.
using dialog_flag_word = std::shared_ptr<std::uint32_t>;
// The selected entry of a list, shared with the caller.
using dialog_list_selection = std::shared_ptr<std::int32_t>;

// The edit record of an input line: 16-bit characters.
struct dialog_edit {
    std::vector<std::uint16_t> text;
    int caret = 0;
    int scroll = 0;
    int max_length = 0;  // characters
    std::uint32_t flags = 0;
    std::size_t max_bytes = 0;  // bound of the UTF-8 result, terminating zero included
    dialog_edit() = default;
    dialog_edit(const dialog_edit&) = default;
    dialog_edit(dialog_edit&&) noexcept = default;
    dialog_edit& operator=(const dialog_edit&) = default;
    dialog_edit& operator=(dialog_edit&&) noexcept = default;
    ~dialog_edit();  // wipes password text
};

struct dialog_item {
    dialog_item_kind kind = DIK_TEXT;
    std::uint32_t flags = 0;
    int column = 0;  // inside the inner area
    int row = 0;
    int width = 0;
    int height = 1;
    std::string text;                       // text line, button or checkbox label
    std::uint16_t key = 0xFFFF;             // button key; input line: the caller's key naming it
    std::vector<std::uint16_t> extra_keys;  // more keys of the same button
    dialog_edit edit;                       // input line
    dialog_flag_word word;                  // checkbox
    std::uint32_t mask = 0;                 // checkbox bit
    std::vector<std::string> entries;       // list
    int first_visible = 0;                  // list
    dialog_list_selection selected;         // list
    dialog_progress progress;               // progress bar
    int shift = 0;                          // alignment shift from the layout
};

class dialog_window;
// The callback gets the window (still whole: its input lines can be read) and the key that
// closed it.
using dialog_callback = std::function<void(dialog_window& window, std::uint16_t key)>;
using dialog_id = std::uint64_t;  // 0: none

class dialog_window {
  public:
    std::uint32_t flags = 0;
    bool overwrite = false;  // input lines: overwrite instead of insert
    cell_buffer cells;       // the window's own cells
    std::uint8_t frame_attr = DLG_ATTR_FRAME;
    std::uint8_t field_attr = DLG_ATTR_FIELD;
    int column = 0;  // on the screen
    int row = 0;
    int width = 0;
    int height = 0;
    std::string title;
    int button_count = 0;
    dialog_callback callback;
    std::vector<dialog_item> items;
    int next_row = 0;
    int focus = -1;
    int named_focus = -1;  // the button dialog_add_buttons named as focused
    // A text window taller than the screen: its lines scroll under the cursor keys, and
    // `scroll` is the first line shown.
    bool scrolls = false;
    int scroll = 0;
    std::uint64_t opened_ms = 0;
    dialog_id id = 0;
    int cursor_column = -1;  // on the screen; -1: hidden
    int cursor_row = -1;
};

// ---- Building ---------------------------------------------------------------------------
std::unique_ptr<dialog_window> dialog_open(std::uint32_t flags, std::string_view title,
                                           dialog_callback callback = {});
// Re-use of a shown window: clears its items, keeps the screen state; dialog_show_again lays
// it out anew. DLG_ERR_NO_WINDOW when the id is gone.
int dialog_reopen(dialog_id id, std::uint32_t flags, std::string_view title,
                  dialog_callback callback = {});
int dialog_show_again(dialog_id id);

// One text item per line; row -1: the next free row. Returns the number of items added, or
// DLG_ERR_NO_ROOM.
int dialog_add_text(dialog_window& w, std::uint32_t flags, int column, int row,
                    std::string_view utf8_text);
// The buttons of a set in one row (or one per row with DIF_BUTTONS_VERTICAL); the entry with
// index `focused` (-1: none) gets the focus. Returns the index of the first item.
int dialog_add_buttons(dialog_window& w, std::uint32_t flags, int column, int row,
                       std::span<const dialog_button_def> set, int focused = -1);
// An input line `width` cells wide holding at most max_bytes - 1 bytes of UTF-8 (the size of
// the caller's destination). Returns the item index.
int dialog_add_input(dialog_window& w, std::uint16_t key, std::uint32_t flags, int column, int row,
                     int width, std::string_view utf8_text, std::size_t max_bytes);
int dialog_add_checkbox(dialog_window& w, int column, int row, std::string_view label,
                        dialog_flag_word word, std::uint32_t mask);
int dialog_add_list(dialog_window& w, int column, int row, int width, int height,
                    std::vector<std::string> entries, dialog_list_selection selected);
int dialog_add_progress(dialog_window& w, int column, int row, int width, dialog_progress values);
int dialog_add_separator(dialog_window& w, int row);

// The UTF-8 text of an input line (by item index), bounded by its max_bytes and cut on a
// character boundary.
std::string dialog_input_text(const dialog_window& w, int item);
// The same into a caller's buffer, always zero-terminated; returns the bytes written without
// the zero, or DLG_ERR_NO_ITEM.
int dialog_input_copy(const dialog_window& w, int item, std::span<char> destination);
// The item index of the input line added with `key`, or -1.
int dialog_find_input(const dialog_window& w, std::uint16_t key);

// ---- Showing and closing ----------------------------------------------------------------
// Lays out, draws and starts the key handling; takes the window. Returns its id, or 0 when it
// could not be shown (the window is then freed).
dialog_id dialog_show(std::unique_ptr<dialog_window> w);
// Closes the window without a callback. DLG_ERR_NO_WINDOW when it is already gone.
int dialog_close(dialog_id id);
// The window that takes the keys, or nullptr.
dialog_window* dialog_current();
dialog_window* dialog_find(dialog_id id);
bool dialog_is_open(dialog_id id);
int dialog_count();
// True when the current window's focus is on an input line: typed characters are its text.
bool dialog_takes_text();
// Closes every window (program exit, terminal handed to a shell).
void dialog_close_all();

// The key hook: with a window open, each key goes to it. True when a window took the key.
bool dialog_take_key(std::uint16_t code);
// The same for a full key value (character * 65536 + code), which non-ASCII typing needs.
bool dialog_take_key_value(std::uint32_t value);
// The periodic work (19 times a second while a window is open): the 3-second close, then the
// window drawn over the screen behind and the console flushed. Also a timer function.
void dialog_tick();
void dialog_timer(void* data);
// Drains the console's pending keys into the windows (for loops that run without the key poll).
void dialog_poll_keys();

// ---- Pieces the windows are made of, open for tests ----------------------------------------
// Places the window on a screen of the given size and draws its cells.
void dialog_layout(dialog_window& w, int screen_columns, int screen_rows);
void dialog_draw(dialog_window& w);
// Puts the window and its shadow onto a screen buffer.
void dialog_compose(const dialog_window& w, cell_buffer& screen);
// What a key did to a window.
enum dialog_key_result : int {
    DKR_IGNORED = 0,
    DKR_HANDLED = 1,
    DKR_CLOSE = 2,  // the window is to close; `callback_due` tells whether its callback runs
};
struct dialog_key_outcome {
    dialog_key_result result = DKR_IGNORED;
    bool callback_due = false;
    int pressed = -1;  // item index of the pressed button
};
dialog_key_outcome dialog_handle_key(dialog_window& w, std::uint16_t code);
// The same for a key value of the key ring (character * 65536 + code): the character is what
// an input line takes. `callback_key` receives the key the callback is to see (for a pressed
// button its own key, so that Enter on " No " is "n").
dialog_key_outcome dialog_handle_key_value(dialog_window& w, std::uint32_t value,
                                           std::uint16_t* callback_key);

// ---- Message helpers --------------------------------------------------------------------
dialog_id message_timed(std::string_view text);
dialog_id message_ok(std::string_view text);
dialog_id error_timed(std::string_view text);
dialog_id error_ok(std::string_view text);
dialog_id error_titled(std::string_view title, std::string_view text);
// The callback runs on confirmation only (Enter, "y", "Y").
dialog_id error_confirm(std::string_view text, std::function<void()> on_confirm);
// A Yes/No question (the exit question, confirmations): on_yes runs only when " Yes " is
// chosen: Enter on it, "y" or "Y". Enter on " No ", "n", "N" and ESC close without it.
dialog_id question(std::uint32_t flags, std::string_view title, std::string_view text,
                   std::function<void()> on_yes);
// A window that any key closes (the help text). A text taller than the screen scrolls: then
// Up, Down, PgUp, PgDn, Home and End move it, and any other key closes the window.
dialog_id text_window(std::uint32_t flags, std::string_view title, std::string_view text);
// A progress window: title, text and a bar over the values; closed by its owner.
dialog_id progress_window(std::string_view title, std::string_view text, dialog_progress values);

}  // namespace korvane
