#pragma once
// The sound card drivers "WDS" and "WIN", played through ALSA.
#include <cstdint>

#include "output/file_outputs.h"

namespace korvane {

struct output_driver;
struct output_info;

const output_driver& output_wds_driver();
const output_driver& output_win_driver();
// Frames the driver's feeder thread has handed to ALSA (0 for other drivers).
std::uint64_t output_alsa_frames_fed(output_info& out);

}  // namespace korvane
