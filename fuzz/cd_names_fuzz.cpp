// CD-TEXT from a disc and names asked of the CD drive: the file names made from the texts
// hold no character a file name may not have, are found again by their ordinal, and the
// reference search stays inside the data it is given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "drive/cd.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t split = all.find('\n');
    const std::string_view performer = all.substr(0, split);
    const std::string_view title =
        split == std::string_view::npos ? std::string_view{} : all.substr(split + 1);

    const int ordinal = size % 99 + 1;
    const std::string name = cd_track_name(ordinal, performer, title);
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 1 && u <= 31) || c == '?' || c == '|' || c == '*' || c == ':' || c == '"' ||
            c == '/' || c == '\\' || c == '<' || c == '>')
            std::abort();
    }
    if (cd_track_ordinal("D:/" + name, 3) != ordinal) std::abort();
    (void)cd_track_ordinal(all, 3);

    // The bytes as freshly read sectors, their start as the reference.
    if (size >= static_cast<std::size_t>(CD_SECTOR)) {
        const std::vector<std::uint8_t> bytes(data, data + size);
        const std::span<const std::uint8_t> d(bytes);
        const cd_match m = cd_find_reference(d, d.first(static_cast<std::size_t>(CD_SECTOR)),
                                             static_cast<int>(size % 4096));
        if (m.offset > static_cast<int>(size) - static_cast<int>(CD_SECTOR)) std::abort();
    }
    return 0;
}
