// The main of every test binary: before any test runs, the process gets a home of its own, so
// nothing a test or its children write reaches the home of whoever started the tests, and no
// setting of that home changes what a test sees. HOME and the XDG base directories point into a
// fresh temporary directory (removed at the end); KORVANE_HOME and every other XDG_ variable
// from outside are dropped. Tests that need a particular home set it themselves.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace {

bool is_home_variable(std::string_view entry) {
    return entry.starts_with("HOME=") || entry.starts_with("KORVANE_HOME=") ||
           entry.starts_with("XDG_");
}

void drop_inherited_homes() {
    std::vector<std::string> names;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        if (is_home_variable(entry)) names.emplace_back(entry.substr(0, entry.find('=')));
    }
    for (const std::string& n : names) ::unsetenv(n.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/korvane-test-home-XXXXXX";
    const char* root = ::mkdtemp(tmpl);
    if (root) {
        const std::string base(root);
        drop_inherited_homes();
        const std::pair<const char*, const char*> dirs[] = {
            {"HOME", "/home"},           {"XDG_CONFIG_HOME", "/config"},
            {"XDG_DATA_HOME", "/data"},  {"XDG_CACHE_HOME", "/cache"},
            {"XDG_STATE_HOME", "/state"}, {"XDG_RUNTIME_DIR", "/run"}};
        for (const auto& [name, sub] : dirs) {
            const std::string path = base + sub;
            ::mkdir(path.c_str(), 0700);
            ::setenv(name, path.c_str(), 1);
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (root) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return rc;
}
