// A CD image made here: sox tones written as raw 16-bit stereo, joined into a BIN with a CUE
// sheet that gives every track its PERFORMER and TITLE. The CD drive lists the tracks by
// those names, and each track played to the WAV writer carries the same samples as the
// track bchunk cuts from the image.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/settings.h"
#include "drive/cd.h"
#include "drive/drive.h"
#include "drive/test_util.h"
#include "support/child.h"

namespace korvane {
namespace {

using test::run_capture;
using test::TempDir;

// The shell's own lookup decides: `command -v` ends with status 0 when the tool is found, and its
// output is thrown away.
bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The sample bytes of a RIFF WAVE file: the contents of its "data" chunk.
std::string wav_data(const std::string& file) {
    const std::string b = test::read_file(file);
    // The chunks start after the 12 bytes of "RIFF", the file size and "WAVE".
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, b.data() + at + 4, 4);
        if (b.compare(at, 4, "data") == 0) return b.substr(at + 8, size);
        // A chunk of odd size is followed by a pad byte that its size leaves out: a chunk of 5
        // bytes moves `at` on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return {};
}

// One track of the image: its length in sectors, the arguments for sox's synth, the texts for the
// CUE sheet, and the file name the drive must list it under.
struct image_track {
    std::int64_t sectors;
    std::string synth, performer, title, name;
};

class CdImage : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have("sox") || !have("bchunk")) GTEST_SKIP() << "no sox/bchunk here";
        saved_ = cfg::CDDriveMap;
        std::string cue =
            "PERFORMER \"Disc Artist\"\nTITLE \"Disc Title\"\nFILE \"disc.bin\" "
            "BINARY\n";
        std::string cat = "cat";
        std::string toc = "CD_DA\n";  // the same disc as a cdrdao TOC
        std::int64_t at = 0;
        // Sectors as the minutes:seconds:frames of a CUE sheet, 75 frames to the second. The third
        // track starts at sector 300 + 225 = 525, which gives "00:07:00".
        auto msf = [](std::int64_t sectors) {
            char t[16];
            std::snprintf(t, sizeof t, "%02d:%02d:%02d", static_cast<int>(sectors / 75 / 60),
                          static_cast<int>(sectors / 75 % 60), static_cast<int>(sectors % 75));
            return std::string(t);
        };
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const image_track& t = tracks[i];
            char raw_name[16];
            std::snprintf(raw_name, sizeof raw_name, "t%d.raw", static_cast<int>(i + 1));
            const std::string raw = dir / raw_name;
            bool ok = false;
            // A sector is 1/75 s; the lengths are whole hundredths of a second.
            char seconds[32];
            // Two decimals are exact only for sector counts that divide by 3: 180 gives 2.40, but
            // 100 would give 1.33 and a raw file shorter than its 100 sectors.
            std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(t.sectors) / 75);
            run_capture("sox -n -r 44100 -c 2 -b 16 -e signed -t raw -L '" + raw + "' synth " +
                            seconds + " " + t.synth + " 2>&1",
                        &ok);
            ASSERT_TRUE(ok) << raw;
            // The raw files have no header, so joining them in track order puts each one at the
            // sector its INDEX names.
            cat += " '" + raw + "'";
            char number[16];
            std::snprintf(number, sizeof number, "%02d", static_cast<int>(i + 1));
            cue += std::string("  TRACK ") + number + " AUDIO\n    PERFORMER \"" + t.performer +
                   "\"\n    TITLE \"" + t.title + "\"\n    INDEX 01 " + msf(at) + "\n";
            // The CUE sheet gives a track's start alone, the TOC its start and its length. `at`
            // moves on only after both are written.
            toc += "TRACK AUDIO\nFILE \"disc.bin\" " + msf(at) + " " + msf(t.sectors) + "\n";
            at += t.sectors;
        }
        bool ok = false;
        run_capture(cat + " > '" + (dir / "disc.bin") + "'", &ok);
        ASSERT_TRUE(ok);
        ASSERT_TRUE(test::write_file(dir / "disc.cue", cue));
        ASSERT_TRUE(test::write_file(dir / "disc.toc", toc));
        // bchunk writes cut01.wav, cut02.wav and so on into its working directory, hence the cd.
        // These files are the reference for both tests.
        run_capture("cd '" + dir.path() + "' && bchunk -w disc.bin disc.cue cut 2>&1", &ok);
        ASSERT_TRUE(ok) << "bchunk";
    }
    // The drives are closed while the image still exists, as `dir` is a member and goes only after
    // TearDown. The map is put back before the targets are reloaded, so that the reload does not
    // find this test's image in it.
    void TearDown() override {
        drv_close_all();
        cfg::CDDriveMap = saved_;
        cd_reload_targets();
    }

    TempDir dir;
    // The texts hold characters that the listed names must not keep: ':' and '?' are dropped and
    // '/' becomes ','. Keep the sector counts multiples of 3, so that the lengths given to sox
    // stay exact.
    const std::vector<image_track> tracks = {
        {300, "sine 440 sine 660 vol 0.5", "First Artist", "Song: One?",
         "01 - First Artist - Song One.cdw"},
        {225, "square 300 sine 500 vol 0.4", "Second/Artist", "Two",
         "02 - Second,Artist - Two.cdw"},
        {180, "sawtooth 1000 sine 100 vol 0.3", "Third", "Three", "03 - Third - Three.cdw"},
    };

  private:
    std::string saved_;
};

// The listing is checked in this process; the playing is done by the real player as a child
// process, first one track per run and then all tracks in one run.
TEST_F(CdImage, TracksAreListedByTheirCueTextsAndPlayAsBchunkCutsThem) {
    cfg::CDDriveMap = "E=" + (dir / "disc.cue");
    drv_handlers_init();
    drv_scan_drives();
    // Slots count from A = 0, so E is 4.
    ASSERT_NE(drv_slot_info(4), nullptr);
    EXPECT_EQ(drv_slot_info(4)->type, DT_CDROM);
    std::vector<std::string> names;
    std::vector<std::int64_t> sizes;
    {
        drive_search s;
        for (int r = s.first(nullptr, "E:/*.*"); r == 0; r = s.next()) {
            names.push_back(s.entry().name);
            sizes.push_back(s.entry().size);
        }
    }
    ASSERT_EQ(names.size(), tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        EXPECT_EQ(names[i], tracks[i].name);
        // A track is listed as a WAV file: 2352 bytes a sector and a 44-byte header, so 300
        // sectors make 705644 bytes.
        EXPECT_EQ(sizes[i], tracks[i].sectors * 2352 + 44);
    }
    drv_close_all();

    // The player in a home of its own, told where the image is.
    const std::string home = dir / "home";
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    const std::string_view text = ini_default_text();
    // The newline in front ties the key to the start of a line, so the same word inside another
    // line is not found.
    const std::string_view key = "\nCDDriveMap=";
    const std::size_t line = text.find(key);
    ASSERT_NE(line, std::string::npos);
    // The value goes in right behind the '=', and a space parts it from whatever the default text
    // has there.
    const std::string ini = std::string(text.substr(0, line + key.size())) +
                            "E=" + (dir / "disc.cue") + " " +
                            std::string(text.substr(line + key.size()));
    ASSERT_TRUE(test::write_file(home + "/KORVANE.INI", ini));
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(tracks[i].name);
        char play_name[16];
        std::snprintf(play_name, sizeof play_name, "play%d.wav", static_cast<int>(i + 1));
        const std::string out = dir / play_name;
        test::Child c = test::Child::start(
            {KORVANE_BINARY, "-f0", "-o", "-sl", "0", "-xel", "E:/" + tracks[i].name, out},
            {"KORVANE_HOME=" + home, "XDG_CONFIG_HOME=" + dir.path() + "/xdg"});
        const test::ChildResult r = c.wait(std::chrono::seconds(120));
        ASSERT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.code, 116) << r.output;
        char cut[32];
        std::snprintf(cut, sizeof cut, "cut%02d.wav", static_cast<int>(i + 1));
        const std::string want = wav_data(dir / cut);
        const std::string got = wav_data(out);
        // The reference must have its full size first; otherwise two empty strings would pass as
        // equal samples.
        ASSERT_EQ(want.size(), static_cast<std::size_t>(tracks[i].sectors * 2352));
        ASSERT_EQ(got.size(), want.size());
        // A plain comparison, since EXPECT_EQ would print hundreds of kilobytes of samples on a
        // failure.
        EXPECT_TRUE(got == want);
    }

    // The whole disc as one list, each song preloaded while the one before still plays: every
    // song file carries its track's samples.
    std::string list;
    for (const image_track& t : tracks) list += "E:/" + t.name + "\n";
    ASSERT_TRUE(test::write_file(dir / "disc.m3u", list));
    const std::size_t pb = ini.find("\nPrebuffertype=66");
    ASSERT_NE(pb, std::string::npos);
    std::string preload = ini;
    // "\nPrebuffertype=" is 15 characters, so this replaces the 66 behind it; 82 is 66 with the 16
    // added.
    preload.replace(pb + 15, 2, "82");  // 16: preload the next song
    // A ring far smaller than a track, so that the preload comes while the disc is read.
    const std::size_t blocks = preload.find("\nBufferblocks=0");
    ASSERT_NE(blocks, std::string::npos);
    // "\nBufferblocks=" is 14 characters, so the 0 behind it becomes a 4.
    preload.replace(blocks + 14, 1, "4");
    ASSERT_TRUE(test::write_file(home + "/KORVANE.INI", preload));
    // The output is an existing directory this time, and the player puts one file per song into
    // it.
    const std::string songs = dir / "songs";
    ASSERT_EQ(::mkdir(songs.c_str(), 0755), 0);
    test::Child c = test::Child::start(
        {KORVANE_BINARY, "-f0", "-o", "-sl", "0", "-xel", dir / "disc.m3u", songs},
        {"KORVANE_HOME=" + home, "XDG_CONFIG_HOME=" + dir.path() + "/xdg"});
    const test::ChildResult r = c.wait(std::chrono::seconds(120));
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.code, 116) << r.output;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // The song file keeps the track's name with the four characters of ".cdw" cut off and
        // ".WAV" in their place.
        std::string stem = tracks[i].name.substr(0, tracks[i].name.size() - 4);
        char cut[32];
        std::snprintf(cut, sizeof cut, "cut%02d.wav", static_cast<int>(i + 1));
        EXPECT_TRUE(wav_data(songs + "/" + stem + ".WAV") == wav_data(dir / cut)) << stem;
    }
}

// The TOC image is read through the drive functions in this process, without the player, so this
// covers the file contents alone.
TEST_F(CdImage, ATocImageOfTheSameDiscReadsAsBchunkCutsIt) {
    cfg::CDDriveMap = "F=" + (dir / "disc.toc");
    drv_handlers_init();
    std::vector<std::string> names;
    {
        drive_search s;
        for (int r = s.first(nullptr, "F:/*.*"); r == 0; r = s.next()) {
            // The remainder keeps the index in range should too many names come; their number is
            // checked after the loop.
            EXPECT_EQ(s.entry().size, tracks[names.size() % tracks.size()].sectors * 2352 + 44);
            names.push_back(s.entry().name);
        }
    }
    ASSERT_EQ(names.size(), tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(names[i]);
        int err = 0;
        drive_file* f = drv_file_open(nullptr, "F:/" + names[i], CDM_AUDIO | DOM_BINARY, &err);
        ASSERT_NE(f, nullptr) << err;
        std::string got;
        // 50000 is no multiple of 2352, so the reads do not keep to sector bounds.
        std::vector<char> part(50000);
        for (int n; (n = drv_file_read(f, part.data(), 50000)) > 0;) got.append(part.data(), n);
        drv_file_close(f);
        char cut[32];
        std::snprintf(cut, sizeof cut, "cut%02d.wav", static_cast<int>(i + 1));
        // This must come before the substr below, which throws when the text is shorter than the
        // 44 header bytes it skips.
        ASSERT_GT(got.size(), 44u);
        EXPECT_TRUE(got.substr(44) == wav_data(dir / cut));
    }
}

}  // namespace
}  // namespace korvane
