/*
 * Splits, joins and matches path texts of three kinds, drive paths such as "D:/a" or "0:/a", plain
 * "/" paths and URLs, without touching the file system. prefix_index() and path_url_scheme() tell
 * the kinds apart, and the root, parent, join and native conversions build on them. Functions that
 * return a view point into their argument. Those that fill an out string clear it first, so the
 * input must not view that same string, and it stays empty on an error.
 */
#include "drive/path.h"

#include <string.h>

#include "drive/text_convert.h"

namespace korvane {
namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Index of a "X:" or "0:"-"7:" prefix (without the POSIX rule), -1 for none.
int prefix_index(std::string_view p) {
    // "C:" gives 2 and "0:/x" the first virtual slot; "C:x" is refused, as a slash must follow the
    // colon if anything does.
    if (p.size() < 2 || p[1] != ':') return -1;
    if (p.size() > 2 && p[2] != '/') return -1;
    const char c = p[0];
    if (is_alpha(c)) return lower(c) - 'a';
    if (c >= '0' && c <= '7') return DRIVE_VIRTUAL_FIRST + (c - '0');
    return -1;
}

// Length of the root part of a URL: "http://host" -> 11; 0 when it is none.
std::size_t url_root_len(std::string_view p) {
    const std::string_view scheme = path_url_scheme(p);
    if (scheme.empty()) return 0;
    std::size_t i = scheme.size() + 1;
    if (p.substr(i, 2) == "//") {
        i += 2;
        const std::size_t slash = p.find('/', i);
        return slash == std::string_view::npos ? p.size() : slash;
    }
    return i;  // "ice:" style: the scheme and ':' are the root
}

}  // namespace

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii_iequal(s.substr(0, prefix.size()), prefix);
}

// Reads items such as "D=/x" or "D:=/x" separated by ';' and returns how many non-empty ones it
// skipped. " d:=/mnt/x/ ; C=/y" puts "/mnt/x" in slot 3 and returns 1, because C: cannot be
// remapped. A later item for the same letter replaces the earlier one.
int drive_map_parse(std::string_view text, drive_map& out) {
    out = drive_map{};
    int skipped = 0;
    while (!text.empty()) {
        const std::size_t semi = text.find(';');
        std::string_view item = text.substr(0, semi);
        text = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (item.empty()) continue;
        std::string_view root = item.size() > 2 ? item.substr(2) : std::string_view{};
        if (item.size() >= 3 && item[1] == ':' && item[2] == '=')
            root = item.substr(3);  // "D:=/x"
        else if (item.size() < 2 || item[1] != '=')
            root = {};
        if (!is_alpha(item[0]) || root.empty() || root[0] != '/' || !path_fits(root)) {
            ++skipped;
            continue;
        }
        const int idx = lower(item[0]) - 'a';
        if (idx == DRIVE_C) {
            ++skipped;  // C: is always the root
            continue;
        }
        while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
        out.roots[static_cast<std::size_t>(idx)] = std::string(root);
    }
    return skipped;
}

int path_drive_index(std::string_view p) {
    const int idx = prefix_index(p);
    if (idx >= 0) return idx;
    if (!p.empty() && p[0] == '/') return DRIVE_C;
    return -1;
}

std::string drive_name(int index) {
    if (index < 0 || index >= DRIVE_SLOTS) return {};
    std::string n(2, ':');
    n[0] = index < DRIVE_LETTERS ? static_cast<char>('A' + index)
                                 : static_cast<char>('0' + index - DRIVE_VIRTUAL_FIRST);
    return n;
}

std::string_view path_url_scheme(std::string_view p) {
    if (p.empty() || !is_alpha(p[0])) return {};
    std::size_t i = 1;
    while (i < p.size() && (is_alpha(p[i]) || (p[i] >= '0' && p[i] <= '9') || p[i] == '+' ||
                            p[i] == '-' || p[i] == '.'))
        ++i;
    if (i < 2 || i >= p.size() || p[i] != ':') return {};
    return p.substr(0, i);
}

bool path_is_url(std::string_view p) {
    const std::string_view s = path_url_scheme(p);
    if (s.empty()) return false;
    // "ice" and "dtv" count without the "//", which other schemes need.
    return p.substr(s.size() + 1, 2) == "//" || ascii_iequal(s, "ice") || ascii_iequal(s, "dtv");
}

bool path_has_scheme(std::string_view p, std::string_view scheme) {
    return ascii_iequal(path_url_scheme(p), scheme);
}

// Replaces a drive letter by its mapped root: with D: on "/mnt", "D:/a" becomes "/mnt/a" and "D:"
// alone becomes "/mnt". Names without a drive letter, virtual drives and URLs included, pass
// unchanged.
int path_to_native(std::string_view name, const drive_map& map, std::string& out) {
    out.clear();
    const int idx = prefix_index(name);
    if (idx < 0 || idx >= DRIVE_LETTERS) {
        if (!path_fits(name)) return PATH_ERR_TOO_LONG;
        out.assign(name);
        return PATH_OK;
    }
    if (!map.has(idx)) return PATH_ERR_NO_DRIVE;
    const std::string& root = map.roots[static_cast<std::size_t>(idx)];
    std::string_view rest = name.substr(2);
    while (rest.size() > 1 && rest[0] == '/' && rest[1] == '/') rest.remove_prefix(1);
    // The length is worked out before copying: a root of "/" already brings the slash, so "/a"
    // after it adds 1 instead of 2.
    std::size_t len = root.size();
    if (rest.size() > 1) len += (root == "/" ? rest.size() - 1 : rest.size());
    if (len > PATH_MAX_LEN) return PATH_ERR_TOO_LONG;
    out = root;
    if (rest.size() > 1) {
        if (root == "/")
            out.append(rest.substr(1));
        else
            out.append(rest);
    }
    return PATH_OK;
}

int path_from_file(std::string_view name, std::string& out) {
    out.clear();
    if (!path_fits(name)) return PATH_ERR_TOO_LONG;
    out.assign(name);
    for (char& c : out)
        if (c == '\\') c = '/';
    return PATH_OK;
}

// A name that is absolute, a drive path or a URL replaces dir; if either part is empty, the other
// is the result.
int path_join(std::string_view dir, std::string_view name, std::string& out) {
    out.clear();
    const bool absolute =
        !name.empty() && (name[0] == '/' || prefix_index(name) >= 0 || path_is_url(name));
    if (absolute || dir.empty()) {
        if (!path_fits(name)) return PATH_ERR_TOO_LONG;
        out.assign(name);
        return PATH_OK;
    }
    if (name.empty()) {
        if (!path_fits(dir)) return PATH_ERR_TOO_LONG;
        out.assign(dir);
        return PATH_OK;
    }
    const bool sep = dir.back() != '/';
    // "/a" and "b" need 2 + 1 + 1 = 4; a dir ending in a slash, such as "/", gets no second one.
    const std::size_t len = dir.size() + (sep ? 1 : 0) + name.size();
    if (len > PATH_MAX_LEN) return PATH_ERR_TOO_LONG;
    out.reserve(len);
    out.assign(dir);
    if (sep) out.push_back('/');
    out.append(name);
    return PATH_OK;
}

std::string_view path_drive_root(std::string_view p) {
    if (prefix_index(p) >= 0) return p.substr(0, 2);
    return p.substr(0, url_root_len(p));
}

bool path_is_root(std::string_view p) {
    if (p == "/") return true;
    if (prefix_index(p) >= 0 && p.size() <= 3) return true;
    const std::size_t r = url_root_len(p);
    if (r == 0) return false;
    return p.size() == r || (p.size() == r + 1 && p[r] == '/');
}

int path_parent(std::string_view p, std::string& out) {
    out.clear();
    if (p.empty() || path_is_root(p) || !path_fits(p)) return PATH_ERR_BAD;
    while (p.size() > 1 && p.back() == '/' && !path_is_root(p)) p.remove_suffix(1);
    if (path_is_root(p)) return PATH_ERR_BAD;
    const std::size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return PATH_ERR_BAD;  // a bare relative name
    std::string_view parent = p.substr(0, slash);
    const std::size_t url = url_root_len(p);
    if (url > 0 && slash <= url) {
        parent = p.substr(0, url);  // "http://h/a" -> "http://h"
    } else if (parent.empty()) {
        parent = "/";
    } else if (prefix_index(p) >= 0 && parent.size() == 2) {
        parent = p.substr(0, 3);  // "0:/a" -> "0:/"
    }
    out.assign(parent);
    return PATH_OK;
}

// The text after the last slash: empty for "/a/", and also for a bare "D:", which is a root and no
// name.
std::string_view path_file_name(std::string_view p) {
    // Sorting by name asks this for every comparison: the library's search beats a loop.
    const void* slash = p.empty() ? nullptr : ::memrchr(p.data(), '/', p.size());
    if (slash)
        return p.substr(static_cast<std::size_t>(static_cast<const char*>(slash) - p.data()) + 1);
    if (prefix_index(p) >= 0) return {};
    return p;
}

std::string_view path_extension(std::string_view p) {
    const std::string_view n = path_file_name(p);
    const std::size_t dot = n.rfind('.');
    // A leading dot starts no extension, so ".abc" has none, while "a.tar.gz" gives "gz".
    if (dot == std::string_view::npos || dot == 0) return {};
    return n.substr(dot + 1);
}

bool path_has_extension(std::string_view p, std::string_view ext) {
    if (!ext.empty() && ext[0] == '.') ext.remove_prefix(1);
    return ascii_iequal(path_extension(p), ext);
}

bool path_has_wildcards(std::string_view p) {
    return p.find_first_of("*?") != std::string_view::npos;
}

namespace {
// Bytes of the character at i, which must be below s.size(). The result is at least 1, so callers
// advance even over a cut-off sequence: a lone 0xC3 at the end counts as 1.
std::size_t char_len(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    std::size_t k = 1;
    while (k < n && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) ++k;
    return k;
}

// Matches without recursion by remembering only the last star. On a mismatch that star takes one
// character more and matching resumes behind it; an earlier star need not be reopened, since a
// longer match there would only leave less for the rest. For "a*c" and "abcc" the star takes "b",
// then "bc", and the second "c" ends the match.
bool wild_match(std::string_view m, std::string_view n) {
    std::size_t mi = 0, ni = 0, star_m = std::string_view::npos, star_n = 0;
    while (ni < n.size()) {
        if (mi < m.size() && m[mi] == '*') {
            star_m = ++mi;
            star_n = ni;
        } else if (mi < m.size() && m[mi] == '?') {
            ++mi;
            ni += char_len(n, ni);
        } else if (mi < m.size() && lower(m[mi]) == lower(n[ni])) {
            ++mi;
            ++ni;
        } else if (star_m != std::string_view::npos) {
            mi = star_m;
            star_n += char_len(n, star_n);
            ni = star_n;
        } else {
            return false;
        }
    }
    while (mi < m.size() && m[mi] == '*') ++mi;
    // The name is used up and only stars can match nothing, so anything else left in the mask
    // fails.
    return mi == m.size();
}
}  // namespace

bool path_mask_match(std::string_view mask, std::string_view name) {
    if (mask == "*" || mask == "*.*") return true;
    if (wild_match(mask, name)) return true;
    // A name without a dot is also tested against the part before ".*", so "read*.*" matches
    // "readme".
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos)
        return wild_match(mask.substr(0, mask.size() - 2), name);
    return false;
}

std::string path_display(std::string_view name) {
    return utf8_clean(name);
}

}  // namespace korvane
