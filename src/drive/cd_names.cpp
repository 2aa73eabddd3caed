// Names, the WAV header and the reference search of the CD drive: the parts without state.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "drive/cd.h"

namespace korvane {
namespace {

// Writes byte by byte, lowest first, since WAV fields are little-endian whatever the machine's own
// order is.
void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr std::uint32_t WAV_FMT_SIZE = 16;
constexpr std::uint16_t WAV_PCM = 1;
constexpr std::uint16_t CD_CHANNELS = 2;
constexpr std::uint32_t CD_RATE = 44100;
constexpr std::uint16_t CD_BLOCK_ALIGN = 4;
constexpr std::uint16_t CD_BITS = 16;
constexpr std::size_t NAME_TEXT_MAX = 100;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

void cd_wav_header(std::int64_t sectors, std::span<std::uint8_t, CD_HEADER_BYTES> out) {
    // The length of the whole virtual file, with a negative sector count taken as 0. The RIFF size
    // leaves out its first 8 bytes and the data size all 44: no sectors give 44, 36 and 0.
    const std::int64_t length = std::max<std::int64_t>(sectors, 0) * CD_SECTOR + CD_HEADER_BYTES;
    std::uint8_t* h = out.data();
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, static_cast<std::uint32_t>(length - 8));
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, WAV_FMT_SIZE);
    put16(h + 20, WAV_PCM);
    put16(h + 22, CD_CHANNELS);
    put32(h + 24, CD_RATE);
    // Bytes per second: 44100 frames of 4 bytes are 176400.
    put32(h + 28, CD_RATE * CD_BLOCK_ALIGN);
    put16(h + 32, CD_BLOCK_ALIGN);
    put16(h + 34, CD_BITS);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, static_cast<std::uint32_t>(length - CD_HEADER_BYTES));
}

// Each input byte gives at most one output byte, so the text never grows: A/B: "C"? becomes A,B
// 'C'.
std::string cd_clean_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Tested as unsigned, so the bytes above 127 of multi-byte characters are not mistaken for
        // control characters.
        if (u >= 1 && u <= 31) continue;
        switch (c) {
            case '?':
            case '|':
            case '*':
            case ':':
                continue;
            case '"':
                out.push_back('\'');
                break;
            case '/':
            case '\\':
                out.push_back(',');
                break;
            case '<':
                out.push_back('[');
                break;
            case '>':
                out.push_back(']');
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string cd_track_name(int ordinal, std::string_view performer, std::string_view title) {
    const std::string p = cd_clean_text(performer.substr(0, NAME_TEXT_MAX));
    const std::string t = cd_clean_text(title.substr(0, NAME_TEXT_MAX));
    char number[16];
    // Tested after the cleaning, so a text made up only of dropped characters, such as "?", counts
    // as missing.
    if (p.empty() && t.empty()) {
        std::snprintf(number, sizeof number, "TRACK%2.2d.CDW", ordinal);
        return number;
    }
    // Ordinal 3 with performer A and title B gives "03 - A - B.cdw", and with the title alone "03
    // - B.cdw". cd_track_ordinal reads the number back from these two digits and the " - " after
    // them, so both functions have to change together.
    std::snprintf(number, sizeof number, "%2.2d - ", ordinal);
    std::string out = number;
    out += p;
    if (!p.empty() && !t.empty()) out += " - ";
    out += t;
    out += ".cdw";
    return out;
}

int cd_track_ordinal(std::string_view name, int drive) {
    if (name.size() >= 2 && name[1] == ':') {
        const int idx = path_drive_index(name.substr(0, 2));
        if (idx >= 0 && idx < DRIVE_LETTERS && drive >= 0 && idx != drive) return 0;
    }
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return 0;
    const std::string_view ext = name.substr(dot + 1);
    // An accepted extension holds no slash, so this dot lies in the last path component and the
    // later search for a dot in base succeeds.
    if (ext != "*" && !ascii_iequal(ext, "cdw")) return 0;
    if (dot > 0 && name[dot - 1] == '*') return -1;
    const std::size_t slash = name.find_last_of("/\\");
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    auto number = [](std::string_view digits) {
        long v = 0;
        for (const char c : digits) {
            v = v * 10 + (c - '0');
            // Stops long before the value could overflow and reports 0, no track, for such a
            // number.
            if (v > 100000) return 0L;
        }
        return v;
    };
    // The listed form with texts: "03 - A - B.cdw" gives 3. If no number above 0 stands in front,
    // the digits before the extension are tried next.
    if (base.size() > 5 && base.substr(2, 3) == " - ") {
        std::size_t n = 0;
        while (n < base.size() && is_digit(base[n])) ++n;
        const long v = number(base.substr(0, n));
        if (v > 0) return static_cast<int>(v);
    }
    const std::size_t bdot = base.find_last_of('.');
    // Walks back over the digits before the dot: "TRACK07.CDW" gives 7. Without digits the range
    // is empty and the result is 0.
    std::size_t start = bdot;
    while (start > 0 && is_digit(base[start - 1])) --start;
    return static_cast<int>(number(base.substr(start, bdot - start)));
}

cd_match cd_find_reference(std::span<const std::uint8_t> data,
                           std::span<const std::uint8_t> reference, int previous) {
    const std::size_t sector = static_cast<std::size_t>(CD_SECTOR);
    cd_match m;
    // Also keeps the unsigned subtraction below from wrapping around.
    if (reference.size() < sector || data.size() < sector) return m;
    // Only offsets whose sector lies wholly in the data read, and only whole stereo frames:
    // a drive is off by frames, and half a frame would swap the channels.
    const int last = std::min(CD_MATCH_LAST_OFFSET, static_cast<int>(data.size() - sector)) /
                     CD_FRAME_BYTES * CD_FRAME_BYTES;
    auto fits = [&](int s) { return s >= 0 && s <= last; };
    auto equal_at = [&](int s) {
        return std::memcmp(data.data() + s, reference.data(), sector) == 0;
    };
    // A previous offset of -1, from a search without a match, starts at 0; others are rounded down
    // to a whole frame.
    previous = std::clamp(previous, 0, last) / CD_FRAME_BYTES * CD_FRAME_BYTES;
    // From previous 8 the order is 8, 12, 4, 16, 0, 20 and so on. At equal distance the higher
    // offset wins, and the loop ends once both sides have left the range.
    for (int d = 0; d <= last; d += CD_FRAME_BYTES) {
        const int hi = previous + d;
        const int lo = previous - d;
        if (!fits(hi) && !fits(lo)) break;
        if (fits(hi) && equal_at(hi)) return {hi, true};
        if (d > 0 && fits(lo) && equal_at(lo)) return {lo, true};
    }
    // Starts one above the limit, so 32 differing bytes are still accepted and 33 are not.
    int best_diff = CD_MATCH_MAX_DIFF + 1;
    for (int s = 0; s <= last; s += CD_FRAME_BYTES) {
        int diff = 0;
        // Counting stops at 33 differences, since such an offset can no longer win; this keeps the
        // full scan short.
        for (std::size_t i = 0; i < sector && diff <= CD_MATCH_MAX_DIFF; ++i)
            if (data[static_cast<std::size_t>(s) + i] != reference[i]) ++diff;
        // Strictly less, so the lowest of equal offsets is kept. The result is left marked as not
        // exact.
        if (diff < best_diff) {
            best_diff = diff;
            m.offset = s;
        }
    }
    return m;
}

}  // namespace korvane
