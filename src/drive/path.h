#pragma once
// File names on Linux. Inside the program names are native POSIX paths (UTF-8 bytes, '/').
// Drive "C:" is the root "/"; further letters come from the DriveMap setting
// ("D=/media/cdrom;H=/home/me"); virtual drives are "0:" to "7:" with '/' separators.
// Windows-form names from files ("X:\a\b", "X:/a") are mapped to the letter's root at the
// drive boundary. Nothing here touches the file system.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

// A path buffer holds 900 bytes including the terminating NUL.
inline constexpr std::size_t PATH_BUFFER_SIZE = 900;
inline constexpr std::size_t PATH_MAX_LEN = PATH_BUFFER_SIZE - 1;

inline constexpr int DRIVE_LETTERS = 26;
inline constexpr int DRIVE_VIRTUAL_FIRST = 26;
inline constexpr int DRIVE_SLOTS = 34;
inline constexpr int DRIVE_C = 2;

// Path results.
inline constexpr int PATH_OK = 0;
inline constexpr int PATH_ERR_TOO_LONG = -1;  // does not fit a path buffer; never cut
inline constexpr int PATH_ERR_NO_DRIVE = -2;  // a drive letter that is not mapped
inline constexpr int PATH_ERR_BAD = -3;       // empty or otherwise unusable

inline bool path_fits(std::string_view p) {
    return p.size() <= PATH_MAX_LEN;
}

// Roots of the drive letters. C: is always "/"; an empty root is a letter that is not there.
struct drive_map {
    std::array<std::string, DRIVE_LETTERS> roots;
    drive_map() { roots[DRIVE_C].assign(1, '/'); }
    bool has(int letter_index) const {
        return letter_index >= 0 && letter_index < DRIVE_LETTERS &&
               !roots[static_cast<std::size_t>(letter_index)].empty();
    }
};

// Parses "D=/media/cdrom;H=/home/me". Entries that are not a letter, '=' and an absolute
// path that fits are skipped (the count of skipped entries is returned); C: stays "/".
int drive_map_parse(std::string_view text, drive_map& out);

// The drive index of a name: "X:" (either case) gives 0-25 and "0:" to "7:" give 26-33 when
// followed by the end or '/'; an absolute POSIX path is on C: (2); anything else has none
// (-1). "a:b" and "a:\b" are relative file names on Linux, not drives (names from files
// pass through path_from_file first).
int path_drive_index(std::string_view p);
// "X:" or "0:" for an index, "" for a bad one.
std::string drive_name(int index);

// The URL scheme of a name ("http" of "http://a"), or "" when the name is none. A scheme has
// at least two characters, so "C:/x" is not a URL.
std::string_view path_url_scheme(std::string_view p);
bool path_is_url(std::string_view p);
// Case-insensitive scheme test: path_has_scheme("HTTP://x", "http").
bool path_has_scheme(std::string_view p, std::string_view scheme);

// Maps a Windows-form letter name to the native path: "D:/a/b" -> root of D + "/a/b",
// "C:" -> "/". Other names (POSIX, relative, virtual drives, URLs) are copied. Fails with
// PATH_ERR_NO_DRIVE for an unmapped letter and PATH_ERR_TOO_LONG when the result does not fit.
int path_to_native(std::string_view name, const drive_map& map, std::string& out);

// A name read from a file (playlist, INI file, saved tabs): '\' becomes '/'. Listings and
// command-line arguments never go through here: there '\' is a legal character.
int path_from_file(std::string_view name, std::string& out);

// Joins a directory and a name; a name that is absolute (POSIX, a drive form or a URL) is
// taken as it is. Fails with PATH_ERR_TOO_LONG when the result does not fit.
int path_join(std::string_view dir, std::string_view name, std::string& out);
// The parent directory: "/a/b" -> "/a", "/a" -> "/", "0:/a" -> "0:/", "http://h/a/b" ->
// "http://h/a". A root has no parent (PATH_ERR_BAD).
int path_parent(std::string_view p, std::string& out);
// What a name beginning with '/' is put behind to lie on the drive of `p`: "X:" or "0:" for
// a drive form, "http://host" for an address, "" for a POSIX path (its root is "/").
std::string_view path_drive_root(std::string_view p);
// "/", "C:", "C:/", "0:", "0:/", "http://host" and "http://host/" are roots.
bool path_is_root(std::string_view p);
// The last component ("b" of "/a/b", "" of "/"), and the extension without the dot
// ("mp3"; "" for none; a leading dot alone does not start one).
std::string_view path_file_name(std::string_view p);
std::string_view path_extension(std::string_view p);
bool path_has_extension(std::string_view p, std::string_view ext);  // case-insensitive
// Paths compare case-sensitively.
inline bool path_equal(std::string_view a, std::string_view b) {
    return a == b;
}

// Wildcard match of one name against a mask, without case; '*' any run, '?' one character.
// As on Windows, "*.*" matches every name and a trailing ".*" also matches names without a
// dot.
bool path_mask_match(std::string_view mask, std::string_view name);
bool path_has_wildcards(std::string_view p);

// A name for display: bytes that are not valid UTF-8 become U+FFFD. The raw name stays what
// is passed to the system.
std::string path_display(std::string_view name);

// Case-insensitive ASCII comparisons (masks, extensions, schemes).
bool ascii_iequal(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view s, std::string_view prefix);

}  // namespace korvane
