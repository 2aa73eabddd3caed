/*
 * Stores 0 in the start and count values one by one, not as one atomic step.
 */
#include "config/settings.h"

namespace korvane {

void reset_start_options() {
    for (setting_int* s : {&cfg::StartFrame, &cfg::StartPercent, &cfg::StartTime, &cfg::StartPosMs,
                           &cfg::PlayCount, &cfg::CountPercent, &cfg::CountTime, &cfg::EndTime})
        put(*s, 0);
}

}  // namespace korvane
