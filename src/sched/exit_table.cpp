#include "sched/exit_table.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sched/messages.h"

namespace korvane {

namespace {
constexpr std::array<exit_row, 16> kRows{{
    {"", false},
    {"Abnormal termination", true},
    {"Floating point error", true},
    {"Illegal operation", true},
    {"Interrupted by CTRL-C", true},
    {"Invalid access to storage", true},
    {"Request for program termination", true},
    {"Interrupted by CTRL-BREAK", true},
    {"Soundcard init failed!", false},
    {"Not enough extended memory (or extender's limit reached)!", false},
    {"Not enough conventional memory!", false},
    {"No file(s) found (empty playlist)!", false},
    {"Can't open/write output file! (exists or disk full or sharing violation)", true},
    {"Program crashed (DIVISION BY ZERO) (bad environment, korvane.ini or audio file)", true},
    {"Program crashed (EXCEPTION ERROR) (bad environment, korvane.ini or audio file)", true},
    {"", false},
}};
std::atomic<exit_handler_fn> g_handler{nullptr};

// The playing name for the crash handler: written by the playback thread, read by a signal
// handler, so it is a fixed buffer published with a release store of its length.
constexpr std::size_t kPlayingNameBytes = 900;
char g_playing_name[kPlayingNameBytes + 4];
std::atomic<std::size_t> g_playing_len{0};
}  // namespace

const exit_row* exit_table_row(int code) {
    if (code < 0 || code >= static_cast<int>(kRows.size())) return nullptr;
    return &kRows[static_cast<std::size_t>(code)];
}

int exit_code_for(int code, std::uint32_t frame_num, std::uint32_t all_frames) {
    if (code != EXIT_NORMAL || all_frames == 0) return code;
    const std::uint64_t pct = std::uint64_t{frame_num} * 100 / all_frames;
    return EXIT_PERCENT_BASE + static_cast<int>(std::min<std::uint64_t>(pct, 100));
}

void set_exit_handler(exit_handler_fn handler) {
    g_handler.store(handler, std::memory_order_release);
}

void exit_program(int code) {
    if (exit_handler_fn h = g_handler.load(std::memory_order_acquire)) h(code);
    std::_Exit(code);
}

void lifecycle_note_playing(std::string_view filename) {
    // Shown on a terminal after a crash: cleaned and bounded first.
    const std::string clean = sanitize_message(filename, kPlayingNameBytes);
    g_playing_len.store(0, std::memory_order_release);
    std::memcpy(g_playing_name, clean.data(), clean.size());
    g_playing_len.store(clean.size(), std::memory_order_release);
}

std::string_view exit_playing_name() {
    return {g_playing_name, g_playing_len.load(std::memory_order_acquire)};
}

}  // namespace korvane
