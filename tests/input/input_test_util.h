#pragma once
// Helpers of the input tests: fixtures made by the ffmpeg CLI and sox, opening a file through
// the framework as the player does, and decoding it all to float samples.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "buffer/readahead.h"
#include "core/main_state.h"
#include "core/play_cycle.h"
#include "drive/drive.h"
#include "drive/test_util.h"
#include "input/ffmpeg_input.h"
#include "input/input.h"
#include "platform/clock.h"

namespace korvane::test {

inline bool run_ok(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Float samples of a command's raw f32le output.
inline std::vector<float> floats_of(const std::string& cmd) {
    bool ok = false;
    const std::string raw = run_capture(cmd + " 2>/dev/null", &ok);
    std::vector<float> out(raw.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), raw.data(), out.size() * 4);
    return out;
}

// What a test program of the input needs before it opens files: the drive handlers and the
// built-in parsers' start-up.
inline void init_drives_and_parsers() {
    drv_handlers_init();
    for (const input_parser* p : input_builtin_parsers())
        if (p && p->init) p->init();
}

// A frame opened for playing, closed when it goes.
struct opened_input {
    play_frame frame;
    int result = 0;
    explicit opened_input(const std::string& path, std::uint32_t mode = PLAY_OPEN_MODE) {
        frame.file_ops = &buffered_ops();
        result = input_open(frame, nullptr, path, mode);
    }
    ~opened_input() { input_reset(frame); }
    input_info& info() { return *frame.infile; }
};

// The samples of one decoded block as floats, the way the mixer will take them.
inline void append_floats(const decoder_info& d, std::vector<float>& out) {
    const std::uint8_t* p = d.out;
    for (std::uint32_t i = 0; i < d.out_samples; ++i) {
        float v = 0;
        if (d.flags & DI_FLOAT) {
            std::memcpy(&v, p + i * 4, 4);
        } else if (d.bytes_per_sample == 1) {
            v = (float(p[i]) - 128.0f) / 128.0f;
        } else if (d.bytes_per_sample == 2) {
            std::int16_t s;
            std::memcpy(&s, p + i * 2, 2);
            v = float(s) / 32768.0f;
        } else if (d.bytes_per_sample == 3) {
            const std::int32_t s =
                std::int32_t(std::uint32_t(p[i * 3]) << 8 | std::uint32_t(p[i * 3 + 1]) << 16 |
                             std::uint32_t(p[i * 3 + 2]) << 24);
            v = float(double(s) / 2147483648.0);
        } else {
            std::int32_t s;
            std::memcpy(&s, p + i * 4, 4);
            v = float(double(s) / 2147483648.0);
        }
        out.push_back(v);
    }
}

// Reads and decodes until the end (or `max_samples`); returns the last result.
inline int decode_all(play_frame& f, std::vector<float>& out, std::size_t max_samples = SIZE_MAX,
                      int max_idle = 2000) {
    int idle = 0;
    int r = 0;
    while (out.size() < max_samples) {
        r = input_read(f);
        if (r == 0) r = decoder_decode(*f.infile);
        const decoder_info& d = f.infile->decoder;
        if (d.out_samples > 0) {
            append_floats(d, out);
            f.infile->decoder.out_samples = 0;
            idle = 0;
            continue;
        }
        if (r == IN_END_OR_BUSY || r == IN_FAILED || r == IN_STOP) break;
        if (++idle > max_idle) break;  // nothing comes any more
    }
    return r;
}

// Decodes a frame whose packets a demux worker thread fills: a miss is waited out (a
// millisecond at a time, 2000 in a row at most) until `expected` samples have come and the
// input reports its end.
inline void decode_from_worker(play_frame& f, std::vector<float>& out, std::size_t expected) {
    int idle = 0;
    while (idle < 2000) {
        int r = input_read(f);
        if (r == 0) r = decoder_decode(*f.infile);
        if (f.infile->decoder.out_samples) {
            append_floats(f.infile->decoder, out);
            f.infile->decoder.out_samples = 0;
            idle = 0;
            continue;
        }
        if (r == IN_END_OR_BUSY && out.size() >= expected) break;
        platform::sleep_ms(1);
        ++idle;
    }
}

inline double probe_value(const std::string& file, const std::string& entries,
                          const std::string& select = "") {
    bool ok = false;
    const std::string out = run_capture("ffprobe -v error " + select + " -show_entries " + entries +
                                            " -of default=nw=1:nk=1 '" + file + "' 2>/dev/null",
                                        &ok);
    return std::atof(out.c_str());
}

// An entry's tag texts as strings, to compare them with expected tables.
inline std::array<std::string, TAG_COUNT> tag_strings(const playlist_entry& e) {
    std::array<std::string, TAG_COUNT> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = e.tags[i].str();
    return out;
}

}  // namespace korvane::test
