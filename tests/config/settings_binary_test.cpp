// The settings as the user meets them: the player itself runs with a home of its own, on a
// terminal of its own (a tmux pane) where keys matter, and its KORVANE.INI is read back.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "display/tmux_pane.h"
#include "platform/file_lock.h"
#include "support/child.h"
#include "support/ini_edit.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::read_text_file;

// A home with the default KORVANE.INI, a song made by sox beside it.
class PlayerHome {
  public:
    PlayerHome() {
        char tmpl[] = "/tmp/korvane-settings-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        fs::create_directories(home());
        std::ofstream(ini(), std::ios::binary) << ini_default_text();
        auto c = test::Child::start({"/usr/bin/env", "--", "sox", "-n", "-r", "44100", "-c", "2",
                                     "-b", "16", song(), "synth", "2", "sine", "440"},
                                    {});
        const auto r = c.wait(std::chrono::seconds(60));
        made_song_ = r.exited && r.code == 0;
    }
    ~PlayerHome() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    PlayerHome(const PlayerHome&) = delete;
    PlayerHome& operator=(const PlayerHome&) = delete;

    const std::string& dir() const { return dir_; }
    std::string home() const { return dir_ + "/home"; }
    std::string ini() const { return home() + "/KORVANE.INI"; }
    std::string song() const { return dir_ + "/song.wav"; }
    bool made_song() const { return made_song_; }
    std::string text() const { return read_text_file(ini()); }
    void set(const std::string& key, const std::string& value) const {
        test::set_ini_key(ini(), key, value);
    }
    // Puts lines right after a section's header.
    void add_to_section(const std::string& header, const std::string& lines) const {
        std::string t = text();
        const auto at = t.find(header + "\n");
        ASSERT_NE(at, std::string::npos) << header;
        t.insert(at + header.size() + 1, lines);
        std::ofstream(ini(), std::ios::binary) << t;
    }
    std::vector<std::string> env() const {
        return {"KORVANE_HOME=" + home(), "XDG_CONFIG_HOME=" + dir_ + "/xdg"};
    }
    // One run without a screen that plays the song on the null output and quits at its end.
    test::ChildResult run(const std::vector<std::string>& options) const {
        std::vector<std::string> argv = {KORVANE_BINARY, "-f0", "-scs", "NUL", "-xel"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(song());
        auto c = test::Child::start(argv, env());
        return c.wait(std::chrono::seconds(60));
    }

  private:
    std::string dir_;
    bool made_song_ = false;
};

// The player on a terminal of its own; after its (short) song it waits for keys.
class PlayerPane {
  public:
    PlayerPane(const PlayerHome& h, const std::string& name, const std::vector<std::string>& opts)
        : h_(h), name_(name), pane_(std::make_unique<test::TmuxPane>(h.dir() + "/" + name)) {
        fs::create_directories(h.dir() + "/" + name);
        std::ofstream f(script());
        f << "KORVANE_HOME=" << h.home() << " XDG_CONFIG_HOME=" << h.dir() << "/xdg "
          << KORVANE_BINARY << " -scs NUL";
        for (const std::string& o : opts) f << " '" << o << "'";
        f << " '" << h.song() << "' 2>" << errors() << "\n"
          << "echo \"exit $?\" >" << done() << "\n"
          << "sleep 60\n";
    }
    bool start() { return pane_->start(script(), 80, 25); }
    // The screen is up: the settings have been read.
    bool wait_ready() const {
        return pane_->wait([](const std::vector<std::string>& l) {
            for (const std::string& s : l)
                if (s.find(test::kPanelTop) != std::string::npos) return true;
            return false;
        });
    }
    void keys(const std::string& k) const { pane_->send_keys(k); }
    bool wait_exit() const { return test::wait_for_text(done(), "exit ", 15000); }
    std::string errors_text() const { return read_text_file(errors()); }
    std::string screen() const { return pane_->capture(); }

  private:
    std::string script() const { return h_.dir() + "/" + name_ + "/pane.sh"; }
    std::string errors() const { return h_.dir() + "/" + name_ + "/stderr"; }
    std::string done() const { return h_.dir() + "/" + name_ + "/done"; }
    const PlayerHome& h_;
    std::string name_;
    std::unique_ptr<test::TmuxPane> pane_;
};

// ---- [keyboard] ----

struct BadKeyCase {
    const char* lines;    // put at the start of [keyboard]
    const char* warning;  // the one line of standard error ("" none)
};

class KeyboardValues : public ::testing::TestWithParam<BadKeyCase> {};

TEST_P(KeyboardValues, ACodeThatDoesNotReadKeepsTheDefaultKeyAndIsTold) {
    const BadKeyCase c = GetParam();
    PlayerHome h;
    ASSERT_TRUE(h.made_song());
    h.add_to_section("[keyboard]", c.lines);
    PlayerPane p(h, "pane", {});
    if (!p.start()) GTEST_SKIP() << "tmux cannot start here";
    ASSERT_TRUE(p.wait_ready()) << p.screen();
    p.keys("Escape");  // KeyExit1's built-in key
    ASSERT_TRUE(p.wait_exit()) << p.screen();
    std::string err = p.errors_text();
    if (*c.warning) {
        EXPECT_EQ(err.rfind(c.warning, 0), 0u) << err;
        // One line, however many lines are wrong.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
        EXPECT_EQ(err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, KeyboardValues,
    ::testing::Values(BadKeyCase{"KeyExit1=ZZZZ\n",
                                 "Warning: korvane.ini [keyboard]: KeyExit1=ZZZZ "},
                      BadKeyCase{"KeyExit1=\n", "Warning: korvane.ini [keyboard]: KeyExit1= "},
                      BadKeyCase{"KeyExit1=1BZZ ; half a code\n",
                                 "Warning: korvane.ini [keyboard]: KeyExit1=1BZZ "},
                      BadKeyCase{"KeyExit1=1011B\nKeyStop1=s\n",
                                 "Warning: korvane.ini [keyboard]: KeyExit1=1011B "},
                      // Codes that do read give no word.
                      BadKeyCase{"KeyExit1 = 0x011b  ; spaced\nKeyExit2=#2E03\n", ""}));

// ---- the command line ----

struct OptionCase {
    std::vector<std::string> options;
    const char* errors;  // standard error, whole
    const char* saved;   // a line the file holds after the run
};

class UnknownOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(UnknownOptions, AreIgnoredAndNamedOnStandardError) {
    const OptionCase c = GetParam();
    PlayerHome h;
    ASSERT_TRUE(h.made_song());
    std::vector<std::string> argv = {"/bin/sh",
                                     "-c",
                                     "exec \"$@\" 2>\"$0\"",
                                     h.dir() + "/stderr",
                                     KORVANE_BINARY,
                                     "-f0",
                                     "-scs",
                                     "NUL",
                                     "-xel"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(h.song());
    auto child = test::Child::start(argv, h.env());
    const auto r = child.wait(std::chrono::seconds(60));
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.code, 116) << r.output;  // the song played to its end
    EXPECT_EQ(read_text_file(h.dir() + "/stderr"), c.errors);
    EXPECT_NE(h.text().find(c.saved), std::string::npos) << c.saved;
}

INSTANTIATE_TEST_SUITE_P(
    Options, UnknownOptions,
    ::testing::Values(OptionCase{{"-sv", "80", "-zz"},
                                 "Warning: unknown option ignored: -zz\n",
                                 "\nSoundVolume=80 "},
                      // Case is ignored for known ones; an unknown one takes no argument.
                      OptionCase{{"-qq", "-SV", "90", "-volume", "7"},
                                 "Warning: unknown options ignored: -qq -volume\n",
                                 "\nSoundVolume=90 "},
                      OptionCase{{"-sv", "70", "-prn"}, "", "\nPlayRandom=1 "}));

// ---- long lines ----

struct LongLineCase {
    const char* name;
    const char* start;   // the line's key and what follows it
    std::size_t length;  // of the whole line, over the reader's 1023 characters a line
    bool crlf;           // the file's line ends
};

class LongLines : public ::testing::TestWithParam<LongLineCase> {};

TEST_P(LongLines, AreKeptWholeAndAddedLinesFollowThem) {
    const LongLineCase c = GetParam();
    PlayerHome h;
    ASSERT_TRUE(h.made_song());
    // The user's own long line is the last key line of [global], and the file lacks a saved
    // key, so that the save adds it after that line.
    std::string t = h.text();
    const auto vol = t.find("\nSoundVolume=");
    ASSERT_NE(vol, std::string::npos);
    t.erase(vol + 1, t.find('\n', vol + 1) - vol);
    std::string long_line = c.start;
    for (std::size_t i = 0; long_line.size() < c.length; ++i) long_line += char('a' + i % 26);
    const auto kb = t.find("\n[keyboard]");
    t.insert(kb, "\n" + long_line);
    const std::string eol = c.crlf ? "\r\n" : "\n";
    if (c.crlf) {
        std::string crlf;
        for (char ch : t) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        t = crlf;
    }
    std::ofstream(h.ini(), std::ios::binary) << t;
    for (const char* volume : {"80", "81"}) {
        const auto r = h.run({"-sv", volume});
        ASSERT_TRUE(r.exited) << r.output;
        const std::string saved = h.text();
        EXPECT_NE(saved.find(eol + long_line + eol), std::string::npos) << c.name;
        // Added once, on a line of its own, and found again by the next run.
        const std::string added = eol + "SoundVolume  =" + volume + " ";
        EXPECT_NE(saved.find(added), std::string::npos) << c.name << "\n" << saved;
        EXPECT_EQ(saved.find("SoundVolume  ="), saved.rfind("SoundVolume  =")) << c.name;
        // Nothing else changed: the file is the original with the one line.
        std::string without = saved;
        const auto at = without.find(added);
        if (at != std::string::npos) without.erase(at, without.find(eol, at + 1) - at);
        EXPECT_EQ(without, t) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, LongLines,
                         ::testing::Values(LongLineCase{"just_over", "MyNotes=", 1024, false},
                                           LongLineCase{"three_pieces", "MyNotes=", 3000, false},
                                           LongLineCase{"crlf", "MyNotes=", 1500, true},
                                           // The saved key's own line: it is not rewritten,
                                           // the value gets a line of its own.
                                           LongLineCase{"saved_key", "SoundVolume=50 ;", 2000,
                                                        false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- temporary files of saves ----

// The id of a process that has ended.
long ended_pid() {
    auto c = test::Child::start({"/bin/true"}, {});
    const long pid = c.pid();
    c.wait(std::chrono::seconds(10));
    return pid;
}

std::vector<std::string> home_files(const PlayerHome& h) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(h.home())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

struct TempCase {
    const char* name;  // %d: the process id
    bool live;         // of a running process (this test), else of one that has ended
    bool removed;
};

class SaveTemps : public ::testing::TestWithParam<TempCase> {};

TEST_P(SaveTemps, ASaveRemovesThoseOfItsTargetWhoseWriterIsGone) {
    const TempCase c = GetParam();
    PlayerHome h;
    ASSERT_TRUE(h.made_song());
    char name[128];
    std::snprintf(name, sizeof name, c.name, c.live ? static_cast<long>(::getpid()) : ended_pid());
    std::ofstream(h.home() + "/" + name) << "half a save";
    // A run that writes both the settings and the exit list into the home.
    const auto r = h.run({"-@s", "-sv", "77"});
    ASSERT_TRUE(r.exited) << r.output;
    ASSERT_TRUE(fs::exists(h.home() + "/KORVANE.M3U"));
    EXPECT_NE(h.text().find("\nSoundVolume=77 "), std::string::npos);
    EXPECT_EQ(fs::exists(h.home() + "/" + name), !c.removed) << name;
    // The saves' own temporary files are gone too.
    std::vector<std::string> expect = {"KORVANE.INI", "KORVANE.M3U"};
    if (!c.removed) expect.push_back(name);
    std::sort(expect.begin(), expect.end());
    std::vector<std::string> files = home_files(h);
    files.erase(std::remove(files.begin(), files.end(), "KORVANE.LCK"), files.end());
    EXPECT_EQ(files, expect);
}

INSTANTIATE_TEST_SUITE_P(
    Temps, SaveTemps,
    ::testing::Values(TempCase{".KORVANE.INI.%ld.Ab12Cd", false, true},
                      TempCase{".KORVANE.INI.%ld.Ab12Cd", true, false},
                      TempCase{"KORVANE.M3U.%ld.0123456789ab.tmp", false, true},
                      TempCase{"KORVANE.M3U.%ld.0123456789ab.tmp", true, false},
                      // Another file's, or not one of the program's names.
                      TempCase{".KORVTABS.INI.%ld.Ab12Cd", false, false},
                      TempCase{"KORVANE.M3U.%ld.tmp", false, false}));

TEST(SaveTemps, AKillInsideTheSaveLeavesANamedFileThatTheNextSaveRemoves) {
    PlayerHome h;
    ASSERT_TRUE(h.made_song());
    auto env = h.env();
    // In the middle of the temporary file, long enough for a busy machine to see it there.
    env.push_back("KORVANE_TEST_SAVE_PAUSE_MS=10000");
    std::vector<std::string> argv = {KORVANE_BINARY, "-f0", "-scs", "NUL",
                                     "-xel",         "-sv", "66",   h.song()};
    auto c = test::Child::start(argv, env);
    const pid_t pid = c.pid();
    std::string temp;
    ASSERT_TRUE(test::eventually(
        [&] {
            for (const std::string& f : home_files(h))
                if (f.starts_with(".KORVANE.INI.")) temp = f;
            return !temp.empty();
        },
        20000));
    ::kill(pid, SIGKILL);
    const auto killed = c.wait(std::chrono::seconds(10));
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(temp.rfind(".KORVANE.INI." + std::to_string(pid) + ".", 0), 0u) << temp;
    ASSERT_TRUE(fs::exists(h.home() + "/" + temp));
    EXPECT_NE(h.text().find("\nSoundVolume=100 "), std::string::npos);  // the old file
    const auto r = h.run({"-sv", "67"});
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_NE(h.text().find("\nSoundVolume=67 "), std::string::npos);
    EXPECT_FALSE(fs::exists(h.home() + "/" + temp));
}

// ---- two instances, one home ----

struct SharedHomeCase {
    const char* name;
    bool same_moment;  // both quit at once, else one after the other
};

class SharedHome : public ::testing::TestWithParam<SharedHomeCase> {};

TEST_P(SharedHome, EachInstanceSavesOnlyWhatItsUserChanged) {
    const SharedHomeCase c = GetParam();
    PlayerHome h;
    ASSERT_TRUE(h.made_song());
    PlayerPane a(h, "a", {});
    PlayerPane b(h, "b", {});
    if (!a.start() || !b.start()) GTEST_SKIP() << "tmux cannot start here";
    // Both have read the file before either saves.
    ASSERT_TRUE(a.wait_ready()) << a.screen();
    ASSERT_TRUE(b.wait_ready()) << b.screen();
    a.keys(".");  // volume up
    a.keys(".");
    b.keys("n");  // random order on
    a.keys("Escape");
    if (c.same_moment) {
        b.keys("Escape");
        ASSERT_TRUE(a.wait_exit()) << a.screen();
    } else {
        ASSERT_TRUE(a.wait_exit()) << a.screen();
        b.keys("Escape");
    }
    ASSERT_TRUE(b.wait_exit()) << b.screen();
    const std::string saved = h.text();
    EXPECT_EQ(saved.find("\nSoundVolume=100 "), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nSoundVolume=1"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nPlayRandom=1 "), std::string::npos) << saved;
    // Nothing else was written: the file is the default one but for the two values.
    std::string expect(ini_default_text());
    for (const char* key : {"SoundVolume", "PlayRandom"}) {
        const auto at = saved.find(std::string("\n") + key + "=");
        const auto end = saved.find(' ', at);
        const auto from = expect.find(std::string("\n") + key + "=");
        expect.replace(from, expect.find(' ', from) - from, saved.substr(at, end - at));
    }
    EXPECT_EQ(saved, expect);
    EXPECT_EQ(a.errors_text() + b.errors_text(), "");
}

INSTANTIATE_TEST_SUITE_P(Quits, SharedHome,
                         ::testing::Values(SharedHomeCase{"one_after_the_other", false},
                                           SharedHomeCase{"at_the_same_moment", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the user wrote stays, unless the user changed it in this run: values the program
// changed by itself, or never read, are not written back.
struct KeptCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> keys;  // set in the file first
    const char* insert_before;  // "UseVariables=2" goes before this key's line ("" none)
    std::vector<std::string> options;
    std::vector<std::string> expect;  // lines of the file after each run
};

class KeptValues : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptValues, AreNotWrittenBack) {
    const KeptCase c = GetParam();
    PlayerHome h;
    ASSERT_TRUE(h.made_song());
    for (const auto& [k, v] : c.keys) h.set(k, v);
    if (*c.insert_before) {
        std::string t = h.text();
        const auto at = t.find(std::string("\n") + c.insert_before + "=");
        ASSERT_NE(at, std::string::npos);
        t.insert(at + 1, "UseVariables=2\n");
        std::ofstream(h.ini(), std::ios::binary) << t;
    }
    const std::string before = h.text();
    for (int run = 0; run < 2; ++run) {
        const auto r = h.run(c.options);
        ASSERT_TRUE(r.exited) << r.output;
        const std::string saved = h.text();
        for (const std::string& line : c.expect)
            EXPECT_NE(saved.find("\n" + line), std::string::npos)
                << c.name << ", run " << run << ": " << line << "\n"
                << saved;
        if (c.options.empty()) {
            EXPECT_EQ(saved, before) << c.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, KeptValues,
    ::testing::Values(
        // UseVariables=2 stops the reading: the lines below it were never read.
        KeptCase{"use_variables_first",
                 {{"UseVariables", "2"}, {"PlayReplay", "2"}, {"SoundVolume", "55"}},
                 "",
                 {},
                 {"PlayReplay=2 ", "SoundVolume=55 ", "UseVariables=2 "}},
        // The lines above the stop are read and saved as usual.
        KeptCase{"use_variables_in_the_middle",
                 {{"PlayReplay", "2"}, {"Balance", "-7"}},
                 "PlayReplay",
                 {"-prn"},
                 {"PlayRandom=1 ", "UseVariables=2\nPlayReplay=2 ", "Balance=-7 "}},
        // The layout's desktop mode is taken for a 0, and the file keeps the 0.
        KeptCase{"desktop_mode", {{"Desktopmode", "0"}}, "", {}, {"Desktopmode=0 "}},
        // Only the low two bits count; the file keeps what the user wrote.
        KeptCase{"time_mode", {{"TimeMode", "7"}}, "", {}, {"TimeMode=7 "}},
        KeptCase{"with_a_change",
                 {{"Desktopmode", "0"}, {"TimeMode", "6"}},
                 "",
                 {"-sv", "90"},
                 {"Desktopmode=0 ", "TimeMode=6 ", "SoundVolume=90 "}}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether the process waits for a flock (the kernel lists the waiter with "->").
bool waits_for_flock(pid_t pid) {
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);)
        if (line.find("-> FLOCK") != std::string::npos &&
            line.find(" " + std::to_string(pid) + " ") != std::string::npos)
            return true;
    return false;
}

TEST(SharedHomeLock, ASaveWaitsForTheLockAndWritesIntoTheFileAsItIsThen) {
    PlayerHome h;
    ASSERT_TRUE(h.made_song());
    // Another instance is saving: it holds the home's lock.
    auto other = std::make_unique<platform::FileLock>(h.home() + "/KORVANE.LCK");
    ASSERT_TRUE(other->held());
    std::vector<std::string> argv = {KORVANE_BINARY, "-f0", "-scs", "NUL",
                                     "-xel",         "-sv", "80",   h.song()};
    auto c = test::Child::start(argv, h.env());
    const pid_t pid = c.pid();
    ASSERT_TRUE(test::eventually([&] { return waits_for_flock(pid); }, 20000));
    // What the other instance writes meanwhile.
    h.set("PlayReplay", "2");
    other.reset();
    const auto r = c.wait(std::chrono::seconds(30));
    ASSERT_TRUE(r.exited) << r.output;
    const std::string saved = h.text();
    EXPECT_NE(saved.find("\nSoundVolume=80 "), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nPlayReplay=2 "), std::string::npos) << saved;
}

}  // namespace
}  // namespace korvane
