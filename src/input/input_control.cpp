// The callback parsers reach the rest of the player through: other files, the entry's tags,
// the length and position of the frame.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "config/settings.h"
#include "sched/messages.h"
#include "buffer/readahead.h"
#include "drive/drive.h"
#include "drive/text_convert.h"
#include "input/input.h"
#include "input/temp_file.h"
#include "playlist/playlist.h"

namespace korvane {

namespace {

// Counts the terminator, so the longest name open_sub accepts is 899 bytes.
constexpr std::size_t kPathBytes = 900;
// Counts the terminator too: a buffer that get_tag allocates holds at most 2047 bytes of text.
constexpr std::size_t kTagAllocMax = 2048;
constexpr std::int32_t kCopyPiece = 65536;
constexpr std::uint32_t kTempOpenMode = 0x2108302;
constexpr std::uint32_t kReplaceReopenMode = 0x34A00000;

// A file opened for a parser: a frame of its own that shares the drive and side.
struct sub_file {
    input_frame frame;
    playlist_entry entry;
    std::string temp_of;  // for a temporary file: the file it will replace
};

// Valid only for a pointer that open_sub stored in a caller's slot, because the cast has no way to
// check what it is given.
sub_file* as_sub(void* handle) {
    return static_cast<sub_file*>(handle);
}

// Gives null when the frame has no side or a negative entry index, so callers test the result
// before touching tags or the name.
playlist_entry* entry_of(input_frame& f) {
    if (!f.side || f.entry < 0) return nullptr;
    return f.side->at(f.entry);
}

// The result points into the playlist entry and is not a copy, so it must not be kept beyond the
// life of that entry.
const entry_text* filename_of(input_frame& f) {
    if (playlist_entry* e = entry_of(f)) return &e->filename;
    return nullptr;
}

// A tag code carries the tag number in its low bits and the charset above it; the same mask cuts
// out both once the charset is shifted down.
int charset_code(std::uint32_t code) {
    return static_cast<int>((code >> INCTL_CHARSET_SHIFT) & INCTL_TAG_NUMBER_MASK);
}

// The charset of a control code is a text_encoding (four bits).
int to_internal(int source) {
    // tc_code takes the target first and the source second. TE_INTERNAL serves both as an encoding
    // and as the mask that keeps stray bits out of the code.
    return tc_code(TE_INTERNAL, source & TE_INTERNAL);
}
int from_internal(int target) {
    return tc_code(target & TE_INTERNAL, TE_INTERNAL);
}

// Opens name as a separate frame and hands it to the caller through slot, who then owns it and
// must give it back through close_sub or temp_replace. The slot is written only on success; on a
// failed open the unique_ptr frees the object and the slot keeps its old value.
int open_sub(input_frame& parent, std::uint32_t code, void** slot, const char* name) {
    if (!slot || !name) return CTL_MISSING_ARG;
    // strnlen stops at the limit, so a name without a terminator in its first 900 bytes gives
    // exactly 900 and is refused.
    const std::size_t len = ::strnlen(name, kPathBytes);
    if (len >= kPathBytes) return CTL_MISSING_ARG;
    std::unique_ptr<sub_file> s(new (std::nothrow) sub_file);
    if (!s) return IN_SUB_NO_MEMORY;
    const std::uint32_t mode = code & INCTL_OPEN_MODE_MASK;
    s->frame.drive = parent.drive;
    s->frame.side = parent.side;
    s->frame.hooks = parent.hooks;
    // Only a write mode takes over the parent's file operations. Reading, or a parent that has
    // none, falls back to the buffered ones.
    s->frame.file_ops = (mode & BFO_WRITE_MODES) ? parent.file_ops : nullptr;
    if (!s->frame.file_ops) s->frame.file_ops = &buffered_ops();
    s->entry.filename = std::string_view(name, len);
    if (!s->frame.file_ops->open(&s->frame, s->entry.filename, mode, 0)) return IN_SUB_OPEN;
    *slot = s.release();
    return 0;
}

void close_sub(sub_file* s) {
    if (!s) return;
    if (s->frame.file_ops && s->frame.file_ops->close) s->frame.file_ops->close(&s->frame);
    delete s;
}

// Copies from the current position of f to dst in pieces, moving the position of both. A count of
// zero or less means up to the end of the file. For 200000 remaining bytes the pieces are 65536
// three times and then 3392, and the message shows 32, 65, 98 and 100 percent.
int copy_rest(input_frame& f, sub_file* dst, std::int64_t count) {
    if (!dst) return CTL_MISSING_ARG;
    const buffered_file_ops& ops = *f.file_ops;
    const std::int64_t pos = ops.tell(&f);
    // A count beyond the end is cut to what remains. At or past the end the total is not positive,
    // so the loop is skipped and the result is success.
    const std::int64_t total =
        std::min<std::int64_t>(count > 0 ? count : INT64_MAX, ops.length(&f) - pos);
    std::vector<std::uint8_t> piece(kCopyPiece);
    std::int64_t done = 0;
    int shown = -1;
    while (done < total) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(kCopyPiece, total - done));
        const std::int32_t got = ops.read(&f, piece.data(), n);
        // The total was already limited to the file's length, so a short read here is an error and
        // not a normal end of file.
        if (got != n) return IN_FAILED;
        if (dst->frame.file_ops->write(&dst->frame, piece.data(), n) != n)
            return IN_DUP_SHORT_WRITE;
        done += n;
        const int pct = static_cast<int>(done * 100 / std::max<std::int64_t>(total, 1));
        // Starting from -1, this shows the first value and after that only changes, so a large
        // file does not redraw the line for each piece.
        if (pct != shown) {
            shown = pct;
            show_message(MSG_LINE_2,
                         format_message("Duplicating file (%2d%%) ... (ESC to abort)", pct));
        }
        // Checked once per piece, after the write. What was written so far stays in dst, and
        // dealing with it is left to the caller.
        if (has_bits(cfg::PlayControl, PC_STOP_SEARCH)) return IN_DUP_ABORTED;
    }
    return 0;
}

// Creates the temporary file, then opens it as a sub-file for writing. The handle keeps the
// original name in temp_of, which is what later lets temp_replace accept it.
int temp_open(input_frame& f, void** slot) {
    if (!slot) return CTL_MISSING_ARG;
    const entry_text* name = filename_of(f);
    if (!name) return CTL_NO_OBJECT;
    std::string temp;
    if (temp_file_create(*name, temp) != 0) return IN_SUB_OPEN;
    const int r =
        open_sub(f, INCTL_FILE_OPEN | (kTempOpenMode & INCTL_OPEN_MODE_MASK), slot, temp.c_str());
    if (r != 0) {
        // The file already exists on disk at this point, so a failed open has to remove it again.
        temp_file_remove(temp);
        return r;
    }
    as_sub(*slot)->temp_of = *name;
    return 0;
}

// The new file is complete and on disk before it takes the old one's name; the original is
// never deleted first, so a failure leaves it as it was and only the temporary file goes.
int temp_replace(input_frame& f, sub_file* tmp) {
    // An ordinary sub-file has an empty temp_of and is refused here, still open and still owned by
    // the caller. Past this check the handle is used up whether the replacement succeeds or fails.
    if (!tmp || tmp->temp_of.empty()) return CTL_MISSING_ARG;
    // Both names are copied out first because close_sub deletes tmp together with its strings.
    const std::string temp = tmp->entry.filename.str();
    const std::string target = tmp->temp_of;
    close_sub(tmp);
    const bool was_open = f.file_handle != nullptr;
    // The position is taken before the file is closed, so that input_seek can return playback to
    // the same block after the reopen.
    const std::uint32_t block = f.frame_num.load(std::memory_order_acquire);
    if (was_open && f.file_ops && f.file_ops->close) f.file_ops->close(&f);
    if (temp_file_commit(temp, target) != 0) {
        temp_file_remove(temp);
        if (was_open) f.file_ops->open(&f, target, 0, 0);
        return IN_FAILED;
    }
    if (was_open && f.parser && f.hooks) {
        if (input_reopen(f, target, kReplaceReopenMode) == 0) input_seek(f, block);
    }
    return 0;
}

// On entry *extra selects the mode. Zero makes data a char** that receives a new buffer; a
// positive value is the size of the caller's own buffer at data, terminator included. On success
// *extra and the return value are both the text length without the terminator.
int get_tag(input_frame& f, std::uint32_t code, void* data, void* extra) {
    const int n = static_cast<int>(code & INCTL_TAG_NUMBER_MASK);
    if (n >= TAG_COUNT) return CTL_UNKNOWN;
    playlist_entry* e = entry_of(f);
    if (!e) return CTL_NO_OBJECT;
    if (!data || !extra) return CTL_MISSING_ARG;
    auto* len = static_cast<std::int32_t*>(extra);
    std::string out = text_convert(from_internal(charset_code(code)), e->tags[n]);
    if (*len == 0) {
        // The caller gets a buffer of its own, freed with delete[].
        const std::size_t size = std::min(out.size() + 1, kTagAllocMax);
        char* buf = new (std::nothrow) char[size];
        if (!buf) return IN_NO_MEMORY;
        std::memcpy(buf, out.data(), size - 1);
        buf[size - 1] = 0;
        *static_cast<char**>(data) = buf;
        *len = static_cast<std::int32_t>(size - 1);
        return *len;
    }
    if (*len < 0) return CTL_MISSING_ARG;
    // One byte is kept for the terminator: with *len at 10, a text of 25 bytes is cut to 9. The
    // earlier checks leave *len at 1 or more, so the subtraction cannot wrap.
    const std::size_t size = std::min<std::size_t>(out.size(), static_cast<std::size_t>(*len) - 1);
    std::memcpy(data, out.data(), size);
    static_cast<char*>(data)[size] = 0;
    *len = static_cast<std::int32_t>(size);
    return *len;
}

// The plain form fills a tag only while it is empty, so the first source to supply it wins. The
// replace form overwrites, but only while LT_FILE_TAGS is set. A tag left alone for either reason
// still returns 0, so callers cannot tell it from a stored one.
int put_tag(input_frame& f, std::uint32_t code, void* data, void* extra) {
    const int n = static_cast<int>(code & INCTL_TAG_NUMBER_MASK);
    if (n >= TAG_COUNT) return CTL_UNKNOWN;
    const bool replace = (code & INCTL_GROUP_MASK) == INCTL_PUT_TAG_REPLACE;
    if (replace && !has_bits(cfg::LoadID3tag, LT_FILE_TAGS)) return 0;
    playlist_entry* e = entry_of(f);
    if (!e) return CTL_NO_OBJECT;
    if (!data) return CTL_MISSING_ARG;
    const char* text = static_cast<const char*>(data);
    // extra holds the length itself, not a pointer to it. Null means data is a terminated string,
    // so a length of zero cannot be passed this way. A negative length counts as zero, which
    // converts to nothing and leaves the tag alone.
    const std::size_t len = extra ? static_cast<std::size_t>(std::max<std::intptr_t>(
                                        0, reinterpret_cast<std::intptr_t>(extra)))
                                  : std::strlen(text);
    if (!replace && !e->tags[n].empty()) return 0;
    std::string converted =
        text_convert(to_internal(charset_code(code)), std::string_view(text, len));
    if (converted.empty()) return 0;  // a text that converts to nothing never replaces one
    playlist_entry* playing =
        f.hooks && f.hooks->playing_entry ? f.hooks->playing_entry() : nullptr;
    // The playing entry can be a separate object for the same file, so it is matched by name and
    // updated too. This copy must come before the move below, which gives up the contents of
    // converted.
    if (replace && playing && playing->filename == e->filename) playing->tags[n] = converted;
    e->tags[n] = std::move(converted);
    return 0;
}

// An open file is asked before the drive, so the drive answers only for a frame without a file
// handle.
int drive_query(input_frame& f, std::uint32_t cmd, void* data) {
    if (f.file_handle)
        return drv_file_ioctl(static_cast<drive_file*>(f.file_handle), cmd, data, nullptr);
    if (f.drive) return drv_ioctl(f.drive, cmd, data, nullptr);
    return CTL_NO_OBJECT;
}

}  // namespace

// Configured texts overwrite whatever the entry holds, so this has to run after tags are read for
// them to win. An empty setting leaves its tag as it is.
void input_apply_forced_tags(input_frame& frame) {
    playlist_entry* e = entry_of(frame);
    if (!e) return;
    for (int n = 0; n < TAG_COUNT; ++n) {
        const std::string& forced = cfg::ForcedTags[static_cast<std::size_t>(n)];
        if (!forced.empty()) e->tags[static_cast<std::size_t>(n)] = forced;
    }
}

// What data and extra mean depends on the code: pointers for most operations, but plain numbers
// cast to pointers for length, position and the text length of a tag.
int input_control(input_frame& frame, std::uint32_t code, void* data, void* extra) {
    // The open mode sits in the low bits of the code, so opening covers a range of codes and
    // cannot be a single case label.
    if (code >= INCTL_FILE_OPEN && code <= INCTL_FILE_OPEN_LAST)
        return open_sub(frame, code, static_cast<void**>(data), static_cast<const char*>(extra));
    // Sub-file operations act on the handle given as data when there is one, else on the frame.
    switch (code) {
        case INCTL_FILE_CLOSE:
            if (!data) return CTL_MISSING_ARG;
            close_sub(as_sub(data));
            return 0;
        case INCTL_FILE_SEEK:
        case INCTL_FILE_TELL:
        case INCTL_FILE_LENGTH:
        case INCTL_FILE_EOF:
        case INCTL_FILE_CHSIZE:
        case INCTL_FILE_READ:
        case INCTL_FILE_WRITE: {
            if (!frame.file_ops) return CTL_NO_OBJECT;
            const buffered_file_ops& ops = *frame.file_ops;
            switch (code) {
                case INCTL_FILE_SEEK:
                    if (!data) return CTL_MISSING_ARG;
                    // Reports only success or failure, as 0 or -2, never the new position.
                    // Clamping keeps the sign of a 64-bit result when it is narrowed, so an offset
                    // past 2 GB is not taken for an error.
                    return static_cast<int>(
                        std::clamp<std::int64_t>(
                            ops.seek(&frame, *static_cast<std::int64_t*>(data),
                                     extra ? *static_cast<int*>(extra) : SEEK_SET),
                            INT32_MIN, INT32_MAX) < 0
                            ? -2
                            : 0);
                case INCTL_FILE_TELL:
                    if (!data) return CTL_MISSING_ARG;
                    *static_cast<std::int64_t*>(data) = ops.tell(&frame);
                    return 0;
                case INCTL_FILE_LENGTH:
                    if (!data) return CTL_MISSING_ARG;
                    *static_cast<std::int64_t*>(data) = ops.length(&frame);
                    return 0;
                case INCTL_FILE_EOF:
                    return ops.eof(&frame);
                case INCTL_FILE_CHSIZE: {
                    if (!data || !frame.file_handle) return CTL_MISSING_ARG;
                    return drv_file_chsize(static_cast<drive_file*>(frame.file_handle),
                                           *static_cast<std::int64_t*>(data));
                }
                case INCTL_FILE_READ:
                    if (!data || !extra) return CTL_MISSING_ARG;
                    return ops.read(&frame, data, *static_cast<std::int32_t*>(extra));
                default:
                    if (!data || !extra) return CTL_MISSING_ARG;
                    return ops.write(&frame, data, *static_cast<std::int32_t*>(extra));
            }
        }
        case INCTL_FILE_RENAME:
            if (!data || !extra) return CTL_MISSING_ARG;
            return drv_rename(frame.drive, static_cast<const char*>(data),
                              static_cast<const char*>(extra));
        case INCTL_FILE_DELETE:
            if (!data) return CTL_MISSING_ARG;
            return drv_unlink(frame.drive, static_cast<const char*>(data));
        case INCTL_FILE_COPYREST:
            if (!frame.file_ops) return CTL_NO_OBJECT;
            return copy_rest(frame, as_sub(data), extra ? *static_cast<std::int64_t*>(extra) : 0);
        case INCTL_FILE_TEMPOPEN:
            return temp_open(frame, static_cast<void**>(data));
        case INCTL_FILE_TEMPREPLACE:
            return temp_replace(frame, as_sub(data));
        case INCTL_GET_FILENAME: {
            const entry_text* name = filename_of(frame);
            if (!name) return CTL_NO_OBJECT;
            if (!data || !extra) return CTL_MISSING_ARG;
            const auto size = static_cast<std::size_t>(*static_cast<std::int32_t*>(extra));
            // Refused because size - 1 below would wrap around and remove the limit on the copy.
            if (size == 0) return CTL_MISSING_ARG;
            const std::size_t n = std::min(name->size(), size - 1);
            std::memcpy(data, name->data(), n);
            static_cast<char*>(data)[n] = 0;
            return static_cast<int>(n);
        }
        case INCTL_DRIVE_BLOCK_SIZE:
            return drive_query(frame, DRVCMD_GET_BLOCK_SIZE, data);
        case INCTL_IS_NETWORK:
            return drive_query(frame, DRVCMD_IS_REMOTE_FILE, data);
        case INCTL_PROGRAM_ID:
            return drive_query(frame, DRVCMD_GET_PROGRAM_INFO, data);
        case INCTL_PROGRAM_CHANGED: {
            // The drive names the programme's entry; the playback cycle switches to it.
            char name[kPathBytes] = {};
            const int r = drive_query(frame, DRVCMD_GET_PROGRAM_NAME, name);
            return r < 0 ? r : 0;
        }
        case INCTL_CAN_SEEK:
            return (!frame.is_stream() && frame.parser && frame.parser->seek &&
                    !frame.buffer_has(BF_UNSEEKABLE))
                       ? 1
                       : 0;
        case INCTL_IS_STREAM:
            return frame.is_stream() ? 1 : 0;
        case INCTL_SET_LENGTH_MS: {
            if (!frame.infile) return CTL_NO_OBJECT;
            input_info& info = *frame.infile;
            // The value is the number in data itself. The floor of one second also keeps length_ms
            // from being zero, which INCTL_SET_POSITION_MS divides by.
            const auto ms = std::max<std::uint32_t>(
                1000, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data)));
            info.length_ms = ms;
            const std::uint32_t spb = std::max<std::uint32_t>(info.decoder.samples_per_block, 1);
            // Rate times seconds over samples per block: 44100 Hz, 180000 ms and 1152 samples give
            // 6890.6, stored as 6890.
            const double blocks = double(info.decoder.rate) * ms * 0.001 / spb;
            info.total_blocks = static_cast<std::uint32_t>(std::clamp(blocks, 1.0, 4294967295.0));
            frame.all_frames.store(info.total_blocks, std::memory_order_release);
            request_refresh(RF_MIXER);
            return 0;
        }
        case INCTL_SET_POSITION_MS: {
            if (!frame.infile) return CTL_NO_OBJECT;
            input_info& info = *frame.infile;
            if (info.length_ms == 0) return CTL_MISSING_ARG;
            const auto ms = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data));
            const std::uint64_t total = frame.all_frames.load(std::memory_order_acquire);
            // Scales time to blocks in 64 bits, so the product does not overflow: 90000 of 180000
            // ms with 6890 blocks gives 3445. A time past the end stops at the last block.
            const auto target = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(total, total * ms / info.length_ms));
            const std::uint32_t now = frame.frame_num.load(std::memory_order_acquire);
            std::uint32_t set = target;
            // A small step forward is approached by a sixteenth of the gap instead of a jump. With
            // 6890 blocks the limit is 53, so going from 3400 to 3445 sets 3402. Steps back and
            // larger steps forward are taken at once.
            if (target > now && target - now < total / 128) set = now + (target - now) / 16;
            frame.frame_num.store(set, std::memory_order_release);
            return 0;
        }
        case INCTL_CLEAR_TAGS: {
            playlist_entry* e = entry_of(frame);
            if (!e) return CTL_NO_OBJECT;
            // Emptied tags can be filled again by the plain form of put_tag, which skips any that
            // still hold text.
            for (auto& t : e->tags) t.clear();
            return 0;
        }
        default:
            break;
    }
    // Tag codes carry a number and a charset in their low bits, so they are matched by group after
    // the exact codes have been tried.
    if ((code & INCTL_GROUP_MASK) == INCTL_GET_TAG) return get_tag(frame, code, data, extra);
    if ((code & INCTL_GROUP_MASK) == INCTL_PUT_TAG ||
        (code & INCTL_GROUP_MASK) == INCTL_PUT_TAG_REPLACE) {
        return put_tag(frame, code, data, extra);
    }
    return CTL_UNKNOWN;
}

}  // namespace korvane
