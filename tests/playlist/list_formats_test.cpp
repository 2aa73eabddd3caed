// Playlist readers and writers, on fixtures written here from the formats' descriptions.
#include "playlist/list_formats/list_formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive/test_util.h"
#include "drive/text_file.h"
#include "playlist/playlist_fixture.h"

namespace korvane {
namespace {

using test::read_file;
using test::run_capture;
using test::shq;
using test::TempDir;
using test::write_file;

// What a loaded entry must hold. The time is in milliseconds, and an entry whose list gives no
// length keeps 0.
struct want_entry {
    std::string name, artist, title;
    std::uint32_t time = 0;
};

// Lists load into the right side, which side() returns; the left side is free for reading a saved
// list back while the saved one stays for comparison. The save options are set without naming a
// side, so a test that changes them would affect the next one if they were not put back.
class ListFormats : public test::PlaylistTest {
  protected:
    void SetUp() override {
        PlaylistTest::SetUp();
        put(cfg::LoadID3tag, 1);
        // Read before a test body can change the options, so that TearDown() has the values from
        // before the test.
        saved_options_ = list_save_options();
        // Mode 0 makes this a plain list side. The mode matters to the results: with SM_DIRECTORY
        // set, a list named in a list gets another file type and label.
        side().mode = 0;
    }
    void TearDown() override {
        list_set_save_options(saved_options_);
        PlaylistTest::TearDown();
    }
    playlist_side& side() { return right(); }
    // Clears the side first, so the count afterwards is that of this list alone. An empty mask
    // lets all names through; otherwise only names that match it are kept. The result is that of
    // list_load().
    int load(const std::string& path, std::string_view mask = "") {
        side_clear(side());
        return list_load(side(), path, 0, mask);
    }
    void expect_entries(const std::vector<want_entry>& want, const char* what) {
        // The count is asserted because the loop indexes the side by the wanted entries. A failed
        // assertion leaves only this helper, so the caller goes on with its next list.
        ASSERT_EQ(side().count(), static_cast<std::int32_t>(want.size())) << what;
        for (std::size_t i = 0; i < want.size(); ++i) {
            const playlist_entry& e = side().entries[i];
            EXPECT_EQ(e.filename, want[i].name) << what << " #" << i;
            EXPECT_EQ(e.tags[TAG_ARTIST], want[i].artist) << what << " #" << i;
            EXPECT_EQ(e.tags[TAG_TITLE], want[i].title) << what << " #" << i;
            EXPECT_EQ(e.play_time, want[i].time) << what << " #" << i;
        }
    }
    TempDir dir_;
    std::uint32_t saved_options_ = 3;
};

TEST_F(ListFormats, FixturesLoadToTheExpectedEntries) {
    const std::string d = dir_.path();
    struct row {
        const char* file;
        std::string bytes;
        std::vector<want_entry> want;
    };
    const std::string le = [&] {
        write_file(d + "/src",
                   "#EXTM3U\n#EXTINF:200,Art - Tïtle\nsub\\a.mp3\n\nhttp://radio.example/stream\n");
        // With the byte order named in UTF-16LE, iconv writes no byte order mark, so the u16.m3u
        // row puts FF FE in front itself.
        return run_capture("iconv -f UTF-8 -t UTF-16LE " + shq(d + "/src"));
    }();
    // The length is given because the literal holds NUL bytes; without it the string would end
    // after "FPL".
    std::string fpl = std::string("FPL\0\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    const std::string strings = std::string("file://") + d + "/one.mp3" + '\0' + "junk" + '\0' +
                                "http://host.example/x.mp3" + '\0' + "file://rel.flac" + '\0';
    // The size field promises 1000 bytes more than follow, so the reader has to stop at the end of
    // the data and still deliver the three names.
    const std::uint32_t n =
        static_cast<std::uint32_t>(strings.size()) + 1000;  // longer than the file
    // The size is stored low byte first: 1100, which is 0x44C, would go out as 4C 04 00 00.
    for (int i = 0; i < 4; ++i) fpl.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    fpl += strings;
    // Some results are easy to misread. In the PLS, "Band / Song" splits into artist and title,
    // 125 seconds become 125000 ms and a length of -1 becomes 0. One XSPF track with two locations
    // gives two entries. In the MXU, 800000C8 holds 0xC8 = 200 seconds below its top bit, and the
    // name /m/x|y.mp3 keeps its own bar, so the fields must be told apart from the end of the
    // line. In radio.m3u, the "#other" line between #EXTINF and c.mp3 makes the entry lose its
    // artist, title and time.
    const std::vector<row> rows = {
        {"a.pls",
         "[playlist]\nFile1=http://stream.example:8000/live\nTitle1=Radio One\nLength1=-1\n"
         "File2=b.mp3\nTitle2=Band / Song\nLength2=125\nNumberOfEntries=2\n",
         {{"http://stream.example:8000/live", "Radio One", "", 0},
          {d + "/b.mp3", "Band", "Song", 125000}}},
        {"a.xspf",
         "<?xml version=\"1.0\"?>\n<playlist><trackList>\n<track><LOCATION>file://" + d +
             "/a%20b.flac</LOCATION></track>\n<track><location>Tom &amp; Jerry.mp3</location>"
             "<location>http://h.example/q?a=1&amp;b=2</location></track>\n</trackList></"
             "playlist>\n",
         {{d + "/a b.flac", "", "", 0},
          {d + "/Tom & Jerry.mp3", "", "", 0},
          {"http://h.example/q?a=1&b=2", "", "", 0}}},
        {"a.asx",
         "<ASX VERSION=\"3.0\">\n<ENTRY><REF HREF=\"mms://media.example/clip.wma\"/></ENTRY>\n"
         "<entry><ref href='local.wma'/></entry>\n</ASX>\n",
         {{"mms://media.example/clip.wma", "", "", 0}, {d + "/local.wma", "", "", 0}}},
        {"u8.m3u8",
         "Ölfarbe.mp3\n/abs/Ärger.mp3\n",
         {{d + "/Ölfarbe.mp3", "", "", 0}, {"/abs/Ärger.mp3", "", "", 0}}},
        {"u16.m3u",
         "\xFF\xFE" + le,
         {{d + "/sub/a.mp3", "Art", "Tïtle", 200000}, {"http://radio.example/stream", "", "", 0}}},
        {"a.fpl",
         fpl,
         {{d + "/one.mp3", "", "", 0},
          {"http://host.example/x.mp3", "", "", 0},
          {d + "/rel.flac", "", "", 0}}},
        {"a.mxu",
         "# comment\n/m/x|y.mp3|Art|Tit|800000C8\n/m/list.m3u|||00000000\n",
         {{"/m/x|y.mp3", "Art", "Tit", 200000}, {"/m/list.m3u", "", "[sub-list]", 0}}},
        {"radio.m3u",
         "#EXTM3U\n#EXTINF:-1,Radio\nhttp://r.example/\n#EXTINF:5,A - B\n#other\nc.mp3\n",
         {{"http://r.example/", "Radio", "", LIST_STREAM_TIME_MS}, {d + "/c.mp3", "", "", 0}}},
    };
    for (const row& r : rows) {
        write_file(d + "/" + r.file, r.bytes);
        EXPECT_EQ(load(d + "/" + r.file), 1) << r.file;
        expect_entries(r.want, r.file);
    }
    // A blank line in the middle does not end the list; an overlong line is dropped whole.
    write_file(d + "/blank.m3u", "one.mp3\n\n" + std::string(1500, 'y') + ".mp3\ntwo.mp3\n");
    load(d + "/blank.m3u");
    expect_entries({{d + "/one.mp3", "", "", 0}, {d + "/two.mp3", "", "", 0}}, "blank");
    // The mask, on the name without its directory.
    load(d + "/blank.m3u", "T*.MP3");
    // Matching ignores case: "T*.MP3" keeps two.mp3 and drops one.mp3.
    expect_entries({{d + "/two.mp3", "", "", 0}}, "mask");
    // A short FPL header and a missing file.
    write_file(d + "/short.fpl", "FPL");
    // The readers are called directly from here on, not through load(), so the side has to be
    // cleared by hand.
    side_clear(side());
    list_read_args a{d + "/short.fpl", d, ""};
    // Three bytes are too few for a header, and the reader reports that with the same code as a
    // file it cannot open.
    EXPECT_EQ(list_read_fpl(side(), a), LIST_ERR_OPEN);
    a.list_name = d + "/none.m3u";
    EXPECT_EQ(list_read_m3u(side(), a), LIST_ERR_OPEN);
}

// Each list is loaded in two spellings that mean the same, and both must give the same names. This
// keeps the reader from depending on where lines break, how characters are escaped or which prefix
// the elements carry.
TEST_F(ListFormats, XmlListsLoadTheSameEntriesAsTheirOneLineForms) {
    const std::string d = dir_.path();
    const std::string xspf_head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><playlist version=\"1\" "
        "xmlns=\"http://xspf.org/ns/0/\"><trackList>";
    const std::string xspf_tail = "</trackList></playlist>";
    // The location goes into the XML as it is, so a caller has to escape it: a plain '&' must be
    // passed as "&amp;" or the document is not well-formed.
    auto track = [](const std::string& location) {
        return "<track><location>" + location + "</location></track>";
    };
    struct row {
        const char* what;
        const char* ext;
        std::string written;   // spread over lines, escaped, in CDATA or with prefixes
        std::string one_line;  // the same list on one line, plainly written
        std::vector<std::string> want;
    };
    // White space around a location is cut off, and %20 is decoded after that. Numeric references
    // come in both bases: &#xE9; is é and &#232; is è. In the prefix row, the x:location directly
    // below the playlist belongs to the list itself and must not become an entry; only those
    // inside a track count. In the last row the bare '&' stays as written, while "&amp;" in the
    // same list is still decoded to '&'.
    const std::vector<row> rows = {
        {"xspf line breaks",
         "xspf",
         "<?xml version=\"1.0\"?>\n<playlist version=\"1\">\n <trackList>\n  <track>\n"
         "   <location>\n     file://" +
             d +
             "/a%20b.flac\n   </location>\n  </track>\n  <track><location>\nrel.ogg\n"
             "</location></track>\n </trackList>\n</playlist>\n",
         xspf_head + track("file://" + d + "/a%20b.flac") + track("rel.ogg") + xspf_tail,
         {d + "/a b.flac", d + "/rel.ogg"}},
        {"xspf entities",
         "xspf",
         xspf_head + "\n" + track("caf&#xE9; &amp; cr&#232;me.mp3") + "\n" +
             track("http://h.example/q?a=1&amp;b=2") + "\n" + xspf_tail,
         xspf_head + track("caf\u00e9 &amp; cr\u00e8me.mp3") +
             track("http://h.example/q?a=1&amp;b=2") + xspf_tail,
         {d + "/caf\u00e9 & cr\u00e8me.mp3", "http://h.example/q?a=1&b=2"}},
        {"xspf cdata",
         "xspf",
         xspf_head + "\n" + track("<![CDATA[Tom & Jerry <live>.mp3]]>") + "\n" + xspf_tail,
         xspf_head + track("Tom &amp; Jerry &lt;live&gt;.mp3") + xspf_tail,
         {d + "/Tom & Jerry <live>.mp3"}},
        {"xspf prefixes",
         "xspf",
         "<x:playlist xmlns:x=\"http://xspf.org/ns/0/\">\n<x:location>http://about.example/"
         "</x:location>\n<x:trackList>\n<x:track><x:location>one.flac</x:location>"
         "</x:track>\n<x:track><x:LOCATION>two.flac</x:LOCATION></x:track>\n</x:trackList>\n"
         "</x:playlist>\n",
         xspf_head + track("one.flac") + track("two.flac") + xspf_tail,
         {d + "/one.flac", d + "/two.flac"}},
        {"asx line breaks and case",
         "asx",
         "<asx version=\"3.0\">\n<Entry>\n<Ref\n   HREF = \"mms://m.example/a.wma\"\n/>\n"
         "</Entry>\n<ENTRY><REF\nhref=\n'local.wma'/></ENTRY>\n</asx>\n",
         "<ASX VERSION=\"3.0\"><ENTRY><REF HREF=\"mms://m.example/a.wma\"/></ENTRY><ENTRY>"
         "<REF HREF=\"local.wma\"/></ENTRY></ASX>",
         {"mms://m.example/a.wma", d + "/local.wma"}},
        {"asx entities and prefixes",
         "asx",
         "<a:asx xmlns:a=\"urn:x\" version=\"3.0\">\n<a:entry><a:ref a:href=\"Tom &amp; "
         "Jerry&#x20;live.wma\"/>\n</a:entry>\n</a:asx>\n",
         "<asx version=\"3.0\"><entry><ref href=\"Tom &amp; Jerry live.wma\"/></entry></asx>",
         {d + "/Tom & Jerry live.wma"}},
        // Not well-formed (a bare '&'): read by the line scan, as before.
        {"asx bare ampersand",
         "asx",
         "<asx version=\"3.0\">\n<entry><ref href=\"Tom & Jerry.wma\"/></entry>\n"
         "<entry><ref href=\"b&amp;c.wma\"/></entry>\n</asx>\n",
         "<asx version=\"3.0\"><entry><ref href=\"Tom & Jerry.wma\"/></entry><entry><ref "
         "href=\"b&amp;c.wma\"/></entry></asx>",
         {d + "/Tom & Jerry.wma", d + "/b&c.wma"}},
    };
    for (const row& r : rows) {
        // Pointers are used so that the address can tell below which of the two forms is being
        // read.
        for (const std::string* text : {&r.written, &r.one_line}) {
            const std::string file = d + "/l." + r.ext;
            // Both forms go to the same file name, so the second replaces the first and only the
            // text differs between the two loads.
            write_file(file, *text);
            const char* form = text == &r.written ? " (written)" : " (one line)";
            load(file);
            // This stands in the test body itself, so a wrong count ends the whole test before an
            // entry that does not exist is read.
            ASSERT_EQ(side().count(), static_cast<std::int32_t>(r.want.size())) << r.what << form;
            for (std::size_t i = 0; i < r.want.size(); ++i)
                EXPECT_EQ(side().entries[i].filename, r.want[i]) << r.what << form << " #" << i;
        }
    }
}

// Real lists have blank lines between their parts, so reading goes on past them; a line too
// long for the reader is dropped whole, as a name cut in two would name nothing.
TEST_F(ListFormats, M3uReadsPastBlankLinesAndDropsOverlongLinesWhole) {
    const std::string d = dir_.path();
    const std::string prefix = "#EXTINF:5,Art - ";
    // The prefix has 16 bytes, so 1007 letters fill the line to 1023. The line break is not
    // counted.
    const std::string title_fits(TEXT_LINE_MAX - prefix.size(), 't');  // a 1023-byte line
    struct row {
        const char* what;
        std::string bytes;
        std::vector<want_entry> want;
    };
    // A line holding only "\r\n" counts as blank, and blank lines between #EXTINF and its name do
    // not part them: two.mp3 still gets "A", "B" and 7000 ms. With one more 't' the #EXTINF line
    // has 1024 bytes and is dropped, so a.mp3 comes without artist, title and time. The line of
    // 2000 letters must not leave its end "/tail.mp3" behind as an entry.
    const std::vector<row> rows = {
        {"blank lines",
         "#EXTM3U\n\none.mp3\n\n\r\n#EXTINF:7,A - B\n\ntwo.mp3\n\n\n",
         {{d + "/one.mp3", "", "", 0}, {d + "/two.mp3", "A", "B", 7000}}},
        {"longest line",
         prefix + title_fits + "\na.mp3\n",
         {{d + "/a.mp3", "Art", title_fits, 5000}}},
        {"line one byte longer",
         prefix + title_fits + "t\na.mp3\n" + std::string(2000, 'x') + "/tail.mp3\nb.mp3\n",
         {{d + "/a.mp3", "", "", 0}, {d + "/b.mp3", "", "", 0}}},
    };
    for (const row& r : rows) {
        write_file(d + "/edge.m3u", r.bytes);
        load(d + "/edge.m3u");
        expect_entries(r.want, r.what);
    }
}

// Whether a name is a list is decided by its extension without regard to case, as more.XSPF shows,
// and the answer has to be the same from all six list formats used here.
TEST_F(ListFormats, ListsNamedInAListBecomeListEntries) {
    const std::string d = dir_.path();
    std::string fpl = std::string("FPL\0\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    const std::string strings =
        std::string("file://sub.m3u") + '\0' + "file://song.mp3" + '\0' + "file://more.XSPF" + '\0';
    // Here the size field is exact, again low byte first.
    for (int i = 0; i < 4; ++i)
        fpl.push_back(static_cast<char>((strings.size() >> (8 * i)) & 0xFF));
    fpl += strings;
    // In the nest.m3u8 row, sub.m3u also has an #EXTINF text of its own; its title must still be
    // the label given to lists.
    struct row {
        const char* file;
        std::string bytes;
    };
    // Each names a list, a song and another list.
    const std::vector<row> rows = {
        {"nest.m3u", "sub.m3u\nsong.mp3\nmore.XSPF\n"},
        {"nest.m3u8", "#EXTM3U\n#EXTINF:-2,Sub\nsub.m3u\nsong.mp3\nmore.XSPF\n"},
        {"nest.pls", "[playlist]\nFile1=sub.m3u\nFile2=song.mp3\nFile3=more.XSPF\n"},
        {"nest.fpl", fpl},
        {"nest.xspf",
         "<playlist><trackList><track><location>sub.m3u</location></track><track><location>"
         "song.mp3</location></track><track><location>more.XSPF</location></track></trackList>"
         "</playlist>"},
        {"nest.asx",
         "<asx><entry><ref href=\"sub.m3u\"/></entry><entry><ref href=\"song.mp3\"/></entry>"
         "<entry><ref href=\"more.XSPF\"/></entry></asx>"},
    };
    // On a list side they are lists to open in place; a browser that opens lists on the other
    // side shows them as playlists.
    struct where {
        std::uint32_t mode;
        std::int32_t desktop;
        std::uint32_t filetype;
        const char* label;
    };
    const where places[] = {{0, 0, FT_SUB_LIST, "[sub-list]"},
                            {SM_DIRECTORY, 0x40000, FT_PLAYLIST, "[playlist]"}};
    for (const where& w : places) {
        // Set before the lists are loaded, since the file type and the label are chosen while an
        // entry is being added.
        put(cfg::Desktopmode, w.desktop);
        for (const row& r : rows) {
            write_file(d + "/" + r.file, r.bytes);
            side_clear(side());
            side().mode = w.mode;
            // The other side is a plain list side in both places, so only this side's mode and
            // Desktopmode differ between the two runs.
            left().mode = 0;
            list_load(side(), d + "/" + r.file, 0, "");
            ASSERT_EQ(side().count(), 3) << r.file;
            // Entries 0 and 2 name lists. The song between them is checked below: it must stay an
            // ordinary entry with file type 0 and no label.
            for (int i : {0, 2}) {
                const playlist_entry& e = side().entries[static_cast<std::size_t>(i)];
                EXPECT_EQ(e.filetype, w.filetype) << r.file << " #" << i;
                EXPECT_EQ(e.tags[TAG_TITLE], w.label) << r.file << " #" << i;
            }
            EXPECT_EQ(side().entries[0].filename, d + "/sub.m3u") << r.file;
            EXPECT_EQ(side().entries[1].filetype, 0u) << r.file;
            EXPECT_TRUE(side().entries[1].tags[TAG_TITLE].empty()) << r.file;
        }
    }
}

// Names beginning with '/' are POSIX paths wherever the list lies; names beginning with '\'
// (written on Windows) lie below the root of the list's drive.
TEST_F(ListFormats, AbsoluteNamesInListsOnMappedDrives) {
    const std::string d = dir_.path();
    // The map is shared by the whole program, so it is kept here and put back at the end. A change
    // of the setting only counts once drv_reload_drive_map() has read it, which is why that call
    // follows both assignments.
    const std::string saved_map = cfg::DriveMap;
    cfg::DriveMap = "H=" + d + "/hroot";
    drv_reload_drive_map();
    // The fixture files are written below these directories by their real paths, so the
    // directories have to exist first.
    test::run_capture("mkdir -p " + shq(d + "/hroot/lists"));
    const std::string names =
        "/music/a.flac\n\\music\\b.flac\nsub\\c.flac\nC:\\d.flac\nh:/e.flac\n";
    struct row {
        std::string list;  // the list as it is named
        std::string file;  // where it is
        std::vector<std::string> want;
    };
    // One text gives different names depending on where the list lies. "\music\b.flac" becomes
    // H:/music/b.flac for both lists on H:, even the one in H:/lists, but /music/b.flac for a list
    // without a drive letter. "sub\c.flac" follows the list's own directory. Names with a drive
    // letter of their own keep it as written, even the lower-case h: and the unmapped C:, and only
    // their backslashes change.
    const std::vector<row> rows = {
        {"H:/three.m3u",
         d + "/hroot/three.m3u",
         {"/music/a.flac", "H:/music/b.flac", "H:/sub/c.flac", "C:/d.flac", "h:/e.flac"}},
        {"H:/lists/four.m3u",
         d + "/hroot/lists/four.m3u",
         {"/music/a.flac", "H:/music/b.flac", "H:/lists/sub/c.flac", "C:/d.flac", "h:/e.flac"}},
        {d + "/five.m3u",
         d + "/five.m3u",
         {"/music/a.flac", "/music/b.flac", d + "/sub/c.flac", "C:/d.flac", "h:/e.flac"}},
    };
    for (const row& r : rows) {
        // Written by its real path but loaded by its name on the drive, so the list itself is also
        // found through the map.
        write_file(r.file, names);
        load(r.list);
        ASSERT_EQ(side().count(), static_cast<std::int32_t>(r.want.size())) << r.list;
        for (std::size_t i = 0; i < r.want.size(); ++i)
            EXPECT_EQ(side().entries[i].filename, r.want[i]) << r.list << " #" << i;
    }
    cfg::DriveMap = saved_map;
    drv_reload_drive_map();
}

// Values at the head of the sheet apply to its tracks until a track gives its own, and a track
// without an end is closed by the start of the next one.
TEST_F(ListFormats, CueSheetWithIndexesRemLinesAndKorvinfo) {
    const std::string d = dir_.path();
    write_file(
        d + "/album.cue",
        "REM GENRE Rock\nREM DATE 1999\nPERFORMER \"The Band\"\nTITLE \"The Album\"\n"
        "FILE \"album.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    PERFORMER \"Guest\"\n    INDEX 00 03:18:00\n"
        "    INDEX 01 03:20:37\n  TRACK 03 AUDIO\n    INDEX 01 05:00:74\n"
        "    REM KORVINFO FISI=1234;LNMS=60000\n");
    ASSERT_EQ(load(d + "/album.cue"), 1);
    ASSERT_EQ(side().count(), 3);
    const auto& e = side().entries;
    EXPECT_EQ(e[0].filename, d + "/album.wav");
    EXPECT_EQ(e[1].filename, d + "/album.wav");
    EXPECT_EQ(e[0].tags[TAG_TITLE], "One");
    // Track 1 has no PERFORMER line and takes the one from the head; track 2 names "Guest" and
    // keeps that.
    EXPECT_EQ(e[0].tags[TAG_ARTIST], "The Band");
    EXPECT_EQ(e[0].tags[TAG_ALBUM], "The Album");
    EXPECT_EQ(e[0].tags[TAG_GENRE], "Rock");
    EXPECT_EQ(e[0].tags[TAG_YEAR], "1999");
    EXPECT_EQ(e[0].index_start, 0u);
    EXPECT_EQ(e[0].index_end, 198000u);  // the pregap of track 2 ends track 1
    EXPECT_EQ(e[1].tags[TAG_TITLE], "Two");
    EXPECT_EQ(e[1].tags[TAG_ARTIST], "Guest");
    // A frame is 1/75 second. 3:20 is 200000 ms and 37 frames are 493.3 ms, giving 200493.
    EXPECT_EQ(e[1].index_start, 200493u);  // 3:20:37
    // Track 3 has no INDEX 00, so its INDEX 01 ends track 2.
    EXPECT_EQ(e[1].index_end, 300987u);
    // 74 frames are 986.7 ms, rounded up to 987; cutting the fraction off would give 300986.
    EXPECT_EQ(e[2].index_start, 300987u);  // 5:00:74
    // FISI from the KORVINFO line fills the file size and LNMS the play time, the latter already
    // in milliseconds.
    EXPECT_EQ(e[2].file_size, 1234u);
    EXPECT_EQ(e[2].play_time, 60000u);
    // Track 3 has no TITLE line, so a title holding its track number is made for it.
    EXPECT_NE(std::string_view(e[2].tags[TAG_TITLE]).find("(track 3.)"), std::string_view::npos);
    EXPECT_TRUE(side().mode & LIST_SM_OWN_INFO);
    std::uint32_t ms = 0;
    EXPECT_TRUE(cue_time_parse("03:20:37", ms));
    EXPECT_EQ(ms, 200493u);
    // 493 ms are 36.975 frames. Formatting has to round to the nearest frame, or a time just
    // parsed from frame 37 would come back as frame 36.
    EXPECT_EQ(cue_time_format(200493), "03:20:37");
    EXPECT_EQ(cue_time_format(999), "00:01:00");  // 74.9 frames round up and carry
    // 13 ms are 0.975 of a frame and round up to one.
    EXPECT_EQ(cue_time_format(13), "00:00:01");
}

TEST_F(ListFormats, WritersFollowTheRules) {
    const std::string d = dir_.path();
    playlist_side& s = side();
    side_clear(s);
    // Appends first, because the file name and the tags are set by the index of an existing entry.
    // Empty artist and title are not set at all, so the writers meet entries that really lack
    // them.
    auto add = [&](const std::string& name, const char* artist, const char* title,
                   std::uint32_t ms) {
        const std::int32_t i = side_append(s);
        side_set_filename(s, i, name);
        if (*artist) side_set_tag(s, i, TAG_ARTIST, artist);
        if (*title) side_set_tag(s, i, TAG_TITLE, title);
        s.entries[static_cast<std::size_t>(i)].play_time = ms;
    };
    add(d + "/plain.mp3", "", "", 0);
    add(d + "/titled.mp3", "", "Only Title", 0);
    add(d + "c/other.wav", "A", "T", 200499);  // a sibling directory whose name starts like ours
    add("http://r.example/s", "", "", 0);
    // With no option set, names below the list's directory are written relative to it and no byte
    // order mark is added.
    list_set_save_options(0);
    ASSERT_EQ(list_save(&s, d + "/x.m3u", LST_M3U_EXT, false), 0);
    // An entry without texts and time gets no #EXTINF line. A title alone is written with the
    // length -2. 200499 ms become 200, as the format holds whole seconds. The sibling's path
    // begins with the same letters as the list's directory but is written in full, and so is the
    // stream address.
    EXPECT_EQ(read_file(d + "/x.m3u"),
              "#EXTM3U\r\nplain.mp3\r\n#EXTINF:-2,Only Title\r\ntitled.mp3\r\n"
              "#EXTINF:200,A - T\r\n" +
                  d + "c/other.wav\r\nhttp://r.example/s\r\n");
    ASSERT_EQ(list_save(&s, d + "/x.cue", LST_CUE, false), 0);
    const std::string cue = read_file(d + "/x.cue");
    // The word after the name follows the file's extension: WAVE for .wav, MP3 for .mp3.
    EXPECT_NE(cue.find("FILE \"" + d + "c/other.wav\" WAVE\r\n"), std::string::npos) << cue;
    // The lines must follow one another directly, so this also shows that an entry without texts
    // gets no TITLE or PERFORMER line.
    EXPECT_NE(cue.find("FILE \"plain.mp3\" MP3\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"),
              std::string::npos)
        << cue;
    // The default form has no mark; the option adds it.
    EXPECT_NE(read_file(d + "/x.m3u").substr(0, 3), "\xEF\xBB\xBF");
    list_set_save_options(LSO_UNICODE_MARK);
    ASSERT_EQ(list_save(&s, d + "/y.m3u", LST_M3U, false), 0);
    EXPECT_EQ(read_file(d + "/y.m3u").substr(0, 3), "\xEF\xBB\xBF");
    // The relative-name rule.
    EXPECT_EQ(list_relative_name("/a/b/x.mp3", "/a/b", 0), "x.mp3");
    // Comparing the leading letters is not enough: /a/b is the start of /a/bc too, so the match
    // has to end at a '/'.
    EXPECT_EQ(list_relative_name("/a/bc/x.mp3", "/a/b", 0), "/a/bc/x.mp3");
    // Case counts in the comparison, so /A/b is another directory.
    EXPECT_EQ(list_relative_name("/A/b/x.mp3", "/a/b", 0), "/A/b/x.mp3");
    // The root already ends in '/'. Cutting one more character for a separator would give ".mp3".
    EXPECT_EQ(list_relative_name("/x.mp3", "/", 0), "x.mp3");
    EXPECT_EQ(list_relative_name("/a/b/x.mp3", "/a/b", LSO_FULL_PATHS), "/a/b/x.mp3");
    // A failed save leaves the old list: a directory in place of the file cannot be replaced.
    EXPECT_EQ(list_save(nullptr, d + "/z.m3u", LST_M3U, false), LIST_ERR_NO_SIDE);
    EXPECT_EQ(list_save(&s, d + "/missing/z.m3u", LST_M3U, false), LIST_ERR_CREATE);
    // The type is to be taken from the extension, and "txt" stands for none.
    EXPECT_EQ(list_save(&s, d + "/z.txt", LST_BY_EXTENSION, false), LIST_ERR_BAD_TYPE);
}

// Saves one side in three formats under two sets of options, reads each file into the other side
// and compares names, texts and times.
TEST_F(ListFormats, RoundTripsKeepNamesTitlesAndTimes) {
    const std::string d = dir_.path();
    playlist_side& s = side();
    std::vector<want_entry> want;
    side_clear(s);
    for (int i = 0; i < 12; ++i) {
        const std::int32_t k = side_append(s);
        // The names are chosen to be awkward: a blank in the directory, a letter outside ASCII,
        // and a bar, which is also the field separator of MXU. The twelve entries are spread over
        // three directories, so neighbours differ in theirs.
        std::string name =
            d + "/dir " + std::to_string(i % 3) + "/Sóng|" + std::to_string(i) + ".mp3";
        side_set_filename(s, k, name);
        side_set_tag(s, k, TAG_ARTIST, "Ärtist " + std::to_string(i));
        side_set_tag(s, k, TAG_TITLE, "Title " + std::to_string(i));
        // Whole seconds, from 60000 ms for entry 0 to 137000 ms for entry 11, because M3U keeps
        // nothing finer and a fraction would be lost on the way.
        s.entries[static_cast<std::size_t>(k)].play_time =
            1000u * static_cast<std::uint32_t>(60 + i * 7);
        // Marks the play time as known.
        s.entries[static_cast<std::size_t>(k)].infobits |= LIST_EIB_TIME;
        want.push_back({name, "Ärtist " + std::to_string(i), "Title " + std::to_string(i),
                        1000u * static_cast<std::uint32_t>(60 + i * 7)});
    }
    for (std::uint32_t opts : {0u, 3u}) {
        list_set_save_options(opts);
        for (const auto& [type, file] : std::vector<std::pair<std::uint32_t, std::string>>{
                 {LST_M3U_EXT, "rt.m3u"}, {LST_MXU, "rt.mxu"}, {LST_CUE, "rt.cue"}}) {
            // The side being saved stays; the reload goes to the other side.
            ASSERT_GE(list_save(&s, d + "/" + file, type, false), 0) << file;
            // The file is read into an empty list side, so what an earlier format left there
            // cannot make up the count.
            side_clear(left());
            left().mode = 0;
            list_load(left(), d + "/" + file, 0, "");
            ASSERT_EQ(left().count(), 12) << file;
            for (std::size_t i = 0; i < want.size(); ++i) {
                const playlist_entry& e = left().entries[i];
                EXPECT_EQ(e.filename, want[i].name) << file;
                EXPECT_EQ(e.tags[TAG_ARTIST], want[i].artist) << file;
                EXPECT_EQ(e.tags[TAG_TITLE], want[i].title) << file;
                EXPECT_EQ(e.play_time, want[i].time) << file;
            }
        }
    }
    // Read-save-read of a CUE keeps every index to the millisecond a frame allows.
    side_clear(s);
    // The starts run 0, 1026, 2039 and so on up to 74 * 1013 + 13 = 74975 ms, and they are
    // compared exactly after reading back. All entries name the same file, so only the start tells
    // them apart. The first one begins at 0 and does not carry the index flag.
    for (std::uint32_t i = 0; i < 75; ++i) {
        const std::int32_t k = side_append(s);
        side_set_filename(s, k, d + "/one.wav");
        s.entries[static_cast<std::size_t>(k)].index_start = i * 1013 + (i ? 13 : 0);
        s.entries[static_cast<std::size_t>(k)].infobits |= i ? LIST_EIB_INDEX : 0;
    }
    ASSERT_GE(list_save(&s, d + "/idx.cue", LST_CUE, false), 0);
    side_clear(left());
    list_load(left(), d + "/idx.cue", 0, "");
    ASSERT_EQ(left().count(), 75);
    for (std::int32_t i = 0; i < 75; ++i)
        EXPECT_EQ(left().entries[static_cast<std::size_t>(i)].index_start,
                  s.entries[static_cast<std::size_t>(i)].index_start)
            << i;
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// First single lines from list_report_line(), whose second argument picks the layout, then a whole
// report taken from the list side.
TEST_F(ListFormats, ExtendedInfoListLines) {
    playlist_entry e;
    e.filename = "/MUSIC/a.mp3";
    e.tags[TAG_ARTIST] = "A";
    e.tags[TAG_TITLE] = "T";
    e.play_time = 200499;
    e.infobits = LIST_EIB_TIME;
    // 200499 ms print as 3:20 and 3 << 20 = 3145728 bytes as 3.0MB. Artist and title are padded
    // with blanks, which keeps the columns in line.
    EXPECT_EQ(list_report_line(e, 61, 1, 128, 16, 3 << 20, false),
              " 1. A" + std::string(18, ' ') + ":T" + std::string(27, ' ') + " 3:20-128-3.0MB");
    playlist_entry bare;
    bare.filename = "/MUSIC/a.mp3";
    // This layout prints only the name without its directory, padded with blanks, so an entry with
    // no texts and no time is enough for it.
    EXPECT_EQ(list_report_line(bare, 2, 1, 0, 0, 0, false), "a.mp3        ");
    // The whole file, grouped by directory, through list_write_report.
    const std::string d = dir_.path();
    cfg::ExtInfoListName = d + "/!FILESS";
    put(cfg::InfoListCntrl, 61);
    // list_write_report() gets no side as an argument; it writes the one that list_side points to,
    // so this has to be set before the call.
    ms().list_side = &side();
    side_clear(side());
    for (const char* n : {"/MUSIC/a.mp3", "/MUSIC/b.mp3", "/OTHER/c.mp3"}) {
        const std::int32_t i = side_append(side());
        side_set_filename(side(), i, n);
        side_set_tag(side(), i, TAG_ARTIST, "A");
        side().entries[static_cast<std::size_t>(i)].play_time = 61000;
        side().entries[static_cast<std::size_t>(i)].infobits |= LIST_EIB_TIME;
    }
    EXPECT_EQ(list_write_report(ms()), 15);
    const std::string text = read_file(d + "/!FILESS");
    EXPECT_NE(text.find("***** /MUSIC **********\r\n 1. A"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n 2. A"), std::string::npos) << text;
    // The numbers start again at 1 below each directory heading.
    EXPECT_NE(text.find("***** /OTHER **********\r\n 1. A"), std::string::npos) << text;
    cfg::ExtInfoListName = d + "/missing/!FILESS";
    // The directory is missing, so the file cannot be created and the result is 0.
    EXPECT_EQ(list_write_report(ms()), 0);
    cfg::ExtInfoListName = "!FILESS";
}

// Info lists carry texts and times for files by name; the second half saves the play side on exit,
// where the settings decide whether and where a file is written.
TEST_F(ListFormats, InfoListsAndExitSave) {
    std::vector<info_list_entry> list;
    // Two line forms are read: fields parted by '|' and fields parted by " :". The line starting
    // with the byte FF is not counted, which leaves three.
    ASSERT_EQ(info_list_parse(
                  "b.mp3|Art B|Tit B|800000C8\na.mp3 :Art A :Tit A\nc.mp3|Only||0\n\xff bad\n", 100,
                  list),
              3);
    // The entries come back sorted by name, so a.mp3 stands first although it is the second line.
    EXPECT_EQ(list[0].name, "a.mp3");
    // c.mp3 has only its first text field filled, and that text is taken as the title.
    EXPECT_EQ(list[2].title, "Only");
    side_clear(side());
    const std::int32_t i = side_append(side());
    side_set_filename(side(), i, "/dir/b.mp3");
    // The entry is found by its name without the directory: /dir/b.mp3 matches b.mp3.
    ASSERT_TRUE(info_list_apply(list, side(), i, true));
    EXPECT_EQ(side().entries[0].tags[TAG_ARTIST], "Art B");
    // 0xC8 in the low part of 800000C8 is 200 seconds.
    EXPECT_EQ(side().entries[0].play_time, 200000u);
    // The exit save: KORVANE.M3U (or the option's name), written only when asked.
    const std::string d = dir_.path();
    ms().play_side = &side();
    put(cfg::ExitListType, 0);
    EXPECT_EQ(list_save_exit(ms()), 0);
    put(cfg::ExitListType, 3);
    cfg::ExitListName = d + "/exit.m3u";
    // The old content shows that the save replaces the file. The result alone would not tell, as
    // it is also 0 when no save was asked for.
    write_file(d + "/exit.m3u", "old\n");
    EXPECT_EQ(list_save_exit(ms()), 0);
    // The texts and the 200 seconds are those info_list_apply() put into the entry. The name is
    // written in full because /dir is not below the list's directory.
    EXPECT_EQ(read_file(d + "/exit.m3u"), "#EXTM3U\r\n#EXTINF:200,Art B - Tit B\r\n/dir/b.mp3\r\n");
    cfg::ExitListName = d + "/no/such/dir/exit.m3u";
    EXPECT_LT(list_save_exit(ms()), 0);
    put(cfg::ExitListType, 0);
    cfg::ExitListName.clear();
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

TEST_F(ListFormats, CheckedSaveMessagesAndSavedTabCue) {
    const std::string d = dir_.path();
    ::setenv("KORVANE_HOME", d.c_str(), 1);
    playlist_side& s = side();
    side_clear(s);
    // Three pieces of one file, starting at 0, 60000 and 120000 ms. The last is excluded, so that
    // flag can be followed through the saved file.
    for (int i = 0; i < 3; ++i) {
        const std::int32_t k = side_append(s);
        side_set_filename(s, k, d + "/one.wav");
        side_set_tag(s, k, TAG_TITLE, "T" + std::to_string(i));
        playlist_entry& e = s.entries[static_cast<std::size_t>(k)];
        e.index_start = 1000u * static_cast<std::uint32_t>(i) * 60;
        e.infobits |= i ? LIST_EIB_INDEX : 0;
        if (i == 2) e.infobits |= EIB_EXCLUDED;
    }
    s.entries[1].index_end = 100000;  // ends before the next index: non-standard
    // With no type kept on the side, the extension of the name decides, and "txt" is refused
    // below.
    s.save_type = 0;
    // A variable and not a temporary, since list_save_checked() may change the name it is given.
    std::string name = d + "/bad.txt";
    EXPECT_EQ(list_save_checked(s, name), LIST_ERR_BAD_TYPE);
    // Asserted because back() on an empty list is undefined.
    ASSERT_FALSE(messages_.empty());
    // Shown as a timed message until the error window exists: its first line break splits it
    // over the two status lines, later ones become spaces.
    EXPECT_EQ(messages_.back().text, "Invalid savelist filetype \"txt\" at\n" + d +
                                         "/bad.txt (use M3U,MXU,CUE file extensions)");
    name = d + "/good.cue";
    // The file is written, but entry 1 ends at 100000 ms while the next begins at 120000, which a
    // standard CUE cannot express. The result says so, and the side still takes over the type and
    // the name.
    EXPECT_EQ(list_save_checked(s, name), LIST_SAVED_WITH_INDE);
    EXPECT_EQ(s.save_type, LST_CUE);
    EXPECT_EQ(s.list_name, d + "/good.cue");
    EXPECT_EQ(messages_.back().text,
              "Warning!\n The saved CUE contains non standard end-of-index (INDE) setting! " + d +
                  "/good.cue");
    // The side keeps its type: a new name gets the type's extension.
    name = d + "/again.m3u";
    EXPECT_GE(list_save_checked(s, name), 0);
    // The type kept from the save before wins over the extension asked for, and the caller's
    // variable receives the corrected name.
    EXPECT_EQ(name, d + "/again.CUE");
    // The saved-tab CUE keeps indexes, ends and the stored flags.
    s.state |= SS_SKIP_EXCLUDED;
    // Panel and tab go into the file name: 1 and 7 give KORV1007.CUE, so tabs do not overwrite one
    // another's lists.
    s.panel = 1;
    s.tab = 7;
    ASSERT_EQ(list_save_tab_cue(s), 0);
    EXPECT_EQ(s.saved_tab_file, d + "/KORV1007.CUE");
    EXPECT_TRUE(s.state & SS_SAVED_TAB);
    const std::string text = read_file(s.saved_tab_file);
    // Unlike the CUE written by list_save(), this one has no TRACK lines, yet list_load() below
    // must read all three entries from it.
    EXPECT_EQ(text.find("TRACK"), std::string::npos) << text;
    EXPECT_NE(text.find("PEIF=00000481"), std::string::npos) << text;
    side_clear(left());
    left().mode = 0;
    list_load(left(), s.saved_tab_file, 0, "");
    ASSERT_EQ(left().count(), 3);
    EXPECT_EQ(left().entries[1].index_start, 60000u);
    // The end before the next start must survive. Were it derived from the next index, as for a
    // CUE that gives no end, it would be 120000.
    EXPECT_EQ(left().entries[1].index_end, 100000u);
    EXPECT_EQ(left().entries[2].index_start, 120000u);
    EXPECT_TRUE(left().entries[2].infobits & EIB_EXCLUDED);
    EXPECT_EQ(left().entries[2].tags[TAG_TITLE], "T2");
    ::unsetenv("KORVANE_HOME");
}

}  // namespace
}  // namespace korvane
