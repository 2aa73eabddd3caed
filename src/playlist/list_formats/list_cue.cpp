// CUE sheets: reading (with the program's REM KORVINFO items) and the time form.
#include <cstdio>
#include <cstdlib>

#include "config/settings.h"
#include "playlist/list_formats/list_internal.h"

namespace korvane {

// Turns a CUE sheet into playlist entries and converts between frame-based sheet times and
// milliseconds. read_cue_from goes line by line and keeps its place in one cue_state: a FILE line
// adds an entry, further INDEX lines add more entries of the same file through index_line, and
// texts are gathered until finish writes them. So finish has to run before a TRACK or FILE line
// clears those texts, and once more at the end of the sheet. KORVINFO items, flags and LENGTH
// change the current entry at once.
bool cue_time_parse(std::string_view text, std::uint32_t& ms) {
    text = detail::trim(text);
    long long part[3] = {0, 0, 0};
    int n = 0;
    std::size_t pos = 0;
    while (n < 3) {
        std::size_t e = text.find(':', pos);
        const std::string_view p =
            text.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos);
        // Nine digits per part keep the sum below well inside 64 bits. An empty part, as in
        // "3::20", a sign or an inner space fails the whole time, and ms then stays as it was.
        if (p.empty() || p.size() > 9) return false;
        for (char c : p)
            if (c < '0' || c > '9') return false;
        part[n++] = std::atoll(std::string(p).c_str());
        if (e == std::string_view::npos) break;
        pos = e + 1;
    }
    if (n != 3) return false;
    // Adding 37 before dividing by 75 rounds to the nearest millisecond: frame 1 gives 1037 / 75 =
    // 13, frame 2 gives 2037 / 75 = 27. Seconds above 59 and frames above 74 are not refused, they
    // simply add up.
    const long long v = part[0] * 60000 + part[1] * 1000 + (part[2] * 1000 + 37) / 75;
    if (v > 0xFFFFFFFFll) return false;
    ms = static_cast<std::uint32_t>(v);
    return true;
}

// The product needs 64 bits, as ms * 75 can exceed 32. 13 ms and 27 ms return to frames 1 and 2,
// and 999 ms gives 75425 / 1000 = 75 frames, printed as 00:01:00. There is no hour field, so
// minutes can take more than two digits.
std::string cue_time_format(std::uint32_t ms) {
    // Rounded to the nearest frame; a frame count of 75 carries into the seconds.
    const std::uint64_t frames = (std::uint64_t{ms} * 75 + 500) / 1000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%2.2llu:%2.2llu:%2.2llu",
                  static_cast<unsigned long long>(frames / (75 * 60)),
                  static_cast<unsigned long long>((frames / 75) % 60),
                  static_cast<unsigned long long>(frames % 75));
    return buf;
}

namespace detail {
namespace {

// Disc texts come from lines before the first FILE, track texts belong to the entry finish will
// write next. cur is -1 while no accepted FILE is open, and cur_finished keeps an entry from being
// written twice.
struct cue_state {
    std::string disc_performer, disc_title, date, genre, comment;
    std::string track_title, track_performer;
    bool file_open = false;
    bool seen_file = false;
    std::string file_name;
    std::int32_t cur = -1;  // the entry the following lines describe
    bool cur_finished = true;
    bool cur_has_start = false;  // the file's pending entry has its first index
    int tracks = 0;              // TRACK lines of the open file
    int file_marks = 0;          // TRACK and INDEX lines of the open file
    int prev_file_marks = 0;
    int index_in_track = 0;
    int entry_track = 0, entry_index = 0;
    bool entry_is_index = false;
};

std::string cue_text(std::string_view arg, std::size_t max) {
    std::string_view v = unquote(arg);
    if (v.size() > max) v = v.substr(0, max);
    return std::string(v);
}

// Writes the gathered texts into the current entry, once. set_text fills only empty tags, so a tag
// the entry already has wins over the sheet.
void finish(list_reader_state& rs, cue_state& c) {
    if (c.cur < 0 || c.cur_finished) return;
    c.cur_finished = true;
    playlist_entry* e = rs.side.at(c.cur);
    if (!e) return;
    const std::int32_t i = c.cur;
    if (!c.track_title.empty()) {
        rs.set_text(i, TAG_TITLE, c.track_title);
    } else if (c.tracks > 0 && rs.tags && rs.side.at(i)->tags[TAG_TITLE].empty()) {
        // An untitled track gets a title made from the disc title or else the file name, such as
        // "Live (track 3.)". A file without TRACK lines gets none.
        std::string base = c.disc_title.empty()
                               ? std::string(path_file_name(rs.side.at(i)->filename))
                               : c.disc_title;
        char buf[1100];
        std::snprintf(buf, sizeof buf, c.entry_is_index ? "%s%s(index %d.)" : "%s%s(track %d.)",
                      base.c_str(), base.empty() ? "" : " ",
                      c.entry_is_index ? c.entry_index : c.entry_track);
        if (side_set_tag(rs.side, i, TAG_TITLE, buf) == PL_ERR_NOMEM) rs.stop = true;
    }
    // The disc title stands in as artist only when the track has a title of its own and neither
    // performer is known.
    if (!c.track_performer.empty())
        rs.set_text(i, TAG_ARTIST, c.track_performer);
    else if (!c.disc_performer.empty())
        rs.set_text(i, TAG_ARTIST, c.disc_performer);
    else if (!c.track_title.empty())
        rs.set_text(i, TAG_ARTIST, c.disc_title);
    rs.set_text(i, TAG_ALBUM, c.disc_title);
    rs.set_text(i, TAG_YEAR, c.date);
    rs.set_text(i, TAG_GENRE, c.genre);
    rs.set_text(i, TAG_COMMENT, c.comment);
}

// Replaces the time, index and excluded flags by those in v and keeps the entry's other bits. The
// history bit is not copied: it is cleared, and only while random play is on does a marked entry
// join the history through random_history_push.
void take_flags(list_reader_state& rs, std::int32_t idx, std::uint32_t v) {
    playlist_entry* e = rs.side.at(idx);
    if (!e) return;
    e->infobits &= ~EIB_IN_HISTORY;
    e->infobits = (e->infobits & ~(LIST_EIB_TIME | EIB_INDEX_ENTRY | EIB_EXCLUDED)) |
                  (v & (LIST_EIB_TIME | EIB_INDEX_ENTRY | EIB_EXCLUDED));
    random_index_invalidate(rs.side);
    if ((v & EIB_IN_HISTORY) && get(cfg::PlayRandom) != 0) random_history_push(rs.side, idx);
}

// Takes items of the form KKKK=value separated by ';'. An unknown key, a missing '=' in fifth
// place or an unusable value drops just that item, and the rest still count.
void korvinfo(list_reader_state& rs, cue_state& c, std::string_view items) {
    if (c.cur < 0) return;
    while (!items.empty()) {
        const std::size_t semi = items.find(';');
        std::string_view item = items.substr(0, semi);
        items = semi == std::string_view::npos ? std::string_view{} : items.substr(semi + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        if (item.size() < 5 || item[4] != '=') continue;
        const std::string_view key = item.substr(0, 4), val = item.substr(5);
        playlist_entry* e = rs.side.at(c.cur);
        if (!e) return;
        long long v = 0;
        if (key == "FIDA") {
            if (val.size() < 12) continue;
            long long y = 0, mo = 0, d = 0, h = 0, mi = 0;
            if (!parse_long(val.substr(0, 4), y, 10) || !parse_long(val.substr(4, 2), mo, 10) ||
                !parse_long(val.substr(6, 2), d, 10) || !parse_long(val.substr(8, 2), h, 10) ||
                !parse_long(val.substr(10, 2), mi, 10) || y < 1980 || y > 2107)
                continue;
            // Seven bits hold the year counted from 1980, which is why 2107 is the last one
            // accepted. The masks keep the other parts inside their fields, and the low five bits
            // stay as they were because the text carries no seconds.
            e->file_date = (static_cast<std::uint32_t>(y - 1980) << 25) |
                           (static_cast<std::uint32_t>(mo & 15) << 21) |
                           (static_cast<std::uint32_t>(d & 31) << 16) |
                           (static_cast<std::uint32_t>(h & 31) << 11) |
                           (static_cast<std::uint32_t>(mi & 63) << 5) | (e->file_date & 31);
        } else if (key == "FISI") {
            if (parse_long(val, v, 10) && v >= 0) e->file_size = static_cast<std::uint64_t>(v);
        } else if (key == "LNMS") {
            if (parse_long(val, v, 10) && v >= 0 && v <= 0xFFFFFFFFll)
                rs.set_time(c.cur, static_cast<std::uint32_t>(v));
        } else if (key == "INDB") {
            if (!parse_long(val, v, 10) || v < 0 || v > 0xFFFFFFFFll) continue;
            const auto nv = static_cast<std::uint32_t>(v);
            // INDEX times are only exact to a frame, so INDB may refine a start but not move it by
            // more than 149 ms: after 00:10:01 (10013 ms), 10010 is taken and 10200 ignored. A
            // start of 0 accepts any value.
            if (e->index_start != 0 &&
                (e->index_start > nv ? e->index_start - nv : nv - e->index_start) > 149)
                continue;
            const std::uint32_t old = e->index_start;
            // When the previous entry of the same file ended where this one began, or had no end
            // yet, its end moves along, so the two still meet.
            if (playlist_entry* p = rs.side.at(c.cur - 1);
                p && (p->infobits & EIB_INDEX_ENTRY) && p->filename == e->filename &&
                (p->index_end == 0 || p->index_end == old))
                p->index_end = nv;
            e->index_start = nv;
            e->infobits |= LIST_EIB_INDEX;
        } else if (key == "INDE") {
            if (!parse_long(val, v, 10) || v < 0 || v > 0xFFFFFFFFll) continue;
            e->index_end = static_cast<std::uint32_t>(v);
            e->infobits |= LIST_EIB_INDEX;
        } else if (key == "PEIF") {
            if (parse_long(val, v, 16)) take_flags(rs, c.cur, static_cast<std::uint32_t>(v));
        }
    }
}

// The first usable INDEX of a file gives its start to the entry FILE made. Later ones, other than
// 00 and EE, close the current entry and add another for the same file.
void index_line(list_reader_state& rs, cue_state& c, std::string_view arg) {
    if (!c.file_open || c.cur < 0) return;
    arg = trim(arg);
    const std::size_t sp = arg.find_first_of(" \t");
    if (sp == std::string_view::npos) return;
    const std::string_view num = arg.substr(0, sp);
    std::uint32_t t = 0;
    if (!cue_time_parse(arg.substr(sp + 1), t)) return;
    ++c.file_marks;
    const bool first_of_track = c.index_in_track == 0;
    ++c.index_in_track;
    if (num == "00" || num == "EE") {
        // A pregap (or the program's end mark) ends the entry before it.
        if (first_of_track && c.cur_has_start) {
            playlist_entry* e = rs.side.at(c.cur);
            e->index_end = t;
            if (num == "00" && t > e->index_start) e->play_time = t - e->index_start;
            e->infobits |= LIST_EIB_INDEX;
        }
        return;
    }
    long long n = 0;
    parse_long(num, n, 10);
    if (!c.cur_has_start) {
        c.cur_has_start = true;
        playlist_entry* e = rs.side.at(c.cur);
        e->index_start = t;
        // A start of 0 leaves the entry a plain whole-file one until a further index gives it an
        // end.
        if (t != 0) e->infobits |= EIB_INDEX_ENTRY;
        c.entry_index = static_cast<int>(n);
        return;
    }
    // Matters for a second index within one track. When a further TRACK line came between, the
    // entry is already finished and this does nothing.
    finish(rs, c);
    const std::int32_t prev = c.cur;
    // The stored name is already joined and its FILE line passed the mask, so neither is asked for
    // again.
    const std::int32_t idx = rs.add(c.file_name, false, false);
    if (idx < 0) return;
    c.cur = idx;
    c.cur_finished = false;
    c.entry_is_index = !first_of_track;
    c.entry_track = c.tracks;
    c.entry_index = static_cast<int>(n);
    playlist_entry* e = rs.side.at(idx);
    e->index_start = t;
    e->infobits |= LIST_EIB_INDEX;
    if (playlist_entry* p = rs.side.at(prev)) {
        // An earlier end set by INDEX 00 or INDE is kept: with 00 at 03:00:00 and 01 at 03:02:00
        // the old entry ends at 180000 ms and the new one starts at 182000.
        if (p->index_end == 0 || p->index_end > t) p->index_end = t;
        p->infobits |= LIST_EIB_INDEX;
    }
}

}  // namespace

int read_cue_from(playlist_side& side, const list_read_args& a, text_file* tf) {
    list_reader_state rs(side, a, "Loading list: %4d. (press ESC to stop)");
    const bool was_empty = side.count() == 0;
    side.mode |= LIST_SM_OWN_INFO | LIST_SM_NEEDS_INFO;
    cue_state c;
    std::string line;
    for (;;) {
        const int r = text_read_line(tf, line, TEXT_LINE_MAX);
        // Tested before r < 0, so an over-long line is passed over and does not end the reading.
        if (r == TXT_LINE_TOO_LONG || r == 0) continue;
        if (r < 0 || rs.stop) break;
        std::string_view l = trim(line);
        const std::size_t sp = l.find_first_of(" \t");
        const std::string_view cmd = l.substr(0, sp);
        std::string_view arg =
            sp == std::string_view::npos ? std::string_view{} : trim(l.substr(sp + 1));
        if (ascii_iequal(cmd, "FILE")) {
            // Has to come before the resets below, since it still needs the former file's texts
            // and track count.
            finish(rs, c);
            if (c.file_marks > 1 || c.prev_file_marks > 1) {
                c.disc_performer.clear();
                c.disc_title.clear();
            }
            c.prev_file_marks = c.file_marks;
            c.file_marks = 0;
            c.tracks = 0;
            c.index_in_track = 0;
            c.track_title.clear();
            c.track_performer.clear();
            const std::size_t q1 = arg.find('"'), q2 = arg.rfind('"');
            std::string_view name =
                (q1 != std::string_view::npos && q2 > q1) ? arg.substr(q1 + 1, q2 - q1 - 1) : arg;
            c.file_open = false;
            c.seen_file = true;
            // Until an entry exists no file counts as open, so the lines of a refused file cannot
            // change the entry before it.
            c.cur = -1;
            if (!list_mask_match(a.mask, name)) continue;
            std::string joined;
            if (list_join_name(name, a.list_dir, true, joined) != PATH_OK) continue;
            const std::int32_t idx = rs.add(joined, false, false);
            if (idx < 0) continue;
            c.file_name = side.at(idx)->filename;
            c.file_open = true;
            c.cur = idx;
            c.cur_finished = false;
            c.cur_has_start = false;
            c.entry_track = 0;
            c.entry_is_index = false;
        } else if (ascii_iequal(cmd, "TRACK")) {
            if (!c.file_open) continue;
            // The first TRACK describes the entry FILE just made, so nothing is finished yet.
            // Later ones must write the old texts before they are cleared.
            if (c.tracks > 0) finish(rs, c);
            ++c.tracks;
            ++c.file_marks;
            if (c.tracks == 1) c.entry_track = 1;
            c.track_title.clear();
            c.track_performer.clear();
            c.index_in_track = 0;
        } else if (ascii_iequal(cmd, "PERFORMER") || ascii_iequal(cmd, "TITLE")) {
            if (!rs.tags) continue;
            const bool perf = ascii_iequal(cmd, "PERFORMER");
            std::string text = cue_text(arg, 510);
            // seen_file never returns to false, so these lines become track texts from the first
            // FILE on. A TRACK line discards those standing between it and FILE.
            if (!c.seen_file)
                (perf ? c.disc_performer : c.disc_title) = std::move(text);
            else
                (perf ? c.track_performer : c.track_title) = std::move(text);
        } else if (ascii_iequal(cmd, "INDEX")) {
            index_line(rs, c, arg);
        } else if (ascii_iequal(cmd, "LENGTH")) {
            std::uint32_t t = 0;
            if (c.cur >= 0 && cue_time_parse(arg, t)) rs.set_time(c.cur, t);
        } else if (ascii_iequal(cmd, "KORVEFLAGS")) {
            long long v = 0;
            if (c.cur >= 0 && parse_long(arg, v, 16))
                take_flags(rs, c.cur, static_cast<std::uint32_t>(v));
        } else if (ascii_iequal(cmd, "REM")) {
            if (arg.rfind("KORVINFO", 0) == 0) {
                korvinfo(rs, c, arg.substr(8));
            } else if (arg.rfind("DATE", 0) == 0) {
                c.date = cue_text(arg.substr(4), 127);
            } else if (arg.rfind("GENRE", 0) == 0) {
                c.genre = cue_text(arg.substr(5), 127);
            } else if (arg.rfind("COMMENT", 0) == 0) {
                c.comment = cue_text(arg.substr(7), 127);
            }
        }
    }
    // The last entry has no TRACK or FILE line after it to finish it.
    finish(rs, c);
    if (was_empty)
        side.list_encoding = static_cast<std::uint32_t>(text_ioctl(tf, TXTCMD_GET_READ_ENCODING));
    return 0;
}

}  // namespace detail

int list_read_cue(playlist_side& side, const list_read_args& a) {
    text_file_ptr tf(text_open(nullptr, a.list_name, DOM_READ));
    if (!tf) return LIST_ERR_OPEN;
    return detail::read_cue_from(side, a, tf.get());
}

}  // namespace korvane
