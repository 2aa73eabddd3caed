#pragma once
// The FFmpeg demux and decode adapter: the parser behind the container types FFmpeg handles.
#include <cstdint>
#include <string>
#include <string_view>

#include "input/input.h"

namespace korvane {

// Per-format parsers of the adapter, by the index of the built-in table; null for a slot that
// the adapter does not serve.
const input_parser* ffmpeg_parser(int index);
// Addresses FFmpeg connects to itself (rtsp, and mms as mmsh or mmst): no drive reads them.
bool ffmpeg_opens_address(std::string_view name);
// The built-in table's slot of the parser that takes any container FFmpeg knows.
inline constexpr int FFMPEG_GENERIC_PARSER = 16;

// What the adapter chose, for tests and the display: the audio stream's number among the
// file's audio streams (-1 none), and whether the worker runs as a thread.
int ffmpeg_chosen_audio(const input_info& info);
bool ffmpeg_worker_threaded(const input_info& info);
// Where the demux worker of the next opens runs: streams on the scheduler and files inline
// (the default), always inline, or always on the scheduler.
enum class ffmpeg_worker_mode { automatic, inline_only, threaded };
void ffmpeg_set_worker_mode(ffmpeg_worker_mode mode);

}  // namespace korvane
