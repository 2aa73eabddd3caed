// Shifting entries, filtering a list by text and comparing the two sides.
#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_set>

#include "drive/path.h"
#include "playlist/editor.h"
#include "playlist/list_formats/list_formats.h"
#include "playlist/playlist_internal.h"
#include "sched/messages.h"

namespace korvane {

namespace {

// With no hook installed this is false, so long runs simply go to their end.
bool esc_pressed() {
    const auto& hooks = playlist_hooks_get();
    return hooks.esc_pressed && hooks.esc_pressed();
}

// The cast matters: std::tolower is undefined for negative values, which bytes above 127 give
// where char is signed.
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Works byte by byte, and an empty part is found in any text.
bool contains_nocase(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

bool is_drive_browser(const playlist_side& s) {
    return (s.mode & SM_DIRECTORY) && s.sublist_depth == 0;
}

// Directories, the parent, drives and the up-list take no part in a comparison.
bool compared(const playlist_entry& e) {
    return !(e.filetype == FT_DRIVE || e.filetype == FT_UP_DIR || e.filetype == FT_SUB_DIR ||
             e.filetype == FT_UP_LIST);
}

// What makes two entries equal: the name without directory (without case) and the size for
// two drive browsers, else the whole name.
std::string compare_key(const playlist_entry& e, bool by_name_and_size) {
    // Here case counts, unlike in the key for two drive browsers.
    if (!by_name_and_size) return std::string(std::string_view(e.filename));
    const std::string_view name = path_file_name(e.filename);
    std::string key;
    key.reserve(name.size() + 1 + sizeof(std::uint64_t));
    for (const char c : name) key.push_back(lower(c));
    // The zero byte divides the name from the eight size bytes, which go in lowest first: a size
    // of 258 is stored as 2, 1 and six zeros. Names that agree with different sizes therefore give
    // different keys.
    key.push_back('\0');
    for (std::size_t b = 0; b < sizeof(std::uint64_t); ++b)
        key.push_back(static_cast<char>((e.file_size >> (8 * b)) & 0xFF));
    return key;
}

}  // namespace

// Swaps the cursor's entry with the one at the given distance; the entries between them stay put.
// From 5 with distance 3, entries 5 and 8 change places while 6 and 7 do not move. False means
// nothing was changed.
bool edit_shift_entry(playlist_side& side, std::int32_t distance) {
    const std::int32_t a = side.cursor;
    const std::int32_t b = a + distance;
    if (distance == 0 || !side.is_song_index(a) || !side.is_song_index(b)) return false;
    // The cursor, the core's entries and the random history stay on their songs.
    const auto snap = detail::side_refs_capture(side);
    std::swap(side.entries[static_cast<std::size_t>(a)], side.entries[static_cast<std::size_t>(b)]);
    detail::side_refs_restore(side, snap);
    side.cursor = b;
    side.state |= SS_LIST_CHANGED;
    return true;
}

// For an entry with the tag bit only the tags are searched, so a match in its file name alone does
// not keep it. Other entries are judged by their whole file name.
bool edit_filter_keeps(const playlist_entry& e, std::string_view text) {
    if (e.infobits & LIST_EIB_TAGS) {
        for (const auto& t : e.tags)
            if (contains_nocase(t, text)) return true;
        return false;
    }
    return contains_nocase(e.filename, text);
}

// Removes the songs that do not match and returns how many remain, or -1 if there is no play side
// that takes part. An empty text removes nothing.
std::int32_t edit_filter_list(playlist_state& ps, std::string_view text, bool* stopped) {
    if (stopped) *stopped = false;
    playlist_side* side = ps.play_side;
    if (!side || !edit_takes_part(*side)) return -1;
    if (text.empty()) return side->song_count();
    const std::int32_t total = side->song_count();
    std::int32_t found = 0, done = 0;
    // Runs from the end because a deletion shifts only the entries behind it, which have been
    // looked at already.
    for (std::int32_t i = side->last_index(); i >= side->first_song; --i) {
        if (edit_filter_keeps(side->entries[static_cast<std::size_t>(i)], text))
            ++found;
        else
            side_delete_entry(*side, i);
        // ESC is asked for only at each progress step, so a stop can lag by up to
        // EDIT_PROGRESS_STEP entries.
        if (++done % EDIT_PROGRESS_STEP == 0) {
            show_message(MSG_LINE_1, format_message("Filtering: %4d/%d, Found: %d", done,
                                                    static_cast<int>(total), found));
            if (esc_pressed()) {
                // Entry i has been handled, so those from first_song to i - 1 are the rest: with i
                // = 41 and first_song = 1 that adds 40 to the count.
                if (stopped) *stopped = true;
                // What was not looked at stays.
                found += i - side->first_song;
                break;
            }
        }
    }
    return found;
}

// Leaves selected, on both sides, the entries that have no equal on the other. With A, A, B on the
// left and A, C on the right, B and C stay selected; the left counts 2 same and 1 different, the
// right 1 and 1.
edit_compare_report edit_compare_sides(playlist_state& ps) {
    edit_compare_report report;
    playlist_side* left = side_get(ps, 0, -1);
    playlist_side* right = side_get(ps, 1, -1);
    if (!left || !right || left == right) return report;
    show_message(MSG_LINE_1, "Comparing sides... (Press ESC to terminate)");
    // Name and size are used only if both sides are drive browsers, since keys of two different
    // kinds would not match each other.
    const bool by_name_and_size = is_drive_browser(*left) && is_drive_browser(*right);
    // One pass over each side with hashed keys: the cost grows with the entries, not with
    // their product.
    std::unordered_set<std::string> right_keys;
    right_keys.reserve(static_cast<std::size_t>(right->count()));
    for (std::int32_t i = 0; i <= right->last_index(); ++i) {
        const playlist_entry& e = right->entries[static_cast<std::size_t>(i)];
        if (!compared(e)) continue;
        // Every compared entry on the right starts out selected; the last pass takes the selection
        // off those whose key also turned up on the left.
        edit_set_selected(*right, i, true);
        right_keys.insert(compare_key(e, by_name_and_size));
    }
    std::unordered_set<std::string> equal_keys;
    edit_compare_report left_counts;
    std::int32_t looked = 0;
    for (std::int32_t i = 0; i <= left->last_index(); ++i) {
        const playlist_entry& e = left->entries[static_cast<std::size_t>(i)];
        if (!compared(e)) continue;
        // On a stop the right side's provisional selection is withdrawn, and the report goes back
        // before any counts are put into it.
        if (++looked % EDIT_COMPARE_ESC_STEP == 0 && esc_pressed()) {
            for (std::int32_t k = 0; k <= right->last_index(); ++k)
                edit_set_selected(*right, k, false);
            report.stopped = true;
            return report;
        }
        std::string key = compare_key(e, by_name_and_size);
        const bool equal = right_keys.contains(key);
        edit_set_selected(*left, i, !equal);
        if (equal) {
            ++left_counts.same;
            // Only keys present on both sides get here, and a duplicate adds nothing to the set.
            // The key can be moved because it is not used again.
            equal_keys.insert(std::move(key));
        } else {
            ++left_counts.different;
        }
    }
    edit_compare_report right_counts;
    for (std::int32_t i = 0; i <= right->last_index(); ++i) {
        const playlist_entry& e = right->entries[static_cast<std::size_t>(i)];
        if (!compared(e)) continue;
        if (equal_keys.contains(compare_key(e, by_name_and_size))) {
            edit_set_selected(*right, i, false);
            ++right_counts.same;
        } else {
            ++right_counts.different;
        }
    }
    // Duplicates can make the two sides' counts differ, so the report takes those of the side
    // being edited, and the left ones unless that is the right.
    const edit_compare_report& mine = ps.editor_side == right ? right_counts : left_counts;
    report.different = mine.different;
    report.same = mine.same;
    return report;
}

}  // namespace korvane
