// The one sort a batch of added entries gets: they are sorted among themselves and merged
// into the side by its keys (a side without keys keeps them where they were appended).
#include <atomic>

#include "playlist/editor.h"
#include "playlist/sort.h"

namespace korvane {

namespace {
std::atomic<std::uint64_t> g_sort_requests{0};
}  // namespace

void editor_sort_after_add(playlist_side& side, std::int32_t first_added) {
    if (first_added < 0 || first_added > side.last_index()) return;
    side.state |= SS_LIST_CHANGED;
    g_sort_requests.fetch_add(1, std::memory_order_relaxed);
    side_sort_after_append(side, first_added);
}

std::uint64_t editor_sort_requests() {
    return g_sort_requests.load(std::memory_order_relaxed);
}

}  // namespace korvane
