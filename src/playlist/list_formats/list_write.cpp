// Playlist writers and the saves built on them.
#include <cstdio>

#include "config/config_files.h"
#include "config/settings.h"
#include "drive/text_file.h"
#include "playlist/list_formats/list_internal.h"
#include "sched/messages.h"

namespace korvane {
namespace {

// At most n bytes, never cutting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view s, std::size_t n) {
    // This return also keeps s[n] below in range. The loop moves the cut back while the first byte
    // left out is a continuation byte: "aé" is three bytes, and cut at 2 it gives "a".
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

std::string replaced(std::string_view s, char from, char to) {
    std::string r(s);
    for (char& c : r)
        if (c == from) c = to;
    return r;
}

// A play time of 0 counts as known only when the information bits say the time was set.
bool time_known(const playlist_entry& e) {
    return e.play_time != 0 || (e.infobits & LIST_EIB_TIME) != 0;
}

// Keeps the first write error: after it, line() does nothing and the loops of the writers stop.
// The writers report no error themselves; list_save reads `failed` once they return. The file is
// not owned here.
struct writer {
    text_file* tf;
    bool failed = false;
    void line(std::string_view l) {
        if (failed) return;
        if (text_write_line(tf, l) < 0) failed = true;
    }
};

std::string absolute(std::string_view name) {
    return detail::list_absolute(name);
}

// Writes both M3U forms; `ext` adds the header and the #EXTINF lines. The list starts at
// first_song, and entries without a name are passed over.
void write_m3u(writer& w, const playlist_side& side, std::string_view dir, std::uint32_t opts,
               bool ext) {
    if (ext) w.line("#EXTM3U");
    for (std::int32_t i = std::max(side.first_song, 0); i < side.count() && !w.failed; ++i) {
        const playlist_entry& e = side.entries[static_cast<std::size_t>(i)];
        if (e.filename.empty()) continue;
        // Without a list directory the names go out bare, with no #EXTINF line even in the
        // extended form.
        if (dir.empty()) {
            w.line(e.filename);
            continue;
        }
        const std::string_view artist = e.tags[TAG_ARTIST];
        const std::string_view title = e.tags[TAG_TITLE];
        if (ext && (time_known(e) || !artist.empty() || !title.empty())) {
            // A tagged entry of unknown length gets -2 and a stream -1, so neither looks like a
            // real length. Others are rounded to the nearest second: 2500 ms gives 3.
            const long secs = !time_known(e)                       ? -2
                              : e.play_time == LIST_STREAM_TIME_MS ? -1
                                                                   : (e.play_time + 500L) / 1000;
            std::string l = format_message("#EXTINF:%ld,", secs);
            l += cut_utf8(artist, 400);
            if (!artist.empty() && !title.empty()) l += " - ";
            l += cut_utf8(title, 400);
            w.line(l);
        }
        w.line(list_relative_name(e.filename, dir, opts));
    }
}

void write_mxu(writer& w, const playlist_side& side) {
    for (std::int32_t i = std::max(side.first_song, 0); i < side.count() && !w.failed; ++i) {
        const playlist_entry& e = side.entries[static_cast<std::size_t>(i)];
        if (e.filename.empty()) continue;
        // The flag tells a known length of 0 from an unknown one, which leaves the whole word 0.
        // The rest holds rounded seconds: 215499 ms is stored as 215.
        const std::uint32_t word =
            time_known(e) ? LIST_TIME_KNOWN | (((e.play_time + 500u) / 1000u) & LIST_TIME_SECONDS)
                          : 0u;
        // The whole name: a '|' inside it stays (the reader splits from the right).
        std::string l = e.filename.str();
        l += '|';
        // As the reader splits from the right, a '|' in artist or title would shift the fields, so
        // it becomes ','.
        l += replaced(cut_utf8(e.tags[TAG_ARTIST], 220), '|', ',');
        l += '|';
        l += replaced(cut_utf8(e.tags[TAG_TITLE], 220), '|', ',');
        l += format_message("|%8.8X", word);
        w.line(l);
    }
}

// Writes two forms. The plain one has a file kind on FILE and numbered TRACK lines; the `ext` one
// leaves both out and may add the stored flags. Returns 0, or LIST_SAVED_WITH_INDE when at least
// one end index had to be written.
int write_cue(writer& w, const playlist_side& side, std::string_view dir, std::uint32_t opts,
              bool ext) {
    int result = 0;
    int track = 0;
    std::string last_file;
    const bool store_flags = get(cfg::PlayRandom) == 1 || side.skips_excluded();
    const std::int32_t first = std::max(side.first_song, 0);
    for (std::int32_t i = first; i < side.count() && !w.failed; ++i) {
        const playlist_entry& e = side.entries[static_cast<std::size_t>(i)];
        if (e.filename.empty()) continue;
        const bool index_entry = (e.infobits & EIB_INDEX_ENTRY) != 0;
        // Parts of one file that follow each other share a FILE line. An entry that is not an
        // index entry gets its own, even when it repeats the file before it.
        if (!(index_entry && e.filename == last_file)) {
            const std::string rel = list_relative_name(e.filename, dir, opts);
            if (ext)
                w.line(format_message("FILE \"%s\"", rel.c_str()));
            else
                w.line(format_message("FILE \"%s\" %s", rel.c_str(),
                                      path_has_extension(e.filename, "wav") ? "WAVE" : "MP3"));
            last_file = e.filename;
        }
        const char* ind = ext ? "  " : "    ";
        // Track numbers stay at two digits: the entries after the 99th all carry 99.
        if (!ext) w.line(format_message("  TRACK %2.2d AUDIO", std::min(++track, 99)));
        // A double quote inside the text would end the quoted string early, so it turns into a
        // single one.
        if (!e.tags[TAG_ARTIST].empty())
            w.line(format_message("%sPERFORMER \"%s\"", ind,
                                  replaced(cut_utf8(e.tags[TAG_ARTIST], 200), '"', '\'').c_str()));
        if (!e.tags[TAG_TITLE].empty())
            w.line(format_message("%sTITLE \"%s\"", ind,
                                  replaced(cut_utf8(e.tags[TAG_TITLE], 200), '"', '\'').c_str()));
        // The first part of an indexed file needs its INDEX too, or the reader would give the
        // next part's start to it.
        const playlist_entry* following = side.at(i + 1);
        const bool starts_parts = following && (following->infobits & EIB_INDEX_ENTRY) &&
                                  following->filename == e.filename;
        if (!ext || index_entry || starts_parts)
            w.line(format_message("%sINDEX 01 %s", ind, cue_time_format(e.index_start).c_str()));
        std::string info;
        const std::uint32_t d = e.file_date;
        // The date is packed as year since 1980, month, day, hour and minute from the top bits
        // down; month 0 means no date. 0x586573C0 gives FIDA=202403051430. The low five bits are
        // not written.
        if ((d >> 21) & 15)
            info += format_message("FIDA=%4.4u%2.2u%2.2u%2.2u%2.2u;", 1980 + (d >> 25),
                                   (d >> 21) & 15, (d >> 16) & 31, (d >> 11) & 31, (d >> 5) & 63);
        if (e.file_size)
            info += format_message("FISI=%llu;", static_cast<unsigned long long>(e.file_size));
        if (time_known(e)) info += format_message("LNMS=%u;", e.play_time);
        if (index_entry) {
            if (e.index_start) info += format_message("INDB=%u;", e.index_start);
            const playlist_entry* next = side.at(i + 1);
            const bool next_same =
                next && (next->infobits & EIB_INDEX_ENTRY) && next->filename == e.filename;
            // An end is written only when it can't be told from the play time or from the start of
            // the next part. A part ending at 90000 needs no INDE if the next part of the same
            // file starts at 90000, but does if that starts at 95000.
            if (e.index_end && e.index_end != e.play_time &&
                !(next_same && next->index_start == e.index_end)) {
                info += format_message("INDE=%u;", e.index_end);
                result = LIST_SAVED_WITH_INDE;
            }
        }
        if (ext && store_flags) info += format_message("PEIF=%8.8X;", e.infobits & LIST_EIB_STORED);
        if (!info.empty()) {
            // Each item ends with ';', so the last one is taken off here.
            info.pop_back();
            w.line(std::string(ind) + "REM KORVINFO " + info);
        }
    }
    return result;
}

}  // namespace

std::string list_relative_name(std::string_view name, std::string_view list_dir,
                               std::uint32_t options) {
    // Also covers a name whose list has no known directory: it is written as it stands.
    if ((options & LSO_FULL_PATHS) || path_is_url(name) || list_dir.empty())
        return std::string(name);
    std::string_view dir = list_dir;
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    // Only a whole directory component is stripped: "/a/bc" is not below "/a/b".
    if (name.size() > dir.size() && name.compare(0, dir.size(), dir) == 0) {
        // Only the root still ends with '/' here, and that slash is part of the prefix: "/a.mp3"
        // below "/" gives "a.mp3". For other directories the separator is skipped too:
        // "/m/x/a.mp3" below "/m" gives "x/a.mp3".
        if (dir.back() == '/') return std::string(name.substr(dir.size()));
        if (name[dir.size()] == '/') return std::string(name.substr(dir.size() + 1));
    }
    return std::string(name);
}

// The extension is matched without regard to case, and M3U names always give the extended form.
// LST_BY_EXTENSION is the answer for an unknown extension, and list_save then refuses it.
std::uint32_t list_type_from_name(std::string_view name) {
    const std::string_view ext = path_extension(name);
    if (ascii_iequal(ext, "m3u") || ascii_iequal(ext, "m3u8")) return LST_M3U_EXT;
    if (ascii_iequal(ext, "mxu")) return LST_MXU;
    if (ascii_iequal(ext, "cue")) return LST_CUE;
    return LST_BY_EXTENSION;
}

const char* list_default_name(std::uint32_t t) {
    switch (t) {
        case LST_MXU:
            return "KORVANE.MXU";
        case LST_CUE:
            return "KORVANE.CUE";
        default:
            return "KORVANE.M3U";
    }
}

const char* list_type_extension(std::uint32_t t) {
    switch (t) {
        case LST_MXU:
            return ".MXU";
        case LST_CUE:
            return ".CUE";
        case LST_M3U:
        case LST_M3U_EXT:
            return ".M3U";
        default:
            return "";
    }
}

// The core of all saves here. Type and side are checked before the file is opened, because opening
// truncates an existing list. `extended` matters for LST_CUE alone. Returns a LIST_ERR_ code, 0,
// or LIST_SAVED_WITH_INDE from write_cue.
int list_save(playlist_side* side, std::string_view file_name, std::uint32_t type, bool extended) {
    if (!side) return LIST_ERR_NO_SIDE;
    if (type == LST_BY_EXTENSION) type = list_type_from_name(file_name);
    if (type != LST_M3U && type != LST_M3U_EXT && type != LST_MXU && type != LST_CUE)
        return LIST_ERR_BAD_TYPE;
    const std::string name = absolute(file_name);
    std::string dir;
    // An empty directory makes the writers keep whole names.
    if (path_parent(name, dir) != PATH_OK) dir.clear();
    const std::uint32_t opts = list_save_options();
    text_file_ptr tf(text_open(side->drive, name, DOM_WRITE | DOM_CREATE | DOM_TRUNCATE));
    // If the side's drive can't create the file, the open is tried again without a drive.
    if (!tf) tf.reset(text_open(nullptr, name, DOM_WRITE | DOM_CREATE | DOM_TRUNCATE));
    if (!tf) return LIST_ERR_CREATE;
    int enc = TE_UTF8;
    if (opts & LSO_UNICODE_MARK) {
        // The side's encoding is held between TE_UTF8 and TE_UTF16BE; a value outside that range
        // gives UTF-8. The mark has to go out before the first line.
        enc = std::max<int>(static_cast<int>(side->list_encoding), TE_UTF8);
        if (enc > TE_UTF16BE) enc = TE_UTF8;
        if (text_ioctl(tf.get(), TXTCMD_WRITE_BOM, &enc) < 0) {
            tf.reset();
            return LIST_ERR_WRITE;
        }
    } else {
        // UTF-8 without a mark: players read a mark as part of the first name.
        tf->write_encoding = TE_UTF8;
    }
    writer w{tf.get()};
    int result = 0;
    switch (type) {
        case LST_M3U:
            write_m3u(w, *side, dir, opts, false);
            break;
        case LST_M3U_EXT:
            write_m3u(w, *side, dir, opts, true);
            break;
        case LST_MXU:
            write_mxu(w, *side);
            break;
        case LST_CUE:
            result = write_cue(w, *side, dir, opts, extended);
            break;
        default:
            break;
    }
    if (w.failed) tf->write_failed = true;
    // A close that fails counts as a write error even when every line was accepted. release()
    // gives up the pointer first, so the file is not closed twice.
    const int c = text_close(tf.release());
    if (c != 0 || w.failed) return LIST_ERR_WRITE;
    return result;
}

// `name` is changed in place, so the caller sees the name really used. A save type already set on
// the side wins over the extension typed.
int list_save_checked(playlist_side& side, std::string& name) {
    std::uint32_t type = side.save_type;
    if (type != 0) {
        const std::string_view ext = path_extension(name);
        // The extra 1 is the dot: "rock.cue" saved as LST_M3U is cut to "rock" and becomes
        // "rock.M3U".
        if (!ext.empty()) name.resize(name.size() - ext.size() - 1);
        name += list_type_extension(type);
    } else {
        type = list_type_from_name(name);
        // The type found is kept on the side, so later saves use it whatever extension they are
        // given.
        if (type != 0) side.save_type = type;
    }
    if (type == 0) {
        const std::string_view ext = path_extension(name);
        std::string text = format_message("Invalid savelist filetype \"%s\" at\n",
                                          ext.empty() ? "n/a" : std::string(ext).c_str());
        text += name;
        text += "\n(use M3U,MXU,CUE file extensions)";
        show_message(MSG_TIMED, text, 1200);
        return LIST_ERR_BAD_TYPE;
    }
    show_message(MSG_LINE_1, "Saving playlist to \n" + name, 1000);
    const int r = list_save(&side, name, type, false);
    if (r < 0) {
        show_message(MSG_TIMED, "Couldn't save playlist to\n" + name, 1000);
        return r;
    }
    show_message(MSG_TIMED, "Playlist is saved to \n" + name, 1000);
    // Must come before list_name is set below, or the test would be true each time. The marks go
    // only when the list was saved over its own file; a copy under another name leaves them.
    if (side.list_name == name) side.state &= ~SS_UNSAVED_MARKS;
    side.state &= ~SS_SAVED_TAB;
    side.list_name = name;
    if (r == LIST_SAVED_WITH_INDE && !has_bits(cfg::PlayListCntrl, PLC_NO_INDE_WARNING))
        show_message(
            MSG_TIMED,
            "Warning!\n The saved CUE contains non standard end-of-index (INDE) setting!\n" + name,
            1000);
    return r;
}

std::string list_tab_cue_name(int panel, int tab) {
    char buf[32];
    // The remainders keep the name at one digit for the panel and three for the tab: panel 1, tab
    // 12 gives KORV1012.CUE.
    std::snprintf(buf, sizeof buf, "KORV%1.1d%3.3d.CUE", panel % 10, tab % 1000);
    return config_file_path(buf);
}

int list_save_tab_cue(playlist_side& side) {
    const std::string file = list_tab_cue_name(side.panel, side.tab);
    const bool browser = (side.mode & SM_DIRECTORY) != 0;
    // A browser with no sublist open has no list to keep, so a file left from an earlier save is
    // removed.
    if (browser && (side.state & SS_SUBLIST_OPEN) == 0) {
        drv_unlink(nullptr, file);
        return LIST_ERR_NO_SIDE;
    }
    // list_save takes its options from a shared setting. It is changed for this one save and put
    // back before the result is tested, so a failed save restores it too.
    const std::uint32_t saved = list_save_options();
    list_set_save_options(3);
    const int r = list_save(&side, file, LST_CUE, true);
    list_set_save_options(saved);
    if (r < 0) return r;
    // Set only after a successful save, so the state bit and the file name go together.
    side.state |= SS_SAVED_TAB;
    side.saved_tab_file = file;
    return 0;
}

// Proposes, in this order, the file name of the loaded list, the name of the directory a browser
// shows, and the default name.
std::string list_save_proposed_name(const playlist_side& side) {
    if (!side.list_name.empty()) return std::string(path_file_name(side.list_name));
    if ((side.mode & SM_DIRECTORY) && !side.current_path.empty()) {
        std::string_view n = path_file_name(side.current_path);
        if (!n.empty()) return std::string(n) + ".m3u";
    }
    return list_default_name(LST_M3U_EXT);
}

int list_save_exit(playlist_state& ps) {
    const int t = get(cfg::ExitListType);
    std::uint32_t type;
    switch (t) {
        case EL_M3U:
            type = LST_M3U;
            break;
        case EL_MXU:
            type = LST_MXU;
            break;
        case EL_M3U_EXT:
            type = LST_M3U_EXT;
            break;
        case EL_CUE:
            type = LST_CUE;
            break;
        default:
            // Any other setting means no list is saved on exit, which is not an error.
            return 0;
    }
    // The playing side is preferred; the list side is used only when nothing is set to play.
    playlist_side* side = ps.play_side ? ps.play_side : ps.list_side;
    if (!side) return LIST_ERR_NO_SIDE;
    std::string name =
        cfg::ExitListName.empty() ? config_file_path(list_default_name(type)) : cfg::ExitListName;
    const int r = list_save(side, name, type, false);
    // LIST_SAVED_WITH_INDE is still a success, so the caller sees only 0 or an error.
    return r < 0 ? r : 0;
}

}  // namespace korvane
