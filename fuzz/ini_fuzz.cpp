// The configuration file reader and writer: any bytes are parsed, read into the tables and
// written back; the result must parse again and a second write must change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/device_sections.h"
#include "config/ini_file.h"
#include "config/key_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvane;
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
