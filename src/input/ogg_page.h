#pragma once
// Ogg framing: finding pages in a byte buffer (capture pattern, header, segment table, CRC)
// and assembling the packets of one logical stream from its pages. Pure byte work, no file
// access: the demuxer feeds the bytes it read, the fuzz target feeds anything.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace korvane {

// Header type bits of a page.
enum ogg_page_flag : std::uint8_t {
    OGG_CONTINUED = 0x01,  // the first segment continues a packet of the page before
    OGG_FIRST = 0x02,      // the first page of a logical stream
    OGG_LAST = 0x04,       // the last page of a logical stream
};

inline constexpr std::size_t OGG_HEADER_SIZE = 27;
inline constexpr std::size_t OGG_MAX_SEGMENTS = 255;
// The largest page the layout allows: header, a full segment table and 255 full segments.
inline constexpr std::size_t OGG_MAX_PAGE = OGG_HEADER_SIZE + OGG_MAX_SEGMENTS * 256;
// A packet is kept up to this size; the rest of a longer one is dropped (it is still counted
// as a packet, marked cut). Nothing this player plays needs more: the largest are comment
// packets with cover pictures, whose text fields come first.
inline constexpr std::size_t OGG_MAX_PACKET = std::size_t{16} << 20;

// The CRC of the Ogg layout (polynomial 0x04C11DB7, no reflection, initial value 0).
std::uint32_t ogg_crc(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// One page found in a buffer; the spans point into that buffer.
struct ogg_page {
    std::uint8_t flags = 0;
    std::int64_t granule = -1;  // -1: no packet ends on this page
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
    std::span<const std::uint8_t> segments;  // the lacing values
    std::span<const std::uint8_t> body;
    std::size_t size = 0;  // header + table + body
};

enum class ogg_scan {
    page,       // a valid page starts at the offset returned
    need_more,  // the buffer ends inside a page (or before a capture pattern could be told)
    nothing,    // no capture pattern anywhere: all but the last 3 bytes may be dropped
};

// Finds the next valid page in `bytes` from `from` on. A capture pattern whose page fails the
// checks (version, CRC) is passed over one byte further on and counted in `damaged`.
struct ogg_scan_result {
    ogg_scan what = ogg_scan::nothing;
    std::size_t offset = 0;  // page: where it starts; need_more: where the candidate starts
    ogg_page page;
};
ogg_scan_result ogg_find_page(std::span<const std::uint8_t> bytes, std::size_t from,
                              std::uint32_t& damaged);

// Parses the page at the start of `bytes` when it is whole and its CRC matches. Returns the
// page size, 0 when `bytes` holds only part of it, -1 when it is no valid page.
std::ptrdiff_t ogg_parse_page(std::span<const std::uint8_t> bytes, ogg_page& page);

// The packets of one logical stream, assembled across pages.
class ogg_packet_assembler {
  public:
    struct packet {
        std::vector<std::uint8_t> data;
        bool cut = false;           // longer than OGG_MAX_PACKET: only the start is kept
        std::int64_t granule = -1;  // the page's granule when this packet is its last
        std::uint64_t number = 0;   // packets of this stream since its first page (or a reset)
    };
    // Takes the packets of a page; returns how many were completed. A page that does not
    // continue what was pending (a lost page) drops the pending part.
    std::size_t add_page(const ogg_page& page);
    bool has_packet() const { return !ready_.empty(); }
    packet take_packet();
    // After a seek: nothing pending, the next complete packet counts as `number`.
    void reset(std::uint64_t number);
    std::uint64_t next_number() const { return next_number_; }
    std::uint32_t last_sequence() const { return last_sequence_; }

  private:
    std::vector<std::uint8_t> pending_;
    bool pending_cut_ = false;
    bool have_pending_ = false;
    bool have_sequence_ = false;
    std::uint32_t last_sequence_ = 0;
    std::uint64_t next_number_ = 0;
    std::deque<packet> ready_;
};

}  // namespace korvane
