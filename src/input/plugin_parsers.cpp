#include "input/plugin_parsers.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "buffer/readahead.h"
#include "drive/drive.h"
#include "input/input.h"
#include "plugin/plugin.h"

namespace korvane {
namespace {

constexpr std::size_t kSlots = 16;
// Sample frames of one block.
constexpr std::uint32_t kBlockFrames = 4096;
constexpr std::uint32_t kBitsMax = 32;
constexpr std::uint32_t kChannelsMax = 8;
constexpr std::uint32_t kMsPerSecond = 1000;
// The drive's part of an open mode.
constexpr std::uint32_t kDriveModeByte = 0xFF00;

struct open_file {
    plugin_module* module = nullptr;
    const korvane_parser_ops* ops = nullptr;
    void* state = nullptr;
    const buffered_file_ops* fops = nullptr;
    input_frame* frame = nullptr;
    korvane_file_reader reader{};
    std::uint32_t frame_bytes = 0;
    std::vector<std::uint8_t> pcm;
};

struct slot {
    input_parser parser;
    plugin_module* module = nullptr;
    bool registered = false;
};

std::array<slot, kSlots>& slots() {
    static std::array<slot, kSlots> s;
    return s;
}

std::int64_t reader_read(void* file, void* buffer, std::uint32_t bytes) {
    auto* f = static_cast<open_file*>(file);
    const std::int32_t n = f->fops->read(f->frame, buffer,
                                         static_cast<std::int32_t>(std::min<std::uint32_t>(
                                             bytes, static_cast<std::uint32_t>(INT32_MAX))));
    return n;
}
std::int64_t reader_seek(void* file, std::int64_t position) {
    auto* f = static_cast<open_file*>(file);
    return f->fops->seek(f->frame, position, SEEK_SET);
}
std::int64_t reader_size(void* file) {
    auto* f = static_cast<open_file*>(file);
    return f->fops->length(f->frame);
}

void close_file(open_file* f) {
    if (!f) return;
    if (f->state && f->module) {
        const plugin_call_guard guard(*f->module);
        if (f->ops->close) f->ops->close(f->state);
    }
    if (f->frame && f->fops && f->fops->close) f->fops->close(f->frame);
    if (f->module) plugin_release(*f->module);
    delete f;
}

int open_in(std::size_t index, const buffered_file_ops* ops, input_frame& frame,
            std::string_view filename, input_info& info, std::uint32_t mode) {
    slot& sl = slots()[index];
    if (!sl.module || !plugin_use(*sl.module)) return IN_CANNOT_OPEN;
    auto f = std::make_unique<open_file>();
    f->module = sl.module;
    f->fops = ops ? ops : &buffered_ops();
    if (!frame.file_ops) frame.file_ops = f->fops;
    if (!f->fops->open(&frame, filename, (mode & kDriveModeByte) | DOM_BINARY, 0)) {
        plugin_release(*sl.module);
        return IN_CANNOT_OPEN;
    }
    f->frame = &frame;
    f->reader = korvane_file_reader{f.get(), reader_read, reader_seek, reader_size};
    korvane_stream_info si{};
    {
        const plugin_call_guard guard(*f->module);
        f->ops = static_cast<const korvane_parser_ops*>(guard.ops());
        if (f->ops && f->ops->open) f->state = f->ops->open(&f->reader, &si);
    }
    const bool usable = f->state && si.rate > 0 && si.channels > 0 && si.channels <= kChannelsMax &&
                        si.bits >= 8 && si.bits <= kBitsMax && si.bits % 8 == 0;
    if (!usable) {
        close_file(f.release());
        return IN_BAD_INPUT;
    }
    f->frame_bytes = si.channels * (si.bits / 8);
    f->pcm.resize(std::size_t{kBlockFrames} * f->frame_bytes);
    decoder_info& d = info.decoder;
    d.rate = si.rate;
    d.channels = si.channels;
    d.bits = si.bits;
    d.bytes_per_sample = si.bits / 8;
    d.samples_per_block = kBlockFrames;
    info.total_blocks = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, (si.frames + kBlockFrames - 1) / kBlockFrames));
    info.length_ms = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(si.frames * kMsPerSecond / si.rate, UINT32_MAX));
    info.file_size = f->fops->length(&frame);
    info.codec_short = "PCM";
    info.parser_data = f.release();
    return IN_OK;
}

void close_in(const buffered_file_ops*, input_frame&, input_info& info) {
    close_file(static_cast<open_file*>(info.parser_data));
    info.parser_data = nullptr;
}

int read_in(const buffered_file_ops*, input_frame&, input_info& info) {
    auto* f = static_cast<open_file*>(info.parser_data);
    if (!f) return IN_FAILED;
    std::size_t got = 0;
    {
        const plugin_call_guard guard(*f->module);
        while (got < f->pcm.size()) {
            const std::int32_t n = f->ops->read(f->state, f->pcm.data() + got,
                                                static_cast<std::uint32_t>(f->pcm.size() - got));
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    got -= got % f->frame_bytes;
    if (got == 0) return IN_FAILED;  // the end
    info.decoder.out = f->pcm.data();
    info.decoder.out_samples =
        static_cast<std::uint32_t>(got / f->frame_bytes) * info.decoder.channels;
    return IN_OK;
}

std::int64_t seek_in(const buffered_file_ops*, input_frame&, input_info& info,
                     std::uint32_t target) {
    auto* f = static_cast<open_file*>(info.parser_data);
    if (!f || !f->ops->seek) return IN_FAILED;
    const plugin_call_guard guard(*f->module);
    const std::int64_t reached = f->ops->seek(f->state, std::uint64_t{target} * kBlockFrames);
    return reached < 0 ? std::int64_t{IN_FAILED} : reached / kBlockFrames;
}

template <std::size_t I>
int open_at(const buffered_file_ops* ops, input_frame& frame, std::string_view filename,
            input_info& info, std::uint32_t mode) {
    return open_in(I, ops, frame, filename, info, mode);
}

template <std::size_t... I>
constexpr std::array<decltype(&open_at<0>), kSlots> open_table(std::index_sequence<I...>) {
    return {&open_at<I>...};
}

std::vector<std::string> split_extensions(const char* text) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = text; p && *p; ++p) {
        if (*p == ',') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else if (*p != ' ') {
            cur += *p;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

}  // namespace

std::size_t input_register_plugin_parsers() {
    static constexpr auto opens = open_table(std::make_index_sequence<kSlots>{});
    std::size_t n = 0;
    const plugin_module* after = nullptr;
    for (std::size_t i = 0; i < kSlots; ++i) {
        slot& sl = slots()[i];
        if (sl.registered) {
            after = sl.module;
            ++n;
            continue;
        }
        plugin_module* m = plugin_find(KORVANE_MODULE_INFILE_PARSER, 0, "", after);
        if (!m) break;
        after = m;
        std::vector<std::string> ext;
        {
            const plugin_call_guard guard(*m);
            if (const auto* ops = static_cast<const korvane_parser_ops*>(guard.ops()))
                ext = split_extensions(ops->extensions);
        }
        plugin_release(*m);
        sl.module = m;
        sl.parser = input_parser{};
        sl.parser.flags = PF_NO_CONTENT_SCAN;
        sl.parser.open = opens[i];
        sl.parser.close = close_in;
        sl.parser.read = read_in;
        sl.parser.seek = seek_in;
        sl.parser.extensions = std::move(ext);
        sl.parser.name = m->short_name;
        input_register_parser(&sl.parser);
        sl.registered = true;
        ++n;
    }
    return n;
}

void input_unregister_plugin_parsers() {
    for (slot& sl : slots()) {
        if (sl.registered) input_unregister_parser(&sl.parser);
        sl = slot{};
    }
}

}  // namespace korvane
