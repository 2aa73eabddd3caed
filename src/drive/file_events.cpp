/*
 * Copies tag events with their texts into a bounded queue and replays them to one registered
 * receiver. Producers enter through drv_queue_file_event, which ends by adding a timer; the
 * timer's entry calls drv_deliver_file_events. The mutex guards the queue alone, while the
 * receiver pointer is atomic.
 */
#include "drive/file_events.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "sched/timer.h"

namespace korvane {

namespace {

// A station that changes titles faster than the timers run keeps only its latest ones.
constexpr std::size_t kMaxQueued = 32;

struct queued_event {
    mounted_drive* value = nullptr;
    std::uint32_t event = 0;
    std::string name;
    std::int64_t number = 0;
    std::string text;
};

std::mutex g_mutex;
std::deque<queued_event> g_queue;
std::atomic<drive_event_callback> g_receiver{nullptr};

void deliver_entry(void*) {
    drv_deliver_file_events();
}

}  // namespace

int drv_queue_file_event(mounted_drive* value, std::uint32_t event, std::string_view name,
                         const drive_event_arg& argument) {
    if (event < DRVEV_TAG_BASE || event > DRVEV_TAG_LAST) return DRVEV_UNKNOWN;
    {
        std::lock_guard g(g_mutex);
        // The oldest event makes room: with 32 waiting, the 33rd pushes out the first.
        if (g_queue.size() >= kMaxQueued) g_queue.pop_front();
        g_queue.push_back(
            {value, event, std::string(name), argument.number, std::string(argument.text)});
    }
    timer_add(deliver_entry, nullptr, 0, 0);
    return 0;
}

void drv_set_file_event_receiver(drive_event_callback receiver) {
    g_receiver.store(receiver, std::memory_order_release);
}

void drv_deliver_file_events() {
    std::deque<queued_event> taken;
    {
        std::lock_guard g(g_mutex);
        // The swap empties the queue under the lock, so the receiver runs unlocked and may queue
        // further events.
        taken.swap(g_queue);
    }
    const drive_event_callback receiver = g_receiver.load(std::memory_order_acquire);
    // Events already taken are dropped when no receiver is set.
    if (!receiver) return;
    for (const queued_event& e : taken) {
        drive_event_arg arg;
        arg.number = e.number;
        arg.text = e.text;
        receiver(e.value, e.event, e.name, arg);
    }
}

int drv_queued_file_events() {
    std::lock_guard g(g_mutex);
    return static_cast<int>(g_queue.size());
}

}  // namespace korvane
