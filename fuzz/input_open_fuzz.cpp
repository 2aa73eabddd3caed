// Opening and playing damaged files through the framework and the FFmpeg adapter: the first
// byte picks the extension (and so the parser), the rest is the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/main_state.h"
#include "buffer/readahead.h"
#include "drive/drive.h"
#include "fuzz_scratch.h"
#include "input/input.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The static initialiser runs once per process, so later inputs reuse the handlers and parsers
    // set up by the first.
    static bool ready = [] {
        drv_handlers_init();
        for (const input_parser* p : input_builtin_parsers())
            if (p && p->init) p->init();
        return true;
    }();
    (void)ready;
    // Without a first byte there is no extension to pick, and size - 1 below would wrap round.
    if (size < 1) return 0;
    static const char* const ext[] = {"wav", "mp3", "flac", "m4a", "ogg", "mkv",
                                      "ts",  "aac", "ac3",  "wma", "wv",  "aiff"};
    const std::string& dir = fuzz::scratch_dir();
    // A first byte of 14 gives 14 % 12 = 2, so "flac".
    const std::string path = dir + "/input." + ext[data[0] % (sizeof ext / sizeof ext[0])];
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    play_frame frame;
    frame.file_ops = &buffered_ops();
    if (input_open(frame, nullptr, path, 0x20800000) == 0) {
        // Both limits end a file that never finishes: 4000 passes in total, or 50 in a row without
        // samples.
        for (int i = 0, idle = 0; i < 4000 && idle < 50; ++i) {
            int r = input_read(frame);
            // r takes over the decoder's result, so the break below covers reading and decoding
            // alike.
            if (r == 0) r = decoder_decode(*frame.infile);
            if (frame.infile->decoder.out_samples) {
                frame.infile->decoder.out_samples = 0;
                idle = 0;
            } else if (r == IN_END_OR_BUSY || r == IN_FAILED) {
                break;
            } else {
                ++idle;
            }
            // Seeks at most once, after 21 reads, so decoding has to resume from the middle.
            if (i == 20 && frame.infile->total_blocks > 2)
                input_seek(frame, frame.infile->total_blocks / 2);
        }
    }
    input_reset(frame);
    std::remove(path.c_str());
    return 0;
}
