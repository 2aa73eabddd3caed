#pragma once
// Buffered line-oriented text files on any drive, with byte-order-mark detection and
// conversion between the file's encoding and the program's UTF-8.
//
// Reading: an empty line gives 0 and the end of the file TXT_EOF, so callers can tell them
// apart; a last line without LF is still returned. A line longer than the caller's maximum
// is consumed whole and reported as TXT_LINE_TOO_LONG (it is never split into two lines).
// A file without a mark is read line by line as UTF-8 when the line is valid UTF-8, else as
// the 8-bit code page.
//
// Writing: a file opened for writing from scratch (write + create or truncate, no append)
// is written into a temporary file beside it and renamed over the old one by text_close,
// so a failed save never destroys what was there.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "drive/drive.h"
#include "drive/text_convert.h"

namespace korvane {

// Results
inline constexpr int TXT_EOF = -1;            // end of the file (no line)
inline constexpr int TXT_ERR_READ = -5;       // the file could not be read
inline constexpr int TXT_LINE_TOO_LONG = -7;  // a line over the maximum was skipped whole
inline constexpr int TXT_ERR_WRITE_ARGS = -201;
inline constexpr int TXT_ERR_SHORT_WRITE = -205;
inline constexpr int TXT_ERR_REPLACE = -211;  // the finished file could not replace the old one
inline constexpr int TXT_ERR_READ_ARGS = -400;
inline constexpr int TXT_ERR_ABORTED = -426;

// Commands of text_ioctl
enum text_command : std::uint32_t {
    TXTCMD_GET_READ_ENCODING = 0x1008000,
    TXTCMD_SET_READ_ENCODING = 0x1008500,
    TXTCMD_WRITE_BOM = 0x1008501,
    TXTCMD_NUL_ENDS_LINE_ON = 0x1008510,
    TXTCMD_NUL_ENDS_LINE_OFF = 0x1008511,
    TXTCMD_DECODE_ENTITIES = 0x1008512,
};

// text_file::flags
enum text_flag : std::uint32_t {
    TXF_BOM_PENDING = 0x1,
    TXF_NUL_ENDS_LINE = 0x2,
    TXF_MEMORY = 0x4,
    TXF_DECODE_ENTITIES = 0x8,
};

inline constexpr std::size_t TEXT_BLOCK = 16384;
inline constexpr std::size_t TEXT_BUFFER_SIZE = 49184;
inline constexpr std::size_t TEXT_LINE_MAX = 1023;  // what the list readers accept

struct text_file {
    drive_file* file = nullptr;  // null for a memory text file
    std::string buffer;          // valid bytes from `position` on
    std::size_t position = 0;
    std::uint32_t mode = 0;
    int read_encoding = TE_CODEPAGE;
    int write_encoding = TE_UTF8;
    std::uint32_t flags = 0;
    std::uint64_t line_counter = 0;
    mounted_drive* drive = nullptr;
    // Internal state
    text_stream_converter converter;
    bool convert_blocks = false;  // UTF-16 input is converted while filling the buffer
    bool at_end = false;
    bool write_failed = false;
    std::string final_name;  // the name a temporary file replaces at close
    std::string temp_name;
};

// name may be relative to the drive. Null when the file cannot be opened.
text_file* text_open(mounted_drive* drive, std::string_view name, std::uint32_t mode);
text_file* text_open_memory(std::string_view data, std::uint32_t mode);
// 0, or the failure of the final write or the replacement (TXT_ERR_SHORT_WRITE,
// TXT_ERR_REPLACE; the old file is then unchanged). Null is accepted.
int text_close(text_file* tf);
// Closes a file opened for writing from scratch without letting it replace the old one: what
// was written is thrown away and the old file stays. Null is accepted.
void text_discard(text_file* tf);
// Bytes stored (0: an empty line), TXT_EOF, TXT_LINE_TOO_LONG, TXT_ERR_READ,
// TXT_ERR_READ_ARGS or TXT_ERR_ABORTED. `line` receives the text (at most max bytes).
int text_read_line(text_file* tf, std::string& line, std::size_t max = TEXT_LINE_MAX);
// Bytes written, TXT_ERR_WRITE_ARGS or TXT_ERR_SHORT_WRITE.
int text_write_line(text_file* tf, std::string_view line);
// arg points to an int for the encoding commands (may be null).
int text_ioctl(text_file* tf, std::uint32_t command, void* arg = nullptr, void* arg2 = nullptr);
std::int64_t text_file_length(text_file* tf);
std::int64_t text_tell(text_file* tf);

struct text_file_closer {
    void operator()(text_file* tf) const { text_close(tf); }
};
using text_file_ptr = std::unique_ptr<text_file, text_file_closer>;

// Polled by reads of files opened for reading only (every 64 lines): true when the user
// pressed ESC (the display installs it; none by default).
void text_set_break_check(bool (*check)());

// Replaces `final_name` by `temp_name` on the drive (the platform part).
int text_file_replace(mounted_drive* drive, const std::string& temp_name,
                      const std::string& final_name);
// Removes the temporary files of earlier saves of `final_name` whose writer no longer runs
// (the local disk only; other drives keep them).
void text_file_remove_orphans(mounted_drive* drive, const std::string& final_name);

}  // namespace korvane
