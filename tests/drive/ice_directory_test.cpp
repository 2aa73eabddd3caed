// The station directory parser, fed documents in pieces of every size.
#include "drive/ice_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

// The stations in the order the parser handed them out, and the state after the end of the input.
// Stations delivered before a document turned out broken stay in the list.
struct parsed {
    std::vector<ice_station> stations;
    ice_parse_state state = ice_parse_state::more;
};

// Feeds the document `piece` bytes at a time, then ends the input.
parsed parse_in_pieces(std::string_view doc, std::size_t piece) {
    // Feeding stops as soon as the state leaves `more`, so nothing is fed after the parser has
    // finished or failed. An empty document is never fed at all, and finish() alone decides its
    // state. `piece` must not be 0, or the loop would not advance.
    parsed out;
    ice_directory_parser p([&](ice_station&& s) { out.stations.push_back(std::move(s)); });
    for (std::size_t i = 0; i < doc.size() && p.state() == ice_parse_state::more; i += piece)
        p.feed(doc.substr(i, piece));
    out.state = p.finish();
    EXPECT_EQ(p.stations(), out.stations.size());
    return out;
}

// The texts go in unescaped, so a caller writes entities itself and can also pass markup. The name
// stands before the address here, while the expected texts below are listed as address, name,
// song, genre.
std::string entry(std::string_view url, std::string_view name = "n", std::string_view song = "s",
                  std::string_view genre = "g") {
    return "<entry><server_name>" + std::string(name) + "</server_name><listen_url>" +
           std::string(url) + "</listen_url><current_song>" + std::string(song) +
           "</current_song><genre>" + std::string(genre) + "</genre><bitrate>128</bitrate></entry>";
}

std::string directory(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<directory>\n" + entries +
           "\n</directory>\n";
}

TEST(IceDirectoryParser, TextsOfEachStationWhateverThePieces) {
    const std::string long_name(60, 'x');
    // One byte over the limit, against `longest` exactly at it: the first text is dropped whole,
    // the second kept whole. An address that is dropped takes its station with it, so the second
    // entry of that row yields none.
    const std::string too_long(ICE_TEXT_BYTES + 1, 'y');
    const std::string longest(ICE_TEXT_BYTES, 'z');
    struct row {
        const char* what;
        std::string entries;
        std::vector<std::array<std::string, ICE_TEXT_COUNT>> want;
    };
    // Each row lists its entries and the stations that must come out. "&amp;amp;" has to become
    // "&amp;" and not "&", which a second decoding would give. In the address row only the last of
    // seven entries survives, its scheme matched regardless of case and its text kept as written.
    // In the row on characters the name has 30 letters and 12 two-byte characters; the cut at 40
    // keeps 10 of those, so 50 bytes remain.
    const std::vector<row> rows = {
        {"entities are decoded once",
         entry("http://h/a?x=1&amp;y=2", "AT&amp;amp;T &lt;Radio&gt;",
               "&quot;Q&quot; &apos;A&apos;", "r&#38;b"),
         {{"http://h/a?x=1&y=2", "AT&amp;T <Radio>", "\"Q\" 'A'", "r&b"}}},
        {"only http and https addresses are stations",
         entry("ftp://h/a.mp3") + entry("file:///etc/passwd") + entry("javascript:x") +
             entry("http://") + entry("http:///x") + entry("http://h/a b") + entry("HTTPS://h/ok"),
         {{"HTTPS://h/ok", "n", "s", "g"}}},
        {"an oversized text is dropped, the station name cut to 40 characters",
         entry("http://h/1", long_name, too_long, longest) + entry("http://h/" + too_long),
         {{"http://h/1", std::string(ICE_STATION_NAME_CHARS, 'x'), "", longest}}},
        {"names are cut by characters, not bytes",
         entry("http://h/u", std::string(30, 'a') + "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"
                                                    "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"
                                                    "\xC3\xBC\xC3\xBC"),
         {{"http://h/u",
           std::string(30, 'a') + "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"
                                  "\xC3\xBC\xC3\xBC",
           "s", "g"}}},
        {"white space around texts and CDATA sections",
         "<entry>\n  <listen_url>\n   http://h/w  \n  </listen_url>\n  "
         "<server_name><![CDATA[A & B]]></server_name>\n</entry>",
         {{"http://h/w", "A & B", "", ""}}},
        {"texts of nested or foreign elements do not count",
         "<entry><listen_url>http://h/n</listen_url><x><genre>no</genre></x>"
         "<server_name>a<b>hidden</b>c</server_name></entry><genre>outside</genre>",
         {{"http://h/n", "ac", "", ""}}},
        {"stations keep the document's order",
         entry("http://h/3") + entry("http://h/1") + entry("http://h/2"),
         {{"http://h/3", "n", "s", "g"},
          {"http://h/1", "n", "s", "g"},
          {"http://h/2", "n", "s", "g"}}},
    };
    for (const row& r : rows) {
        const std::string doc = directory(r.entries);
        // Pieces of one byte split every tag, entity and multi-byte character, pieces of seven put
        // the cuts at shifting places, and the last size feeds the document whole. The result must
        // be the same for all three.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, doc.size()}) {
            SCOPED_TRACE(std::string(r.what) + ", pieces of " + std::to_string(piece));
            const parsed got = parse_in_pieces(doc, piece);
            EXPECT_EQ(got.state, ice_parse_state::complete);
            // Must stop the test on a mismatch, because the loop below indexes both lists by the
            // expected count.
            ASSERT_EQ(got.stations.size(), r.want.size());
            for (std::size_t i = 0; i < r.want.size(); ++i)
                for (int t = 0; t < ICE_TEXT_COUNT; ++t)
                    EXPECT_EQ(got.stations[i].texts[t], r.want[i][static_cast<std::size_t>(t)]);
        }
    }
}

TEST(IceDirectoryParser, OnlyAWholeDocumentIsComplete) {
    const std::string whole = directory(entry("http://h/1") + entry("http://h/2"));
    struct row {
        const char* what;
        std::string doc;
        ice_parse_state want;
        std::size_t stations;
    };
    // A station is handed out when its entry ends, not when the document does. A cut inside the
    // second entry therefore still leaves one station, and a cut just before the root's end tag
    // leaves both, though the state is broken each time.
    const std::vector<row> rows = {
        {"whole", whole, ice_parse_state::complete, 2},
        {"what follows the root is not read", whole + "<junk", ice_parse_state::complete, 2},
        {"cut inside the second entry", whole.substr(0, whole.find("http://h/2")),
         ice_parse_state::broken, 1},
        {"cut before the root's end tag", whole.substr(0, whole.rfind("</directory>")),
         ice_parse_state::broken, 2},
        {"empty", "", ice_parse_state::broken, 0},
        {"not XML", "<directory><entry>&bogus;</entry></directory>", ice_parse_state::broken, 0},
        {"declared entities are refused",
         "<!DOCTYPE directory [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
         "<directory><entry><listen_url>http://h/&b;</listen_url></entry></directory>",
         ice_parse_state::broken, 0},
        {"nesting far deeper than a directory's",
         [] {
             // The 100 elements are all closed again, so the document is well formed and only its
             // depth can make it broken.
             std::string s = "<directory>";
             for (int i = 0; i < 100; ++i) s += "<a>";
             for (int i = 0; i < 100; ++i) s += "</a>";
             return s + "</directory>";
         }(),
         ice_parse_state::broken, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const parsed got = parse_in_pieces(r.doc, 5);
        EXPECT_EQ(got.state, r.want);
        EXPECT_EQ(got.stations.size(), r.stations);
    }
}

}  // namespace
}  // namespace korvane
