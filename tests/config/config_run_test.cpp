// The configuration layer as a program: usage text, seeding of the home, round trips through
// separate runs, and kills inside a save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "config/config.h"
#include "config_test_util.h"

namespace korvane {
namespace {

using test::helper_path;
using test::read_file;
using test::run_command;
using test::sha256_of;
using test::temp_home;

// Builds a shell command. The quotes keep a path with spaces in one piece, while args stays
// unquoted so that the shell splits it into several words. Error output is dropped, so the tests
// compare standard output alone.
std::string helper(const std::string& args) {
    return "'" + helper_path() + "' " + args + " 2>/dev/null";
}

// The usage text as the program prints it (two platform words changed).
const char* const kUsageTail[] = {
    "Supported fileformats:",
    " All audio formats and containers by FFmpeg",
    nullptr,  // the documentation address
    " -playlists: CUE,FPL,M3U,MXU,PLS,ASX,XSPF",
    " ",
    "usage: korvane [option(s)] [file/playlist/searchmask] [file2] [file3] [...]",
    " ",
    " -f[0/f/l/s/e] (full)screen mode(s) -ds multiple drive scan (cde -> c: d: e:)",
    " -b[p/l] pre/full input buffer      -sc[s/t/v] sound card select/test/volume",
    " -p[ss/sf/sp] start song/frame/%    -p[rn/re] randomize/repeat playlist ",
    " -c[l/m] left channel only/downmix  -cf[i/p/o/l/t] crossfade settings",
    " -t   testmode (no output)          -o  write sound output to a wav file",
    " -s[v/r/p] sound volume/surround/speed",
    " ",
    "Playing controls (README.md and docs/keys.md list every option and key):",
    "ESC - exit                             P  - start/pause playing",
    "kp- - step back in playlist           kp+ - step to next song in playlist",
    " (kp: keypad keys, in application keypad mode; without a keypad see README.md)",
    " -> - forward (right arrow)            <- - rewind (left arrow)",
    "BACKSPC - restart song                NUM - fast step (step to n. song)",
    " A-spectrum analyser T-time mode V-auto volume ,.-volume ;'-surround []-speed",
    " D-hilitescan C-crossfade F-cf-fadeout/in N-random R-replay M-mute X-swapchan",
};

// A newline at the end does not add an empty last line, but empty lines in between are kept:
// "a\n\nb\n" gives "a", "" and "b". Empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        // Without a further newline, nl - pos is a huge count, which substr cuts to the rest of
        // the text.
        out.push_back(text.substr(pos, nl - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return out;
}

TEST(ConfigRun, UsageTextLineForLineAndCode15) {
    temp_home h;
    // The test program and the player itself print the same.
    for (const std::string& prog : {helper_path(), std::string(KORVANE_BINARY)})
        for (const char* opt : {"-?", "-h", "-H", "--help"}) {
            SCOPED_TRACE(prog);
            const auto r = run_command("'" + prog + "' " + opt + " 2>/dev/null");
            EXPECT_EQ(r.code, 15) << opt;
            const auto lines = split_lines(r.out);
            // The checks below index into lines, so a wrong count has to end the test here.
            ASSERT_EQ(lines.size(), 2 + std::size(kUsageTail)) << opt;
            // rfind with position 0 tries only the very start, so a result of 0 means that the
            // line begins with this text.
            EXPECT_EQ(lines[0].rfind("Korvane v1.67  Audio player for Linux (FFmpeg/console)  ", 0),
                      0u);
            EXPECT_EQ(lines[1].rfind("                                      Build date: ", 0), 0u);
            // The date changes with each build, so only the length is fixed: 38 blanks, 12 for the
            // label, 11 for the date, a blank and 8 for the time, 70 in all.
            EXPECT_EQ(lines[1].size(), 38 + 12 + 11 + 1 + 8u);  // "Mmm dd yyyy hh:mm:ss"
            for (std::size_t i = 0; i < std::size(kUsageTail); ++i) {
                // The null entry stands for the line with the address, of which only the beginning
                // is compared.
                if (kUsageTail[i])
                    EXPECT_EQ(lines[2 + i], kUsageTail[i]) << opt << " line " << i + 3;
                else
                    EXPECT_EQ(lines[2 + i].rfind(" see https://", 0), 0u);
            }
        }
    // The version option ends with the same code 15 but prints just the two heading lines, without
    // the usage text.
    const auto v = run_command(helper("--version"));
    EXPECT_EQ(v.code, 15);
    const auto vl = split_lines(v.out);
    ASSERT_EQ(vl.size(), 2u);
    EXPECT_EQ(vl[0].rfind("Korvane v1.67", 0), 0u);
    // None of these runs made a home.
    EXPECT_FALSE(std::filesystem::exists(h.home()));
}

TEST(ConfigRun, SeedsTheHomeOnlyForRunsThatSave) {
    for (const char* opt : {"-t", "-o", "-iw", "-is", "-itt"}) {
        // Each option gets a home of its own, so a file written by one run cannot be blamed on the
        // next.
        temp_home h;
        // Two names are given because the options use them differently: for "-o" the second is the
        // WAV target, while "-is" and "-itt" take the first as their value.
        EXPECT_EQ(run_command(helper(std::string(opt) + " x.mp3 y.wav")).code, 0) << opt;
        EXPECT_FALSE(std::filesystem::exists(h.ini())) << opt;
    }
    temp_home h;
    ASSERT_EQ(run_command(helper("")).code, 0);
    ASSERT_TRUE(std::filesystem::exists(h.ini()));
    const std::string seeded = read_file(h.ini());
    // The first save adds nothing: every saved row is there.
    EXPECT_EQ(seeded.find("added by program"), std::string::npos);
    // A home that cannot be made: the run goes on as with no file.
    {
        temp_home blocked;
        // A plain file sits where a parent directory would be needed, so creating the home fails
        // for any user, root included; permission bits would not stop root.
        std::ofstream(blocked.dir() + "/file") << "x";
        ::setenv("KORVANE_HOME", (blocked.dir() + "/file/home").c_str(), 1);
        const auto r = run_command(helper("-sv 50"));
        EXPECT_EQ(r.code, 0);
        // READY is printed when the save is about to begin, so the run got that far without a
        // home.
        EXPECT_NE(r.out.find("READY"), std::string::npos);
    }
}

TEST(ConfigRun, DefaultFileIsTheDocumentedOneAndFitsTheReader) {
    // Three steps up from this source file, past tests/config and tests, lead to the top
    // directory. The test therefore needs the source tree in place when it runs.
    const std::filesystem::path doc =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "docs" /
        "KORVANE.INI";
    EXPECT_EQ(read_file(doc.string()), std::string(ini_default_text()));
    const std::string text(ini_default_text());
    EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 768);
    EXPECT_EQ(text.find("\n[joystick]"), std::string::npos);
    EXPECT_EQ(text.find("\n[serialport]"), std::string::npos);
    // The newline in front ties the name to the start of a line; without it, BufferMB would also
    // be found inside BackBufferMB.
    for (const ini_variable& row : ini_global_table())
        EXPECT_NE(text.find("\n" + std::string(row.name) + "="), std::string::npos) << row.name;
}

TEST(ConfigRun, HomeSelection) {
    // The variable is removed after temp_home is set up, so that the choice falls through to the
    // XDG directory.
    temp_home h;
    ::unsetenv("KORVANE_HOME");
    EXPECT_EQ(run_command(helper("")).code, 0);
    EXPECT_TRUE(std::filesystem::exists(h.xdg() + "/korvane/KORVANE.INI"));
    // A portable install: the executable's directory holds a KORVANE.INI.
    const std::string portable = h.dir() + "/portable";
    std::filesystem::create_directories(portable);
    // The program looks beside its own executable, so the helper itself has to be copied next to
    // the file.
    std::filesystem::copy_file(helper_path(), portable + "/ini_save_helper");
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before the helper starts.
    std::ofstream(portable + "/KORVANE.INI") << "[global]\nUseVariables=3\nSoundVolume=100\n";
    EXPECT_EQ(run_command("'" + portable + "/ini_save_helper' -sv 321").code, 0);
    // The value went from 100 to 321 in this file, so it was both chosen and saved to, although
    // the run before had left a file in the XDG directory.
    EXPECT_NE(read_file(portable + "/KORVANE.INI").find("SoundVolume=321"), std::string::npos);
}

TEST(ConfigRun, RoundTripIsIdempotentAndRewritesOnlyChanges) {
    temp_home h;
    ASSERT_EQ(run_command(helper("")).code, 0);  // seeds and saves
    const std::string first = sha256_of(h.ini());
    const std::string before = read_file(h.ini());
    ASSERT_EQ(run_command(helper("")).code, 0);
    // A start argument belongs to one run and must leave no trace in the saved file.
    ASSERT_EQ(run_command(helper("song.mp3")).code, 0);
    EXPECT_EQ(sha256_of(h.ini()), first);
    ASSERT_EQ(run_command(helper("-sv 80 -sr 250")).code, 0);
    const std::string after = read_file(h.ini());
    const auto a = split_lines(before), b = split_lines(after);
    // The comparison goes by index, which works only if the save neither added nor removed a line.
    ASSERT_EQ(a.size(), b.size());
    std::vector<std::string> changed;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) changed.push_back(b[i].substr(0, b[i].find(' ')));
    // Each changed line is cut at its first blank, leaving name and value. The order is that of
    // the file, not that of the options.
    EXPECT_EQ(changed, (std::vector<std::string>{"SoundVolume=80", "Surround=250"}));
}

TEST(ConfigRun, KillInsideSaveLeavesOldOrNewFile) {
    temp_home h;
    ASSERT_EQ(run_command(helper("")).code, 0);
    const std::string v100 = read_file(h.ini());
    ASSERT_EQ(run_command(helper("-sv 555")).code, 0);
    const std::string v555 = read_file(h.ini());
    // With equal files the check in the loop could not tell old from new and would pass without
    // proving anything.
    ASSERT_NE(v100, v555);
    ::setenv("KORVANE_TEST_SAVE_PAUSE_MS", "3", 1);
    int inside = 0, old_kept = 0;
    // Each round starts a save, waits for READY and kills the process 0 to 13.5 ms later, in steps
    // of 0.9 ms that repeat every 16 rounds. The pause set above stretches the save so that these
    // delays fall inside it.
    for (int i = 0; i < 200; ++i) {
        // Always ask for the other value, so that every run writes.
        const bool has_555 = read_file(h.ini()) == v555;
        int pipefd[2];
        ASSERT_EQ(::pipe(pipefd), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(pipefd[1], 1);
            ::close(pipefd[0]);
            // The value is chosen from the file as the last round left it, since a kill may have
            // kept the old one; plain alternation could ask for the value already there.
            const char* vol = has_555 ? "100" : "555";
            ::execl(helper_path().c_str(), "ini_save_helper", "-sv", vol,
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipefd[1]);
        char buf[16];
        const ssize_t n = ::read(pipefd[0], buf, sizeof buf);  // "READY": the save begins
        // The parent has closed its own write end, so a child that dies before printing gives 0
        // here instead of blocking the read forever.
        ASSERT_GT(n, 0);
        // Spread the kills over the save: before the temporary file, inside it, at the rename.
        const timespec ts{0, static_cast<long>((i % 16) * 900000L)};
        ::nanosleep(&ts, nullptr);
        ::kill(pid, SIGKILL);
        int st = 0;
        ::waitpid(pid, &st, 0);
        ::close(pipefd[0]);
        // Counts only runs that the signal ended. One that had already finished stays a zombie
        // until waitpid, so its number cannot have passed to another process when the kill is
        // sent.
        if (WIFSIGNALED(st)) ++inside;
        const std::string now = read_file(h.ini());
        // Whole contents are compared, so a cut or mixed file fails as well as a wrong volume.
        ASSERT_TRUE(now == v100 || now == v555) << "iteration " << i;
        if (now == (has_555 ? v555 : v100)) ++old_kept;
    }
    ::unsetenv("KORVANE_TEST_SAVE_PAUSE_MS");
    std::printf("kills before the save ended: %d of 200; old file kept: %d\n", inside, old_kept);
    // Sanity only: the kills must reach the save at all for the test to mean anything.
    EXPECT_GT(inside, 0);
}

}  // namespace
}  // namespace korvane
