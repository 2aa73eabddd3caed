/*
 * Makes one short ALAC song with the ffmpeg CLI and derives a set of damaged copies from it. The
 * song is read into memory, the payload of its mdat box is located by walking the top-level boxes,
 * and each entry of a damage table changes a fresh copy within that range before it is written
 * out. A separate helper counts the frames the ffmpeg CLI gets out of a file, as a figure to
 * compare with.
 */
#include "support/damaged_alac.h"

#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>

namespace korvane::test {

namespace {

using bytes = std::string;

// The payload of the file's mdat box, [first, second); {0, 0} when there is none.
std::pair<std::size_t, std::size_t> mdat_body(const bytes& b) {
    std::size_t at = 0;
    while (at + 8 <= b.size()) {
        std::uint64_t size = 0;
        // A box starts with its size, four bytes big-endian and header included, then its type.
        // Bytes 00 00 00 20 give 32, so the next box starts 32 bytes on.
        for (int i = 0; i < 4; ++i) size = size << 8 | std::uint8_t(b[at + i]);
        // Sizes 0 and 1 have special meanings in the format (to the end of file, 64-bit size) and
        // are not followed here; they count as not found. The check also keeps `at` moving forward
        // and inside the file.
        if (size < 8 || at + size > b.size()) return {0, 0};
        if (std::memcmp(b.data() + at + 4, "mdat", 4) == 0) return {at + 8, at + size};
        at += size;
    }
    return {0, 0};
}

struct Damage {
    const char* label;
    // Changes the body [from, to) of the file's bytes.
    std::function<void(bytes&, std::size_t from, std::size_t to)> apply;
};

// `at` counts from the start of the body, and the run is clipped at its end: with a body of 100000
// bytes, a fill at 120000 writes nothing.
void fill(bytes& b, std::size_t from, std::size_t to, std::size_t at, std::size_t n, char v) {
    for (std::size_t i = from + at; i < std::min(to, from + at + n); ++i) b[i] = v;
}

}  // namespace

std::vector<DamagedFile> make_damaged_alac(const std::string& dir) {
    const std::string clean = dir + "/clean.m4a";
    const std::string make =
        "ffmpeg -nostdin -v error -y -f lavfi -i "
        "'aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=44100:d=3' -c:a alac '" +
        clean + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return {};
    std::ifstream in(clean, std::ios::binary);
    const bytes original{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto [body, to] = mdat_body(original);
    // A payload starts at 8 or later, so 0 can only mean that no mdat was found.
    if (body == 0) return {};
    const Damage kinds[] = {
        {"4 kB of 0xFF in the middle",
         [](bytes& b, std::size_t f, std::size_t t) { fill(b, f, t, 120000, 4096, '\xff'); }},
        {"64 zero bytes",
         [](bytes& b, std::size_t f, std::size_t t) { fill(b, f, t, 180000, 64, 0); }},
        {"one byte in every 30 kB flipped",
         [](bytes& b, std::size_t f, std::size_t t) {
             // At most 12 bytes change, at body offsets 60000, 90000 and so on to 390000. XOR with
             // a nonzero value alters the byte whatever it was.
             for (std::size_t at = f + 60000; at < std::min(t, f + 420000); at += 30000)
                 b[at] = static_cast<char>(b[at] ^ 0x5A);
         }},
        {"180 kB of noise",
         [](bytes& b, std::size_t f, std::size_t t) {
             // The noise is computed, so it is the same in every run: 11, 48, 85 and so on,
             // repeating after 256 bytes.
             for (std::size_t i = 0; f + 60000 + i < std::min(t, f + 240000); ++i)
                 b[f + 60000 + i] = static_cast<char>((i * 37 + 11) & 0xFF);
         }},
        {"the first 36 kB zeroed",
         [](bytes& b, std::size_t f, std::size_t t) { fill(b, f, t, 0, 36000, 0); }},
    };
    std::vector<DamagedFile> files = {{"undamaged", clean}};
    int n = 0;
    for (const Damage& d : kinds) {
        // Starting from the original each time keeps the kinds of damage from adding up.
        bytes b = original;
        d.apply(b, body, to);
        const std::string path = dir + "/damaged" + std::to_string(++n) + ".m4a";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(b.data(), std::streamsize(b.size()));
        files.push_back({d.label, path});
    }
    return files;
}

long cli_decoded_frames(const std::string& file) {
    const std::string cmd =
        "ffmpeg -nostdin -v quiet -i '" + file + "' -f s16le -ac 2 - 2>/dev/null | wc -c";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[64] = {};
    const bool got = std::fgets(buf, sizeof buf, p) != nullptr;
    const int st = pclose(p);
    if (!got || st != 0) return -1;
    // A frame is two 16-bit samples, 4 bytes. The undamaged 3 s at 44100 Hz come to 529200 bytes,
    // or 132300 frames.
    return std::atol(buf) / 4;
}

}  // namespace korvane::test
