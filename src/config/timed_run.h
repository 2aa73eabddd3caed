#pragma once
// Timed start and stop (xts, xtl, xte): the plan from the given times and a once-a-second
// check against the time passed since the plan was made.
#include <cstdint>
#include <functional>

namespace korvane {

struct timed_plan {
    std::int64_t start_delay = -1;  // seconds from the reference; -1 none
    std::int64_t stop_point = -1;   // seconds from the reference; -1 none
};

// Packed times (hour*65536 + minute*256 + second, -1 not given) against the reference, the
// time of day in seconds since local midnight.
timed_plan timed_plan_compute(std::int32_t start_tod, std::int32_t length, std::int32_t end_tod,
                              std::uint32_t reference_seconds);

enum timed_event : int { TIMED_NONE = 0, TIMED_START = 1, TIMED_STOP = 2 };
// One check: what is due after `elapsed` seconds. A start is reported once (the plan's delay
// is cleared); a stop is reported while it is due.
int timed_plan_step(timed_plan& plan, std::int64_t elapsed_seconds);

// Registers the once-a-second timer for the plan, reading time from the platform clock.
void timed_run_start(const timed_plan& plan, std::function<void()> on_start,
                     std::function<void()> on_stop);
void timed_run_stop();

}  // namespace korvane
