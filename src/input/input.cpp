#include "input/input.h"

#include <algorithm>
#include <mutex>

#include "config/settings.h"
#include "core/main_state.h"
#include "core/messages.h"
#include "core/readahead.h"
#include "output/output.h"

namespace korvane {

namespace {

std::mutex g_registry_mutex;
std::vector<const input_parser*> g_module_parsers;
// The built-in parsers (the FFmpeg adapter and the Ogg demuxer) register themselves here.
std::vector<const input_parser*> g_builtin_parsers;
bool g_ready = false;

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; };
               return up(x) == up(y);
           });
}

std::string_view extension_of(std::string_view name) {
    const auto slash = name.find_last_of('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const auto dot = last.find_last_of('.');
    if (dot == std::string_view::npos) return {};
    return last.substr(dot + 1);
}

bool matches(const input_parser& p, std::string_view ext) {
    return std::any_of(p.extensions.begin(), p.extensions.end(),
                       [&](const std::string& e) { return ascii_iequal(e, ext); });
}

std::vector<const input_parser*> search_order() {
    std::lock_guard lock(g_registry_mutex);
    std::vector<const input_parser*> all = g_module_parsers;
    all.insert(all.end(), g_builtin_parsers.begin(), g_builtin_parsers.end());
    return all;
}

input_info& info_of(play_frame& frame) {
    if (!frame.infile) frame.infile = std::make_unique<input_info>();
    frame.infile->frame = &frame;
    return *frame.infile;
}

std::uint32_t card_channels_of(const play_frame& frame) {
    if (frame.owner && frame.owner->output) return frame.owner->output->channels_card;
    return 0;
}

// Blocks and length of a freshly opened input.
void measure(play_frame& frame, input_info& info) {
    decoder_info& d = info.decoder;
    frame.file_type.fetch_or(FFT_OPENED, std::memory_order_acq_rel);
    frame.file_type.fetch_and(~FFT_NOT_DECODED, std::memory_order_acq_rel);
    frame.file_size = info.file_size;
    const std::uint32_t rule =
        samples_per_block_rule(d.rate, card_channels_of(frame), static_cast<std::uint32_t>(get(cfg::SoundcardChan)));
    std::uint32_t spb;
    if (d.flags & DI_SPB_FIXED) {
        spb = d.samples_per_block ? d.samples_per_block : rule;
    } else {
        spb = rule;
        if (d.samples_per_block == 0) d.samples_per_block = rule;
    }
    if (spb == 0) spb = 1;
    const double rate = d.rate ? double(d.rate) : 44100.0;
    auto length_from_blocks = [&](std::uint32_t blocks) {
        return static_cast<std::uint32_t>(std::min(4294967295.0, double(blocks) * 1000.0 * spb / rate));
    };
    std::uint32_t blocks = info.total_blocks;
    if (blocks > 1) {
        if (info.length_ms == 0) info.length_ms = length_from_blocks(blocks);
    } else if (info.length_ms) {
        blocks = static_cast<std::uint32_t>(std::max(1.0, rate * info.length_ms * 0.001 / spb));
    } else if (d.bitrate) {
        blocks = static_cast<std::uint32_t>(
            std::max(1.0, double(info.file_size) / d.bitrate * rate * 0.008 / spb));
        info.length_ms = length_from_blocks(blocks);
    } else {
        blocks = std::max<std::uint32_t>(blocks, 1);
        info.length_ms = length_from_blocks(blocks);
    }
    info.total_blocks = blocks;
    frame.all_frames.store(blocks, std::memory_order_release);
    if (d.bytes_per_sample == 0) d.bytes_per_sample = (d.flags & DI_FLOAT) ? 4 : (d.bits + 7) / 8;
}

// The parser delivers PCM itself unless the bitstream carries data for a decoder. Decoders
// other than the parsers' own come with the plug-in modules; the built-in PCM decoder is the
// parser-delivers-PCM path here.
int open_decoder(play_frame& frame, input_info& info) {
    decoder_info& d = info.decoder;
    if (info.bitstream.flags & BS_HAS_DATA) {
        const std::uint32_t wid = info.bitstream.wave_id;
        if (wid == 0 || wid > 0x1FFFE) return IN_BAD_INPUT;
        if (!has_bits(cfg::PlayControl, PC_STOP_SEARCH)) {
            if (!info.codec_short.empty())
                show_message(MSG_LINE_1, format_message("No audio decoder for %s (wid:%8.8X)",
                                                        info.codec_short.c_str(), wid));
            else if (frame.parser && !frame.parser->extensions.empty())
                show_message(MSG_LINE_1, format_message("No audio decoder for %s -> %8.8X",
                                                        frame.parser->extensions[0].c_str(), wid));
        }
        return IN_BAD_INPUT;
    }
    if (d.channels == 0 || d.channels > MAX_CHANNELS || d.rate == 0) return IN_BAD_INPUT;
    if (d.bits == 0 && !(d.flags & DI_FLOAT)) return IN_BAD_INPUT;
    return IN_OK;
}

int try_parser(play_frame& frame, const input_parser* p, std::string_view filename, std::uint32_t mode) {
    input_reset(frame);
    input_info& info = info_of(frame);
    frame.parser = p;
    if (!p->open) return IN_UNSUPPORTED;
    int r = p->open(frame.file_ops, frame, filename, info, mode);
    if (r == 0) r = open_decoder(frame, info);
    if (r == 0) {
        measure(frame, info);
        return 0;
    }
    const int recorded = frame.last_error;
    input_reset(frame);
    frame.last_error = recorded ? recorded : r;
    return r;
}

}  // namespace

void input_register_parser(const input_parser* parser) {
    std::lock_guard lock(g_registry_mutex);
    if (std::find(g_module_parsers.begin(), g_module_parsers.end(), parser) == g_module_parsers.end())
        g_module_parsers.push_back(parser);
}

void input_unregister_parser(const input_parser* parser) {
    std::lock_guard lock(g_registry_mutex);
    std::erase(g_module_parsers, parser);
}

int input_init_all(main_state& ms) {
    for (auto& f : ms.frames) info_of(f);
    for (const input_parser* p : search_order())
        if (p->init) p->init();
    g_ready = true;
    return 1;
}

void input_deinit_all(main_state& ms) {
    if (!g_ready) return;
    input_close(ms.frames[0]);
    input_close(ms.frames[1]);
    for (const input_parser* p : search_order())
        if (p->deinit) p->deinit();
    g_ready = false;
}

int input_select_by_extension(play_frame* frame, std::string_view filename) {
    const std::string_view ext = extension_of(filename);
    if (ext.empty()) return IN_UNSUPPORTED;
    const auto order = search_order();
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (matches(*order[i], ext)) {
            if (frame) frame->parser = order[i];
            return static_cast<int>(i);
        }
    }
    return IN_BAD_INPUT;
}

bool input_is_playable(std::string_view filename) { return input_select_by_extension(nullptr, filename) >= 0; }

int input_open(play_frame& frame, mounted_drive* drive, std::string_view filename, std::uint32_t mode) {
    input_reset(frame);
    const int sel = input_select_by_extension(&frame, filename);
    if (sel < 0) {
        if (sel <= -400 && sel >= -499) return sel;
        return IN_UNSUPPORTED;
    }
    const auto order = search_order();
    const input_parser* chosen = order[static_cast<std::size_t>(sel)];
    frame.drive = drive;
    frame.file_funcs = chosen->file_funcs;
    const int r = try_parser(frame, chosen, filename, mode);
    if (r == 0) return 0;
    if (frame.last_error <= -400 && frame.last_error >= -499) return frame.last_error;
    if (!has_bits(cfg::ProgramCntrl, 0x8)) return IN_UNSUPPORTED;
    for (const input_parser* p : order) {
        if (p == chosen || !p->open || (p->flags & 0x1)) continue;
        frame.drive = drive;
        const int rr = try_parser(frame, p, filename, mode | OPEN_CONTENT_SCAN);
        if (rr == 0) return 0;
        if (rr == IN_CANNOT_OPEN) break;
    }
    input_reset(frame);
    return IN_UNSUPPORTED;
}

void input_close(play_frame& frame) {
    input_info& info = info_of(frame);
    info.seek_flags = 0;
    frame.pcm_left = 0;
    frame.pcm_samples = 0;
    frame.pcm_offset = 0;
    if (frame.parser && frame.parser->close) frame.parser->close(frame.file_ops, frame, info);
    info = input_info{};
    info.frame = &frame;
    frame.file_type.store(0, std::memory_order_release);
}

void input_reset(play_frame& frame) {
    input_close(frame);
    frame.parser = nullptr;
    frame.frame_num.store(0, std::memory_order_release);
    frame.all_frames.store(1, std::memory_order_release);
    frame.pending_seek = -1;
}

std::int64_t input_seek(play_frame& frame, std::uint32_t target) {
    input_info& info = info_of(frame);
    if (!frame.parser || !frame.parser->seek) return target;
    if (target <= frame.frame_num.load(std::memory_order_acquire) || target == frame.index_start)
        info.seek_flags |= 0x80;
    const std::int64_t r = frame.parser->seek(frame.file_ops, frame, info, target);
    info.seek_flags &= ~0x1F0u;
    return r;
}

int input_read(play_frame& frame) {
    input_info& info = info_of(frame);
    if (!frame.parser || !frame.parser->read) return IN_FAILED;
    return frame.parser->read(frame.file_ops, frame, info);
}

int decoder_decode(input_info& info) {
    // Without data for a decoder the parser has already delivered PCM.
    if (!(info.bitstream.flags & BS_HAS_DATA)) return IN_OK;
    return IN_FAILED;
}

void decoder_clear(input_info& info, play_frame& frame, int seek_type) {
    info.bitstream.bytes = 0;
    info.bitstream.consumed = 0;
    if (seek_type & 0x6) {
        frame.pcm_left = 0;
        frame.pcm_samples = 0;
        frame.pcm_offset = 0;
    }
}

int input_control(play_frame& frame, std::uint32_t code, void*, void*) {
    if (!frame.infile) return CTL_NO_OBJECT;
    switch (code) {
        case 0x2003008: return (!frame.is_stream() && frame.parser && frame.parser->seek) ? 1 : 0;
        case 0x2003009: return frame.is_stream() ? 1 : 0;
        default: return CTL_UNKNOWN;
    }
}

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
        n = (std::uint64_t{rate} * 1152 + 22050) / 44100;
    }
    if (card_channels != 0) {
        if (!fixed) n = std::min<std::uint64_t>(n, card_channels * kPerChannelMax);
    } else if (setting_channels != 0) {
        n = std::min<std::uint64_t>(n, setting_channels * kPerChannelMax);
    } else if (!fixed) {
        n = std::min<std::uint64_t>(n, 10032);
    }
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(n, 1));
}

}  // namespace korvane
