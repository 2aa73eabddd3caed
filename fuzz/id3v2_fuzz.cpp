// The ID3 readers on damaged files: the ID3v2 tag at the start and the ID3v1 tag at the end.
#include <cstddef>
#include <cstdint>

#include "tag_fuzz_sink.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    memory_tag_source src(std::span<const std::uint8_t>(data, size));
    fuzz::converting_sink sink;
    if (id3v2_present(src)) id3v2_read(src, sink);
    if (id3v1_present(src)) id3v1_read(src, sink);
    return 0;
}
