// The reader and the writer of the configuration file, on text in memory and through the
// program's own load and save.
#include "config/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "config/config.h"
#include "config/device_sections.h"
#include "config/key_table.h"
#include "config_test_util.h"
#include "core/layer_hooks.h"
#include "core/main_state.h"

namespace korvane {
namespace {

using test::read_file;
using test::temp_home;

// Runs start-up as the program does, then a normal exit.
struct run {
    // start() passes on a lambda that captures this object and the address of seek_frames, so a
    // run must stay where it is, neither copied nor moved, from start() to stop().
    crossfade_settings cf;
    std::int32_t seek_frames = 0;
    // Callers give only the options; the program name goes in front because argv[0] is not an
    // option. The file is loaded before the command line is parsed, so an option such as -sv 80
    // wins over the value in the file.
    int start(std::vector<const char*> args = {}) {
        args.insert(args.begin(), "korvane");
        config_core core;
        core.take_crossfade = [this] { crossfade_take_settings(cf); };
        core.seek_frames = &seek_frames;
        config_init(static_cast<int>(args.size()), args.data(), core);
        ini_load();
        cmdline_parse();
        return config_check(core);
    }
    // The save happens in config_exit(), so a test has to call this before it reads the file back.
    void stop() { config_exit(0); }
};

// A [global] section that asks for the write-back.
std::string saving_text(const std::string& body) {
    // NarrowFieldsAndPaddedFields skips exactly these two lines by their length, so a change to
    // this prefix must be made there as well.
    std::string t = "[global]\nUseVariables=3\n";
    t += body;
    return t;
}

std::string global_text(const std::string& body) {
    // Has no UseVariables line, which lets a test choose the value and the place of its own.
    std::string t = "[global]\n";
    t += body;
    return t;
}

TEST(IniParse, SplitsKeyValueCommentAndKeepsWidths) {
    ini_document doc;
    ini_parse(doc, "[global]\n  SoundVolume =  80   ; loud\r\n;only comment\n\nNoEquals\n");
    // The newline after NoEquals ends the fifth line and does not open a sixth, empty one.
    ASSERT_EQ(doc.lines.size(), 5u);
    const ini_line& l = doc.lines[1];
    EXPECT_TRUE(l.has_key);
    EXPECT_EQ(l.key, "SoundVolume");
    // The width counts everything before the equals sign: two blanks, eleven letters and one blank
    // make 14. The value field is counted the same way, up to the semicolon: 2 + 2 + 3 = 7.
    EXPECT_EQ(l.key_width, 14);
    EXPECT_EQ(l.value, "  80   ");
    EXPECT_EQ(l.value_width, 7);
    // A line with a key drops the semicolon from its comment, while a line that is only a comment
    // keeps it, as the check on the next line but one shows.
    EXPECT_EQ(l.comment, " loud");
    EXPECT_FALSE(doc.lines[2].has_key);
    EXPECT_EQ(doc.lines[2].comment, ";only comment");
    EXPECT_FALSE(doc.lines[4].has_key);
    // Index 0 is the header, so the section starts at 1; its count of 4 takes in the comment, the
    // blank line and the line without an equals sign.
    EXPECT_EQ(doc.sections[SEC_GLOBAL].first, 1);
    EXPECT_EQ(doc.sections[SEC_GLOBAL].count, 4);
}

TEST(IniParse, HeadersCompareCaseSensitivelyAndEndSections) {
    ini_document doc;
    ini_parse(doc,
              "[global]\na=1\n[Keyboard]\nKeyExit1=1\n[mouse]\nEnableMouse=0\n[GLOBAL]\nb=2\n");
    EXPECT_EQ(doc.sections[SEC_GLOBAL].count, 3);  // the typo header is a line of [global]
    // A header always stands before a section's first line, so a real section starts at 1 or later
    // and 0 can mean that it was not found.
    EXPECT_EQ(doc.sections[SEC_KEYBOARD].first, 0);
    EXPECT_EQ(doc.sections[SEC_MOUSE].first, 5);
    EXPECT_EQ(doc.sections[SEC_MOUSE].count, 3);
}

TEST(IniParse, LimitsOfTheReader) {
    {
        // The header and 800 keys make 801 lines. The reader stops after 768, with k766 as the
        // last key, and parsed_end marks where the unread rest of the text begins.
        std::string text = "[global]\n";
        for (int i = 0; i < 800; ++i) {
            text += 'k';
            text += std::to_string(i);
            text += "=1\n";
        }
        ini_document doc;
        ini_parse(doc, text);
        EXPECT_EQ(doc.lines.size(), 768u);
        EXPECT_LT(doc.parsed_end, doc.text.size());
    }
    {
        ini_document doc;
        std::string t = "[global]\nx=";
        t.append(2500, 'a');
        t += "\ny=2\n";
        ini_parse(doc, t);
        // The pieces are 1023 + 1023 + 456 characters, so with the header before them y=2 lands at
        // index 4. The first piece is not marked as owned, while the ordinary line after the
        // pieces is.
        ASSERT_EQ(doc.lines.size(), 5u);  // 2502 characters read as three lines
        EXPECT_FALSE(doc.lines[1].owned);
        EXPECT_EQ(doc.lines[1].end - doc.lines[1].begin, 1023u);
        EXPECT_TRUE(doc.lines[4].owned);
        EXPECT_EQ(doc.lines[4].key, "y");
    }
    {
        ini_document doc;
        // One byte over the limit refuses the whole text instead of cutting it.
        ini_parse(doc, std::string(INI_MAX_BYTES + 1, '\n'));
        EXPECT_FALSE(doc.has_text);
        EXPECT_TRUE(doc.lines.empty());
    }
}

TEST(IniGlobal, ValuesByKind) {
    temp_home h;
    std::string body =
        "soundvolume=  +250xyz\nBalance=-12\nSeekFrames=99999999999999999999\nSpeed=\n"
        "PlayHSstart=2:00  \nPlayHScount= 9:99\nSoundcardName= OSS\nAudioLanguage=";
    // 45 characters more than the 255 that are kept.
    body.append(300, 'l');
    body += "\nPreferAudios=FLAC ; codecs\nUnknownKey=5\n";
    h.write_ini(global_text(body));
    run r;
    r.start();
    // The key matches in lower case, the blanks and the plus sign are passed over, and the number
    // ends at the x.
    EXPECT_EQ(get(cfg::SoundVolume), 250);
    EXPECT_EQ(get(cfg::Balance), -12);
    EXPECT_EQ(get(cfg::SeekFrames), 2147483647);  // saturates instead of wrapping
    EXPECT_EQ(get(cfg::Speed), 0);                // no digits is 0
    EXPECT_EQ(cfg::PlayHSstart, "2:00");
    EXPECT_EQ(cfg::PlayHScount, "0:10");  // begins with a blank: default kept
    EXPECT_EQ(cfg::SoundcardName, "AUTO");
    EXPECT_EQ(cfg::AudioLanguage.size(), 255u);
    EXPECT_EQ(cfg::PreferAudios, "FLAC");
    r.stop();
}

TEST(IniGlobal, UseVariablesZeroFirstKeepsDefaultsAndDisablesSaving) {
    temp_home h;
    // The order of the lines matters: the 50 stands below UseVariables=0 and so never replaces the
    // default of 100.
    const std::string text = global_text("UseVariables=0\nSoundVolume=50\n\n");
    h.write_ini(text);
    run r;
    r.start();
    EXPECT_EQ(get(cfg::SoundVolume), 100);
    put(cfg::SoundVolume, 70);
    r.stop();
    EXPECT_EQ(read_file(h.ini()), text);
}

TEST(IniSections, DeviceReaders) {
    temp_home h;
    std::string text =
        "[keyboard]\nkeyplaypause3 = 0x3b00\nKeyExit1=#1c0d\nE=1234\n[keygroups]\n3b00=";
    // Twenty members are offered and fifteen are kept. The decimal text is read as hexadecimal, so
    // the fifteenth, "1015", becomes 0x1015.
    for (int i = 1; i <= 20; ++i) {
        if (i > 1) text += ',';
        text += std::to_string(1000 + i);
    }
    text += "\n0=1,2\n";
    h.write_ini(
        text +
        "[fastlists]\nFastList7=3b00,\"/music/a b.m3u\" more\nfastlist2=3c00\nother=3d00,x\n"
        "[mouse]\nEnableMouse=0\nMouseFuncWheelUp=4800\n"
        "[joystick]\nJoy1Port=1\nJoy1FuncLeft=4b00\nJoyAxisDelay=7\nJoySensitivity=3\n"
        "[serialport]\nSerialEnable=1\nHandlerCfg=COM1,IRMAN\nSerialFunc=12,3B00\n");
    run r;
    r.start();
    EXPECT_EQ(key_code_of("KeyPlayPause3"), 0x3B00);
    EXPECT_EQ(key_code_of("KeyExit1"), 0x1C0D);
    EXPECT_EQ(key_code_of("KeyExit2"), 0x2E03);  // untouched rows keep their codes
    // The line E=1234 above uses the name that the table's unused rows share; matching it by name
    // would give one of them a code.
    for (const key_function& f : key_table())
        if (f.name == "E") {
            EXPECT_EQ(f.code, KEY_NONE);
        }
    const device_config& d = devices();
    // The line for key 0 makes no group.
    ASSERT_EQ(d.key_groups.size(), 1u);
    EXPECT_EQ(d.key_groups[0].key, 0x3B00);
    ASSERT_EQ(d.key_groups[0].members.size(), 15u);
    EXPECT_EQ(d.key_groups[0].members[14], 0x1015);
    // Only FastList7 counts: fastlist2 has no path, and other is not a fast list key. The quotes
    // let the path hold a blank, and what follows the closing quote is dropped.
    ASSERT_EQ(d.fastlists.size(), 1u);
    EXPECT_EQ(d.fastlists[0].key, 0x3B00);
    EXPECT_EQ(d.fastlists[0].path, "/music/a b.m3u");
    EXPECT_EQ(d.mouse.enable, 0);
    EXPECT_EQ(d.mouse.wheel_up, 0x4800u);
    EXPECT_EQ(d.joystick.joy[0].port, 1u);
    EXPECT_EQ(d.joystick.joy[0].left, 0x4B00u);
    EXPECT_EQ(d.joystick.axis_delay, 7);
    EXPECT_EQ(d.joystick.sensitivity, 3);
    EXPECT_EQ(d.serial.enable, 1);
    // HandlerCfg and SerialFunc are kept as lines in file order; SerialEnable goes to its own
    // field.
    ASSERT_EQ(d.serial.lines.size(), 2u);
    EXPECT_EQ(d.serial.lines[1].second, "12,3B00");
    r.stop();
}

TEST(IniSave, RewritesOnlyTheSavedValues) {
    // Comments, unknown sections, mixed line ends, a typo header, a blank line, a user's own
    // header, an unknown key, an over-long line and lines past the reader's limit.
    std::string text =
        "; my settings\r\n[global]\r\nUseVariables=3\r\nSoundVolume=80 ; loud\r\nBalance = 5   "
        ";x\nUnknownKey = abc ;keep\n\n"
        "[mine]\n  Displaymode=126\nLong=";
    text.append(1500, 'z');
    text += "\n[Keyboard]\nKeyExit1=011B\nSeekFrames=77 ;not saved\n[other]\nSoundVolume=1\n";
    // Sixteen lines as the reader counts them, with Long= cut in two, come before these 760, so
    // the limit of 768 falls inside the filler and [mouse] is never read.
    for (int i = 0; i < 760; ++i) {
        text += "; filler ";
        text += std::to_string(i);
        text += '\n';
    }
    text += "[mouse]\nEnableMouse=1\n";
    temp_home h;
    h.write_ini(text);
    {
        run r;
        r.start();
        EXPECT_EQ(get(cfg::SoundVolume), 1);  // [other] is part of [global] (unknown header)
        // As the user's keys change them: only such values are written back.
        put(cfg::SoundVolume, 100);
        put(cfg::Balance, -3);
        // No line of the file holds this key, so the save has to add one.
        put(cfg::PlayRandom, 0);
        // ini_user_changed() is no mere query: it marks the key for saving. put() alone does not,
        // as the last test of this file shows.
        for (const char* key : {"SoundVolume", "Balance", "PlayRandom"})
            ASSERT_TRUE(ini_user_changed(key));
        r.stop();
    }
    const std::string saved = read_file(h.ini());
    std::string expect = text;
    // Changes the first match only, so the order of the calls counts. A failed ASSERT_NE leaves
    // just the lambda, not the test.
    auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t at = expect.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expect.replace(at, from.size(), to);
    };
    // The value field "80 " is three characters wide, so 100 fills it and the semicolon follows at
    // once.
    replace("SoundVolume=80 ; loud", "SoundVolume=100; loud");  // wider: widens, not "10"
    replace("Balance = 5   ;x", "Balance =-3   ;x");  // the value field is rewritten whole
    replace("SoundVolume=1\n", "SoundVolume=100\n");
    // Both texts are equal: this only makes sure that the line is there, and the comparison of the
    // head below proves it untouched.
    replace("  Displaymode=126\n", "  Displaymode=126\n");
    // A changed row that no line holds is added at the end of the section, with the file's
    // first line end... which is CRLF here. Unchanged ones are not added.
    ASSERT_NE(
        saved.find("PlayRandom   =0         ; added by program (you use an older ini file)\r\n"),
        std::string::npos);
    EXPECT_EQ(saved.find("Speed        ="), std::string::npos);
    const std::size_t added = saved.find("PlayRandom   =");
    const std::string head = saved.substr(0, added);
    EXPECT_EQ(head, expect.substr(0, head.size()));
    const std::size_t tail_at = expect.find("; filler 0\n");
    // The rest must be found in one piece, so the added line may not fall among the filler lines,
    // nor between them and [mouse].
    EXPECT_NE(saved.find(expect.substr(tail_at)), std::string::npos);  // everything after is kept
    // A second run that changes nothing leaves the file as it is.
    {
        run r;
        r.start();
        r.stop();
    }
    EXPECT_EQ(read_file(h.ini()), saved);
}

TEST(IniSave, KeepsLfFilesAndIsIdempotentFromTheFirstSave) {
    temp_home h;
    h.write_ini(saving_text("SoundVolume=100\nDisplaymode=126\n"));
    {
        run r;
        r.start();
        r.stop();
    }
    const std::string first = read_file(h.ini());
    EXPECT_EQ(first.find('\r'), std::string::npos);
    for (int i = 0; i < 2; ++i) {
        run r;
        r.start();
        r.stop();
        // Compared with the result of the first save, not with the text written above.
        EXPECT_EQ(read_file(h.ini()), first);
    }
}

TEST(IniSave, UseVariablesTwoAddsMissingKeysOnce) {
    temp_home h;
    h.write_ini(global_text("UseVariables=2\nSoundVolume=50\n"));
    for (int i = 0; i < 3; ++i) {
        run r;
        r.start();
        EXPECT_EQ(get(cfg::SoundVolume), 100);
        // Marked in each run without a change of value. From the second run on, the added line
        // stands below UseVariables=2 and is not read, yet the save must find it or it would add
        // another.
        ASSERT_TRUE(ini_user_changed("PlayRandom"));
        r.stop();
    }
    const std::string saved = read_file(h.ini());
    std::size_t n = 0;
    for (std::size_t at = saved.find("PlayRandom"); at != std::string::npos;
         at = saved.find("PlayRandom", at + 1))
        ++n;
    EXPECT_EQ(n, 1u);
    // Added lines pad the key to 13 characters, so two blanks after SoundVolume would betray an
    // added line.
    EXPECT_EQ(saved.find("SoundVolume  "), std::string::npos);  // the user's line is reused
    // ...and keeps its value: it was never read, so the default must not replace it.
    EXPECT_NE(saved.find("SoundVolume=50\n"), std::string::npos);
}

TEST(IniSave, NarrowFieldsAndPaddedFields) {
    struct row {
        std::string line, set_key;
        int value;
        std::string expect;
    };
    // A shorter value is padded to the old width: "126" and six blanks are nine characters, so 62
    // gets seven blanks. A longer one widens the field, even from nothing.
    const row rows[] = {
        {"Displaymode=126      ;c", "Displaymode", 62, "Displaymode=62       ;c"},
        {"Displaymode=12", "Displaymode", 126, "Displaymode=126"},
        {"SoundVolume=", "SoundVolume", 80, "SoundVolume=80"},
        {"Balance=0", "Balance", -99, "Balance=-99"},
        {"TimeMode=3  ", "TimeMode", 1, "TimeMode=1  "},
    };
    for (const row& c : rows) {
        temp_home h;
        h.write_ini(saving_text(c.line + "\n"));
        run r;
        r.start();
        // The row points at the live setting, so a name from the table above can drive put(); it
        // has to name an integer setting.
        put(*const_cast<setting_int*>(ini_global_row(c.set_key)->number), c.value);
        ASSERT_TRUE(ini_user_changed(c.set_key));
        r.stop();
        const std::string saved = read_file(h.ini());
        const std::size_t from = std::string("[global]\nUseVariables=3\n").size();
        // The newline is part of the comparison. Were it missing, npos + 1 would wrap to 0 and the
        // length to a huge number, so the whole rest of the file would be compared.
        EXPECT_EQ(saved.substr(from, saved.find('\n', from) + 1 - from), c.expect + "\n") << c.line;
    }
}

TEST(IniSave, KeepsModeAndFollowsSymlink) {
    temp_home h;
    h.make_home();
    const std::string real = h.dir() + "/real.ini";
    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // its mode is changed.
    std::ofstream(real) << saving_text("SoundVolume=100\n");
    ::chmod(real.c_str(), 0640);
    std::filesystem::create_symlink(real, h.ini());
    run r;
    r.start();
    put(cfg::SoundVolume, 300);
    ASSERT_TRUE(ini_user_changed("SoundVolume"));
    r.stop();
    // Renaming a new file over the link's own name would have left a regular file here.
    EXPECT_TRUE(std::filesystem::is_symlink(h.ini()));
    EXPECT_NE(read_file(real).find("SoundVolume=300"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // No temporary file is left behind; the saves' lock file stays.
    std::vector<std::string> files;
    for (auto& e : std::filesystem::directory_iterator(h.home()))
        files.push_back(e.path().filename());
    // A directory iterator gives its entries in no fixed order.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"KORVANE.INI", "KORVANE.LCK"}));
}

TEST(IniSave, NoFileNoWriteAndTestModeLeavesFileAlone) {
    {
        temp_home h;
        run r;
        r.start();
        r.stop();
        EXPECT_FALSE(std::filesystem::exists(h.ini()));
    }
    for (const char* opt : {"-t", "-o"}) {
        temp_home h;
        const std::string text = saving_text("SoundVolume=100\n");
        h.write_ini(text);
        run r;
        // Each run also sets a volume that differs from the file's, so a save would show.
        r.start({opt, "-sv", "80"});
        r.stop();
        EXPECT_EQ(read_file(h.ini()), text) << opt;
    }
}

TEST(IniUserChanges, AnActionMarksWhatItChangedButNotWhatTheProgramDidMeanwhile) {
    temp_home h;
    h.write_ini(saving_text("SoundVolume=100\nPlayRandom=2\n"));
    run r;
    r.start({"-sr", "150"});
    // An option on the command line counts as a change by the user.
    EXPECT_EQ(ini_user_changed_keys(), (std::vector<std::string>{"Surround"}));
    const ini_user_snapshot before = ini_user_action_begin();
    put_by_program(cfg::PlayRandom, 0);  // a one-time shuffle while the key runs
    put(cfg::SoundVolume, 120);
    set_bits(cfg::PlayControl, PC_PLAYING);  // the player's own bit
    ini_user_action_end(before);
    // The list is not in the order of the marking: SoundVolume was changed after Surround and
    // still comes first.
    EXPECT_EQ(ini_user_changed_keys(), (std::vector<std::string>{"SoundVolume", "Surround"}));
    // A value the user sets and the program changes later is saved as the user left it.
    const ini_user_snapshot again = ini_user_action_begin();
    put(cfg::SoundVolume, 130);
    ini_user_action_end(again);
    // Outside a begin and end pair, so the 130 recorded by the last end is what gets saved.
    put(cfg::SoundVolume, 20);
    r.stop();
    const std::string saved = read_file(h.ini());
    // PlayRandom keeps its 2 although the running value is 0. The added value is padded to ten
    // characters: 150 and seven blanks.
    EXPECT_EQ(saved, saving_text("SoundVolume=130\nPlayRandom=2\n") + "Surround     =150       " +
                         std::string(INI_ADDED_COMMENT) + "\n");
}

}  // namespace
}  // namespace korvane
