#pragma once
// The configuration file: its parsed lines and sections, the [global] table, and the builder
// of the rewritten file. Everything here works on text in memory; config.h opens and writes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace korvane {

inline constexpr std::size_t INI_MAX_BYTES = 256000;
inline constexpr int INI_MAX_LINES = 768;
inline constexpr std::size_t INI_MAX_LINE = 1023;
inline constexpr std::size_t INI_TEXT_MAX = 255;
inline constexpr std::string_view INI_ADDED_COMMENT =
    "; added by program (you use an older ini file)";

enum ini_var_flag : std::uint32_t {
    IV_TEXT = 0x1,      // the value is text, not a number
    IV_TEXT_REF = 0x2,  // with IV_TEXT: no 255-character copy limit
    IV_HEX = 0x4,
    IV_SAVE = 0x8,  // written back at exit
};

struct ini_variable {
    std::string_view name;
    setting_int* number = nullptr;
    std::string* text = nullptr;
    std::uint32_t flags = 0;
    std::int32_t default_number = 0;
    std::string_view default_text;
};

// One parsed line. Views point into the document's text, which lives as long as the document.
struct ini_line {
    std::string_view key;    // blanks removed at both ends
    std::string_view value;  // raw, up to the comment
    std::uint16_t key_width = 0;
    std::uint16_t value_width = 0;
    std::string_view comment;  // after the ";" of a key line, or the whole line of another
    bool has_key = false;
    int row = -1;           // matched row of the [global] table
    bool read = false;      // its value was read (UseVariables allowed it): a save may rewrite it
    bool owned = true;      // false for the pieces of a split over-long line
    std::size_t begin = 0;  // offset of the line in the text
    std::size_t value_begin = 0;
    std::size_t end = 0;   // offset after the content, before the line end
    std::size_t next = 0;  // offset after the line end
    // The whole line in the file: the same as end and next, except for the pieces of a line
    // that was split, which all name the end of the last piece.
    std::size_t file_end = 0;
    std::size_t file_next = 0;
};

enum ini_section_id : int {
    SEC_KEYBOARD = 0,
    SEC_KEYGROUPS,
    SEC_FASTLISTS,
    SEC_MOUSE,
    SEC_JOYSTICK,
    SEC_SERIALPORT,
    SEC_GLOBAL,
    SEC_COUNT
};

struct ini_section {
    std::string_view header;
    int first = 0;           // index of the first line after the header; 0 = not found
    int count = 0;           // lines up to the next recognised header or the end
    std::size_t offset = 0;  // byte offset of the first line after the header
};

struct ini_document {
    std::string text;
    std::vector<ini_line> lines;
    std::array<ini_section, SEC_COUNT> sections;
    std::size_t parsed_end = 0;  // bytes after this were not read (past the line limit)
    bool has_text = false;

    std::span<const ini_line> section_lines(int id) const;
    std::span<ini_line> section_lines(int id);
    bool section_present(int id) const {
        return sections[id].first != 0 && sections[id].count != 0;
    }
};

std::span<ini_variable> ini_global_table();
const ini_variable* ini_global_row(std::string_view name);
// Built-in defaults of every [global] row (flags reset too).
void ini_global_defaults();

// Splits the text into lines and sections. A text above INI_MAX_BYTES gives no lines.
void ini_parse(ini_document& doc, std::string text);
// Matches every key line of [global] to its row and, with `apply`, applies the values while
// UseVariables has bit 0.
void ini_read_global(ini_document& doc, bool apply = true);
// The whole file as it is written back: the [global] lines of saved rows that were read get
// their current values, missing saved rows are added at the end of the section, every other
// byte stays.
std::string ini_build_saved(const ini_document& doc);
// One value a save writes: a row of the [global] table (by index) and its number.
struct ini_saved_value {
    int row = -1;
    std::int32_t number = 0;
};
// The file with only these values written: each into every line of its row (its value was
// either read from there or set by the user since), or added at the end of the section when
// no line holds the row. Every other byte stays.
std::string ini_build_saved(const ini_document& doc, std::span<const ini_saved_value> values);
// The value field of a saved row: the current value, padded to `width`, wider when needed.
std::string ini_format_value(const ini_variable& row, std::size_t width);

}  // namespace korvane
