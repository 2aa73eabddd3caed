// The FFmpeg adapter: opens a container through our buffered file operations, chooses the
// audio stream, demuxes into a packet queue (inline or on a worker thread of the scheduler)
// and decodes to raw PCM that the PCM decoder hands on.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fnmatch.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "config/settings.h"
#include "buffer/readahead.h"
#include "drive/cd.h"
#include "drive/drive.h"
#include "drive/text_convert.h"
#include "sched/soft_lock.h"
#include "sched/timer.h"
#include "input/ffmpeg_input.h"
#include "input/tags/tags.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace korvane {

namespace {

constexpr std::uint32_t kMagic = 0x4D464444;  // "DDFM"
constexpr std::int32_t kIoBlock = 32768;
constexpr int kIoBufferMin = 4096;
constexpr int kIoBufferMax = 32768;
constexpr int kQueueMax = 1023;
constexpr std::uint32_t kMaxFrameSamples = 131072;
constexpr std::int64_t kPieceLimitUs = 49999;
constexpr std::int64_t kPieceUs = 40000;
constexpr int kDecodeRounds = 16;
constexpr int kDecodeAttempts = 3;
constexpr std::uint32_t kStreamLengthMs = 0x7EEEEEEE;
// The file is opened with the drive's byte of the open mode, in binary.
constexpr std::uint32_t kDriveModeByte = 0xFF00;
constexpr int kReadLockMs = 10;
constexpr int kWorkerLockMs = 100;
constexpr int kCloseLockMs = 5000;
constexpr int kShortReadRetries = 500;  // 10 ms each
constexpr std::int64_t kStreamAnalyzeUs = 1000000;
constexpr std::int64_t kStreamProbeBytes = 65536;
constexpr const char* kAddressTimeoutUs = "10000000";
constexpr std::int64_t kTsSeekBackUs = 10'000'000;

enum ctx_flag : std::uint32_t {
    CF_PROBE = 0x1,
    CF_INFO_ONLY = 0x2,
    CF_SEEKABLE = 0x8,
    CF_STREAM = 0x10,
    CF_NETWORK = 0x20,
    CF_NO_ANALYSIS = 0x40,
    CF_STOPPED = 0x80,
    CF_FLUSH = 0x100,
    CF_PLANAR = 0x400,
    CF_INLINE = 0x800,
    CF_THREADED = 0x20000,
    CF_CLOSING = 0x80000,
};

std::atomic<ffmpeg_worker_mode> g_worker_mode{ffmpeg_worker_mode::automatic};
std::atomic<int> g_remembered_program{-3};

// The worker thread reaches its context only through this link, so that a call that starts
// while the context is being closed finds nothing instead of freed memory. Links outlive
// their contexts (they are small and kept until exit).
struct worker_link {
    std::mutex mutex;
    struct ffmpeg_context* ctx = nullptr;
};
std::mutex g_links_mutex;
std::vector<std::unique_ptr<worker_link>>& links() {
    static std::vector<std::unique_ptr<worker_link>> v;
    return v;
}
worker_link* new_link() {
    std::lock_guard lk(g_links_mutex);
    links().push_back(std::make_unique<worker_link>());
    return links().back().get();
}

struct av_packet_deleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using packet_ptr = std::unique_ptr<AVPacket, av_packet_deleter>;

struct output_format {
    std::uint32_t wave_id = 0;
    std::uint32_t bits = 0;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint64_t mask = 0;
    AVCodecID codec = AV_CODEC_ID_NONE;
    friend bool operator==(const output_format&, const output_format&) = default;
};

struct ffmpeg_context {
    std::uint32_t magic = kMagic;
    std::atomic<std::uint32_t> flags{0};
    std::uint32_t bytes_per_sample = 0;
    std::atomic<int> last_result{0};
    int program = -3;
    const buffered_file_ops* ops = nullptr;
    input_frame* frame = nullptr;
    input_info* info = nullptr;
    std::uint32_t mode = 0;
    const char* forced = nullptr;
    AVFormatContext* fmt = nullptr;
    AVIOContext* avio = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    int swr_in_channels = 0;  // what the conversion was made for
    int swr_in_format = -1;
    int swr_in_rate = 0;
    std::int32_t swr_channel_mode = CHM_NORMAL;
    AVPacket* packet = nullptr;
    AVFrame* decoded = nullptr;
    AVFrame* converted = nullptr;
    soft_lock lock;
    std::int64_t seek_target_us = -1;
    int seek_mode = 0;
    std::int64_t out_time_us = 0;
    int audio_stream = -1;
    int audio_ordinal = -1;
    std::deque<packet_ptr> queue;
    bool queue_reset = false;
    bool flush_decoder = false;
    bool demux_eof = false;
    bool draining = false;
    bool drained = false;
    int read_errors = 0;
    std::uint32_t frame_offset = 0;  // samples of `decoded` already handed on
    output_format format;
    worker_link* link = nullptr;
    bool rifx = false;
    std::int64_t duration_us = 0;
    std::int64_t end_trim_samples = -1;  // samples the container says the stream has (M4A)
    std::int64_t samples_out = 0;
    std::int64_t skip_until_us = -1;
};

ffmpeg_context* ctx_of(input_info& info) {
    auto* c = static_cast<ffmpeg_context*>(info.parser_data);
    return c && c->magic == kMagic ? c : nullptr;
}

bool has(const ffmpeg_context& c, std::uint32_t bits) {
    return (c.flags.load(std::memory_order_acquire) & bits) != 0;
}

// ---- custom I/O over the buffered file operations ----

// The input closes, or the run ends (the drives' waits are cancelled then, so a read that
// waits for data would never get any): the demuxer stops where it is.
bool io_given_up(const ffmpeg_context& c) {
    return has(c, CF_CLOSING) || drv_waits_cancelled();
}

int io_interrupted(void* opaque) {
    return io_given_up(*static_cast<ffmpeg_context*>(opaque)) ? 1 : 0;
}

int io_read(void* opaque, std::uint8_t* buf, int size) {
    auto* c = static_cast<ffmpeg_context*>(opaque);
    if (size <= 0) return AVERROR(EINVAL);
    if (!c->frame || !c->frame->file_handle || !c->ops) return AVERROR(EIO);
    input_frame* f = c->frame;
    for (int attempt = 0; attempt < kShortReadRetries; ++attempt) {
        if (io_given_up(*c)) return AVERROR_EXIT;
        const std::int32_t got = c->ops->read(f, buf, size);
        if (got > 0) return got;
        if (got < 0 && got != BFE_NOT_IN_RING) return AVERROR(EIO);
        // Nothing now: the real end, or data still on its way (a ring being filled, a stream).
        const std::int64_t len = c->ops->length(f);
        const std::int64_t pos = c->ops->tell(f);
        if (!has(*c, CF_STREAM) && (len <= 0 || pos >= len)) return AVERROR_EOF;
        if (has(*c, CF_STREAM) && c->ops->eof(f) > 0) return AVERROR_EOF;
        platform::sleep_ms(10);
    }
    // Data a file did not give in all that time will not come: its read fails. The demuxer
    // keeps a read's answer for good, so a "try again" would have it ask again forever (the
    // stream analysis of an opening does). A stream keeps its answer of old.
    return has(*c, CF_STREAM) ? AVERROR(EAGAIN) : AVERROR(EIO);
}

std::int64_t io_seek(void* opaque, std::int64_t offset, int whence) {
    auto* c = static_cast<ffmpeg_context*>(opaque);
    if (!c->frame || !c->ops) return AVERROR(EIO);
    if (whence == AVSEEK_SIZE) return c->ops->length(c->frame);
    const std::int64_t r = c->ops->seek(c->frame, offset, whence & 3);
    return r < 0 ? AVERROR(EIO) : c->ops->tell(c->frame);
}

// ---- texts and selection ----

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
    return out;
}

bool iequal(std::string_view a, std::string_view b) {
    return upper(a) == upper(b);
}

std::vector<std::string> prefer_patterns() {
    std::vector<std::string> out = cfg::PreferAudiosList;
    if (out.empty()) {
        std::string_view s = cfg::PreferAudios;
        while (!s.empty() && out.size() < 16) {
            const auto c = s.find(',');
            out.emplace_back(s.substr(0, c));
            s = c == std::string_view::npos ? std::string_view{} : s.substr(c + 1);
        }
    }
    if (out.size() > 16) out.resize(16);
    return out;
}

int priority_of(const AVCodecParameters* par, const std::vector<std::string>& patterns) {
    const std::string name = avcodec_get_name(par->codec_id);
    for (std::size_t i = 0; i < patterns.size(); ++i)
        if (::fnmatch(patterns[i].c_str(), name.c_str(), FNM_CASEFOLD) == 0)
            return static_cast<int>(i);
    return 16;
}

// The audio stream of a program (or of all streams): the language first, then PreferAudios.
int choose_audio(AVFormatContext* fmt, const AVProgram* program) {
    const auto patterns = prefer_patterns();
    const std::string language = cfg::AudioLanguage;
    const bool impaired = has_bits(cfg::VideoPlayCtrl, VPC_IMPAIRED_AUDIO);
    int best = -1, best_prio = 99, best_lang = -1, best_lang_prio = 99;
    auto consider = [&](unsigned idx) {
        const AVStream* st = fmt->streams[idx];
        const AVCodecParameters* par = st->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO || !avcodec_find_decoder(par->codec_id)) return;
        if (((st->disposition & AV_DISPOSITION_VISUAL_IMPAIRED) != 0) != impaired) return;
        const int prio = priority_of(par, patterns);
        const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0);
        if (!language.empty() && lang && iequal(lang->value, language) && prio < best_lang_prio) {
            best_lang = static_cast<int>(idx);
            best_lang_prio = prio;
        }
        if (prio < best_prio) {
            best = static_cast<int>(idx);
            best_prio = prio;
        }
    };
    if (program) {
        for (unsigned i = 0; i < program->nb_stream_indexes; ++i)
            if (program->stream_index[i] < fmt->nb_streams) consider(program->stream_index[i]);
    } else {
        for (unsigned i = 0; i < fmt->nb_streams; ++i) consider(i);
    }
    return best_lang >= 0 ? best_lang : best;
}

// Speaker positions of the channel-layout bits FL FR FC LFE BL BR FLC FRC BC SL SR.
constexpr std::uint8_t kPositions[11] = {0, 1, 2, 5, 3, 4, 9, 10, 6, 7, 8};

// ---- decoder and output format ----

// FLAC decodes its frames independently, and a lossless decoder gives the same samples on any
// number of threads. Only worth it where the decoder runs flat out: an output without a play
// position (the silent and the file outputs). A card takes a block at a time, and a pool of
// threads would only add wake-ups to real-time play.
constexpr int kMaxFrameThreads = 6;

// The decoder's threads hand frames over through atomics in uninstrumented code, which the
// thread sanitizer cannot see: under it every handover would read as a race. Its build checks
// our own threads, so it decodes on one.
#if defined(__SANITIZE_THREAD__)
constexpr bool kFrameThreadsAllowed = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kFrameThreadsAllowed = false;
#else
constexpr bool kFrameThreadsAllowed = true;
#endif
#else
constexpr bool kFrameThreadsAllowed = true;
#endif

int decoder_threads(const ffmpeg_context& c, const AVCodec& dec) {
    if (!kFrameThreadsAllowed) return 1;
    if (dec.id != AV_CODEC_ID_FLAC || !(dec.capabilities & AV_CODEC_CAP_FRAME_THREADS)) return 1;
    if (has(c, CF_INFO_ONLY) || has(c, CF_STREAM)) return 1;
    const input_hooks* h = c.frame ? c.frame->hooks : nullptr;
    if (!h || !h->output_unpaced || !h->output_unpaced()) return 1;
    return std::clamp(platform::processors_at_start(), 1, kMaxFrameThreads);
}

int open_codec(ffmpeg_context& c) {
    AVStream* st = c.fmt->streams[c.audio_stream];
    if (c.rifx) {
        // RIFX keeps its samples big-endian; the wav demuxer calls them little-endian.
        switch (st->codecpar->codec_id) {
            case AV_CODEC_ID_PCM_S16LE:
                st->codecpar->codec_id = AV_CODEC_ID_PCM_S16BE;
                break;
            case AV_CODEC_ID_PCM_S24LE:
                st->codecpar->codec_id = AV_CODEC_ID_PCM_S24BE;
                break;
            case AV_CODEC_ID_PCM_S32LE:
                st->codecpar->codec_id = AV_CODEC_ID_PCM_S32BE;
                break;
            case AV_CODEC_ID_PCM_F32LE:
                st->codecpar->codec_id = AV_CODEC_ID_PCM_F32BE;
                break;
            case AV_CODEC_ID_PCM_F64LE:
                st->codecpar->codec_id = AV_CODEC_ID_PCM_F64BE;
                break;
            default:
                break;
        }
    }
    const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!dec) return IN_BAD_INPUT;
    c.codec = avcodec_alloc_context3(dec);
    if (!c.codec) return IN_NO_MEMORY;
    if (avcodec_parameters_to_context(c.codec, st->codecpar) < 0) return IN_BAD_INPUT;
    c.codec->pkt_timebase = st->time_base;
    const int threads = decoder_threads(c, *dec);
    if (threads > 1) {
        c.codec->thread_count = threads;
        c.codec->thread_type = FF_THREAD_FRAME;
    }
    // The decoder's threads are started here and take the caller's binding with them: a
    // playback thread bound to one processor would put them all on it.
    std::optional<platform::UnboundScope> unbound;
    if (threads > 1) unbound.emplace();
    if (avcodec_open2(c.codec, dec, nullptr) < 0) return IN_BAD_INPUT;
    return 0;
}

// Sets up (or keeps) the output format from a decoded frame or the decoder. -1 when it
// cannot be played.
int setup_output(ffmpeg_context& c, const AVFrame* fr) {
    decoder_info& d = c.info->decoder;
    bitstream_info& b = c.info->bitstream;
    AVSampleFormat sf = fr ? static_cast<AVSampleFormat>(fr->format) : c.codec->sample_fmt;
    int rate = fr && fr->sample_rate > 0 ? fr->sample_rate : c.codec->sample_rate;
    const AVChannelLayout* layout =
        fr && fr->ch_layout.nb_channels > 0 ? &fr->ch_layout : &c.codec->ch_layout;
    int channels = layout->nb_channels;
    if (rate <= 0) rate = 48000;
    if (channels <= 0) channels = 2;
    output_format f;
    f.rate = static_cast<std::uint32_t>(rate);
    f.codec = c.codec->codec_id;
    bool planar = av_sample_fmt_is_planar(sf) != 0;
    AVSampleFormat packed = av_get_packed_sample_fmt(sf);
    bool convert = false;
    switch (packed) {
        case AV_SAMPLE_FMT_U8:
            f.wave_id = WID_PCM_U8;
            f.bits = 8;
            break;
        case AV_SAMPLE_FMT_S16:
            f.wave_id = WID_PCM;
            f.bits = 16;
            break;
        case AV_SAMPLE_FMT_S32:
            f.wave_id = WID_PCM;
            f.bits = 32;
            break;
        case AV_SAMPLE_FMT_FLT:
            f.wave_id = WID_FLOAT;
            f.bits = 1;
            break;
        case AV_SAMPLE_FMT_DBL:
            f.wave_id = WID_DOUBLE;
            f.bits = 1;
            break;
        default:
            convert = true;
            break;
    }
    // More than 8 channels are mixed down to 7.1, and formats we do not carry become float.
    if (channels > static_cast<int>(MAX_CHANNELS)) convert = true;
    // The channel modes "left channel only" and "downmix" deliver one channel.
    const std::int32_t channel_mode = get(cfg::ChannelMode) & CHM_MASK;
    const bool to_mono =
        channels > 1 && (channel_mode == CHM_LEFT_ONLY || channel_mode == CHM_DOWNMIX);
    if (to_mono) convert = true;
    d.channel_mode = static_cast<std::uint32_t>(channel_mode);
    AVChannelLayout out_layout{};
    if (convert) {
        if (to_mono)
            out_layout = AV_CHANNEL_LAYOUT_MONO;
        else if (channels > static_cast<int>(MAX_CHANNELS))
            out_layout = AV_CHANNEL_LAYOUT_7POINT1;
        else
            av_channel_layout_default(&out_layout, channels);
        f.wave_id = WID_FLOAT;
        f.bits = 1;
        planar = false;
        const std::int32_t swr_mode = to_mono ? channel_mode : CHM_NORMAL;
        if (c.swr && (c.swr_in_channels != channels || c.swr_in_format != sf ||
                      c.swr_in_rate != rate || c.swr_channel_mode != swr_mode))
            swr_free(&c.swr);  // the stream changed its format on the way
        if (!c.swr) {
            c.swr_in_channels = channels;
            c.swr_in_format = sf;
            c.swr_in_rate = rate;
            c.swr_channel_mode = swr_mode;
            AVChannelLayout in_layout{};
            if (layout->order == AV_CHANNEL_ORDER_UNSPEC || layout->nb_channels <= 0)
                av_channel_layout_default(&in_layout, channels);
            else
                av_channel_layout_copy(&in_layout, layout);
            int r = swr_alloc_set_opts2(&c.swr, &out_layout, AV_SAMPLE_FMT_FLT, rate, &in_layout,
                                        sf, rate, 0, nullptr);
            if (r >= 0 && swr_mode == CHM_LEFT_ONLY) {
                // The front left channel (or the first) alone, unchanged.
                std::vector<double> matrix(static_cast<std::size_t>(channels), 0.0);
                const int left =
                    av_channel_layout_index_from_channel(&in_layout, AV_CHAN_FRONT_LEFT);
                matrix[static_cast<std::size_t>(left >= 0 ? left : 0)] = 1.0;
                r = swr_set_matrix(c.swr, matrix.data(), channels);
            } else if (r >= 0 && swr_mode == CHM_DOWNMIX) {
                // The mix keeps full scale: its weights add up to at most 1, so it never clips.
                r = av_opt_set_double(c.swr, "rematrix_maxval", 1.0, 0);
            }
            av_channel_layout_uninit(&in_layout);
            if (r < 0 || swr_init(c.swr) < 0) {
                swr_free(&c.swr);
                return -1;
            }
        }
        channels = out_layout.nb_channels;
        layout = &out_layout;
    }
    if (channels <= 0 || channels > static_cast<int>(MAX_CHANNELS)) return -1;
    f.channels = static_cast<std::uint32_t>(channels);
    AVChannelLayout def{};
    if (layout->order == AV_CHANNEL_ORDER_NATIVE && layout->u.mask) {
        f.mask = layout->u.mask;
    } else {
        av_channel_layout_default(&def, channels);
        f.mask = def.order == AV_CHANNEL_ORDER_NATIVE ? def.u.mask : 0;
    }
    av_channel_layout_uninit(&def);
    av_channel_layout_uninit(&out_layout);
    if (!convert && c.swr) swr_free(&c.swr);
    c.flags.fetch_and(~CF_PLANAR, std::memory_order_acq_rel);
    if (planar && channels > 1) c.flags.fetch_or(CF_PLANAR, std::memory_order_acq_rel);
    c.bytes_per_sample = f.wave_id == WID_DOUBLE ? 8 : f.bits == 1 ? 4 : f.bits / 8;
    if (f == c.format) return 0;
    const bool mask_changed = f.mask != c.format.mask || f.channels != c.format.channels;
    c.format = f;
    b.flags |= BS_HAS_DATA | BS_LONG_HEADER;
    b.wave_id = f.wave_id;
    b.block_align = f.channels * c.bytes_per_sample;
    b.block_wanted = b.block_align * kMaxFrameSamples;
    d.rate = f.rate;
    d.channels = f.channels;
    d.bits = f.bits;
    d.wave_id = f.wave_id;
    d.bytes_per_sample = f.bits == 1 ? 4 : f.bits / 8;
    if (f.bits == 1)
        d.flags |= DI_FLOAT;
    else
        d.flags &= ~DI_FLOAT;
    if (mask_changed) {
        d.channel_map.fill(SPEAKER_EMPTY);
        d.has_channel_map = false;
        if (f.channels > 1 && f.mask) {
            std::uint32_t slot = 0;
            for (int bit = 0; bit < 11 && slot < f.channels; ++bit)
                if (f.mask & (std::uint64_t{1} << bit)) d.channel_map[slot++] = kPositions[bit];
            d.has_channel_map = slot == f.channels;
            if (!d.has_channel_map) d.channel_map.fill(SPEAKER_EMPTY);
        }
    }
    return 0;
}

void set_bitrate_and_texts(ffmpeg_context& c, std::string_view filename) {
    decoder_info& d = c.info->decoder;
    const AVCodecParameters* par = c.fmt->streams[c.audio_stream]->codecpar;
    std::int64_t br = 0;
    auto usable = [](std::int64_t v) { return v / 1000 >= 1 && v / 1000 <= 9998999; };
    if (par->codec_id >= AV_CODEC_ID_AMR_NB && usable(par->bit_rate)) {
        br = par->bit_rate / 1000;
    } else if (par->codec_id < AV_CODEC_ID_AMR_NB) {  // PCM and ADPCM
        if (usable(par->bit_rate))
            br = par->bit_rate / 1000;
        else if (c.fmt->nb_streams > 1 && usable(c.fmt->bit_rate))
            br = c.fmt->bit_rate / 1000;
    }
    if (!br && c.fmt->nb_streams == 1) {
        std::int64_t container = c.fmt->bit_rate;
        if (container <= 0 && c.info->length_ms > 0)
            container = c.info->file_size * 8000 / c.info->length_ms;
        if (usable(container)) br = container / 1000;
    }
    d.bitrate = static_cast<std::uint32_t>(br);
    if (c.info->length_ms <= 1000 && br > 0 && c.fmt->nb_streams <= 1)
        c.info->length_ms = static_cast<std::uint32_t>(
            std::min<std::int64_t>(c.info->file_size * 8 / br, UINT32_MAX));
    // Codec text: container (cut at the first comma) and codec, 9 characters.
    std::string container;
    if (c.fmt->iformat && c.fmt->iformat->name)
        container = c.fmt->iformat->name;
    else if (c.fmt->iformat && c.fmt->iformat->long_name)
        container = c.fmt->iformat->long_name;
    else {
        const auto dot = filename.find_last_of('.');
        if (dot != std::string_view::npos) container = std::string(filename.substr(dot + 1));
    }
    container = upper(container.substr(0, container.find(',')));
    const std::string codec = upper(avcodec_get_name(par->codec_id));
    char text[16];
    std::snprintf(text, sizeof text, "%.4s/%-5s", container.c_str(), codec.c_str());
    c.info->codec_short.assign(text, std::min<std::size_t>(std::strlen(text), 10));
    char rate_text[16];
    if (br > 0 && br < 1000)
        std::snprintf(rate_text, sizeof rate_text, "%d kb/s", int(br));
    else if (br > 0)
        std::snprintf(rate_text, sizeof rate_text, "%.1f mb/s", double(br) * 0.001);
    else
        std::snprintf(rate_text, sizeof rate_text, " %d bits", d.bits < 8 ? 32 : int(d.bits));
    char padded[16];
    std::snprintf(padded, sizeof padded, "%8s", rate_text);
    d.format_text = padded;
}

// ---- tags ----

// The container's metadata and the audio stream's into the entry's tags.
void map_tags(ffmpeg_context& c, std::uint32_t code_base) {
    if (!c.fmt || !c.frame) return;
    const AVDictionary* stream =
        c.audio_stream >= 0 ? c.fmt->streams[c.audio_stream]->metadata : nullptr;
    ffmpeg_map_metadata(c.fmt->metadata, stream, *c.frame, code_base);
}

// Runs on the playback thread as a one-shot timer entry: the tags changed in the worker.
void apply_metadata(void* data) {
    auto* link = static_cast<struct worker_link*>(data);
    std::lock_guard lk(link->mutex);
    ffmpeg_context* c = link->ctx;
    if (!c || has(*c, CF_CLOSING)) return;
    soft_lock_guard g(&c->lock, kWorkerLockMs);
    if (g.owns()) map_tags(*c, INCTL_PUT_TAG_REPLACE);
}

// ---- worker ----

// av_seek_frame has flushed the demuxer itself; flushing the I/O after it would drop the
// bytes it positioned on.
void flush_after_seek(ffmpeg_context& c, bool demuxer_too = false) {
    if (demuxer_too) {
        if (c.avio) avio_flush(c.avio);
        avformat_flush(c.fmt);
    }
    c.queue.clear();
    c.queue_reset = true;
    c.demux_eof = false;
    c.draining = false;
    c.drained = false;
    c.flags.fetch_and(~CF_FLUSH, std::memory_order_acq_rel);
}

bool seek_bytes(ffmpeg_context& c, std::int64_t time_us) {
    const std::int64_t len = c.ops->length(c.frame);
    if (len <= 0 || c.duration_us <= 0) return false;
    const std::int64_t pos = av_rescale(len, std::max<std::int64_t>(time_us, 0), c.duration_us);
    if (c.ops->seek(c.frame, pos, SEEK_SET) < 0) return false;
    return c.ops->tell(c.frame) == pos;
}

// Returns true when the seek was made.
bool perform_seek(ffmpeg_context& c) {
    std::int64_t t = c.seek_target_us;
    int mode = c.seek_mode;
    c.seek_target_us = -1;
    if (t < 0) return false;
    const bool ts = c.fmt->iformat && std::strcmp(c.fmt->iformat->name, "mpegts") == 0;
    if (ts) t = std::max<std::int64_t>(0, t - kTsSeekBackUs);
    std::int64_t ts_val = t + (c.fmt->start_time != AV_NOPTS_VALUE ? c.fmt->start_time : 0);
    // Always to the frame at or before the target: the samples up to the target are dropped
    // after decoding, so the position is exact instead of somewhere after it.
    int flags = (mode & AVSEEK_FLAG_ANY) | AVSEEK_FLAG_BACKWARD;
    if (has(c, CF_NO_ANALYSIS) && c.duration_us > 0) {
        ts_val = av_rescale(c.ops->length(c.frame), t, c.duration_us);
        flags |= AVSEEK_FLAG_BYTE;
    }
    bool ok = av_seek_frame(c.fmt, -1, ts_val, flags) >= 0;
    if (!ok) {
        const int retry =
            (flags & AVSEEK_FLAG_ANY) ? (flags & ~AVSEEK_FLAG_BACKWARD) : (flags | AVSEEK_FLAG_ANY);
        ok = av_seek_frame(c.fmt, -1, ts_val, retry) >= 0;
    }
    if (!ok) {
        if (ts)
            ok = av_seek_frame(c.fmt, -1, 0, AVSEEK_FLAG_BACKWARD) >= 0;
        else if (seek_bytes(c, t))
            ok = avformat_seek_file(c.fmt, -1, INT64_MIN, c.ops->tell(c.frame), INT64_MAX,
                                    AVSEEK_FLAG_BYTE) >= 0 ||
                 true;
    }
    if (ok) {
        flush_after_seek(c);
        c.flush_decoder = true;
        c.out_time_us = t;
        // Lossy codecs start a seek at the frame before the target; the samples before it are
        // dropped so that the position is where it was asked (a transport stream lands early
        // on purpose: its timestamps are not to be trusted that far).
        c.skip_until_us = ts ? -1 : t;
        c.samples_out = av_rescale(t, c.format.rate, 1000000);
    }
    return ok;
}

int queue_target(const ffmpeg_context& c) {
    if (!has(c, CF_THREADED)) return 3;
    if (!has(c, CF_STREAM) && has_bits(cfg::PlayControl, PC_PLAYING)) return 64;
    return 16;
}

int demux_step(ffmpeg_context& c) {
    if (c.magic != kMagic || has(c, CF_CLOSING)) return IN_FAILED;
    if (c.seek_target_us >= 0) perform_seek(c);
    if (has(c, CF_FLUSH)) flush_after_seek(c, true);
    const int target = queue_target(c);
    const int max_reads = 48 * static_cast<int>(c.fmt->nb_streams) + 95;
    int result = 0;
    for (int reads = 0;
         reads < max_reads && static_cast<int>(c.queue.size()) < std::min(target, kQueueMax);
         ++reads) {
        if (c.demux_eof) {
            result = AVERROR_EOF;
            break;
        }
        const int r = av_read_frame(c.fmt, c.packet);
        if (r < 0) {
            if (r == AVERROR_EOF || avio_feof(c.fmt->pb)) {
                c.demux_eof = true;
                result = AVERROR_EOF;
                break;
            }
            if (r == AVERROR(EAGAIN)) {
                result = IN_NO_MEMORY;
                break;
            }
            if (++c.read_errors > 100) {
                if (c.frame && c.frame->hooks && c.frame->hooks->restart_stream &&
                    has(c, CF_STREAM))
                    c.frame->hooks->restart_stream();
                c.demux_eof = true;
                result = AVERROR_EOF;
                break;
            }
            continue;
        }
        c.read_errors = 0;
        if (c.packet->stream_index == c.audio_stream) {
            if (c.queue_reset) {
                c.flush_decoder = true;
                c.queue_reset = false;
            }
            AVPacket* copy = av_packet_alloc();
            if (!copy) {
                av_packet_unref(c.packet);
                result = IN_NO_MEMORY;
                break;
            }
            av_packet_move_ref(copy, c.packet);
            c.queue.emplace_back(copy);
        } else {
            av_packet_unref(c.packet);
        }
    }
    // A metadata change (a stream's title) goes to the playing entry on the playback thread.
    bool updated = (c.fmt->event_flags & AVFMT_EVENT_FLAG_METADATA_UPDATED) != 0;
    c.fmt->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
    if (c.audio_stream >= 0) {
        AVStream* st = c.fmt->streams[c.audio_stream];
        updated = updated || (st->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED);
        st->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
    }
    if (updated) {
        // The playlist belongs to the playback thread: from the worker it goes there.
        if (has(c, CF_THREADED) && c.link)
            timer_add(apply_metadata, c.link, 0, 0);
        else if (!has(c, CF_THREADED))
            map_tags(c, INCTL_PUT_TAG_REPLACE);
    }
    c.last_result.store(result, std::memory_order_release);
    return result;
}

void worker_entry(void* data) {
    auto* link = static_cast<worker_link*>(data);
    std::lock_guard lk(link->mutex);
    ffmpeg_context* c = link->ctx;
    if (!c || has(*c, CF_CLOSING)) return;
    soft_lock_guard g(&c->lock, kWorkerLockMs);
    if (!g.owns()) {
        c->last_result.store(IN_NO_MEMORY, std::memory_order_release);
        return;
    }
    demux_step(*c);
}

bool start_worker(ffmpeg_context& c) {
    const int rounds = 2 * static_cast<int>(c.fmt->nb_streams) + 100;
    for (int i = 0; i < rounds; ++i)
        if (demux_step(c) != 0 || c.queue.size() > 63) break;
    c.link = new_link();
    {
        std::lock_guard lk(c.link->mutex);
        c.link->ctx = &c;
    }
    c.flags.fetch_or(CF_THREADED, std::memory_order_acq_rel);
    if (timer_add(worker_entry, c.link, TIMER_PERIODIC | TIMER_OWN_THREAD, 1) < 0) {
        c.flags.fetch_and(~CF_THREADED, std::memory_order_acq_rel);
        std::lock_guard lk(c.link->mutex);
        c.link->ctx = nullptr;
        return false;
    }
    return true;
}

// Stops the worker: out of the table (its thread joined), then the link forgets us.
void stop_worker(ffmpeg_context& c) {
    if (!c.link) return;
    if (has(c, CF_THREADED)) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            timer_remove(worker_entry, c.link);
            bool present = false;
            timer_entry e;
            for (int i = 0; i < timer_capacity(); ++i)
                if (timer_get(i, &e) && e.function == worker_entry && e.data == c.link)
                    present = true;
            if (!present) break;
            platform::sleep_ms(10);
        }
    }
    timer_remove(apply_metadata, c.link);
    std::lock_guard lk(c.link->mutex);
    c.link->ctx = nullptr;
    c.link = nullptr;
    c.flags.fetch_and(~CF_THREADED, std::memory_order_acq_rel);
}

// ---- decode ----

// Copies `count` samples of the decoded frame from `first` into the bitstream buffer.
void copy_piece(ffmpeg_context& c, const AVFrame* fr, std::uint32_t first, std::uint32_t count) {
    bitstream_info& b = c.info->bitstream;
    const std::uint32_t bps = c.bytes_per_sample;
    const std::uint32_t ch = c.format.channels;
    const std::size_t bytes = std::size_t{count} * ch * bps;
    if (b.buffer.size() < bytes + BITSTREAM_SLACK) {
        b.buffer.resize(bytes + BITSTREAM_SLACK);
        b.block_allocated = static_cast<std::uint32_t>(bytes);
    }
    std::uint8_t* dst = b.buffer.data();
    if (has(c, CF_PLANAR) && bps == 4 && ch == 2) {
        // Stereo, the commonest of all: both channels in one sweep, the output written in order.
        const auto* left = reinterpret_cast<const std::uint32_t*>(fr->extended_data[0]) + first;
        const auto* right = reinterpret_cast<const std::uint32_t*>(fr->extended_data[1]) + first;
        auto* out = reinterpret_cast<std::uint32_t*>(dst);
        for (std::uint32_t s = 0; s < count; ++s) {
            out[2 * std::size_t{s}] = left[s];
            out[2 * std::size_t{s} + 1] = right[s];
        }
    } else if (has(c, CF_PLANAR) && bps == 4) {
        // Planar float from the lossy decoders, one channel at a time.
        for (std::uint32_t k = 0; k < ch; ++k) {
            const auto* src = reinterpret_cast<const std::uint32_t*>(fr->extended_data[k]) + first;
            auto* out = reinterpret_cast<std::uint32_t*>(dst) + k;
            for (std::uint32_t s = 0; s < count; ++s) out[std::size_t{s} * ch] = src[s];
        }
    } else if (has(c, CF_PLANAR)) {
        for (std::uint32_t s = 0; s < count; ++s)
            for (std::uint32_t k = 0; k < ch; ++k)
                std::memcpy(dst + (std::size_t{s} * ch + k) * bps,
                            fr->extended_data[k] + std::size_t{first + s} * bps, bps);
    } else {
        std::memcpy(dst, fr->extended_data[0] + std::size_t{first} * ch * bps, bytes);
    }
    b.bytes = static_cast<std::uint32_t>(bytes);
    b.consumed = 0;
}

// The frame to hand on: the decoded one, or its conversion.
int convert_frame(ffmpeg_context& c) {
    if (!c.swr) return 0;
    if (!c.converted) c.converted = av_frame_alloc();
    if (!c.converted) return AVERROR(ENOMEM);
    av_frame_unref(c.converted);
    c.converted->format = AV_SAMPLE_FMT_FLT;
    if (c.format.channels == 8)
        c.converted->ch_layout = AV_CHANNEL_LAYOUT_7POINT1;
    else
        av_channel_layout_default(&c.converted->ch_layout, static_cast<int>(c.format.channels));
    c.converted->sample_rate = c.decoded->sample_rate;
    c.converted->nb_samples = c.decoded->nb_samples;
    if (av_frame_get_buffer(c.converted, 0) < 0) return AVERROR(ENOMEM);
    const int n = swr_convert(c.swr, c.converted->extended_data, c.converted->nb_samples,
                              const_cast<const std::uint8_t**>(c.decoded->extended_data),
                              c.decoded->nb_samples);
    if (n < 0) return n;
    c.converted->nb_samples = n;
    return 0;
}

int decode(ffmpeg_context& c) {
    bitstream_info& b = c.info->bitstream;
    if (b.bytes > 0) return 0;
    if (c.flush_decoder) {
        av_frame_unref(c.decoded);
        avcodec_flush_buffers(c.codec);
        c.frame_offset = 0;
        c.flush_decoder = false;
    }
    for (int round = 0; round < kDecodeRounds; ++round) {
        const AVFrame* src = c.swr ? c.converted : c.decoded;
        if (!src || c.frame_offset >= static_cast<std::uint32_t>(src->nb_samples)) {
            int misses = 0;
            for (;;) {
                const int r = avcodec_receive_frame(c.codec, c.decoded);
                if (r == 0) {
                    c.frame_offset = 0;
                    if (setup_output(c, c.decoded) < 0) return IN_DECODE_NOTHING;
                    if (convert_frame(c) < 0) return IN_DECODE_NOTHING;
                    break;
                }
                if (r == AVERROR_EOF) {
                    c.drained = true;
                    return IN_DECODE_NOTHING;
                }
                // A packet the decoder could not decode is dropped (the decoder gives it up
                // itself) and decoding goes on with the next one, as the ffmpeg CLI does:
                // damage inside a file costs what it spoils, not the rest of the song.
                if (r != AVERROR(EAGAIN)) {
                    if (r == AVERROR(ENOMEM)) return IN_NO_MEMORY;
                    continue;
                }
                if (c.queue.empty()) {
                    if (!has(c, CF_THREADED) && !c.demux_eof) demux_step(c);
                    if (c.queue.empty() && c.demux_eof && !c.draining) {
                        // The end: the decoder gives up what it still holds.
                        c.draining = true;
                        avcodec_send_packet(c.codec, nullptr);
                        continue;
                    }
                }
                if (c.queue.empty()) {
                    if (++misses >= kDecodeAttempts || has(c, CF_THREADED))
                        return IN_DECODE_NOTHING;
                    continue;
                }
                packet_ptr p = std::move(c.queue.front());
                c.queue.pop_front();
                const int s = avcodec_send_packet(c.codec, p.get());
                // A damaged packet is dropped, whatever the decoder calls the damage; the
                // decoder goes on with the next one.
                if (s == AVERROR(ENOMEM)) return IN_NO_MEMORY;
            }
            src = c.swr ? c.converted : c.decoded;
            // Drop what lies before a seek target.
            if (c.skip_until_us >= 0 && src->pts != AV_NOPTS_VALUE && c.format.rate) {
                const AVRational tb = c.fmt->streams[c.audio_stream]->time_base;
                const std::int64_t start =
                    c.fmt->start_time != AV_NOPTS_VALUE ? c.fmt->start_time : 0;
                const std::int64_t pts_us =
                    av_rescale_q(src->pts, tb, AVRational{1, 1000000}) - start;
                const std::int64_t skip =
                    av_rescale(c.skip_until_us - pts_us, c.format.rate, 1000000);
                if (skip >= src->nb_samples) continue;
                if (skip > 0) c.frame_offset = static_cast<std::uint32_t>(skip);
                c.skip_until_us = -1;
            } else {
                c.skip_until_us = -1;
            }
        }
        const auto total =
            static_cast<std::uint32_t>(std::min<int>(src->nb_samples, kMaxFrameSamples));
        if (c.frame_offset >= total) continue;
        std::uint32_t piece = total - c.frame_offset;
        const std::int64_t dur_us =
            c.format.rate ? std::int64_t{src->nb_samples} * 1000000 / c.format.rate : 0;
        if (dur_us > kPieceLimitUs) {
            const auto size = static_cast<std::uint32_t>(
                std::max<std::int64_t>(1, std::int64_t{src->nb_samples} * kPieceUs / dur_us));
            piece = std::min(piece, size);
        }
        // The container's own sample count ends the stream (encoder padding is not audio).
        if (c.end_trim_samples >= 0) {
            const std::int64_t left = c.end_trim_samples - c.samples_out;
            if (left <= 0) {
                c.drained = true;
                c.frame_offset = total;
                return IN_DECODE_NOTHING;
            }
            piece = static_cast<std::uint32_t>(std::min<std::int64_t>(piece, left));
        }
        copy_piece(c, src, c.frame_offset, piece);
        c.frame_offset += piece;
        c.samples_out += piece;
        if (c.format.rate) c.out_time_us += std::int64_t{piece} * 1000000 / c.format.rate;
        return 0;
    }
    return IN_DECODE_NOTHING;
}

// ---- parser operations ----

void free_context(ffmpeg_context* c) {
    if (!c) return;
    // First no more reads (the flag aborts the I/O), then the worker is stopped and joined,
    // and only then is anything freed.
    c->flags.fetch_or(CF_CLOSING, std::memory_order_acq_rel);
    stop_worker(*c);
    {
        soft_lock_guard g(&c->lock, kCloseLockMs);
        // A read that holds the context that long is stuck inside it: freeing the context
        // under it would pull its memory away mid-call, so it is left allocated.
        if (!g.owns()) return;
        c->seek_target_us = -1;
        c->queue.clear();
    }
    av_packet_free(&c->packet);
    av_frame_free(&c->decoded);
    av_frame_free(&c->converted);
    swr_free(&c->swr);
    avcodec_free_context(&c->codec);
    if (c->fmt) avformat_close_input(&c->fmt);
    if (c->avio) {
        av_freep(&c->avio->buffer);
        avio_context_free(&c->avio);
    }
    if (c->frame && c->ops && c->ops->close) c->ops->close(c->frame);
    c->magic = 0;
    delete c;
}

// rtsp and mms addresses are opened by FFmpeg itself: rtsp over TCP (interleaved), mms as
// mmsh and, when that fails, as mmst.
int open_address(ffmpeg_context& c, const std::string& name) {
    std::vector<std::string> tries;
    if (name.size() > 4 && ascii_istarts_with(name, "mms:")) {
        tries = {"mmsh:" + name.substr(4), "mmst:" + name.substr(4)};
    } else {
        tries = {name};
    }
    for (const std::string& address : tries) {
        c.fmt = avformat_alloc_context();
        if (!c.fmt) return IN_BAD_INPUT;
        c.fmt->interrupt_callback = {io_interrupted, &c};
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "rtsp_transport", "tcp", 0);
        av_dict_set(&opts, "timeout", kAddressTimeoutUs, 0);
        const int r = avformat_open_input(&c.fmt, address.c_str(), nullptr, &opts);
        av_dict_free(&opts);
        if (r >= 0) return 0;
        c.fmt = nullptr;  // freed by the failed open
    }
    return IN_BAD_INPUT;
}

int common_open(const buffered_file_ops* ops, input_frame& frame, std::string_view filename,
                input_info& info, std::uint32_t mode, const char* forced) {
    auto* c = new (std::nothrow) ffmpeg_context;
    if (!c) return IN_BAD_INPUT;
    soft_lock_init(&c->lock);
    c->ops = ops ? ops : &buffered_ops();
    c->frame = &frame;
    c->info = &info;
    info.parser_data = c;
    if (!forced) c->flags.fetch_or(CF_PROBE);
    if (!(mode & INOPEN_PLAY)) c->flags.fetch_or(CF_INFO_ONLY);
    c->mode = mode & ~3u;
    c->forced = forced;
    auto fail = [&](int code) {
        info.parser_data = nullptr;
        free_context(c);
        return code;
    };
    if (!frame.file_ops) frame.file_ops = c->ops;
    const std::string name(filename);
    const bool own_connection = ffmpeg_opens_address(name);
    if (own_connection) {
        // The demuxer reads the network itself: a live stream without a file of ours.
        frame.file_type.fetch_or(FFT_STREAM, std::memory_order_acq_rel);
        c->flags.fetch_or(CF_STREAM | CF_NETWORK);
        info.length_ms = kStreamLengthMs;
        c->mode &= ~INOPEN_NO_PRESET_LENGTH;
        info.file_size = 0;
        if (open_address(*c, name) != 0) return fail(IN_CANNOT_OPEN);
    } else {
        // A song opened for playing in the whole-file mode is loaded into memory as it opens,
        // before anything of it is read.
        const std::uint32_t load =
            (mode & INOPEN_PLAY) && (get(cfg::Prebuffertype) & PBT_WHOLE_FILE) ? BFO_LOAD : 0;
        // A CD track gives its sound only to an open that plays it; information reads get the
        // header without the disc being spun up.
        const std::uint32_t cd_audio =
            (mode & INOPEN_PLAY) && drv_name_is_cd_track(name) ? std::uint32_t{CDM_AUDIO} : 0u;
        if (!c->ops->open(&frame, name, (mode & kDriveModeByte) | DOM_BINARY | load | cd_audio,
                          kIoBlock)) {
            if (is_drive_error(frame.last_error)) return fail(frame.last_error);
            return fail(IN_CANNOT_OPEN);
        }
        if (input_control(frame, INCTL_CAN_SEEK, nullptr, nullptr) == 1 || !frame.is_stream())
            c->flags.fetch_or(CF_SEEKABLE);
        if (frame.is_stream()) c->flags.fetch_or(CF_STREAM);
        if (input_control(frame, INCTL_IS_NETWORK, nullptr, nullptr) == 1)
            c->flags.fetch_or(CF_NETWORK);
        if (has(*c, CF_STREAM)) {
            info.length_ms = kStreamLengthMs;
            c->mode &= ~INOPEN_NO_PRESET_LENGTH;
        }
        info.file_size = c->ops->length(&frame);
        // RIFX (big-endian WAVE) is read by the wav demuxer with little-endian sample codecs.
        {
            char head[4] = {};
            if (c->ops->read(&frame, head, 4) == 4 && std::memcmp(head, "RIFX", 4) == 0)
                c->rifx = true;
            c->ops->seek(&frame, 0, SEEK_SET);
        }
        c->fmt = avformat_alloc_context();
        if (!c->fmt) return fail(IN_BAD_INPUT);
        int io_size = input_control(frame, INCTL_DRIVE_BLOCK_SIZE, nullptr, nullptr);
        io_size = std::clamp(io_size, kIoBufferMin, kIoBufferMax);
        auto* buf = static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(io_size) + 1024));
        if (!buf) return fail(IN_BAD_INPUT);
        c->avio = avio_alloc_context(buf, io_size, 0, c, io_read, nullptr,
                                     has(*c, CF_SEEKABLE) ? io_seek : nullptr);
        if (!c->avio) {
            av_free(buf);
            return fail(IN_BAD_INPUT);
        }
        if (!has(*c, CF_SEEKABLE)) c->avio->seekable = 0;
        c->fmt->pb = c->avio;
        c->fmt->interrupt_callback = {io_interrupted, c};
        // The index is kept: without it seeks in Matroska and MP4 files read their way through.
        if (!(mode & INOPEN_SEEK_INDEX))
            c->fmt->flags |= AVFMT_FLAG_NOFILLIN | AVFMT_FLAG_NOPARSE;
        else if (!has(*c, CF_SEEKABLE))
            c->fmt->flags |= AVFMT_FLAG_IGNIDX;
        // Not AVFMT_FLAG_NOBUFFER: the packets the analysis reads must stay queued, or the start
        // of the file is lost (all of a short one).
        c->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        const AVInputFormat* in = nullptr;
        if (forced && !(mode & INOPEN_PROBE)) in = av_find_input_format(forced);
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
        // MP3 seeks by the Xing table of contents: its position estimate for constant bit rate
        // files lands far from the target (half a second in six).
        av_dict_set(&opts, "usetoc", "1", 0);
        const int r =
            avformat_open_input(&c->fmt, has(*c, CF_INFO_ONLY) ? name.c_str() : nullptr, in, &opts);
        av_dict_free(&opts);
        if (r < 0) {
            c->fmt = nullptr;  // freed by the failed open
            return fail(IN_BAD_INPUT);
        }
    }
    const char* demuxer = c->fmt->iformat ? c->fmt->iformat->name : "";
    const bool mpeg_like = !std::strcmp(demuxer, "mpeg") || !std::strcmp(demuxer, "mpegts") ||
                           !std::strcmp(demuxer, "ogg");
    if ((c->fmt->duration <= 0 || !has(*c, CF_SEEKABLE)) && mpeg_like && has(*c, CF_STREAM))
        c->flags.fetch_or(CF_NO_ANALYSIS);
    c->fmt->flags &= ~(AVFMT_FLAG_NOFILLIN | AVFMT_FLAG_NOPARSE);
    if (!(c->mode & INOPEN_NO_PRESET_LENGTH) && info.length_ms && c->fmt->duration <= 0)
        c->fmt->duration = std::int64_t{info.length_ms} * 1000;
    c->packet = av_packet_alloc();
    if (!c->packet) return fail(IN_BAD_INPUT);
    // A stream arrives at its own pace: its analysis looks at its first second only, or
    // the start waits for seconds of sound that are not there yet (and a stream that stalls
    // early would hold the opening up for good).
    if (has(*c, CF_STREAM)) {
        c->fmt->max_analyze_duration = kStreamAnalyzeUs;
        c->fmt->probesize = kStreamProbeBytes;
    }
    if (avformat_find_stream_info(c->fmt, nullptr) < 0) return fail(IN_BAD_INPUT);
    // No AVFMT_FLAG_FAST_SEEK: with it MP3 seeks by the table of contents and lands up to
    // half a second away; without it the demuxer finds the frame.
    // Program and audio stream.
    const AVProgram* program = nullptr;
    if (c->fmt->nb_programs > 1) {
        int wanted = -3;
        if (mode & INOPEN_PLAY) {
            const int from_drive = input_control(frame, INCTL_PROGRAM_ID, nullptr, nullptr);
            wanted = from_drive >= 0 ? from_drive : g_remembered_program.load();
        }
        for (unsigned i = 0; i < c->fmt->nb_programs; ++i)
            if (c->fmt->programs[i]->id == wanted) program = c->fmt->programs[i];
        if (!program) program = c->fmt->programs[0];
    }
    c->audio_stream = choose_audio(c->fmt, program);
    if (c->audio_stream < 0 && program) {
        program = nullptr;
        c->audio_stream = choose_audio(c->fmt, nullptr);
    }
    if (c->audio_stream < 0) return fail(IN_BAD_INPUT);
    if (c->fmt->nb_programs > 1) {
        const AVProgram* p = av_find_program_from_stream(c->fmt, nullptr, c->audio_stream);
        c->program = p ? p->id : -3;
        if (mode & INOPEN_PLAY) g_remembered_program.store(c->program);
    }
    c->audio_ordinal = 0;
    for (int i = 0; i < c->audio_stream; ++i)
        if (c->fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++c->audio_ordinal;
    AVStream* st = c->fmt->streams[c->audio_stream];
    std::int64_t dur = c->fmt->duration;
    if (dur <= 0 && st->duration > 0)
        dur = av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000});
    if (dur > 0 && dur < 1000000) dur = 1000000;
    if (dur <= 0) dur = 1000000;  // measured later from the bit rate
    c->duration_us = dur;
    if (!has(*c, CF_STREAM))
        info.length_ms =
            static_cast<std::uint32_t>(std::min<std::int64_t>(dur / 1000, kStreamLengthMs));
    if (info.length_ms == 0) return fail(IN_BAD_INPUT);
    // MP4 knows the real sample count; the decoder adds the encoder's padding at the end.
    if (!std::strncmp(demuxer, "mov", 3) && st->duration > 0 && st->codecpar->sample_rate > 0) {
        const std::int64_t n =
            av_rescale_q(st->duration, st->time_base, AVRational{1, st->codecpar->sample_rate});
        if (n > 0) c->end_trim_samples = n;
    }
    // Not this player's business: every other stream is dropped by the demuxer itself.
    for (unsigned i = 0; i < c->fmt->nb_streams; ++i)
        if (static_cast<int>(i) != c->audio_stream) c->fmt->streams[i]->discard = AVDISCARD_ALL;
    if (const int oc = open_codec(*c); oc != 0) return fail(oc == IN_NO_MEMORY ? IN_BAD_INPUT : oc);
    // The analysis found no format: nothing here is audio we could play (the defaults would
    // only dress up garbage as 48 kHz stereo).
    if (c->codec->sample_rate <= 0 || c->codec->ch_layout.nb_channels <= 0)
        return fail(IN_BAD_INPUT);
    if (setup_output(*c, nullptr) < 0) return fail(IN_BAD_INPUT);
    set_bitrate_and_texts(*c, filename);
    if (!(mode & INOPEN_PLAY)) return 0;
    c->decoded = av_frame_alloc();
    if (!c->decoded) return fail(IN_BAD_INPUT);
    c->flags.fetch_or(CF_STOPPED);
    const ffmpeg_worker_mode wm = g_worker_mode.load();
    const bool thread = wm == ffmpeg_worker_mode::threaded ||
                        (wm == ffmpeg_worker_mode::automatic && has(*c, CF_STREAM));
    if (thread) {
        start_worker(*c);
    } else {
        // The packets the analysis read stay queued in the demuxer: flushing them here would
        // lose the start of the file (or all of a short one).
        c->flags.fetch_or(CF_INLINE);
    }
    c->flags.fetch_and(~CF_STOPPED);
    return 0;
}

void ff_close(const buffered_file_ops*, input_frame&, input_info& info) {
    ffmpeg_context* c = ctx_of(info);
    info.parser_data = nullptr;
    info.parser_control = nullptr;
    free_context(c);
}

// At the clean end of a file the real sample count is known. The estimate from the
// container's duration counts the encoder's delay and padding (MP3, Opus), so without this a
// song played to its very end would look unfinished. A file that ends far short of its
// estimate keeps it: it was cut off, not played to its end.
constexpr std::int64_t kPaddingBlocks = 4;
void settle_length(const ffmpeg_context& c, input_frame& frame, input_info& info) {
    const std::int64_t spb = info.decoder.samples_per_block;
    if (spb <= 0 || c.samples_out <= 0 || has(c, CF_STREAM)) return;
    const std::int64_t blocks = (c.samples_out + spb - 1) / spb;
    if (blocks + kPaddingBlocks < std::int64_t{frame.all_frames.load(std::memory_order_acquire)})
        return;
    const auto b = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(blocks, 1, std::numeric_limits<std::uint32_t>::max()));
    info.total_blocks = b;
    frame.all_frames.store(b, std::memory_order_release);
}

int ff_read(const buffered_file_ops*, input_frame& frame, input_info& info) {
    ffmpeg_context* c = ctx_of(info);
    if (!c || has(*c, CF_CLOSING) || !c->codec || !c->decoded) return IN_FAILED;
    soft_lock_guard g(&c->lock, kReadLockMs);
    if (!g.owns()) return IN_END_OR_BUSY;
    if (!has(*c, CF_THREADED)) demux_step(*c);
    const int d = decode(*c);
    bitstream_info& b = info.bitstream;
    b.flags &= ~BS_SILENCE;
    if (b.bytes > 0) return 0;
    if (d == IN_NO_MEMORY) return IN_FAILED;
    const int last = c->last_result.load(std::memory_order_acquire);
    const bool at_end = c->drained || (c->demux_eof && c->queue.empty() && c->draining);
    if (has(*c, CF_STREAM)) return IN_END_OR_BUSY;
    // The end of a file: the demuxer's last word was the end itself, which the playback cycle
    // takes as the song's end (-4 would only mean "busy, try again").
    if (at_end) {
        settle_length(*c, frame, info);
        return IN_FAILED;
    }
    if (last < 0 && last != AVERROR_EOF && last != IN_NO_MEMORY) return IN_FAILED;
    return IN_NEED_DATA;
}

bool sample_addressed(const ffmpeg_context& c) {
    if (!c.codec) return false;
    const AVCodecDescriptor* d = avcodec_descriptor_get(c.codec->codec_id);
    return d && (d->props & AV_CODEC_PROP_LOSSLESS);
}

std::int64_t ff_seek(const buffered_file_ops*, input_frame&, input_info& info, std::uint32_t n) {
    ffmpeg_context* c = ctx_of(info);
    if (!c || has(*c, CF_CLOSING)) return IN_FAILED;
    if (!c->fmt) return n;
    c->seek_target_us = -1;
    if (n > info.total_blocks) return IN_FAILED;
    if (has(*c, CF_INLINE) && (info.seek_flags & ISF_NEEDS_WORKER)) return IN_FAILED;
    soft_lock_guard g(&c->lock, kCloseLockMs);
    if (!g.owns()) return IN_FAILED;
    if (has(*c, CF_SEEKABLE)) {
        // Lossless audio is addressed by the sample: block n starts at sample n x samples
        // per block, and the seek lands on that very sample, so the blocks counted after it
        // are the file's own (sections of a CUE image start at their exact sample). Lossy
        // streams keep the target in proportion to their length.
        const std::int64_t spb = info.decoder.samples_per_block;
        const std::int64_t rate = info.decoder.rate;
        c->seek_target_us =
            (spb > 0 && rate > 0 && sample_addressed(*c))
                ? av_rescale(std::int64_t{n} * spb, 1000000, rate)
                : av_rescale(n, info.length_ms, std::max<std::uint32_t>(info.total_blocks, 1)) *
                      1000;
        c->seek_mode =
            ((info.seek_flags & ISF_BACKWARD) ? AVSEEK_FLAG_BACKWARD : 0) |
            (((info.seek_flags & ISF_ANY_FRAME) || c->audio_stream < 0) ? AVSEEK_FLAG_ANY : 0);
        // Performed here, so that a seek that cannot be made is reported as such.
        if (!perform_seek(*c)) return IN_FAILED;
        return n;
    }
    if (n == 0 || (info.seek_flags & ISF_CLEAR_START)) {
        if (c->ops->seek(c->frame, 0, SEEK_SET) < 0) return IN_FAILED;
        flush_after_seek(*c, true);
        c->flush_decoder = true;
        return 0;
    }
    return IN_FAILED;
}

void ff_clear(const buffered_file_ops*, input_frame&, input_info&, int) {}

int ff_tag_get(const buffered_file_ops*, input_frame&, input_info& info) {
    ffmpeg_context* c = ctx_of(info);
    if (!c || !c->fmt) return IN_FAILED;
    // A stream's worker may be updating the metadata at the same time.
    soft_lock_guard g(&c->lock, kWorkerLockMs);
    if (!g.owns()) return IN_FAILED;
    map_tags(*c, INCTL_PUT_TAG);
    return 0;
}

int ff_control(input_info& info, std::uint32_t code, void* data, void* extra) {
    ffmpeg_context* c = ctx_of(info);
    if (!c || !c->fmt) return CTL_NO_OBJECT;
    if (code != PCTL_PROGRAM_LOOKUP && code != PCTL_PROGRAM_SELECT) return CTL_UNKNOWN;
    if (c->fmt->nb_programs <= 1) return CTL_NO_OBJECT;
    if (!data) return CTL_MISSING_ARG;
    const char* name = static_cast<const char*>(data);
    char* end = nullptr;
    const long id = std::strtol(name, &end, 10);
    for (unsigned i = 0; i < c->fmt->nb_programs; ++i) {
        const AVProgram* p = c->fmt->programs[i];
        const AVDictionaryEntry* pn = av_dict_get(p->metadata, "service_name", nullptr, 0);
        if ((end && *end == 0 && p->id == id) || (pn && !std::strcmp(pn->value, name))) {
            if (extra) *static_cast<std::int64_t*>(extra) = p->start_time;
            if (code == PCTL_PROGRAM_SELECT) c->program = p->id;
            return 0;
        }
    }
    return CTL_UNKNOWN;
}

template <int Index>
int open_with(const buffered_file_ops* ops, input_frame& frame, std::string_view filename,
              input_info& info, std::uint32_t mode);

constexpr const char* kDemuxers[17] = {
    "aac",   "ape",  nullptr, "avi",           "ac3",
    "dts",   "flac", "flv",   "matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2",
    "mp3",   "ogg",  nullptr, "mpegts",        nullptr,
    nullptr, nullptr};

template <int Index>
int open_with(const buffered_file_ops* ops, input_frame& frame, std::string_view filename,
              input_info& info, std::uint32_t mode) {
    const int r = common_open(ops, frame, filename, info, mode, kDemuxers[Index]);
    if (r == 0) info.parser_control = ff_control;
    return r;
}

int generic_init() {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

}  // namespace

// ---- the table entries the adapter serves ----

namespace ffmpeg_detail {

int (*const opens[17])(const buffered_file_ops*, input_frame&, std::string_view, input_info&,
                       std::uint32_t) = {
    open_with<0>,  open_with<1>,  open_with<2>, open_with<3>, open_with<4>,  open_with<5>,
    open_with<6>,  open_with<7>,  open_with<8>, open_with<9>, open_with<10>, open_with<11>,
    open_with<12>, open_with<13>, nullptr,      nullptr,      open_with<16>};

}  // namespace ffmpeg_detail

namespace {
// Demuxers of text, images and subtitles: their extensions (".txt", ".png", ".srt"...) would
// make every such file in a directory a song that fails to play.
bool never_audio(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        "tty",   "srt", "ass",      "webvtt", "subviewer", "subviewer1", "microdvd", "mpl2",
        "mpsub", "pjs", "realtext", "sami",   "stl",       "jacosub",    "vplayer",  "aqtitle",
        "scc",   "mcc", "lrc",      "vobsub", "dvbsub",    "dvbtxt",     "sup",      "pgssub",
        "txd",   "ico", "gif",      "apng",   "webp_pipe", "avif",
    };
    if (name.starts_with("image2") || name.ends_with("_pipe")) return true;
    for (std::string_view n : kNames)
        if (name == n) return true;
    return false;
}
}  // namespace

bool ffmpeg_opens_address(std::string_view name) {
    return ascii_istarts_with(name, "rtsp:") || ascii_istarts_with(name, "mms:");
}

std::vector<std::string> ffmpeg_demuxer_extensions() {
    std::vector<std::string> out;
    void* it = nullptr;
    while (const AVInputFormat* f = av_demuxer_iterate(&it)) {
        if (!f->extensions || never_audio(f->name)) continue;
        std::string_view s = f->extensions;
        while (!s.empty()) {
            const auto c = s.find(',');
            std::string e = upper(s.substr(0, c));
            if (!e.empty() && e.size() < 16) out.push_back(std::move(e));
            s = c == std::string_view::npos ? std::string_view{} : s.substr(c + 1);
        }
    }
    return out;
}

void ffmpeg_fill_parser(input_parser& p, int index) {
    p.open = ffmpeg_detail::opens[index];
    p.close = ff_close;
    p.read = ff_read;
    p.seek = ff_seek;
    p.clear = ff_clear;
    switch (index) {
        case 2:
        case 3:
        case 6:
        case 7:
        case 8:
        case 9:
        case 11:
        case 16:
            p.tag_get = ff_tag_get;
            break;
        default:
            break;
    }
    if (index == 16) p.init = generic_init;
}

int ffmpeg_chosen_audio(const input_info& info) {
    auto* c = static_cast<ffmpeg_context*>(info.parser_data);
    return c && c->magic == kMagic ? c->audio_ordinal : -1;
}

bool ffmpeg_worker_threaded(const input_info& info) {
    auto* c = static_cast<ffmpeg_context*>(info.parser_data);
    return c && c->magic == kMagic && has(*c, CF_THREADED);
}

void ffmpeg_set_worker_mode(ffmpeg_worker_mode mode) {
    g_worker_mode.store(mode);
}

}  // namespace korvane
