#include "sched/exit_table.h"

#include <array>

namespace korvane {

namespace {
constexpr std::array<exit_row, 16> kRows{{
    {"", false},
    {"Abnormal termination", true},
    {"Floating point error", true},
    {"Illegal operation", true},
    {"Interrupted by CTRL-C", true},
    {"Invalid access to storage", true},
    {"Request for program termination", true},
    {"Interrupted by CTRL-BREAK", true},
    {"Soundcard init failed!", false},
    {"Not enough extended memory (or extender's limit reached)!", false},
    {"Not enough conventional memory!", false},
    {"No file(s) found (empty playlist)!", false},
    {"Can't open/write output file! (exists or disk full or sharing violation)", true},
    {"Program crashed (DIVISION BY ZERO) (bad environment, korvane.ini or audio file)", true},
    {"Program crashed (EXCEPTION ERROR) (bad environment, korvane.ini or audio file)", true},
    {"", false},
}};
}  // namespace

const exit_row* exit_table_row(int code) {
    if (code < 0 || code >= static_cast<int>(kRows.size())) return nullptr;
    return &kRows[static_cast<std::size_t>(code)];
}

}  // namespace korvane
