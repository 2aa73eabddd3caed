#pragma once
// Where the tests find the plug-in libraries built with the tree, and small file helpers.
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korvane::test {

// The example modules, and the libraries the loader must refuse or mark.
inline const std::string kExamplePlugins = std::string(KORVANE_TEST_HELPERS) + "/../plugins/";
inline const std::string kRefusedPlugins = std::string(KORVANE_TEST_HELPERS) + "/plugins/";

inline bool run_ok(const std::string& cmd) {
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

inline std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace korvane::test
