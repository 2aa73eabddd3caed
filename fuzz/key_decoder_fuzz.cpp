// Terminal input bytes through the key decoder (keys and SGR/X10 mouse reports), in pieces
// with times between them; the same bytes as text through the cell buffer and a flush.
// The first byte picks the piece sizes and the pauses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "display/console_cells.h"
#include "display/console_output.h"
#include "display/key_decoder.h"
#include "display/key_ring.h"
#include "display/mouse.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t shape = data[0];
    std::span<const std::uint8_t> rest(data + 1, size - 1);

    key_decoder d;
    key_ring ring;
    mouse_state mouse;
    std::vector<input_event> ev;
    std::uint64_t now = 1000;
    const std::size_t piece = 1 + (shape & 0x0F);
    const std::uint64_t pause = (shape >> 4) * 15;  // 0 .. 225 ms: across the ESC timeout
    for (std::size_t pos = 0; pos < rest.size(); pos += piece) {
        const std::size_t n = std::min(piece, rest.size() - pos);
        d.feed(rest.subspan(pos, n), now, ev);
        if (d.held() > key_decoder::MAX_HELD) std::abort();
        now += pause;
        d.tick(now, ev);
    }
    d.tick(now + SEQUENCE_TIMEOUT_MS + ESC_TIMEOUT_MS, ev);
    if (d.held() != 0) std::abort();  // everything held ends in time
    for (const input_event& e : ev) {
        if (e.kind == input_event::KEY) {
            if ((e.key & 0xFFFF) == 0xFFFF || e.key == 0)
                std::abort();  // no-key codes are never queued
            ring.push(e.key);
        } else {
            if (e.mouse.column < 0 || e.mouse.row < 0) std::abort();
            mouse_apply(mouse, e.mouse, static_cast<std::uint32_t>(now / 10));
        }
    }
    while (!ring.empty()) ring.pop();

    // The same bytes as text from a file or tag: what reaches the terminal has no controls of
    // its own (only the flush's sequences and the title's end).
    cell_buffer b;
    b.resize(13, 3);
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    write_text(b, shape, static_cast<int>(shape % 17) - 2, shape % 4, text, shape % 20,
               shape & 1 ? ' ' : 0);
    int line = 1;
    print_line(b, line, text);
    write_packed(b, -1, 2, pack_utf8_text(0x17, text, (shape & 2) ? 9 : -9));
    terminal_shadow s;
    std::string out;
    render_flush(b, s, cursor_request{}, text, out);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c == 0x1b) {
            if (i + 1 >= out.size() || (out[i + 1] != '[' && out[i + 1] != ']')) std::abort();
            continue;
        }
        if (c == 0x07) continue;
        if (c < 0x20 || c == 0x7f) std::abort();
        if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) < 0xA0)
            std::abort();
    }
    return 0;
}
