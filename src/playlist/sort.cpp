// Sorting a side: an array of small records (entry index, filetype rank and the first key in
// a form compared without looking at the entry) is sorted stably, then the entries are moved
// once into their places and the references follow them.
#include "playlist/sort.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "config/settings.h"
#include "drive/drive.h"
#include "drive/path.h"
#include "playlist/playlist_internal.h"
#include "playlist/sort_name.h"

namespace korvane {
namespace {

constexpr std::uint32_t PACKED_KEY_BITS = 5;
constexpr std::uint32_t PACKED_KEY_MASK = (1u << PACKED_KEY_BITS) - 1;
constexpr std::uint32_t PACKED_NO_KEY = 31;
constexpr std::uint32_t PACKED_DESCENDING = 0x80000000u;
// Files rank after every special entry under the filetype key.
constexpr std::uint32_t FILE_RANK = std::numeric_limits<std::uint32_t>::max();

template <typename T>
int three_way(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

std::string_view tag_of(const playlist_entry& e, int tag) {
    return e.tags[static_cast<std::size_t>(tag)];
}

// The text a text key compares; the file name keys give parts of the name.
std::string_view key_text(sort_key key, const playlist_entry& e) {
    switch (key) {
        case sort_key::title:
        case sort_key::artist: {
            const bool title_first = key == sort_key::title;
            const std::string_view first = tag_of(e, title_first ? TAG_TITLE : TAG_ARTIST);
            if (!first.empty()) return first;
            const std::string_view second = tag_of(e, title_first ? TAG_ARTIST : TAG_TITLE);
            if (!second.empty()) return second;
            return path_file_name(e.filename);
        }
        case sort_key::album:
            return tag_of(e, TAG_ALBUM);
        case sort_key::year:
            return tag_of(e, TAG_YEAR);
        case sort_key::comment:
            return tag_of(e, TAG_COMMENT);
        case sort_key::genre:
            return tag_of(e, TAG_GENRE);
        case sort_key::directory: {
            const std::string_view whole = e.filename;
            return whole.substr(0, whole.size() - path_file_name(whole).size());
        }
        case sort_key::name:
            return path_file_name(e.filename);
        case sort_key::extension:
            return path_extension(e.filename);
        default:
            return {};
    }
}

bool is_text_key(sort_key key) {
    switch (key) {
        case sort_key::title:
        case sort_key::artist:
        case sort_key::album:
        case sort_key::year:
        case sort_key::comment:
        case sort_key::genre:
        case sort_key::directory:
        case sort_key::name:
        case sort_key::extension:
            return true;
        default:
            return false;
    }
}

// The leading digits of a track text ("7", "07/12"), saturating.
std::uint64_t track_number(std::string_view text) {
    std::uint64_t n = 0;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::numeric_limits<std::uint64_t>::max();
        n = n * 10 + digit;
    }
    return n;
}

bool is_number_key(sort_key key) {
    switch (key) {
        case sort_key::track:
        case sort_key::play_time:
        case sort_key::size:
        case sort_key::date:
            return true;
        default:
            return false;
    }
}

std::uint64_t key_number(sort_key key, const playlist_entry& e) {
    switch (key) {
        case sort_key::track:
            return track_number(tag_of(e, TAG_TRACK));
        case sort_key::play_time:
            if (e.infobits & EIB_INDEX_ENTRY) {
                const std::uint64_t end = e.index_end ? e.index_end : e.play_time;
                return end > e.index_start ? end - e.index_start : 0;
            }
            return e.play_time;
        case sort_key::size:
            return e.file_size;
        case sort_key::date:
            return e.file_date;
        default:
            return 0;
    }
}

std::uint32_t filetype_rank(const playlist_entry& e, bool sublists_as_files) {
    if (!e.is_special()) return FILE_RANK;
    if (e.filetype == FT_SUB_LIST && sublists_as_files) return FILE_RANK;
    // The two ways up (out of a directory, out of a sub-list) stay together at the top.
    if (e.filetype == FT_UP_LIST) return FT_UP_DIR;
    return e.filetype;
}

int compare_key(sort_key key, const playlist_entry& a, const playlist_entry& b,
                bool sublists_as_files) {
    if (is_text_key(key)) return sort_text_compare(key_text(key, a), key_text(key, b));
    if (is_number_key(key)) return three_way(key_number(key, a), key_number(key, b));
    switch (key) {
        case sort_key::whole_name:
            return sort_listing_compare(a.filename, b.filename);
        case sort_key::filetype:
            return three_way(filetype_rank(a, sublists_as_files),
                             filetype_rank(b, sublists_as_files));
        case sort_key::index_start:
            if (!(a.infobits & b.infobits & EIB_INDEX_ENTRY) ||
                sort_text_compare(a.filename, b.filename) != 0)
                return 0;
            return three_way(a.index_start, b.index_start);
        default:
            return 0;
    }
}

// The keys one sort compares with, in order.
struct sort_plan {
    static constexpr std::size_t MAX_KEYS = SORT_KEYS_PER_SIDE + 3;
    std::array<sort_key, MAX_KEYS> keys{};
    std::size_t count = 0;
    bool descending = false;
    bool sublists_as_files = false;

    bool has(sort_key k) const {
        return std::find(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(count), k) !=
               keys.begin() + static_cast<std::ptrdiff_t>(count);
    }
    void add(sort_key k) {
        if (k != sort_key::none && !has(k) && count < MAX_KEYS) keys[count++] = k;
    }
};

// The songs' plan: the filetype first, the side's keys, then the whole name and the index
// start so that only entries of the same file and start are equal.
sort_plan songs_plan(const side_sort_keys& keys, bool sublists_as_files) {
    sort_plan p;
    p.descending = keys.descending;
    p.sublists_as_files = sublists_as_files;
    p.add(sort_key::filetype);
    for (const sort_key k : keys.keys) p.add(k);
    p.add(sort_key::whole_name);
    p.add(sort_key::index_start);
    return p;
}

sort_plan specials_plan() {
    sort_plan p;
    p.add(sort_key::filetype);
    p.add(sort_key::whole_name);
    p.add(sort_key::index_start);
    return p;
}

bool has_keys(const side_sort_keys& keys) {
    return std::any_of(keys.keys.begin(), keys.keys.end(),
                       [](sort_key k) { return k != sort_key::none; });
}

bool plain_browser(const playlist_side& side) {
    return (side.mode & SM_DIRECTORY) && !(side.state & SS_SUBLIST_OPEN) && side.sublist_depth == 0;
}

// The plan's keys from from_key on, the direction applied.
int compare_by_plan(const sort_plan& p, std::size_t from_key, const playlist_entry& a,
                    const playlist_entry& b) {
    int c = 0;
    for (std::size_t k = from_key; c == 0 && k < p.count; ++k)
        c = compare_key(p.keys[k], a, b, p.sublists_as_files);
    return p.descending ? -c : c;
}

// The sort bytes of the keys that can be compared as bytes (texts and numbers), one after
// the other: a key's bytes 0x00 and 0x01 are written as 0x01 0x01 and 0x01 0x02, so that the
// 0x00 between two keys ends the first one before any of its bytes (a shorter text first).
constexpr char KEY_END = 0x00;
constexpr char KEY_ESCAPE = 0x01;

void append_escaped(std::string_view bytes, std::string& out) {
    for (const char c : bytes) {
        if (c == KEY_END || c == KEY_ESCAPE) {
            out.push_back(KEY_ESCAPE);
            out.push_back(static_cast<char>(c + 1));
        } else {
            out.push_back(c);
        }
    }
}

void append_key_bytes(sort_key key, const playlist_entry& e, std::string& scratch,
                      std::string& out) {
    scratch.clear();
    if (is_text_key(key)) {
        sort_text_key_append(key_text(key, e), scratch);
    } else {
        const std::uint64_t v = key_number(key, e);
        for (int shift = 56; shift >= 0; shift -= 8)
            scratch.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
    append_escaped(scratch, out);
}

// One entry of the sorted range: its filetype rank and the sort bytes of the keys that follow
// in the arena, with sixteen of those bytes (after the part every entry shares) as two
// big-endian numbers, so most comparisons decide without reaching the arena or the entries.
struct sort_item {
    std::uint64_t head = 0;
    std::uint64_t next = 0;
    std::uint32_t rank = 0;
    std::uint32_t index = 0;
    std::uint32_t bytes_at = 0;
    std::uint32_t bytes_size = 0;
};

class range_sorter {
  public:
    range_sorter(playlist_side& side, const sort_plan& plan, std::int32_t from)
        : side_(side), plan_(plan), from_(from) {
        std::size_t k = 0;
        if (k < plan.count && plan.keys[k] == sort_key::filetype) {
            with_rank_ = true;
            ++k;
        }
        byte_keys_ = k;
        while (k < plan.count && (is_text_key(plan.keys[k]) || is_number_key(plan.keys[k]))) ++k;
        rest_ = k;
    }

    // Fills the records of the entries [from, to). False when the sort bytes are too many
    // for the arena's offsets (the caller then sorts the entries directly).
    bool build(std::int32_t to) {
        const auto n = static_cast<std::size_t>(to - from_);
        items_.resize(n);
        const bool with_bytes = rest_ > byte_keys_;
        if (with_bytes) {
            std::size_t bytes = 0;
            for (std::int32_t i = from_; i < to; ++i)
                for (std::size_t k = byte_keys_; k < rest_; ++k)
                    bytes += is_text_key(plan_.keys[k]) ? key_text(plan_.keys[k], entry(i)).size()
                                                        : sizeof(std::uint64_t);
            arena_.reserve(bytes + bytes / 8 + n * (rest_ - byte_keys_));
        }
        std::string scratch;
        for (std::size_t k = 0; k < n; ++k) {
            const auto i = static_cast<std::int32_t>(from_ + static_cast<std::int32_t>(k));
            const playlist_entry& e = entry(i);
            sort_item& it = items_[k];
            it.index = static_cast<std::uint32_t>(i);
            it.rank = with_rank_ ? filetype_rank(e, plan_.sublists_as_files) : 0;
            if (!with_bytes) continue;
            const std::size_t at = arena_.size();
            for (std::size_t key = byte_keys_; key < rest_; ++key) {
                if (key > byte_keys_) arena_.push_back(KEY_END);
                append_key_bytes(plan_.keys[key], e, scratch, arena_);
            }
            if (arena_.size() > std::numeric_limits<std::uint32_t>::max()) return false;
            it.bytes_at = static_cast<std::uint32_t>(at);
            it.bytes_size = static_cast<std::uint32_t>(arena_.size() - at);
        }
        if (with_bytes) set_heads();
        return true;
    }

    // Sorts every record, or (merge_from inside the range) only those from merge_from on,
    // merging them behind the ones before.
    void sort(std::int32_t merge_from) {
        const auto less = [this](const sort_item& a, const sort_item& b) {
            return compare(a, b) < 0;
        };
        const auto mid = items_.begin() + (merge_from - from_);
        if (merge_from <= from_) {
            sort_by_heads();
        } else {
            std::stable_sort(mid, items_.end(), less);
            std::inplace_merge(items_.begin(), mid, items_.end(), less);
        }
        std::string().swap(arena_);
    }

    // Moves the entries into the sorted order, each once, and the references with them.
    // False when nothing moved.
    bool apply() {
        const std::size_t n = items_.size();
        bool moved = false;
        for (std::size_t k = 0; k < n && !moved; ++k) moved = items_[k].index != position(k);
        if (!moved) return false;
        std::vector<int> refs_at = reference_indexes();
        for (int& r : refs_at) r = new_place(r);
        // Follow each cycle of the permutation: the place k takes the entry items_[k] names.
        std::vector<bool> done(n, false);
        for (std::size_t start = 0; start < n; ++start) {
            if (done[start]) continue;
            done[start] = true;
            if (items_[start].index == position(start)) continue;
            playlist_entry held = std::move(entry_at(start));
            std::size_t k = start;
            for (;;) {
                const std::size_t src = items_[k].index - position(0);
                if (src == start) {
                    entry_at(k) = std::move(held);
                    break;
                }
                entry_at(k) = std::move(entry_at(src));
                done[src] = true;
                k = src;
            }
        }
        set_reference_indexes(refs_at);
        return true;
    }

  private:
    // Past the bytes every record begins with (the same directory, "artist "), the next
    // sixteen bytes of each record become its two head numbers.
    void set_heads() {
        std::size_t shared = items_.empty() ? 0 : items_[0].bytes_size;
        const char* first = arena_.data() + (items_.empty() ? 0 : items_[0].bytes_at);
        for (const sort_item& it : items_) {
            const char* p = arena_.data() + it.bytes_at;
            std::size_t n = std::min<std::size_t>(shared, it.bytes_size);
            std::size_t same = 0;
            while (same < n && p[same] == first[same]) ++same;
            shared = same;
        }
        shared_ = shared;
        load_heads(0, items_.size(), shared_);
    }

    static constexpr std::size_t HEAD_BYTES = 16;

    // Eight bytes from `from` on as a big-endian number; bytes past n count as 0.
    static std::uint64_t big_endian(const char* p, std::size_t n, std::size_t from) {
        std::uint64_t v = 0;
        for (std::size_t i = from; i < from + 8; ++i)
            v = (v << 8) | (i < n ? static_cast<unsigned char>(p[i]) : 0u);
        return v;
    }

    // Records whose heads tie are sorted again by their next sixteen bytes, run by run, so
    // that a comparison reads the arena only to load the heads (once a record and round),
    // never at random places while sorting.
    void sort_by_heads() {
        struct run {
            std::size_t begin, end, depth;
        };
        std::vector<run> todo{{0, items_.size(), shared_}};
        while (!todo.empty()) {
            const run r = todo.back();
            todo.pop_back();
            if (r.depth != shared_) load_heads(r.begin, r.end, r.depth);
            std::stable_sort(items_.begin() + static_cast<std::ptrdiff_t>(r.begin),
                             items_.begin() + static_cast<std::ptrdiff_t>(r.end),
                             [this, &r](const sort_item& a, const sort_item& b) {
                                 return compare_at(a, b, r.depth) < 0;
                             });
            for (std::size_t i = r.begin; i < r.end;) {
                std::size_t j = i + 1;
                while (j < r.end && compare_at(items_[i], items_[j], r.depth) == 0) ++j;
                // A run of records that end here is of equal ones: it stays as it is.
                if (j - i > 1 && items_[i].bytes_size > r.depth + HEAD_BYTES)
                    todo.push_back({i, j, r.depth + HEAD_BYTES});
                i = j;
            }
        }
    }

    void load_heads(std::size_t begin, std::size_t end, std::size_t depth) {
        for (std::size_t k = begin; k < end; ++k) {
            sort_item& it = items_[k];
            const char* p = arena_.data() + it.bytes_at + depth;
            const std::size_t n = it.bytes_size - depth;
            it.head = big_endian(p, n, 0);
            it.next = big_endian(p, n, 8);
        }
    }

    // The order of two records whose heads hold their sort bytes from `depth` on: 0 when
    // those agree and both records go on past them (their next bytes decide).
    int compare_at(const sort_item& a, const sort_item& b, std::size_t depth) const {
        int c = three_way(a.rank, b.rank);
        if (c == 0) c = three_way(a.head, b.head);
        if (c == 0) c = three_way(a.next, b.next);
        if (c == 0) {
            const bool a_ends = a.bytes_size <= depth + HEAD_BYTES;
            const bool b_ends = b.bytes_size <= depth + HEAD_BYTES;
            if (!a_ends && !b_ends) return 0;
            // The heads agree: the record that ends there is the start of the other.
            c = a_ends != b_ends ? (a_ends ? -1 : 1) : three_way(a.bytes_size, b.bytes_size);
            if (c == 0)
                return compare_by_plan(plan_, rest_, entry(static_cast<std::int32_t>(a.index)),
                                       entry(static_cast<std::int32_t>(b.index)));
        }
        return plan_.descending ? -c : c;
    }

    int compare(const sort_item& a, const sort_item& b) const {
        int c = three_way(a.rank, b.rank);
        if (c == 0) c = three_way(a.head, b.head);
        if (c == 0) c = three_way(a.next, b.next);
        if (c == 0 && rest_ > byte_keys_) {
            const std::size_t n = std::min(a.bytes_size, b.bytes_size);
            c = n > shared_ ? std::memcmp(arena_.data() + a.bytes_at + shared_,
                                          arena_.data() + b.bytes_at + shared_, n - shared_)
                            : 0;
            if (c == 0) c = three_way(a.bytes_size, b.bytes_size);
        }
        if (c != 0) return plan_.descending ? -c : c;
        return compare_by_plan(plan_, rest_, entry(static_cast<std::int32_t>(a.index)),
                               entry(static_cast<std::int32_t>(b.index)));
    }

    const playlist_entry& entry(std::int32_t i) const {
        return side_.entries[static_cast<std::size_t>(i)];
    }
    playlist_entry& entry_at(std::size_t k) {
        return side_.entries[static_cast<std::size_t>(from_) + k];
    }
    std::uint32_t position(std::size_t k) const {
        return static_cast<std::uint32_t>(static_cast<std::size_t>(from_) + k);
    }
    bool in_range(int i) const {
        return i >= from_ && static_cast<std::size_t>(i - from_) < items_.size();
    }
    // Where the entry that was at old index i went.
    int new_place(int i) const {
        if (!in_range(i)) return i;
        for (std::size_t k = 0; k < items_.size(); ++k)
            if (items_[k].index == static_cast<std::uint32_t>(i))
                return static_cast<int>(position(k));
        return i;
    }

    // The cursor, the first shown entry, then the core's new, next and jump entries (KEEP
    // where a reference does not point at a song of this side).
    static constexpr int KEEP = std::numeric_limits<int>::min();
    std::vector<int> reference_indexes() const {
        std::vector<int> r{side_.cursor, side_.first_shown, KEEP, KEEP, KEEP};
        if (const playlist_state* ps = side_.owner) {
            // The core's entries are songs; "before the first song" stays where it is.
            const entry_ref* refs[] = {&ps->new_entry, &ps->next_entry, &ps->jump_entry};
            for (std::size_t k = 0; k < 3; ++k)
                if (refs[k]->side == &side_ && refs[k]->index >= side_.first_song)
                    r[k + 2] = refs[k]->index;
        }
        return r;
    }
    void set_reference_indexes(const std::vector<int>& r) {
        side_.cursor = r[0];
        side_.first_shown = r[1];
        if (playlist_state* ps = side_.owner) {
            entry_ref* refs[] = {&ps->new_entry, &ps->next_entry, &ps->jump_entry};
            for (std::size_t k = 0; k < 3; ++k)
                if (refs[k]->side == &side_ && r[k + 2] != KEEP) refs[k]->index = r[k + 2];
        }
        random_history_relink(side_);
        random_index_invalidate(side_);
    }

    playlist_side& side_;
    const sort_plan& plan_;
    std::int32_t from_;
    bool with_rank_ = false;
    std::size_t byte_keys_ = 0;  // the plan's keys [byte_keys_, rest_) are in the arena
    std::size_t rest_ = 0;
    std::size_t shared_ = 0;  // bytes every record's sort bytes begin with
    std::vector<sort_item> items_;
    std::string arena_;
};

// Sorts the entries [from, to), merging from merge_from when it lies inside.
bool sort_range(playlist_side& side, const sort_plan& plan, std::int32_t from, std::int32_t to,
                std::int32_t merge_from) {
    if (to - from < 2) return false;
    try {
        range_sorter s(side, plan, from);
        if (s.build(to)) {
            s.sort(merge_from);
            return s.apply();
        }
    } catch (const std::bad_alloc&) {
    }
    // Without memory for the records: a stable sort of the entries themselves (it does
    // without a buffer too), the references found again by the entries' identities.
    const auto snap = detail::side_refs_capture(side);
    std::stable_sort(side.entries.begin() + from, side.entries.begin() + to,
                     [&plan](const playlist_entry& a, const playlist_entry& b) {
                         return compare_by_plan(plan, 0, a, b) < 0;
                     });
    detail::side_refs_restore(side, snap);
    return true;
}

// Where the sorted songs begin: the first song, or with SortControl bit 0x8 the "[sub-list]"
// entries just before it, which then count among the songs.
std::int32_t songs_begin(playlist_side& side, bool sublists_as_files) {
    std::int32_t from = std::clamp(side.first_song, 0, side.count());
    if (sublists_as_files)
        while (from > 0 && side.entries[static_cast<std::size_t>(from - 1)].filetype == FT_SUB_LIST)
            --from;
    return from;
}

// Whether the side is sorted at all: a side without keys only when it is a plain browser,
// and never one whose drive gives its own order.
bool sortable(const playlist_side& side, const side_sort_keys& keys) {
    if (side.drive && (drv_get_handler_flags(side.drive) & DHF_OWN_ORDER)) return false;
    return has_keys(keys) || plain_browser(side);
}

bool sort_side(playlist_side& side, std::int32_t merge_from) {
    const side_sort_keys keys = sort_keys_of(side);
    if (!sortable(side, keys)) return false;
    const bool sublists_as_files = has_bits(cfg::SortControl, SC_SUBLISTS_AS_FILES);
    const sort_plan songs = songs_plan(keys, sublists_as_files);
    side.mode |= SM_SORTING;
    const std::int32_t from = songs_begin(side, sublists_as_files);
    bool moved = false;
    if (merge_from < 0 || merge_from <= from) {
        // The special entries in front: by filetype and name, or with the side's keys where
        // SortControl bit 0x2 asks it for a browser sorted by a key that is not a text.
        const bool by_keys =
            has_bits(cfg::SortControl, SC_BROWSER_DIRS_BY_KEYS) && plain_browser(side) &&
            std::any_of(keys.keys.begin(), keys.keys.end(),
                        [](sort_key k) { return k != sort_key::none && !is_text_key(k); });
        moved = sort_range(side, by_keys ? songs : specials_plan(), 0, from, -1);
        moved = sort_range(side, songs, from, side.count(), -1) || moved;
    } else {
        moved = sort_range(side, songs, from, side.count(), merge_from);
    }
    side.first_song = from;
    side.mode &= ~SM_SORTING;
    return moved;
}

}  // namespace

sort_key sort_key_from_number(std::int64_t number) {
    if (number < 0 || number >= SORT_KEY_NUMBERS) return sort_key::none;
    return static_cast<sort_key>(number);
}

side_sort_keys sort_keys_configured() {
    side_sort_keys k;
    k.keys[0] = sort_key_from_number(get(cfg::ID3ordertype));
    k.keys[1] = sort_key_from_number(get(cfg::ID3ordertype2));
    k.keys[2] = sort_key_from_number(get(cfg::ID3ordertype3));
    k.keys[3] = sort_key_from_number(get(cfg::ID3ordertype4));
    k.descending = has_bits(cfg::SortControl, SC_DESCENDING);
    return k;
}

side_sort_keys sort_keys_of(const playlist_side& side) {
    return side.sort_keys.own ? side.sort_keys : sort_keys_configured();
}

std::uint32_t sort_keys_pack(const side_sort_keys& keys) {
    std::uint32_t word = keys.descending ? PACKED_DESCENDING : 0u;
    for (std::size_t i = 0; i < SORT_KEYS_PER_SIDE; ++i) {
        const sort_key k = keys.keys[i];
        const std::uint32_t n = k == sort_key::none ? PACKED_NO_KEY : static_cast<std::uint32_t>(k);
        word |= n << (PACKED_KEY_BITS * i);
    }
    return word;
}

side_sort_keys sort_keys_unpack(std::uint32_t word) {
    side_sort_keys keys;
    keys.own = true;
    keys.descending = (word & PACKED_DESCENDING) != 0;
    for (std::size_t i = 0; i < SORT_KEYS_PER_SIDE; ++i)
        keys.keys[i] = sort_key_from_number((word >> (PACKED_KEY_BITS * i)) & PACKED_KEY_MASK);
    return keys;
}

int sort_key_compare(sort_key key, const playlist_entry& a, const playlist_entry& b) {
    return compare_key(key, a, b, has_bits(cfg::SortControl, SC_SUBLISTS_AS_FILES));
}

bool side_sort(playlist_side& side) {
    return sort_side(side, -1);
}

bool side_sort_after_append(playlist_side& side, std::int32_t first_new) {
    if (first_new >= side.count()) return false;
    return sort_side(side, std::max(first_new, 0));
}

}  // namespace korvane
