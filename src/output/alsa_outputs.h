#pragma once
// The sound card drivers "WDS" and "WIN", played through ALSA.
#include <cstddef>
#include <cstdint>

#include "output/file_outputs.h"

namespace korvane {

struct output_driver;
struct output_info;

const output_driver& output_wds_driver();
const output_driver& output_win_driver();
// Frames the driver's feeder thread has handed to ALSA (0 for other drivers).
std::uint64_t output_alsa_frames_fed(output_info& out);

// How a requested device number (scd) names a device of the ALSA device list, whose first
// entry is the default device. "WDS" counts the list from 0; "WIN" numbers the default device
// 0 and the others from 1, a number past the last naming the last.
enum class device_numbering { from_zero, after_default };
// The list index the number names, or -1 for the default device (no number, or none such).
int output_alsa_device_index(device_numbering numbering, std::uint32_t number,
                             std::size_t devices);

}  // namespace korvane
