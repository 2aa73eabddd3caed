// The tag readers on tags built byte by byte: the genre list, ID3v1, ID3v2.3/2.4, APE and
// Vorbis comments, with the damage each has to survive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "input/tag_bytes.h"
#include "input/tags/tag_readers.h"

namespace korvane::test {
namespace {

using tags7 = std::array<std::string, 7>;

// Collects what a reader hands over the way the framework stores it: converted to UTF-8,
// the first non-empty text of each tag wins.
class collect_sink : public tag_sink {
  public:
    std::array<std::string, 7> tags;
    void put(int tag, tag_charset charset, std::string_view text) override {
        if (tag < 0 || tag >= 7 || !tags[std::size_t(tag)].empty()) return;
        tags[std::size_t(tag)] = text_convert(tc_code(TE_UTF8, int(charset)), text);
    }
};

tags7 read_with(int (*reader)(tag_source&, tag_sink&), const bytes& file, int* result = nullptr) {
    memory_tag_source src(file);
    collect_sink sink;
    const int r = reader(src, sink);
    if (result) *result = r;
    return sink.tags;
}

// The hand-built cases also seed the fuzz target of their reader.
void seed(std::string_view target, std::string_view name, const bytes& b) {
    const std::filesystem::path dir =
        std::filesystem::path(KORVANE_TEST_HELPERS) / ".." / "fuzz-seeds" / std::string(target);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream(dir / std::string(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

TEST(TagGenres, ListHas148NamesWithTheShortenedEntry) {
    EXPECT_EQ(tag_genre_name(0), "Blues");
    EXPECT_EQ(tag_genre_name(17), "Rock");
    EXPECT_EQ(tag_genre_name(79), "Hard Rock");
    EXPECT_EQ(tag_genre_name(80), "Folk");
    EXPECT_EQ(tag_genre_name(140), "Contemporary C");
    EXPECT_EQ(tag_genre_name(147), "SynthPop");
    EXPECT_EQ(tag_genre_name(TAG_GENRE_COUNT), "");
    EXPECT_EQ(tag_genre_name(-1), "");
    EXPECT_EQ(tag_genre_name(255), "");
    for (int i = 0; i < TAG_GENRE_COUNT; ++i) EXPECT_FALSE(tag_genre_name(i).empty()) << i;
}

TEST(Id3v1, FieldsTrackAndGenre) {
    struct row {
        const char* name;
        bytes comment;
        std::uint8_t genre;
        tags7 want;
    };
    const bytes comment28 = B("A comment of 28 characters..") + bytes{0, 7};
    const row rows[] = {
        {"track",
         comment28,
         17,
         {"Caf\xC3\xA9 Title", "Artist", "Album", "1999", "A comment of 28 characters..", "Rock",
          "7"}},
        {"no_genre",
         B("Full thirty character comment!"),
         255,
         {"Caf\xC3\xA9 Title", "Artist", "Album", "1999", "Full thirty character comment!", "",
          ""}},
        // A control byte in the last place is no text and no track either (byte 28 is text).
        {"control_byte",
         B("Twenty-nine characters long..") + bytes{5},
         147,
         {"Caf\xC3\xA9 Title", "Artist", "Album", "1999", "Twenty-nine characters long..",
          "SynthPop", ""}},
    };
    for (const row& r : rows) {
        const bytes file =
            B("audio") + id3v1("Caf\xE9 Title", "Artist  ", "Album", "1999", r.comment, r.genre);
        seed("id3v2_fuzz", std::string("v1_") + r.name, file);
        memory_tag_source src(file);
        EXPECT_TRUE(id3v1_present(src)) << r.name;
        EXPECT_EQ(read_with(id3v1_read, file), r.want) << r.name;
    }
    const bytes none = B("no tag here");
    memory_tag_source src(none);
    EXPECT_FALSE(id3v1_present(src));
    int result = 0;
    read_with(id3v1_read, none, &result);
    EXPECT_EQ(result, TAG_SHORT_READ);
}

TEST(Id3v2, FramesEncodingsAndDamage) {
    const std::string cyr = "\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F";  // Cyrillic
    const std::string cjk = "\xE6\xAD\x8C";                              // CJK
    const std::string emoji = "\xF0\x9F\x8E\xB5";                        // outside the BMP
    const std::string long_text(300, 'x');
    struct row {
        const char* name;
        bytes file;
        tags7 want;
    };
    const row rows[] = {
        {"v3_latin_and_genre_number",
         id3v2(3, 0,
               frame_v3("TIT2", text_latin("Caf\xE9")) + frame_v3("TPE1", text_latin("Band")) +
                   frame_v3("TYER", text_latin("2001")) + frame_v3("TCON", text_latin("(17)")) +
                   frame_v3("TRCK", text_latin("3/12")) + bytes(20, 0)),
         {"Caf\xC3\xA9", "Band", "", "2001", "", "Rock", "3/12"}},
        {"v4_utf8_tdrc",
         id3v2(4, 0,
               frame_v4("TIT2", text_utf8(cyr)) + frame_v4("TALB", text_utf8(cjk + emoji)) +
                   frame_v4("TDRC", text_utf8("2024-05-01")) +
                   frame_v4("TCON", text_utf8("Synthwave"))),
         {cyr, "", cjk + emoji, "2024-05-01", "", "Synthwave", ""}},
        // Version 3 knows no TDRC.
        {"v3_ignores_tdrc", id3v2(3, 0, frame_v3("TDRC", text_latin("2024"))), {}},
        // UTF-16: a mark in either order, big endian without a mark; the terminator is two
        // zero bytes at an even offset ("A" then U+0100 holds zeros at odd offsets first).
        {"utf16_marks",
         id3v2(3, 0,
               frame_v3("TIT2", bytes{1, 0xFF, 0xFE} + utf16("A\xC4\x80" + emoji, false) +
                                    bytes{0, 0} + utf16("second", false)) +
                   frame_v3("TPE1", bytes{1, 0xFE, 0xFF} + utf16(cyr, true) + bytes{0, 0}) +
                   frame_v3("TALB", bytes{2} + utf16(cjk, true))),
         {"A\xC4\x80" + emoji, cyr, cjk, "", "", "", ""}},
        // COMM: language, a description that is dropped, then the text.
        {"comment",
         id3v2(4, 0,
               frame_v4("COMM", bytes{1} + B("eng") + bytes{0xFF, 0xFE} + utf16("desc", false) +
                                    bytes{0, 0} + bytes{0xFF, 0xFE} + utf16(cyr, false)) +
                   frame_v4("TCON", text_latin("0"))),
         {"", "", "", "", cyr, "Blues", ""}},
        {"short_comment_skipped",
         id3v2(3, 0, frame_v3("COMM", bytes{0} + B("eng") + bytes{0}) +
                         frame_v3("COMM", bytes{0} + B("eng") + bytes{0} + B("ok"))),
         {"", "", "", "", "ok", "", ""}},
        // Version 4 sizes are sync-safe: 300 bytes are 0x02 0x2C, not 0x01 0x2C.
        {"v4_sync_safe_frame_size",
         id3v2(4, 0, frame_v4("TIT2", text_latin(long_text)) + frame_v4("TPE1", text_latin("B"))),
         {long_text, "B", "", "", "", "", ""}},
        // A version 4 size with a byte of 0x80 or more ends the walk.
        {"v4_bad_sync_safe_size",
         id3v2(4, 0,
               frame_v4("TPE1", text_latin("first")) + B("TIT2") + bytes{0, 0, 0, 0x82, 0, 0} +
                   text_latin("x")),
         {"", "first", "", "", "", "", ""}},
        // Padding ends the walk, whatever follows it.
        {"padding_ends",
         id3v2(3, 0,
               frame_v3("TPE1", text_latin("A")) + bytes(16, 0) + frame_v3("TIT2", text_latin("no"))),
         {"", "A", "", "", "", "", ""}},
        // A frame running past the tag is not read; nor past the file.
        {"frame_past_tag",
         [] {
             bytes t = id3v2(3, 0, frame_v3("TPE1", text_latin("A")) + frame_v3("TIT2", text_latin("cut")));
             t[9] = static_cast<std::uint8_t>(t[9] - 2);  // the tag ends inside TIT2
             return t + B("audio!");
         }(),
         {"", "A", "", "", "", "", ""}},
        {"tag_past_file",
         [] {
             bytes t = id3v2(3, 0, frame_v3("TPE1", text_latin("A")) + frame_v3("TIT2", text_latin("cut")));
             t[8] = 0x7F;  // the header claims far more than the file holds
             t.resize(t.size() - 2);
             return t;
         }(),
         {"", "A", "", "", "", "", ""}},
        // Unsynchronisation: of the whole tag in version 3 (sizes count the resynchronised
        // bytes), of each frame in version 4.
        {"v3_unsynchronised",
         id3v2(3, 0x80,
               B("TIT2") + be32(3) + bytes{0, 0} + bytes{0, 0xFF, 0x00, 0xE0} +
                   B("TPE1") + be32(2) + bytes{0, 0} + text_latin("Z")),
         {"\xC3\xBF\xC3\xA0", "Z", "", "", "", "", ""}},
        {"v4_frame_unsynchronised",
         id3v2(4, 0,
               frame_v4("TIT2", bytes{0, 0xFF, 0x00, 0xE0}, 0x02) +
                   frame_v4("TPE1", bytes{0, 0, 0, 2} + text_latin("D"), 0x01)),
         {"\xC3\xBF\xC3\xA0", "D", "", "", "", "", ""}},
        // Extended headers are passed over.
        {"v3_extended_header",
         id3v2(3, 0x40, be32(6) + bytes(6, 0) + frame_v3("TIT2", text_latin("E3"))),
         {"E3", "", "", "", "", "", ""}},
        {"v4_extended_header",
         id3v2(4, 0x40, sync_safe(6) + bytes{1, 0} + frame_v4("TIT2", text_latin("E4"))),
         {"E4", "", "", "", "", "", ""}},
        // Compressed and encrypted frames are no text.
        {"v4_compressed_skipped",
         id3v2(4, 0, frame_v4("TIT2", text_latin("zz"), 0x08) + frame_v4("TIT2", text_latin("T"))),
         {"T", "", "", "", "", "", ""}},
    };
    for (const row& r : rows) {
        seed("id3v2_fuzz", r.name, r.file);
        EXPECT_EQ(read_with(id3v2_read, r.file), r.want) << r.name;
    }
    // A tag size with a byte of 0x80 or more is no header.
    bytes bad = id3v2(3, 0, frame_v3("TIT2", text_latin("x")));
    bad[6] = 0x80;
    memory_tag_source src(bad);
    EXPECT_FALSE(id3v2_present(src));
    const bytes v2 = B("ID3") + bytes{2, 0, 0, 0, 0, 0, 10} + bytes(10, 0);
    memory_tag_source src2(v2);
    EXPECT_FALSE(id3v2_present(src2));
}

TEST(Ape, ItemsVersionsAndDamage) {
    const std::string cyr = "\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F";
    struct row {
        const char* name;
        bytes file;
        int result;
        tags7 want;
    };
    const row rows[] = {
        {"v2000_header",
         B("audio") + ape_tag(2000,
                              {ape_item("Title", B(cyr)), ape_item("artist", B("A")),
                               ape_item("Cover Art (Front)", bytes(40, 0xAB), 0x2),
                               ape_item("Genre", B("Jazz") + bytes{0} + B("Funk")),
                               ape_item("YEAR", B("1987")), ape_item("Track", B("4")),
                               ape_item("Comment", B("c")), ape_item("Album", B("Al"))},
                              true),
         0,
         {cyr, "A", "Al", "1987", "c", "Jazz", "4"}},
        // Version 1000: the stored size counts a terminating zero; a size of 0 is empty.
        {"v1000_terminator",
         B("audio") + ape_tag(1000,
                              {ape_item("Title", {}), ape_item("ARTIST", B("ABC") + bytes{0}),
                               ape_item("Album", B("Caf\xE9") + bytes{0})},
                              false),
         0,
         {"", "ABC", "Caf\xC3\xA9", "", "", "", ""}},
        // Binary values are skipped in version 2000 only.
        {"v2000_binary_skipped",
         B("audio") +
             ape_tag(2000, {ape_item("Title", B("bin"), 0x2), ape_item("Title", B("t"))}, false),
         0,
         {"t", "", "", "", "", "", ""}},
        // A value that claims more than what remains stops the reading.
        {"value_past_end",
         B("audio") +
             ape_tag(2000, {ape_item("Artist", B("A")), ape_item("Title", B("x"), 0, 0xFFFFFFF0u)},
                     false),
         TAG_DAMAGED,
         {"", "A", "", "", "", "", ""}},
        {"key_too_long",
         B("audio") + ape_tag(2000,
                              {ape_item("Artist", B("A")), ape_item(std::string(200, 'k'), B("x"))},
                              false),
         TAG_DAMAGED,
         {"", "A", "", "", "", "", ""}},
    };
    for (const row& r : rows) {
        seed("ape_fuzz", r.name, r.file);
        memory_tag_source src(r.file);
        EXPECT_TRUE(ape_present(src)) << r.name;
        int result = 0;
        EXPECT_EQ(read_with(ape_read, r.file, &result), r.want) << r.name;
        EXPECT_EQ(result, r.result) << r.name;
    }
    // Footers that are no tag: wrong version, no items, a size past the file.
    bytes tag = B("audio") + ape_tag(2000, {ape_item("Title", B("t"))}, false);
    const std::size_t footer = tag.size() - 32;
    for (auto [at, value] : {std::pair<std::size_t, std::uint8_t>{8, 0x99}, {16, 0}, {14, 0x7F}}) {
        bytes b = tag;
        b[footer + at] = value;
        memory_tag_source src(b);
        EXPECT_FALSE(ape_present(src)) << at;
    }
}

TEST(VorbisComment, KeysIgnoreCaseAndReadingStopsAtTheEnd) {
    const std::string cyr = "\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F";
    struct row {
        const char* name;
        bytes body;
        int result;
        tags7 want;
    };
    const bytes full =
        vorbis_body("vendor", {"TITLE=" + cyr, "Artist=A", "album=\xE6\xAD\x8C", "DATE=2020",
                               "comment=c", "GENRE=Pop", "TRACKNUMBER=9", "noequals", "EMPTY="});
    bytes cut = full;
    cut.resize(cut.size() - 45);  // into GENRE
    bytes huge_count = vorbis_body("v", {"title=T"});
    huge_count[5] = 0xFF;
    huge_count[6] = 0xFF;
    huge_count[7] = 0xFF;
    huge_count[8] = 0x7F;
    const row rows[] = {
        {"full", full, 7, {cyr, "A", "\xE6\xAD\x8C", "2020", "c", "Pop", "9"}},
        {"cut", cut, 5, {cyr, "A", "\xE6\xAD\x8C", "2020", "c", "", ""}},
        {"huge_count", huge_count, 1, {"T", "", "", "", "", "", ""}},
        {"vendor_past_end", le32(100) + B("vendor"), IN_FAILED, {}},
        {"no_count", le32(1) + B("v"), 0, {}},
    };
    for (const row& r : rows) {
        seed("vorbis_comment_fuzz", r.name, r.body);
        collect_sink sink;
        EXPECT_EQ(vorbis_comment_parse(r.body, sink), r.result) << r.name;
        EXPECT_EQ(sink.tags, r.want) << r.name;
    }
    const bytes packet = B("\x03vorbis") + full;
    EXPECT_EQ(vorbis_comment_body(packet).size(), full.size());
    const bytes opus = B("OpusTags") + full;
    EXPECT_EQ(vorbis_comment_body(opus).size(), full.size());
    EXPECT_EQ(vorbis_comment_body(full).size(), full.size());
}

}  // namespace
}  // namespace korvane::test
