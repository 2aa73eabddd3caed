// The Ogg page reader and what is built on it. The first byte chooses: even, the page
// finder, packet assembly, stream identification and comment reading over the bytes as they
// are; odd, the whole demuxer on the bytes written to a file (open, reads, a seek, the tags).
// With bit 1 set, every page the bytes lay out gets its CRC made right first, so that changed
// page contents get past the check and reach the packet and stream readers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "buffer/readahead.h"
#include "config/settings.h"
#include "core/main_state.h"
#include "drive/drive.h"
#include "fuzz_scratch.h"
#include "input/input.h"
#include "input/ogg_page.h"
#include "input/ogg_streams.h"
#include "input/tags/tags.h"
#include "playlist/playlist.h"

using namespace korvane;

namespace {

// Feeds each input to the Ogg code by one of two routes and aborts where a page or packet breaks
// its size limit. The entry point builds a new playlist side and frame per input and copies the
// bytes, so that the CRC pass can rewrite them. The page route keeps its own table of streams,
// while the file route drives everything through the frame.
void pages_only(std::span<const std::uint8_t> bytes, input_frame& frame) {
    // One stream, found by its serial number. identified says that the first packet has been used
    // up, known whether that packet gave a format; later packets are read only when both are set.
    struct stream {
        std::uint32_t serial = 0;
        ogg_packet_assembler packets;
        bool identified = false;
        bool known = false;
        ogg_stream_format format;
    };
    std::vector<stream> streams;
    std::uint32_t damaged = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const ogg_scan_result r = ogg_find_page(bytes, at, damaged);
        if (r.what != ogg_scan::page) break;
        if (r.page.size > OGG_MAX_PAGE || r.offset + r.page.size > bytes.size()) std::abort();
        at = r.offset + r.page.size;
        stream* s = nullptr;
        for (stream& x : streams)
            if (x.serial == r.page.serial) s = &x;
        if (!s) {
            // Pages of a ninth serial number are dropped, while the eight streams already in the
            // table go on.
            if (streams.size() >= 8) continue;
            s = &streams.emplace_back();
            s->serial = r.page.serial;
        }
        s->packets.add_page(r.page);
        // Packets of a stream without a known format are still taken, as the loop ends only when
        // the assembler has none left.
        while (s->packets.has_packet()) {
            const auto p = s->packets.take_packet();
            if (p.data.size() > OGG_MAX_PACKET) std::abort();
            if (!s->identified) {
                s->identified = true;
                s->known = ogg_identify(p.data, s->format);
                continue;
            }
            if (!s->known) continue;
            (void)ogg_packet_samples(s->format, p.data);
            const auto body = ogg_comment_body(s->format.codec, p.data);
            if (!body.empty()) vorbis_comment_read(body, frame, INCTL_PUT_TAG);
        }
    }
}

void whole_demuxer(std::span<const std::uint8_t> bytes, play_frame& frame) {
    const std::string path = fuzz::scratch_dir() + "/input.ogg";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    frame.file_ops = &buffered_ops();
    if (input_open(frame, nullptr, path, 0) == 0 && frame.parser) {
        if (frame.parser->tag_get) frame.parser->tag_get(frame.file_ops, frame, *frame.infile);
        for (int i = 0; i < 200; ++i) {
            if (input_read(frame) != 0) break;
            // One seek, after the eleventh successful read, to the middle: with 9 blocks it asks
            // for block 4.
            if (i == 10 && frame.infile->total_blocks > 2)
                input_seek(frame, frame.infile->total_blocks / 2);
        }
    }
    input_reset(frame);
    std::remove(path.c_str());
}

void fix_crcs(std::vector<std::uint8_t>& b) {
    for (std::size_t at = 0; at + OGG_HEADER_SIZE <= b.size(); ++at) {
        if (std::memcmp(&b[at], "OggS", 4) != 0) continue;
        const std::size_t segments = b[at + 26];
        if (at + OGG_HEADER_SIZE + segments > b.size()) break;
        // The segment table follows the fixed header and its values add up to the body size: two
        // of them, 255 and 10, give 27 + 2 + 265 = 294 bytes.
        std::size_t size = OGG_HEADER_SIZE + segments;
        for (std::size_t i = 0; i < segments; ++i) size += b[at + OGG_HEADER_SIZE + i];
        if (at + size > b.size()) break;
        // The Ogg checksum is defined with its own field set to zero; old bytes left here would
        // give a wrong value.
        std::memset(&b[at + 22], 0, 4);
        const std::uint32_t crc = ogg_crc(std::span(b).subspan(at, size));
        // The low byte goes first: 0x11223344 is stored as 44 33 22 11.
        for (int i = 0; i < 4; ++i)
            b[at + 22 + static_cast<std::size_t>(i)] = std::uint8_t(crc >> (8 * i));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = [] {
        drv_handlers_init();
        put(cfg::LoadID3tag, 1);
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    // Declared before the frame that points to it, so it is destroyed after the frame.
    playlist_side side;
    side.entries.emplace_back();
    play_frame frame;
    frame.side = &side;
    frame.entry = 0;
    std::vector<std::uint8_t> copy(data + 1, data + size);
    if (data[0] & 2) fix_crcs(copy);
    const std::span<const std::uint8_t> bytes(copy);
    if (data[0] & 1)
        whole_demuxer(bytes, frame);
    else
        pages_only(bytes, frame);
    return 0;
}
