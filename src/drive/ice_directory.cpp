// The station directory document through expat's incremental parser.
#include "drive/ice_directory.h"

#include <expat.h>

#include <algorithm>
#include <string_view>

#include "drive/path.h"
#include "drive/text_convert.h"

namespace korvane {
namespace {

constexpr std::string_view ENTRY_ELEMENT = "entry";
// The elements of a station, by text number.
constexpr std::string_view TEXT_ELEMENTS[ICE_TEXT_COUNT] = {"listen_url", "server_name",
                                                            "current_song", "genre"};
constexpr std::string_view HTTP_PREFIX = "http://";
constexpr std::string_view HTTPS_PREFIX = "https://";
constexpr std::string_view SPACE = " \t\r\n";
// A directory is two levels deep; anything much deeper is not one, and the nesting would only
// cost memory.
constexpr int MAX_DEPTH = 64;
// expat takes int lengths.
constexpr std::size_t MAX_PARSE_CHUNK = 1u << 20;
constexpr unsigned char FIRST_PRINTABLE = 0x21;
constexpr unsigned char DELETE_CHAR = 0x7F;

// Keeps the blanks inside the text and drops those around it; a text of nothing but blanks gives
// an empty view. The result points into s.
std::string_view trimmed(std::string_view s) {
    const std::size_t a = s.find_first_not_of(SPACE);
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(SPACE) - a + 1);
}

// The first `chars` characters of a UTF-8 text (expat gives valid UTF-8).
std::string_view first_chars(std::string_view s, std::size_t chars) {
    std::size_t pos = 0;
    // pos moves on by whole characters, so the cut cannot fall inside a multi-byte one; a text
    // shorter than chars is returned entire.
    for (std::size_t n = 0; n < chars && pos < s.size(); ++n) {
        std::uint32_t cp = 0;
        utf8_take(s, pos, cp);
    }
    return s.substr(0, pos);
}

// Exact, case-sensitive match; -1 marks an element whose content is not kept.
int text_number(std::string_view element) {
    for (int i = 0; i < ICE_TEXT_COUNT; ++i)
        if (element == TEXT_ELEMENTS[i]) return i;
    return -1;
}

}  // namespace

bool ice_listen_url_ok(std::string_view url) {
    std::size_t host = 0;
    if (ascii_istarts_with(url, HTTP_PREFIX))
        host = HTTP_PREFIX.size();
    else if (ascii_istarts_with(url, HTTPS_PREFIX))
        host = HTTPS_PREFIX.size();
    else
        return false;
    if (url.size() <= host || url[host] == '/') return false;
    // Bytes from 0x80 up pass, so UTF-8 letters are accepted; blanks, control bytes and 0x7F are
    // not.
    return std::all_of(url.begin(), url.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= FIRST_PRINTABLE && u != DELETE_CHAR;
    });
}

// Turns expat's callbacks into stations. depth counts the open elements; entry_depth and
// text_depth remember where the current entry and text were opened, so an end tag is matched by
// depth without comparing names. With the entry at depth 2, its texts lie at depth 3 and anything
// deeper is ignored.
struct ice_directory_parser::impl {
    struct parser_free {
        void operator()(XML_Parser p) const { XML_ParserFree(p); }
    };
    std::unique_ptr<XML_ParserStruct, parser_free> parser;
    station_fn on_station;
    // Points at the count in the owning parser, which must therefore stay at one address; the
    // class forbids copying.
    std::size_t* stations = nullptr;
    int depth = 0;
    int entry_depth = 0;  // depth of the open "<entry>", 0 outside one
    int text_depth = 0;   // depth of the open text element, 0 outside one
    int text_index = -1;
    bool oversized = false;
    bool root_closed = false;
    bool refused = false;
    std::string text;
    ice_station station;

    // refuse is sticky: a later stop(false) cannot turn a refused document into a complete one.
    // XML_FALSE makes the stop final, not resumable.
    void stop(bool refuse) {
        refused = refused || refuse;
        XML_StopParser(parser.get(), XML_FALSE);
    }

    void start(std::string_view name) {
        if (++depth > MAX_DEPTH) {
            stop(true);
            return;
        }
        if (entry_depth == 0) {
            if (name == ENTRY_ELEMENT) {
                entry_depth = depth;
                station = ice_station{};
            }
            return;
        }
        // Only direct children of the entry count. An element inside an open text is passed over
        // as well, since text_depth is still set.
        if (text_depth != 0 || depth != entry_depth + 1) return;
        text_index = text_number(name);
        if (text_index < 0) return;
        text_depth = depth;
        text.clear();
        oversized = false;
    }

    void end() {
        if (text_depth != 0 && depth == text_depth) {
            std::string& to = station.texts[static_cast<std::size_t>(text_index)];
            if (oversized) {
                to.clear();
            } else {
                // Trimmed before the cut, so leading blanks do not use up the name's characters. A
                // repeated element overwrites the earlier text.
                std::string_view t = trimmed(text);
                if (text_index == ICE_SERVER_NAME) t = first_chars(t, ICE_STATION_NAME_CHARS);
                to.assign(t);
            }
            text_depth = 0;
            text_index = -1;
        } else if (entry_depth != 0 && depth == entry_depth) {
            entry_depth = 0;
            // An entry without a listen address, or with one dropped for its length, has an empty
            // text here and is left out too.
            if (ice_listen_url_ok(station.listen_url())) {
                ++*stations;
                if (on_station) on_station(std::move(station));
            }
            station = ice_station{};
        }
        if (--depth == 0) {
            // Whatever follows the root is not part of the directory.
            root_closed = true;
            // Not a refusal: parse() sees root_closed and reports the document as complete,
            // although expat returns an error for the stop.
            stop(false);
        }
    }

    void characters(const XML_Char* s, int len) {
        if (text_depth == 0 || depth != text_depth || oversized || len <= 0) return;
        const auto n = static_cast<std::size_t>(len);
        // expat may deliver one text in several pieces, so the limit is on the sum, blanks
        // included: 100 bytes and then 28 fit, 100 and then 29 drop the text.
        if (text.size() + n > ICE_TEXT_BYTES) {
            oversized = true;
            text.clear();
            return;
        }
        text.append(s, n);
    }
};

ice_directory_parser::ice_directory_parser(station_fn on_station)
    : impl_(std::make_unique<impl>()) {
    impl& m = *impl_;
    m.on_station = std::move(on_station);
    m.stations = &stations_;
    // No encoding forced: the document's declaration or byte-order mark tells it; the texts
    // come out as UTF-8.
    m.parser.reset(XML_ParserCreate(nullptr));
    if (!m.parser) {
        state_ = ice_parse_state::broken;
        return;
    }
    XML_Parser p = m.parser.get();
    XML_SetUserData(p, &m);
    XML_SetElementHandler(
        p,
        [](void* u, const XML_Char* name, const XML_Char**) { static_cast<impl*>(u)->start(name); },
        [](void* u, const XML_Char*) { static_cast<impl*>(u)->end(); });
    XML_SetCharacterDataHandler(
        p, [](void* u, const XML_Char* s, int len) { static_cast<impl*>(u)->characters(s, len); });
    // A directory has no use for declared entities; refusing them keeps expansions out.
    XML_SetEntityDeclHandler(
        p, [](void* u, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
              const XML_Char*, const XML_Char*) { static_cast<impl*>(u)->stop(true); });
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
}

ice_directory_parser::~ice_directory_parser() = default;

// Once the state has left "more" it is final, and further input is ignored.
ice_parse_state ice_directory_parser::parse(const char* data, std::size_t size, bool last) {
    if (state_ != ice_parse_state::more) return state_;
    impl& m = *impl_;
    do {
        const std::size_t n = std::min(size, MAX_PARSE_CHUNK);
        // Only the piece that empties the input may be flagged final. With size 0, as finish()
        // passes it, the loop still runs once to tell expat of the end.
        const bool final_piece = last && n == size;
        const XML_Status st = XML_Parse(m.parser.get(), data, static_cast<int>(n),
                                        final_piece ? XML_TRUE : XML_FALSE);
        // A stop from a handler makes XML_Parse return an error too, so the handlers' own flags
        // are read before the status.
        if (m.refused) return state_ = ice_parse_state::broken;
        if (m.root_closed) return state_ = ice_parse_state::complete;
        if (st != XML_STATUS_OK) return state_ = ice_parse_state::broken;
        data += n;
        size -= n;
    } while (size > 0);
    // Input that ended before the root was closed is a cut-off document.
    if (last) state_ = ice_parse_state::broken;
    return state_;
}

ice_parse_state ice_directory_parser::feed(std::string_view bytes) {
    if (bytes.empty()) return state_;
    return parse(bytes.data(), bytes.size(), false);
}

ice_parse_state ice_directory_parser::finish() {
    return parse("", 0, true);
}

}  // namespace korvane
