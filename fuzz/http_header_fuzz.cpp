// The stream client's reply header, chunk size lines and addresses from arbitrary bytes:
// every text it keeps stays within its bound, and nothing reads out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "drive/http_parse.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t end = http_header_end(all);
    if (end != std::string_view::npos && end > all.size()) std::abort();
    http_reply r;
    http_header_block(all.substr(0, end), r);
    if (r.station.size() >= HTTP_STATION_BYTES || r.genre.size() >= HTTP_GENRE_BYTES ||
        r.cookie.size() >= HTTP_COOKIE_BYTES || r.session.size() >= HTTP_SESSION_BYTES ||
        r.location.size() > HTTP_PATH_BYTES || r.container.size() > HTTP_TYPE_NAME_BYTES ||
        r.metaint < 0 || r.length < 0)
        std::abort();
    std::uint32_t chunk = 0;
    std::size_t used = 0;
    if (http_chunk_size(all, &chunk, &used) == chunk_line::ok && (used == 0 || used > all.size()))
        std::abort();
    http_address base;
    if (http_parse_address(all.substr(0, all.find('\n')), base) == http_address_error::none) {
        if (base.host.empty() || base.host.size() > HTTP_HOST_BYTES ||
            base.path.size() > HTTP_PATH_BYTES || base.port <= 0 || base.port > 65535)
            std::abort();
        // Nothing of the address may end a request line or a header early.
        if (base.path.find_first_of("\r\n ") != std::string::npos ||
            base.host.find_first_of("\r\n /") != std::string::npos)
            std::abort();
        http_address next;
        if (!r.location.empty() &&
            http_resolve_location(base, r.location, next) == http_address_error::none &&
            (next.host.empty() || next.path.find_first_of("\r\n ") != std::string::npos))
            std::abort();
    }
    return 0;
}
