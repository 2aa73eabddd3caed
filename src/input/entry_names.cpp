// Tag texts from the file and directory name ("07 - Artist - Title", "Artist - Album (1999)"),
// and the cut of a long station name.
#include <cctype>
#include <cstdio>

#include "config/text_util.h"
#include "drive/path.h"
#include "input/entry_info.h"

namespace korvane {

namespace {

constexpr int kTrackMin = 10, kTrackMax = 999, kShortTrackMax = 9;
constexpr int kYearMin = 1200, kYearMax = 9999;
constexpr int kCenturyPivot = 29;  // 'xx above this is 19xx, else 20xx
constexpr std::size_t kDirArtistMinBytes = 2;
constexpr std::string_view kTrackWord = "track";
constexpr std::string_view kDash = " - ";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The number at `at`: its value (saturated) and the position after its digits; false when
// no digit is there.
bool number_at(std::string_view s, std::size_t at, int& value, std::size_t& end) {
    end = at;
    std::int64_t v = 0;
    while (end < s.size() && is_digit(s[end])) {
        v = std::min<std::int64_t>(v * 10 + (s[end] - '0'), 1000000);
        ++end;
    }
    value = static_cast<int>(v);
    return end > at;
}

// Ten to 999 is a track; one to nine only when written "0n" or followed by "." two places on.
bool is_track(std::string_view s, std::size_t at, int value) {
    if (value >= kTrackMin && value <= kTrackMax) return true;
    if (value < 1 || value > kShortTrackMax) return false;
    return s[at] == '0' || (at + 2 < s.size() && s[at + 2] == '.');
}

// The track number of a name and where the text after it starts; -1 when the name has none.
int track_of(std::string_view name, std::size_t& after) {
    int value = 0;
    std::size_t end = 0;
    if (name.size() > kTrackWord.size() && istarts_with(name, kTrackWord) &&
        number_at(name, kTrackWord.size(), value, end) &&
        is_track(name, kTrackWord.size(), value)) {
        after = end;
        return value;
    }
    std::size_t at = 0;
    while (at < name.size() && is_blank(name[at])) ++at;
    if (number_at(name, at, value, end) && is_track(name, at, value)) {
        after = end;
        return value;
    }
    return -1;
}

bool is_lower(unsigned char c) {
    return std::islower(c) != 0;
}
bool is_letter(unsigned char c) {
    return std::isalpha(c) != 0 || c >= 0x80;
}

// Where the name splits into artist and title, and the separator's length; npos when it
// cannot be split. A lone hyphen between letters with a lower-case letter after it is part
// of a word ("Jean-luc", "re-mix"), not a separator.
std::size_t split_at(std::string_view rest, std::size_t& sep_len) {
    std::size_t at = rest.find(kDash);
    if (at != std::string_view::npos) {
        sep_len = kDash.size();
        return at;
    }
    at = rest.find('-');
    if (at == std::string_view::npos || at == 0 || at + 1 >= rest.size())
        return std::string_view::npos;
    const auto before = static_cast<unsigned char>(rest[at - 1]);
    const auto next = static_cast<unsigned char>(rest[at + 1]);
    if (is_letter(before) && is_lower(next)) return std::string_view::npos;
    sep_len = 1;
    return at;
}

// A year in brackets at the end of an album name: "(1999)" or "('99)". The album without
// it goes to `album`; 0 when there is none.
int year_of(std::string_view text, std::string_view& album) {
    const std::size_t open = text.rfind('(');
    if (open == std::string_view::npos) return 0;
    const std::size_t close = text.find(')', open);
    if (close == std::string_view::npos) return 0;
    std::string_view inner = text.substr(open + 1, close - open - 1);
    int year = 0;
    std::size_t end = 0;
    if (!inner.empty() && inner[0] == '\'') {
        if (inner.size() != 3 || !number_at(inner, 1, year, end) || end != 3) return 0;
        year += year > kCenturyPivot ? 1900 : 2000;
    } else if (!number_at(inner, 0, year, end) || end != inner.size()) {
        return 0;
    }
    if (year < kYearMin || year > kYearMax) return 0;
    album = trim_blanks(text.substr(0, open));
    return year;
}

// Stores a text where the entry has none.
bool fill(playlist_side& side, std::int32_t index, int tag, std::string_view text) {
    text = trim_blanks(text);
    if (text.empty()) return false;
    if (!side.entries[static_cast<std::size_t>(index)].tags[static_cast<std::size_t>(tag)].empty())
        return false;
    if (side_set_tag(side, index, tag, text) <= 0) return false;
    side.entries[static_cast<std::size_t>(index)].infobits |= EIB_HAS_TEXTS;
    return true;
}

bool positive_number(std::string_view s) {
    int v = 0;
    std::size_t end = 0;
    s = trim_blanks(s);
    return number_at(s, 0, v, end) && end == s.size() && v > 0;
}

std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// The byte offset of character `chars` (or the end).
std::size_t utf8_offset(std::string_view s, std::size_t chars) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (n == chars) return i;
        ++n;
    }
    return s.size();
}

}  // namespace

std::string station_name_cut(std::string_view name) {
    name = trim_blanks(name);
    if (utf8_length(name) <= STATION_NAME_CHARS) return std::string(name);
    std::string_view head = name.substr(0, utf8_offset(name, STATION_NAME_CHARS));
    const std::size_t blank = head.rfind(' ');
    if (blank != std::string_view::npos && utf8_length(head.substr(0, blank)) >= STATION_CUT_AFTER)
        head = head.substr(0, blank);
    return std::string(trim_blanks(head));
}

void entry_tags_from_name(playlist_side& side, std::int32_t index) {
    const playlist_entry* e = side.at(index);
    if (!e || e->is_special() || (e->filetype & FT_STREAM_BIT) ||
        std::string_view(e->filename).find("://") != std::string_view::npos)
        return;
    const auto& tags = e->tags;
    if (!tags[TAG_TITLE].empty() && !tags[TAG_ARTIST].empty() && !tags[TAG_ALBUM].empty() &&
        positive_number(tags[TAG_TRACK]))
        return;
    const std::string path = e->filename.str();
    std::string_view base = path_file_name(path);
    if (const std::size_t dot = base.rfind('.'); dot != std::string_view::npos && dot > 0)
        base = base.substr(0, dot);
    std::string name(base);
    std::size_t after = 0;
    const int track = track_of(name, after);
    if (track > 0) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", track);
        fill(side, index, TAG_TRACK, text);
    }
    for (char& c : name)
        if (c == '_') c = ' ';
    std::string_view rest = name;
    if (track > 0) {
        std::size_t at = after;
        while (at < name.size() && (is_digit(name[at]) || is_blank(name[at]))) ++at;
        // "07 - Title", "07.Title", "07 Title"
        if (at < name.size() && name[at] == '-' && at > after && is_blank(name[at - 1]) &&
            at + 1 < name.size() && is_blank(name[at + 1]))
            at += 2;
        else if (at < name.size() && name[at] == '.')
            ++at;
        rest = std::string_view(name).substr(at);
    }
    rest = trim_blanks(rest);
    bool file_artist = false;
    std::size_t sep = 0;
    const std::size_t cut = split_at(rest, sep);
    if (cut != std::string_view::npos) {
        file_artist = fill(side, index, TAG_ARTIST, rest.substr(0, cut));
        fill(side, index, TAG_TITLE, rest.substr(cut + sep));
    } else {
        if (fill(side, index, TAG_TITLE, rest))
            side.entries[static_cast<std::size_t>(index)].infobits |= EIB_NAME_UNSPLIT;
    }
    const playlist_entry& now = side.entries[static_cast<std::size_t>(index)];
    if (!now.tags[TAG_ARTIST].empty() && !now.tags[TAG_ALBUM].empty()) return;
    const std::string_view full(path);
    const std::size_t slash = full.find_last_of("/\\");
    if (slash == std::string_view::npos) return;
    const std::string_view dir = path_file_name(full.substr(0, slash));
    if (dir.empty()) return;
    std::size_t dsep = 0;
    const std::size_t dcut = split_at(dir, dsep);
    if (dcut != std::string_view::npos) {
        fill(side, index, TAG_ARTIST, dir.substr(0, dcut));
        std::string_view album = trim_blanks(dir.substr(dcut + dsep));
        if (const int year = year_of(album, album); year > 0) {
            char text[16];
            std::snprintf(text, sizeof text, "%4d", year);
            fill(side, index, TAG_YEAR, text);
        }
        fill(side, index, TAG_ALBUM, album);
    } else if (dir.size() >= kDirArtistMinBytes && track > 0 && !file_artist) {
        fill(side, index, TAG_ARTIST, dir);
    }
}

}  // namespace korvane
