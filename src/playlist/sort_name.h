#pragma once
// The text comparison of the sort keys: names and tag texts compare without regard to case,
// character by character in code point order (so digits and punctuation come before letters,
// and accented letters after the plain ones). All comparisons are three-way (negative, 0,
// positive) and give a total order in which texts that differ only in case are equal; sorts
// that must keep such entries in their order use a stable sort.
#include <string>
#include <string_view>

namespace korvane {

// Two texts (UTF-8; a byte that is not part of a valid sequence counts as a character of its
// own, after every code point).
int sort_text_compare(std::string_view a, std::string_view b);

// Appends the bytes of a text whose plain byte order (memcmp, then the shorter first) is the
// order of sort_text_compare: the case-folded characters in UTF-8, a stray byte as 0xF8 and
// itself (after every character). Sorting many entries compares these once made.
void sort_text_key_append(std::string_view text, std::string& out);

// The name key: the file names without their directory.
int sort_name_compare(std::string_view a, std::string_view b);

// The order of a directory tree's files, as a listing shows them: in each directory its
// files first, then its subdirectories, each in name order; names that differ only in case
// keep a fixed order (their bytes), so each directory's files stay together.
int sort_listing_compare(std::string_view a, std::string_view b);

}  // namespace korvane
