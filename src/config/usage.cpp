/*
 * Builds the version and usage texts as lists of lines and prints such lists through the
 * console_line hook or, when none is set, to standard output. Building and printing are separate,
 * so a caller can also use the lines elsewhere.
 */
#include <cstdio>

#include "config/config.h"

namespace korvane {
namespace {

std::string banner() {
    return "Korvane v1.67  Audio player for Linux (FFmpeg/console)  by the Korvane developers";
}

std::string build_date() {
    // __DATE__ and __TIME__ have fixed lengths of 11 and 8 characters, so the line fits. They
    // change only when this source is compiled again.
    char buf[128];
    std::snprintf(buf, sizeof buf, "                                      Build date: %s %s",
                  __DATE__, __TIME__);
    return buf;
}

}  // namespace

std::vector<std::string> version_lines() {
    return {banner(), build_date()};
}

// The lines carry no newline, since print_lines adds it for stdout. Spacer rows hold one blank,
// and the columns are aligned by hand, so a changed entry has to keep its width.
std::vector<std::string> usage_lines() {
    return {
        banner(),
        build_date(),
        "Supported fileformats:",
        " All audio formats and containers by FFmpeg",
        " see https://ffmpeg.org/general.html#File-Formats",
        " -playlists: CUE,FPL,M3U,MXU,PLS,ASX,XSPF",
        " ",
        "usage: korvane [option(s)] [file/playlist/searchmask] [file2] [file3] [...]",
        " ",
        " -f[0/f/l/s/e] (full)screen mode(s) -ds multiple drive scan (cde -> c: d: e:)",
        " -b[p/l] pre/full input buffer      -sc[s/t/v] sound card select/test/volume",
        " -p[ss/sf/sp] start song/frame/%    -p[rn/re] randomize/repeat playlist ",
        " -c[l/m] left channel only/downmix  -cf[i/p/o/l/t] crossfade settings",
        " -t   testmode (no output)          -o  write sound output to a wav file",
        " -s[v/r/p] sound volume/surround/speed",
        " ",
        "Playing controls (README.md and docs/keys.md list every option and key):",
        "ESC - exit                             P  - start/pause playing",
        "kp- - step back in playlist           kp+ - step to next song in playlist",
        " (kp: keypad keys, in application keypad mode; without a keypad see README.md)",
        " -> - forward (right arrow)            <- - rewind (left arrow)",
        "BACKSPC - restart song                NUM - fast step (step to n. song)",
        " A-spectrum analyser T-time mode V-auto volume ,.-volume ;'-surround []-speed",
        " D-hilitescan C-crossfade F-cf-fadeout/in N-random R-replay M-mute X-swapchan",
    };
}

void print_lines(const std::vector<std::string>& lines) {
    auto& out = config_get_hooks().console_line;
    for (const std::string& l : lines) {
        if (out) {
            out(l);
        } else {
            // The text goes out through fputs because it contains percent signs, which printf
            // would read as format directives.
            std::fputs(l.c_str(), stdout);
            std::fputc('\n', stdout);
        }
    }
    // One flush after the last line is enough, and it matters when stdout is a pipe and therefore
    // buffered.
    if (!out) std::fflush(stdout);
}

}  // namespace korvane
