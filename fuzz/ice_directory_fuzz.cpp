// The radio station directory parser on arbitrary bytes, fed in pieces whose sizes come from
// the input: every station it gives has an http or https address, texts within their limits,
// and feeding the same bytes whole gives the same stations.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "drive/ice_directory.h"
#include "drive/text_convert.h"

using namespace korvane;

namespace {

std::vector<ice_station> parse(std::string_view doc, std::size_t piece, ice_parse_state& state) {
    std::vector<ice_station> out;
    ice_directory_parser p([&](ice_station&& s) { out.push_back(std::move(s)); });
    for (std::size_t i = 0; i < doc.size() && p.state() == ice_parse_state::more; i += piece)
        p.feed(doc.substr(i, piece));
    state = p.finish();
    if (p.stations() != out.size()) std::abort();
    return out;
}

std::size_t characters(std::string_view s) {
    std::size_t n = 0, pos = 0;
    std::uint32_t cp = 0;
    while (pos < s.size()) {
        utf8_take(s, pos, cp);
        ++n;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the piece size.
    const std::size_t piece = static_cast<std::size_t>(data[0] % 32) + 1;
    const std::string_view doc(reinterpret_cast<const char*>(data + 1), size - 1);
    ice_parse_state pieces_state{}, whole_state{};
    const std::vector<ice_station> a = parse(doc, piece, pieces_state);
    const std::vector<ice_station> b = parse(doc, doc.size() + 1, whole_state);
    if (pieces_state != whole_state || a.size() != b.size()) std::abort();
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!ice_listen_url_ok(a[i].listen_url())) std::abort();
        for (int t = 0; t < ICE_TEXT_COUNT; ++t) {
            const std::string& text = a[i].texts[t];
            if (text != b[i].texts[t] || text.size() > ICE_TEXT_BYTES || !utf8_valid(text))
                std::abort();
        }
        if (characters(a[i].texts[ICE_SERVER_NAME]) > ICE_STATION_NAME_CHARS) std::abort();
    }
    return 0;
}
