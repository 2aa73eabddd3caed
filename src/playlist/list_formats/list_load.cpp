// The loader table and loading a list into a side.
#include <unistd.h>

#include <atomic>

#include "config/settings.h"
#include "sched/messages.h"
#include "drive/text_file.h"
#include "playlist/list_formats/list_internal.h"

namespace korvane {
namespace {

// Picks the reader for a playlist by its file extension, runs it on a side and settles the side's
// state afterwards. A load raises the reading bit in the side's mode, lets the reader append
// entries, then clears the bit and compares the entry counts to see whether anything came in. The
// same table decides whether an entry's name is itself a list, and such entries get a list file
// type and a label. The save options kept here are a separate global word that loading does not
// touch.
constexpr list_loader LOADERS[] = {
    {"m3u", list_read_m3u}, {"m3u8", list_read_m3u},  {"pls", list_read_pls},
    {"mxu", list_read_mxu}, {"fpl", list_read_fpl},   {"cue", list_read_cue},
    {"asx", list_read_asx}, {"xspf", list_read_xspf},
};

// Without the mark bit: players on Linux read a mark as part of the first name.
std::atomic<std::uint32_t> g_save_options{LSO_FULL_VIRTUAL};

}  // namespace

// Relaxed order is enough: the word stands alone and no other data is published through it.
std::uint32_t list_save_options() {
    return g_save_options.load(std::memory_order_relaxed);
}
void list_set_save_options(std::uint32_t options) {
    g_save_options.store(options, std::memory_order_relaxed);
}

const list_loader* list_loader_for(std::string_view name) {
    const std::string_view ext = path_extension(name);
    if (ext.empty()) return nullptr;
    for (const list_loader& l : LOADERS)
        if (ascii_iequal(ext, l.extension)) return &l;
    // The result points into the constant table, so it stays valid and is not to be freed; null
    // means that no reader has this extension.
    return nullptr;
}

bool list_is_playlist(const playlist_side& side, std::string_view name) {
    if (list_loader_for(name)) return true;
    const bool browser = (side.mode & SM_DIRECTORY) != 0;
    // A directory browser counts stream addresses as lists only while a sublist is open in it;
    // list file names were accepted above on any side.
    if (browser && (side.state & SS_SUBLIST_OPEN) == 0) return false;
    return (path_has_scheme(name, "http") || path_has_scheme(name, "mms") ||
            path_has_scheme(name, "rtsp")) &&
           !path_has_wildcards(name);
}

void list_mark_playlist_entry(playlist_side& side, std::int32_t index, std::string_view name) {
    playlist_entry* e = side.at(index);
    if (!e || !list_is_playlist(side, name)) return;
    const bool other_browser = side.other_side && (side.other_side->mode & SM_DIRECTORY) != 0;
    const bool open_other = has_bits(cfg::Desktopmode, DK_LISTS_OTHER_SIDE) &&
                            (side.mode & SM_DIRECTORY) && !other_browser;
    e->filetype = open_other ? FT_PLAYLIST : FT_SUB_LIST;
    // The label depends on the file type, so the type is set first. An entry that already has an
    // artist or a title keeps its texts.
    if (e->tags[TAG_TITLE].empty() && e->tags[TAG_ARTIST].empty())
        side_set_tag(side, index, TAG_TITLE, entry_type_label(e->filetype));
    if (playlist_entry* e2 = side.at(index)) e2->infobits |= LIST_EIB_TAGS;
}

int list_load(playlist_side& side, std::string_view list_file, std::uint32_t flags,
              std::string_view mask) {
    show_message(MSG_LINE_1, "Loading list (press ESC to stop) ...");
    const std::int32_t before = side.count();
    side.mode |= LIST_SM_READING;
    list_read_args a;
    a.mask.assign(mask);
    int r = 0;
    if (flags & LIST_LOAD_STDIN) {
        a.list_dir = detail::list_absolute(".");
        // No such file is opened: the name only makes list_read_memory choose the M3U reader, and
        // relative names are joined to the current directory.
        a.list_name = "stdin.m3u";
        std::string data;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) break;
            data.append(buf, static_cast<std::size_t>(n));
            if (data.size() > (256u << 20)) break;
        }
        r = list_read_memory(side, a, data);
    } else {
        a.list_name = detail::list_absolute(list_file);
        std::string parent;
        if (path_parent(a.list_name, parent) == PATH_OK) a.list_dir = std::move(parent);
        if (const list_loader* l = list_loader_for(list_file))
            r = l->read(side, a);
        else
            r = list_read_m3u(side, a);
    }
    side.mode &= ~LIST_SM_READING;
    clear_message(MSG_LINE_1);
    random_index_invalidate(side);
    // The count decides, not the reader's result, so a list that broke off after some entries
    // still counts as loaded.
    const bool added = side.count() > before;
    // The side is named after the list it holds (its title, the name F2 proposes); a side
    // that already held entries holds a mix that no one file name stands for.
    if (added && !(flags & LIST_LOAD_STDIN)) {
        if (before == 0)
            side.list_name = a.list_name;
        else
            side.list_name.clear();
    }
    if (added) side_list_loaded(side);
    (void)r;
    return added ? 1 : 0;
}

}  // namespace korvane
