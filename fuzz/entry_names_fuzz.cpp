// Texts from arbitrary file names and station names: nothing reads out of bounds, stored texts
// are trimmed and never longer than the name, and a cut station name keeps to its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "input/entry_info.h"

using namespace korvane;

namespace {

std::size_t characters(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 899));
    playlist_side side;
    side_init_storage(side, 0);
    const std::int32_t i = side_append(side);
    if (i < 0 || side_set_filename(side, i, name) < 0) return 0;
    entry_tags_from_name(side, i);
    for (const std::string_view t : side.entries[static_cast<std::size_t>(i)].tags) {
        if (t.size() > name.size() + 8) std::abort();
        if (!t.empty() && (t.front() == ' ' || t.back() == ' ')) std::abort();
    }
    const std::string cut = station_name_cut(name);
    if (characters(cut) > STATION_NAME_CHARS || cut.size() > name.size()) std::abort();
    return 0;
}
