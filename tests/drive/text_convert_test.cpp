#include "drive/text_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "drive/test_util.h"

namespace korvane {
namespace {

using test::run_capture;
using test::shq;
using test::TempDir;
using test::write_file;

// A sample with one-, two-, three- and four-byte characters (the last need surrogate pairs).
const std::string SAMPLE =
    "Plain ASCII, Caf\xC3\xA9 \xE2\x82\xAC 5, \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E, "
    "\xF0\x9F\x98\x80 smile \xF0\x9D\x84\x9E clef, \xC3\x9F\xC3\xBF end\n";

// The file's bytes converted by iconv.
std::string iconv_file(const std::string& file, const char* from, const char* to) {
    bool ok = false;
    std::string out =
        run_capture("iconv -f " + std::string(from) + " -t " + to + " " + shq(file), &ok);
    EXPECT_TRUE(ok) << "iconv " << from << " -> " << to;
    return out;
}

class TextConvert : public ::testing::Test {
  protected:
    void TearDown() override { text_set_codepage("CP1252"); }
    TempDir dir;
};

TEST_F(TextConvert, Utf16BothOrdersAgainstIconv) {
    const std::string src = dir / "sample.txt";
    ASSERT_TRUE(write_file(src, SAMPLE));
    const std::string le = iconv_file(src, "UTF-8", "UTF-16LE");
    const std::string be = iconv_file(src, "UTF-8", "UTF-16BE");
    ASSERT_FALSE(le.empty());
    EXPECT_EQ(text_convert(tc_code(TE_UTF16LE, TE_UTF8), SAMPLE), le);
    EXPECT_EQ(text_convert(tc_code(TE_UTF16BE, TE_INTERNAL), SAMPLE), be);
    EXPECT_EQ(text_convert(tc_code(TE_UTF8, TE_UTF16LE), le), SAMPLE);
    EXPECT_EQ(text_convert(tc_code(TE_INTERNAL, TE_UTF16BE), be), SAMPLE);
    EXPECT_EQ(text_convert(tc_code(TE_UTF16BE, TE_UTF16LE), le), be);
    // With marks: iconv's "UTF-16" writes one; a mark names the order and is skipped, even
    // when the code names the other order.
    const std::string marked = iconv_file(src, "UTF-8", "UTF-16");
    ASSERT_GE(marked.size(), 2u);
    EXPECT_EQ(text_convert(tc_code(TE_UTF8, TE_UTF16LE), marked), SAMPLE);
    EXPECT_EQ(text_convert(tc_code(TE_UTF8, TE_UTF16BE), marked), SAMPLE);
    const std::string be_marked = std::string("\xFE\xFF", 2) + be;
    const std::string le_marked = std::string("\xFF\xFE", 2) + le;
    // FE FF marks big-endian and FF FE little-endian; the code passed here names the opposite
    // order, and the mark wins.
    EXPECT_EQ(text_convert(tc_code(TE_UTF8, TE_UTF16LE), be_marked), SAMPLE);
    EXPECT_EQ(text_convert(tc_code(TE_UTF8, TE_UTF16BE), le_marked), SAMPLE);
    // Our UTF-16 output read back by iconv.
    const std::string ours = dir / "ours.le";
    ASSERT_TRUE(write_file(ours, text_convert(tc_code(TE_UTF16LE, TE_UTF8), SAMPLE)));
    EXPECT_EQ(iconv_file(ours, "UTF-16LE", "UTF-8"), SAMPLE);
}

TEST_F(TextConvert, Utf8MarkIsSkippedOnlyInUtf8Sources) {
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(text_convert(tc_code(TE_UTF8, TE_UTF8), bom + "abc"), "abc");
    EXPECT_EQ(text_convert(tc_code(TE_UTF16LE, TE_UTF8), bom + "a"), std::string("a\0", 2));
    EXPECT_EQ(text_convert(tc_code(TE_UTF8, TE_UTF8), "a" + bom), "a" + bom);  // only at the start
    // In the code page the same bytes are three characters.
    EXPECT_EQ(text_convert(tc_code(TE_UTF8, TE_CODEPAGE), bom), "\xC3\xAF\xC2\xBB\xC2\xBF");
}

TEST_F(TextConvert, CodePagesAgainstIconv) {
    struct page {
        const char* name;
        const char* iconv_name;
        std::string bytes;
    };
    // Bytes 0x20 to 0xFF without 0x7F, 223 in all, less those the page leaves undefined (5 in
    // CP1252, 1 in CP1251), so that every byte must survive the way there and back.
    std::string cp1252, cp437, cp1251;
    for (int b = 0x20; b < 0x100; ++b) {
        if (b == 0x7F) continue;
        cp437.push_back(static_cast<char>(b));
        cp1251.push_back(static_cast<char>(b));
        if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D)
            continue;  // undefined there
        cp1252.push_back(static_cast<char>(b));
    }
    cp1251.erase(cp1251.find('\x98'), 1);  // undefined in 1251
    const page pages[] = {
        {"CP1252", "CP1252", cp1252}, {"CP437", "CP437", cp437}, {"CP1251", "CP1251", cp1251}};
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(text_set_codepage(p.name));
        const std::string file = dir / (std::string(p.name) + ".bin");
        ASSERT_TRUE(write_file(file, p.bytes));
        const std::string utf8 = iconv_file(file, p.iconv_name, "UTF-8");
        EXPECT_EQ(text_convert(tc_code(TE_UTF8, TE_CODEPAGE), p.bytes), utf8);
        EXPECT_EQ(text_convert(tc_code(TE_CODEPAGE, TE_UTF8), utf8), p.bytes);
        const std::string le = iconv_file(file, p.iconv_name, "UTF-16LE");
        EXPECT_EQ(text_convert(tc_code(TE_UTF16LE, TE_CODEPAGE), p.bytes), le);
        EXPECT_EQ(text_convert(tc_code(TE_CODEPAGE, TE_UTF16LE), le), p.bytes);
    }
    // The box characters of the console are always code page 437.
    ASSERT_TRUE(text_set_codepage("CP1252"));
    EXPECT_EQ(cp437_to_unicode(0xC9), 0x2554u);  // double down and right
    EXPECT_EQ(unicode_to_cp437(0x2550), 0xCD);
    // CP1252 is the current page here and has no box characters, so U+2550 becomes ? through the
    // current page but 0xCD through the fixed one.
    EXPECT_EQ(unicode_to_codepage(0x2550), '?');
    EXPECT_EQ(text_convert(tc_code(TE_CODEPAGE, TE_UTF8), "\xE6\x97\xA5"), "?");
    EXPECT_FALSE(text_set_codepage("NO-SUCH-PAGE"));
    EXPECT_FALSE(text_set_codepage("UTF-16"));  // not a single-byte page
    // A refused name leaves the page that was set before.
    EXPECT_EQ(text_codepage_name(), "CP1252");
    cfg::CodePage = "CP437";
    EXPECT_TRUE(text_codepage_from_config());
    // 0xB0 is a shade block in CP437 but the degree sign in CP1252, so this shows that the setting
    // took effect.
    EXPECT_EQ(codepage_to_unicode(0xB0), 0x2591u);
    // TearDown resets the converter's page but not this setting, so it is put back by hand.
    cfg::CodePage = "CP1252";
}

TEST_F(TextConvert, StreamingCarriesPartialUnitsAcrossCalls) {
    const std::string le = text_convert(tc_code(TE_UTF16LE, TE_UTF8), SAMPLE);
    const std::string marked_be =
        std::string("\xFE\xFF", 2) + text_convert(tc_code(TE_UTF16BE, TE_UTF8), SAMPLE);
    struct row {
        int code;
        std::string src;
    } rows[] = {
        {tc_code(TE_UTF8, TE_UTF16LE), le},
        {tc_code(TE_UTF8, TE_UTF16LE), marked_be},
        {tc_code(TE_UTF8, TE_UTF8), "\xEF\xBB\xBF" + SAMPLE},
        {tc_code(TE_UTF16BE, TE_UTF8), SAMPLE},
    };
    for (const auto& r : rows) {
        const std::string whole = text_convert(r.code, r.src);
        // Sizes 1, 3, 5 and 7 split the two-byte units; 2 can split surrogate pairs and, in UTF-8,
        // longer characters. Each run needs a new converter, as it carries unfinished bytes from
        // call to call.
        for (std::size_t chunk : {1u, 2u, 3u, 5u, 7u}) {
            text_stream_converter conv(r.code);
            std::string out;
            for (std::size_t i = 0; i < r.src.size(); i += chunk)
                conv.feed(std::string_view(r.src).substr(i, chunk), out);
            conv.finish(out);
            EXPECT_EQ(out, whole) << "code " << r.code << " chunk " << chunk;
        }
    }
    // A surrogate pair split between its two units, each call given exactly one unit.
    text_stream_converter conv(tc_code(TE_UTF8, TE_UTF16LE));
    std::string out;
    // Bytes 3D D8 are the unit D83D and 00 DE is DE00: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    // Nothing may come out until the second half is known.
    conv.feed(std::string("\x3D\xD8", 2), out);  // high surrogate of U+1F600
    EXPECT_EQ(out, "");
    conv.feed(std::string("\x00\xDE", 2), out);  // low surrogate
    conv.finish(out);
    EXPECT_EQ(out, "\xF0\x9F\x98\x80");
    // A lone high surrogate at the end becomes U+FFFD; so does an odd byte.
    conv.reset(tc_code(TE_UTF8, TE_UTF16LE));
    out.clear();
    conv.feed(std::string("a\0\x3D\xD8", 4), out);
    // The true ends the stream as finish does: the held high surrogate and the single byte each
    // give one U+FFFD.
    conv.feed(std::string("b", 1), out, true);
    EXPECT_EQ(out, "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(TextConvert, XmlReferences) {
    const int code = tc_code(TE_UTF8, TE_UTF8) | TC_XML_REFS;
    EXPECT_EQ(text_convert(code, "&#65;&#x1F600;&amp;&lt;&gt;&quot;&apos;"),
              "A\xF0\x9F\x98\x80&<>\"'");
    // References to an unknown name, to a surrogate, to zero or beyond U+10FFFF stay as written,
    // and so does a bare &.
    EXPECT_EQ(text_convert(code, "&bogus; &#xD800; &#0; &#x110000; & alone &"),
              "&bogus; &#xD800; &#0; &#x110000; & alone &");
    EXPECT_EQ(text_convert(tc_code(TE_UTF8, TE_UTF8), "&amp;"), "&amp;");  // only with the bit
    EXPECT_EQ(text_convert(tc_code(TE_UTF16LE, TE_UTF8) | TC_XML_REFS, "&#x41;"),
              std::string("A\0", 2));
    text_stream_converter conv(code);
    std::string out;
    // References are cut inside the number and inside the name. The last one never gets its
    // semicolon, so it comes out as plain text at the end.
    conv.feed("x&#x1F", out);
    conv.feed("600;y&am", out);
    conv.feed("p", out, true);
    EXPECT_EQ(out, "x\xF0\x9F\x98\x80y&amp");
}

TEST_F(TextConvert, InvalidInputAndLimits) {
    // UTF-8 to UTF-8 keeps invalid bytes (names reach the system unchanged)...
    EXPECT_EQ(text_convert(tc_code(TE_UTF8, TE_UTF8), "a\xFF\xC3"), "a\xFF\xC3");
    // ...other targets replace them.
    EXPECT_EQ(text_convert(tc_code(TE_UTF16LE, TE_UTF8), "\xFF"), "\xFD\xFF");
    EXPECT_EQ(text_convert(tc_code(TE_CODEPAGE, TE_UTF8), "\xED\xA0\x80"),
              "???");  // encoded surrogate
    EXPECT_EQ(utf8_clean("a\xC0\xAF"
                         "b"),
              "a\xEF\xBF\xBD\xEF\xBF\xBD"
              "b");  // overlong
    EXPECT_TRUE(utf8_valid(SAMPLE));
    EXPECT_FALSE(utf8_valid("\xF4\x90\x80\x80"));
    // Character by character: each stray byte on its own, a cut sequence at the end too.
    const std::string_view mixed = "a\xC3\xA9\xFF\xE2\x82\xAC\xC0\xAF\xE2\x82";
    const std::vector<std::pair<bool, std::uint32_t>> chars = {
        {true, 'a'},   {true, 0xE9},  {false, 0xFF}, {true, 0x20AC},
        {false, 0xC0}, {false, 0xAF}, {false, 0xE2}, {false, 0x82}};
    std::vector<std::pair<bool, std::uint32_t>> taken;
    for (std::size_t pos = 0; pos < mixed.size();) {
        std::uint32_t cp = 0;
        const bool ok = utf8_take(mixed, pos, cp);
        taken.emplace_back(ok, cp);
    }
    EXPECT_EQ(taken, chars);
    std::string out;
    EXPECT_EQ(text_convert(0x45, "x", out), TC_ERR_CODE);
    EXPECT_EQ(text_convert(0x1FF, "x", out), 1);  // 0xF is the internal UTF-8
    EXPECT_EQ(text_convert(tc_code(TE_UTF8, TE_UTF8), "a\xC3\xA9\xE2\x82\xAC", out, 5),
              TC_ERR_OVERFLOW);
    EXPECT_EQ(out, "a\xC3\xA9");  // cut on a character boundary
    EXPECT_EQ(text_convert(tc_code(TE_UTF16LE, TE_UTF8), "a\xF0\x9F\x98\x80", out, 4),
              TC_ERR_OVERFLOW);
    EXPECT_EQ(out, std::string("a\0", 2));  // never half a pair
    EXPECT_EQ(text_convert(tc_code(TE_UTF8, TE_UTF8), "abc", out, 3), 3);
}

}  // namespace
}  // namespace korvane
