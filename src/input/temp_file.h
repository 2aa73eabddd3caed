#pragma once
// The temporary file through which a tag rewrite replaces its input.
#include <string>
#include <string_view>

namespace korvane {

// Creates a new, unique, empty file beside `original` (O_EXCL) and gives its name.
int temp_file_create(std::string_view original, std::string& temp_name);
// Flushes the temporary file to disk and renames it over `original`.
int temp_file_commit(const std::string& temp_name, const std::string& original);
void temp_file_remove(const std::string& temp_name);

}  // namespace korvane
