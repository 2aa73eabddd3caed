// Buffered text files.
#include "drive/text_file.h"

#include <atomic>
#include <cstring>
#include <new>
#include <random>

#include "platform/file_lock.h"

namespace korvane {
namespace {

// Reads and writes text files line by line through one buffer, which holds read-ahead for readers
// and pending output for writers. Blocks come from the drive, pass through a converter if they are
// UTF-16, and land in the buffer; the line reader cuts lines out of it and turns the remaining
// encodings into UTF-8. Written lines gather there until a block is full or the file is closed. A
// save from scratch goes to a temporary file, and the close decides from the recorded write
// failures whether it replaces the old file or is removed.
constexpr std::uint32_t WRITE_BITS = DOM_WRITE | DOM_READWRITE | DOM_APPEND;
// Any of write, read/write, append, create, truncate, binary: no mark probe.
constexpr std::uint32_t NO_PROBE_BITS = 0x830b;

std::atomic<bool (*)()> g_break_check{nullptr};

// Picks the files whose reading text_read_line may break off on a user abort; append counts as
// writing through WRITE_BITS.
bool is_read_only(const text_file& tf) {
    return (tf.mode & (WRITE_BITS | DOM_CREATE | DOM_TRUNCATE)) == 0;
}
bool is_binary(const text_file& tf) {
    return (tf.mode & DOM_BINARY) != 0;
}

// "<name>.<pid>.<hex>.tmp": the writer's process id lets a later save of the same file remove
// what a killed one left behind.
std::string temp_name_for(const std::string& name) {
    static std::atomic<std::uint32_t> serial{0};
    std::random_device rd;
    char tail[64];
    // The random word and the serial give 8 + 4 = 12 hex digits, with ".tmp" 16 characters: just
    // what temp_tail in text_file_posix.cpp accepts for an orphan, so change both together. The
    // mask keeps the serial at four digits. Process 1234 saving "a.m3u" first gets a name like
    // "a.m3u.1234.5f03c2a10000.tmp".
    std::snprintf(tail, sizeof tail, ".%lld.%08x%04x.tmp",
                  static_cast<long long>(platform::process_id()), rd(),
                  serial.fetch_add(1) & 0xFFFF);
    return name + tail;
}

// UTF-16 has to be converted while the buffer is filled, because its line feed takes two bytes and
// text_read_line searches for a single one. The other encodings wait for finish_line, which sees a
// whole line. Must run again whenever read_encoding changes.
void choose_conversion(text_file& tf) {
    tf.convert_blocks = false;
    if (is_binary(tf)) return;
    if (tf.read_encoding == TE_UTF16LE || tf.read_encoding == TE_UTF16BE) {
        int code = tc_code(TE_UTF8, tf.read_encoding);
        if (tf.flags & TXF_DECODE_ENTITIES) code |= TC_XML_REFS;
        tf.converter.reset(code);
        tf.convert_blocks = true;
    }
}

// Reads one block into the buffer. >0 bytes added, 0 at the end, <0 error.
int fill(text_file& tf) {
    // The consumed front goes first, so the buffer does not grow with the file and `before` counts
    // what is still unread.
    if (tf.position > 0) {
        tf.buffer.erase(0, tf.position);
        tf.position = 0;
    }
    if (tf.at_end || !tf.file) {
        tf.at_end = true;
        return 0;
    }
    char raw[TEXT_BLOCK];
    const std::int32_t r = drv_file_read(tf.file, raw, sizeof raw);
    if (r < 0) return TXT_ERR_READ;
    const std::size_t before = tf.buffer.size();
    if (r == 0) {
        tf.at_end = true;
        // The converter may still add text here, so a result above 0 with at_end set is possible;
        // the next call then gives 0.
        if (tf.convert_blocks) tf.converter.finish(tf.buffer);
        return static_cast<int>(tf.buffer.size() - before);
    }
    if (tf.convert_blocks)
        tf.converter.feed(std::string_view(raw, static_cast<std::size_t>(r)), tf.buffer);
    else
        tf.buffer.append(raw, static_cast<std::size_t>(r));
    // A UTF-16 block may convert to nothing (one odd byte); the caller reads again.
    return tf.buffer.size() > before ? static_cast<int>(tf.buffer.size() - before) : 1;
}

// Turns a raw line into UTF-8 as the file's encoding says.
void finish_line(text_file& tf, std::string& line) {
    // Text converted while filling is already UTF-8, and a second conversion would garble it.
    if (is_binary(tf) || tf.convert_blocks) return;
    const bool xml = (tf.flags & TXF_DECODE_ENTITIES) != 0;
    // read_encoding stays TE_CODEPAGE after a valid UTF-8 line, so the next line is judged afresh
    // and one file may mix both.
    if (tf.read_encoding == TE_UTF8 || (tf.read_encoding == TE_CODEPAGE && utf8_valid(line))) {
        if (xml) line = text_convert(TC_XML_REFS | tc_code(TE_UTF8, TE_UTF8), line);
        return;
    }
    line = text_convert((xml ? TC_XML_REFS : 0) | tc_code(TE_UTF8, TE_CODEPAGE), line);
}

int flush(text_file& tf) {
    if (tf.buffer.empty() || !tf.file) return 0;
    const std::int32_t w =
        drv_file_write(tf.file, tf.buffer.data(), static_cast<std::uint32_t>(tf.buffer.size()));
    const bool ok = w == static_cast<std::int32_t>(tf.buffer.size());
    // Emptied even when the write failed, so the close does not send the same bytes again behind a
    // partly written block; write_failed remembers the loss.
    tf.buffer.clear();
    if (!ok) {
        tf.write_failed = true;
        return TXT_ERR_SHORT_WRITE;
    }
    return 0;
}

int write_bytes(text_file& tf, std::string_view bytes) {
    // Flushes before the block would overflow: with 16000 bytes waiting, 400 more make 16400, over
    // 16383, so the 16000 go out first and the 400 start a new block.
    if (!tf.buffer.empty() && tf.buffer.size() + bytes.size() > TEXT_BLOCK - 1) {
        if (flush(tf) != 0) return TXT_ERR_SHORT_WRITE;
    }
    // Too large for the buffer at all, so it is written directly. The step above has already
    // emptied the buffer, which keeps the bytes in order.
    if (bytes.size() > TEXT_BLOCK - 1) {
        const std::int32_t w =
            drv_file_write(tf.file, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        if (w != static_cast<std::int32_t>(bytes.size())) {
            tf.write_failed = true;
            return TXT_ERR_SHORT_WRITE;
        }
        return static_cast<int>(bytes.size());
    }
    tf.buffer.append(bytes);
    return static_cast<int>(bytes.size());
}

}  // namespace

void text_set_break_check(bool (*check)()) {
    // Pairs with the acquire load in text_read_line, so the check may be installed from another
    // thread than the reading one.
    g_break_check.store(check, std::memory_order_release);
}

text_file* text_open(mounted_drive* drive, std::string_view name, std::uint32_t mode) {
    if (name.empty() || !path_fits(name)) return nullptr;
    auto* tf = new (std::nothrow) text_file;
    if (!tf) return nullptr;
    // The drive file is opened as binary whatever the caller asked, because line ends are handled
    // here; tf->mode keeps the caller's own choice for is_binary.
    const std::uint32_t open_mode = (mode & ~(DOM_TEXT_NUL_LINES | DOM_BINARY)) | DOM_BINARY;
    tf->mode = mode & ~DOM_TEXT_NUL_LINES;
    tf->flags =
        TXF_BOM_PENDING | ((mode & DOM_TEXT_NUL_LINES) ? std::uint32_t{TXF_NUL_ENDS_LINE} : 0u);
    // Read/write access does not match the DOM_WRITE comparison, so such a file is changed in
    // place even with create or truncate.
    const bool replace = (mode & DOM_ACCESS_MASK) == DOM_WRITE &&
                         (mode & (DOM_CREATE | DOM_TRUNCATE)) != 0 && (mode & DOM_APPEND) == 0;
    int err = 0;
    if (replace) {
        tf->final_name.assign(name);
        text_file_remove_orphans(drive, tf->final_name);
        // DOM_EXCLUSIVE asks for a file that does not exist yet, so a name already taken fails and
        // the next round tries a fresh one. A temporary name that is too long ends the attempts at
        // once.
        for (int attempt = 0; attempt < 4 && !tf->file; ++attempt) {
            tf->temp_name = temp_name_for(tf->final_name);
            if (!path_fits(tf->temp_name)) break;
            tf->file =
                drv_file_open(drive, tf->temp_name, open_mode | DOM_CREATE | DOM_EXCLUSIVE, &err);
        }
        if (!tf->file) {
            // Plain delete, not text_close: with temp_name set and no failure recorded, the close
            // would try to put the temporary name in place of the old file.
            delete tf;
            return nullptr;
        }
    } else {
        tf->file = drv_file_open(drive, name, open_mode, &err);
        if (!tf->file) {
            delete tf;
            return nullptr;
        }
    }
    tf->drive = drv_file_get_drive(tf->file);
    tf->write_encoding = tf->drive ? tf->drive->name_encoding : TE_UTF8;
    // The probe leaves non-mark bytes in the buffer, which for a file being written would be
    // flushed as output. Hence plain text reading alone gets here.
    if ((mode & NO_PROBE_BITS) == 0) {
        char b[3];
        // Two bytes settle both UTF-16 marks; a third is read only after EF BB, the start of the
        // UTF-8 mark. A one-byte file keeps its byte as text, and an empty one leaves the buffer
        // empty.
        std::int32_t n = drv_file_read(tf->file, b, 2);
        if (n < 0) {
            text_close(tf);
            return nullptr;
        }
        const auto u = [&](int i) { return static_cast<unsigned char>(b[i]); };
        if (n == 2 && u(0) == 0xFF && u(1) == 0xFE) {
            tf->read_encoding = TE_UTF16LE;
        } else if (n == 2 && u(0) == 0xFE && u(1) == 0xFF) {
            tf->read_encoding = TE_UTF16BE;
        } else if (n == 2 && u(0) == 0xEF && u(1) == 0xBB) {
            if (drv_file_read(tf->file, b + 2, 1) != 1) {
                text_close(tf);
                return nullptr;
            }
            if (u(2) == 0xBF) {
                tf->read_encoding = TE_UTF8;
            } else {
                tf->buffer.assign(b, 3);  // no mark: the bytes are text
            }
        } else if (n > 0) {
            tf->buffer.assign(b, static_cast<std::size_t>(n));
        }
        choose_conversion(*tf);
        if (tf->convert_blocks) tf->converter.feed({}, tf->buffer);  // nothing pending yet
    }
    return tf;
}

text_file* text_open_memory(std::string_view data, std::uint32_t mode) {
    auto* tf = new (std::nothrow) text_file;
    if (!tf) return nullptr;
    try {
        tf->buffer.reserve(data.size() + 4);
        tf->buffer.assign(data);
    } catch (const std::bad_alloc&) {
        delete tf;
        return nullptr;
    }
    // Without the write bits, text_close never takes the caller's text for output waiting to be
    // flushed.
    tf->mode = mode & ~(DOM_TEXT_NUL_LINES | WRITE_BITS | DOM_CREATE | DOM_TRUNCATE);
    tf->read_encoding = TE_UTF8;
    tf->write_encoding = TE_UTF8;
    tf->flags = TXF_MEMORY | ((mode & DOM_TEXT_NUL_LINES) ? std::uint32_t{TXF_NUL_ENDS_LINE} : 0u);
    // There is no file behind the buffer, so fill must report the end as soon as the text is used
    // up.
    tf->at_end = true;
    return tf;
}

int text_close(text_file* tf) {
    if (!tf) return 0;
    int result = 0;
    // Only a writer's buffer is output; a reader's holds unread input.
    if (tf->file && (tf->mode & WRITE_BITS) != 0) result = flush(*tf);
    // An earlier write may have failed although the last flush worked, and its bytes are gone, so
    // the file must not count as complete.
    if (tf->write_failed && result == 0) result = TXT_ERR_SHORT_WRITE;
    // The file's drive may be a private copy that goes with the file.
    mounted_drive drive_copy;
    if (tf->drive) drive_copy = *tf->drive;
    // The copy does not own the drive, so the flag is cleared in it. The copy is needed because
    // the replacement and the unlink below still use the drive after the file is closed.
    drive_copy.flags &= ~MDF_PRIVATE_COPY;
    mounted_drive* drive = tf->drive ? &drive_copy : nullptr;
    if (tf->file) drv_file_close(tf->file);
    tf->file = nullptr;
    if (!tf->temp_name.empty()) {
        if (result == 0) {
            if (text_file_replace(drive, tf->temp_name, tf->final_name) != 0)
                result = TXT_ERR_REPLACE;
        }
        // Reached after a failed write as well as after a failed replacement, so neither leaves
        // the temporary file behind.
        if (result != 0) drv_unlink(drive, tf->temp_name);
    }
    delete tf;
    return result;
}

void text_discard(text_file* tf) {
    if (!tf) return;
    // A failed write is what text_close already throws away.
    tf->write_failed = true;
    text_close(tf);
}

int text_read_line(text_file* tf, std::string& line, std::size_t max) {
    line.clear();
    if (!tf || max == 0) return TXT_ERR_READ_ARGS;
    if (tf->file && is_read_only(*tf)) {
        if (drv_abort_requested()) return TXT_ERR_ABORTED;
        // Tested before the counter goes up: it is 63 on the 64th call, then 127 on the 128th.
        if ((tf->line_counter & 63) == 63) {
            if (auto check = g_break_check.load(std::memory_order_acquire); check && check())
                return TXT_ERR_ABORTED;
        }
    }
    ++tf->line_counter;
    if (is_binary(*tf)) {
        if (tf->position >= tf->buffer.size()) {
            const int r = fill(*tf);
            if (r < 0) return r;
            // Binary reading has no lines: a call returns up to max bytes of what is buffered,
            // perhaps fewer, and fill runs again only when the buffer is used up.
            if (tf->buffer.empty()) return TXT_EOF;
        }
        const std::size_t n = std::min(max, tf->buffer.size() - tf->position);
        line.assign(tf->buffer, tf->position, n);
        tf->position += n;
        return static_cast<int>(n);
    }
    const bool nul_ends = (tf->flags & TXF_NUL_ENDS_LINE) != 0;
    bool got_any = false;  // any byte of this line (even a CR) was consumed
    bool too_long = false;
    for (;;) {
        if (tf->position >= tf->buffer.size()) {
            const int r = fill(*tf);
            if (r < 0) return r;
            if (r == 0 && tf->buffer.empty()) {
                // Nothing consumed means the true end; a lone CR before the end sets got_any and
                // gives an empty last line instead.
                if (!got_any) return TXT_EOF;
                break;  // a last line without LF
            }
            continue;
        }
        const char* base = tf->buffer.data() + tf->position;
        const std::size_t avail = tf->buffer.size() - tf->position;
        // The end of the line in this stretch: LF, or NUL when NUL ends lines.
        std::size_t end = avail;
        if (const void* p = std::memchr(base, '\n', avail))
            end = static_cast<std::size_t>(static_cast<const char*>(p) - base);
        if (nul_ends) {
            // Searched only up to the LF found above, so a NUL in the following line cannot end
            // this one.
            if (const void* z = std::memchr(base, '\0', end)) {
                const std::size_t zi = static_cast<std::size_t>(static_cast<const char*>(z) - base);
                // NUL bytes at the start of a line are skipped; later ones end it.
                std::string_view chunk(base, zi);
                bool empty_so_far = line.empty();
                for (char c : chunk)
                    if (c != '\r') empty_so_far = false;
                // For "\r\0abc\n" the chunk before the NUL is just a CR, so both bytes are skipped
                // and the line becomes "abc". In "ab\0cd\n" text stands before the NUL, so "ab" is
                // returned and "cd" is left for the next call.
                if (empty_so_far) {
                    for (char c : chunk)
                        if (c == '\r') got_any = true;
                    tf->position += zi + 1;
                    continue;
                }
                end = zi;
            }
        }
        got_any = true;
        for (std::size_t i = 0; i < end; ++i) {
            const char c = base[i];
            if (c == '\r') continue;
            // Past the maximum the bytes are dropped but still consumed, so the next call starts
            // at the following line and not in the middle of this one.
            if (line.size() < max)
                line.push_back(c);
            else
                too_long = true;
        }
        if (end < avail) {
            tf->position += end + 1;
            break;
        }
        // No line end in this stretch: the line goes on in the next block, and `line` keeps what
        // was gathered.
        tf->position += avail;
    }
    if (too_long) {
        line.clear();
        return TXT_LINE_TOO_LONG;
    }
    finish_line(*tf, line);
    // Up to here max counted bytes of the file. A letter outside ASCII takes at least two bytes in
    // UTF-8, so 600 such letters become 1200 bytes or more, over the default 1023.
    if (line.size() > max) {  // conversion from the code page grew it
        line.clear();
        return TXT_LINE_TOO_LONG;
    }
    return static_cast<int>(line.size());
}

int text_write_line(text_file* tf, std::string_view line) {
    if (!tf || !tf->file || (tf->mode & WRITE_BITS) == 0) return TXT_ERR_WRITE_ARGS;
    if (is_binary(*tf)) return write_bytes(*tf, line);
    std::string text(line);
    // One LF of the caller's is taken off, so "abc" and "abc\n" both end in a single CR LF.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    text += "\r\n";
    if (tf->write_encoding != TE_UTF8)
        text = text_convert(tc_code(tf->write_encoding, TE_UTF8), text);
    return write_bytes(*tf, text);
}

int text_ioctl(text_file* tf, std::uint32_t command, void* arg, void* arg2) {
    if (!tf) return -1;
    switch (command) {
        case TXTCMD_GET_READ_ENCODING:
            return tf->read_encoding;
        case TXTCMD_SET_READ_ENCODING: {
            if (!arg) return -3;
            const int e = *static_cast<int*>(arg);
            if (e < TE_CODEPAGE || e > TE_UTF16BE) return -3;
            tf->read_encoding = e;
            // Read before choose_conversion overwrites it. If blocks were converted already, the
            // buffer holds UTF-8 and must not go through the converter again.
            const bool was = tf->convert_blocks;
            choose_conversion(*tf);
            if (!was && tf->convert_blocks && tf->position < tf->buffer.size()) {
                // Bytes already buffered raw are converted now.
                std::string raw = tf->buffer.substr(tf->position);
                tf->buffer.clear();
                tf->position = 0;
                tf->converter.feed(raw, tf->buffer);
            }
            return 1;
        }
        case TXTCMD_WRITE_BOM: {
            if ((tf->flags & TXF_BOM_PENDING) == 0) return 1;
            // The mark gets one chance: the flag falls before the checks below, so a repeated call
            // returns 1 and writes nothing, even if the first one failed.
            tf->flags &= ~TXF_BOM_PENDING;
            // Stays in force for the lines written later. The mark is appended like other output,
            // so ask for it before the first line.
            if (arg) tf->write_encoding = *static_cast<int*>(arg);
            std::string_view mark;
            switch (tf->write_encoding) {
                case TE_UTF8:
                    mark = "\xEF\xBB\xBF";
                    break;
                case TE_UTF16LE:
                    mark = "\xFF\xFE";
                    break;
                case TE_UTF16BE:
                    mark = "\xFE\xFF";
                    break;
                default:
                    return -2;
            }
            if (!tf->file) return -1;
            return write_bytes(*tf, mark) == static_cast<int>(mark.size()) ? 1 : -1;
        }
        case TXTCMD_NUL_ENDS_LINE_ON:
            tf->flags |= TXF_NUL_ENDS_LINE;
            return 1;
        case TXTCMD_NUL_ENDS_LINE_OFF:
            tf->flags &= ~TXF_NUL_ENDS_LINE;
            return 1;
        case TXTCMD_DECODE_ENTITIES:
            tf->flags |= TXF_DECODE_ENTITIES;
            // The converter got its code when it was set up, so it has to be reset to learn of the
            // new flag; finish_line reads the flag at every line.
            if (tf->convert_blocks)
                tf->converter.reset(tc_code(TE_UTF8, tf->read_encoding) | TC_XML_REFS);
            return 1;
        default:
            if (!tf->file) return -1;
            return drv_file_ioctl(tf->file, command, arg, arg2);
    }
}

std::int64_t text_file_length(text_file* tf) {
    if (!tf) return -1;
    if (!tf->file) return static_cast<std::int64_t>(tf->buffer.size());
    return drv_file_length(tf->file);
}

std::int64_t text_tell(text_file* tf) {
    if (!tf) return -1;
    if (!tf->file) return static_cast<std::int64_t>(tf->position);
    // Asks the drive file itself, so bytes waiting in the buffer are not taken into account.
    return drv_file_tell(tf->file);
}

}  // namespace korvane
