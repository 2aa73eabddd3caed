// The XML lists: ASX ("ref" elements with an "href" attribute) and XSPF ("location" elements
// of the tracks). Both are parsed as XML, so a name may be split over lines, written with
// entities or in a CDATA section, and the elements may carry a namespace prefix. Element and
// attribute names are compared without regard to case (ASX files are written in any case,
// and XSPF lists are found with capitals). An ASX file that is not well-formed XML (they are
// often written by hand, with a bare '&') is read again by a lenient line scan that finds
// each "<ref" and the value of its "href".
#include <expat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "playlist/list_formats/list_internal.h"

namespace korvane::detail {
namespace {

// A whole list is parsed at once; this bounds the text taken from the file.
constexpr std::size_t XML_TEXT_LIMIT = 64u << 20;
// XML may put a whole list on one line: lines up to this length are taken.
constexpr std::size_t XML_LINE_MAX = 1u << 20;
// More text than a name can hold is not a name; the collecting stops there.
constexpr std::size_t XML_VALUE_LIMIT = 4 * PATH_BUFFER_SIZE;

std::size_t ifind(std::string_view hay, std::string_view needle, std::size_t from) {
    if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i)
        if (ascii_iequal(hay.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string_view trim_space(std::string_view s) {
    constexpr std::string_view space = " \t\r\n";
    const std::size_t a = s.find_first_not_of(space);
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(space) - a + 1);
}

// A location as written in an XML list (entities already decoded) to a name: file://
// addresses and relative references percent-decoded; other addresses kept.
std::string xml_location(std::string_view value) {
    std::string_view v = trim_space(value);
    if (ascii_istarts_with(v, "file://")) {
        std::string_view rest = v.substr(7);
        if (ascii_istarts_with(rest, "localhost/")) rest.remove_prefix(9);
        // file:///C:/x is a drive form.
        if (rest.size() > 3 && rest[0] == '/' && rest[2] == ':' && rest[3] == '/')
            rest.remove_prefix(1);
        return percent_decode(rest);
    }
    if (path_is_url(v)) return std::string(v);
    return percent_decode(v);
}

// The element name without a namespace prefix.
std::string_view local_name(const XML_Char* name) {
    std::string_view n(name);
    const std::size_t colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

struct xml_reader {
    bool asx = false;
    std::vector<std::string> names;
    // The open elements' local names, for the "location of a track" test.
    std::vector<std::string> open;
    bool in_value = false;
    std::size_t value_depth = 0;
    std::string value;

    void start(const XML_Char* name, const XML_Char** attributes) {
        const std::string_view local = local_name(name);
        if (asx) {
            if (!ascii_iequal(local, "ref")) return;
            for (const XML_Char** a = attributes; a && a[0]; a += 2)
                if (ascii_iequal(local_name(a[0]), "href")) names.push_back(xml_location(a[1]));
            return;
        }
        const bool track = !open.empty() && ascii_iequal(open.back(), "track");
        open.emplace_back(local);
        if (!in_value && track && ascii_iequal(local, "location")) {
            in_value = true;
            value_depth = open.size();
            value.clear();
        }
    }
    void end() {
        if (asx) return;
        if (in_value && open.size() == value_depth) {
            in_value = false;
            names.push_back(xml_location(value));
        }
        if (!open.empty()) open.pop_back();
    }
    void text(const XML_Char* s, int len) {
        if (in_value && len > 0 && value.size() < XML_VALUE_LIMIT)
            value.append(s, std::min<std::size_t>(static_cast<std::size_t>(len),
                                                  XML_VALUE_LIMIT - value.size()));
    }
};

struct parser_free {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

// The names of the list, in document order; false when the text is not well-formed (the
// names before the fault are kept).
bool parse_xml(std::string_view text, bool asx, std::vector<std::string>& names) {
    // The text is the program's UTF-8 whatever the declaration says: the text file layer
    // has already converted it.
    std::unique_ptr<XML_ParserStruct, parser_free> parser(XML_ParserCreate("UTF-8"));
    if (!parser) return false;
    xml_reader r;
    r.asx = asx;
    XML_SetUserData(parser.get(), &r);
    XML_SetElementHandler(
        parser.get(),
        [](void* u, const XML_Char* name, const XML_Char** attributes) {
            static_cast<xml_reader*>(u)->start(name, attributes);
        },
        [](void* u, const XML_Char*) { static_cast<xml_reader*>(u)->end(); });
    XML_SetCharacterDataHandler(parser.get(), [](void* u, const XML_Char* s, int len) {
        static_cast<xml_reader*>(u)->text(s, len);
    });
    const bool ok = XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) ==
                    XML_STATUS_OK;
    names = std::move(r.names);
    return ok;
}

// The value of the first "href" attribute of each "<ref" in a line, found by searching.
void scan_asx_line(std::string_view line, std::vector<std::string>& names) {
    std::size_t pos = 0;
    for (;;) {
        const std::size_t m = ifind(line, "<ref", pos);
        if (m == std::string_view::npos) return;
        std::size_t h = ifind(line, "href", m + 4);
        const std::size_t close = line.find('>', m);
        if (h == std::string_view::npos || (close != std::string_view::npos && h > close)) {
            pos = m + 4;
            continue;
        }
        h += 4;
        while (h < line.size() && (line[h] == ' ' || line[h] == '\t')) ++h;
        if (h >= line.size() || line[h] != '=') {
            pos = h;
            continue;
        }
        ++h;
        while (h < line.size() && (line[h] == ' ' || line[h] == '\t')) ++h;
        if (h >= line.size() || (line[h] != '"' && line[h] != '\'')) {
            pos = h;
            continue;
        }
        const char q = line[h];
        const std::size_t e = line.find(q, h + 1);
        if (e == std::string_view::npos) return;
        // Character references and the predefined entities are decoded here by hand.
        names.push_back(xml_location(
            text_convert(TC_XML_REFS | tc_code(TE_UTF8, TE_UTF8), line.substr(h + 1, e - h - 1))));
        pos = e + 1;
    }
}

void scan_asx_lines(std::string_view text, std::vector<std::string>& names) {
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        scan_asx_line(text.substr(0, nl), names);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

}  // namespace

int read_xml_from(playlist_side& side, const list_read_args& a, text_file* tf, bool asx) {
    list_reader_state st(side, a, "Loading list: %4d. (press ESC to stop)");
    const bool was_empty = side.count() == 0;
    if (!asx) force_utf8_without_mark(tf);
    std::string text, line;
    for (;;) {
        const int r = text_read_line(tf, line, XML_LINE_MAX);
        if (r == TXT_LINE_TOO_LONG) continue;
        if (r < 0) break;
        if (text.size() + line.size() + 1 > XML_TEXT_LIMIT) break;
        text += line;
        text.push_back('\n');
    }
    std::vector<std::string> names;
    if (!parse_xml(text, asx, names) && asx) {
        names.clear();
        scan_asx_lines(text, names);
    }
    for (const std::string& name : names) {
        if (st.stop) break;
        if (name.empty() || name.size() > TEXT_LINE_MAX) continue;
        st.mark_list(st.add(name, true, true));
    }
    take_encoding(side, was_empty, tf);
    return 0;
}

}  // namespace korvane::detail
