// What the tag readers share: the byte sources and sinks, key lookup and the genre list.
#include <algorithm>
#include <array>
#include <cstring>

#include "input/tags/tag_readers.h"
#include "playlist/playlist.h"

namespace korvane {

namespace {

// An entry's position is its genre number, so the order must not change: 0 is Blues, 79 is Hard
// Rock, and the extension starts at 80 with Folk. With fewer names than TAG_GENRE_COUNT the array
// would still compile, and the last numbers would give empty names.
constexpr std::array<std::string_view, TAG_GENRE_COUNT> kGenres = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk",
    "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave",
    "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy",
    "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American",
    "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",
    // The extension beyond the 80 original genres.
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival",
    "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour",
    "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella",
    "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie",
    "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover",
    // Stored cut short, as the lists of the time had it.
    "Contemporary C", "Christian Rock", "Merengue", "Salsa", "Thrash Metal", "Anime", "JPop",
    "SynthPop"};

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 sequences pass through
// unchanged.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string_view tag_genre_name(int number) {
    // Checked before the cast, which would turn a negative number into a huge index. 147 gives
    // SynthPop, 148 an empty view.
    if (number < 0 || number >= TAG_GENRE_COUNT) return {};
    return kGenres[static_cast<std::size_t>(number)];
}

bool memory_tag_source::read_at(std::int64_t offset, std::span<std::uint8_t> out) {
    const auto total = static_cast<std::int64_t>(bytes_.size());
    const auto n = static_cast<std::int64_t>(out.size());
    // Compares with the bytes left instead of computing offset + n, which could overflow. With 128
    // bytes and offset 125, a request for 4 fails because 3 are left, and nothing is copied; an
    // empty request at the very end succeeds.
    if (offset < 0 || offset > total || n > total - offset) return false;
    if (n > 0) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
}

void frame_tag_sink::put(int tag, tag_charset charset, std::string_view text) {
    // tag_put_code masks the tag number, so a number out of range could otherwise end up as
    // another tag's code.
    if (text.empty() || tag < 0 || tag >= TAG_COUNT) return;
    // The length travels in the pointer argument, so texts need no terminator of their own.
    input_control(frame_, tag_put_code(group_, charset, tag), const_cast<char*>(text.data()),
                  reinterpret_cast<void*>(static_cast<std::intptr_t>(text.size())));
}

int tag_key_lookup(std::span<const tag_key> table, std::string_view key) {
    for (const tag_key& k : table) {
        // The sizes must agree first: std::equal gets only the start of the table's key and would
        // read past a shorter one.
        if (k.key.size() != key.size()) continue;
        if (std::equal(key.begin(), key.end(), k.key.begin(),
                       [](char a, char b) { return ascii_lower(a) == ascii_lower(b); }))
            return k.tag;
    }
    return -1;
}

}  // namespace korvane
