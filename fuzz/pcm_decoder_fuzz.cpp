// The PCM decoder over any bytes: a format from the first bytes, then blocks of the rest.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "input/input.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    static const std::uint32_t ids[] = {WID_PCM,      WID_PCM_BE,   WID_PCM_U8,
                                        WID_PCM_INT,  WID_DVD_LPCM, WID_FLOAT,
                                        WID_FLOAT_BE, WID_DOUBLE,   WID_DOUBLE_BE};
    decoder_info d;
    bitstream_info b;
    b.wave_id = ids[data[0] % (sizeof ids / sizeof ids[0])];
    d.channels = data[1] % 10;  // 0 and 9 must be refused
    d.bits = data[2] % 70;
    d.rate = data[3] % 2 ? 44100 : 0;
    b.block_wanted = 4096;
    if (pcm_decoder().open(d, b) != 0) return 0;
    std::vector<std::uint8_t> out;
    std::size_t pos = 4;
    while (pos < size) {
        const std::size_t n = std::min<std::size_t>(size - pos, 1 + data[pos] % 97);
        b.buffer.assign(data + pos, data + pos + n);
        b.bytes = static_cast<std::uint32_t>(n);
        b.consumed = 0;
        out.assign(n * 2 + 64, 0);  // as the framework sizes the output
        d.out = out.data();
        pcm_decoder().decode(d, b);
        if (d.out_samples * d.bytes_per_sample > out.size()) __builtin_trap();
        pos += n;
    }
    pcm_decoder().close(d);
    return 0;
}
