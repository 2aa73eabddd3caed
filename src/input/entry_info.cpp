// Loading one entry's information: the sources in their order, the open in the information
// frame, the side's total time, and the wait before a server without connection is asked
// again.
#include "input/entry_info.h"
#include "input/tags/tags.h"

#include <algorithm>

#include "config/settings.h"
#include "drive/drive.h"
#include "input/ffmpeg_input.h"
#include "platform/clock.h"
#include "sched/messages.h"

namespace korvane {

namespace {

// Fills in what a playlist entry shows: length, size, kind, drive and texts. The cheap sources
// come first (forced texts, info lists, another entry of the same file), and the file is opened in
// an input frame only when the basic information is still missing or a fresh open is asked for.
// The entry points for display, playing and reloading wrap one common loader and differ in who
// closes the frame. They share a context with the retry waits and the global list, beside a cache
// of directory lists. An entry must leave its side's total before its length changes and rejoin it
// afterwards.
entry_info_context g_ctx;

// The first wait after a "no connection", and the longest one: each failure doubles it.
constexpr std::uint32_t kRetryFirstMs = 1000;
constexpr std::uint32_t kRetryMaxMs = 60000;
// Directories whose info lists are kept at once; more start the cache afresh.
constexpr std::size_t kDirListsKept = 64;
// An info list without a MaxFilenames limit still has one.
constexpr std::size_t kInfoListMax = 1u << 20;
constexpr std::uint32_t kInfoListBits = static_cast<std::uint32_t>(PLC_DIR_INFO_LISTS) |
                                        static_cast<std::uint32_t>(PLC_GLOBAL_INFO_LIST);

// The file-type bits of the frame that become the entry's kind: opened and measured, needs no
// decoder, stream (the tag-write bit would read as a special entry).
constexpr std::uint32_t kKindBits = FFT_OPENED | FFT_NOT_DECODED | FFT_STREAM;

// Keyed by the directory as dir_of cuts it, without a trailing separator. A directory without an
// info list is stored with an empty one, so the drive is not asked again for its other entries.
std::map<std::string, std::vector<info_list_entry>> g_dir_lists;

// Entries on the same drive share one key and so one wait: a server that failed for one of them is
// not asked for the next either. Without a drive the handler for the name stands in.
const void* retry_key(const playlist_entry& e) {
    if (e.drive) return e.drive;
    return drv_find_handler_for_file(e.filename);
}

bool waiting_for_retry(const playlist_entry& e) {
    const auto it = g_ctx.retry.find(retry_key(e));
    return it != g_ctx.retry.end() && platform::clock_ms() < it->second.next_try_ms;
}

void note_no_connection(const playlist_entry& e) {
    auto& r = g_ctx.retry[retry_key(e)];
    // The waits run 1000, 2000, 4000, 8000, 16000, 32000 and then 60000 ms, since 64000 is over
    // the limit. A successful open erases the record, so the next failure starts at 1000 again.
    r.delay_ms = r.delay_ms ? std::min(r.delay_ms * 2, kRetryMaxMs) : kRetryFirstMs;
    r.next_try_ms = platform::clock_ms() + r.delay_ms;
}

void note_connected(const playlist_entry& e) {
    g_ctx.retry.erase(retry_key(e));
}

// Subtracts what the entry's present times give, so it must run before play_time or the index
// bounds change; otherwise the total keeps the difference for good.
void uncount(playlist_side& side, playlist_entry& e) {
    if (!(e.infobits & EIB_COUNTED)) return;
    side.total_seconds -= entry_counted_seconds(e);
    e.infobits &= ~static_cast<std::uint32_t>(EIB_COUNTED);
}

void count(playlist_side& side, playlist_entry& e) {
    // EIB_COUNTED makes a second call harmless, and an entry of unknown length stays out of the
    // total.
    if (!(e.infobits & EIB_INFO_KNOWN) || (e.infobits & EIB_COUNTED)) return;
    side.total_seconds += entry_counted_seconds(e);
    e.infobits |= EIB_COUNTED;
}

bool has_texts(const playlist_entry& e) {
    return !e.tags[TAG_TITLE].empty() || !e.tags[TAG_ARTIST].empty();
}

// EIB_INFO_KNOWN alone is not enough: entry_reload sets FT_EXAMINING and leaves that bit standing,
// and the entry must then count as unknown.
bool info_known(const playlist_entry& e) {
    return (e.infobits & EIB_INFO_KNOWN) && e.filetype != FT_EXAMINING;
}

void apply_forced_texts(playlist_side& side, std::int32_t index) {
    for (int n = 0; n < TAG_COUNT; ++n) {
        const std::string& forced = cfg::ForcedTags[static_cast<std::size_t>(n)];
        if (forced.empty()) continue;
        side_set_tag(side, index, n, forced);
        // With this bit and known information, a later entry_load_info stops early instead of
        // looking for texts again.
        side.entries[static_cast<std::size_t>(index)].infobits |= EIB_HAS_TEXTS;
    }
}

std::string_view dir_of(std::string_view name) {
    const auto at = name.find_last_of("/\\");
    return at == std::string_view::npos ? std::string_view{} : name.substr(0, at);
}

std::size_t list_limit(bool global) {
    const std::int32_t m = get(cfg::MaxFilenames);
    if (m <= 0) return kInfoListMax;
    // A directory list gets a fifth of MaxFilenames: 1000 gives 200. The lower bound of 1 matters
    // for settings under 5, where the division gives 0.
    return static_cast<std::size_t>(global ? m : std::max(m / 5, 1));
}

// The info list an entry is looked up in: the global one (ig), or the one of the entry's
// directory (il); none with neither option or both.
const std::vector<info_list_entry>* list_for(const playlist_side& side, const playlist_entry& e) {
    const auto bits = static_cast<std::uint32_t>(get(cfg::PlayListCntrl)) & kInfoListBits;
    // The conditional yields a temporary string, which the reference keeps alive until the
    // function returns.
    const std::string& list_name =
        cfg::InfoListName.empty() ? std::string("!FILES") : cfg::InfoListName;
    if (bits == static_cast<std::uint32_t>(PLC_GLOBAL_INFO_LIST)) {
        if (!g_ctx.global_read) {
            // Set before the load, so a list that is missing or cannot be read is tried once and
            // not again for each entry, until entry_info_reset.
            g_ctx.global_read = true;
            std::string path;
            if (drv_full_path(path, list_name) < 0) path = list_name;
            info_list_load(nullptr, path, list_limit(true), g_ctx.global_list);
        }
        return &g_ctx.global_list;
    }
    if (bits != static_cast<std::uint32_t>(PLC_DIR_INFO_LISTS)) return nullptr;
    if (side.state & SS_SUBLIST_OPEN) return nullptr;
    const std::string dir(dir_of(e.filename));
    auto it = g_dir_lists.find(dir);
    if (it == g_dir_lists.end()) {
        // Clearing or erasing ends the life of lists handed out earlier, so the returned pointer
        // is for immediate use, as in entry_apply_info_list. Adding a directory does not disturb
        // the others, because map nodes stay where they are.
        if (g_dir_lists.size() >= kDirListsKept) g_dir_lists.clear();
        std::vector<info_list_entry> list;
        const std::string path = dir.empty() ? list_name : dir + "/" + list_name;
        if (drv_path_exists(path)) info_list_load(side.drive, path, list_limit(false), list);
        it = g_dir_lists.emplace(dir, std::move(list)).first;
    }
    return &it->second;
}

void copy_info(playlist_entry& to, const playlist_entry& from) {
    to.filetype = from.filetype;
    to.play_time = from.play_time;
    to.file_size = from.file_size;
    to.file_date = from.file_date;
    // A drive the entry already has is kept, as it is also the key of its retry wait.
    if (!to.drive) to.drive = from.drive;
    to.infobits |= EIB_INFO_KNOWN;
}

// Texts of `from` where the entry has none; true when any was stored.
bool copy_texts(playlist_side& side, std::int32_t index, const playlist_entry& from) {
    bool any = false;
    for (int n = 0; n < TAG_COUNT; ++n) {
        const entry_text& t = from.tags[static_cast<std::size_t>(n)];
        if (t.empty() || !side.entries[static_cast<std::size_t>(index)]
                              .tags[static_cast<std::size_t>(n)]
                              .empty())
            continue;
        if (side_set_tag(side, index, n, t) > 0) any = true;
    }
    // EIB_FILE_TAGS is passed on only if the source had it, so texts made from a file name do not
    // pose as the file's own tags in the copy.
    if (any)
        side.entries[static_cast<std::size_t>(index)].infobits |=
            EIB_HAS_TEXTS | (from.infobits & EIB_FILE_TAGS);
    return any;
}

// Another entry of the same file gives what it already knows.
int copy_same_name(playlist_side& side, std::int32_t index) {
    // Held by value, so the tests below see the entry as it was before anything is copied into it.
    const playlist_entry e = side.entries[static_cast<std::size_t>(index)];
    // Index entries can share one file. Once one entry of that file has been examined, the others
    // take its length and kind from it, and the caller then has no need to open the file again.
    // The other side is not searched for them.
    if (e.infobits & EIB_INDEX_ENTRY) {
        for (std::int32_t i = 0; i < side.count(); ++i) {
            const playlist_entry& o = side.entries[static_cast<std::size_t>(i)];
            if (i == index || o.filetype < FT_PLAYABLE_MIN ||
                !same_file_name(o.filename, e.filename, e.drive))
                continue;
            const playlist_entry from = o;
            copy_info(side.entries[static_cast<std::size_t>(index)], from);
            return LR_INFO | (copy_texts(side, index, from) ? LR_TEXTS : 0);
        }
        return LR_NOTHING;
    }
    // This scan walks the whole other side for one entry, so its cost multiplies with the number
    // of entries being loaded; the size limit keeps it bounded. A side with load_next set is
    // passed over.
    const playlist_side* other = side.other_side;
    if (!other || other == &side || !(other->mode & SM_LIST_OPS) ||
        other->count() > SAME_NAME_SIDE_MAX || other->load_next >= 0)
        return LR_NOTHING;
    for (const playlist_entry& o : other->entries) {
        if (!info_known(o) || o.is_special() || !same_file_name(o.filename, e.filename, e.drive))
            continue;
        const playlist_entry from = o;
        copy_info(side.entries[static_cast<std::size_t>(index)], from);
        // Texts from a file name never replace the file's own tags.
        const bool texts = (from.infobits & EIB_FILE_TAGS) || !has_texts(e);
        return LR_INFO | (texts && copy_texts(side, index, from) ? LR_TEXTS : 0);
    }
    return LR_NOTHING;
}

void close_info_frame(input_frame& frame) {
    input_close(frame);
    // The frame outlives this call and serves other entries, so it must not keep pointing at this
    // side.
    frame.side = nullptr;
    frame.entry = -1;
}

// The file's tags are read into a scratch entry first, so that each text is taken over only
// where the entry's own may be replaced.
void take_file_tags(playlist_side& side, std::int32_t index, input_frame& frame,
                    std::uint32_t load_flags) {
    playlist_side scratch;
    side_init_storage(scratch, 0);
    if (side_append(scratch) < 0) return;
    scratch.entries[0].filename = side.entries[static_cast<std::size_t>(index)].filename;
    // input_read_tags gets its target through the frame, so the frame is turned to the scratch
    // entry for this one call. It has to point back at the real entry before anybody else uses it.
    frame.side = &scratch;
    frame.entry = 0;
    input_read_tags(frame);
    frame.side = &side;
    frame.entry = index;
    // An index entry's texts are protected even without LF_KEEP_TEXTS: tags belong to the whole
    // file, while the entry covers a part of it. Empty texts are filled in either case.
    const bool protect = (load_flags & LF_KEEP_TEXTS) ||
                         (side.entries[static_cast<std::size_t>(index)].infobits & EIB_INDEX_ENTRY);
    bool replaced = false;
    for (int n = 0; n < TAG_COUNT; ++n) {
        const entry_text& t = scratch.entries[0].tags[static_cast<std::size_t>(n)];
        const entry_text& mine =
            side.entries[static_cast<std::size_t>(index)].tags[static_cast<std::size_t>(n)];
        // An equal text is skipped, so reading the same tags again does not mark the side as
        // changed.
        if (t.empty() || t == mine || (!mine.empty() && protect)) continue;
        if (side_set_tag(side, index, n, t) > 0) replaced = true;
    }
    if (replaced) {
        side.entries[static_cast<std::size_t>(index)].infobits |= EIB_FILE_TAGS | EIB_HAS_TEXTS;
        side.state |= SS_TAGS_CHANGED;
    }
}

// Opens the file and stores its facts in the entry. The caller must have taken the entry out of
// the side's total, because play_time changes here. On 0 the frame stays open and belongs to the
// caller; on failure after the open attempt it is closed, and the entry is left without known
// information.
int entry_open_info(playlist_side& side, std::int32_t index, input_frame& frame,
                    std::uint32_t load_flags, std::uint32_t open_mode) {
    playlist_entry* e = side.at(index);
    if (!e->drive) e->drive = drv_slot_for_path(e->filename);
    // Leaves before the entry is touched, so its kind and known information survive the wait.
    if (waiting_for_retry(*e)) return LOAD_NO_CONNECTION;
    // The tags are worth reading unless texts are to be kept and the present ones already came
    // from the file.
    if ((load_flags & LF_FILE_TAGS) &&
        (!(load_flags & LF_KEEP_TEXTS) || !(e->infobits & EIB_FILE_TAGS)))
        open_mode |= INFO_OPEN_READ_TAGS;
    if (e->filetype & FT_STREAM_BIT) {
        e->play_time = STREAM_LENGTH_MS;
        open_mode &= ~INFO_OPEN_STREAM_DROP;
    }
    const std::string name = e->filename.str();
    mounted_drive* drive = e->drive;
    // Marks the entry as unknown during the open, so a failure cannot leave old facts looking
    // valid.
    e->filetype = FT_EXAMINING;
    e->infobits &= ~static_cast<std::uint32_t>(EIB_INFO_KNOWN);
    frame.side = &side;
    frame.entry = index;
    const int r = input_open(frame, drive, name, open_mode);
    if (r != 0) {
        close_info_frame(frame);
        if (r == LOAD_NO_CONNECTION) note_no_connection(*side.at(index));
        return r;
    }
    note_connected(*side.at(index));
    const input_info& in = *frame.infile;
    const bool stream = frame.is_stream();
    // A stream has no file tags to take over; its texts come from entry_take_station below.
    if (stream) load_flags &= ~static_cast<std::uint32_t>(LF_FILE_TAGS);
    const std::uint32_t length =
        stream ? (in.decoder.bitrate ? 0 : STREAM_LENGTH_MS) : in.length_ms;
    // A file that opened but has no parser or no length is refused. A stream may have length 0,
    // which is what it gets when its bitrate is known.
    if (!frame.parser || (!stream && length == 0)) {
        close_info_frame(frame);
        return IN_UNSUPPORTED;
    }
    // Fetched anew after the open instead of relying on the earlier pointer.
    e = side.at(index);
    // A negative size is stored as 0; cast directly, -1 would become the largest 64-bit number.
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(in.file_size, 0));
    if (e->file_size != size || e->play_time != length) side.state |= SS_INFO_CHANGED;
    e->play_time = length;
    e->file_size = size;
    if (frame.drive) e->drive = frame.drive;
    e->filetype = (frame.file_type.load(std::memory_order_acquire) & kKindBits) << FT_KIND_SHIFT;
    e->infobits |= EIB_INFO_KNOWN;
    g_ctx.last_facts =
        loaded_file_facts{in.decoder.bitrate, in.decoder.bits, in.file_size, length > 0};
    g_ctx.has_last_facts = true;
    if (!stream && (load_flags & LF_FILE_TAGS)) take_file_tags(side, index, frame, load_flags);
    if (stream)
        entry_take_station(side, index, frame.drive ? frame.drive : drive, load_flags,
                           static_cast<drive_file*>(frame.file_handle));
    return 0;
}

// Step 8's two orders: the file's tags win (they are read first, the name fills the rest),
// or the name's texts come first and the file is opened only when still needed.
int texts_and_open(playlist_side& side, std::int32_t index, input_frame& frame,
                   std::uint32_t load_flags, std::uint32_t open_mode, bool known) {
    const bool name_texts = (load_flags & LF_NAME_TAGS) != 0;
    if ((load_flags & LF_FILE_TAGS) && !(load_flags & LF_KEEP_TEXTS)) {
        const int r = known ? 0 : entry_open_info(side, index, frame, load_flags, open_mode);
        // Runs even when the open failed, so an unreadable file can still get texts from its name.
        if (name_texts) entry_tags_from_name(side, index);
        return r;
    }
    if (name_texts) entry_tags_from_name(side, index);
    // With the information known from a cheaper source the file stays closed, and the result is 0
    // as for a successful open.
    return known ? 0 : entry_open_info(side, index, frame, load_flags, open_mode);
}

}  // namespace

entry_info_context& entry_info() {
    return g_ctx;
}

void entry_info_reset() {
    g_ctx.ps = nullptr;
    g_ctx.frame = nullptr;
    g_ctx.last_facts = {};
    g_ctx.has_last_facts = false;
    g_ctx.global_list.clear();
    g_ctx.global_read = false;
    g_ctx.retry.clear();
    g_ctx.loader_side = nullptr;
    g_ctx.loader_registered = false;
    g_ctx.loader_data = nullptr;
    g_ctx.loader_calls = 0;
    g_ctx.sorted_less = nullptr;
    g_ctx.esc_pressed = nullptr;
    // The lock guards ranges_done; the fields above are reset without it, so no other thread may
    // be using them during this call.
    std::lock_guard lock(g_ctx.done_mutex);
    g_ctx.ranges_done = 0;
    g_dir_lists.clear();
}

std::int64_t entry_counted_seconds(const playlist_entry& e) {
    std::int64_t ms = e.play_time;
    if (e.infobits & EIB_INDEX_ENTRY) {
        // An end of 0 means the rest of the file. With a start of 60000 and a play time of 200000
        // the entry counts 140000 ms, so 140 seconds.
        const std::int64_t end = e.index_end ? e.index_end : e.play_time;
        ms = end < e.index_start ? end : end - e.index_start;
    }
    // Rounds to the nearest second: 180499 ms gives 180 and 180500 gives 181.
    return (ms + 500) / 1000;
}

void side_total_time(playlist_side& side) {
    side.total_seconds = 0;
    for (playlist_entry& e : side.entries) {
        // The bit has to fall first, or count would pass over the entry and the fresh total would
        // miss it.
        e.infobits &= ~static_cast<std::uint32_t>(EIB_COUNTED);
        count(side, e);
    }
}

bool same_file_name(std::string_view a, std::string_view b, const mounted_drive* drive) {
    // ASCII case folding keeps the length, so names of different size can never match.
    if (a.size() != b.size()) return false;
    if (a == b) return true;
    const drive_handler* h =
        drive && drive->handler ? drive->handler : drv_find_handler_for_file(a);
    // "Song.mp3" and "song.mp3" are the same file only where the handler says case does not
    // matter.
    return h && (h->flags & DHF_CASE_BLIND) && ascii_iequal(a, b);
}

bool entry_apply_info_list(playlist_side& side, std::int32_t index, std::uint32_t load_flags) {
    const playlist_entry* e = side.at(index);
    if (!e || !(load_flags & LF_INFO_LISTS)) return false;
    const std::vector<info_list_entry>* list = list_for(side, *e);
    if (!list || list->empty()) return false;
    return info_list_apply(*list, side, index, (load_flags & LF_LIST_TIMES) != 0);
}

// Trailing separators are cut because the cache keys have none: "music/" finds the list stored
// under "music". A name that is empty, or becomes so, drops the whole cache.
void info_lists_forget(std::string_view dir) {
    while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.remove_suffix(1);
    if (dir.empty()) {
        g_dir_lists.clear();
        return;
    }
    g_dir_lists.erase(std::string(dir));
}

// The return value tells whether the information is known at the end, while out_result receives
// the result of the open, 0 if none took place. The two are separate: an entry filled from an info
// list gives LR_INFO with 0 and never touches the file.
int entry_load_info(playlist_side& side, std::int32_t index, input_frame& frame,
                    std::uint32_t load_flags, std::uint32_t open_mode, int* out_result) {
    if (out_result) *out_result = 0;
    playlist_entry* e = side.at(index);
    if (!e) return LR_NOTHING;
    if (e->is_special()) return LR_SPECIAL;
    // Has to precede the sources below, since they may change the length. Both ways out after this
    // point call count again.
    uncount(side, *e);
    int result = LR_NOTHING;
    if (info_known(*e)) {
        // Nothing is left to find: texts are there, or no source of texts was asked for.
        // INFO_OPEN_AGAIN still forces an open, which a caller needs if it wants the frame itself.
        if ((e->infobits & EIB_HAS_TEXTS) || !(load_flags & LF_TEXT_SOURCES)) {
            int r = 0;
            if (open_mode & INFO_OPEN_AGAIN)
                r = entry_open_info(side, index, frame, load_flags, open_mode);
            if (out_result) *out_result = r;
            count(side, *side.at(index));
            // Asked again, because a failed open has cleared the known information.
            return info_known(*side.at(index)) ? LR_INFO : LR_NOTHING;
        }
        result |= LR_INFO;
    }
    // Taken before the sources run, so the side is marked as changed only if information or texts
    // are new.
    const bool had_info = info_known(*e);
    const bool had_texts = has_texts(*e);
    apply_forced_texts(side, index);
    if (has_texts(*side.at(index))) result |= LR_TEXTS;
    if (entry_apply_info_list(side, index, load_flags)) {
        e = side.at(index);
        if (has_texts(*e)) result |= LR_TEXTS;
        if (e->infobits & EIB_INFO_KNOWN) result |= LR_INFO;
    }
    // Another entry is searched only while information or texts are still lacking, and only with
    // both flags set.
    if (result != (LR_INFO | LR_TEXTS) &&
        (load_flags & (LF_SAME_NAME | LF_INFO_LISTS)) == (LF_SAME_NAME | LF_INFO_LISTS))
        result |= copy_same_name(side, index);
    // LR_INFO from an earlier step is what keeps the file closed here, even if its texts are still
    // missing.
    const int r =
        texts_and_open(side, index, frame, load_flags, open_mode, (result & LR_INFO) != 0);
    if (out_result) *out_result = r;
    e = side.at(index);
    if (info_known(*e) && !had_info) side.state |= SS_INFO_CHANGED;
    if (has_texts(*e) && !had_texts) side.state |= SS_TAGS_CHANGED;
    count(side, *e);
    return info_known(*e) ? LR_INFO : LR_NOTHING;
}

int entry_load_now(playlist_side& side, std::int32_t index) {
    playlist_entry* e = side.at(index);
    if (!e) return PL_ERR_BADARG;
    if (e->is_special()) return 0;
    input_frame* frame = g_ctx.frame;
    if (!frame) return IN_UNSUPPORTED;
    // A server that could not be reached is left alone until its wait is over: the entry
    // stays unexamined and the display does not knock again at every redraw.
    if (e->filetype == FT_UNEXAMINED && waiting_for_retry(*e)) return LOAD_NO_CONNECTION;
    if (e->filetype == FT_UNEXAMINED) e->filetype = FT_EXAMINING;
    const bool had_texts = has_texts(*e);
    int r = 0;
    entry_load_info(side, index, *frame,
                    static_cast<std::uint32_t>(get(cfg::LoadID3tag)) | LF_BACKGROUND,
                    INFO_OPEN_MODE, &r);
    // The shared frame is released whatever the result; here the file is opened only to be
    // examined.
    close_info_frame(*frame);
    e = side.at(index);
    // Back to unexamined, so that a later call tries again once the wait tested above is over.
    // After other failures the entry does not return to that state.
    if (r == LOAD_NO_CONNECTION) e->filetype = FT_UNEXAMINED;
    if (has_texts(*e) != had_texts || info_known(*e)) request_refresh(RF_LISTS);
    // The playing song's copy follows, and with it the panel and the window title.
    playlist_state* ps = g_ctx.ps;
    // The start is compared too, because several index entries can have the same file name.
    if (ps && ps->playing_entry && ps->playing_entry->filename == e->filename &&
        ps->playing_entry->index_start == e->index_start && ps->playing_entry->tags != e->tags) {
        ps->playing_entry->tags = e->tags;
        request_refresh(RF_TITLE | RF_FORMAT);
    }
    return r;
}

int entry_load_for_play(playlist_side& side, std::int32_t index, input_frame& frame) {
    const playlist_entry* e = side.at(index);
    if (!e) return PL_ERR_BADARG;
    // An entry not yet examined is opened with a mode of its own; this has to be read before the
    // load changes the filetype.
    const std::uint32_t mode =
        e->filetype == FT_UNEXAMINED ? PLAY_INFO_OPEN_MODE_NEW : PLAY_INFO_OPEN_MODE;
    int r = 0;
    entry_load_info(side, index, frame, static_cast<std::uint32_t>(get(cfg::LoadID3tag)), mode, &r);
    // On success the frame is left open for the caller, who goes on with it; only a failure is
    // cleaned up here.
    if (r != 0) close_info_frame(frame);
    return r;
}

int entry_reload(playlist_side& side, std::int32_t index, input_frame& frame,
                 std::uint32_t load_flags, std::uint32_t open_mode) {
    playlist_entry* e = side.at(index);
    if (!e) return PL_ERR_BADARG;
    // Clearing both bits lets tags be read from the file again even under LF_KEEP_TEXTS. The texts
    // themselves remain, so that flag still protects them. EIB_COUNTED and the length are not
    // touched, which lets entry_load_info subtract the old time correctly.
    e->infobits &= ~static_cast<std::uint32_t>(EIB_FILE_TAGS | EIB_HAS_TEXTS);
    e->filetype = FT_EXAMINING;
    int r = 0;
    entry_load_info(side, index, frame, load_flags, open_mode, &r);
    playlist_state* ps = g_ctx.ps;
    if (ps && ps->playing_entry && side.at(index) &&
        ps->playing_entry->filename == side.at(index)->filename &&
        ps->playing_entry->index_start == side.at(index)->index_start) {
        // The whole entry is copied, not just the tags as in entry_load_now, because a reload may
        // also have changed the length and kind.
        entry_copy(*ps->playing_entry, *side.at(index));
        request_refresh(RF_TITLE | RF_FORMAT);
    }
    request_refresh(RF_LISTS);
    return r;
}

void entry_take_station(playlist_side& side, std::int32_t index, mounted_drive* drive,
                        std::uint32_t load_flags, drive_file* file) {
    if (!(load_flags & LF_STREAM_TAGS) || (!drive && !file) || !side.at(index)) return;
    const bool keep = (load_flags & LF_KEEP_TEXTS) != 0;
    const auto announced = [drive, file](std::uint32_t command) {
        char buf[STATION_NAME_BYTES + 1] = {};
        // The open file is asked in preference to the drive. The buffer has one byte more than the
        // name limit, and the last one is set to 0 below, so the string ends inside it whatever
        // the call stored.
        const int r = file ? drv_file_ioctl(file, command, buf, nullptr)
                           : drv_ioctl(drive, command, buf, nullptr);
        if (r <= 0) return std::string();
        buf[STATION_NAME_BYTES] = 0;
        return std::string(buf);
    };
    bool changed = false;
    // The station's name goes into the artist text. With LF_KEEP_TEXTS it fills only an empty one;
    // otherwise it replaces the old text, but an empty announcement never erases anything.
    if (side.at(index)->tags[TAG_ARTIST].empty() || !keep) {
        const std::string name = station_name_cut(announced(DRVCMD_GET_STREAM_NAME));
        if (!name.empty() && name != side.at(index)->tags[TAG_ARTIST] &&
            side_set_tag(side, index, TAG_ARTIST, name) > 0) {
            side.at(index)->infobits |= EIB_FILE_TAGS | EIB_HAS_TEXTS;
            changed = true;
        }
    }
    // The same rule holds for the genre, but the text bits are left alone: has_texts looks at
    // title and artist, so a genre by itself does not count.
    if (side.at(index)->tags[TAG_GENRE].empty() || !keep) {
        const std::string genre = announced(DRVCMD_GET_STREAM_GENRE);
        if (!genre.empty() && genre != side.at(index)->tags[TAG_GENRE] &&
            side_set_tag(side, index, TAG_GENRE, genre) > 0)
            changed = true;
    }
    if (changed) side.state |= SS_TAGS_CHANGED;
}

}  // namespace korvane
