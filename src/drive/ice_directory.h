#pragma once
// The radio station directory document ("<directory>" of "<entry>" elements, each with a
// "<listen_url>", "<server_name>", "<current_song>" and "<genre>"), parsed incrementally as
// its bytes arrive, from the network or from the local copy.
//
// The document is real XML and goes through expat, which decodes the entities and character
// references once: the texts handed out are final and must not be decoded again. A text
// longer than ICE_TEXT_BYTES is dropped whole (an address cut short would be another
// address); the station name is then cut to ICE_STATION_NAME_CHARS characters. A station
// whose listen address is not an http or https address is dropped. Documents that declare
// entities are refused.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvane {

inline constexpr std::size_t ICE_TEXT_BYTES = 128;
inline constexpr std::size_t ICE_STATION_NAME_CHARS = 40;

// The texts of one element of a station, in the order of the drive's element table.
enum ice_text : int {
    ICE_LISTEN_URL = 0,
    ICE_SERVER_NAME = 1,
    ICE_CURRENT_SONG = 2,
    ICE_GENRE = 3,
    ICE_TEXT_COUNT = 4,
};

struct ice_station {
    std::string texts[ICE_TEXT_COUNT];
    const std::string& listen_url() const { return texts[ICE_LISTEN_URL]; }
};

enum class ice_parse_state {
    more,      // the document goes on
    complete,  // the root element has been closed: the document is whole
    broken,    // not well-formed, refused, or ended before its root was closed
};

// True for an address the player may open as a station: "http://" or "https://" followed by
// a host, and nothing but printable characters.
bool ice_listen_url_ok(std::string_view url);

class ice_directory_parser {
  public:
    using station_fn = std::function<void(ice_station&&)>;
    explicit ice_directory_parser(station_fn on_station);
    ~ice_directory_parser();
    ice_directory_parser(const ice_directory_parser&) = delete;
    ice_directory_parser& operator=(const ice_directory_parser&) = delete;

    // Parses the next bytes; stations complete in them are handed out before it returns.
    ice_parse_state feed(std::string_view bytes);
    // The input has ended: complete only when the whole document was seen.
    ice_parse_state finish();
    ice_parse_state state() const { return state_; }
    std::size_t stations() const { return stations_; }

    struct impl;

  private:
    ice_parse_state parse(const char* data, std::size_t size, bool last);

    std::unique_ptr<impl> impl_;
    ice_parse_state state_ = ice_parse_state::more;
    std::size_t stations_ = 0;
};

}  // namespace korvane
