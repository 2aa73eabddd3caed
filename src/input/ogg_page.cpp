/*
 * Locates checksummed Ogg pages in a byte buffer and joins their segments into packets.
 * ogg_find_page moves from one 'O' byte to the next and lets ogg_parse_page judge each candidate.
 * A parsed page holds spans into the caller's buffer, so add_page has to run while those bytes are
 * still in place. The assembler copies what it takes, carries an unfinished packet from page to
 * page and queues finished ones for take_packet.
 */
#include "input/ogg_page.h"

#include <array>
#include <cstring>
#include <utility>

namespace korvane {

namespace {

constexpr std::uint32_t kCrcPolynomial = 0x04C11DB7;
constexpr std::uint8_t kCapture[4] = {'O', 'g', 'g', 'S'};
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kFlagsAt = 5;
constexpr std::size_t kGranuleAt = 6;
constexpr std::size_t kSerialAt = 14;
constexpr std::size_t kSequenceAt = 18;
constexpr std::size_t kCrcAt = 22;
constexpr std::size_t kSegmentCountAt = 26;
// A segment of this length means the packet goes on in the next segment; a shorter one, even of
// length 0, ends it.
constexpr std::uint8_t kFullSegment = 255;
constexpr std::uint8_t kKnownFlags = OGG_CONTINUED | OGG_FIRST | OGG_LAST;

// Entry i is what byte i leaves after its eight bits are shifted out at the top. For i = 1, seven
// shifts give 0x80000000 and the eighth drops that bit and leaves 0x04C11DB7.
constexpr std::array<std::uint32_t, 256> make_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i << 24;
        for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ kCrcPolynomial : r << 1;
        t[i] = r;
    }
    return t;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = make_table();

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace

// Passing the result of one call as `crc` of the next gives the same value as one call over the
// joined bytes, which ogg_parse_page relies on.
std::uint32_t ogg_crc(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    for (std::uint8_t b : bytes) crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ b) & 0xFF];
    return crc;
}

std::ptrdiff_t ogg_parse_page(std::span<const std::uint8_t> bytes, ogg_page& page) {
    if (bytes.size() < OGG_HEADER_SIZE) {
        // What there is must still look like a page start, or it is none.
        const std::size_t n = std::min(bytes.size(), sizeof kCapture);
        return std::memcmp(bytes.data(), kCapture, n) == 0 ? 0 : -1;
    }
    const std::uint8_t* h = bytes.data();
    if (std::memcmp(h, kCapture, sizeof kCapture) != 0) return -1;
    if (h[kVersionAt] != 0 || (h[kFlagsAt] & ~kKnownFlags) != 0) return -1;
    const std::size_t segments = h[kSegmentCountAt];
    // The whole segment table must be present before its lengths are summed. Two segments of 255
    // and 10 give a body of 265 and a page of 27 + 2 + 265 = 294 bytes.
    if (bytes.size() < OGG_HEADER_SIZE + segments) return 0;
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += h[OGG_HEADER_SIZE + i];
    const std::size_t size = OGG_HEADER_SIZE + segments + body;
    if (bytes.size() < size) return 0;
    // The CRC is computed over the page with its own field taken as zero.
    static constexpr std::uint8_t kZero[4] = {};
    std::uint32_t crc = ogg_crc(bytes.subspan(0, kCrcAt));
    crc = ogg_crc(kZero, crc);
    crc = ogg_crc(bytes.subspan(kCrcAt + 4, size - kCrcAt - 4), crc);
    if (crc != le32(h + kCrcAt)) return -1;
    // `page` is written only from here on, so a result of 0 or -1 leaves it as it was.
    page.flags = h[kFlagsAt];
    std::uint64_t g = 0;
    for (int i = 7; i >= 0; --i) g = g << 8 | h[kGranuleAt + static_cast<std::size_t>(i)];
    page.granule = static_cast<std::int64_t>(g);
    page.serial = le32(h + kSerialAt);
    page.sequence = le32(h + kSequenceAt);
    page.segments = bytes.subspan(OGG_HEADER_SIZE, segments);
    page.body = bytes.subspan(OGG_HEADER_SIZE + segments, body);
    page.size = size;
    return static_cast<std::ptrdiff_t>(size);
}

ogg_scan_result ogg_find_page(std::span<const std::uint8_t> bytes, std::size_t from,
                              std::uint32_t& damaged) {
    ogg_scan_result r;
    std::size_t at = from;
    while (at < bytes.size()) {
        const void* hit = std::memchr(bytes.data() + at, kCapture[0], bytes.size() - at);
        if (!hit) break;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes.data());
        const std::ptrdiff_t n = ogg_parse_page(bytes.subspan(at), r.page);
        if (n > 0) {
            r.what = ogg_scan::page;
            r.offset = at;
            return r;
        }
        // A candidate cut off by the buffer end stops the search, so the caller must keep the
        // bytes from this offset on and add more. A lone 'O' as the last byte also ends here.
        if (n == 0) {
            r.what = ogg_scan::need_more;
            r.offset = at;
            return r;
        }
        // Only a real capture pattern counts as a damaged page; stray 'O' bytes do not.
        if (bytes.size() - at >= sizeof kCapture &&
            std::memcmp(bytes.data() + at, kCapture, sizeof kCapture) == 0)
            ++damaged;
        // One byte on, not one page: the lengths in a rejected header may be wrong, and a good
        // page may begin inside the span they claim.
        ++at;
    }
    r.what = ogg_scan::nothing;
    r.offset = bytes.size();
    return r;
}

std::size_t ogg_packet_assembler::add_page(const ogg_page& page) {
    // A gap in the page numbers, or a page that says it continues nothing we hold: the pending
    // part cannot be completed.
    const bool gap = have_sequence_ && page.sequence != last_sequence_ + 1;
    last_sequence_ = page.sequence;
    have_sequence_ = true;
    bool skip_first = false;
    if (page.flags & OGG_CONTINUED) {
        if (!have_pending_ || gap) {
            have_pending_ = false;
            pending_.clear();
            pending_cut_ = false;
            skip_first = true;  // the rest of a packet whose start we never saw
        }
    } else if (have_pending_) {
        have_pending_ = false;
        pending_.clear();
        pending_cut_ = false;
    }
    std::size_t completed = 0;
    std::size_t offset = 0;
    // Index of the segment that ends the last packet completed on this page. With lengths 255, 10,
    // 20, 255 it is 2: the 265-byte packet keeps granule -1, the 20-byte one gets the page's
    // granule, and the final 255 stays pending. If no packet ends here, the value is one that i
    // does not reach.
    const std::size_t last_end = [&] {
        for (std::size_t i = page.segments.size(); i-- > 0;)
            if (page.segments[i] != kFullSegment) return i;
        return page.segments.size();
    }();
    for (std::size_t i = 0; i < page.segments.size(); ++i) {
        const std::size_t len = page.segments[i];
        const auto piece = page.body.subspan(offset, len);
        offset += len;
        if (skip_first) {
            if (len != kFullSegment) skip_first = false;
            continue;
        }
        have_pending_ = true;
        // Cannot wrap, because no more than `room` bytes are appended, which holds pending_ at
        // OGG_MAX_PACKET or less.
        const std::size_t room = OGG_MAX_PACKET - pending_.size();
        if (piece.size() > room) pending_cut_ = true;
        pending_.insert(pending_.end(), piece.begin(),
                        piece.begin() + static_cast<std::ptrdiff_t>(std::min(room, piece.size())));
        if (len != kFullSegment) {
            packet p;
            p.data = std::move(pending_);
            p.cut = pending_cut_;
            p.number = next_number_++;
            if (i == last_end) p.granule = page.granule;
            ready_.push_back(std::move(p));
            // A moved-from vector has unspecified contents, so it is cleared before the next
            // packet is gathered.
            pending_.clear();
            pending_cut_ = false;
            have_pending_ = false;
            ++completed;
        }
    }
    return completed;
}

// Call only while has_packet() is true, since front() needs a non-empty queue.
ogg_packet_assembler::packet ogg_packet_assembler::take_packet() {
    packet p = std::move(ready_.front());
    ready_.pop_front();
    return p;
}

// Forgetting the sequence lets the next page have a number out of line. If that page begins
// mid-packet, its leading remainder is still skipped and `number` goes to the first packet that
// starts after it.
void ogg_packet_assembler::reset(std::uint64_t number) {
    pending_.clear();
    pending_cut_ = false;
    have_pending_ = false;
    have_sequence_ = false;
    next_number_ = number;
    ready_.clear();
}

}  // namespace korvane
