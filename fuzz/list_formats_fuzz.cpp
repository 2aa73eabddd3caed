// Every reader of list bytes: the first byte chooses the text file decoding or one of the
// playlist readers (M3U, PLS, CUE, MXU, FPL, ASX, XSPF, and the info lists); the rest is
// the file. Entries must be whole names of a path buffer at most.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/settings.h"
#include "drive/text_file.h"
#include "playlist/list_formats/list_formats.h"
#include "playlist/playlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvane;
    if (size < 1) return 0;
    const std::uint8_t sel = data[0];
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    put(cfg::LoadID3tag, 1);
    static const char* names[] = {"l.m3u", "l.pls", "l.cue",  "l.mxu",
                                  "l.fpl", "l.asx", "l.xspf", "l.m3u8"};
    const int kind = sel % 10;
    if (kind == 8) {
        // The text file layer over every encoding and flag.
        text_file_ptr tf(text_open_memory(body, (sel & 0x10) ? 0x4000u : 0u));
        int enc = (sel >> 5) & 3;
        text_ioctl(tf.get(), TXTCMD_SET_READ_ENCODING, &enc);
        if (sel & 0x80) text_ioctl(tf.get(), TXTCMD_DECODE_ENTITIES);
        std::string line;
        for (int i = 0; i < 100000; ++i) {
            const int r = text_read_line(tf.get(), line, 1 + (sel & 0x7) * 200);
            if (r == TXT_EOF) break;
            if (r >= 0 && line.size() > 1 + static_cast<std::size_t>(sel & 0x7) * 200u)
                std::abort();
        }
        return 0;
    }
    if (kind == 9) {
        std::vector<info_list_entry> list;
        info_list_parse(body, 1000, list);
        for (std::size_t i = 1; i < list.size(); ++i)
            if (list[i].name < list[i - 1].name) std::abort();
        return 0;
    }
    playlist_side side;
    side_init_storage(side, 0);
    list_read_args a{std::string("/lists/") + names[kind], "/lists", (sel & 0x80) ? "*.mp3" : ""};
    list_read_memory(side, a, body);
    for (const playlist_entry& e : side.entries)
        if (e.filename.empty() || e.filename.size() > 899) std::abort();
    side_destroy(side);
    return 0;
}
