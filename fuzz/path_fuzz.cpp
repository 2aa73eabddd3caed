// Path parsing of arbitrary names: results always fit a path buffer, parents are prefixes,
// and nothing reads out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "drive/path.h"

using namespace korvane;

// Splits the input at its first newline: the left part is the name under test, the right part
// serves as drive-map text, as the second half of a join and as a mask. Each checked promise that
// fails aborts, which the fuzzer records as a crash. The calls whose results are cast to void have
// no expected value and run just for crashes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t split = all.find('\n');
    const std::string_view a = all.substr(0, split);
    // Without a newline, split is npos and split + 1 would wrap to 0, making b the whole input
    // again; hence the separate empty case.
    const std::string_view b =
        split == std::string_view::npos ? std::string_view{} : all.substr(split + 1);

    drive_map map;
    drive_map_parse(b, map);
    if (map.roots[DRIVE_C] != "/") std::abort();
    for (const auto& r : map.roots)
        if (!r.empty() && (r[0] != '/' || !path_fits(r))) std::abort();

    std::string out;
    if (path_to_native(a, map, out) == PATH_OK && !path_fits(out)) std::abort();
    if (path_from_file(a, out) == PATH_OK &&
        (out.size() != a.size() || out.find('\\') != std::string::npos))
        std::abort();
    if (path_join(a, b, out) == PATH_OK && !path_fits(out)) std::abort();
    if (path_parent(a, out) == PATH_OK) {
        if (out.size() >= a.size() || a.substr(0, out.size()) != out) std::abort();
    }
    const int idx = path_drive_index(a);
    if (idx < -1 || idx >= DRIVE_SLOTS) std::abort();
    (void)path_is_root(a);
    (void)path_extension(a);
    (void)path_file_name(a);
    (void)path_is_url(a);
    (void)path_mask_match(a, b);
    (void)path_display(a);
    return 0;
}
