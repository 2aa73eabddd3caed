#pragma once
// Sound outputs from plug-in modules (korvane_plugin.h, KORVANE_MODULE_AUDIO_OUTPUT): each one
// becomes an output driver that SoundcardName can name. Like the WAV writer they write what
// they get as it comes, a song at a time, and are never autodetected.
#include <cstddef>

namespace korvane {

// Registers a driver for every plug-in output not registered yet; the number registered.
std::size_t output_register_plugins();

}  // namespace korvane
