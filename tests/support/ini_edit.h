#pragma once
// Sets one key of a KORVANE.INI written by a test (or adds it at the end).
#include <fstream>
#include <iterator>
#include <string>

namespace korvane::test {

inline void set_ini_key(const std::string& path, const std::string& key, const std::string& value) {
    std::ifstream in(path);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto at = text.find("\n" + key + "=");
    if (at == std::string::npos) {
        text += key + "=" + value + "\n";
    } else {
        const auto end = text.find_first_of(" ;\r\n", at + key.size() + 2);
        text.replace(at + 1, end - at - 1, key + "=" + value);
    }
    std::ofstream(path) << text;
}

}  // namespace korvane::test
