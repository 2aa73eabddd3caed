// Selections: by hand, all, inverted, and by a file mask or metadata pattern.
#include "drive/path.h"
#include "playlist/editor.h"

namespace korvane {

namespace {

// The wildcard text match of metadata follows the file-name mask rules.
bool text_matches(std::string_view pattern, std::string_view text) {
    // An empty pattern matches any text without asking the mask matcher.
    return pattern.empty() || path_mask_match(pattern, text);
}

// The index is not checked, so it must lie from 0 to TAG_COUNT - 1. The view refers to the entry's
// own text and must not outlive a change to it.
std::string_view tag_of(const playlist_entry& e, int tag) {
    return e.tags[static_cast<std::size_t>(tag)];
}

}  // namespace

// Toggles the entry under the cursor; one that cannot be selected is left alone.
void edit_select_entry(playlist_side& side) {
    const playlist_entry* e = side.at(side.cursor);
    if (!e || !edit_is_selectable(*e)) return;
    edit_set_selected(side, side.cursor, (e->infobits & EIB_SELECTED) == 0);
}

// Entries that cannot be selected are passed false, so a selection left on one of them is removed
// too.
std::int32_t edit_select_all(playlist_side& side) {
    for (std::int32_t i = 0; i <= side.last_index(); ++i)
        edit_set_selected(side, i, edit_is_selectable(side.entries[static_cast<std::size_t>(i)]));
    return side.selected_count;
}

// Clears the bits directly rather than through edit_set_selected, so the count has to be reset
// along with them. Returns how many were selected before.
std::int32_t edit_unselect_all(playlist_side& side) {
    const std::int32_t had = side.selected_count;
    for (playlist_entry& e : side.entries) e.infobits &= ~EIB_SELECTED;
    side.selected_count = 0;
    return had;
}

std::int32_t edit_invert_selection(playlist_side& side) {
    for (std::int32_t i = 0; i <= side.last_index(); ++i) {
        const playlist_entry& e = side.entries[static_cast<std::size_t>(i)];
        // Entries that cannot be selected are skipped, keeping the state they have.
        if (edit_is_selectable(e)) edit_set_selected(side, i, (e.infobits & EIB_SELECTED) == 0);
    }
    return side.selected_count;
}

// Tries three pattern forms in order: "name." for subdirectories, "artist:title", and otherwise a
// plain mask. The first form that fits decides alone, without falling through to the next.
bool edit_pattern_matches(const playlist_entry& e, std::string_view p) {
    if (!edit_is_selectable(e)) return false;
    // Finds the first dot, so the subdirectory form needs its only dot at the end: "rock."
    // qualifies, while "*.mp3" and "a.b." do not.
    const std::size_t dot = p.find('.');
    if (dot != std::string_view::npos && dot + 1 == p.size()) {
        // "name." looks at the subdirectories alone, by their names.
        return e.filetype == FT_SUB_DIR &&
               path_mask_match(p.substr(0, dot), path_file_name(e.filename));
    }
    const std::string_view name = e.filename;
    // Split at the first colon. An empty part accepts anything, so "Foo:" asks only about the
    // artist and ":Bar" only about the title.
    const std::size_t colon = p.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view artist_part = p.substr(0, colon);
        const std::string_view title_part = p.substr(colon + 1);
        // Without an artist tag the title stands in, and without either the bare file name, so
        // untagged entries can still match the artist part.
        std::string_view who = tag_of(e, TAG_ARTIST);
        if (who.empty()) who = tag_of(e, TAG_TITLE);
        if (who.empty()) who = path_file_name(name);
        return (artist_part.empty() || text_matches(artist_part, who)) &&
               (title_part.empty() || text_matches(title_part, tag_of(e, TAG_TITLE)));
    }
    // Empty tags are skipped, or a mask such as "*" could match on a missing text. After the tags
    // come the full name and the name without its directory.
    for (int t = 0; t < TAG_COUNT; ++t)
        if (!tag_of(e, t).empty() && text_matches(p, tag_of(e, t))) return true;
    return text_matches(p, name) || text_matches(p, path_file_name(name));
}

// Entries that do not match keep their state, so calls with different masks add up. The result
// counts matches, including entries that already had the wanted state.
std::int32_t edit_select_by_mask(playlist_side& side, std::string_view pattern, bool select) {
    std::int32_t matched = 0;
    for (std::int32_t i = 0; i <= side.last_index(); ++i) {
        if (!edit_pattern_matches(side.entries[static_cast<std::size_t>(i)], pattern)) continue;
        edit_set_selected(side, i, select);
        ++matched;
    }
    return matched;
}

}  // namespace korvane
