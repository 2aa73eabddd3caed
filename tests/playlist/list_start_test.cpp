// Start arguments fill the list side: directories (recursively), masks, playlists and files;
// the WAV target is not one of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "config/cmdline.h"
#include "config/config.h"
#include "core/layer_hooks.h"
#include "drive/drive.h"
#include "drive/hddrive.h"
#include "drive/test_util.h"
#include "platform/clock.h"
#include "playlist/list_formats/list_formats.h"
#include "playlist/playlist_fixture.h"
#include "sched/exit_table.h"
#include "support/child.h"
#include "support/synthetic.h"

namespace korvane {
namespace {

using test::TempDir;
using test::write_file;

// Gives each test a small tree: top.syn, a/one.syn, a/b/two.syn, c/three.syn, the unplayable
// c/notes.txt and a list.m3u. start() runs the command line in this process and fills the right
// side; names() then reads that side back. Configuration is global, so what a test changes has to
// be put back for the next one.
class StartArgs : public test::PlaylistTest {
  protected:
    // KORVANE_HOME is set here because start() reads the configuration later, and has to find the
    // temporary home by then.
    void SetUp() override {
        PlaylistTest::SetUp();
        test::register_synthetic_parser();
        ::setenv("KORVANE_HOME", (home_ / "").c_str(), 1);
        const std::string d = dir_.path();
        // A parent comes before its child: mkdir makes one level only, so /a/b would fail without
        // /a.
        for (const char* sub : {"/a", "/a/b", "/c"}) ::mkdir((d + sub).c_str(), 0755);
        for (const char* f :
             {"/top.syn", "/a/one.syn", "/a/b/two.syn", "/c/three.syn", "/c/notes.txt"})
            write_file(d + f, "");
        // The names are relative, so the tests also show that they are resolved against the list's
        // own directory.
        write_file(d + "/list.m3u", "a/one.syn\nc/three.syn\n");
    }
    void TearDown() override {
        test::unregister_synthetic_parser();
        ::unsetenv("KORVANE_HOME");
        // Loading a list sets SF_PLAYLIST in this global, which would still be set when the next
        // test begins.
        put(cfg::StartFlags, 0);
        PlaylistTest::TearDown();
    }
    // Takes the arguments without the program name and returns 0 or EXIT_NO_FILES. The order
    // counts: the options have to be parsed and checked before the sides are filled from what
    // remains. The side is cleared just before that, so the entries of an earlier call in the same
    // test do not mix with the new ones.
    int start(std::vector<std::string> args) {
        args.insert(args.begin(), "korvane");
        std::vector<const char*> argv;
        // These pointers lead into args, which must not grow or change from here on.
        for (const auto& a : args) argv.push_back(a.c_str());
        config_init(static_cast<int>(argv.size()), argv.data(), config_core_of(ms()));
        cmdline_parse();
        config_check(config_core_of(ms()));
        side_clear(right());
        return sides_fill_from_start_args(ms());
    }
    // Sorted, so a comparison says which entries are there and not in what order; PlayerStart
    // checks the order of a directory.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : right().entries) out.push_back(e.filename.str());
        std::sort(out.begin(), out.end());
        return out;
    }
    TempDir dir_, home_;
};

TEST_F(StartArgs, DirectoriesMasksPlaylistsAndFiles) {
    const std::string d = dir_.path();
    ASSERT_EQ(start({d}), 0);
    EXPECT_EQ(ms().list_side, &right());
    EXPECT_EQ(ms().play_side, &right());
    EXPECT_EQ(names(), (std::vector<std::string>{d + "/a/b/two.syn", d + "/a/one.syn",
                                                 d + "/c/three.syn", d + "/top.syn"}));
    // The star stands for exactly one directory level: top.syn lies too high and a/b/two.syn too
    // deep.
    ASSERT_EQ(start({d + "/*/*.syn"}), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{d + "/a/one.syn", d + "/c/three.syn"}));
    ASSERT_EQ(start({d + "/list.m3u"}), 0);
    EXPECT_TRUE(has_bits(cfg::StartFlags, SF_PLAYLIST));
    EXPECT_EQ(names(), (std::vector<std::string>{d + "/a/one.syn", d + "/c/three.syn"}));
    ASSERT_EQ(start({d + "/top.syn", d + "/c"}), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{d + "/c/three.syn", d + "/top.syn"}));
    // Relative names are taken against the current directory.
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(d.c_str()), 0);
    // The result is kept and checked only after the old directory is restored, because a failing
    // ASSERT returns at once and would leave the process in the test's directory.
    const int rel = start({"c", "a/*.syn"});
    ASSERT_EQ(::chdir(old), 0);
    ASSERT_EQ(rel, 0);
    // The names are absolute although the arguments were relative, so they stay valid after the
    // change of directory.
    EXPECT_EQ(names(), (std::vector<std::string>{d + "/a/one.syn", d + "/c/three.syn"}));
    // The WAV target after -o is not a start argument.
    ASSERT_EQ(start({"-o", d + "/c", d + "/out.wav"}), 0);
    EXPECT_EQ(config_wav_target(), d + "/out.wav");
    EXPECT_EQ(names(), (std::vector<std::string>{d + "/c/three.syn"}));
}

// The side takes the list's name only if that list is the one start argument. A further file, a
// directory or even the same list again leaves the name empty, and the save window then falls back
// to KORVANE.M3U.
TEST_F(StartArgs, AListLoadedAloneNamesTheSide) {
    const std::string d = dir_.path();
    struct row {
        std::vector<std::string> args;
        std::string list_name;  // the side's name afterwards
        const char* proposed;   // what the save window proposes
    };
    const std::vector<row> rows = {
        {{d + "/list.m3u"}, d + "/list.m3u", "list.m3u"},
        {{d + "/top.syn", d + "/list.m3u"}, "", "KORVANE.M3U"},
        {{d + "/list.m3u", d + "/c"}, "", "KORVANE.M3U"},
        {{d + "/list.m3u", d + "/list.m3u"}, "", "KORVANE.M3U"},
    };
    for (const row& r : rows) {
        // Cleared by hand, so that a name found afterwards can only come from this row and not
        // from the first one, which sets it.
        right().list_name.clear();
        ASSERT_EQ(start(r.args), 0) << r.args.back();
        EXPECT_EQ(right().list_name, r.list_name) << r.args.size() << " " << r.args.back();
        EXPECT_EQ(list_save_proposed_name(right()), r.proposed) << r.args.back();
    }
}

// The options that change the first side reach it through the core's view for the
// configuration.
TEST_F(StartArgs, OptionsSetTheFirstSidesKind) {
    struct row {
        std::vector<const char*> args;
        std::uint32_t before, after;
    };
    // The whole mode word is compared, so bits that should go count as well: -db clears both bits,
    // -is replaces the list operations by a directory, and -o takes the directory bit away but
    // keeps the list operations.
    const std::vector<row> rows = {
        {{}, SM_DIRECTORY | SM_SORTED, SM_DIRECTORY | SM_SORTED},
        {{"-db"}, SM_DIRECTORY | SM_SORTED, 0},
        {{"-is"}, SM_LIST_OPS, SM_DIRECTORY},
        {{"-o", "out.wav"}, SM_DIRECTORY | SM_LIST_OPS, SM_LIST_OPS},
    };
    for (const row& r : rows) {
        std::vector<const char*> argv = {"korvane"};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        // Set before the configuration runs, since the options work on the mode they find.
        left().mode = r.before;
        config_init(static_cast<int>(argv.size()), argv.data(), config_core_of(ms()));
        cmdline_parse();
        config_check(config_core_of(ms()));
        // The first row has no options, and front() on an empty vector is undefined.
        EXPECT_EQ(left().mode, r.after) << (r.args.empty() ? "" : r.args.front());
    }
}

TEST_F(StartArgs, DriveScanReadsEveryLetterRecursively) {
    const std::string d = dir_.path();
    const std::string saved_map = cfg::DriveMap;
    // Only a and c are mapped, so top.syn is out of reach of the scan. Two letters also show that
    // the results of several drives are gathered in one side.
    cfg::DriveMap = "D=" + d + "/a;E=" + d + "/c";
    drv_reload_drive_map();
    side_clear(right());
    EXPECT_EQ(browse_read_all_drives(right(), "de", "*.syn"), BROWSE_READ_DONE);
    EXPECT_EQ(names(), (std::vector<std::string>{"d:/b/two.syn", "d:/one.syn", "e:/three.syn"}));
    // The option itself: ds with the mask as start argument.
    ASSERT_EQ(start({"-ds", "e", "*.syn"}), 0);
    EXPECT_EQ(names(), std::vector<std::string>{"e:/three.syn"});
    cfg::DriveMap = saved_map;
    drv_reload_drive_map();
}

// A mask that matches only a text file and a missing name without extension both give no entry. A
// missing name with the extension of the synthetic parser is accepted without looking for the
// file.
TEST_F(StartArgs, NothingPlayableEndsWithEleven) {
    const std::string d = dir_.path();
    EXPECT_EQ(start({d + "/c/*.txt"}), EXIT_NO_FILES);
    EXPECT_EQ(start({d + "/nothing-here"}), EXIT_NO_FILES);
    EXPECT_EQ(start({d + "/later.syn"}), 0);  // a named file is taken as it is
    EXPECT_EQ(names(), std::vector<std::string>{d + "/later.syn"});
}

// Sizes and dates are entry information: a list read without it takes names only; a
// browser side gets them always.
TEST_F(StartArgs, SizesAndDatesComeWithEntryInformation) {
    const std::string d = dir_.path();
    write_file(d + "/c/sized.syn", "12345");
    struct stat st {};
    ASSERT_EQ(::stat((d + "/c/sized.syn").c_str(), &st), 0);
    const std::int32_t saved = get(cfg::Preloadinfo);
    const std::uint32_t mode = right().mode;
    struct row {
        std::int32_t preload;
        std::uint32_t mode;
        bool details;
    };
    // Either condition is enough: entry information switched on, or a side in directory mode. Only
    // the middle row has neither, and its size and date must stay 0.
    const std::vector<row> rows = {
        {PLI_ON_SCREEN, 0, true},
        {PLI_NONE, 0, false},
        {PLI_NONE, SM_DIRECTORY, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.preload * 100 + static_cast<int>(r.mode));
        put(cfg::Preloadinfo, r.preload);
        right().mode = r.mode;
        side_clear(right());
        ASSERT_EQ(browse_read_path(right(), d + "/c/*.*"), BROWSE_READ_DONE);
        const std::int32_t i = side_find_name(right(), d + "/c/sized.syn");
        // A negative index means the name was not found, and at(i) below needs a valid one.
        ASSERT_GE(i, 0);
        const playlist_entry& e = *right().at(i);
        EXPECT_EQ(e.file_size, r.details ? 5u : 0u);
        // The entry holds a packed date and not the Unix time, so the expected value goes through
        // the same conversion.
        EXPECT_EQ(e.file_date, r.details ? dos_date_time(st.st_mtime) : 0u);
    }
    put(cfg::Preloadinfo, saved);
    right().mode = mode;
}

// A clock that moves on by a fixed step each time it is read.
class stepping_clock final : public platform::Clock {
  public:
    explicit stepping_clock(std::uint64_t step_ms) : step_us_(step_ms * 1000) {}
    // The step is added before the value is returned: with 10 ms the first reading gives 1,010,000
    // us and the second 1,020,000.
    std::uint64_t now_us() override {
        ++reads_;
        return us_ += step_us_;
    }
    // Moves the time without waiting. elapsed_ms() counts readings only, so time slept is not part
    // of it.
    void sleep_ms(std::uint32_t ms) override { us_ += std::uint64_t{ms} * 1000; }
    // The time that passed between the first and the last reading.
    std::uint64_t elapsed_ms() const { return reads_ > 1 ? (reads_ - 1) * step_us_ / 1000 : 0; }

  private:
    std::uint64_t step_us_;
    std::uint64_t us_ = 1000000;
    std::uint64_t reads_ = 0;
};

// The count is shown, and ESC looked for, by the time that passed: at most every 100 ms,
// however many files come in between; ESC stops the reading and keeps what was read.
TEST_F(StartArgs, ReadingShowsProgressAndTakesEscByTime) {
    const std::string d = dir_.path();
    // With c/three.syn this makes 71 playable files; notes.txt is not counted.
    for (int i = 0; i < 70; ++i) write_file(d + "/c/s" + std::to_string(i) + ".syn", "");
    struct row {
        std::uint64_t step_ms;  // per reading of the clock
        bool esc;
        int result;
    };
    const std::vector<row> rows = {
        {0, true, BROWSE_READ_DONE},    // no time passes: neither progress nor ESC
        {10, false, BROWSE_READ_DONE},  // every 100 ms
        {150, true, BROWSE_READ_ESC},   // the first look stops it
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.step_ms);
        int asked = 0;
        playlist_hooks_get().esc_pressed = [&] {
            ++asked;
            return r.esc;
        };
        stepping_clock clock(r.step_ms);
        messages_.clear();
        side_clear(right());
        {
            // The stepping clock is in force for this block only, so nothing after it adds a
            // reading before elapsed_ms() is taken.
            platform::ScopedClock use(clock);
            EXPECT_EQ(browse_read_path(right(), d + "/c/*.*"), r.result);
        }
        const std::vector<std::string> shown = lines(MSG_LINE_1);
        const std::uint64_t elapsed = clock.elapsed_ms();
        // The count may fall one short of the full 100 ms spans. With 73 readings 10 ms apart, 720
        // ms have passed, so 6 or 7 messages are accepted. With a step of 0 the limit is 0, and
        // the hook must not be asked at all.
        EXPECT_LE(shown.size(), elapsed / 100);
        EXPECT_GE(shown.size() + 1, elapsed / 100);
        EXPECT_EQ(asked, static_cast<int>(shown.size()));
        for (const std::string& text : shown)
            EXPECT_EQ(text.rfind("Read filenames (", 0), 0u) << text;
        if (r.result == BROWSE_READ_ESC) {
            EXPECT_EQ(asked, 1);
            EXPECT_LT(right().count(), 71);
        } else {
            EXPECT_EQ(right().count(), 71);
        }
        if (r.step_ms == 60) {
            EXPECT_GE(shown.size(), 2u);
        }
    }
}

// The player itself, started with a home of its own: it plays the start arguments in test
// mode (the files are empty, so each is tried and passed over), ends at the end of the list
// and saves the list it played as an M3U file, whose lines are the entries.
class PlayerStart : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = dir_.path() + "/home";
        ::mkdir(home_.c_str(), 0755);
    }
    void ini(const std::string& global_lines) {
        write_file(home_ + "/KORVANE.INI", "[global]\n" + global_lines);
    }
    struct run_result {
        // Stays -1 if the player did not exit by itself, which matches no expected code.
        int code = -1;
        std::vector<std::string> entries;  // in list order
        std::string output;
    };
    // Runs in `cwd` (default: the test's directory).
    run_result run(std::vector<std::string> args, const std::string& cwd = "") {
        const std::string saved = home_ + "/played.m3u";
        ::unlink(saved.c_str());
        // The shell takes the directory as $0 and the player with its arguments as "$@", so names
        // with blanks need no quoting. Because of exec, the exit code is the player's own.
        std::vector<std::string> argv = {"/bin/sh",
                                         "-c",
                                         "cd \"$0\" && exec \"$@\" </dev/null",
                                         cwd.empty() ? dir_.path() : cwd,
                                         KORVANE_BINARY,
                                         "-f0",
                                         "-t",
                                         "-xel",
                                         "-@s",
                                         saved};
        argv.insert(argv.end(), args.begin(), args.end());
        test::Child c = test::Child::start(
            argv, {"KORVANE_HOME=" + home_, "XDG_CONFIG_HOME=" + dir_.path() + "/xdg"});
        const test::ChildResult r = c.wait(std::chrono::seconds(60));
        run_result out;
        out.output = r.output;
        if (r.exited) out.code = r.code;
        const std::string text = test::read_file(saved);
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t nl = text.find("\r\n", pos);
            out.entries.push_back(text.substr(pos, nl - pos));
            // A last line without CRLF ends here; npos + 2 would wrap round to 1 and the loop
            // would start over.
            if (nl == std::string::npos) break;
            pos = nl + 2;
        }
        return out;
    }
    void files(const std::vector<std::string>& names) {
        for (const std::string& n : names) {
            const std::string p = dir_.path() + "/" + n;
            const std::string parent = p.substr(0, p.rfind('/'));
            test::run_capture("mkdir -p " + test::shq(parent));
            write_file(p, "");
        }
    }
    TempDir dir_;
    std::string home_;
};

constexpr int kPlayedNone = 16;  // the exit code after a list of which nothing could play

TEST_F(PlayerStart, TheFilterTextKeepsTheSongsThatContainIt) {
    const std::string d = dir_.path();
    files({"m/keep one.flac", "m/drop.flac", "m/sub/KEEP two.flac", "m/sub/other.flac"});
    const run_result r = run({"-if", "keep", "m"});
    EXPECT_EQ(r.code, kPlayedNone) << r.output;
    EXPECT_EQ(r.entries,
              (std::vector<std::string>{d + "/m/keep one.flac", d + "/m/sub/KEEP two.flac"}))
        << r.output;
}

TEST_F(PlayerStart, XspfWithALocationOverLinesPlaysIt) {
    const std::string d = dir_.path();
    files({"m/one.flac", "m/two & three.flac"});
    // The line breaks and indentation around a location are not part of the name, and &amp; has to
    // become a plain &.
    write_file(d + "/split.xspf",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n  <trackList>\n"
               "    <track>\n      <location>\n        m/one.flac\n      </location>\n"
               "    </track>\n    <track><location>\nm/two &amp; three.flac</location></track>\n"
               "  </trackList>\n</playlist>\n");
    const run_result r = run({"split.xspf"});
    EXPECT_EQ(r.code, kPlayedNone) << r.output;
    EXPECT_EQ(r.entries, (std::vector<std::string>{d + "/m/one.flac", d + "/m/two & three.flac"}));
}

TEST_F(PlayerStart, AListOnAMappedDriveKeepsPosixNames) {
    const std::string d = dir_.path();
    ini("DriveMap=H=" + d + "/hroot\n");
    files({"music/a.flac", "hroot/music/b.flac", "hroot/sub/c.flac"});
    // One line for each kind of name: a POSIX path stays as it is, a leading backslash starts at
    // the root of H:, and a relative name starts at the list's directory, here also H:/.
    write_file(d + "/hroot/three.m3u", d + "/music/a.flac\n\\music\\b.flac\nsub\\c.flac\n");
    const run_result r = run({"H:/three.m3u"});
    EXPECT_EQ(r.code, kPlayedNone) << r.output;
    EXPECT_EQ(r.entries,
              (std::vector<std::string>{d + "/music/a.flac", "H:/music/b.flac", "H:/sub/c.flac"}));
}

TEST_F(PlayerStart, ADirectoryPlaysInNameOrder) {
    const std::string d = dir_.path();
    // Made out of order, so that the directory's own order is not the names' order.
    files({"music/b/02.flac", "music/11 Eleven.flac", "music/A/9.flac", "music/b/01.flac",
           "music/04 Four.flac", "music/a2/x.flac", "music/A/10.flac", "music/Zed.flac",
           "music/\u00e9tude.flac", "music/ecole.flac", "music/03 Three.flac",
           "music/12 Twelve.flac", "music/notes.txt"});
    const std::string m = d + "/music/";
    const std::vector<std::string> want = {
        m + "03 Three.flac", m + "04 Four.flac", m + "11 Eleven.flac",  m + "12 Twelve.flac",
        m + "ecole.flac",    m + "Zed.flac",     m + "\u00e9tude.flac", m + "A/10.flac",
        m + "A/9.flac",      m + "a2/x.flac",    m + "b/01.flac",       m + "b/02.flac"};
    // The *.* level also takes the files directly in music, unlike the single star in the
    // StartArgs test.
    for (const std::string& arg : {d + "/music", std::string("music"), d + "/music/*.*/*.flac"}) {
        const run_result r = run({arg});
        EXPECT_EQ(r.code, kPlayedNone) << arg << r.output;
        EXPECT_EQ(r.entries, want) << arg;
    }
}

}  // namespace
}  // namespace korvane
