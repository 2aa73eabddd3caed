#pragma once
// Drive handlers of the tests' own for the mount window (one whose mount keeps failing, one
// that mounts a drive with one song), and a fixture with the player's windows installed and a
// fake clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/main_state.h"
#include "dialog_console.h"
#include "display/browse_windows.h"
#include "drive/drive.h"
#include "platform/clock.h"
#include "playlist/browse.h"
#include "sched/timer.h"

namespace korvane::test {

inline int g_attempts = 0;

inline bool fake_check(std::string_view name) {
    return name.starts_with("fake://");
}
inline void* failing_mount(std::string_view) {
    ++g_attempts;
    return nullptr;
}

inline drive_handler make_handler(const char* name, std::uint32_t flags,
                                  void* (*mount)(std::string_view)) {
    drive_handler h{};
    h.name = name;
    h.flags = flags;
    h.drive_check = fake_check;
    h.drive_mount = mount;
    return h;
}
inline const drive_handler kFailing = make_handler("FAILDRV", DHF_DISCONNECTABLE, failing_mount);

// A drive that mounts and holds one song in its root.
inline int g_drive_data = 0;
inline void* ok_mount(std::string_view) {
    return &g_drive_data;
}
inline int ok_getcwd(void*, std::string& out) {
    out = std::string(1, '/');
    return 1;
}
inline int ok_chdir(void*, std::string_view) {
    return 0;
}
inline int ok_findfirst(void*, std::string_view, std::uint32_t attr_mask, drive_find_data& fd) {
    if (attr_mask == DA_DIRECTORY) return 1;
    fd.name = std::string("song.flac");
    fd.attributes = DA_ARCHIVE;
    fd.size = 1;
    return 0;
}
inline int ok_findnext(void*, drive_find_data&) {
    return 1;
}
inline int ok_ioctl(void*, std::uint32_t command, void* arg, void*) {
    if (command == DRVCMD_IS_DIRECTORY) return 1;
    if (command == DRVCMD_GET_LABEL) {
        std::snprintf(static_cast<char*>(arg), DRIVE_LABEL_BYTES + 1, "%s", "TESTLABEL");
        return 0;
    }
    return DRV_ERR_NO_OPERATION;
}
inline drive_handler make_working() {
    drive_handler h = make_handler("OKDRV", DHF_DISCONNECTABLE, ok_mount);
    h.ioctl = ok_ioctl;
    h.getcwd = ok_getcwd;
    h.chdir = ok_chdir;
    h.findfirst = ok_findfirst;
    h.findnext = ok_findnext;
    return h;
}
inline const drive_handler kWorking = make_working();

inline bool retry_timer_registered() {
    for (int i = 0; i < timer_capacity(); ++i) {
        timer_entry e;
        if (timer_get(i, &e) && e.function == mount_retry_timer) return true;
    }
    return false;
}

inline std::string window_text() {
    dialog_window* w = dialog_current();
    std::string all;
    if (!w) return all;
    all = w->title + "\n";
    for (const dialog_item& it : w->items) all += it.text + "\n";
    return all;
}

class MountWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        use_clock_ = std::make_unique<platform::ScopedClock>(clock_);
        dialog_console(100, 30);
        timer_reset_all(false);
        g_attempts = 0;
        saved_ = mount_hooks_get();
        // The windows' own hooks, as the player installs them, with the errors recorded.
        ms_ = std::make_unique<main_state>();
        browse_windows_install(*ms_);
        mount_hooks& h = mount_hooks_get();
        real_ = h;
        h.show = [this](mount_request& r) {
            ++shows_;
            real_.show(r);
        };
        h.error = [this](std::string_view, std::string_view text) { errors_.emplace_back(text); };
    }
    void TearDown() override {
        mount_shutdown();
        mount_hooks_get() = saved_;
        playlist_hooks_get() = playlist_hooks{};
        browse_hooks_get() = browse_hooks{};
        drv_set_handler(DH_FTP, nullptr);
        dialog_close_all();
        timer_reset_all(false);
        use_clock_.reset();
    }
    // A request for the test's drive, as the mount key makes one.
    static mount_request request(const char* name, bool retry) {
        mount_request r;
        r.name = name;
        r.may_retry = retry;
        return r;
    }
    // What the retry timer does at one of its runs.
    void run_retry() {
        if (mount_request* p = mount_pending()) mount_retry_timer(p);
    }
    platform::FakeClock clock_{100000, false};
    std::unique_ptr<platform::ScopedClock> use_clock_;
    mount_hooks saved_, real_;
    std::unique_ptr<main_state> ms_;
    int shows_ = 0;
    std::vector<std::string> errors_;
};

}  // namespace korvane::test
