/*
 * Zeroes the start options and keeps a list, shared under one mutex, of the settings the program
 * changed by itself: put_by_program adds to it and take_program_changes empties it.
 */
#include "config/settings.h"

#include <algorithm>
#include <mutex>

namespace korvane {
namespace {

struct program_changes {
    std::mutex mutex;
    std::vector<const setting_int*> list;
};

program_changes& changes() {
    static program_changes c;
    return c;
}

}  // namespace

void reset_start_options() {
    for (setting_int* s : {&cfg::StartFrame, &cfg::StartPercent, &cfg::StartTime, &cfg::StartPosMs,
                           &cfg::PlayCount, &cfg::CountPercent, &cfg::CountTime, &cfg::EndTime})
        put(*s, 0);
}

void put_by_program(setting_int& s, std::int32_t v) {
    program_changes& c = changes();
    std::lock_guard lock(c.mutex);
    put(s, v);
    // Compared by address, so a setting changed repeatedly is listed once.
    if (std::find(c.list.begin(), c.list.end(), &s) == c.list.end()) c.list.push_back(&s);
}

std::vector<const setting_int*> take_program_changes() {
    program_changes& c = changes();
    std::lock_guard lock(c.mutex);
    std::vector<const setting_int*> out;
    // Swapping with an empty vector hands over the list and clears it in one step.
    out.swap(c.list);
    return out;
}

}  // namespace korvane
