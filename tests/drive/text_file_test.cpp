// Text files: mark probe, encodings (checked against iconv), line rules and safe saving.
#include "drive/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "drive/drive.h"
#include "drive/test_util.h"

namespace korvane {
namespace {

using test::read_file;
using test::run_capture;
using test::shq;
using test::TempDir;
using test::write_file;

// What one pass over a file gave: the accepted lines, and every code including the final one. An
// encoding still at -9 means the open failed.
struct read_result {
    std::vector<std::string> lines;
    std::vector<int> codes;
    int encoding = -9;
};

read_result read_all(const std::string& path, std::uint32_t mode = DOM_READ) {
    read_result r;
    text_file_ptr tf(text_open(nullptr, path, mode));
    if (!tf) return r;
    r.encoding = text_ioctl(tf.get(), TXTCMD_GET_READ_ENCODING);
    std::string line;
    // The bound keeps a reader that never reports the end from hanging the test.
    for (int i = 0; i < 1000000; ++i) {
        const int c = text_read_line(tf.get(), line);
        r.codes.push_back(c);
        // TXT_LINE_TOO_LONG is negative but not final: reading goes on with the next line. Zero or
        // more is a line, so an empty one is kept.
        if (c == TXT_EOF || (c < 0 && c != TXT_LINE_TOO_LONG)) break;
        if (c >= 0) r.lines.push_back(line);
    }
    return r;
}

// The text, made by iconv into the named encoding (with the mark the test asks for).
std::string iconv_to(const TempDir& dir, std::string_view utf8, const char* to) {
    // Every call overwrites src.txt in the caller's directory. iconv adds no mark for UTF-16LE and
    // UTF-16BE, so the tests put it in front themselves.
    write_file(dir / "src.txt", utf8);
    bool ok = false;
    const std::string out =
        run_capture("iconv -f UTF-8 -t " + std::string(to) + " " + shq(dir / "src.txt"), &ok);
    EXPECT_TRUE(ok) << to;
    return out;
}

TEST(TextFile, EncodingsWithAndWithoutMarkReadAsUtf8) {
    TempDir dir;
    const std::string text = "Grüße €\r\nzweite Zeile 𝄞\r\n\r\nletzte";
    const std::vector<std::string> want = {"Grüße €", "zweite Zeile 𝄞", "", "letzte"};
    struct row {
        const char* name;
        std::string bytes;
        int encoding;
    };
    const std::string le = iconv_to(dir, text, "UTF-16LE");
    const std::string be = iconv_to(dir, text, "UTF-16BE");
    // Text without a mark is reported as TE_CODEPAGE even when it is valid UTF-8, yet its lines
    // come out unharmed, so the reported encoding does not tell how the bytes were read.
    const std::vector<row> rows = {
        {"utf16le-mark", "\xFF\xFE" + le, TE_UTF16LE},
        {"utf16be-mark", "\xFE\xFF" + be, TE_UTF16BE},
        {"utf8-mark", "\xEF\xBB\xBF" + text, TE_UTF8},
        {"utf8-plain", text, TE_CODEPAGE},
    };
    for (const row& r : rows) {
        write_file(dir / r.name, r.bytes);
        const read_result got = read_all(dir / r.name);
        EXPECT_EQ(got.encoding, r.encoding) << r.name;
        EXPECT_EQ(got.lines, want) << r.name;
        EXPECT_EQ(got.codes.back(), TXT_EOF) << r.name;
    }
    // Without a mark and not UTF-8: the 8-bit code page (CP1252 here), as iconv reads it.
    const std::string cp = iconv_to(dir, "Grüße €\n", "CP1252");
    write_file(dir / "cp", cp);
    EXPECT_EQ(read_all(dir / "cp").lines, std::vector<std::string>{"Grüße €"});
}

TEST(TextFile, Utf16AcrossBlocksMatchesIconv) {
    TempDir dir;
    std::string text;
    // Gives about 200 KB of UTF-16. The lines take 28 to 34 bytes as the number grows, so block
    // ends can fall at different places, even between the halves of the last character's pair.
    for (int i = 0; i < 6000; ++i) text += "Zeile " + std::to_string(i) + " äö€𝄞\n";
    write_file(dir / "le", "\xFF\xFE" + iconv_to(dir, text, "UTF-16LE"));
    write_file(dir / "be", "\xFE\xFF" + iconv_to(dir, text, "UTF-16BE"));
    for (const char* n : {"le", "be"}) {
        const read_result got = read_all(dir / n);
        ASSERT_EQ(got.lines.size(), 6000u) << n;
        std::string joined;
        for (const auto& l : got.lines) joined += l + "\n";
        EXPECT_EQ(joined, text) << n;
    }
}

TEST(TextFile, LineRules) {
    TempDir dir;
    struct row {
        const char* bytes;
        std::vector<std::string> lines;
    };
    const std::vector<row> rows = {
        {"a\n\nb", {"a", "", "b"}},    // an empty line is not the end; last line without LF
        {"a\rb\r\nc\n", {"ab", "c"}},  // a CR alone does not end a line
        {"\n\n", {"", ""}},
        {"", {}},
        {"ab", {"ab"}},                          // two bytes: the probe bytes are text
        {"\xEF\xBBx\n", {"\xC3\xAF\xC2\xBBx"}},  // not a mark, not UTF-8: code page bytes
    };
    for (const row& r : rows) {
        write_file(dir / "f", r.bytes);
        EXPECT_EQ(read_all(dir / "f").lines, r.lines) << r.bytes;
    }
    // A file that ends inside the UTF-8 mark is refused at open, unlike the two plain bytes "ab"
    // above.
    write_file(dir / "short", "\xEF\xBB");
    EXPECT_EQ(text_open(nullptr, dir / "short", DOM_READ), nullptr);
}

TEST(TextFile, OverlongLineIsDroppedWholeAndNulEndsLines) {
    TempDir dir;
    // None of the 5000 characters may come out, not even as a shortened line; the code reports the
    // loss and the next line is read as usual.
    write_file(dir / "long", "first\n" + std::string(5000, 'x') + "\nlast\n");
    const read_result r = read_all(dir / "long");
    EXPECT_EQ(r.lines, (std::vector<std::string>{"first", "last"}));
    EXPECT_NE(std::find(r.codes.begin(), r.codes.end(), TXT_LINE_TOO_LONG), r.codes.end());

    // The length 15 counts the NULs, where a plain C string would end at the first one. With
    // DOM_TEXT_NUL_LINES both NUL and LF end a line, and the two leading NULs give no empty lines.
    write_file(dir / "nul", std::string("\0\0one\0two\nthree", 15));
    EXPECT_EQ(read_all(dir / "nul", DOM_READ | DOM_TEXT_NUL_LINES).lines,
              (std::vector<std::string>{"one", "two", "three"}));
}

TEST(TextFile, WritingEncodingsAndMark) {
    TempDir dir;
    {
        text_file_ptr tf(text_open(nullptr, dir / "u8", DOM_WRITE | DOM_CREATE | DOM_TRUNCATE));
        ASSERT_TRUE(tf);
        // The LF is written as CR LF: 3 + 2 = 5 bytes.
        EXPECT_EQ(text_write_line(tf.get(), "abc\n"), 5);
        // release() gives up ownership, so tf does not close the file again at the end of the
        // scope; the direct call lets the test see the result.
        EXPECT_EQ(text_close(tf.release()), 0);
    }
    EXPECT_EQ(read_file(dir / "u8"), "abc\r\n");
    for (int enc : {TE_UTF16LE, TE_UTF16BE}) {
        text_file_ptr tf(text_open(nullptr, dir / "u16", DOM_WRITE | DOM_CREATE | DOM_TRUNCATE));
        ASSERT_TRUE(tf);
        EXPECT_EQ(text_ioctl(tf.get(), TXTCMD_WRITE_BOM, &enc), 1);
        for (int i = 0; i < 3000; ++i) text_write_line(tf.get(), "Grüße 𝄞 " + std::to_string(i));
        EXPECT_EQ(text_close(tf.release()), 0);
        bool ok = false;
        // Under the name UTF-16 iconv takes the byte order from the mark, so this checks the mark
        // as well as the text.
        const std::string back = run_capture("iconv -f UTF-16 -t UTF-8 " + shq(dir / "u16"), &ok);
        ASSERT_TRUE(ok);
        // 8 bytes up to and with the first space, 4 for the clef, then space, 0, CR and LF: 16.
        EXPECT_EQ(back.substr(0, 16), "Grüße 𝄞 0\r\n");
        EXPECT_EQ(read_all(dir / "u16").lines.size(), 3000u);
    }
    text_file_ptr tf(text_open(nullptr, dir / "cp", DOM_WRITE | DOM_CREATE | DOM_TRUNCATE));
    int cp = TE_CODEPAGE;
    EXPECT_EQ(text_ioctl(tf.get(), TXTCMD_WRITE_BOM, &cp), -2);  // no mark for the code page
}

TEST(TextFile, FailedSaveKeepsTheOldFileAndNoTemporaryStays) {
    TempDir dir;
    write_file(dir / "list.m3u", "old\n");
    {
        text_file_ptr tf(
            text_open(nullptr, dir / "list.m3u", DOM_WRITE | DOM_CREATE | DOM_TRUNCATE));
        ASSERT_TRUE(tf);
        // Goes to a temporary file; text_close puts that in place of the old one.
        text_write_line(tf.get(), "new");
        // Until the close the old contents stay.
        EXPECT_EQ(read_file(dir / "list.m3u"), "old\n");
        EXPECT_EQ(text_close(tf.release()), 0);
    }
    EXPECT_EQ(read_file(dir / "list.m3u"), "new\r\n");
    // ls -A also shows hidden names, so a temporary file left behind would be seen.
    EXPECT_EQ(run_capture("ls -A " + shq(dir.path())), "list.m3u\n");
    // A directory that cannot take the temporary file: the open fails, the old file stays.
    ::chmod(dir.path().c_str(), 0500);
    // root may create files whatever the directory's mode, so the open would succeed.
    if (::geteuid() != 0) {
        EXPECT_EQ(text_open(nullptr, dir / "list.m3u", DOM_WRITE | DOM_CREATE | DOM_TRUNCATE),
                  nullptr);
        EXPECT_EQ(read_file(dir / "list.m3u"), "new\r\n");
    }
    ::chmod(dir.path().c_str(), 0700);
}

TEST(TextFile, MemoryTextFile) {
    text_file_ptr tf(text_open_memory("a\r\nb &amp; c\n\nend", 0));
    ASSERT_TRUE(tf);
    EXPECT_EQ(text_ioctl(tf.get(), TXTCMD_DECODE_ENTITIES), 1);
    std::string l;
    std::vector<std::string> got;
    int c;
    while ((c = text_read_line(tf.get(), l)) != TXT_EOF) {
        // Needed for more than the check: the loop ends only at TXT_EOF, so an error that repeats
        // would run forever.
        ASSERT_GE(c, 0);
        got.push_back(l);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b & c", "", "end"}));
    // Text opened from memory cannot be written, and a null file is answered with an error code.
    EXPECT_EQ(text_write_line(tf.get(), "x"), TXT_ERR_WRITE_ARGS);
    EXPECT_EQ(text_read_line(nullptr, l), TXT_ERR_READ_ARGS);
}

}  // namespace
}  // namespace korvane
