// The key table, the joystick (through the Linux joystick API's event records) and the
// read-only rules of the configuration file.
#include <gtest/gtest.h>
#include <linux/joystick.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config/config.h"
#include "config/device_sections.h"
#include "config/joystick.h"
#include "config/key_table.h"
#include "config_test_util.h"

namespace korvane {
namespace {

using test::read_file;
using test::temp_home;

TEST(KeyTable, RowsAndCodes) {
    key_table_reset();
    const auto t = key_table_defaults();
    ASSERT_EQ(t.size(), 245u);
    EXPECT_EQ(t[0].name, "KeyRewind1");
    EXPECT_EQ(t[0].code, 0x4B00);
    EXPECT_EQ(t[12].name, "KeyStepBegin");
    for (int i = 13; i < 20; ++i) EXPECT_EQ(t[static_cast<std::size_t>(i)].name, "E");
    EXPECT_EQ(t[244].name, "KeyLCDpage3");
    EXPECT_EQ(t[244].code, 0xFF13);
    EXPECT_EQ(key_code_of("keyeditflistnext"), 0x37F0);
    EXPECT_EQ(key_code_of("KeyEditInvGrp"), 0x37F0);
    EXPECT_LT(key_table_find("KeyEditFListNext"), key_table_find("KeyEditInvGrp"));
    EXPECT_EQ(key_table_find("E"), -1);
    int named = 0;
    for (const key_function& f : t) {
        if (f.name == "E") {
            EXPECT_EQ(f.code, KEY_NONE);
        } else {
            ++named;
        }
    }
    EXPECT_EQ(named, 167);
}

std::string write_events(const std::string& dir, const std::vector<js_event>& events) {
    const std::string path = dir + "/js0";
    std::ofstream out(path, std::ios::binary);
    for (const js_event& e : events) out.write(reinterpret_cast<const char*>(&e), sizeof e);
    return path;
}

TEST(Joystick, LinuxEventsOnTheFullScale) {
    temp_home h;
    std::filesystem::create_directories(h.dir());
    const std::string path =
        write_events(h.dir(), {
                                  {0, -32767, JS_EVENT_AXIS | JS_EVENT_INIT, 0},
                                  {0, 32767, JS_EVENT_AXIS, 1},
                                  {0, 1, JS_EVENT_BUTTON, 1},
                                  {0, 5, JS_EVENT_AXIS, 3},  // a third axis: ignored
                              });
    auto dev = joystick_open(path);
    ASSERT_TRUE(dev);
    const joystick_reading r = dev->read();
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.x, 1u);
    EXPECT_EQ(r.y, 65535u);
    EXPECT_EQ(r.buttons, 2u);
    EXPECT_FALSE(joystick_open(h.dir() + "/none"));
}

TEST(Joystick, DirectionsRepeatAfterTheirDelays) {
    joystick_keys keys;
    keys.port = 1;
    keys.left = 0x4B00;
    keys.btn1 = 0x1C0D;
    joystick_config cfg;
    cfg.axis_pre_delay = 2;
    cfg.axis_delay = 1;
    cfg.sensitivity = 2;  // dead zone 32768 +- 8192
    cfg.button_pre_delay = 5;
    joystick_keys_logic logic(keys, cfg);
    std::vector<std::uint16_t> sent;
    auto send = [&](std::uint16_t k) { sent.push_back(k); };
    joystick_reading left{0, 32768, 0, true};
    logic.poll(left, send);  // average 16384: beyond the dead zone
    EXPECT_EQ(sent, (std::vector<std::uint16_t>{0x4B00}));
    for (int i = 0; i < 6; ++i) logic.poll(left, send);
    // Polls 2 and 3 pass (pre-delay 2), poll 4 repeats, poll 5 passes (delay 1), poll 6 repeats.
    EXPECT_EQ(sent, (std::vector<std::uint16_t>{0x4B00, 0x4B00, 0x4B00}));
    joystick_reading rest{32768, 32768, 1, true};
    logic.poll(rest, send);
    logic.poll(rest, send);  // the button fires at once, then waits out its pre-delay
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x1C0D), 1);
}

TEST(Joystick, SectionStartsPollingOnInjectedDevice) {
    temp_home h;
    std::filesystem::create_directories(h.dir());
    const std::string path = write_events(h.dir(), {{0, 32767, JS_EVENT_AXIS, 0}});
    h.write_ini("[joystick]\nJoy1Port=1\nJoy1FuncRight=4d00\n");
    joystick_set_path(0, path);
    std::vector<std::uint16_t> keys;
    config_hooks hooks;
    hooks.push_key = [&](std::uint16_t k) { keys.push_back(k); };
    config_set_hooks(hooks);
    const char* argv[] = {"korvane"};
    ASSERT_EQ(config_apply(config_core{}, 1, argv), CONFIG_CONTINUE);
    ini_init_sections();
    joystick_poll_once();
    EXPECT_EQ(keys, (std::vector<std::uint16_t>{0x4D00}));
    config_exit(0);
    config_set_hooks({});
    joystick_set_path(0, "/dev/input/js0");
}

// Loads the file as another user would and tells (by exit code) whether it came out
// read-only: 2 read-only, 1 writable, 0 not read.
int load_as_nobody(const std::string& home) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
        ::setenv("KORVANE_HOME", home.c_str(), 1);
        const char* argv[] = {"korvane"};
        config_hooks quiet;
        quiet.console_line = [](std::string_view) {};
        config_set_hooks(quiet);
        config_init(1, argv, config_core{});
        ini_load();
        ::_exit(!ini_was_read() ? 0 : ini_is_read_only() ? 2 : 1);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(IniReadOnly, FileOrDirectoryNotWritable) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    temp_home h;
    h.write_ini("[global]\nUseVariables=3\n");
    ::chmod(h.dir().c_str(), 0755);
    ::chmod(h.home().c_str(), 0755);
    ::chmod(h.ini().c_str(), 0644);
    EXPECT_EQ(load_as_nobody(h.home()), 2);  // the file cannot be written
    ::chmod(h.ini().c_str(), 0666);
    EXPECT_EQ(load_as_nobody(h.home()), 2);  // writable, but no temporary file beside it
    ::chmod(h.home().c_str(), 0777);
    EXPECT_EQ(load_as_nobody(h.home()), 1);
}

TEST(IniReadOnly, WarningAndNothingWritten) {
    // As the owner the file is writable; the warning path is shown through a directory that
    // refuses the temporary file for another user, so run the whole start-up as nobody.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    temp_home h;
    const std::string text = "[global]\nUseVariables=3\nSoundVolume=100\n";
    h.write_ini(text);
    ::chmod(h.dir().c_str(), 0755);
    ::chmod(h.home().c_str(), 0755);
    ::chmod(h.ini().c_str(), 0666);
    const auto r = test::run_command("setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                                     test::helper_path() + "' -sv 80 2>&1");
    if (r.code == 127 || r.out.find("setpriv") != std::string::npos) GTEST_SKIP() << "no setpriv";
    EXPECT_NE(r.out.find("Warning: korvane.ini is read-only!\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(h.ini()), text);
}

}  // namespace
}  // namespace korvane
