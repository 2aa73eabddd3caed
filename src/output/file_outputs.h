#pragma once
// The outputs that need no sound card: "WAV", "NON", "TST", "NUL".
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

struct output_driver;
struct output_info;

const output_driver& output_wav_driver();
const output_driver& output_non_driver();
const output_driver& output_tst_driver();
const output_driver& output_nul_driver();

// The canonical 44-byte header for a file of that length.
void wav_header(const output_info& out, std::uint64_t file_length, std::uint8_t (&h)[44]);
// File name rules of the per-song mode.
std::string wav_clean_name(std::string_view name);
std::string wav_song_name(int number, std::string_view artist, std::string_view title);
// The line "NUL" and "TST" print at the end: elapsed hundredths of a second and frames decoded.
std::string output_speed_line(std::uint64_t elapsed_cs, std::uint64_t frames);

// Tests: what a failed create or write calls in WAV mode (default: the exit handler), and a
// fresh writer state.
void output_wav_set_fail_handler(void (*fail)(int));
// The file calls below the WAV writer (write, write at an offset, cut the file); tests put a
// layer here that fails like a full disk. Null: the system's own.
struct wav_file_layer {
    ssize_t (*write)(int fd, const void* data, std::size_t bytes);
    ssize_t (*pwrite)(int fd, const void* data, std::size_t bytes, off_t offset);
    int (*truncate)(int fd, off_t length);
};
void output_wav_set_file_layer(const wav_file_layer* layer);
void output_wav_reset();

}  // namespace korvane
