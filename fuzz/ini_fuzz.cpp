// The configuration file reader and writer: any bytes are parsed, read into the tables and
// written back. The saved bytes must be the original's, line for line, but for the values of
// the saved rows the program read (rewritten in their lines) and the lines it adds; the result
// must parse again, and a second write must change nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/device_sections.h"
#include "config/ini_file.h"
#include "config/key_table.h"

namespace {

using namespace korvane;

// The file's lines without their line ends (a lone CR at the very end counts as one).
std::vector<std::string_view> file_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        const std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
        if (nl == std::string_view::npos) nl = text.size();
        std::size_t end = nl;
        if (end > pos && text[end - 1] == '\r') --end;
        out.push_back(text.substr(pos, end - pos));
        pos = next;
    }
    return out;
}

// The offsets of the lines whose value a save may rewrite: whole key lines of [global] of
// the rows it writes (all saved rows, from the lines that were read; or the given rows, from
// any of their lines).
std::vector<std::size_t> rewritable_starts(const ini_document& doc,
                                           std::span<const ini_saved_value> values) {
    std::vector<std::size_t> out;
    std::span<const ini_variable> rows = ini_global_table();
    for (const ini_line& l : doc.section_lines(SEC_GLOBAL)) {
        if (!l.owned || l.row < 0) continue;
        bool writes = false;
        if (values.empty())
            writes = l.read && (rows[static_cast<std::size_t>(l.row)].flags & IV_SAVE);
        for (const ini_saved_value& v : values) writes = writes || v.row == l.row;
        if (writes) out.push_back(l.begin);
    }
    return out;
}

void check_kept(const ini_document& doc, std::string_view saved,
                std::span<const ini_saved_value> values = {}) {
    const std::string_view original = doc.text;
    const std::vector<std::size_t> may_change = rewritable_starts(doc, values);
    const auto in = file_lines(original);
    const auto out = file_lines(saved);
    std::size_t o = 0;
    for (std::string_view line : in) {
        const auto offset = static_cast<std::size_t>(line.data() - original.data());
        const bool rewritable =
            std::find(may_change.begin(), may_change.end(), offset) != may_change.end();
        // A rewritten line keeps its key; lines the program adds are skipped (they say so).
        const std::string_view key_part = line.substr(0, line.find('=') + 1);
        while (o < out.size() && out[o] != line && !(rewritable && out[o].starts_with(key_part)) &&
               out[o].ends_with(INI_ADDED_COMMENT))
            ++o;
        if (o >= out.size()) std::abort();
        if (out[o] != line && !(rewritable && out[o].starts_with(key_part))) std::abort();
        ++o;
    }
    while (o < out.size()) {
        if (!out[o].ends_with(INI_ADDED_COMMENT)) std::abort();
        ++o;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ini_global_defaults();
    key_table_reset();
    devices_reset();
    ini_document doc;
    ini_parse(doc, std::string(reinterpret_cast<const char*>(data), size));
    load_keyboard_section(doc.section_lines(SEC_KEYBOARD));
    load_keygroups_section(doc.section_lines(SEC_KEYGROUPS));
    load_fastlists_section(doc.section_lines(SEC_FASTLISTS));
    load_mouse_section(doc.section_lines(SEC_MOUSE));
    load_joystick_section(doc.section_lines(SEC_JOYSTICK));
    load_serialport_section(doc.section_lines(SEC_SERIALPORT));
    ini_read_global(doc);
    put(cfg::UseVariables, 3);
    if (!doc.has_text) return 0;
    const std::string once = ini_build_saved(doc);
    check_kept(doc, once);
    // A save of the user's changes only: a few rows, chosen by the input's first byte.
    std::vector<ini_saved_value> values;
    const std::span<const ini_variable> rows = ini_global_table();
    for (std::size_t r = 0; r < rows.size(); ++r)
        if ((rows[r].flags & IV_SAVE) && size > 0 && (data[0] + r) % 5 == 0)
            values.push_back({static_cast<int>(r), static_cast<std::int32_t>(r) - 20});
    if (!values.empty()) check_kept(doc, ini_build_saved(doc, values), values);
    ini_document again;
    ini_parse(again, once);
    ini_read_global(again, false);
    if (again.has_text) {
        // Saving what was just saved changes nothing, when no line was split or cut off.
        bool plain = again.parsed_end == once.size();
        for (const ini_line& l : again.lines) plain = plain && l.owned;
        if (plain && ini_build_saved(again) != once) std::abort();
    }
    return 0;
}
