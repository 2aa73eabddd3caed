#include "input/ogg_demux.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/vorbis_parser.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "buffer/readahead.h"
#include "drive/drive.h"
#include "drive/text_convert.h"
#include "input/ogg_page.h"
#include "input/ogg_streams.h"
#include "input/tags/tags.h"

namespace korvane {

namespace {

constexpr std::uint32_t kMagic = 0x4447474F;  // "OGGD"
constexpr std::int32_t kPiece = 8192;
constexpr std::int32_t kRingBlock = 32768;
constexpr std::uint32_t kScanSizeProbe = 32768;
constexpr std::uint32_t kScanSize = 65536;
constexpr std::size_t kMaxStreams = 8;
constexpr std::uint32_t kRefusedModes = INOPEN_DECODER | INOPEN_PLAY;
constexpr std::int64_t kMinFileSize = 129;
constexpr std::uint32_t kDriveModeByte = 0xFF00;
// Headers cut short by the scan (a comment packet with a large picture) are read on up to here.
constexpr std::int64_t kHeaderReadLimit = std::int64_t{64} << 20;
// A read call gives up after so many damaged pages; at the end of the file a few of them mean
// a read error rather than a clean end.
constexpr std::uint32_t kDamagedEndLimit = 3;
constexpr std::uint32_t kDamagedCallLimit = 32;
// The last granule position is looked for in windows read backwards from the end.
constexpr int kEndWindows = 20 * 30;
// Seeks bisect the file down to this window, then walk its pages.
constexpr std::int64_t kBisectWindow = 65536;
constexpr std::uint32_t kFormatTextSize = 8;
constexpr std::uint32_t kMinBitsPerKbit = 1000;
constexpr std::uint8_t kFlacFrameSync = 0xFF;
constexpr int kMaxFrameSamples = 1 << 17;
constexpr std::uint8_t kVorbisHeaderBit = 0x01;
constexpr std::uint8_t kVorbisSetupType = 5;
constexpr std::uint8_t kVorbisCommentStub[] = {3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0,
                                               0, 0,   0,   0,   0,   0,   0,   1};

// Pages of the file, read in pieces through the buffered file operations. A page larger than
// a piece is assembled from several.
struct page_source {
    const buffered_file_ops* ops = nullptr;
    frame_buffer* file = nullptr;
    std::vector<std::uint8_t> buf;
    std::size_t head = 0;
    std::int64_t buf_offset = 0;  // file offset of buf[0]
    bool eof = false;
    std::uint32_t damaged = 0;
    std::int64_t bytes_read = 0;
    std::uint32_t pieces = 0;

    void restart(std::int64_t offset) {
        ops->seek(file, offset, SEEK_SET);
        buf.clear();
        head = 0;
        buf_offset = offset;
        eof = false;
        bytes_read = 0;
        pieces = 0;
    }
    bool fill() {
        if (eof) return false;
        if (head > 0) {
            buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(head));
            buf_offset += static_cast<std::int64_t>(head);
            head = 0;
        }
        const std::size_t old = buf.size();
        buf.resize(old + kPiece);
        const std::int32_t n = ops->read(file, buf.data() + old, kPiece);
        if (n <= 0) {
            buf.resize(old);
            eof = true;
            return false;
        }
        buf.resize(old + static_cast<std::size_t>(n));
        bytes_read += n;
        ++pieces;
        return true;
    }
    // The next valid page; its spans stay valid until the next call. False at the end.
    bool next(ogg_page& page, std::int64_t* offset = nullptr) {
        for (;;) {
            const ogg_scan_result r = ogg_find_page(buf, head, damaged);
            if (r.what == ogg_scan::page) {
                page = r.page;
                if (offset) *offset = buf_offset + static_cast<std::int64_t>(r.offset);
                head = r.offset + r.page.size;
                return true;
            }
            const bool candidate = r.what == ogg_scan::need_more;
            if (candidate)
                head = r.offset;
            else
                head = std::max(head, buf.size() > 3 ? buf.size() - 3 : std::size_t{0});
            if (!fill()) {
                // A page cut off by the end of the file is a damaged one.
                if (candidate && buf.size() - head >= 4) ++damaged;
                buf.clear();
                head = 0;
                return false;
            }
        }
    }
    std::int64_t position() const { return buf_offset + static_cast<std::int64_t>(head); }
};

struct logical_stream {
    std::uint32_t serial = 0;
    bool identified = false;  // its first packet was looked at
    bool known = false;
    ogg_stream_format format;
    std::vector<std::uint8_t> first_packet;
    ogg_packet_assembler packets;
};

struct av_codec_deleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct av_packet_deleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct av_frame_deleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct vorbis_parse_deleter {
    void operator()(AVVorbisParseContext* v) const { av_vorbis_parse_free(&v); }
};

struct ogg_demux {
    std::uint32_t magic = kMagic;
    const buffered_file_ops* ops = nullptr;
    input_frame* frame = nullptr;
    page_source src;
    std::vector<logical_stream> streams;
    int chosen = -1;
    bool chosen_ended = false;  // its last page was read: what follows is another stream's
    std::uint32_t streams_seen = 0;
    std::uint32_t scan_damaged = 0;  // damaged pages the open's scan passed over
    std::int64_t file_size = 0;
    std::int64_t start = 0;  // granule where the first audio page starts
    bool start_found = false;
    std::int64_t start_sum = 0;  // samples of the audio packets before the first granule
    std::int64_t end = -1;
    std::uint64_t total = 0;
    // The Vorbis headers the decoder needs (the comments are left out).
    std::vector<std::uint8_t> vorbis_id, vorbis_setup;
    std::unique_ptr<AVVorbisParseContext, vorbis_parse_deleter> vorbis_parser;
    // Decoding
    std::unique_ptr<AVCodecContext, av_codec_deleter> codec;
    std::unique_ptr<AVPacket, av_packet_deleter> packet;
    std::unique_ptr<AVFrame, av_frame_deleter> decoded;
    bool codec_failed = false;
    std::vector<float> out;
    // Granule position of the next decoded sample; unknown after a seek until a packet that
    // ends a page gives it. Samples before keep_from (the pre-skip) and before drop_until
    // (a seek's target) are not delivered.
    std::int64_t pos = 0;
    bool pos_known = true;
    std::int64_t keep_from = 0;
    std::int64_t drop_until = 0;

    logical_stream& chosen_stream() { return streams[static_cast<std::size_t>(chosen)]; }
    const ogg_stream_format& format() { return chosen_stream().format; }
};

ogg_demux* demux_of(const input_info& info) {
    auto* d = static_cast<ogg_demux*>(info.parser_data);
    return d && d->magic == kMagic ? d : nullptr;
}

bool is_header(const ogg_stream_format& f, const ogg_packet_assembler::packet& p) {
    if (p.data.empty()) return true;
    switch (f.codec) {
        case ogg_codec::vorbis:
            return (p.data[0] & kVorbisHeaderBit) != 0;
        case ogg_codec::flac:
            return p.data[0] != kFlacFrameSync;
        case ogg_codec::opus:
        case ogg_codec::speex:
            return p.number < f.header_packets;
    }
    return true;
}

// The three Vorbis headers in Xiph lacing, as FFmpeg takes them.
std::vector<std::uint8_t> vorbis_extradata(const ogg_demux& d) {
    std::vector<std::uint8_t> x;
    x.push_back(2);
    for (std::size_t len : {d.vorbis_id.size(), sizeof kVorbisCommentStub}) {
        for (; len >= 255; len -= 255) x.push_back(255);
        x.push_back(static_cast<std::uint8_t>(len));
    }
    x.insert(x.end(), d.vorbis_id.begin(), d.vorbis_id.end());
    x.insert(x.end(), std::begin(kVorbisCommentStub), std::end(kVorbisCommentStub));
    x.insert(x.end(), d.vorbis_setup.begin(), d.vorbis_setup.end());
    return x;
}

// The stream a page belongs to; a new one when the page starts a stream and there is room.
logical_stream* stream_for(ogg_demux& d, const ogg_page& page) {
    for (logical_stream& s : d.streams)
        if (s.serial == page.serial) return &s;
    if (!(page.flags & OGG_FIRST)) return nullptr;
    ++d.streams_seen;
    if (d.streams.size() >= kMaxStreams) return nullptr;  // a ninth stream is ignored
    logical_stream& s = d.streams.emplace_back();
    s.serial = page.serial;
    return &s;
}

// Feeds a page to its stream. New streams are identified by their first packet, and the
// first of a known kind becomes the chosen one. Returns the stream when it is the chosen one.
logical_stream* take_page(ogg_demux& d, const ogg_page& page) {
    logical_stream* s = stream_for(d, page);
    if (!s || (s->identified && !s->known)) return nullptr;
    const bool is_chosen = d.chosen >= 0 && s == &d.chosen_stream();
    if (s->identified && !is_chosen) return nullptr;  // other streams are not needed
    s->packets.add_page(page);
    if (!s->identified && s->packets.has_packet()) {
        s->identified = true;
        ogg_packet_assembler::packet first = s->packets.take_packet();
        s->known = !first.cut && ogg_identify(first.data, s->format);
        if (!s->known) {
            s->packets.reset(0);
            return nullptr;
        }
        if (d.chosen < 0) {
            d.chosen = static_cast<int>(s - d.streams.data());
            s->first_packet = std::move(first.data);
            return s;
        }
        s->packets.reset(0);
        return nullptr;
    }
    if (is_chosen && (page.flags & OGG_LAST)) d.chosen_ended = true;
    return is_chosen ? s : nullptr;
}

// What the open scan learns from the chosen stream's packets: the decoder's headers and where
// the first audio page starts.
void learn_from(ogg_demux& d, ogg_packet_assembler::packet&& p) {
    const ogg_stream_format& f = d.format();
    if (f.codec == ogg_codec::vorbis && d.vorbis_id.empty()) {
        d.vorbis_id = d.chosen_stream().first_packet;
    }
    if (is_header(f, p)) {
        if (f.codec == ogg_codec::vorbis && !p.data.empty() && p.data[0] == kVorbisSetupType &&
            !p.cut) {
            d.vorbis_setup = std::move(p.data);
            const std::vector<std::uint8_t> x = vorbis_extradata(d);
            d.vorbis_parser.reset(av_vorbis_parse_init(x.data(), static_cast<int>(x.size())));
        }
        return;
    }
    if (d.start_found) return;
    std::int64_t n = ogg_packet_samples(f, p.data);
    if (f.codec == ogg_codec::vorbis && d.vorbis_parser)
        n = av_vorbis_parse_frame(d.vorbis_parser.get(), p.data.data(),
                                  static_cast<int>(p.data.size()));
    d.start_sum += std::max<std::int64_t>(n, 0);
    if (p.granule > 0) {
        d.start = std::max<std::int64_t>(p.granule - d.start_sum, 0);
        d.start_found = true;
    }
}

bool headers_complete(const ogg_demux& d) {
    if (d.chosen < 0) return false;
    const ogg_stream_format& f = d.streams[static_cast<std::size_t>(d.chosen)].format;
    return f.codec != ogg_codec::vorbis || !d.vorbis_setup.empty();
}

// The last positive granule position of a stream, looked for backwards from the end of the
// file, window by window.
std::int64_t find_end_granule(ogg_demux& d, std::uint32_t serial) {
    std::vector<std::uint8_t> win;
    std::int64_t win_off = d.file_size;
    const std::size_t keep = kPiece + OGG_MAX_PAGE;
    for (int w = 0; w < kEndWindows && win_off > 0; ++w) {
        const std::int64_t from = std::max<std::int64_t>(0, win_off - kPiece);
        std::vector<std::uint8_t> chunk(static_cast<std::size_t>(win_off - from));
        if (d.ops->seek(d.frame, from, SEEK_SET) < 0) return -1;
        std::size_t got = 0;
        while (got < chunk.size()) {
            const std::int32_t n = d.ops->read(d.frame, chunk.data() + got,
                                               static_cast<std::int32_t>(chunk.size() - got));
            if (n <= 0) return -1;
            got += static_cast<std::size_t>(n);
        }
        const std::size_t fresh = chunk.size();
        chunk.insert(chunk.end(), win.begin(),
                     win.begin() + static_cast<std::ptrdiff_t>(
                                       std::min(win.size(), keep - std::min(keep, fresh))));
        win = std::move(chunk);
        win_off = from;
        std::int64_t found = -1;
        std::uint32_t ignored = 0;
        for (std::size_t at = 0; at < fresh;) {
            const ogg_scan_result r = ogg_find_page(win, at, ignored);
            if (r.what != ogg_scan::page || r.offset >= fresh) break;
            if (r.page.serial == serial && r.page.granule > 0) found = r.page.granule;
            at = r.offset + r.page.size;
        }
        if (found > 0) return found;
    }
    return -1;
}

// Back to the start of the file, as just opened.
void rewind(ogg_demux& d) {
    d.src.restart(0);
    for (logical_stream& s : d.streams) s.packets.reset(0);
    d.pos = d.start;
    d.pos_known = true;
    d.drop_until = 0;
    d.chosen_ended = false;
    if (d.codec) avcodec_flush_buffers(d.codec.get());
}

void close_demux(ogg_demux* d) {
    if (!d) return;
    if (d->ops && d->frame && d->ops->close) d->ops->close(d->frame);
    d->magic = 0;
    delete d;
}

void set_format(ogg_demux& d, input_info& info) {
    const ogg_stream_format& f = d.format();
    info.bitstream.wave_id = f.wave_id;
    // The demuxer decodes itself: no decoder is chosen for its blocks.
    info.bitstream.flags &= ~BS_HAS_DATA;
    info.codec_short = std::string(f.name);
    decoder_info& dec = info.decoder;
    dec.wave_id = f.wave_id;
    dec.rate = f.rate;
    dec.channels = f.channels;
    dec.rate2 = f.channels;
    dec.bits = f.bits;
    dec.flags |= DI_FLOAT;
    dec.bytes_per_sample = 4;
    dec.codec_name = std::string(f.name);
}

void set_length(ogg_demux& d, input_info& info) {
    const ogg_stream_format& f = d.format();
    decoder_info& dec = info.decoder;
    if (d.total)
        info.length_ms = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(d.total * 1000 / f.rate, 0xFFFFFFFFu));
    if (f.codec == ogg_codec::flac) {
        const std::uint64_t raw = std::uint64_t{(f.bits + 7) / 8} * f.channels * d.total;
        if (raw) {
            char text[kFormatTextSize + 1];
            std::snprintf(text, sizeof text, "%2d/%2.1f%%", static_cast<int>(f.bits),
                          double(d.file_size) * 100.0 / double(raw));
            dec.format_text = text;
        }
        return;
    }
    std::uint32_t bitrate = f.bitrate;
    dec.bitrate = bitrate >= kMinBitsPerKbit ? bitrate / 1000 : bitrate;
    if (info.length_ms == 0 && bitrate)
        info.length_ms = static_cast<std::uint32_t>(
            std::min<std::int64_t>(d.file_size * 8000 / bitrate, std::int64_t{0xFFFFFFFF}));
}

int ogg_open(const buffered_file_ops* ops, input_frame& frame, std::string_view filename,
             input_info& info, std::uint32_t mode) {
    // Playing goes through the FFmpeg adapter's Ogg parser.
    if (mode & kRefusedModes) return IN_BAD_INPUT;
    auto* d = new (std::nothrow) ogg_demux;
    if (!d) return IN_BAD_INPUT;
    d->ops = ops ? ops : &buffered_ops();
    if (!frame.file_ops) frame.file_ops = d->ops;
    if (!d->ops->open(&frame, filename, (mode & kDriveModeByte) | DOM_BINARY, kRingBlock)) {
        delete d;
        return is_drive_error(frame.last_error) ? frame.last_error : IN_CANNOT_OPEN;
    }
    d->frame = &frame;
    d->src.ops = d->ops;
    d->src.file = &frame;
    auto fail = [&](int code) {
        close_demux(d);
        return code;
    };
    d->file_size = d->ops->length(&frame);
    if (d->file_size < kMinFileSize) return fail(IN_BAD_INPUT);
    info.file_size = d->file_size;
    const std::uint32_t scan = (mode & INOPEN_PROBE) ? kScanSizeProbe : kScanSize;
    const std::uint32_t pieces = scan / static_cast<std::uint32_t>(kPiece) + 1;
    d->src.restart(0);
    ogg_page page;
    for (;;) {
        const bool scanned = d->src.pieces >= pieces;
        if (scanned && (d->chosen < 0 || (headers_complete(*d) && d->start_found))) break;
        if (scanned && d->src.bytes_read > kHeaderReadLimit) break;
        if (!d->src.next(page)) break;
        if (logical_stream* s = take_page(*d, page))
            while (s->packets.has_packet()) learn_from(*d, s->packets.take_packet());
    }
    if (d->chosen < 0) return fail(IN_BAD_INPUT);
    const ogg_stream_format& f = d->format();
    if (f.codec == ogg_codec::vorbis && d->vorbis_id.empty())
        d->vorbis_id = d->chosen_stream().first_packet;
    set_format(*d, info);
    if (f.total_samples == 0 && input_control(frame, INCTL_CAN_SEEK, nullptr, nullptr) == 1) {
        d->end = find_end_granule(*d, d->chosen_stream().serial);
        if (d->end > 0) {
            const std::int64_t from = d->start < d->end ? d->start : 0;
            d->total = static_cast<std::uint64_t>(
                std::max<std::int64_t>(d->end - from - std::int64_t{f.pre_skip}, 0));
        }
    } else {
        d->total = f.total_samples;
    }
    d->keep_from = d->start + f.pre_skip;
    set_length(*d, info);
    info.parser_data = d;
    d->scan_damaged = d->src.damaged;
    rewind(*d);
    d->src.damaged = 0;
    return 0;
}

void ogg_close(const buffered_file_ops*, input_frame&, input_info& info) {
    ogg_demux* d = demux_of(info);
    info.parser_data = nullptr;
    close_demux(d);
}

bool open_codec(ogg_demux& d) {
    if (d.codec) return true;
    if (d.codec_failed) return false;
    d.codec_failed = true;
    const ogg_stream_format& f = d.format();
    AVCodecID id = AV_CODEC_ID_NONE;
    std::vector<std::uint8_t> extra = f.extra;
    switch (f.codec) {
        case ogg_codec::vorbis:
            id = AV_CODEC_ID_VORBIS;
            if (d.vorbis_id.empty() || d.vorbis_setup.empty()) return false;
            extra = vorbis_extradata(d);
            break;
        case ogg_codec::flac:
            id = AV_CODEC_ID_FLAC;
            break;
        case ogg_codec::speex:
            id = AV_CODEC_ID_SPEEX;
            break;
        case ogg_codec::opus:
            id = AV_CODEC_ID_OPUS;
            break;
    }
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return false;
    d.codec.reset(avcodec_alloc_context3(codec));
    d.packet.reset(av_packet_alloc());
    d.decoded.reset(av_frame_alloc());
    if (!d.codec || !d.packet || !d.decoded) return false;
    AVCodecContext* c = d.codec.get();
    c->sample_rate = static_cast<int>(f.rate);
    av_channel_layout_default(&c->ch_layout, static_cast<int>(f.channels));
    // The pre-skip and the end are trimmed here by the granule positions, after seeks too.
    c->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    if (!extra.empty()) {
        c->extradata =
            static_cast<std::uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata) return false;
        std::memcpy(c->extradata, extra.data(), extra.size());
        c->extradata_size = static_cast<int>(extra.size());
    }
    if (avcodec_open2(c, codec, nullptr) < 0) {
        d.codec.reset();
        return false;
    }
    d.codec_failed = false;
    return true;
}

// Appends the decoded frame as interleaved floats; returns its samples of one channel.
std::int64_t append_frame(ogg_demux& d, const AVFrame& fr, std::uint32_t channels) {
    const auto fmt = static_cast<AVSampleFormat>(fr.format);
    const int planar = av_sample_fmt_is_planar(fmt);
    const std::uint32_t have = static_cast<std::uint32_t>(fr.ch_layout.nb_channels);
    if (have != channels || fr.nb_samples <= 0) return 0;
    // No packet of these codecs decodes to more; a damaged header can claim anything.
    if (fr.nb_samples > kMaxFrameSamples) return 0;
    const std::size_t n = static_cast<std::size_t>(fr.nb_samples);
    const std::size_t base = d.out.size();
    d.out.resize(base + n * channels);
    float* o = d.out.data() + base;
    const AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            const std::size_t at = planar ? i : i * channels + c;
            const std::uint8_t* plane = fr.extended_data[planar ? c : 0];
            float v = 0;
            switch (packed) {
                case AV_SAMPLE_FMT_FLT:
                    v = reinterpret_cast<const float*>(plane)[at];
                    break;
                case AV_SAMPLE_FMT_DBL:
                    v = static_cast<float>(reinterpret_cast<const double*>(plane)[at]);
                    break;
                case AV_SAMPLE_FMT_S16:
                    v = float(reinterpret_cast<const std::int16_t*>(plane)[at]) / 32768.0f;
                    break;
                case AV_SAMPLE_FMT_S32:
                    v = float(double(reinterpret_cast<const std::int32_t*>(plane)[at]) /
                              2147483648.0);
                    break;
                default:
                    break;
            }
            o[i * channels + c] = v;
        }
    }
    return static_cast<std::int64_t>(n);
}

// Decodes one packet into d.out (after what it held); returns the samples of one channel.
std::int64_t decode_packet(ogg_demux& d, const std::vector<std::uint8_t>& data) {
    AVPacket* pkt = d.packet.get();
    if (av_new_packet(pkt, static_cast<int>(data.size())) < 0) return 0;
    std::memcpy(pkt->data, data.data(), data.size());
    const int sent = avcodec_send_packet(d.codec.get(), pkt);
    av_packet_unref(pkt);
    if (sent < 0) return 0;
    std::int64_t n = 0;
    const std::uint32_t channels = d.format().channels;
    while (avcodec_receive_frame(d.codec.get(), d.decoded.get()) == 0) {
        n += append_frame(d, *d.decoded, channels);
        av_frame_unref(d.decoded.get());
    }
    return n;
}

int ogg_read(const buffered_file_ops*, input_frame&, input_info& info) {
    ogg_demux* d = demux_of(info);
    if (!d || d->chosen < 0) return IN_FAILED;
    if (!open_codec(*d)) return IN_FAILED;
    const std::uint32_t channels = d->format().channels;
    const std::uint32_t damaged_before = d->src.damaged;
    d->out.clear();
    info.decoder.out_samples = 0;
    ogg_page page;
    for (;;) {
        logical_stream& s = d->chosen_stream();
        while (!s.packets.has_packet()) {
            // A chained file plays its first stream: the links after it are not read through.
            const bool got = !d->chosen_ended && d->src.next(page);
            const std::uint32_t damaged = d->src.damaged - damaged_before;
            if (damaged >= kDamagedCallLimit) return IN_READ_ERROR;
            if (!got) return damaged >= kDamagedEndLimit ? IN_READ_ERROR : IN_NEED_DATA;
            take_page(*d, page);
        }
        ogg_packet_assembler::packet p = s.packets.take_packet();
        if (p.cut || is_header(s.format, p)) continue;
        const std::size_t before = d->out.size();
        const std::int64_t n = decode_packet(*d, p.data);
        if (!d->pos_known) {
            // After a seek the first packet that ends a page tells where the output is.
            d->out.resize(before);
            if (p.granule >= 0) {
                d->pos = p.granule;
                d->pos_known = true;
            }
            continue;
        }
        const std::int64_t begin = d->pos;
        std::int64_t end = begin + n;
        // The last page's granule ends the stream inside its last packet.
        if (p.granule >= 0 && p.granule < end) end = std::max(begin, p.granule);
        d->pos = p.granule >= 0 ? p.granule : begin + n;
        const std::int64_t from = std::max({begin, d->keep_from, d->drop_until});
        if (from >= end) {
            d->out.resize(before);
            continue;
        }
        const auto skip = static_cast<std::size_t>(from - begin) * channels;
        const auto keep = static_cast<std::size_t>(end - from) * channels;
        if (skip)
            std::memmove(d->out.data() + before, d->out.data() + before + skip,
                         keep * sizeof(float));
        d->out.resize(before + keep);
        break;
    }
    info.decoder.out = reinterpret_cast<std::uint8_t*>(d->out.data());
    info.decoder.out_samples = static_cast<std::uint32_t>(d->out.size());
    return IN_OK;
}

// The first page of the chosen stream with a granule position that starts at or after
// `offset`, within `limit` bytes.
struct page_mark {
    std::int64_t offset;
    std::int64_t granule;
    std::int64_t size;
};
std::optional<page_mark> page_after(ogg_demux& d, std::int64_t offset, std::int64_t limit) {
    page_source src;
    src.ops = d.ops;
    src.file = d.frame;
    src.restart(offset);
    ogg_page page;
    std::int64_t at = 0;
    const std::uint32_t serial = d.chosen_stream().serial;
    while (src.bytes_read <= limit && src.next(page, &at))
        if (page.serial == serial && page.granule >= 0)
            return page_mark{at, page.granule, static_cast<std::int64_t>(page.size)};
    return std::nullopt;
}

std::int64_t ogg_seek(const buffered_file_ops*, input_frame&, input_info& info,
                      std::uint32_t target) {
    ogg_demux* d = demux_of(info);
    if (!d || d->chosen < 0) return IN_FAILED;
    if (target > info.total_blocks) return IN_FAILED;
    const std::uint32_t spb = std::max<std::uint32_t>(info.decoder.samples_per_block, 1);
    const std::int64_t t = std::int64_t{target} * spb;
    if (d->total && static_cast<std::uint64_t>(t) >= d->total && target > 0) return IN_FAILED;
    rewind(*d);
    if (target == 0) return 0;
    const std::int64_t goal = d->keep_from + t;
    d->drop_until = goal;
    // Bisect for a page that ends at or before the goal, then walk the pages after it.
    std::int64_t lo = 0, hi = d->file_size, best = 0;
    while (hi - lo > kBisectWindow) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        const auto m = page_after(*d, mid, 2 * static_cast<std::int64_t>(OGG_MAX_PAGE));
        if (!m || m->offset >= hi || m->granule > goal) {
            hi = mid;
        } else {
            best = m->offset;
            lo = m->offset + m->size;
        }
    }
    // The landing page is the one before the last that ends at or before the goal: its
    // packets start the decoder, their samples are passed over.
    page_source walk;
    walk.ops = d->ops;
    walk.file = d->frame;
    walk.restart(best);
    ogg_page page;
    std::int64_t at = 0, last = -1, before_last = -1;
    const std::uint32_t serial = d->chosen_stream().serial;
    const std::int64_t limit = hi - best + 4 * static_cast<std::int64_t>(OGG_MAX_PAGE);
    while (walk.bytes_read <= limit && walk.next(page, &at)) {
        if (page.serial != serial || page.granule < 0) continue;
        if (page.granule > goal) break;
        before_last = last;
        last = at;
    }
    const std::int64_t landing = before_last >= 0 ? before_last : last;
    if (landing > 0) {
        d->src.restart(landing);
        d->chosen_stream().packets.reset(d->format().header_packets);
        d->pos_known = false;
    } else {
        d->src.restart(0);
    }
    return target;
}

void ogg_clear(const buffered_file_ops*, input_frame&, input_info& info, int) {
    // The seek has already placed everything; only decoded samples not yet passed on go.
    if (ogg_demux* d = demux_of(info)) d->out.clear();
}

int ogg_tag_get(const buffered_file_ops*, input_frame& frame, input_info& info) {
    ogg_demux* d = demux_of(info);
    if (!d || d->chosen < 0) return IN_FAILED;
    const std::int64_t saved = d->ops->tell(d->frame);
    page_source src;
    src.ops = d->ops;
    src.file = d->frame;
    src.restart(0);
    ogg_packet_assembler packets;
    const logical_stream& s = d->chosen_stream();
    int result = IN_BAD_INPUT;
    ogg_page page;
    bool seen_first = false;
    while (result == IN_BAD_INPUT && src.bytes_read <= kHeaderReadLimit && src.next(page)) {
        if (page.serial != s.serial) continue;
        if (!seen_first && !(page.flags & OGG_FIRST)) continue;
        seen_first = true;
        packets.add_page(page);
        while (packets.has_packet()) {
            const ogg_packet_assembler::packet p = packets.take_packet();
            if (p.number == 0) continue;
            // Only the headers can hold the comments.
            if (p.number >= std::max<std::uint32_t>(s.format.header_packets, 2)) goto done;
            const auto body = ogg_comment_body(s.format.codec, p.data);
            if (body.empty()) continue;
            // A body too short for its vendor string is no comment block.
            result = vorbis_comment_read(body, frame, INCTL_PUT_TAG) >= 0 ? 0 : IN_BAD_INPUT;
            if (result >= 0) goto done;
        }
    }
done:
    d->ops->seek(d->frame, saved, SEEK_SET);
    return result < 0 ? result : 0;
}

}  // namespace

void ogg_fill_parser(input_parser& p) {
    p.open = ogg_open;
    p.close = ogg_close;
    p.read = ogg_read;
    p.seek = ogg_seek;
    p.clear = ogg_clear;
    p.tag_get = ogg_tag_get;
}

bool ogg_demux_facts_of(const input_info& info, ogg_demux_facts& out) {
    ogg_demux* d = demux_of(info);
    if (!d || d->chosen < 0) return false;
    out.streams = d->streams_seen;
    out.chosen_serial = d->chosen_stream().serial;
    out.start_granule = d->start;
    out.end_granule = d->end;
    out.pre_skip = d->format().pre_skip;
    out.total_samples = d->total;
    out.scan_damaged_pages = d->scan_damaged;
    out.damaged_pages = d->src.damaged;
    return true;
}

}  // namespace korvane
