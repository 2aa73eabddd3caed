#pragma once
// A tmux server of a test's own (its socket in the test's temp dir) with one pane running a
// shell script, read back with capture-pane. Polls are bounded; nothing here measures time.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace korvane::test {

namespace detail {
inline std::string shell_output(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    if (status) *status = st;
    return out;
}
}  // namespace detail

// What `cmd` prints, its error output included; its exit status in *status when asked.
inline std::string run_command(const std::string& cmd, int* status = nullptr) {
    return detail::shell_output(cmd + " 2>&1", status);
}

// What `cmd` prints on its standard output alone, for outputs that are compared whole.
inline std::string run_stdout(const std::string& cmd) {
    return detail::shell_output(cmd + " 2>/dev/null", nullptr);
}

inline std::string read_text_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The pane's lines as one text, each ended by a newline.
inline std::string joined_lines(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// Polls `cond` until it holds, with one last look when the time is up: the other side runs in
// another process. Bounded; it waits, it does not measure.
inline bool eventually(const std::function<bool()>& cond, int limit_ms = 8000) {
    for (int waited = 0; waited < limit_ms; waited += 20) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

// Polls until the file holds `text`; bounded.
inline bool wait_for_text(const std::string& path, const std::string& text, int limit_ms = 5000) {
    return eventually([&] { return read_text_file(path).find(text) != std::string::npos; },
                      limit_ms);
}

// The panel's top border as tmux shows it: the corner and the first field's line.
inline const std::string kPanelTop = "\u250c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u252c";

// The running time of the panel ("m:ss.t"), from the row below the format fields' line; the
// panel's left border is the first light vertical line of that row.
inline std::string panel_time_field(const std::vector<std::string>& l) {
    if (l.size() < 4) return {};
    const std::string& row = l[3];
    const auto bar = row.find("\u2502");
    if (bar == std::string::npos || row.size() < bar + 3 + 7) return {};
    return row.substr(bar + 3, 7);
}

inline std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
}

// The song's name in the panel: the row under the time, between the panel's borders.
inline std::string panel_song(const std::vector<std::string>& l) {
    if (l.size() < 5) return {};
    const std::string bar = "\u2502";
    const auto a = l[4].find(bar);
    if (a == std::string::npos) return {};
    const auto b = l[4].find(bar, a + bar.size());
    return trim(l[4].substr(a + bar.size(),
                            b == std::string::npos ? std::string::npos : b - a - bar.size()));
}

// Seconds of an "m:ss.t" text, -1 when it is not one.
inline double panel_seconds(const std::string& t) {
    int m = 0, s = 0, d = 0;
    char tail = 0;
    if (std::sscanf(t.c_str(), "%d:%d.%d%c", &m, &s, &d, &tail) != 3) return -1;
    return m * 60 + s + d / 10.0;
}

class TmuxPane {
  public:
    explicit TmuxPane(const std::string& dir)
        : tmux_("env -u TMUX tmux -S " + dir + "/sock -f /dev/null") {}
    ~TmuxPane() {
        if (started_) run_command(tmux_ + " kill-server");
    }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    // Starts the pane with `sh script` at the given size; false when tmux cannot start here.
    bool start(const std::string& script, int columns, int rows) {
        const std::string cmd = tmux_ + " new-session -d -s t -x " + std::to_string(columns) +
                                " -y " + std::to_string(rows) + " 'sh " + script +
                                "' && echo started";
        started_ = run_command(cmd).find("started") != std::string::npos;
        return started_;
    }
    std::string capture() const { return run_command(tmux_ + " capture-pane -p -t t"); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::stringstream ss(capture());
        for (std::string l; std::getline(ss, l);) out.push_back(l);
        return out;
    }
    // Polls the pane until `pred` holds; bounded.
    template <class P>
    bool wait(P pred, int limit_ms = 8000) const {
        for (int waited = 0; waited < limit_ms; waited += 50) {
            if (pred(lines())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void resize(int columns, int rows) const {
        run_command(tmux_ + " resize-window -t t -x " + std::to_string(columns) + " -y " +
                    std::to_string(rows));
    }
    void send_keys(const std::string& keys) const {
        run_command(tmux_ + " send-keys -t t " + keys);
    }
    // Any other tmux command against this server, e.g. "capture-pane -p -e -t t".
    std::string tmux(const std::string& args) const { return run_command(tmux_ + " " + args); }
    // tmux's own view of the pane, e.g. "#{alternate_on} #{cursor_flag}".
    std::string query(const std::string& format) const {
        return run_command(tmux_ + " display -p -t t '" + format + "'");
    }

  private:
    std::string tmux_;
    bool started_ = false;
};

}  // namespace korvane::test
