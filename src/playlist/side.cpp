// Entry storage of a side: the entry array, the texts, removal and reordering with their
// reference fix-ups.
#include <algorithm>
#include <atomic>
#include <new>
#include <unordered_map>

#include "config/settings.h"
#include "playlist/playlist.h"
#include "playlist/playlist_internal.h"

namespace korvane {

namespace {

// Keeps a side's entries in one vector, special entries in front of the songs, and gives each
// appended entry a fresh identity number. Indexes held elsewhere (cursor, first shown entry, the
// owner's references, random history) do not follow by themselves: removal shifts them one by one,
// while reordering notes the identities first and looks up their new places afterwards. Texts pass
// through store_text and the release functions, which keep the pool counters of fixed sides in
// step. Adding, removing or moving entries also extends or invalidates the random index.
std::atomic<std::uint64_t> g_identity_serial{0};

std::uint64_t next_identity() {
    // The first number handed out is 1. Relaxed order is enough, because only the uniqueness of
    // the number matters and no other data is published with it.
    return g_identity_serial.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Longest prefix of text of at most max_bytes that does not cut a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // Reading text[n] is within bounds because the text is longer than max_bytes here. For the
    // bytes 61 C3 A9 and a limit of 2, text[2] is a continuation byte, so n drops to 1, where C3
    // starts a sequence, and only 61 is kept.
    std::size_t n = max_bytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

// Bytes a stored text takes from a fixed pool (with its terminator).
std::size_t pool_cost(const entry_text& s) {
    return s.empty() ? 0 : s.size() + 1;
}

void release_name(playlist_side& side, playlist_entry& e) {
    // The subtraction is capped at what is in use, so the unsigned counter stops at 0 instead of
    // wrapping. The cost has to be taken before the text is cleared, as it comes from its length.
    if (side.fixed_storage())
        side.name_pool_used -= std::min(side.name_pool_used, pool_cost(e.filename));
    e.filename.clear();
}

void release_tag(playlist_side& side, playlist_entry& e, int tag) {
    entry_text& t = e.tags[static_cast<std::size_t>(tag)];
    if (side.fixed_storage()) side.tag_pool_used -= std::min(side.tag_pool_used, pool_cost(t));
    t.clear();
}

void release_texts(playlist_side& side, playlist_entry& e) {
    release_name(side, e);
    for (int t = 0; t < TAG_COUNT; ++t) release_tag(side, e, t);
}

// Replaces a stored text, charging a fixed side's pool. The new text may be a part of the old
// one (the old text goes only once the new one is made). Length stored, or -11.
int store_text(const playlist_side& side, entry_text& text, std::size_t& used,
               std::size_t pool_size, std::string_view kept) {
    // The old text is refunded before the new one is measured. With a pool of 100, 95 used and an
    // old text of 9 bytes, used drops to 85, so a new text of 14 bytes plus terminator just fits.
    if (side.fixed_storage()) used -= std::min(used, pool_cost(text));
    if (kept.empty() || (side.fixed_storage() && used + kept.size() + 1 > pool_size)) {
        // On failure the entry is left with an empty text and no charge; the old text does not
        // come back. An empty new text is a success with length 0.
        text.clear();
        return kept.empty() ? 0 : PL_ERR_NOMEM;
    }
    try {
        text = kept;
    } catch (const std::bad_alloc&) {
        text.clear();
        return PL_ERR_NOMEM;
    }
    if (side.fixed_storage()) used += kept.size() + 1;
    return static_cast<int>(kept.size());
}

bool ref_in(const entry_ref& r, const playlist_side& side) {
    return r.side == &side;
}

}  // namespace

playlist_side::~playlist_side() {
    // History slots point at sides by address, so they have to go before this object does.
    detail::random_history_drop_side(*this);
}

void side_init_storage(playlist_side& side, std::int32_t max_entries) {
    side_clear(side);
    side.max_entries = max_entries > 0 ? max_entries : 0;
    // Clearing a vector keeps its memory; swapping with an empty one gives it back, so the side
    // starts from no allocation whichever kind it was before.
    std::vector<playlist_entry>().swap(side.entries);
    side.capacity = 0;
    side.name_pool_used = side.tag_pool_used = 0;
    if (side.fixed_storage()) {
        const auto n = static_cast<std::size_t>(side.max_entries);
        side.name_pool_size = n * FIXED_NAME_POOL_PER_ENTRY;
        side.tag_pool_size = n * FIXED_TAG_POOL_PER_ENTRY;
        try {
            // Room for all entries is taken at once. When that succeeds, appending up to
            // max_entries does not move the entries in memory.
            side.entries.reserve(n);
            side.capacity = side.max_entries;
        } catch (const std::bad_alloc&) {
            side.capacity = 0;
        }
    } else {
        side.name_pool_size = side.tag_pool_size = 0;
    }
}

bool side_reserve(playlist_side& side, std::int32_t total) {
    // For a fixed side the answer is true whatever total is; its limit is enforced in side_append.
    if (side.fixed_storage() || total <= side.capacity) return true;
    try {
        side.entries.reserve(static_cast<std::size_t>(total));
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    side.capacity = total;
    return true;
}

std::int32_t side_append(playlist_side& side) {
    const std::int32_t n = side.count();
    if (side.fixed_storage()) {
        if (n >= side.max_entries) return PL_ERR_NOMEM;
    } else if (n >= side.capacity) {
        // Computed in 64 bits, since doubling a large capacity would overflow 32. A capacity of
        // 100 grows to 200 + DYNAMIC_GROWTH; the added constant also gets a side with capacity 0
        // started.
        const std::int64_t grown = 2 * static_cast<std::int64_t>(side.capacity) + DYNAMIC_GROWTH;
        if (grown > INT32_MAX || !side_reserve(side, static_cast<std::int32_t>(grown)))
            return PL_ERR_NOMEM;
    }
    try {
        side.entries.emplace_back();
    } catch (const std::bad_alloc&) {
        return PL_ERR_NOMEM;
    }
    playlist_entry& e = side.entries.back();
    e.identity = next_identity();
    e.infobits = side.fixed_storage() ? 0u : static_cast<std::uint32_t>(EIB_DYNAMIC);
    // Comes after the infobits are set, because the tree reads them to decide whether the new
    // entry counts as available.
    detail::random_index_appended(side, n);
    return n;
}

playlist_entry* side_new_entry(playlist_side& side) {
    const std::int32_t i = side_append(side);
    // The pointer leads into the entry vector, so it holds only until the vector next grows or
    // entries are removed or reordered.
    return i >= 0 ? side.at(i) : nullptr;
}

int side_set_filename(playlist_side& side, std::int32_t index, std::string_view name) {
    playlist_entry* e = side.at(index);
    if (!e) return PL_ERR_BADARG;
    // One byte of PATH_BYTES is left for a terminator. A longer name is shortened without an
    // error, which the caller can tell from the returned length.
    return store_text(side, e->filename, side.name_pool_used, side.name_pool_size,
                      cut_utf8(name, PATH_BYTES - 1));
}

int side_set_tag(playlist_side& side, std::int32_t index, int tag, std::string_view text, int len) {
    playlist_entry* e = side.at(index);
    if (!e || tag < 0 || tag >= TAG_COUNT) return PL_ERR_BADARG;
    // A negative len takes the whole text, and one beyond its end has no effect.
    if (len >= 0 && static_cast<std::size_t>(len) < text.size())
        text = text.substr(0, static_cast<std::size_t>(len));
    const std::size_t limit = (side.fixed_storage() ? FIXED_TAG_BYTES : DYNAMIC_TAG_BYTES) - 1;
    return store_text(side, e->tags[static_cast<std::size_t>(tag)], side.tag_pool_used,
                      side.tag_pool_size, cut_utf8(text, limit));
}

void side_free_tag(playlist_side& side, std::int32_t index, int tag) {
    playlist_entry* e = side.at(index);
    if (e && tag >= 0 && tag < TAG_COUNT) release_tag(side, *e, tag);
}

void side_free_tags(playlist_side& side, std::int32_t index) {
    for (int t = 0; t < TAG_COUNT; ++t) side_free_tag(side, index, t);
}

std::int32_t side_append_copy(playlist_side& side, const playlist_entry& from) {
    const std::int32_t i = side_append(side);
    if (i < 0) return i;
    // An entry whose name does not fit is taken back out. Its texts are empty at this point, so
    // the pool counters need no correction, but side_append may already have added it to the
    // random tree.
    if (side_set_filename(side, i, from.filename) < 0) {
        side.entries.pop_back();
        random_index_invalidate(side);
        return PL_ERR_NOMEM;
    }
    // The results are ignored on purpose of the copy's success: a tag that does not fit stays
    // empty and the entry is kept.
    for (int t = 0; t < TAG_COUNT; ++t)
        side_set_tag(side, i, t, from.tags[static_cast<std::size_t>(t)]);
    // The remaining fields are copied one by one, which leaves the new entry its own identity;
    // sharing one would make lookups by identity ambiguous.
    playlist_entry& e = side.entries[static_cast<std::size_t>(i)];
    e.filetype = from.filetype;
    e.play_time = from.play_time;
    e.file_size = from.file_size;
    e.drive = from.drive;
    e.index_start = from.index_start;
    e.index_end = from.index_end;
    e.file_date = from.file_date;
    // The texts are the side's own; random and selection marks belong to the old place.
    e.infobits = (from.infobits & ~(EIB_RANDOM_MARKS | EIB_SELECTED | EIB_DYNAMIC)) |
                 (side.fixed_storage() ? 0u : static_cast<std::uint32_t>(EIB_DYNAMIC));
    // The infobits were assigned past the tree, which had counted the entry with its initial bits;
    // an exclusion mark taken over from the source would otherwise be missed.
    random_index_invalidate(side);
    return i;
}

int side_delete_entry(playlist_side& side, std::int32_t index) {
    playlist_entry* e = side.at(index);
    if (!e) return PL_ERR_BADARG;
    if (e->infobits & EIB_SELECTED) --side.selected_count;
    // The pool refund is computed from the stored texts, so it must happen while the entry still
    // exists.
    release_texts(side, *e);
    // Taken before first_song is adjusted: with first_song 3, removing entry 2 lowers it to 2, and
    // the comparison would then wrongly hold.
    const bool was_first_song = index == side.first_song;
    detail::random_history_entry_removed(side, index);
    side.entries.erase(side.entries.begin() + index);
    random_index_invalidate(side);
    if (index < side.first_song) --side.first_song;
    const std::int32_t last = side.last_index();
    if (side.cursor > index) --side.cursor;
    // When the last entry was removed the cursor falls back to the new last one, and to 0 on an
    // empty side.
    side.cursor = std::clamp(side.cursor, 0, std::max(last, 0));
    if (side.first_shown > index) --side.first_shown;
    side.first_shown = std::clamp(side.first_shown, 0, std::max(last, 0));
    side.state |= SS_REMOVED_ENTRY | SS_CHANGED;

    playlist_state* ps = side.owner;
    if (!ps) return 0;
    if (ref_in(ps->jump_entry, side)) {
        if (ps->jump_entry.index == index)
            ps->jump_entry = {};
        else if (ps->jump_entry.index > index)
            --ps->jump_entry.index;
    }
    if (ps->play_side != &side) {
        // The core's entries only follow their own side; drop any that pointed here.
        for (entry_ref* r : {&ps->new_entry, &ps->next_entry}) {
            if (ref_in(*r, side) && r->index >= index) {
                if (r->index == index)
                    *r = {&side, side.first_song - 1};
                else
                    --r->index;
            }
        }
        return 0;
    }
    entry_ref& next = ps->next_entry;
    if (ref_in(next, side)) {
        if (next.index > index) --next.index;
        // A next entry that was itself removed keeps its index, which now names the song that
        // followed it; if none followed, it takes the last one. It is emptied when that lies
        // before the songs.
        if (next.index > last) next.index = last;
        if (next.index < side.first_song) next = {};
    }
    entry_ref& cur = ps->new_entry;
    if (ref_in(cur, side)) {
        if (cur.index > index) {
            --cur.index;
        } else if (cur.index == index) {
            // The removed current song is replaced by the place before the first song, and
            // next_entry remembers where to go on. With songs 2 to 6, removing the current 4 sets
            // the current index to 1 and next to 4, the former 5; removing 6 sets next to 5. For
            // the first song nothing is needed, as first_song - 1 already lies directly before its
            // successor.
            cur.index = side.first_song - 1;
            if (!ps->next_entry && !was_first_song && last >= side.first_song)
                ps->next_entry = {&side, std::min(index, last)};
        }
    }
    return 0;
}

void side_clear(playlist_side& side) {
    detail::random_history_drop_side(side);
    side.entries.clear();
    side.name_pool_used = side.tag_pool_used = 0;
    // A small dynamic side keeps its memory for refilling; one grown past DYNAMIC_GROWTH gives it
    // back. A fixed side keeps its reserved room.
    if (!side.fixed_storage() && side.capacity > DYNAMIC_GROWTH) {
        std::vector<playlist_entry>().swap(side.entries);
        side.capacity = 0;
    }
    side.cursor = side.first_song = side.first_shown = 0;
    side.selected_count = 0;
    random_index_invalidate(side);
    if (playlist_state* ps = side.owner) {
        // The current entry still names this side, at the place before entry 0, while the next and
        // jump references are dropped. side_destroy goes further and drops the current one too.
        if (ref_in(ps->new_entry, side)) ps->new_entry.index = -1;
        if (ref_in(ps->next_entry, side)) ps->next_entry = {};
        if (ref_in(ps->jump_entry, side)) ps->jump_entry = {};
    }
}

void side_destroy(playlist_side& side) {
    side_clear(side);
    std::vector<playlist_entry>().swap(side.entries);
    side.capacity = 0;
    if (playlist_state* ps = side.owner) {
        if (ref_in(ps->new_entry, side)) ps->new_entry = {};
    }
}

namespace detail {

ref_snapshot side_refs_capture(playlist_side& side) {
    ref_snapshot s;
    // Indexes that are not songs are recorded as none, which tells the restore step to leave them
    // as they are.
    auto id_of = [&](std::int32_t i) -> std::uint64_t {
        return side.is_song_index(i) ? side.entries[static_cast<std::size_t>(i)].identity
                                     : ref_snapshot::none;
    };
    s.cursor = id_of(side.cursor);
    s.first_shown = id_of(side.first_shown);
    if (playlist_state* ps = side.owner) {
        if (ref_in(ps->new_entry, side)) s.new_entry = id_of(ps->new_entry.index);
        if (ref_in(ps->next_entry, side)) s.next_entry = id_of(ps->next_entry.index);
        if (ref_in(ps->jump_entry, side)) s.jump_entry = id_of(ps->jump_entry.index);
    }
    return s;
}

void side_refs_restore(playlist_side& side, const ref_snapshot& s) {
    // One map built in a single pass serves the lookups below, instead of a search through the
    // list for each reference. It needs the identities to be unique within the side.
    std::unordered_map<std::uint64_t, std::int32_t> where;
    where.reserve(static_cast<std::size_t>(side.song_count()) * 2);
    for (std::int32_t i = side.first_song; i <= side.last_index(); ++i)
        where.emplace(side.entries[static_cast<std::size_t>(i)].identity, i);
    // References outside the songs (special entries, "before the first song") did not move.
    auto fix = [&](std::uint64_t id, std::int32_t& index) {
        if (id == ref_snapshot::none) return;
        if (auto it = where.find(id); it != where.end()) index = it->second;
    };
    fix(s.cursor, side.cursor);
    fix(s.first_shown, side.first_shown);
    if (playlist_state* ps = side.owner) {
        if (ref_in(ps->new_entry, side)) fix(s.new_entry, ps->new_entry.index);
        if (ref_in(ps->next_entry, side)) fix(s.next_entry, ps->next_entry.index);
        if (ref_in(ps->jump_entry, side)) fix(s.jump_entry, ps->jump_entry.index);
    }
    // The history stores indexes as well and is relinked by the same identities. The tree counts
    // by position, so a changed order makes it void.
    random_history_relink(side);
    random_index_invalidate(side);
}

}  // namespace detail

void side_sort(playlist_side& side,
               const std::function<bool(const playlist_entry&, const playlist_entry&)>& less) {
    if (side.song_count() < 2 || !less) return;
    const auto snap = detail::side_refs_capture(side);
    // Stays valid to the end of the function, as entries are moved between places but none is
    // added or removed.
    const auto first = side.entries.begin() + side.first_song;
    try {
        // The sort moves indexes; each entry is moved twice, once into its place.
        const auto n = static_cast<std::size_t>(side.song_count());
        std::vector<std::size_t> order(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return less(first[static_cast<std::ptrdiff_t>(a)],
                        first[static_cast<std::ptrdiff_t>(b)]);
        });
        std::vector<playlist_entry> sorted;
        // The room is reserved before the first entry is moved out, so running out of memory up to
        // here leaves the side untouched and the handler can still sort it in place.
        sorted.reserve(n);
        // order[k] names the old place of the entry that belongs at k: songs C, A, B give 1, 2, 0,
        // and the moves collect A, B, C.
        for (const std::size_t i : order)
            sorted.push_back(std::move(first[static_cast<std::ptrdiff_t>(i)]));
        std::move(sorted.begin(), sorted.end(), first);
    } catch (const std::bad_alloc&) {
        // Sorts the entries themselves, which moves them more often but works without a buffer.
        // Being stable too, it gives the same order as the path above.
        std::stable_sort(first, side.entries.end(), less);
    }
    detail::side_refs_restore(side, snap);
}

void entry_copy(playlist_entry& to, const playlist_entry& from) {
    if (&to == &from) return;
    // A plain assignment that knows no side: no pool is charged and no random index is told,
    // unlike with side_append_copy.
    to = from;
}

std::string_view entry_type_label(std::uint32_t filetype) {
    switch (filetype) {
        case FT_DRIVE:
            return "<DRIVE>";
        case FT_UP_DIR:
            return "<UP--DIR>";
        case FT_SUB_DIR:
            return "<SUB-DIR>";
        case FT_PLAYLIST:
            return "[playlist]";
        case FT_UP_LIST:
            return "[up-list]";
        case FT_SUB_LIST:
            return "[sub-list]";
        default:
            // Any other filetype gives an empty view, so callers can test for emptiness to see
            // whether a label exists.
            return {};
    }
}

std::int32_t side_find_name(const playlist_side& side, std::string_view name) {
    // An empty name finds nothing, even if a song has an empty filename. Special entries are not
    // searched, and among equal names the lowest index wins.
    if (name.empty()) return -1;
    for (std::int32_t i = side.first_song; i <= side.last_index(); ++i)
        if (side.entries[static_cast<std::size_t>(i)].filename == name) return i;
    return -1;
}

}  // namespace korvane
