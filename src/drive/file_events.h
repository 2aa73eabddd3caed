#pragma once
// Events of open files (stream titles) are raised on whatever thread reads the file; the
// playlist and the display belong to the thread that runs the ordinary timers. The queue
// below takes them on any thread and hands them over there through a one-shot timer.
#include <cstdint>
#include <string_view>

#include "drive/drive_events.h"

namespace korvane {

// The callback to give with DRVCMD_SET_FILE_EVENT_CALLBACK: copies the event into the queue
// and asks the scheduler for a delivery. Tag events only; others are answered DRVEV_UNKNOWN.
int drv_queue_file_event(mounted_drive* value, std::uint32_t event, std::string_view name,
                         const drive_event_arg& argument);
// Who receives the queued events (the playlist's), on the timer thread.
void drv_set_file_event_receiver(drive_event_callback receiver);
// Hands every queued event to the receiver now; the delivery timer calls it.
void drv_deliver_file_events();
// Events waiting (tests).
int drv_queued_file_events();

}  // namespace korvane
