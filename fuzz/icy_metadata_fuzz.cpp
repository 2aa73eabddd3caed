// ICY metadata blocks from arbitrary bytes: the stream title is valid UTF-8 within its bound,
// and nothing reads out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "drive/http_parse.h"
#include "drive/text_convert.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A block is at most 255 * 16 bytes long; the reader keeps its first 252.
    const std::string_view block(reinterpret_cast<const char*>(data), size > 4080 ? 4080 : size);
    std::string title;
    if (icy_stream_title(block.substr(0, ICY_TEXT_BYTES), title)) {
        if (title.size() > ICY_TEXT_BYTES || !utf8_valid(title)) std::abort();
    }
    return 0;
}
