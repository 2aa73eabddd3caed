// Playlist readers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/settings.h"
#include "sched/messages.h"
#include "drive/drive.h"
#include "drive/text_file.h"
#include "playlist/list_formats/list_formats.h"
#include "playlist/list_formats/list_internal.h"

namespace korvane {
namespace detail {

// The share by which the expected rest of a list is rounded up when room is made for it.
constexpr double kReserveSpare = 1.0625;

// "*.*" is taken as everything here without pattern matching, so a name without a dot, such as
// "README", passes too.
bool mask_is_all(std::string_view mask) {
    return mask.empty() || mask == "*.*" || mask == "*.?*" || mask == "*";
}

bool list_mask_match(std::string_view mask, std::string_view name) {
    if (mask_is_all(mask)) return true;
    // Only the file name part is compared; the directories in a list name have no influence.
    return path_mask_match(mask, path_file_name(name));
}

int list_join_name(std::string_view raw, std::string_view list_dir, bool join, std::string& out) {
    // The result is built in a local string and moved to out at the end, so out is empty after any
    // error.
    out.clear();
    if (raw.empty()) return PATH_ERR_BAD;
    std::string name;
    if (path_is_url(raw)) {
        name.assign(raw);  // an address is never joined to the list's directory
    } else {
        if (path_from_file(raw, name) != PATH_OK) return PATH_ERR_TOO_LONG;
        // The test looks at raw because name has already been through path_from_file, which turns
        // '\' into '/'; the two kinds of root could no longer be told apart there.
        if (join && raw[0] == '\\') {
            // Written on Windows: below the root of the list's drive. (A name beginning with
            // '/' is a POSIX path and is taken as it is.)
            const std::string_view root = path_drive_root(list_dir);
            if (root.size() + name.size() > PATH_MAX_LEN) return PATH_ERR_TOO_LONG;
            name.insert(0, root);
        } else if (join && !list_dir.empty()) {
            std::string joined;
            if (path_join(list_dir, name, joined) != PATH_OK) return PATH_ERR_TOO_LONG;
            name = std::move(joined);
        }
    }
    if (!path_fits(name)) return PATH_ERR_TOO_LONG;
    if (has_bits(cfg::UseLFN, LFN_LIST_NAMES) && !path_is_url(name)) {
        std::string full;
        // When the full path cannot be found, the joined name is used as it is; this is no reason
        // to refuse the entry.
        if (drv_full_path(full, name) == PATH_OK) name = std::move(full);
    }
    out = std::move(name);
    return PATH_OK;
}

list_reader_state::list_reader_state(playlist_side& s, const list_read_args& args,
                                     const char* progress)
    : side(s), a(args), progress_format(progress) {
    // Without this option set_text drops every text, so the readers can call it without asking.
    // The arguments are held by reference and must outlive the state.
    tags = has_bits(cfg::LoadID3tag, LT_INFO_LISTS);
    progress_shown = has_bits(cfg::UseLFN, LFN_LIST_NAMES);
}

std::int32_t list_reader_state::add(std::string_view raw, bool join, bool check_mask) {
    if (stop) return -1;
    if (check_mask && !list_mask_match(a.mask, raw)) return -1;
    std::string name;
    if (list_join_name(raw, a.list_dir, join, name) != PATH_OK) return -1;
    // Has to come before side_append, which would otherwise grow the full array by its own rule.
    // Lists without a source skip the estimate.
    if (source && !side.fixed_storage() && side.count() >= side.capacity) reserve_for_rest();
    const std::int32_t idx = side_append(side);
    if (idx < 0) {
        stop = true;
        return -1;
    }
    const int r = side_set_filename(side, idx, name);
    if (r <= 0) {
        // The entry was appended before its name was known to be acceptable, so it is taken out
        // again and no nameless entry stays behind. Only lack of memory ends the whole reading;
        // other refusals cost just this name.
        side_delete_entry(side, idx);
        if (r == PL_ERR_NOMEM) stop = true;
        return -1;
    }
    ++added;
    // Shows the count at entries 1, 33, 65 and so on, not for each one.
    if (progress_shown && (added & 31) == 1)
        show_message(MSG_LINE_1, format_message(progress_format, added));
    return idx;
}

// The entry array would grow now: instead of doubling it (a growth holds the old and the new
// array at once, half again the memory of the list), it is made as large as the part of the
// list read so far says the whole list needs, with a little to spare.
void list_reader_state::reserve_for_rest() {
    const std::int64_t length = text_file_length(source);
    std::int64_t at = text_tell(source);
    // For a list read from a file, the bytes that are buffered but not yet handed out as lines are
    // subtracted, so that at matches the entries counted in added.
    if (source->file) at -= static_cast<std::int64_t>(source->buffer.size() - source->position);
    // Without an entry or a position there is no ratio to work with, and at or past the end there
    // is no rest to estimate.
    if (added <= 0 || at <= 0 || length <= at) return;
    const double per_byte = static_cast<double>(added) / static_cast<double>(at);
    // With 1000 entries from the first 100000 of 1000000 bytes, per_byte is 0.01 and the rest
    // comes to 0.01 * 900000 * 1.0625 = 9562.5 entries.
    const double rest = per_byte * static_cast<double>(length - at) * kReserveSpare;
    // Near the end of the list the estimate gets very small; the floor of one eighth more keeps
    // the array from being enlarged again and again in tiny steps.
    const double floor = side.count() + side.count() / 8.0 + DYNAMIC_GROWTH;
    const double want = std::max(side.count() + rest + DYNAMIC_GROWTH, floor);
    // Limited before the cast, since converting a double beyond the range of int32_t is undefined.
    side_reserve(side, static_cast<std::int32_t>(std::min(want, double{INT32_MAX})));
}

void list_reader_state::set_text(std::int32_t idx, int tag, std::string_view text) {
    // Callers may pass the -1 of a refused entry or an empty text. A tag that already holds text
    // is kept, so the first text given for an entry wins.
    if (!tags || text.empty() || idx < 0) return;
    playlist_entry* e = side.at(idx);
    if (!e || !e->tags[static_cast<std::size_t>(tag)].empty()) return;
    if (side_set_tag(side, idx, tag, text) > 0) {
        if (playlist_entry* e2 = side.at(idx)) e2->infobits |= LIST_EIB_TAGS;
    } else if (side_set_tag(side, idx, tag, text) == PL_ERR_NOMEM) {
        stop = true;
    }
}

void list_reader_state::set_time(std::int32_t idx, std::uint32_t ms) {
    if (playlist_entry* e = side.at(idx)) {
        e->play_time = ms;
        e->infobits |= LIST_EIB_TIME;
    }
}

// Only names of list files: a stream address in a list is a song to play here, even on the
// sides where an address typed by the user counts as a list.
void list_reader_state::mark_list(std::int32_t idx) {
    // The readers call this before they test idx, so it relies on side.at giving null for -1.
    const playlist_entry* e = side.at(idx);
    if (e && list_loader_for(e->filename)) list_mark_playlist_entry(side, idx, e->filename);
}

std::string list_absolute(std::string_view name) {
    std::string n(name);
    // Absolute names, names with a drive and addresses pass unchanged. If the full path cannot be
    // found, the name comes back still relative.
    if (!n.empty() && n[0] != '/' && path_drive_index(n) < 0 && !path_is_url(n)) {
        std::string full;
        if (drv_full_path(full, n) == PATH_OK) n = std::move(full);
    }
    return n;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    // The result is a view into the caller's text; only blanks and tabs are cut, not line ends.
    return s;
}

std::string_view unquote(std::string_view s) {
    s = trim(s);
    const std::size_t a = s.find('"');
    const std::size_t b = s.rfind('"');
    // Takes the text between the first and the last quote, so quotes inside it stay. With a single
    // quote a equals b, and the trimmed text is returned with the quote in it.
    if (a != std::string_view::npos && b != a) return s.substr(a + 1, b - a - 1);
    return s;
}

// Splits "artist - title" (or with `second`, also "artist / title").
void split_artist_title(std::string_view text, std::string_view& artist, std::string_view& title,
                        bool second) {
    // The first separator counts: "A - B - C" gives the artist "A" and the title "B - C". Both
    // separators are three characters long, so len serves for either.
    std::size_t p = text.find(" - ");
    std::size_t len = 3;
    if (p == std::string_view::npos && second) {
        p = text.find(" / ");
    }
    // Text without a separator goes to the artist as a whole, and the title is empty.
    if (p == std::string_view::npos) {
        artist = text;
        title = {};
        return;
    }
    artist = text.substr(0, p);
    title = text.substr(p + len);
    while (!artist.empty() && (artist.front() == ' ' || artist.front() == '-'))
        artist.remove_prefix(1);
    while (!title.empty() && title.front() == ' ') title.remove_prefix(1);
}

bool parse_long(std::string_view s, long long& v, int base = 10) {
    s = trim(s);
    // The limit of 30 characters keeps the copy and its closing zero inside buf. The copy is
    // needed because strtoll wants a terminated string, which a view does not promise. On this
    // return v keeps the caller's value; past it, v takes what strtoll gives, which is 0 when
    // there is no digit.
    if (s.empty() || s.size() > 30) return false;
    char buf[32];
    std::memcpy(buf, s.data(), s.size());
    buf[s.size()] = 0;
    char* end = nullptr;
    v = std::strtoll(buf, &end, base);
    // One digit at the start is enough, and what follows the number is ignored: "245.7" gives 245.
    return end != buf;
}

// True for a line to skip: an over-long line (dropped whole); false ends the reading.
bool next_line(text_file* tf, std::string& line, int& r, std::size_t max) {
    for (;;) {
        r = text_read_line(tf, line, max);
        // Tested before the sign of r, so an over-long line is passed over and does not end the
        // reading. The caller may still get an empty line.
        if (r == TXT_LINE_TOO_LONG) continue;
        return r >= 0;
    }
}

void take_encoding(playlist_side& side, bool was_empty, text_file* tf) {
    if (was_empty)
        side.list_encoding = static_cast<std::uint32_t>(text_ioctl(tf, TXTCMD_GET_READ_ENCODING));
}

void force_utf8_without_mark(text_file* tf) {
    // The code page setting is taken to mean that no mark was found; an encoding recognised by its
    // mark is left alone.
    if (text_ioctl(tf, TXTCMD_GET_READ_ENCODING) == TE_CODEPAGE) {
        int e = TE_UTF8;
        text_ioctl(tf, TXTCMD_SET_READ_ENCODING, &e);
    }
}

}  // namespace detail

using namespace detail;

namespace {

text_file_ptr open_list(const list_read_args& a, std::uint32_t mode) {
    return text_file_ptr(text_open(nullptr, a.list_name, mode));
}

void apply_extinf(list_reader_state& st, std::int32_t idx, std::string_view info) {
    // The -2 stays when nothing stands before the comma. It is neither a length nor the -1 of a
    // stream, so the entry's time is left unset.
    long long secs = -2;
    const std::size_t comma = info.find(',');
    parse_long(info.substr(0, comma == std::string_view::npos ? info.size() : comma), secs);
    if (secs >= 0) {
        // The cap of 4000000 seconds gives 4000000000 ms, which still fits in 32 bits (at most
        // 4294967295).
        st.set_time(idx, static_cast<std::uint32_t>(std::min<long long>(secs, 4000000) * 1000));
    } else if (secs == -1) {
        st.set_time(idx, LIST_STREAM_TIME_MS);
    }
    // Without a comma the line carries only a time.
    if (comma == std::string_view::npos) return;
    std::string_view artist, title;
    split_artist_title(info.substr(comma + 1), artist, title, false);
    st.set_text(idx, TAG_ARTIST, artist);
    st.set_text(idx, TAG_TITLE, title);
}

int read_m3u_from(playlist_side& side, const list_read_args& a, text_file* tf) {
    list_reader_state st(side, a, "Loading list: %4d. (press ESC to stop)");
    st.source = tf;
    // Noted before any entry is added, because take_encoding runs after the loop, when the count
    // no longer tells.
    const bool was_empty = side.count() == 0;
    // Has to come before the first line is read, so that all lines are decoded the same way.
    if (path_has_extension(a.list_name, "m3u8")) force_utf8_without_mark(tf);
    // Both bits are decided anew by this list: the first by its header line, the second by entries
    // without a time.
    side.mode &= ~(LIST_SM_OWN_INFO | LIST_SM_NEEDS_INFO);
    std::string line, pending;
    bool have_pending = false, first = true;
    int r = 0;
    for (;;) {
        r = text_read_line(tf, line, TEXT_LINE_MAX);
        if (r == TXT_LINE_TOO_LONG) {
            // The lost line may have been the name that the pending info belongs to; kept, the
            // info would go to the next song.
            have_pending = false;
            continue;
        }
        if (r < 0 || st.stop) break;
        if (r == 0) continue;
        if (first) {
            // Only the first line that is neither empty nor over-long can be the header. A later
            // "#EXTM3U" falls under the comment rule below.
            first = false;
            if (line.rfind("#EXTM3U", 0) == 0) {
                side.mode |= LIST_SM_OWN_INFO;
                continue;
            }
        }
        if (line.rfind("#EXTINF:", 0) == 0) {
            // The info waits for the next name line. If a second "#EXTINF:" comes before it, the
            // later one replaces the earlier.
            pending = line.substr(8);
            have_pending = true;
            continue;
        }
        if (line[0] == '#') {
            have_pending = false;
            continue;
        }
        const std::int32_t idx = st.add(line, true, true);
        // Runs before the info is applied, so a list entry whose title is already filled with its
        // type label keeps it.
        st.mark_list(idx);
        if (idx >= 0 && have_pending) apply_extinf(st, idx, pending);
        // In an extended list, one entry without a time is enough to mark the side as needing more
        // information.
        if (idx >= 0 && (side.mode & LIST_SM_OWN_INFO) && !(side.at(idx)->infobits & LIST_EIB_TIME))
            side.mode |= LIST_SM_NEEDS_INFO;
        // Info serves one name line, even when that name was refused.
        have_pending = false;
    }
    take_encoding(side, was_empty, tf);
    return 0;
}

int read_pls_from(playlist_side& side, const list_read_args& a, text_file* tf) {
    list_reader_state st(side, a, "Loading list: %4d. (press ESC to stop)");
    st.source = tf;
    const bool was_empty = side.count() == 0;
    side.mode |= LIST_SM_OWN_INFO;
    std::string line;
    int r = 0;
    std::int32_t cur = -1;
    bool refused = false;
    while (next_line(tf, line, r, TEXT_LINE_MAX) && !st.stop) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string_view key = trim(std::string_view(line).substr(0, eq));
        const std::string_view value = trim(std::string_view(line).substr(eq + 1));
        if (key.rfind("File", 0) == 0) {
            // The previous entry can be judged only now, since its Length line may come at any
            // point before the next File line.
            if (cur >= 0 && !(side.at(cur)->infobits & LIST_EIB_TIME))
                side.mode |= LIST_SM_NEEDS_INFO;
            cur = st.add(value, true, true);
            st.mark_list(cur);
            // Title and Length lines are not matched by number but belong to the last File line.
            // After a refused name they must be skipped, or they would describe the wrong song.
            refused = cur < 0;
        } else if (refused || cur < 0) {
            continue;
        } else if (key.rfind("Title", 0) == 0) {
            const playlist_entry* e = side.at(cur);
            // Texts that are already there stay, including the label that mark_list gives to an
            // entry naming a list.
            if (!e->tags[TAG_TITLE].empty() || !e->tags[TAG_ARTIST].empty()) continue;
            std::string_view artist, title;
            split_artist_title(value, artist, title, true);
            st.set_text(cur, TAG_ARTIST, artist);
            st.set_text(cur, TAG_TITLE, title);
        } else if (key.rfind("Length", 0) == 0) {
            long long secs = -1;
            // A negative length, as streams have, sets no time, so the entry counts as one that
            // needs information.
            if (parse_long(value, secs) && secs >= 0)
                st.set_time(cur,
                            static_cast<std::uint32_t>(std::min<long long>(secs, 4000000) * 1000));
        }
    }
    // No File line follows the last entry, so its time is checked here.
    if (cur >= 0 && !(side.at(cur)->infobits & LIST_EIB_TIME)) side.mode |= LIST_SM_NEEDS_INFO;
    take_encoding(side, was_empty, tf);
    return 0;
}

// Splits an MXU line into name, artist, title and time word. The separators are searched
// from the right, so a '|' inside the name stays part of it.
bool split_mxu(std::string_view line, std::string_view sep1, std::string_view sep2,
               std::string_view sep3, std::string_view f[4]) {
    // For "a|b.mp3|Art|Title|800000F5" the separators are found at 17, 11 and 7, and the name
    // comes out as "a|b.mp3".
    const std::size_t p3 = line.rfind(sep3);
    // Position 0 is refused as well, since p3 - 1 would wrap round and the next search would start
    // from the end of the line.
    if (p3 == std::string_view::npos || p3 == 0) return false;
    const std::size_t p2 = line.rfind(sep2, p3 - 1);
    if (p2 == std::string_view::npos || p2 == 0) return false;
    const std::size_t p1 = line.rfind(sep1, p2 - 1);
    // Makes sure that the first separator ends before the second begins; otherwise the length of
    // f[1] below would wrap to a huge value.
    if (p1 == std::string_view::npos || p1 + sep1.size() > p2) return false;
    f[0] = line.substr(0, p1);
    f[1] = line.substr(p1 + sep1.size(), p2 - p1 - sep1.size());
    f[2] = line.substr(p2 + sep2.size(), p3 - p2 - sep2.size());
    f[3] = line.substr(p3 + sep3.size());
    // Artist and title may be empty, but a line without a name or a last field is no MXU line.
    return !f[0].empty() && !f[3].empty();
}

constexpr std::string_view DEG = "\xC2\xB0", PLUSMINUS = "\xC2\xB1", SQUARE = "\xC2\xB2";

int read_mxu_from(playlist_side& side, const list_read_args& a, text_file* tf) {
    list_reader_state st(side, a, "Loading list %4d (press ESC to stop)");
    st.source = tf;
    const bool was_empty = side.count() == 0;
    side.mode |= LIST_SM_OWN_INFO;
    std::string line;
    int r = 0;
    while (next_line(tf, line, r, TEXT_LINE_MAX) && !st.stop) {
        if (line.empty() || line[0] == '#') continue;
        std::string_view f[4];
        int form = 0;
        if (split_mxu(line, "|", "|", "|", f))
            form = 1;
        else if (split_mxu(line, DEG, PLUSMINUS, SQUARE, f))
            form = 2;
        else if (split_mxu(line, DEG, ":", PLUSMINUS, f))
            form = 3;
        if (!form) continue;
        // Unlike the M3U and PLS readers, this one does not join names to the list's directory;
        // they are taken as they are written.
        const std::int32_t idx = st.add(f[0], false, true);
        if (idx < 0) continue;
        st.set_text(idx, TAG_ARTIST, f[1]);
        st.set_text(idx, TAG_TITLE, f[2]);
        if (form == 3) {
            side.at(idx)->infobits |= LIST_EIB_TIME;
            continue;
        }
        long long w = 0;
        parse_long(f[3], w, 16);
        const auto word = static_cast<std::uint32_t>(w);
        // 800000F5 has the top bit set and gives 0xF5 = 245 seconds, stored as 245000 ms. Without
        // that bit no time is known, and the entry is checked for being a list, where an address
        // can count as one too, unlike with mark_list.
        if (word & LIST_TIME_KNOWN)
            st.set_time(idx, (word & LIST_TIME_SECONDS) * 1000);
        else
            list_mark_playlist_entry(side, idx, side.at(idx)->filename);
    }
    take_encoding(side, was_empty, tf);
    return 0;
}

// ---- FPL ----------------------------------------------------------------------------------

int read_fpl_bytes(playlist_side& side, const list_read_args& a, std::string_view data) {
    // The length field ends at byte 20, so shorter data cannot be read and is reported like a file
    // that did not open.
    if (data.size() < 20) return LIST_ERR_OPEN;
    list_reader_state st(side, a, "Loading list %4d (press ESC to stop)");
    const auto* u = reinterpret_cast<const unsigned char*>(data.data());
    // The length is stored low byte first: 10 27 00 00 is 0x2710 = 10000. The top byte is widened
    // before its shift because 128 or more shifted by 24 would not fit an int.
    const std::uint64_t text_len =
        u[16] | (u[17] << 8) | (u[18] << 16) | (std::uint64_t{u[19]} << 24);
    std::size_t pos = 20;
    std::uint64_t used = 0;
    // The file's end bounds the walk whatever the length field says.
    while (used < text_len && pos < data.size() && !st.stop) {
        const void* z = std::memchr(data.data() + pos, 0, data.size() - pos);
        // A last string without its zero byte runs to the end of the data.
        const std::size_t end =
            z ? static_cast<std::size_t>(static_cast<const char*>(z) - data.data()) : data.size();
        const std::string_view s = data.substr(pos, end - pos);
        // Counts the closing zero as well. Both counters move on before any string is skipped, so
        // the walk goes forward on every pass.
        used += s.size() + 1;
        pos = end + 1;
        if (s.size() > TEXT_LINE_MAX) continue;
        if (s.rfind("file://", 0) == 0)
            st.mark_list(st.add(s.substr(7), true, true));
        else if (s.rfind("http://", 0) == 0)
            st.mark_list(st.add(s, true, true));
    }
    return 0;
}

}  // namespace

int list_read_m3u(playlist_side& side, const list_read_args& a) {
    text_file_ptr tf = open_list(a, DOM_READ | DOM_TEXT_NUL_LINES);
    if (!tf) return LIST_ERR_OPEN;
    return read_m3u_from(side, a, tf.get());
}

int list_read_pls(playlist_side& side, const list_read_args& a) {
    text_file_ptr tf = open_list(a, DOM_READ);
    if (!tf) return LIST_ERR_OPEN;
    return read_pls_from(side, a, tf.get());
}

int list_read_mxu(playlist_side& side, const list_read_args& a) {
    text_file_ptr tf = open_list(a, DOM_READ);
    if (!tf) return LIST_ERR_OPEN;
    return read_mxu_from(side, a, tf.get());
}

int list_read_asx(playlist_side& side, const list_read_args& a) {
    text_file_ptr tf = open_list(a, DOM_READ | DOM_TEXT_NUL_LINES);
    if (!tf) return LIST_ERR_OPEN;
    return read_xml_from(side, a, tf.get(), true);
}

int list_read_xspf(playlist_side& side, const list_read_args& a) {
    text_file_ptr tf = open_list(a, DOM_READ | DOM_TEXT_NUL_LINES);
    if (!tf) return LIST_ERR_OPEN;
    return read_xml_from(side, a, tf.get(), false);
}

int list_read_fpl(playlist_side& side, const list_read_args& a) {
    int err = 0;
    // Opened as binary, because the offsets and zero bytes that read_fpl_bytes works with must
    // arrive unchanged.
    drive_file* f = drv_file_open(nullptr, a.list_name, DOM_READ | DOM_BINARY, &err);
    if (!f) return LIST_ERR_OPEN;
    std::string data;
    char buf[65536];
    constexpr std::size_t LIMIT = 256u << 20;
    for (;;) {
        const std::int32_t n = drv_file_read(f, buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        // Beyond 256 MiB the reading stops, and the part already read is still walked.
        if (data.size() > LIMIT) break;
    }
    drv_file_close(f);
    return read_fpl_bytes(side, a, data);
}

int list_read_memory(playlist_side& side, const list_read_args& a, std::string_view data) {
    const std::string_view ext = path_extension(a.list_name);
    // Handled before a text file is made of the data, since this format is bytes and not lines.
    if (ascii_iequal(ext, "fpl")) return read_fpl_bytes(side, a, data);
    // These extensions get the same line mode that their file readers pass to open_list.
    text_file_ptr tf(text_open_memory(data, ascii_iequal(ext, "m3u") || ascii_iequal(ext, "m3u8") ||
                                                    ascii_iequal(ext, "asx") ||
                                                    ascii_iequal(ext, "xspf")
                                                ? std::uint32_t{DOM_TEXT_NUL_LINES}
                                                : 0u));
    if (!tf) return LIST_ERR_OPEN;
    if (ascii_iequal(ext, "pls")) return read_pls_from(side, a, tf.get());
    if (ascii_iequal(ext, "mxu")) return read_mxu_from(side, a, tf.get());
    if (ascii_iequal(ext, "cue")) return detail::read_cue_from(side, a, tf.get());
    if (ascii_iequal(ext, "asx")) return read_xml_from(side, a, tf.get(), true);
    if (ascii_iequal(ext, "xspf")) return read_xml_from(side, a, tf.get(), false);
    // An unknown extension is read as M3U, as list_load does for files.
    return read_m3u_from(side, a, tf.get());
}

}  // namespace korvane
