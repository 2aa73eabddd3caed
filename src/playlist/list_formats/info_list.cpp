// Info lists ("!FILES"): artist, title and time of the files of a directory in MXU-like lines.
#include <algorithm>

#include "sched/messages.h"
#include "playlist/list_formats/list_internal.h"

namespace korvane {
namespace {

// Turns the text of an info list into a vector sorted by name, and copies artist, title and time
// from it to single playlist entries. Loading reads the file through the drive layer, brings
// marked text to UTF-8 and hands it to the parser, which splits the lines and sorts the result.
// Applying looks one side entry up by binary search, so it needs the order the parser leaves.
// Between calls only the flag that limits the loading error message to one showing is kept.
constexpr std::string_view DEG = "\xC2\xB0", PLUSMINUS = "\xC2\xB1", SQUARE = "\xC2\xB2";

// Splits at the separators in order, from the left; the last field takes the rest.
bool split(std::string_view line, std::initializer_list<std::string_view> seps,
           std::string_view* f) {
    // f needs one element more than seps has, and its views point into the text of line. A failed
    // split may leave the first fields written.
    std::size_t i = 0;
    for (std::string_view s : seps) {
        const std::size_t p = line.find(s);
        if (p == std::string_view::npos) return false;
        f[i++] = detail::trim(line.substr(0, p));
        line = line.substr(p + s.size());
    }
    f[i] = detail::trim(line);
    return !f[0].empty();
}

bool parse_line(std::string_view line, info_list_entry& out) {
    std::string_view f[4] = {};
    bool four = true;
    if (!split(line, {"|", "|", "|"}, f) && !split(line, {DEG, PLUSMINUS, SQUARE}, f) &&
        !split(line, {DEG, ":", PLUSMINUS}, f)) {
        four = false;
        // This form has no time field: "a.mp3 :Art :Title" gives three texts and leaves time_word
        // at 0.
        if (!split(line, {" :", " :"}, f)) return false;
    }
    out.name.assign(f[0]);
    out.artist.assign(f[1]);
    out.title.assign(f[2]);
    // A line with a single text gives it as the title, whichever of the two fields held it.
    if (out.title.empty() && !out.artist.empty()) out.title.swap(out.artist);
    out.time_word = 0;
    if (four) {
        long long w = 0;
        // The word is hexadecimal and may use all 32 bits, as in 800000F5, so it is read into a
        // long long before the cast.
        if (detail::parse_long(f[3], w, 16)) out.time_word = static_cast<std::uint32_t>(w);
    }
    return true;
}

}  // namespace

int info_list_parse(std::string_view data, std::size_t max_entries,
                    std::vector<info_list_entry>& out) {
    out.clear();
    text_file_ptr tf(text_open_memory(data, 0));
    if (!tf) return -1;
    int enc = TE_CODEPAGE;  // per line: UTF-8 when it is valid, else the code page
    text_ioctl(tf.get(), TXTCMD_SET_READ_ENCODING, &enc);
    std::string line;
    for (;;) {
        const int r = text_read_line(tf.get(), line, TEXT_LINE_MAX);
        if (r == TXT_LINE_TOO_LONG || r == 0) continue;
        if (r < 0) break;
        info_list_entry e;
        if (out.size() >= max_entries) break;
        if (parse_line(line, e)) out.push_back(std::move(e));
    }
    // Must stay the byte order that info_list_apply searches by. Being stable, the sort keeps
    // equal names in line order, and the lookup finds the first of them.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    return static_cast<int>(out.size());
}

int info_list_load(mounted_drive* drive, std::string_view file, std::size_t max_entries,
                   std::vector<info_list_entry>& out) {
    out.clear();
    int err = 0;
    drive_file* f = drv_file_open(drive, file, DOM_READ | DOM_BINARY, &err);
    if (!f) {
        static bool shown = false;
        if (!shown)
            show_message(MSG_TIMED, "ID3-(info)list loading error! Cannot write ID3-tags...");
        shown = true;
        return -1;
    }
    std::string data;
    char buf[65536];
    for (;;) {
        const std::int32_t n = drv_file_read(f, buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        // Past 64 MiB the reading stops, and what was read so far is still parsed.
        if (data.size() > (64u << 20)) break;
    }
    drv_file_close(f);
    // A mark decides the encoding; without one each line is taken as it reads best.
    if (data.size() >= 2 &&
        ((data[0] == '\xFF' && data[1] == '\xFE') || (data[0] == '\xFE' && data[1] == '\xFF')))
        data = text_convert(tc_code(TE_UTF8, data[0] == '\xFF' ? TE_UTF16LE : TE_UTF16BE), data);
    else if (data.rfind("\xEF\xBB\xBF", 0) == 0)
        data.erase(0, 3);
    return info_list_parse(data, max_entries, out);
}

bool info_list_apply(const std::vector<info_list_entry>& list, playlist_side& side,
                     std::int32_t index, bool want_time) {
    playlist_entry* e = side.at(index);
    if (!e) return false;
    const std::string key(path_file_name(e->filename));
    auto it =
        std::lower_bound(list.begin(), list.end(), key,
                         [](const info_list_entry& a, const std::string& k) { return a.name < k; });
    // lower_bound gives the first name not below the key, which need not be equal to it.
    if (it == list.end() || (it->name != key && it->name != e->filename)) {
        // Names stored with their directory.
        it = std::find_if(list.begin(), list.end(),
                          [&](const info_list_entry& a) { return a.name == e->filename; });
        if (it == list.end()) return false;
    }
    int stored = 0;
    if (!it->artist.empty() && side_set_tag(side, index, TAG_ARTIST, it->artist) > 0) ++stored;
    if (!it->title.empty() && side_set_tag(side, index, TAG_TITLE, it->title) > 0) ++stored;
    e = side.at(index);
    // The tag bit needs both texts stored; an artist or a title alone does not set it.
    if (stored == 2) e->infobits |= LIST_EIB_TAGS;
    if (want_time && (it->time_word & LIST_TIME_KNOWN)) {
        // 800000F5 has the top bit set and 0xF5 = 245 in the low bits, so the play time becomes
        // 245000 ms.
        e->play_time = (it->time_word & LIST_TIME_SECONDS) * 1000;
        e->infobits |= LIST_EIB_TIME;
        e->filetype = 0;
    }
    return true;
}

}  // namespace korvane
