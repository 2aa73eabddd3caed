// The folders of src/ include one another in one direction only: the order written in
// docs/architecture.md, lowest first. Every #include of every source is checked against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource{KORVANE_SOURCE_DIR};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The order line of the architecture document: the first line after the marker comment
// that names folders joined by '<'.
std::vector<std::string> documented_order(std::string& error) {
    const std::string doc = read_file(kSource / "docs" / "architecture.md");
    const std::string marker = "<!-- include order: lowest first -->";
    const auto at = doc.find(marker);
    if (at == std::string::npos) {
        error = "docs/architecture.md has no include order marker";
        return {};
    }
    std::istringstream lines(doc.substr(at + marker.size()));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find('<') == std::string::npos) continue;
        std::vector<std::string> order;
        std::istringstream parts(line);
        std::string part;
        while (std::getline(parts, part, '<')) {
            part.erase(0, part.find_first_not_of(" \t"));
            part.erase(part.find_last_not_of(" \t") + 1);
            if (part.empty()) {
                error = "an empty level in the order line: " + line;
                return {};
            }
            order.push_back(part);
        }
        return order;
    }
    error = "no order line after the marker";
    return {};
}

struct include_site {
    std::string file;  // relative to src/
    int line = 0;
    std::string target;
};

// The folder (level) a source file of src/ belongs to; main.cpp is part of app/.
std::string folder_of(const fs::path& relative) {
    const auto first = relative.begin();
    if (std::next(first) == relative.end()) return relative.string() == "main.cpp" ? "app" : "";
    return first->string();
}

std::vector<include_site> includes_in(const fs::path& file, const std::string& relative) {
    static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<include_site> out;
    std::ifstream in(file);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        std::smatch m;
        if (std::regex_search(line, m, kInclude)) out.push_back({relative, n, m[1].str()});
    }
    return out;
}

TEST(IncludeOrder, EveryIncludeOfSrcRunsDownTheDocumentedOrder) {
    std::string error;
    const std::vector<std::string> order = documented_order(error);
    ASSERT_TRUE(error.empty()) << error;
    std::map<std::string, std::size_t> level;
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_TRUE(level.emplace(order[i], i).second) << order[i] << " is named twice";
    }
    const fs::path src = kSource / "src";
    std::vector<std::string> faults;
    // Every folder of src/ has its place in the order.
    for (const auto& e : fs::directory_iterator(src))
        if (e.is_directory() && !level.count(e.path().filename().string()))
            faults.push_back("folder " + e.path().filename().string() + "/ is not in the order");
    std::size_t checked = 0;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext != ".cpp" && ext != ".h" && ext != ".inc") continue;
        const fs::path rel = fs::relative(e.path(), src);
        const std::string from = folder_of(rel);
        if (!level.count(from)) continue;  // reported above
        for (const include_site& inc : includes_in(e.path(), rel.string())) {
            ++checked;
            const auto slash = inc.target.find('/');
            // A plain name is a file of the includer's own folder.
            if (slash == std::string::npos) continue;
            const std::string to = inc.target.substr(0, slash);
            const std::string where = inc.file + ":" + std::to_string(inc.line) + " includes " +
                                      inc.target;
            if (!level.count(to)) {
                faults.push_back(where + " (folder " + to + "/ is not in the order)");
            } else if (to != from && level.at(to) > level.at(from)) {
                faults.push_back(where + " (" + to + " is above " + from + ")");
            }
        }
    }
    EXPECT_GT(checked, 100u) << "the sources were not found under " << src;
    std::ostringstream list;
    for (const std::string& f : faults) list << "\n  " << f;
    EXPECT_TRUE(faults.empty()) << faults.size() << " includes break the order:" << list.str();
}

}  // namespace
