// The APE reader on damaged tags at the end of a file.
#include <cstddef>
#include <cstdint>

#include "tag_fuzz_sink.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    memory_tag_source src(std::span<const std::uint8_t>(data, size));
    fuzz::converting_sink sink;
    if (ape_present(src)) ape_read(src, sink);
    return 0;
}
