// The player's display on a real terminal: the status panel and the browser come up in a tmux
// pane, the song's format shows and its time advances, a resize lays the screen out again, and
// ESC quits back to the terminal's own screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

const std::string kPanelTop = "\u250c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u252c";

class DisplayTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/korvane_disp_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        tmux_ = "env -u TMUX tmux -S " + dir_ + "/sock -f /dev/null";
        std::ofstream(dir_ + "/KORVANE.INI") << "[global]\nSoundcardName=REC\n";
        std::ofstream(dir_ + "/song1_40000.syn") << "";
        std::ofstream(dir_ + "/song2_3000.syn") << "";
    }
    void TearDown() override {
        if (started_) run(tmux_ + " kill-server");
        run("rm -rf " + dir_);
    }
    bool start() {
        {
            std::ofstream f(dir_ + "/pane.sh");
            f << "cd " << dir_ << "\n"
              << "printf 'PRIOR-SCREEN\\n'\n"
              << "KORVANE_HOME=" << dir_ << " XDG_CONFIG_HOME=" << dir_ << "/xdg KV_PACE_MS=20 "
              << KORVANE_TEST_HELPERS << "/player_helper song1_40000.syn song2_3000.syn\n"
              << "echo \"exit $?\"\n"
              << "stty -a > " << dir_ << "/stty\n"
              << "sleep 60\n";
        }
        if (run(tmux_ + " new-session -d -s t -x 80 -y 25 'sh " + dir_ +
                "/pane.sh' && echo started")
                .find("started") == std::string::npos)
            return false;
        started_ = true;
        return true;
    }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        std::stringstream ss(run(tmux_ + " capture-pane -p -t t"));
        for (std::string l; std::getline(ss, l);) out.push_back(l);
        return out;
    }
    // Polls the pane until `pred` holds; bounded.
    template <class P>
    bool wait_pane(P pred, int limit_ms = 8000) {
        for (int waited = 0; waited < limit_ms; waited += 50) {
            if (pred(lines())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The running time of the panel ("m:ss.t"), from the row below the format fields' line.
    static std::string time_field(const std::vector<std::string>& l) {
        if (l.size() < 4) return {};
        const std::string& row = l[3];
        const auto bar = row.find("\u2502");
        if (bar == std::string::npos) return {};
        return row.substr(bar + 3, 7);
    }
    std::string dir_, tmux_;
    bool started_ = false;
};

TEST_F(DisplayTmux, PanelTimeResizeAndQuit) {
    if (!start()) GTEST_SKIP() << "tmux cannot start here";
    ASSERT_TRUE(wait_pane([](const std::vector<std::string>& l) {
        return l.size() >= 25 && l[0].find(kPanelTop) == 32 &&
               l[1].find("44100Hz") != std::string::npos;
    })) << run(tmux_ + " capture-pane -p -t t");
    auto l = lines();
    EXPECT_NE(l[1].find("16 bit"), std::string::npos) << l[1];
    EXPECT_NE(l[1].find("Stereo"), std::string::npos) << l[1];
    EXPECT_NE(l[4].find("song1_40000.syn"), std::string::npos) << l[4];
    // the browser's frame and the list
    std::string all;
    for (const std::string& s : l) all += s + "\n";
    EXPECT_NE(all.find("\u2554"), std::string::npos) << all;
    EXPECT_NE(all.find("LIST (2)"), std::string::npos) << all;
    // the time advances
    const std::string t0 = time_field(l);
    ASSERT_EQ(t0.size(), 7u) << l[3];
    ASSERT_TRUE(wait_pane([&](const std::vector<std::string>& now) {
        const std::string t = time_field(now);
        return t.size() == 7 && t > t0;
    })) << t0;
    // a resize lays the screen out again: the panel stays at the right edge. (Smaller: tmux
    // mixes the alternate screen into the saved one when a pane grows.)
    run(tmux_ + " resize-window -t t -x 70 -y 24");
    EXPECT_TRUE(wait_pane([](const std::vector<std::string>& now) {
        return now.size() >= 24 && now[0].find(kPanelTop) == 22;
    })) << run(tmux_ + " capture-pane -p -t t");
    // ESC quits; the terminal's own screen comes back
    run(tmux_ + " send-keys -t t Escape");
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
        ended = read_file(dir_ + "/stty").find("speed") != std::string::npos;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(ended) << run(tmux_ + " capture-pane -p -t t");
    l = lines();
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0], "PRIOR-SCREEN");
    EXPECT_NE(l[1].find("exit "), std::string::npos) << l[1];
    EXPECT_EQ(run(tmux_ + " display -p -t t '#{alternate_on} #{cursor_flag}'"), "0 1\n");
    const std::string stty = read_file(dir_ + "/stty");
    EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
    EXPECT_EQ(stty.find("-isig"), std::string::npos) << stty;
}

}  // namespace
