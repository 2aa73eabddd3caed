// The command-line parser and the consistency pass: the input is split into arguments at
// line ends, so that the seeds stay text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/cmdline.h"
#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvane;
    std::vector<std::string> args{"korvane"};
    std::string cur;
    for (std::size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == '\n') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(data[i]);
        }
    }
    if (!cur.empty()) args.push_back(cur);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    config_hooks quiet;
    quiet.console_line = [](std::string_view) {};
    config_set_hooks(quiet);
    config_init(static_cast<int>(argv.size()), argv.data(), config_core{});
    cmdline_parse();
    const cmdline_result& r = config_cmdline();
    if (r.start_args.size() > START_ARGS_MAX) __builtin_trap();
    config_check(config_core{});
    config_exit(1);
    return 0;
}
