// Random play: uniform picks over the songs not yet played in this cycle, the history of
// played songs for going back, and shuffling.
#include <algorithm>
#include <chrono>
#include <deque>
#include <random>
#include <unordered_map>

#include "config/settings.h"
#include "playlist/playlist.h"
#include "playlist/playlist_internal.h"

namespace korvane {

namespace {

// Keeps a Fenwick tree per side that counts the entries still free to be picked, so that a pick or
// a changed mark costs logarithmic time instead of a walk over the list. A pick draws a number
// below the tree's total, descends to the matching entry and marks it through set_bits, which
// passes the old bits on so the tree can follow. A tree that no longer fits its side is rebuilt
// before use, so code that writes infobits directly has to invalidate it. Engine and history are
// shared by all sides, and the slots hold raw side pointers.
struct history_slot {
    playlist_side* side;
    std::int32_t index;
    std::uint64_t identity;
};

struct random_state {
    std::mt19937_64 engine;
    bool seeded = false;
    std::deque<history_slot> history;  // most recent first
};

random_state& rs() {
    static random_state s;
    return s;
}

std::mt19937_64& engine() {
    random_state& s = rs();
    // The clock seeds the engine only if random_seed has not run before the first draw; a seed set
    // there is kept and gives a repeatable sequence.
    if (!s.seeded) {
        const auto t = std::chrono::steady_clock::now().time_since_epoch().count();
        s.engine.seed(static_cast<std::uint64_t>(t) ^ 0x9E3779B97F4A7C15ull);
        s.seeded = true;
    }
    return s.engine;
}

bool repeat_list() {
    return has_bits(cfg::PlayReplay, PR_LIST);
}

// ---- Fenwick tree over "available" marks -------------------------------------------------

bool available_bits(const playlist_side& side, std::uint32_t bits) {
    if (bits & EIB_RANDOM_MARKS) return false;
    return !(side.skips_excluded() && (bits & EIB_EXCLUDED));
}

std::int32_t lowbit(std::int32_t i) {
    // Gives the lowest set bit, which is the number of entries node i covers: 12 (binary 1100)
    // gives 4. For 0 it gives 0, and a loop stepping by it would stand still, so the walks here
    // use it on nodes from 1 up.
    return i & -i;
}

bool index_current(const playlist_side& side) {
    const random_index& r = side.random;
    // The first song, the entry count and the exclusion rule can change without the tree being
    // told, so the values it was built with are compared with the side's. Marks written straight
    // into an entry are not noticed here.
    return r.valid && r.built_first == side.first_song && r.built_count == side.count() &&
           r.built_skip == side.skips_excluded() &&
           r.tree.size() == static_cast<std::size_t>(side.count()) + 1;
}

void index_rebuild(playlist_side& side) {
    random_index& r = side.random;
    const std::int32_t n = side.count();
    r.tree.assign(static_cast<std::size_t>(n) + 1, 0);
    r.total = 0;
    for (std::int32_t i = std::max(side.first_song, 0); i < n; ++i) {
        if (detail::random_available_entry(side, side.entries[static_cast<std::size_t>(i)])) {
            r.tree[static_cast<std::size_t>(i) + 1] = 1;
            ++r.total;
        }
    }
    // Builds the tree in linear time by adding each finished node to its parent. With four
    // available entries the nodes 1, 1, 1, 1 become 1, 2, 1, 4; going upwards matters, as a node
    // must be complete before it is passed on.
    for (std::int32_t i = 1; i <= n; ++i) {
        const std::int32_t parent = i + lowbit(i);
        if (parent <= n)
            r.tree[static_cast<std::size_t>(parent)] += r.tree[static_cast<std::size_t>(i)];
    }
    r.built_first = side.first_song;
    r.built_count = n;
    r.built_skip = side.skips_excluded();
    r.valid = true;
}

void index_ensure(playlist_side& side) {
    if (!index_current(side)) index_rebuild(side);
}

void index_add(random_index& r, std::int32_t index, std::int32_t delta) {
    const auto n = static_cast<std::int32_t>(r.tree.size()) - 1;
    // Adds delta to each node that covers the entry. With four entries, index 2 touches node 3 and
    // then node 4.
    for (std::int32_t i = index + 1; i <= n; i += lowbit(i))
        r.tree[static_cast<std::size_t>(i)] += delta;
    r.total += delta;
}

std::int32_t prefix_sum(const random_index& r, std::int32_t count) {  // entries [0, count)
    std::int32_t s = 0;
    for (std::int32_t i = count; i > 0; i -= lowbit(i)) s += r.tree[static_cast<std::size_t>(i)];
    return s;
}

// Index of the k-th (0-based) available entry; the caller ensures k < total.
std::int32_t find_kth(const random_index& r, std::int32_t k) {
    const auto n = static_cast<std::int32_t>(r.tree.size()) - 1;
    std::int32_t pos = 0;
    std::int32_t step = 1;
    while (step * 2 <= n) step *= 2;
    // Descends by halving steps, skipping a block when it holds no more than k available entries.
    // With entries 1 and 3 of four available the nodes are 0, 1, 0, 2; for k = 1, step 4 is
    // refused (2 > 1), step 2 leads to pos 2 with k = 0, and step 1 passes the empty node 3,
    // giving index 3.
    for (; step > 0; step /= 2) {
        const std::int32_t next = pos + step;
        if (next <= n && r.tree[static_cast<std::size_t>(next)] <= k) {
            pos = next;
            k -= r.tree[static_cast<std::size_t>(next)];
        }
    }
    return pos;  // 1-based pos + 1 is the entry; as 0-based index that is pos
}

void set_bits(playlist_side& side, std::int32_t index, std::uint32_t set, std::uint32_t clear) {
    playlist_entry* e = side.at(index);
    if (!e) return;
    const std::uint32_t old = e->infobits;
    // Clearing comes before setting, so a bit named in both ends up set. An index outside the side
    // changes nothing.
    e->infobits = (old & ~clear) | set;
    if (e->infobits != old) detail::random_index_bits_changed(side, index, old);
}

void clear_side_marks(playlist_side& side) {
    // Writes the bits of all entries without going through set_bits, which is why the whole tree
    // is invalidated afterwards rather than adjusted entry by entry.
    for (auto& e : side.entries) e.infobits &= ~EIB_RANDOM_MARKS;
    random_index_invalidate(side);
}

void drop_slots_of(const playlist_side& side) {
    auto& h = rs().history;
    h.erase(
        std::remove_if(h.begin(), h.end(), [&](const history_slot& s) { return s.side == &side; }),
        h.end());
}

}  // namespace

namespace detail {

bool random_available_entry(const playlist_side& side, const playlist_entry& e) {
    return available_bits(side, e.infobits);
}

void random_index_appended(playlist_side& side, std::int32_t index) {
    random_index& r = side.random;
    // Only a tree that was current for the side before this entry can be extended.
    if (!(r.valid && r.built_first == side.first_song && r.built_count == index &&
          r.built_skip == side.skips_excluded() &&
          r.tree.size() == static_cast<std::size_t>(index) + 1)) {
        r.valid = false;
        return;
    }
    const std::int32_t i = index + 1;  // 1-based node
    const bool avail = index >= side.first_song &&
                       random_available_entry(side, side.entries[static_cast<std::size_t>(index)]);
    // Node i covers (i - lowbit(i), i]: the new value plus the sums of the nodes below it.
    const std::int32_t below = prefix_sum(r, i - 1) - prefix_sum(r, i - lowbit(i));
    // For index 3 the new node is 4 and covers entries 0 to 3, so it takes the sum of the first
    // three plus its own mark. For index 2 the node is 3 and covers that entry alone, so below is
    // 0.
    r.tree.push_back(below + (avail ? 1 : 0));
    if (avail) ++r.total;
    r.built_count = index + 1;
}

void random_index_bits_changed(playlist_side& side, std::int32_t index, std::uint32_t old_bits) {
    // A stale tree is left alone, since its rebuild reads the current bits anyway. The entry must
    // already hold its new bits here; when a second mark joins a first one, availability stays the
    // same and the tree is not touched.
    if (!index_current(side) || !side.is_song_index(index)) return;
    const bool was = available_bits(side, old_bits);
    const bool now = available_bits(side, side.entries[static_cast<std::size_t>(index)].infobits);
    if (was != now) index_add(side.random, index, now ? 1 : -1);
}

void random_history_entry_removed(playlist_side& side, std::int32_t index) {
    auto& h = rs().history;
    h.erase(
        std::remove_if(h.begin(), h.end(),
                       [&](const history_slot& s) { return s.side == &side && s.index == index; }),
        h.end());
    // Slots behind the removed entry move down with their songs: with slots 5, 2, 7, removing
    // entry 5 leaves 2, 6.
    for (auto& s : h)
        if (s.side == &side && s.index > index) --s.index;
}

void random_history_drop_side(const playlist_side& side) {
    drop_slots_of(side);
}

}  // namespace detail

void random_seed(std::uint64_t seed) {
    rs().engine.seed(seed);
    rs().seeded = true;
}

std::uint64_t random_below(std::uint64_t bound) {
    // A bound of 0 or 1 leaves no choice, and returning early also keeps bound - 1 from wrapping
    // round at 0. The engine is not advanced in that case.
    if (bound <= 1) return 0;
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(engine());
}

void random_index_invalidate(playlist_side& side) {
    side.random.valid = false;
}

std::int32_t random_available(playlist_side& side) {
    index_ensure(side);
    return side.random.total;
}

// Returns nothing when the side has no songs, when the cycle is over and list repeat is off, or
// when no song is available even after the marks were cleared, as when each one is excluded.
std::optional<std::int32_t> random_pick(playlist_side& side) {
    if (side.song_count() <= 0) return std::nullopt;
    index_ensure(side);
    if (side.random.total == 0) {
        // Every song of this cycle was played: a new cycle, at most once per pick.
        if (!repeat_list()) return std::nullopt;
        clear_side_marks(side);
        drop_slots_of(side);
        // The marks were just cleared past the tree, and the total is read directly on the next
        // line, so the rebuild cannot wait for the next index_ensure.
        index_rebuild(side);
        if (side.random.total == 0) return std::nullopt;
    }
    // The second attempt draws from a tree freshly built from the entries' own bits, so a mismatch
    // found in the first one does not end the pick.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto r =
            static_cast<std::int32_t>(random_below(static_cast<std::uint64_t>(side.random.total)));
        const std::int32_t idx = find_kth(side.random, r);
        if (side.is_song_index(idx) &&
            detail::random_available_entry(side, side.entries[static_cast<std::size_t>(idx)])) {
            // The song is marked when it is picked, not when it starts to play, so a further pick
            // made before playback does not count it as free.
            set_bits(side, idx, EIB_RANDOM_PICKED, 0);
            return idx;
        }
        // Someone changed marks behind the index's back.
        index_rebuild(side);
        if (side.random.total == 0) return std::nullopt;
    }
    return std::nullopt;
}

void random_mark(playlist_side& side, std::int32_t index) {
    set_bits(side, index, EIB_RANDOM_PICKED, 0);
}

void random_unmark(playlist_side& side, std::int32_t index) {
    // The history slot goes together with the marks; otherwise a song that is free again in this
    // cycle would still be offered as a previous one.
    random_history_remove(side, index);
    set_bits(side, index, 0, EIB_RANDOM_MARKS);
}

void random_history_push(playlist_side& side, std::int32_t index) {
    if (get(cfg::PlayRandom) == 0 || !side.is_song_index(index)) return;
    auto& h = rs().history;
    if (!h.empty() && h.front().side == &side && h.front().index == index)
        return;  // already in front
    // An entry stands in the history once: a replayed song moves to the front.
    h.erase(
        std::remove_if(h.begin(), h.end(),
                       [&](const history_slot& s) { return s.side == &side && s.index == index; }),
        h.end());
    set_bits(side, index, EIB_RANDOM_MARKS, 0);
    h.push_front({&side, index, side.entries[static_cast<std::size_t>(index)].identity});
    // The song whose slot falls off the end keeps its marks: it can no longer be gone back to, but
    // still counts as played in this cycle.
    if (h.size() > RANDOM_HISTORY_SIZE) h.pop_back();
}

std::optional<std::int32_t> random_previous(playlist_side& side, std::int32_t index) {
    auto& h = rs().history;
    // Slots of other sides are stale for this one: a side switch resets random play.
    while (!h.empty() && h.front().side != &side) h.pop_front();
    // The front slot is the song being left and the one behind it is the target, which stays in
    // front. With history 7, 3, 5 the first call frees 7 and returns 3, the next frees 3 and
    // returns 5.
    if (h.size() >= 2) {
        const history_slot gone = h.front();
        h.pop_front();
        set_bits(side, gone.index, 0, EIB_RANDOM_MARKS);
        return h.front().index;
    }
    if (!h.empty()) {
        const history_slot gone = h.front();
        h.pop_front();
        set_bits(side, gone.index, 0, EIB_RANDOM_MARKS);
    }
    // With no earlier song to go to, the caller gets its own index back, and that entry becomes
    // available again. A value is therefore returned on each path.
    set_bits(side, index, 0, EIB_RANDOM_MARKS);
    return index;
}

void random_history_remove(playlist_side& side, std::int32_t index) {
    auto& h = rs().history;
    h.erase(
        std::remove_if(h.begin(), h.end(),
                       [&](const history_slot& s) { return s.side == &side && s.index == index; }),
        h.end());
}

void random_reset(playlist_side& side) {
    for (std::int32_t i = std::max(side.first_song, 0); i < side.count(); ++i)
        side.entries[static_cast<std::size_t>(i)].infobits &= ~EIB_RANDOM_MARKS;
    random_index_invalidate(side);
    // Empties the history of every side, unlike drop_slots_of, which removes the slots of one.
    rs().history.clear();
}

void random_history_relink(playlist_side& side) {
    auto& h = rs().history;
    bool any = false;
    for (const auto& s : h) any = any || s.side == &side;
    if (!any) return;
    std::unordered_map<std::uint64_t, std::int32_t> where;
    where.reserve(static_cast<std::size_t>(side.count()) * 2);
    // Identities stay with entries when they move, so a slot with identity 41 at index 2 follows
    // it to index 6 after a sort. Slots whose identity is gone get -1 and are erased below.
    for (std::int32_t i = 0; i < side.count(); ++i)
        where.emplace(side.entries[static_cast<std::size_t>(i)].identity, i);
    for (auto& s : h) {
        if (s.side != &side) continue;
        auto it = where.find(s.identity);
        s.index = it == where.end() ? -1 : it->second;
    }
    h.erase(std::remove_if(h.begin(), h.end(),
                           [&](const history_slot& s) { return s.side == &side && s.index < 0; }),
            h.end());
}

std::size_t random_history_size() {
    return rs().history.size();
}

std::vector<std::int32_t> random_history_of(const playlist_side& side) {
    std::vector<std::int32_t> out;
    for (const auto& s : rs().history)
        if (s.side == &side) out.push_back(s.index);
    return out;
}

void side_shuffle(playlist_side& side) {
    const std::int32_t n = side.song_count();
    if (n < 2) return;
    const auto snap = detail::side_refs_capture(side);
    // Fisher-Yates: every order equally likely.
    for (std::int32_t i = n - 1; i > 0; --i) {
        // The bound is i + 1 so that an entry may also stay in its place; without that some orders
        // could not come up. For three songs the draws have 3 and then 2 outcomes, one for each of
        // the 6 orders.
        const auto j = static_cast<std::int32_t>(random_below(static_cast<std::uint64_t>(i) + 1));
        if (i != j)
            std::swap(side.entries[static_cast<std::size_t>(side.first_song + i)],
                      side.entries[static_cast<std::size_t>(side.first_song + j)]);
    }
    detail::side_refs_restore(side, snap);
}

void side_list_loaded(playlist_side& side) {
    // Acts only on the value 2 and on sides with SM_LIST_OPS. Setting the value to 0 afterwards
    // means that the next list loaded is not shuffled again.
    if (get(cfg::PlayRandom) != 2 || !(side.mode & SM_LIST_OPS)) return;
    side_shuffle(side);
    // The one-time shuffle is done: the mode goes back to order, which is not the user's choice.
    put_by_program(cfg::PlayRandom, 0);
}

}  // namespace korvane
