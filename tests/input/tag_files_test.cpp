// Tags of real files, read when a song is opened: files tagged by the usual tag tools, and the
// order of the readers on files with more than one kind of tag. What the tools wrote is
// checked against what exiftool reads back.
#include <gtest/gtest.h>

#include "config/settings.h"
#include "input/input_test_util.h"
#include "input/tag_bytes.h"
#include "input/tags/tags.h"
#include "playlist/playlist.h"

namespace korvane::test {
namespace {

using tags7 = std::array<std::string, 7>;

const std::string kCyrillic = "\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F";  // a word
const std::string kArtist = "\xD0\x90\xD1\x80\xD1\x82\xD0\xB8\xD1\x81\xD1\x82";
const std::string kCjk = "\xE6\xAD\x8C\xE6\x89\x8B";
const std::string kEmoji = "\xF0\x9F\x8E\xB5";

bool have(const std::string& check) {
    return run_ok("(" + check + ")");
}

// The entry's tags after the song was opened the way the playback cycle opens it.
tags7 opened_tags(const std::string& path, int* result = nullptr,
                  std::int64_t* pos_kept = nullptr) {
    playlist_side side;
    side_init_storage(side, 0);
    const std::int32_t at = side_append(side);
    side_set_filename(side, at, path);
    main_state ms;
    play_frame frame;
    frame.file_ops = &buffered_ops();
    const int r = frame_open_entry(ms, frame, entry_ref{&side, at});
    if (result) *result = r;
    if (pos_kept && r == 0) {
        // Reading the tags did not move the parser: it still decodes the whole song.
        std::vector<float> samples;
        decode_all(frame, samples);
        *pos_kept = static_cast<std::int64_t>(samples.size());
    }
    input_reset(frame);
    return tag_strings(*side.at(at));
}

// exiftool's values of the named tags, "-" where it finds none.
tags7 exif(const std::string& path, const std::array<const char*, 7>& names) {
    std::string cmd = "exiftool -s3 -f -charset utf8";
    for (const char* n : names) cmd += std::string(" '-") + (*n ? n : "File:FileName") + "'";
    bool ok = false;
    const std::string out = run_capture(cmd + " '" + path + "' 2>/dev/null", &ok);
    tags7 t;
    std::size_t pos = 0;
    for (std::string& v : t) {
        const std::size_t nl = out.find('\n', pos);
        if (nl == std::string::npos) break;
        v = out.substr(pos, nl - pos);
        if (v == "-") v.clear();
        pos = nl + 1;
    }
    return t;
}

// Each item of a list of shell words ('quoted' or plain, one space apart) after an option.
std::string each(const std::string& opt, const std::string& list) {
    std::string out;
    std::size_t i = 0;
    while (i < list.size()) {
        const bool quoted = list[i] == '\'';
        const std::size_t end = quoted ? list.find('\'', i + 1) + 1 : list.find(' ', i);
        out += " " + opt + list.substr(i, end == std::string::npos ? std::string::npos : end - i);
        if (end == std::string::npos || end >= list.size()) break;
        i = end + 1;
    }
    return out;
}

class TagFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(
            run_ok("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=0.3 "
                   "-fflags +bitexact -c:a pcm_s16le '" +
                   dir / "s.wav" + "'"));
    }
    // Audio of one kind made from the sine by ffmpeg, without tags of its own.
    std::string audio(const std::string& name, const std::string& codec) {
        const std::string path = dir / name;
        EXPECT_TRUE(run_ok("ffmpeg -nostdin -v error -y -i '" + dir / "s.wav" +
                           "' -map_metadata -1 -id3v2_version 0 -write_xing 0 " + codec + " '" +
                           path + "'"));
        return path;
    }
    TempDir dir;
};

TEST_F(TagFiles, ToolsTagsReadBack) {
    const std::string title = kCyrillic + " " + kCjk + " " + kEmoji;
    // exiftool reads UTF-16 texts as UCS-2: titles in UTF-16 keep to the BMP.
    const std::string bmp_title = kCyrillic + " " + kCjk;
    const std::string py = "/usr/bin/python3";
    // mutagen: an ID3v2.4 tag in the encoding given (3 UTF-8, 1 UTF-16), or an APEv2 tag.
    const std::string id3_script =
        py +
        " -c 'import sys; from mutagen.id3 import ID3,TIT2,TPE1,TALB,TDRC,COMM,TCON,TRCK;"
        " e=int(sys.argv[2]); t=ID3();"
        " t.add(TIT2(encoding=e,text=sys.argv[3])); t.add(TPE1(encoding=e,text=\"" +
        kArtist + "\")); t.add(TALB(encoding=e,text=\"" + kCjk +
        "\")); t.add(TDRC(encoding=e,text=\"2018\"));"
        " t.add(COMM(encoding=e,lang=\"eng\",desc=\"\",text=\"" +
        kCyrillic +
        "\")); t.add(TCON(encoding=e,text=\"Ambient\")); t.add(TRCK(encoding=e,text=\"4/9\"));"
        " t.save(sys.argv[1], v2_version=4)'";
    const std::string ape_script =
        py +
        " -c 'import sys; from mutagen.apev2 import APEv2; t=APEv2();"
        " t[\"Title\"]=\"" +
        title + "\"; t[\"Artist\"]=\"" + kArtist + "\"; t[\"Album\"]=\"" + kCjk +
        "\"; t[\"Year\"]=\"2017\"; t[\"Comment\"]=\"" + kCyrillic +
        "\"; t[\"Genre\"]=\"Jazz\"; t[\"Track\"]=\"2\"; t.save(sys.argv[1])'";
    const std::string vorbis_tags = "'TITLE=" + title + "' 'ARTIST=" + kArtist +
                                    "' 'ALBUM=" + kCjk + "' DATE=2019 'COMMENT=" + kCyrillic +
                                    "' GENRE=Pop TRACKNUMBER=3";
    auto ff_meta = [](const std::string& t) {
        return " -metadata 'title=" + t + "' -metadata 'artist=" + kArtist +
               "' -metadata 'album=" + kCjk +
               "' -metadata date=2016 -metadata 'comment=" + kCyrillic +
               "' -metadata genre=Blues -metadata track=6";
    };
    const std::string wav = dir / "s.wav";
    struct tool_case {
        std::string name;
        std::string check;  // the tools are there
        std::string file;
        std::string make;  // tags the file ($F)
        std::array<const char*, 7> exif_names;
        tags7 want;
    };
    const std::array<const char*, 7> v23 = {"ID3v2_3:Title", "ID3v2_3:Artist",  "ID3v2_3:Album",
                                            "ID3v2_3:Year",  "ID3v2_3:Comment", "ID3v2_3:Genre",
                                            "ID3v2_3:Track"};
    const std::array<const char*, 7> v24 = {
        "ID3v2_4:Title",   "ID3v2_4:Artist", "ID3v2_4:Album", "ID3v2_4:RecordingTime",
        "ID3v2_4:Comment", "ID3v2_4:Genre",  "ID3v2_4:Track"};
    const std::array<const char*, 7> ape = {"APE:Title",   "APE:Artist", "APE:Album", "APE:Year",
                                            "APE:Comment", "APE:Genre",  "APE:Track"};
    const std::array<const char*, 7> vorbis = {
        "Vorbis:Title",   "Vorbis:Artist", "Vorbis:Album",      "Vorbis:Date",
        "Vorbis:Comment", "Vorbis:Genre",  "Vorbis:TrackNumber"};
    const std::array<const char*, 7> mp4 = {
        "ItemList:Title",   "ItemList:Artist", "ItemList:Album",      "ItemList:ContentCreateDate",
        "ItemList:Comment", "ItemList:Genre",  "ItemList:TrackNumber"};
    // exiftool shows no year of the ASF files ffmpeg writes.
    const std::array<const char*, 7> asf = {"ASF:Title",       "ASF:Author", "ASF:AlbumTitle", "",
                                            "ASF:Description", "ASF:Genre",  "ASF:TrackNumber"};
    const tool_case cases[] = {
        {"id3v2",
         "command -v id3v2",
         "id3v2.mp3",
         "id3v2 -t 'Caf\xC3\xA9 Title' -a 'Some Artist' -A 'An Album' -y 2023 -c 'A comment' -g 17 "
         "-T 5 \"$F\"",
         v23,
         {"Caf\xC3\xA9 Title", "Some Artist", "An Album", "2023", "A comment", "Rock", "5"}},
        {"eyed3_v23",
         "command -v eyeD3",
         "eyed3_v23.mp3",
         "eyeD3 --quiet -t '" + bmp_title + "' -a '" + kArtist + "' -A '" + kCjk +
             "' --recording-date 2021 -c '" + kCyrillic +
             "' -G Rock -n 7 \"$F\" && "
             "eyeD3 --quiet --to-v2.3 \"$F\"",
         v23,
         {bmp_title, kArtist, kCjk, "2021", kCyrillic, "Rock", "07"}},
        {"eyed3_v24",
         "command -v eyeD3",
         "eyed3_v24.mp3",
         "eyeD3 --quiet --to-v2.4 -t '" + title + "' -a '" + kArtist + "' -A '" + kCjk +
             "' --recording-date 2021 -c '" + kCyrillic + "' -G Rock -n 7 \"$F\"",
         v24,
         {title, kArtist, kCjk, "2021", kCyrillic, "Rock", "07"}},
        {"mutagen_v24_utf8",
         py + " -c 'import mutagen'",
         "mutagen_utf8.mp3",
         id3_script + " \"$F\" 3 '" + title + "'",
         v24,
         {title, kArtist, kCjk, "2018", kCyrillic, "Ambient", "4/9"}},
        {"mutagen_v24_utf16",
         py + " -c 'import mutagen'",
         "mutagen_utf16.mp3",
         id3_script + " \"$F\" 1 '" + bmp_title + "'",
         v24,
         {bmp_title, kArtist, kCjk, "2018", kCyrillic, "Ambient", "4/9"}},
        {"mutagen_ape",
         py + " -c 'import mutagen'",
         "mutagen_ape.mp3",
         ape_script + " \"$F\"",
         ape,
         {title, kArtist, kCjk, "2017", kCyrillic, "Jazz", "2"}},
        {"metaflac",
         "command -v metaflac",
         "metaflac.flac",
         "metaflac --no-utf8-convert" + each("--set-tag=", vorbis_tags) + " \"$F\"",
         vorbis,
         {title, kArtist, kCjk, "2019", kCyrillic, "Pop", "3"}},
        {"vorbiscomment",
         "command -v vorbiscomment",
         "vorbiscomment.ogg",
         "vorbiscomment -R -w" + each("-t ", vorbis_tags) + " \"$F\"",
         vorbis,
         {title, kArtist, kCjk, "2019", kCyrillic, "Pop", "3"}},
        {"opusenc",
         "command -v opusenc",
         "opusenc.opus",
         "opusenc --quiet" + each("--comment ", vorbis_tags) + " '" + wav + "' \"$F\"",
         vorbis,
         {title, kArtist, kCjk, "2019", kCyrillic, "Pop", "3"}},
        {"ffmpeg_mp4",
         "true",
         "ffmpeg.m4a",
         "ffmpeg -nostdin -v error -y -i '" + wav + "'" + ff_meta(title) + " -c:a aac \"$F\"",
         mp4,
         {title, kArtist, kCjk, "2016", kCyrillic, "Blues", "6"}},
        {"ffmpeg_asf",
         "true",
         "ffmpeg.wma",
         "ffmpeg -nostdin -v error -y -i '" + wav + "'" + ff_meta(bmp_title) + " -c:a wmav2 \"$F\"",
         asf,
         {bmp_title, kArtist, kCjk, "2016", kCyrillic, "Blues", "6"}},
    };
    int skipped = 0;
    for (const tool_case& c : cases) {
        if (!have(c.check)) {
            ++skipped;
            continue;
        }
        const std::string path = dir / c.file;
        const std::string ext = c.file.substr(c.file.rfind('.') + 1);
        if (ext == "mp3")
            audio(c.file, "-c:a libmp3lame -b:a 32k");
        else if (ext == "flac")
            audio(c.file, "-c:a flac");
        else if (ext == "ogg")
            audio(c.file, "-c:a libvorbis");
        ASSERT_TRUE(run_ok("(F='" + path + "'; " + c.make + ")")) << c.name;
        const tags7 ours = opened_tags(path);
        EXPECT_EQ(ours, c.want) << c.name;
        if (have("command -v exiftool")) {
            const tags7 shown = exif(path, c.exif_names);
            for (std::size_t i = 0; i < shown.size(); ++i) {
                if (!*c.exif_names[i]) continue;
                EXPECT_EQ(shown[i], c.want[i]) << c.name << " field " << i;
            }
        }
    }
    if (skipped) GTEST_SKIP() << skipped << " tag tools are not installed";
}

TEST_F(TagFiles, ReadersRunInOrderAndLeaveThePositionAlone) {
    const bytes v2 = id3v2(
        3, 0,
        frame_v3("TIT2", text_latin("From ID3v2")) + frame_v3("TCON", text_latin("Genre text")));
    const bytes v1 = id3v1("From ID3v1", "V1 Artist", "", "", B(""), 255);
    const bytes apetag =
        ape_tag(2000, {ape_item("Title", B("From APE")), ape_item("Album", B("APE album"))}, false);
    struct row {
        const char* name;
        std::string codec;
        bytes before, after;
        tags7 want;
    };
    const row rows[] = {
        // AAC carries all three kinds: ID3v2 wins over ID3v1.
        {"x.aac",
         "-c:a aac -f adts",
         v2,
         v1,
         {"From ID3v2", "V1 Artist", "", "", "", "Genre text", ""}},
        // AC3 is not searched for ID3v2.
        {"x.ac3", "-c:a ac3", v2, v1, {"From ID3v1", "V1 Artist", "", "", "", "", ""}},
        // An APE tag before an ID3v1 tag is not read.
        {"y.mp3",
         "-c:a libmp3lame -b:a 32k",
         {},
         apetag + v1,
         {"From ID3v1", "V1 Artist", "", "", "", "", ""}},
        {"z.mp3",
         "-c:a libmp3lame -b:a 32k",
         {},
         apetag,
         {"From APE", "", "APE album", "", "", "", ""}},
        // MP3 files carry ID3v2 as well.
        {"w.mp3",
         "-c:a libmp3lame -b:a 32k",
         v2,
         v1,
         {"From ID3v2", "V1 Artist", "", "", "", "Genre text", ""}},
    };
    for (const row& r : rows) {
        const std::string path = audio(r.name, r.codec);
        const std::string body = read_file(path);
        const bytes whole = r.before + bytes(body.begin(), body.end()) + r.after;
        ASSERT_TRUE(write_file(path, std::string(whole.begin(), whole.end())));
        std::vector<float> untouched;
        {
            opened_input plain(path);
            ASSERT_EQ(plain.result, 0) << r.name;
            decode_all(plain.frame, untouched);
        }
        int result = -1;
        std::int64_t samples = 0;
        EXPECT_EQ(opened_tags(path, &result, &samples), r.want) << r.name;
        EXPECT_EQ(result, 0) << r.name;
        EXPECT_EQ(samples, std::int64_t(untouched.size())) << r.name;
    }
}

// The second packet of an Ogg file's first stream: the comment packet.
bytes ogg_comment_packet(const std::string& file) {
    const std::string s = read_file(file);
    bytes packet;
    int packets = 0;
    std::size_t pos = 0;
    while (pos + 27 <= s.size() && s.compare(pos, 4, "OggS") == 0) {
        const auto segments = static_cast<std::uint8_t>(s[pos + 26]);
        std::size_t data = pos + 27 + segments;
        for (std::size_t i = 0; i < segments && data <= s.size(); ++i) {
            const auto lace = static_cast<std::uint8_t>(s[pos + 27 + i]);
            if (packets == 1)
                packet.insert(packet.end(), s.begin() + long(data), s.begin() + long(data + lace));
            data += lace;
            if (lace < 255 && ++packets == 2) return packet;
        }
        pos = data;
    }
    return {};
}

// The body of a FLAC file's VORBIS_COMMENT metadata block.
bytes flac_comment_block(const std::string& file) {
    const std::string s = read_file(file);
    std::size_t pos = 4;
    while (pos + 4 <= s.size()) {
        const auto type = static_cast<std::uint8_t>(s[pos]);
        const std::size_t len = std::size_t(std::uint8_t(s[pos + 1])) << 16 |
                                std::size_t(std::uint8_t(s[pos + 2])) << 8 |
                                std::uint8_t(s[pos + 3]);
        if ((type & 0x7F) == 4 && pos + 4 + len <= s.size())
            return bytes(s.begin() + long(pos + 4), s.begin() + long(pos + 4 + len));
        if (type & 0x80) break;
        pos += 4 + len;
    }
    return {};
}

// The Vorbis comment reader on the comment packets the Ogg demuxer hands it, from files the
// tag tools wrote.
TEST_F(TagFiles, VorbisCommentsOfToolPackets) {
    const std::string title = kCyrillic + " " + kCjk + " " + kEmoji;
    const std::string tags = "'TITLE=" + title + "' 'ARTIST=" + kArtist + "' 'album=" + kCjk +
                             "' 'Date=2015' 'COMMENT=" + kCyrillic + "' GENRE=Pop TrackNumber=8";
    const std::string wav = dir / "s.wav";
    struct tool_case {
        const char* name;
        std::string check;
        std::string file;
        std::string make;
        bool flac;
    };
    const tool_case cases[] = {
        {"vorbiscomment", "command -v oggenc && command -v vorbiscomment", dir / "v.ogg",
         "oggenc -Q -o \"$F\" '" + wav + "' && vorbiscomment -R -w" + each("-t ", tags) + " \"$F\"",
         false},
        {"opusenc", "command -v opusenc", dir / "o.opus",
         "opusenc --quiet" + each("--comment ", tags) + " '" + wav + "' \"$F\"", false},
        {"metaflac", "command -v flac && command -v metaflac", dir / "f.flac",
         "flac -s -f -o \"$F\" '" + wav + "' && metaflac --no-utf8-convert" +
             each("--set-tag=", tags) + " \"$F\"",
         true},
    };
    const tags7 want = {title, kArtist, kCjk, "2015", kCyrillic, "Pop", "8"};
    const std::array<const char*, 7> vorbis = {
        "Vorbis:Title",   "Vorbis:Artist", "Vorbis:Album",      "Vorbis:Date",
        "Vorbis:Comment", "Vorbis:Genre",  "Vorbis:TrackNumber"};
    int skipped = 0;
    for (const tool_case& c : cases) {
        if (!have(c.check)) {
            ++skipped;
            continue;
        }
        ASSERT_TRUE(run_ok("(F='" + c.file + "'; " + c.make + ")")) << c.name;
        const bytes packet = c.flac ? flac_comment_block(c.file) : ogg_comment_packet(c.file);
        ASSERT_FALSE(packet.empty()) << c.name;
        playlist_side side;
        side_init_storage(side, 0);
        side_set_filename(side, side_append(side), c.file);
        play_frame frame;
        frame.side = &side;
        frame.entry = 0;
        EXPECT_EQ(vorbis_comment_read(vorbis_comment_body(packet), frame), 7) << c.name;
        EXPECT_EQ(tag_strings(*side.at(0)), want) << c.name;
        if (have("command -v exiftool")) {
            EXPECT_EQ(exif(c.file, vorbis), want) << c.name;
        }
    }
    if (skipped) GTEST_SKIP() << skipped << " tag tools are not installed";
}

// A text that converts to nothing (a lone byte-order mark) neither fills nor replaces a field.
TEST(TagPut, EmptyConversionsAreNotStored) {
    playlist_side side;
    side_init_storage(side, 0);
    side_set_filename(side, side_append(side), "/music/a.mp3");
    side_set_tag(side, 0, TAG_TITLE, "Kept");
    play_frame frame;
    frame.side = &side;
    frame.entry = 0;
    const std::int32_t saved = cfg::LoadID3tag.load();
    cfg::LoadID3tag.store(LT_FILE_TAGS);
    char mark[] = "\xFF\xFE";
    void* len = reinterpret_cast<void*>(std::intptr_t{2});
    input_control(frame, INCTL_PUT_TAG_REPLACE + (TE_UTF16LE << 4) + TAG_TITLE, mark, len);
    input_control(frame, INCTL_PUT_TAG + (TE_UTF16LE << 4) + TAG_ARTIST, mark, len);
    cfg::LoadID3tag.store(saved);
    EXPECT_EQ(side.at(0)->tags[TAG_TITLE], "Kept");
    EXPECT_EQ(side.at(0)->tags[TAG_ARTIST], "");
}

}  // namespace
}  // namespace korvane::test
