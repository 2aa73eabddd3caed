/*
 * Walks a block of KEY=value comments and passes the recognised ones on as tags of the frame's
 * entry. Each key is mapped to a tag number, which is added to the caller's base code and sent
 * through input_control with the value. Lengths are checked against the bytes left before they are
 * used, so a damaged block yields the fields before the damage.
 */
#include "input/ogg_comments.h"

#include <cstdint>
#include <string_view>

#include "input/input.h"

namespace korvane {

namespace {

// The caller must make sure that four bytes are left at this offset.
std::uint32_t le32(std::span<const std::uint8_t> p, std::size_t at) {
    return std::uint32_t{p[at]} | std::uint32_t{p[at + 1]} << 8 | std::uint32_t{p[at + 2]} << 16 |
           std::uint32_t{p[at + 3]} << 24;
}

// Only key is folded to upper case, so name must already be upper case.
bool key_is(std::string_view key, std::string_view name) {
    if (key.size() != name.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = (key[i] >= 'a' && key[i] <= 'z') ? static_cast<char>(key[i] - 32) : key[i];
        if (c != name[i]) return false;
    }
    return true;
}

int tag_of(std::string_view key) {
    static constexpr std::pair<std::string_view, int> keys[] = {
        {"TITLE", 0},   {"ARTIST", 1},      {"ALBUM", 2}, {"DATE", 3},        {"YEAR", 3},
        {"COMMENT", 4}, {"DESCRIPTION", 4}, {"GENRE", 5}, {"TRACKNUMBER", 6},
    };
    for (const auto& [name, n] : keys)
        if (key_is(key, name)) return n;
    return -1;
}

}  // namespace

int ogg_comments_read(std::span<const std::uint8_t> b, input_frame& frame,
                      std::uint32_t code_base) {
    if (b.size() < 8) return IN_BAD_INPUT;
    const std::uint64_t vendor = le32(b, 0);
    // Leaves room for both 4-byte numbers: a vendor text of 20 bytes needs a block of at least 28.
    if (vendor > b.size() - 8) return IN_BAD_INPUT;
    std::size_t at = 4 + static_cast<std::size_t>(vendor);
    const std::uint32_t count = le32(b, at);
    at += 4;
    int taken = 0;
    // at never passes the end, so the subtraction cannot wrap, and an oversized count just ends
    // with the data.
    for (std::uint32_t i = 0; i < count && b.size() - at >= 4; ++i) {
        const std::uint64_t len = le32(b, at);
        at += 4;
        if (len > b.size() - at) break;  // a cut block: what came before stands
        const std::string_view field(reinterpret_cast<const char*>(b.data() + at),
                                     static_cast<std::size_t>(len));
        at += static_cast<std::size_t>(len);
        const auto eq = field.find('=');
        if (eq == std::string_view::npos) continue;
        const int n = tag_of(field.substr(0, eq));
        const std::string_view value = field.substr(eq + 1);
        // An empty value would arrive as a null length, which put_tag reads as a terminated
        // string.
        if (n < 0 || value.empty()) continue;
        input_control(frame, code_base + static_cast<std::uint32_t>(n),
                      const_cast<char*>(value.data()),
                      reinterpret_cast<void*>(static_cast<std::intptr_t>(value.size())));
        // Counts fields passed on, including those put_tag chose not to store.
        ++taken;
    }
    return taken;
}

}  // namespace korvane
