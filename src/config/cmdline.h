#pragma once
// The command line: option tables (the built-in one first, then those of plug-in modules),
// their rows, and the start arguments.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace korvane {

// cmdline_option flags. The low values are shared with plug-in modules' tables.
enum cmdline_flag : std::uint32_t {
    CO_HEX = 0x0002,
    CO_FLOAT = 0x0004,   // stored as the bits of a 32-bit float
    CO_TEXT = 0x0040,    // the argument text goes to `text`
    CO_ARG = 0x0100,     // takes the following argument
    CO_SECOND = 0x0200,  // with CO_ARG: constant to target, argument to the second target
    CO_OR = 0x0800,
    CO_AND = 0x1000,
    // The program's own kinds of argument.
    CO_TIME = 0x10000,         // h:m:s.cc into the packed hundredths form
    CO_TIME_OF_DAY = 0x20000,  // h:m:s, h:m or h into hour*65536 + minute*256 + second
    CO_PERCENT16 = 0x40000,    // stored as given; the consistency pass takes 16 off
};

struct cmdline_option {
    std::string_view option;  // without the leading "-"; case ignored
    std::uint32_t flags = 0;
    setting_int* target = nullptr;
    std::int32_t constant = 0;
    setting_int* target2 = nullptr;
    std::string* text = nullptr;
};

// Start flag bits (cfg::StartFlags), read by the playlist start-up.
enum start_flag : std::int32_t {
    SF_PLAYLIST = 0x1,     // the first start argument is a playlist
    SF_START_ARG = 0x8,    // a start argument exists (not a playlist)
    SF_DRIVE_SCAN = 0x10,  // ds was given
    SF_FASTLIST = 0x20,    // pslf: start with a fastlist
    SF_TAG_LIST = 0x40,    // @i: the first start argument is the list on standard input
};
// The first start argument that stands for standard input (@i); no command-line argument can
// be it, since "-" reads as an option.
inline constexpr std::string_view STDIN_LIST_ARG = "-";

// Output flag bits (cfg::OutputFlags): fields of output_info until the output exists.
enum output_flag : std::int32_t {
    OF_TEST_DRIVER = 0x1,
    OF_DIRECT = 0x2,
    OF_MIDI = 0x4,
    OF_OAT = 0x100,
};

enum config_action : std::int32_t {
    CA_USAGE = 0x1,
    CA_LIST_MODULES = 0x2,
    CA_LIST_VIDEO_MODES = 0x4
};

inline constexpr int START_ARGS_MAX = 15;
inline constexpr std::size_t CMDLINE_BYTES = 1024;

struct cmdline_result {
    std::string program;                  // argv[0]
    std::vector<std::string> start_args;  // in order, at most 15
    std::string wav_target;               // with -o: the second start argument
    bool help = false;                    // --help
    bool version = false;                 // --version
    std::vector<std::string> unknown_options;  // ignored, in order, as given
};

std::span<const cmdline_option> cmdline_builtin_table();
// Plug-in modules' tables, tried after the built-in one in the order added.
void cmdline_add_table(std::span<const cmdline_option> table);
void cmdline_clear_tables();

// Takes argv as the system gives it: the 1024-byte rule drops what does not fit.
std::vector<std::string> cmdline_collect(int argc, const char* const* argv);
// Applies every option and gathers the start arguments.
cmdline_result cmdline_apply(const std::vector<std::string>& args);
// Applies one row (the argument may be null: none, or one that starts with "-").
void cmdline_apply_option(const cmdline_option& row, const std::string* argument);
// True when the options ask for a run that does not save at exit (usage, test or WAV
// output, module or mode lists, info lists, batch tag writing).
bool cmdline_run_saves(const std::vector<std::string>& args);

}  // namespace korvane
