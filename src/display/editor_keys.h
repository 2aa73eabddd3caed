#pragma once
// The keys of the editor operations (copy, move, delete, clear, selections, shifting,
// comparing, tabs, index entries) with their questions, windows and messages. They put the
// playlist layer's editor operations (playlist/editor.h) on the screen.
#include <string_view>

namespace korvane {

struct main_state;

// Window titles and texts of the editor keys.
namespace editor_text {
inline constexpr std::string_view add_locked_title = "Addfile";
inline constexpr std::string_view copy_side_locked_title = "Copyside";
inline constexpr std::string_view clear_locked_title = "Clear";
inline constexpr std::string_view delete_locked_title = " Delete entry ";
inline constexpr std::string_view tab_locked_title = "Tab del";
inline constexpr std::string_view destination_locked = "Destination tab is locked!";
inline constexpr std::string_view tab_locked = "Tab is locked!";
inline constexpr std::string_view copy_title = " Copy entries ";
inline constexpr const char* copy_question = "Copy selected %d entries to the other side?";
inline constexpr std::string_view add_question = "Add/load selected entries to the other side?";
inline constexpr std::string_view add_filter_label = "Source filter: ";
inline constexpr std::string_view move_title = " Move entries ";
inline constexpr const char* move_question = "Move selected %d entries to the other side?";
inline constexpr std::string_view delete_title = " Delete entries ";
inline constexpr const char* delete_question = "Remove selected %d entries from the list?";
inline constexpr std::string_view select_title = " Select files by filemask or metadata ";
inline constexpr std::string_view unselect_title = " Unselect files by filemask or metadata ";
inline constexpr const char* selected_all = "Selected all (%d) file%c";
inline constexpr const char* unselected_all = "Unselected %d (all) file%c";
inline constexpr const char* selected_count = "Selected %d file%c";
inline constexpr const char* select_result = "%s %d file%c";
inline constexpr std::string_view no_difference = "No difference found between the sides";
inline constexpr const char* differences = "%d different, %d same on this side";
}  // namespace editor_text

inline constexpr int EDITOR_SELECT_FIELD_WIDTH = 40;
inline constexpr int EDITOR_ADD_FIELD_WIDTH = 40;

// The editor rows of the key table (KeyEditCpySng, KeyEditInsSng, KeyEditCpySngEhl,
// KeyEditCpyEntry, KeyEditMovEntry, KeyEditCpySide*, KeyEditClrList*, KeyEditDelSng*,
// KeyEditMovSng*, KeyEditSelSng*, KeyEditSelGrp, KeyEditUnSelGrp, KeyEditInvGrp,
// KeyEditSelAll, KeyEditUnSelAll, KeyEditCompDirs, KeyEditInsIndex, KeyEditDelIndex,
// KeyEditDelTab). True when the row is one of them.
bool editor_key(main_state& ms, std::string_view row_name);

}  // namespace korvane
