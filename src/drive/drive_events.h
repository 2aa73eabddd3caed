#pragma once
// The events drive handlers send to the playlist through the callback registered with each
// mounted drive, and the callback's type. Kept apart from drive.h so the playlist can name
// them without the whole drive layer.
#include <cstdint>
#include <string_view>

namespace korvane {

struct mounted_drive;

enum drive_event : std::uint32_t {
    DRVEV_LIST_CHANGED = 0x1007000,
    DRVEV_RELOAD_LIST = 0x1007001,
    DRVEV_ENTRY_CHANGED = 0x1007010,
    DRVEV_ENTRY_ADD = 0x1007020,
    DRVEV_ENTRY_ADD_IN_DIR = 0x1007021,
    DRVEV_ENTRY_REMOVE = 0x1007025,
    DRVEV_ENTRY_RENAME = 0x1007030,
    DRVEV_ENTRY_SIZE = 0x1007032,
    DRVEV_ENTRY_LENGTH = 0x1007034,
    DRVEV_ENTRY_POSITION = 0x1007038,
    DRVEV_TAG_BASE = 0x1007040,  // + tag number 0-15; DRVEV_TAG_BASE itself carries "StreamTitle"
    DRVEV_TAG_LAST = 0x100704F,
};

// The event's argument: a number (size, milliseconds) or a text (new name, tag text).
struct drive_event_arg {
    std::int64_t number = 0;
    std::string_view text;
};

// Answers of the callback besides 0 (it acted).
inline constexpr int DRVEV_UNKNOWN = -301;
inline constexpr int DRVEV_NO_SIDE = -302;

// (the mounted drive given at registration, event, entry name, argument).
using drive_event_callback = int (*)(mounted_drive* value, std::uint32_t event,
                                     std::string_view name, const drive_event_arg& argument);

}  // namespace korvane
