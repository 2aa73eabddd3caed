// The Vorbis comment reader on damaged comment packets.
#include <cstddef>
#include <cstdint>

#include "tag_fuzz_sink.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::converting_sink sink;
    vorbis_comment_parse(vorbis_comment_body(std::span<const std::uint8_t>(data, size)), sink);
    return 0;
}
