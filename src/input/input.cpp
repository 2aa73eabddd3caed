/*
 * Chooses a container parser for a file, opens it with a matching decoder, and then drives
 * reading, decoding, seeking and closing on one frame. An open goes from extension or content type
 * to a parser, from the parser's wave id to a decoder, and then to the measuring of blocks and
 * length; if that fails, a content scan may try the built-in parsers in turn. Playback then
 * alternates input_read, which fills the bitstream buffer, with decoder_decode, which writes the
 * frame's PCM buffer and drops the bytes used. The module registries are shared and lie behind one
 * mutex, while the other state hangs off the frame and its input_info. A frame has to be closed
 * before its parser pointer is dropped, because closing goes through that pointer.
 */
#include "input/input.h"

#include <fnmatch.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "buffer/readahead.h"
#include "config/settings.h"
#include "drive/drive.h"
#include "input/ffmpeg_input.h"
#include "sched/messages.h"
#include "sched/timer.h"

namespace korvane {

input_frame::input_frame() = default;
input_frame::~input_frame() = default;

// The parser pointer is dropped without calling its close, so an open input must go through
// input_close first. A length of 1 rather than 0 is the empty state, the same value input_reset
// uses.
void input_frame::reset_positions() {
    frame_num.store(0, std::memory_order_release);
    all_frames.store(1, std::memory_order_release);
    time_sec = 0;
    frames_played.store(0, std::memory_order_release);
    index_start = index_end = 0;
    index_len = 1;
    index_start_offset = index_end_offset = 0;
    block_skip.store(0, std::memory_order_release);
    reset_buffer_positions();
    parser = nullptr;
}

namespace {

// A registry entry holds only a pointer to the caller's descriptor, so the descriptor must outlive
// its registration and any list already copied from the registry.
struct module_parser {
    const input_parser* parser;
    std::uint32_t type;
    std::uint32_t version;
};
struct module_decoder {
    const audio_decoder* decoder;
    std::uint32_t version;
};

// Guards the two registry vectors below; g_ready is not covered by it.
std::mutex g_registry_mutex;
std::vector<module_parser> g_module_parsers;
std::vector<module_decoder> g_module_decoders;
bool g_ready = false;

// One of the two bits in the open mode is enough to admit a PF_EXT_ONLY_FOR_PLAY parser.
constexpr std::uint32_t kExtOnlyForPlayModes = INOPEN_DECODER | INOPEN_PLAY;
// The decoder feeds the analyser only while the panel shows it.
constexpr std::int32_t kSpectrumShown = DM_PANEL | DM_ANALYSER;
// Upper bound on read and parse rounds while a decoder looks for its headers, so that a file
// without them cannot keep the open going for ever; BS_LONG_HEADER selects the larger bound.
constexpr std::uint32_t kMaxHeaderRounds = 64;
constexpr std::uint32_t kMaxHeaderRoundsLong = 1024;

// Folds only a to z, independent of the locale; bytes above ASCII must match exactly. The size
// test comes first because std::equal gets no end for b and would otherwise read past it.
bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; };
               return up(x) == up(y);
           });
}

// Only the part after the last slash is searched, so a dot in a directory name does not count:
// "/a.b/song" gives an empty result, "x.tar.gz" gives "gz", and "song." is empty too. The result
// is a view into name and lives no longer than it.
std::string_view extension_of(std::string_view name) {
    const auto slash = name.find_last_of('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const auto dot = last.find_last_of('.');
    if (dot == std::string_view::npos) return {};
    return last.substr(dot + 1);
}

bool matches(const input_parser& p, std::string_view ext, std::uint32_t mode) {
    if ((p.flags & PF_EXT_ONLY_FOR_PLAY) && !(mode & kExtOnlyForPlayModes)) return false;
    return std::any_of(p.extensions.begin(), p.extensions.end(),
                       [&](const std::string& e) { return ascii_iequal(e, ext); });
}

// Returns a copy of the pointers so that callers run parser callbacks without holding the mutex,
// which is not recursive: a callback that registers something would otherwise deadlock. The outer
// loop puts type 0x540 before 0x541 whatever the order of registration, and entries of another
// type or version stay registered but are passed over.
std::vector<const input_parser*> module_parsers() {
    std::lock_guard lock(g_registry_mutex);
    std::vector<const input_parser*> out;
    for (std::uint32_t type : {0x540u, 0x541u})
        for (const auto& m : g_module_parsers)
            if (m.type == type && m.version == MODULE_PARSER_VERSION) out.push_back(m.parser);
    return out;
}

// Copied under the lock for the same reason as the parsers, but decoders have no type, so the
// order is that of registration.
std::vector<const audio_decoder*> module_decoders() {
    std::lock_guard lock(g_registry_mutex);
    std::vector<const audio_decoder*> out;
    for (const auto& m : g_module_decoders)
        if (m.version == MODULE_DECODER_VERSION) out.push_back(m.decoder);
    return out;
}

// Creates the info on first use and renews its links to the frame on each call, so the other
// functions may start from a frame that was never opened. The bitstream buffer is allocated only
// when empty, which lets the one kept by input_close be used again.
input_info& info_of(input_frame& frame) {
    if (!frame.infile) frame.infile = std::make_unique<input_info>();
    frame.infile->frame = &frame;
    frame.infile->control = input_control;
    if (frame.infile->bitstream.buffer.empty()) {
        frame.infile->bitstream.buffer.assign(BITSTREAM_INITIAL + BITSTREAM_SLACK, 0);
        frame.infile->bitstream.block_allocated = BITSTREAM_INITIAL;
    }
    return *frame.infile;
}

// Only ever grows. block_allocated leaves out the slack: a size of 40000 gives a buffer of 40032
// bytes and records 40000. The resize may move the storage, so pointers into the buffer do not
// survive this call.
void grow_bitstream(bitstream_info& b, std::uint32_t size) {
    if (size > b.block_allocated) {
        b.buffer.resize(std::size_t{size} + BITSTREAM_SLACK, 0);
        b.block_allocated = size;
    }
}

std::uint32_t card_channels_of(const input_frame& frame) {
    if (frame.hooks && frame.hooks->card_channels) return frame.hooks->card_channels();
    return 0;
}

// A negative SoundcardChan is raised to 0, meaning no limit from the setting; cast directly to
// unsigned it would become a huge channel count.
std::uint32_t rule_for(const input_frame& frame, std::uint32_t rate) {
    return samples_per_block_rule(rate, card_channels_of(frame),
                                  static_cast<std::uint32_t>(std::max(0, get(cfg::SoundcardChan))));
}

// Never shrinks, and growing may move the data, so a decoder's output pointer has to be taken
// again afterwards.
void ensure_pcm_buffer(input_frame& frame, std::size_t bytes) {
    if (frame.pcm_buffer.size() < bytes) frame.pcm_buffer.resize(bytes);
}

// Blocks and length of a freshly opened input.
void measure(input_frame& frame, input_info& info) {
    decoder_info& d = info.decoder;
    frame.file_type.fetch_or(FFT_OPENED, std::memory_order_acq_rel);
    frame.file_type.fetch_and(~FFT_NOT_DECODED, std::memory_order_acq_rel);
    // Written only when it differs: the adapter's worker may already read it.
    if (frame.file_size != info.file_size) frame.file_size = info.file_size;
    const std::uint32_t rule = rule_for(frame, d.rate);
    std::uint32_t spb;
    // Only a bitstream format counts its blocks in its own size. For the rest the length is worked
    // out with the rule's size even if the decoder reported another, and that reported value stays
    // in samples_per_block.
    if (d.flags & DI_BITSTREAM) {
        spb = d.samples_per_block ? d.samples_per_block : rule;
    } else {
        spb = rule;
        if (d.samples_per_block == 0) d.samples_per_block = rule;
    }
    // spb and rate are divisors below, so neither may be zero.
    if (spb == 0) spb = 1;
    const double rate = d.rate ? double(d.rate) : 44100.0;
    // 100 blocks of 1152 samples at 44100 Hz give 2612 ms. The cap matters because converting a
    // double beyond the 32-bit range to an integer is undefined.
    auto length_from_blocks = [&](std::uint32_t blocks) {
        return static_cast<std::uint32_t>(
            std::min(4294967295.0, double(blocks) * 1000.0 * spb / rate));
    };
    auto clamp_blocks = [](double v) {
        return static_cast<std::uint32_t>(std::clamp(v, 1.0, 4294967295.0));
    };
    std::uint32_t blocks = info.total_blocks;
    // A total of 1 is the default and counts as unknown. The sources are taken in order of
    // preference: the parser's block count, then its length, then an estimate from file size and
    // bitrate.
    if (blocks > 1) {
        if (info.length_ms == 0) info.length_ms = length_from_blocks(blocks);
    } else if (info.length_ms) {
        // 180000 ms at 44100 Hz are 7938000 samples, which makes 6890 blocks of 1152; the fraction
        // is cut off.
        blocks = clamp_blocks(rate * info.length_ms * 0.001 / spb);
    } else if (d.bitrate) {
        // The factor 0.008 is 8 bits per byte over 1000, so the bitrate is in kbit/s. 4800000
        // bytes at 192 and 44100 Hz give 7656 blocks of 1152, and from those a length of 199993
        // ms. A file size of 0 is clamped to one block.
        blocks = clamp_blocks(double(info.file_size) / d.bitrate * rate * 0.008 / spb);
        info.length_ms = length_from_blocks(blocks);
    } else {
        // Nothing is known about the length, so the input counts as one block; a total of 0 from
        // the parser is raised to 1 as well.
        blocks = std::max<std::uint32_t>(blocks, 1);
        info.length_ms = length_from_blocks(blocks);
    }
    info.total_blocks = blocks;
    frame.all_frames.store(blocks, std::memory_order_release);
    // Bits are rounded up to whole bytes: 20 bits take 3. Float has its own case because its bits
    // field does not hold the real width.
    if (d.bytes_per_sample == 0) d.bytes_per_sample = (d.flags & DI_FLOAT) ? 4 : (d.bits + 7) / 8;
    // The PCM buffer: a block and a rule's worth of samples of every channel, 32-bit each.
    const std::size_t want =
        (std::size_t{d.samples_per_block} + rule) * std::max<std::uint32_t>(d.channels, 1) * 4;
    ensure_pcm_buffer(frame, want ? want : 32768);
}

// Module decoders are asked first, so one that lists the id takes precedence over the built-in PCM
// decoder. An id of 0 ends a decoder's list early, and name is written only on a match.
const audio_decoder* find_decoder(std::uint32_t wid, std::string* name) {
    auto lists = [&](const audio_decoder* dec) {
        for (const auto& [id, n] : dec->wave_ids) {
            if (id == 0) break;
            if (id == wid) {
                if (name) *name = n;
                return true;
            }
        }
        return false;
    };
    for (const audio_decoder* dec : module_decoders())
        if (lists(dec)) return dec;
    if (lists(&pcm_decoder())) return &pcm_decoder();
    return nullptr;
}

// May be called repeatedly: the decoder pointer is cleared after the first close, so the decoder
// sees one close for each successful open.
void close_decoder(input_info& info) {
    if (info.audio_dec && info.audio_dec->close) info.audio_dec->close(info.decoder);
    info.audio_dec = nullptr;
    info.decoder.decoder_data = nullptr;
}

// Every failure after the decoder was found closes it; the caller resets the frame.
int open_decoder(input_frame& frame, input_info& info) {
    decoder_info& d = info.decoder;
    bitstream_info& b = info.bitstream;
    if (b.flags & BS_HAS_DATA) {
        const std::uint32_t wid = b.wave_id;
        if (wid == 0 || wid > WID_DECODER_MAX) return IN_BAD_INPUT;
        std::string codec;
        const audio_decoder* dec = find_decoder(wid, &codec);
        if (!dec) {
            // No message while the stop bit is set, since the search is being abandoned anyway.
            if (!has_bits(cfg::PlayControl, PC_STOP_SEARCH)) {
                if (!info.codec_short.empty())
                    show_message(MSG_LINE_1, format_message("No audio decoder for %s (wid:%8.8X)",
                                                            info.codec_short.c_str(), wid));
                else
                    show_message(MSG_LINE_1,
                                 format_message("No audio decoder for %s -> %8.8X",
                                                frame.parser && !frame.parser->extensions.empty()
                                                    ? frame.parser->extensions[0].c_str()
                                                    : "",
                                                wid));
            }
            return IN_BAD_INPUT;
        }
        d.wave_id = wid;
        d.codec_name = codec;
        info.audio_dec = dec;
        if (dec->open) {
            const int r = dec->open(d, b);
            // A decoder whose open failed is dropped without its close being called, now or by the
            // later reset, so it has to release its own partial state.
            if (r != 0) {
                info.audio_dec = nullptr;
                return r;
            }
        }
        auto fail = [&](int code) {
            close_decoder(info);
            return code;
        };
        // If the decoder accepts the extra data, it needs no headers from the stream and the read
        // loop below is skipped. If it refuses, its state is cleared as for a start, and the
        // headers are still read if the parser asked for that.
        if (!b.extra.empty() && dec->parse_extra) {
            if (dec->parse_extra(d, b) != 0) {
                if (dec->clear) dec->clear(d, 2);
            } else {
                b.flags &= ~BS_PARSE_HEADER;
            }
        }
        // The buffer must hold both what the parser wants to deliver and the least the decoder can
        // work with.
        const std::uint32_t size = std::max(b.block_wanted, dec->min_buffer);
        grow_bitstream(b, size);
        if (b.block_wanted == 0)
            b.block_wanted = dec->min_buffer ? dec->min_buffer : BITSTREAM_INITIAL;
        if ((b.flags & BS_PARSE_HEADER) && dec->parse_header) {
            // The search for headers has to begin at the first block, so the parser is put back to
            // the start and told to clear before the first read.
            if (frame.parser && frame.parser->seek)
                frame.parser->seek(frame.file_ops, frame, info, 0);
            if (frame.parser && frame.parser->clear)
                frame.parser->clear(frame.file_ops, frame, info, 2);
            const std::uint32_t rounds =
                (b.flags & BS_LONG_HEADER) ? kMaxHeaderRoundsLong : kMaxHeaderRounds;
            bool done = false;
            for (std::uint32_t i = 0; i < rounds && !done; ++i) {
                int r = frame.parser && frame.parser->read
                            ? frame.parser->read(frame.file_ops, frame, info)
                            : IN_FAILED;
                // The parser states the size it needs in block_wanted; four growths allow for a
                // size that rises again after a retry.
                for (int grow = 0; r == IN_BUFFER_SMALL && grow < 4; ++grow) {
                    grow_bitstream(b, b.block_wanted);
                    r = frame.parser->read(frame.file_ops, frame, info);
                }
                // IN_END_OR_BUSY is not fatal here: the decoder still gets to look at what the
                // buffer holds, and the round counts towards the limit.
                if (r != 0 && r != IN_END_OR_BUSY) return fail(IN_BAD_INPUT);
                if (dec->parse_header(d, b) == 0) done = true;
                // consumed comes from the decoder, so it is capped at the bytes present to keep
                // the subtraction from wrapping. With 4096 bytes and 100 used, 3996 move to the
                // front. What remains after the last round stays there for the first decode.
                const std::uint32_t used = std::min(b.consumed, b.bytes);
                if (used) {
                    std::memmove(b.buffer.data(), b.buffer.data() + used, b.bytes - used);
                    b.bytes -= used;
                }
                b.consumed = 0;
                // ESC in the key poll sets the stop bit; an endless header loop ends with it.
                if (!done && has_bits(cfg::PlayControl, PC_STOP_SEARCH)) return fail(IN_BAD_INPUT);
            }
            if (!done) return fail(IN_BAD_INPUT);
        }
        // Checked only now because the decoder may learn the channel count from its headers; the
        // channel map has MAX_CHANNELS entries.
        if (d.channels > MAX_CHANNELS) return fail(IN_BAD_INPUT);
        d.bytes_per_sample = (d.flags & DI_FLOAT) ? 4 : (d.bits + 7) / 8;
        if (d.samples_per_block == 0) d.samples_per_block = dec->default_samples;
        if (b.block_wanted == 0) b.block_wanted = dec->min_buffer;
        return IN_OK;
    }
    // The parser delivers PCM itself; it must still describe a playable format.
    if (d.channels == 0 || d.channels > MAX_CHANNELS || d.rate == 0) return IN_BAD_INPUT;
    // Without a bit depth the bytes per sample cannot be derived; float does not need it.
    if (d.bits == 0 && !(d.flags & DI_FLOAT)) return IN_BAD_INPUT;
    return IN_OK;
}

// Leaves the frame either fully open or reset. The reset at the start drops whatever the previous
// parser left, including the parser pointer and the file_type flags, so callers must save
// beforehand what they want to keep.
int try_parser(input_frame& frame, mounted_drive* drive, const input_parser* p,
               std::string_view filename, std::uint32_t mode) {
    input_reset(frame);
    input_info& info = info_of(frame);
    frame.parser = p;
    frame.drive = drive;
    frame.file_funcs = p->file_funcs;
    if (!frame.file_ops) frame.file_ops = &buffered_ops();
    if (!p->open) return IN_UNSUPPORTED;
    int r = p->open(frame.file_ops, frame, filename, info, mode);
    if (r == 0) r = open_decoder(frame, info);
    if (r == 0) {
        measure(frame, info);
        input_apply_forced_tags(frame);
        return 0;
    }
    // The reset runs the parser's close on this same frame, so the recorded error is read before
    // it and put back after. An error already recorded, such as one from the drive, wins over the
    // parser's general code.
    const int recorded = frame.last_error;
    input_reset(frame);
    frame.last_error = recorded ? recorded : r;
    return r;
}

// The first match wins, modules before built-ins. With a null frame it only answers whether a
// parser exists. A module yields 0, the same as the first built-in slot, and only FFT_MODULE on
// the frame tells the two apart.
int select_pass(input_frame* frame, std::string_view ext, std::uint32_t mode) {
    for (const input_parser* p : module_parsers()) {
        if (p->open && matches(*p, ext, mode)) {
            if (frame) {
                frame->parser = p;
                frame->file_type.fetch_or(FFT_MODULE, std::memory_order_acq_rel);
            }
            return 0;
        }
    }
    const auto builtin = input_builtin_parsers();
    for (std::size_t i = 0; i < builtin.size(); ++i) {
        // A slot without an open cannot take a file.
        if (builtin[i] && builtin[i]->open && matches(*builtin[i], ext, mode)) {
            if (frame) frame->parser = builtin[i];
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

// A descriptor already present is ignored, even when type or version differ; to change them it
// must be unregistered first.
void input_register_parser(const input_parser* parser, std::uint32_t type, std::uint32_t version) {
    std::lock_guard lock(g_registry_mutex);
    for (const auto& m : g_module_parsers)
        if (m.parser == parser) return;
    g_module_parsers.push_back({parser, type, version});
}

void input_unregister_parser(const input_parser* parser) {
    std::lock_guard lock(g_registry_mutex);
    std::erase_if(g_module_parsers, [&](const module_parser& m) { return m.parser == parser; });
}

void input_register_decoder(const audio_decoder* decoder, std::uint32_t version) {
    std::lock_guard lock(g_registry_mutex);
    for (const auto& m : g_module_decoders)
        if (m.decoder == decoder) return;
    g_module_decoders.push_back({decoder, version});
}

void input_unregister_decoder(const audio_decoder* decoder) {
    std::lock_guard lock(g_registry_mutex);
    std::erase_if(g_module_decoders, [&](const module_decoder& m) { return m.decoder == decoder; });
}

// The PCM buffer is allocated here only for the first two frames, the ones that play; others get
// theirs when an open measures them. The results of the init callbacks are not looked at and the
// return value is 1 in every case.
int input_init_all(std::span<input_frame* const> frames) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        input_frame& f = *frames[i];
        info_of(f);
        if (!f.file_ops) f.file_ops = &buffered_ops();
        if (i < 2) ensure_pcm_buffer(f, 32768);
    }
    for (const input_parser* p : input_builtin_parsers())
        if (p && p->init) p->init();
    for (const input_parser* p : module_parsers())
        if (p->init) p->init();
    for (const audio_decoder* d : module_decoders())
        if (d->init) d->init();
    g_ready = true;
    return 1;
}

// Without a preceding input_init_all, or when called a second time, this does nothing. The frames
// are closed before the deinit callbacks because closing still calls into the parsers and
// decoders.
void input_deinit_all(std::span<input_frame* const> frames) {
    if (!g_ready) return;
    for (std::size_t i = 0; i < frames.size() && i < 2; ++i) {
        input_close(*frames[i]);
        frames[i]->pcm_buffer.clear();
        frames[i]->pcm_buffer.shrink_to_fit();
    }
    for (const input_parser* p : input_builtin_parsers())
        if (p && p->deinit) p->deinit();
    for (const input_parser* p : module_parsers())
        if (p->deinit) p->deinit();
    for (const audio_decoder* d : module_decoders())
        if (d->deinit) d->deinit();
    g_ready = false;
}

int input_select_by_extension(input_frame* frame, mounted_drive* drive, std::string_view filename,
                              std::uint32_t mode) {
    const std::string_view ext = extension_of(filename);
    int r = -1;
    if (ffmpeg_opens_address(filename)) {
        // The demuxer that the connection brings is known only once FFmpeg has it.
        if (frame) frame->parser = input_builtin_parsers()[FFMPEG_GENERIC_PARSER];
        return FFMPEG_GENERIC_PARSER;
    }
    if (!ext.empty()) {
        r = select_pass(frame, ext, mode);
    } else if (frame) {
        // No extension: the drive may know a type (a stream's content type).
        if (!frame->file_handle && frame->file_ops && frame->file_ops->open) {
            frame->drive = drive;
            if (!frame->file_ops->open(frame, filename, 0, 0) && frame->last_error == 0)
                frame->last_error = IN_CANNOT_OPEN;
        }
        // The content type is matched against the same lists as an extension, so it has to equal
        // one of their entries. The last byte is set to zero so that the buffer ends as a string
        // even if the drive filled it.
        char type[64] = {};
        if (frame->file_handle && drv_file_ioctl(static_cast<drive_file*>(frame->file_handle),
                                                 DRVCMD_GET_CONTENT_TYPE, type, nullptr) > 0) {
            type[sizeof type - 1] = 0;
            r = select_pass(frame, type, mode);
        }
        // The file was needed only for its type; the parser opens it again by itself.
        if (frame->file_ops && frame->file_ops->close) frame->file_ops->close(frame);
    }
    if (r >= 0) return r;
    // A drive error explains more than an unknown type, so it is passed on instead. Otherwise the
    // code tells a name without extension (IN_UNSUPPORTED) from one that no parser lists
    // (IN_BAD_INPUT).
    if (frame && is_drive_error(frame->last_error)) return frame->last_error;
    return ext.empty() ? IN_UNSUPPORTED : IN_BAD_INPUT;
}

// Decides from the name and the settings alone, without opening the file: first the parsers'
// extensions, then live addresses, then the user's patterns.
bool input_is_playable(std::string_view filename, mounted_drive*) {
    const std::string_view ext = extension_of(filename);
    if (!ext.empty() && select_pass(nullptr, ext, INOPEN_PLAY | INOPEN_DECODER) >= 0) return true;
    // A stream's address often has no extension: its reply's content type tells the parser.
    if (ext.empty() && drv_is_live_stream(filename) == 1) return true;
    std::vector<std::string> patterns = cfg::FileTypesExtList;
    // The comma-separated setting is used only when the list is empty: "*.mp3,*.ogg" becomes two
    // patterns, and those after the sixteenth are ignored.
    if (patterns.empty() && !cfg::FileTypesExt.empty()) {
        std::string_view s = cfg::FileTypesExt;
        while (!s.empty() && patterns.size() < 16) {
            const auto c = s.find(',');
            patterns.emplace_back(s.substr(0, c));
            s = c == std::string_view::npos ? std::string_view{} : s.substr(c + 1);
        }
    }
    const auto slash = filename.find_last_of('/');
    const std::string base(slash == std::string_view::npos ? filename : filename.substr(slash + 1));
    for (std::size_t i = 0; i < patterns.size() && i < 16; ++i) {
        const std::string& p = patterns[i];
        // Handled apart from fnmatch, which would demand a dot in the name; here these patterns
        // admit files without one too.
        if (p == "*.*" || p == "*.?*") return true;
        if (!p.empty() && ::fnmatch(p.c_str(), base.c_str(), FNM_CASEFOLD) == 0) return true;
    }
    return false;
}

// A parser chosen by name gets the first try. After it fails, the content scan runs only with
// PCN_CONTENT_SCAN set; with no parser chosen it also runs without that bit, unless DK_ALL_FILES
// is on. Drive errors end the open at once, since another parser would meet the same drive.
int input_open(input_frame& frame, mounted_drive* drive, std::string_view filename,
               std::uint32_t mode) {
    input_reset(frame);
    frame.last_error = 0;
    const int sel = input_select_by_extension(&frame, drive, filename, mode);
    const input_parser* chosen = nullptr;
    if (sel < 0) {
        if (is_drive_error(sel)) return sel;
        // Where the browser lists all files, one of an unknown kind is not probed.
        if (has_bits(cfg::Desktopmode, DK_ALL_FILES) &&
            !has_bits(cfg::ProgramCntrl, PCN_CONTENT_SCAN))
            return IN_UNSUPPORTED;
    } else {
        chosen = frame.parser;
        // Saved because try_parser resets the frame, which sets file_type to 0; the flag is put
        // back after success.
        const bool module = frame.has_flag(FFT_MODULE);
        const int r = try_parser(frame, drive, chosen, filename, mode);
        if (r == 0) {
            if (module) frame.file_type.fetch_or(FFT_MODULE, std::memory_order_acq_rel);
            frame.parser = chosen;
            return 0;
        }
        const int recorded = frame.last_error;
        if (is_drive_error(recorded)) return recorded;
        if (is_drive_error(r)) return r;
        if (!has_bits(cfg::ProgramCntrl, PCN_CONTENT_SCAN)) return IN_UNSUPPORTED;
    }
    // The scan covers the built-in parsers only and skips the one that has just failed.
    // INOPEN_PROBE tells each parser that the file is a guess.
    for (const input_parser* p : input_builtin_parsers()) {
        if (!p || p == chosen || !p->open || (p->flags & PF_NO_CONTENT_SCAN)) continue;
        const int rr = try_parser(frame, drive, p, filename, mode | INOPEN_PROBE);
        if (rr == 0) return 0;
        // The file itself cannot be opened, so the remaining parsers are not tried.
        if (rr == IN_CANNOT_OPEN) break;
    }
    input_reset(frame);
    return IN_UNSUPPORTED;
}

// Opens with the parser already on the frame, without choosing anew. Parser and drive are copied
// first because the reset in try_parser clears the parser pointer.
int input_reopen(input_frame& frame, std::string_view filename, std::uint32_t mode) {
    const input_parser* p = frame.parser;
    if (!p || !p->open || filename.empty() || !frame.file_ops || !frame.infile)
        return IN_UNSUPPORTED;
    mounted_drive* drive = frame.drive;
    const int r = try_parser(frame, drive, p, filename, mode);
    if (r == 0) {
        frame.parser = p;
        return 0;
    }
    return frame.last_error ? frame.last_error : IN_UNSUPPORTED;
}

// Works on a frame that was never opened, since info_of creates what is missing. The parser
// pointer stays set, so a second close calls the parser's close again with a fresh info; parsers
// must accept a null parser_data there.
void input_close(input_frame& frame) {
    input_info& info = info_of(frame);
    info.seek_flags = 0;
    frame.pcm_left = 0;
    frame.pcm_samples = 0;
    frame.pcm_offset = 0;
    if (frame.parser && frame.parser->close) frame.parser->close(frame.file_ops, frame, info);
    close_decoder(info);
    // The buffers stay allocated for the next song; everything else starts afresh.
    std::vector<std::uint8_t> keep = std::move(info.bitstream.buffer);
    const std::uint32_t allocated = info.bitstream.block_allocated;
    info = input_info{};
    info.frame = &frame;
    info.control = input_control;
    info.bitstream.buffer = std::move(keep);
    info.bitstream.block_allocated = info.bitstream.buffer.empty() ? 0 : allocated;
    frame.file_type.store(0, std::memory_order_release);
}

// The close comes first because it needs the parser pointer that is cleared next.
void input_reset(input_frame& frame) {
    input_close(frame);
    frame.parser = nullptr;
    frame.frame_num.store(0, std::memory_order_release);
    frame.all_frames.store(1, std::memory_order_release);
    frame.pending_seek = -1;
}

// A parser without seek makes this return the target as if it had been reached. Negative results
// are the parser's error codes.
std::int64_t input_seek(input_frame& frame, std::uint32_t target) {
    input_info& info = info_of(frame);
    if (!frame.parser || !frame.parser->seek) return target;
    // A target equal to the current block also counts as backward, as does the section's start.
    // seek_flags is a plain integer, so atomic_ref is used to change single bits without losing
    // those set by another thread.
    if (target <= frame.frame_num.load(std::memory_order_acquire) || target == frame.index_start)
        std::atomic_ref<std::uint32_t>(info.seek_flags)
            .fetch_or(ISF_BACKWARD, std::memory_order_acq_rel);
    const std::int64_t r = frame.parser->seek(frame.file_ops, frame, info, target);
    // Only the bits describing this one seek go; the low three, the clear type, stay for the
    // parser and decoder to act on.
    std::atomic_ref<std::uint32_t>(info.seek_flags)
        .fetch_and(~std::uint32_t{ISF_PER_SEEK}, std::memory_order_acq_rel);
    return r;
}

int input_read(input_frame& frame) {
    input_info& info = info_of(frame);
    if (!frame.parser || !frame.parser->read) return IN_FAILED;
    int r = frame.parser->read(frame.file_ops, frame, info);
    // One retry, and only if the buffer can really grow; with the same size the parser would give
    // the same answer.
    if (r == IN_BUFFER_SMALL && info.bitstream.block_wanted > info.bitstream.block_allocated) {
        grow_bitstream(info.bitstream, info.bitstream.block_wanted);
        r = frame.parser->read(frame.file_ops, frame, info);
    }
    return r;
}

int decoder_decode(input_info& info) {
    // Without data for a decoder the parser has already delivered PCM.
    if (!(info.bitstream.flags & BS_HAS_DATA) && !info.audio_dec) return IN_OK;
    const audio_decoder* dec = info.audio_dec;
    if (!dec || !dec->decode) return IN_FAILED;
    if (dec->set_analyser) {
        // Both bits must be set, hence the comparison with the full mask. Asked before each block,
        // so a change of display takes effect with the next decode; 0 bands switches the analysis
        // off.
        const bool spectrum = (get(cfg::Displaymode) & kSpectrumShown) == kSpectrumShown;
        dec->set_analyser(info.decoder, spectrum ? 32 : 0, nullptr);
    }
    bitstream_info& b = info.bitstream;
    if (info.frame) {
        // Room for the whole block after conversion (grouped DVD samples grow by 6/5).
        const std::size_t need = std::size_t{b.bytes} * 2 + 64;
        ensure_pcm_buffer(*info.frame, need);
        info.decoder.out = info.frame->pcm_buffer.data();
    }
    const int r = dec->decode(info.decoder, b);
    // Whatever the decoder left is moved to the front, where the next block is added; this happens
    // on a failed decode too. The cap keeps bytes from wrapping below zero.
    const std::uint32_t used = std::min(b.consumed, b.bytes);
    if (used) {
        if (used < b.bytes) std::memmove(b.buffer.data(), b.buffer.data() + used, b.bytes - used);
        b.bytes -= used;
    }
    b.consumed = 0;
    return r;
}

// The undecoded bytes are dropped in every case. Decoded samples are dropped only on a start or
// while stopped; after another kind of move they may still be played out.
void decoder_clear(input_info& info, input_frame& frame, int seek_type) {
    if (info.audio_dec && info.audio_dec->clear) info.audio_dec->clear(info.decoder, seek_type);
    info.bitstream.bytes = 0;
    info.bitstream.consumed = 0;
    if (seek_type & (ISF_CLEAR_START | ISF_CLEAR_STOPPED)) {
        if (!frame.pcm_buffer.empty() && info.audio_dec) info.decoder.out = frame.pcm_buffer.data();
        frame.pcm_left = 0;
        frame.pcm_samples = 0;
        frame.pcm_offset = 0;
    } else {
        // Keep what is pending, but never more than one block of every channel.
        const std::uint32_t limit = std::max<std::uint32_t>(info.decoder.samples_per_block, 1) *
                                    std::max<std::uint32_t>(info.decoder.channels, 1);
        frame.pcm_left = std::min(frame.pcm_left, limit);
    }
}

int input_parser_control(input_frame& frame, std::uint32_t code, void* data, void* extra) {
    if (!frame.infile || !frame.infile->parser_control) return CTL_NO_OBJECT;
    return frame.infile->parser_control(*frame.infile, code, data, extra);
}

// For the two fixed ranges the limits have no effect, as even one channel allows 5016. Beyond
// them, 96000 Hz gives 2508 and 192000 Hz gives 5016; 384000 Hz gives 10031, which a mono card
// cuts to 5016.
std::uint32_t samples_per_block_rule(std::uint32_t rate, std::uint32_t card_channels,
                                     std::uint32_t setting_channels) {
    constexpr std::uint64_t kPerChannelMax = 5016;
    std::uint64_t n;
    bool fixed = true;
    if (rate >= 32000 && rate <= 48000) {
        n = 1152;
    } else if (rate >= 8000 && rate < 32000) {
        n = 576;
    } else {
        fixed = false;
        // Adding 22050, half the divisor, rounds to the nearest whole. A rate of 0 gives 0 here
        // and is raised to 1 at the end, so callers may divide by the result.
        n = (std::uint64_t{rate} * 1152 + 22050) / 44100;
    }
    if (card_channels != 0) {
        if (!fixed) n = std::min<std::uint64_t>(n, card_channels * kPerChannelMax);
    } else if (setting_channels != 0) {
        n = std::min<std::uint64_t>(n, setting_channels * kPerChannelMax);
    } else if (!fixed) {
        // With no channel count known, the limit is that of two channels.
        n = std::min<std::uint64_t>(n, 10032);
    }
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(n, 1));
}

}  // namespace korvane
