// The extended info list of option `is` (control word `ist`).
#include <cstdio>

#include "config/settings.h"
#include "playlist/list_formats/list_internal.h"
#include "playlist/playlist_internal.h"
#include "sched/exit_table.h"
#include "sched/messages.h"

namespace korvane {
namespace {

// Builds the extended info list: a line of text for each entry of the list side from first_song
// on, with columns picked by a bit mask from cfg::InfoListCntrl. list_write_report opens the
// output, walks the side, loads an entry's information, takes bitrate, bits and size from the
// core's info_file hook if it is set, and hands everything to list_report_line. That function only
// makes a string from its arguments, so numbering and group heads stay with the caller. The bits
// of this enum are the mask both of them test.
enum report_bits : std::uint32_t {
    RPT_GROUP = 0x01,
    RPT_NAME_COLUMN = 0x02,
    RPT_FIXED = 0x04,
    RPT_TIME = 0x08,
    RPT_BITRATE = 0x10,
    RPT_SIZE = 0x20,
    RPT_WHOLE_NAME = 0x40,
};
constexpr std::uint32_t RPT_NUMBERS = RPT_TIME | RPT_BITRATE | RPT_SIZE;
// The name column alone, without numbers, makes a line of its own form.
constexpr std::uint32_t kColumnBits = RPT_NAME_COLUMN | RPT_NUMBERS;

// Columns count characters, not bytes (the list is UTF-8): cut to `width`, padded when `pad`.
std::string column(std::string_view s, std::size_t width, bool pad) {
    std::string out;
    std::size_t chars = 0, i = 0;
    while (i < s.size() && chars < width) {
        // The lead byte gives the length of the sequence, tested from the highest range down: 0xC3
        // falls through to 2, 0xE2 to 3. ASCII and a stray continuation byte count as one
        // character of one byte.
        std::size_t n = 1;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0xF0)
            n = 4;
        else if (c >= 0xE0)
            n = 3;
        else if (c >= 0xC0)
            n = 2;
        // A sequence cut short by the end of the string is dropped, not copied in part.
        if (i + n > s.size()) break;
        out.append(s.substr(i, n));
        i += n;
        ++chars;
    }
    if (pad)
        while (chars++ < width) out.push_back(' ');
    return out;
}

std::string dir_part(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string_view::npos) return {};
    // A file directly under the root keeps the slash as its directory: "/a.mp3" gives "/",
    // "/x/a.mp3" gives "/x".
    return std::string(name.substr(0, slash == 0 ? 1 : slash));
}

}  // namespace

std::string list_report_line(const playlist_entry& e, std::uint32_t cw, int number,
                             std::uint32_t bitrate_kbps, std::uint32_t bits, std::int64_t size,
                             bool has_length) {
    std::string l;
    const bool numbers = (cw & RPT_NUMBERS) != 0;
    if (cw & RPT_NAME_COLUMN) {
        l = column(
            (cw & RPT_WHOLE_NAME) ? std::string_view(e.filename) : path_file_name(e.filename), 12,
            true);
        l.push_back(' ');
    } else {
        l = format_message("%2d. ", number);
    }
    const std::string artist = e.tags[TAG_ARTIST].str();
    const std::string title = e.tags[TAG_TITLE].str();
    // RPT_FIXED wins over the numbers: it cuts and pads to `fixed`. With numbers but no fixed
    // columns the text is only cut at `wide`; with neither it stays whole.
    const auto text = [&](const std::string& s, std::size_t fixed, std::size_t wide) {
        if (cw & RPT_FIXED) return column(s, fixed, true);
        if (numbers) return column(s, wide, false);
        return s;
    };
    if (!artist.empty() || !title.empty()) {
        l += text(artist, 19, 30);
        // Before numbers the ':' is written even when artist or title is empty. With RPT_FIXED
        // this part is 19 + 1 + 28 = 48 characters and a space, as wide as the untagged form
        // below.
        if (numbers) {
            l.push_back(':');
            l.append(text(title, 28, 64));
            l.push_back(' ');
        } else if (!title.empty()) {
            l.append(" : ", 3);
            l.append(text(title, 28, 64));
        }
    } else if ((cw & kColumnBits) != RPT_NAME_COLUMN) {
        // Without tags the file name stands in for them. If the name column already shows a name,
        // 48 blanks take its place and keep the numbers aligned.
        l += column((cw & RPT_NAME_COLUMN) ? std::string_view{} : path_file_name(e.filename), 48,
                    true);
        if (numbers) l += ' ';
    }
    // Bitrate and size hang on this test as well: an entry of unknown length gets none of the
    // three numbers.
    if ((e.infobits & LIST_EIB_TIME) || has_length) {
        std::uint32_t ms = e.play_time;
        // A part of an indexed file shows its own length: from 60000 to 90000 ms is 0:30, whatever
        // the play time of the file.
        if ((e.infobits & EIB_INDEX_ENTRY) && e.index_end > e.index_start)
            ms = e.index_end - e.index_start;
        if (cw & RPT_TIME) {
            // Rounded to the nearest second: 61500 ms becomes 62 s and prints as 1:02.
            const std::uint32_t s = (ms + 500) / 1000;
            l += format_message("%u:%2.2u", s / 60, s % 60);
        }
        if (cw & RPT_BITRATE)
            l += format_message("%s%3u", (cw & RPT_TIME) ? "-" : "",
                                bitrate_kbps ? bitrate_kbps : bits);
        if (cw & RPT_SIZE)
            l += format_message("%s%1.1fMB", (cw & (RPT_TIME | RPT_BITRATE)) ? "-" : "",
                                static_cast<double>(size) / 1048576.0);
    }
    return l;
}

int list_write_report(playlist_state& ps) {
    playlist_side* side = ps.list_side;
    if (!side) return 0;
    const std::string name =
        cfg::ExtInfoListName.empty() ? std::string("!FILESS") : cfg::ExtInfoListName;
    text_file_ptr tf(text_open(nullptr, name, DOM_WRITE | DOM_CREATE | DOM_TRUNCATE));
    if (!tf) return 0;
    tf->write_encoding = TE_UTF8;
    std::fputs("Extended playlist save ...\n", stdout);
    const auto cw = static_cast<std::uint32_t>(get(cfg::InfoListCntrl));
    std::string group;
    bool first = true;
    int number = 1;
    for (std::int32_t i = std::max(side->first_song, 0); i < side->count(); ++i) {
        if (side->at(i)->filetype == 0) side->at(i)->filetype = 1;
        detail::load_entry_info(*side, i);
        const playlist_entry& e = *side->at(i);
        if (cw & RPT_GROUP) {
            const std::string d = dir_part(e.filename);
            // `first` is needed because a name without a directory gives an empty string, equal to
            // the initial `group`, and would get no head. Only neighbours are compared, so a
            // directory that returns later gets a second head.
            if (first || !ascii_iequal(d, group)) {
                group = d;
                std::string head("***** ");
                head.append(column(d, 62, false));
                head.append(" **********");
                text_write_line(tf.get(), head);
                number = 1;
            }
        }
        first = false;
        std::uint32_t kbps = 0, bits = 0;
        std::int64_t size = static_cast<std::int64_t>(e.file_size);
        bool has_length = false;
        if (const auto facts = ps.core.info_file ? ps.core.info_file() : std::nullopt) {
            kbps = facts->bitrate_kbps;
            bits = facts->bits;
            if (facts->file_size > 0) size = facts->file_size;
            has_length = facts->has_length;
        }
        text_write_line(tf.get(), list_report_line(e, cw, number, kbps, bits, size, has_length));
        // The number is printed only when there is no name column, so only then does it count.
        if (!(cw & RPT_NAME_COLUMN)) ++number;
    }
    text_close(tf.release());
    return EXIT_DONE;
}

}  // namespace korvane
