// Browsing a tree made at test time in a terminal: Enter walks into and out of directories
// (UTF-8 and raw-byte names, spaces, links, a link that loops, a directory that cannot be
// read) with the cursor back on the directory left; the drive window lists C: and the mapped
// letters; F7 makes a directory, and refuses on a list side.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "display/tmux_pane.h"

namespace {

using korvane::test::run_command;
using korvane::test::TmuxPane;

std::string joined(const std::vector<std::string>& lines) {
    return korvane::test::joined_lines(lines);
}

class BrowseTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/korvane_browse_tmux_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        tree_ = dir_ + "/tree";
        pane_ = std::make_unique<TmuxPane>(dir_);
        run_command("mkdir -p '" + tree_ + "/sub one/inner' '" + tree_ + "/m\u00fcnchen' '" +
                    tree_ + "/locked' '" + tree_ + "/other'");
        run_command("mkdir \"" + tree_ + "/raw$(printf '\\377')x\"");
        // A long quiet song named on the command line keeps the player running.
        run_command("sox -n -r 8000 -c 1 '" + tree_ + "/a.flac' trim 0 120");
        std::ofstream(tree_ + "/sub one/b.flac") << "x";
        std::ofstream(tree_ + "/locked/hidden.flac") << "x";
        ASSERT_EQ(symlink(".", (tree_ + "/loop").c_str()), 0);
        ASSERT_EQ(symlink("sub one", (tree_ + "/link").c_str()), 0);
        std::ofstream(dir_ + "/KORVANE.INI") << "[global]\nDriveMap=M=" << tree_ << "/other\n";
        // As root a mode of 000 does not stop reading: the player then runs as nobody.
        chmod((tree_ + "/locked").c_str(), 0);
        as_nobody_ = geteuid() == 0 &&
                     run_command("command -v setpriv").find("setpriv") != std::string::npos;
        if (as_nobody_)
            run_command("chmod -R a+rwX '" + dir_ + "' && chmod 0 '" + tree_ + "/locked'");
        const std::string who =
            as_nobody_ ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
        std::ofstream(dir_ + "/pane.sh")
            << "cd '" << tree_ << "'\n"
            << who << "env KORVANE_HOME=" << dir_ << " HOME=" << dir_ << " XDG_CONFIG_HOME=" << dir_
            << "/xdg " << KORVANE_BINARY << " -t a.flac\n"
            << "echo \"exit $?\"\n"
            << "sleep 60\n";
    }
    void TearDown() override {
        pane_.reset();
        chmod((tree_ + "/locked").c_str(), 0755);
        run_command("rm -rf '" + dir_ + "'");
    }
    bool shows(const std::string& text, int limit_ms = 8000) {
        return pane_->wait(
            [&](const std::vector<std::string>& l) {
                return joined(l).find(text) != std::string::npos;
            },
            limit_ms);
    }
    bool gone(const std::string& text) {
        return pane_->wait([&](const std::vector<std::string>& l) {
            return joined(l).find(text) == std::string::npos;
        });
    }
    // The rows of the left list, from its "[..]" row down.
    std::vector<std::string> left_rows() {
        std::vector<std::string> rows;
        bool in = false;
        for (const std::string& l : pane_->lines()) {
            const auto a = l.find("\u2551");
            if (a == std::string::npos) {
                if (in) break;
                continue;
            }
            const std::string rest = l.substr(a + 3);
            const auto b = rest.find("\u2502");
            std::string cell = korvane::test::trim(rest.substr(0, b));
            if (cell == "[..]") in = true;
            if (in) rows.push_back(cell);
        }
        return rows;
    }
    // Moves the cursor from the top of the list to the row showing `cell` and presses Enter.
    void enter(const std::string& cell) {
        const std::vector<std::string> rows = left_rows();
        int index = -1;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i] == cell) index = static_cast<int>(i);
        ASSERT_GE(index, 0) << cell << "\n" << pane_->capture();
        pane_->send_keys("Home");
        for (int i = 0; i < index; ++i) pane_->send_keys("Down");
        pane_->send_keys("Enter");
    }
    std::string title(const std::string& path) { return " " + path + " "; }
    std::string dir_, tree_;
    bool as_nobody_ = false;
    std::unique_ptr<TmuxPane> pane_;
};

TEST_F(BrowseTmux, WalksDirectoriesChoosesDrivesAndMakesDirectories) {
    if (!pane_->start(dir_ + "/pane.sh", 110, 40)) GTEST_SKIP() << "tmux cannot start here";
    ASSERT_TRUE(shows(title(tree_))) << pane_->capture();
    ASSERT_TRUE(shows("[sub one]")) << pane_->capture();
    // The looping link is listed once, like any directory.
    std::vector<std::string> rows = left_rows();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "[loop]"), 1) << pane_->capture();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "[m\u00fcnchen]"), 1) << pane_->capture();

    // Into a directory and back out: the cursor is on the directory left, so Enter goes in
    // again.
    enter("[sub one]");
    ASSERT_TRUE(shows(title(tree_ + "/sub one"))) << pane_->capture();
    ASSERT_TRUE(shows("[inner]")) << pane_->capture();
    pane_->send_keys("Enter");  // the cursor stands on "[..]"
    ASSERT_TRUE(shows(title(tree_))) << pane_->capture();
    pane_->send_keys("Enter");
    ASSERT_TRUE(shows(title(tree_ + "/sub one"))) << pane_->capture();
    pane_->send_keys("Enter");
    ASSERT_TRUE(shows(title(tree_))) << pane_->capture();

    // Ctrl+PgUp goes up from anywhere in the list, as "[..]" does.
    pane_->send_keys("Enter");
    ASSERT_TRUE(shows(title(tree_ + "/sub one"))) << pane_->capture();
    pane_->send_keys("End");
    pane_->send_keys("C-PPage");
    ASSERT_TRUE(shows(title(tree_))) << pane_->capture();
    pane_->send_keys("Enter");
    ASSERT_TRUE(shows(title(tree_ + "/sub one"))) << pane_->capture();
    pane_->send_keys("Enter");
    ASSERT_TRUE(shows(title(tree_))) << pane_->capture();

    for (const std::string name : {"m\u00fcnchen", "loop", "link"}) {
        enter("[" + name + "]");
        ASSERT_TRUE(shows(title(tree_ + "/" + name))) << pane_->capture();
        pane_->send_keys("Enter");
        ASSERT_TRUE(shows(title(tree_))) << pane_->capture();
        pane_->send_keys("Enter");  // back on the same directory
        ASSERT_TRUE(shows(title(tree_ + "/" + name))) << name << "\n" << pane_->capture();
        pane_->send_keys("Enter");
        ASSERT_TRUE(shows(title(tree_))) << pane_->capture();
    }
    // The raw-byte name: shown with a replacement, entered by its bytes.
    for (const std::string& r : left_rows())
        if (r.starts_with("[raw")) {
            enter(r);
            ASSERT_TRUE(shows("[..]")) << pane_->capture();
            ASSERT_TRUE(gone(title(tree_))) << pane_->capture();
            pane_->send_keys("Enter");
            ASSERT_TRUE(shows(title(tree_))) << pane_->capture();
        }

    // A directory that cannot be read: its error, and the way back still works.
    if (geteuid() != 0 || as_nobody_) {
        enter("[locked]");
        ASSERT_TRUE(shows("Couldn't read directory!")) << pane_->capture();
        ASSERT_TRUE(shows(title(tree_ + "/locked"))) << pane_->capture();
        EXPECT_EQ(pane_->capture().find("hidden.flac"), std::string::npos);
        pane_->send_keys("Enter");
        ASSERT_TRUE(shows(title(tree_))) << pane_->capture();
        ASSERT_TRUE(shows("[sub one]")) << pane_->capture();
    }

    // F7: a new directory appears with the cursor on it; the same name again is refused.
    pane_->send_keys("F7");
    ASSERT_TRUE(shows(" Make directory ")) << pane_->capture();
    ASSERT_TRUE(shows(" Create the directory")) << pane_->capture();
    pane_->send_keys("n e w d i r Enter");
    ASSERT_TRUE(shows("[newdir]")) << pane_->capture();
    struct stat st {};
    EXPECT_EQ(stat((tree_ + "/newdir").c_str(), &st), 0);
    pane_->send_keys("Enter");  // the cursor is on it
    ASSERT_TRUE(shows(title(tree_ + "/newdir"))) << pane_->capture();
    pane_->send_keys("Enter");
    ASSERT_TRUE(shows(title(tree_))) << pane_->capture();
    pane_->send_keys("F7");
    ASSERT_TRUE(shows(" Make directory ")) << pane_->capture();
    pane_->send_keys("n e w d i r Enter");
    ASSERT_TRUE(shows(" Makedir error ")) << pane_->capture();
    ASSERT_TRUE(shows("Directory already exists")) << pane_->capture();
    pane_->send_keys("Escape");
    ASSERT_TRUE(gone(" Makedir error ")) << pane_->capture();

    // The drive window lists C: and the mapped letter; M takes the left side there.
    pane_->send_keys("M-F1");
    ASSERT_TRUE(shows(" Drive letter ")) << pane_->capture();
    ASSERT_TRUE(shows("Choose LEFT drive:")) << pane_->capture();
    EXPECT_TRUE(shows(" C: <DRIVE>")) << pane_->capture();
    EXPECT_TRUE(shows(" M: ")) << pane_->capture();
    pane_->send_keys("m");
    ASSERT_TRUE(gone(" Drive letter ")) << pane_->capture();
    ASSERT_TRUE(shows(title(tree_ + "/other"))) << pane_->capture();

    // The right side holds a list: no directory is made there.
    pane_->send_keys("Tab");
    pane_->send_keys("F7");
    ASSERT_TRUE(shows("Cannot create directory here (playlist or readonly)!")) << pane_->capture();
    EXPECT_EQ(pane_->capture().find(" Make directory "), std::string::npos);
    ASSERT_TRUE(gone("Cannot create directory here")) << pane_->capture();
    pane_->send_keys("Escape");
    EXPECT_TRUE(shows("exit ")) << pane_->capture();
}

}  // namespace
