/*
 * Turns a start time, a length and an end time into second counts from a reference, then checks
 * them from a periodic timer. timed_run_start keeps the plan and both callbacks in one static
 * state, and timed_tick feeds the elapsed time to timed_plan_step and calls the callback that is
 * due. Starting again replaces the plan and the callbacks but keeps the timer already registered.
 */
#include "config/timed_run.h"

#include <cmath>

#include "platform/clock.h"
#include "sched/messages.h"
#include "sched/time_util.h"
#include "sched/timer.h"

namespace korvane {
namespace {

std::int64_t seconds_of(std::int32_t packed) {
    return packed_time_to_seconds(static_cast<std::uint32_t>(packed));
}

struct timed_state {
    timed_plan plan;
    std::uint64_t started_ms = 0;
    std::function<void()> on_start;
    std::function<void()> on_stop;
    bool running = false;
};

timed_state& st() {
    static timed_state s;
    return s;
}

void timed_tick(void*) {
    timed_state& s = st();
    const auto elapsed = static_cast<std::int64_t>((platform::clock_ms() - s.started_ms) / 1000);
    const int ev = timed_plan_step(s.plan, elapsed);
    if (ev == TIMED_START) {
        if (s.on_start) s.on_start();
        request_refresh(REFRESH_ALL);
    } else if (ev == TIMED_STOP) {
        if (s.on_stop) s.on_stop();
    }
}

}  // namespace

timed_plan timed_plan_compute(std::int32_t start_tod, std::int32_t length, std::int32_t end_tod,
                              std::uint32_t reference_seconds) {
    timed_plan p;
    const std::int64_t ref = reference_seconds;
    if (start_tod >= 0) {
        const std::int64_t t = seconds_of(start_tod);
        // A time before the reference means tomorrow: at 23:00 (82800) a start at 01:00 gives 3600
        // + 86400 - 82800 = 7200. An equal time gives 0.
        p.start_delay = (t < ref ? t + 86400 : t) - ref;
    }
    // The length counts from the start, or from the reference when no start was given.
    if (length >= 0) p.stop_point = seconds_of(length) + (p.start_delay > 0 ? p.start_delay : 0);
    if (end_tod >= 0) {
        const std::int64_t t = seconds_of(end_tod);
        const std::int64_t e = (t < ref ? t + 86400 : t) - ref;
        // The earlier stop wins: a stop at 160 from the length gives way to an end at 120.
        if (p.stop_point < 0 || e < p.stop_point) p.stop_point = e;
    }
    return p;
}

int timed_plan_step(timed_plan& plan, std::int64_t elapsed) {
    if (plan.start_delay >= 0 && elapsed >= plan.start_delay) {
        // A start goes first; a stop due in the same check is reported by the next one.
        plan.start_delay = -1;
        return TIMED_START;
    }
    if (plan.stop_point >= 0 && elapsed > plan.stop_point) return TIMED_STOP;
    return TIMED_NONE;
}

void timed_run_start(const timed_plan& plan, std::function<void()> on_start,
                     std::function<void()> on_stop) {
    timed_state& s = st();
    s.plan = plan;
    s.started_ms = platform::clock_ms();
    s.on_start = std::move(on_start);
    s.on_stop = std::move(on_stop);
    if (!s.running) {
        // The interval only sets how often the check runs. Elapsed time comes from the clock, so
        // late ticks do not add up.
        timer_add(timed_tick, nullptr, TIMER_PERIODIC,
                  static_cast<std::uint32_t>(std::lround(TICKS_PER_SECOND)));
        s.running = true;
    }
}

void timed_run_stop() {
    timed_state& s = st();
    if (s.running) timer_remove(timed_tick, nullptr);
    s.running = false;
}

}  // namespace korvane
