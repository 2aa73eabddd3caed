// The sub-list stack text of a saved tab: any text parses into at most nine names of a path
// buffer each, and writing the stack back gives a text that parses to the same stack.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "drive/path.h"
#include "playlist/browse.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    playlist_side side;
    const int depth = sublist_stack_parse(side, text);
    if (depth < 0 || depth > SUBLIST_MAX_DEPTH) std::abort();
    if ((depth > 0) != ((side.state & SS_SUBLIST_OPEN) != 0)) std::abort();
    for (const std::string& s : side.list_stack)
        if (!path_fits(s)) std::abort();
    std::string out;
    const std::size_t limit = 9 * PATH_BUFFER_SIZE;
    const int written = sublist_stack_text(side, out, limit);
    if (written < 1 || written > depth + 1 || out.size() >= limit) std::abort();
    if (written == depth + 1) {
        playlist_side again;
        if (sublist_stack_parse(again, out) != depth || again.list_stack != side.list_stack)
            std::abort();
    }
    return 0;
}
