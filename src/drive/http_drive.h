#pragma once
// The HTTP stream client as the drive handler "HTTPDRIVE": http, https, mms and rtsp
// addresses opened as files. Replies, redirects, chunked bodies, ICY metadata with the
// stream title events, live streams, reconnects with byte ranges.
#include <cstdint>

#include "drive/drive.h"

namespace korvane {

const drive_handler& http_drive_handler();

// Results of the handler besides the network layer's (net_connection.h).
enum http_result : int {
    HTTP_ERR_POSITION = -110,     // a position at or beyond the length
    HTTP_ERR_RECONNECT = -204,    // the reconnect failed
    HTTP_ERR_REDIRECT = -430,     // a redirect to a bad or refused address
    HTTP_ERR_STATUS = -441,       // the server answered with an error status
    HTTP_ERR_HEADER_SIZE = -452,  // the reply's header does not fit the receive buffer
    HTTP_ERR_CHUNK = -454,        // a bad chunk size line
    HTTP_ERR_NO_DATA = -455,      // no data for 10 s
};

// Events to the file's callback around a metadata block (the title itself is DRVEV_TAG_BASE).
enum http_event : std::uint32_t {
    HTTPEV_METADATA_BEGIN = 0x100703E,
    HTTPEV_METADATA_END = 0x100703F,
};

// The HTTP control word (bit 0: ask for ICY metadata).
enum http_control_bit : std::uint32_t { HTC_ICY_METADATA = 0x1 };
inline constexpr std::uint32_t HTTP_CONTROL_DEFAULT = 0xB;
void http_set_control(std::uint32_t word);

}  // namespace korvane
