#include "config/ini_file.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "config/text_util.h"

namespace korvane {
namespace {

constexpr std::uint32_t S = IV_SAVE;
constexpr std::uint32_t T = IV_TEXT;
constexpr std::uint32_t R = IV_TEXT | IV_TEXT_REF;

ini_variable num(std::string_view name, setting_int& v, std::int32_t def, std::uint32_t flags = 0) {
    return ini_variable{name, &v, nullptr, flags, def, {}};
}
// Flags passed here replace the default T, so they have to include IV_TEXT. Without it the row
// would count as a number with no target: its lines would be ignored on reading, and a saved row
// would be written as 0.
ini_variable txt(std::string_view name, std::string& v, std::string_view def,
                 std::uint32_t flags = T) {
    return ini_variable{name, nullptr, &v, flags, 0, def};
}

std::vector<ini_variable> make_table() {
    using namespace cfg;
    return {
        num("UseVariables", UseVariables, 1),
        num("ProgramCntrl", ProgramCntrl, 0),
        num("Prebuffertype", Prebuffertype, PBT_DEFAULT),
        num("Intsoundcfg", Intsoundcfg, 0),
        num("Bufferblocks", Bufferblocks, 0),
        num("PlaySongCount", PlaySongCount, 2147483647),
        num("PlayRandom", PlayRandom, 0, S),
        num("PlayReplay", PlayReplay, 0, S),
        num("PlayControl", PlayControl, 0, S),
        txt("PlayHSstart", PlayHSstart, "1:00"),
        txt("PlayHScount", PlayHScount, "0:10"),
        num("SeekFrames", SeekFrames, 50),
        num("Outmode", Outmode, 2),
        txt("SoundcardName", SoundcardName, "AUTO", R),
        num("SoundcardCfg", SoundcardCfg, -1),
        num("SoundcardFreq", SoundcardFreq, 0),
        num("SoundcardChan", SoundcardChan, 0),
        num("SoundcardBits", SoundcardBits, 0),
        num("SoundcardVol", SoundcardVol, -1),
        num("SoundcardTrbl", SoundcardTrbl, 100, S),
        num("SoundcardBass", SoundcardBass, 100, S),
        num("MixerControl", MixerControl, 1),
        num("SoundVolume", SoundVolume, 100, S),
        num("AutoVolume", AutoVolume, 0, S),
        num("Surround", Surround, 100, S),
        num("Speed", Speed, 100, S),
        num("Balance", Balance, 0, S),
        num("Swapchan", Swapchan, 0, S),
        num("LoudnessVol", LoudnessVol, 230),
        num("LoudnessSurr", LoudnessSurr, 120),
        num("LoudnessBass", LoudnessBass, 130),
        num("LoudnessTrebl", LoudnessTrebl, 150),
        num("SoundLimitVol", SoundLimitVol, 5),
        num("SoundLimitBeg", SoundLimitBeg, 400),
        num("SoundLimitLen", SoundLimitLen, 23),
        num("UseCrossfade", UseCrossfade, 0, S),
        num("CFtype", CFtype, 1, S),
        num("CFlimit", CFlimit, 0),
        num("CFpoint", CFpoint, 120),
        num("CFoutlength", CFoutlength, 250),
        num("CFinlength", CFinlength, 200),
        num("ChannelMode", ChannelMode, 1),
        num("CDWcontrol", CDWcontrol, 1),
        num("CDWspeed", CDWspeed, 0),
        num("Displaymode", Displaymode, 126, S),
        num("Desktopmode", Desktopmode, 0, S),
        num("DesktopmodeP", DesktopmodeP, 507, S),
        num("DesktopmodeC", DesktopmodeC, 656511, S),
        num("TimeMode", TimeMode, 0, S),
        num("EditSideBordr", EditSideBordr, 64, S),
        num("EditorBegin", EditorBegin, 0, S),
        num("PlayListCntrl", PlayListCntrl, 0),
        num("MaxFilenames", MaxFilenames, 0),
        num("Preloadinfo", Preloadinfo, 3),
        num("ID3ordertype", ID3ordertype, 16),
        num("SortControl", SortControl, 0),
        num("LoadID3tag", LoadID3tag, LT_DEFAULT),
        num("UseLFN", UseLFN, 0),
        num("VideoPlayType", VideoPlayType, 1),
        num("VideoPlayCtrl", VideoPlayCtrl, 39),
        num("DVBEPGCtrl", DVBEPGCtrl, 987424),
        txt("FileTypesExt", FileTypesExt, ""),
        txt("AudioLanguage", AudioLanguage, ""),
        txt("PreferAudios", PreferAudios, "AC3,DTS,MP3,AAC*"),
        num("StartupType", StartupType, 0),
        // Drive letters beyond C: for the drive layer ("D=/media/cdrom;H=/home/me").
        txt("DriveMap", DriveMap, ""),
        // The radio directory of the "ice:" drive.
        txt("IcecastDirectory", IcecastDirectory, ICECAST_DIRECTORY_DEFAULT),
    };
}

std::vector<ini_variable>& table() {
    static std::vector<ini_variable> t = make_table();
    return t;
}

// The order has to follow ini_section_id, because the index of a header is used directly as its
// section id.
constexpr std::array<std::string_view, SEC_COUNT> kHeaders{
    "[keyboard]", "[keygroups]",  "[fastlists]", "[mouse]",
    "[joystick]", "[serialport]", "[global]"};

// Text that is empty or starts with a blank is ignored and the old text stays, so "AudioLanguage=
// " changes nothing.
void apply_value(const ini_variable& row, std::string_view value) {
    if (row.flags & IV_TEXT) {
        if (!row.text || value.empty() || is_blank(value.front())) return;
        if (!(row.flags & IV_TEXT_REF) && value.size() > INI_TEXT_MAX)
            value = value.substr(0, INI_TEXT_MAX);
        *row.text = std::string(trim_blanks(value));
        return;
    }
    if (!row.number) return;
    if (row.flags & IV_HEX)
        put(*row.number, static_cast<std::int32_t>(read_hex(value)));
    else
        put(*row.number, read_decimal(value));
}

// The caller has to set begin and end first. For "Speed        =100       ; note" the key is
// "Speed" with width 13, and the value is "100" plus seven blanks with width 10. A line that
// starts with ";" or has no "=" is kept whole as a comment.
void parse_line(ini_line& line, std::string_view text) {
    std::string_view content = text.substr(line.begin, line.end - line.begin);
    const std::size_t eq = content.find('=');
    if (!content.empty() && content.front() != ';' && eq != std::string_view::npos) {
        line.has_key = true;
        const std::string_view raw_key = content.substr(0, eq);
        line.key_width = static_cast<std::uint16_t>(raw_key.size());
        line.key = trim_blanks(raw_key);
        std::string_view rest = content.substr(eq + 1);
        line.value_begin = line.begin + eq + 1;
        const std::size_t semi = rest.find(';');
        if (semi != std::string_view::npos) {
            line.comment = rest.substr(semi + 1);
            rest = rest.substr(0, semi);
        }
        line.value = rest;
        line.value_width = static_cast<std::uint16_t>(rest.size());
    } else {
        line.comment = content;
        line.value_begin = line.end;
    }
}

}  // namespace

std::span<const ini_line> ini_document::section_lines(int id) const {
    const ini_section& s = sections[static_cast<std::size_t>(id)];
    if (s.first == 0 || s.count <= 0) return {};
    return std::span<const ini_line>(lines).subspan(static_cast<std::size_t>(s.first),
                                                    static_cast<std::size_t>(s.count));
}

std::span<ini_line> ini_document::section_lines(int id) {
    const ini_section& s = sections[static_cast<std::size_t>(id)];
    if (s.first == 0 || s.count <= 0) return {};
    return std::span<ini_line>(lines).subspan(static_cast<std::size_t>(s.first),
                                              static_cast<std::size_t>(s.count));
}

std::span<ini_variable> ini_global_table() {
    return table();
}

const ini_variable* ini_global_row(std::string_view name) {
    for (const ini_variable& r : table())
        if (iequals(r.name, name)) return &r;
    return nullptr;
}

// The rows are restored before the settings, so the built-in values are used even if a caller
// changed a row through ini_global_table.
void ini_global_defaults() {
    std::vector<ini_variable> fresh = make_table();
    std::vector<ini_variable>& t = table();
    t = fresh;
    for (const ini_variable& r : t) {
        if (r.number) put(*r.number, r.default_number);
        if (r.text) *r.text = std::string(r.default_text);
    }
}

void ini_parse(ini_document& doc, std::string text) {
    doc = ini_document{};
    for (std::size_t i = 0; i < kHeaders.size(); ++i) doc.sections[i].header = kHeaders[i];
    if (text.size() > INI_MAX_BYTES) return;
    doc.text = std::move(text);
    doc.has_text = true;
    const std::string_view all = doc.text;
    std::size_t pos = 0;
    int open = -1;
    auto close_open = [&](int index) {
        if (open >= 0)
            doc.sections[static_cast<std::size_t>(open)].count =
                index - doc.sections[static_cast<std::size_t>(open)].first;
    };
    while (pos < all.size() && doc.lines.size() < static_cast<std::size_t>(INI_MAX_LINES)) {
        std::size_t nl = all.find('\n', pos);
        const std::size_t phys_next = nl == std::string_view::npos ? all.size() : nl + 1;
        std::size_t phys_end = nl == std::string_view::npos ? all.size() : nl;
        if (phys_end > pos && all[phys_end - 1] == '\r') --phys_end;
        const bool split = phys_end - pos > INI_MAX_LINE;
        // An over-long line is read as several lines, but it is never rewritten.
        std::size_t piece = pos;
        while (doc.lines.size() < static_cast<std::size_t>(INI_MAX_LINES)) {
            ini_line line;
            line.begin = piece;
            line.end = std::min(phys_end, piece + INI_MAX_LINE);
            line.next = line.end == phys_end ? phys_next : line.end;
            line.owned = !split;
            line.file_end = phys_end;
            line.file_next = phys_next;
            const int index = static_cast<int>(doc.lines.size());
            const std::string_view content = all.substr(line.begin, line.end - line.begin);
            for (std::size_t h = 0; h < kHeaders.size(); ++h) {
                if (content.substr(0, kHeaders[h].size()) == kHeaders[h]) {
                    close_open(index);
                    open = static_cast<int>(h);
                    doc.sections[h].first = index + 1;
                    doc.sections[h].offset = line.next;
                    doc.sections[h].count = 0;
                    break;
                }
            }
            parse_line(line, all);
            doc.lines.push_back(line);
            piece = line.end;
            if (line.next == phys_next) break;
        }
        pos = doc.lines.back().next;
        if (doc.lines.back().next != phys_next) break;  // stopped inside a split line
    }
    doc.parsed_end = doc.lines.empty() ? 0 : doc.lines.back().next;
    close_open(static_cast<int>(doc.lines.size()));
}

void ini_read_global(ini_document& doc, bool apply) {
    std::span<ini_variable> rows = ini_global_table();
    // The reading follows UseVariables as the file sets it, from its built-in value on; the
    // same walk without `apply` tells a later save which lines were read.
    std::int32_t use_variables = 1;
    for (ini_line& line : doc.section_lines(SEC_GLOBAL)) {
        line.read = false;
        if (!line.has_key) continue;
        line.row = -1;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (iequals(rows[r].name, line.key)) {
                line.row = static_cast<int>(r);
                break;
            }
        }
        // Lines after a UseVariables that clears bit 0 are still matched, so that a save
        // finds them and does not add them again; but their values were never read, so a
        // save must not put a default over them.
        if (line.row < 0 || !(use_variables & 1)) continue;
        line.read = true;
        const ini_variable& row = rows[static_cast<std::size_t>(line.row)];
        if (row.number == &cfg::UseVariables) use_variables = read_decimal(line.value);
        if (apply) apply_value(row, line.value);
    }
}

namespace {

// A value that fits keeps the column; one that does not widens it rather than being cut.
std::string padded(std::string v, std::size_t width) {
    if (v.size() < width) v.append(width - v.size(), ' ');
    return v;
}

// The rows to write and their value fields' texts; empty for rows that are not written.
// `read_only` keeps lines whose value was never read.
std::string build_saved(const ini_document& doc,
                        const std::vector<std::optional<std::string>>& write, bool read_only) {
    const std::string_view all = doc.text;
    std::span<const ini_line> lines = doc.section_lines(SEC_GLOBAL);
    std::span<ini_variable> rows = ini_global_table();
    std::string out;
    out.reserve(all.size() + 1024);
    if (lines.empty()) return std::string(all);
    std::vector<bool> seen(rows.size(), false);
    std::size_t copied = 0;
    for (const ini_line& line : lines) {
        if (line.row < 0) continue;
        const auto r = static_cast<std::size_t>(line.row);
        // A piece of a split line is never rewritten: a row that only such lines hold gets a
        // line of its own, which the next run reads after them.
        if (!line.owned) continue;
        seen[r] = true;
        if ((read_only && !line.read) || !write[r]) continue;
        out.append(all.substr(copied, line.value_begin - copied));
        out += padded(*write[r], line.value_width);
        copied = line.value_begin + line.value.size();
    }
    // Added rows go after the section's last key line (right after the header when it has
    // none), so that they stay inside the part of the file that the next run reads. Only
    // ever after a whole line of the file: a piece of a split line is not one.
    const ini_line& header =
        doc.lines[static_cast<std::size_t>(doc.sections[SEC_GLOBAL].first - 1)];
    std::size_t insert_at = header.file_next;
    // The last line of a file may end without a line end, or in a lone CR that only needs
    // its LF.
    auto ends_in = [&](const ini_line& line, bool& lone_cr, bool& missing_eol) {
        lone_cr = line.file_next > line.file_end && all[line.file_next - 1] == '\r';
        missing_eol = line.file_next == line.file_end;
    };
    bool missing_eol = false;
    bool lone_cr = false;
    ends_in(header, lone_cr, missing_eol);
    for (const ini_line& line : lines) {
        if (line.has_key) {
            insert_at = line.file_next;
            ends_in(line, lone_cr, missing_eol);
        }
    }
    // Every rewritten value lies in a whole key line, so none lies past the insert point.
    insert_at = std::max(insert_at, copied);
    out.append(all.substr(copied, insert_at - copied));
    copied = insert_at;
    // The line end of the added lines follows the file's own.
    std::string_view eol = "\r\n";
    for (const ini_line& l : doc.lines) {
        if (l.next > l.end) {
            eol = all.substr(l.end, l.next - l.end);
            break;
        }
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (seen[r] || !write[r]) continue;
        if (lone_cr) {
            out += '\n';
            lone_cr = false;
        } else if (missing_eol) {
            out += eol;
            missing_eol = false;
        }
        std::string name(rows[r].name);
        if (name.size() < 13) name.append(13 - name.size(), ' ');
        out += name;
        out += '=';
        out += padded(*write[r], 10);
        out += INI_ADDED_COMMENT;
        out += eol;
    }
    out.append(all.substr(copied));
    return out;
}

}  // namespace

std::string ini_format_value(const ini_variable& row, std::size_t width) {
    std::string v;
    if (row.flags & IV_TEXT)
        v = row.text ? *row.text : std::string();
    else
        v = std::to_string(row.number ? get(*row.number) : 0);
    return padded(std::move(v), width);
}

std::string ini_build_saved(const ini_document& doc) {
    std::span<ini_variable> rows = ini_global_table();
    std::vector<std::optional<std::string>> write(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (rows[r].flags & IV_SAVE) write[r] = ini_format_value(rows[r], 0);
    return build_saved(doc, write, true);
}

std::string ini_build_saved(const ini_document& doc, std::span<const ini_saved_value> values) {
    std::span<ini_variable> rows = ini_global_table();
    std::vector<std::optional<std::string>> write(rows.size());
    for (const ini_saved_value& v : values)
        if (v.row >= 0 && static_cast<std::size_t>(v.row) < rows.size())
            write[static_cast<std::size_t>(v.row)] = std::to_string(v.number);
    return build_saved(doc, write, false);
}

}  // namespace korvane
