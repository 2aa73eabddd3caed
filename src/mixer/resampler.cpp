#include "mixer/resampler.h"

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace korvane {

namespace {

// soxr's high-quality precision in bits: its stop band lies far below anything audible.
constexpr double kSoxrPrecision = 20.0;
// The library's own filter, for builds without soxr: a long windowed sinc whose pass band
// keeps 20 kHz at a 44.1 kHz output and whose stop band holds the images far below it.
constexpr std::int64_t kOwnFilterSize = 128;
constexpr std::int64_t kOwnPhaseShift = 14;
constexpr double kOwnCutoff = 0.95;
constexpr double kOwnKaiserBeta = 12.0;
// The library converts at most this many channels.
constexpr std::uint32_t kMaxChannels = 64;

}  // namespace

void rate_converter::context_free::operator()(SwrContext* c) const {
    swr_free(&c);
}

rate_converter::~rate_converter() = default;

rate_converter& rate_converter::operator=(const rate_converter& other) {
    if (this != &other) {
        ctx_.reset();
        in_rate_ = out_rate_ = channels_ = 0;
        fed_ = false;
        refused_ = false;
    }
    return *this;
}

bool rate_converter::open(resampler_engine engine) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, static_cast<int>(channels_));
    SwrContext* raw = nullptr;
    const int r =
        swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLT, static_cast<int>(out_rate_), &layout,
                            AV_SAMPLE_FMT_FLT, static_cast<int>(in_rate_), 0, nullptr);
    av_channel_layout_uninit(&layout);
    std::unique_ptr<SwrContext, context_free> c(raw);
    if (r < 0 || !c) return false;
    if (engine == resampler_engine::SOXR) {
        av_opt_set_int(c.get(), "resampler", SWR_ENGINE_SOXR, 0);
        av_opt_set_double(c.get(), "precision", kSoxrPrecision, 0);
    } else {
        av_opt_set_int(c.get(), "resampler", SWR_ENGINE_SWR, 0);
        av_opt_set_int(c.get(), "filter_size", kOwnFilterSize, 0);
        av_opt_set_int(c.get(), "phase_shift", kOwnPhaseShift, 0);
        av_opt_set_int(c.get(), "linear_interp", 1, 0);
        av_opt_set_double(c.get(), "cutoff", kOwnCutoff, 0);
        av_opt_set_double(c.get(), "kaiser_beta", kOwnKaiserBeta, 0);
    }
    if (swr_init(c.get()) < 0) return false;
    ctx_ = std::move(c);
    engine_ = engine;
    return true;
}

bool rate_converter::prepare(std::uint32_t in_rate, std::uint32_t out_rate, std::uint32_t channels,
                             resampler_engine prefer) {
    // The same conversion keeps its history; one the library refused is not asked again.
    if (in_rate == in_rate_ && out_rate == out_rate_ && channels == channels_ &&
        prefer == prefer_ && (ctx_ || refused_))
        return ctx_ != nullptr;
    ctx_.reset();
    fed_ = false;
    refused_ = true;
    in_rate_ = in_rate;
    out_rate_ = out_rate;
    channels_ = channels;
    prefer_ = prefer;
    if (in_rate == 0 || out_rate == 0 || channels == 0 || channels > kMaxChannels) return false;
    // The library may have been built without soxr: its own filter then.
    if (open(prefer) || (prefer == resampler_engine::SOXR && open(resampler_engine::OWN_FILTER)))
        refused_ = false;
    return !refused_;
}

std::uint64_t rate_converter::max_out(std::uint32_t frames) const {
    if (!ctx_) return 0;
    const int n = swr_get_out_samples(ctx_.get(), static_cast<int>(frames));
    return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

std::uint32_t rate_converter::convert(const float* in, std::uint32_t frames, float* out,
                                      std::uint32_t room) {
    if (!ctx_) return 0;
    const auto* src = reinterpret_cast<const std::uint8_t*>(in);
    auto* dst = reinterpret_cast<std::uint8_t*>(out);
    const int got =
        swr_convert(ctx_.get(), &dst, static_cast<int>(room), &src, static_cast<int>(frames));
    if (frames > 0) fed_ = true;
    return got > 0 ? static_cast<std::uint32_t>(got) : 0;
}

std::uint32_t rate_converter::drain(float* out, std::uint32_t room) {
    if (!holds()) return 0;
    std::uint32_t total = 0;
    while (total < room) {
        auto* dst = reinterpret_cast<std::uint8_t*>(out + std::size_t{total} * channels_);
        const int got = swr_convert(ctx_.get(), &dst, static_cast<int>(room - total), nullptr, 0);
        if (got <= 0) break;
        total += static_cast<std::uint32_t>(got);
    }
    clear();
    return total;
}

void rate_converter::clear() {
    fed_ = false;
    if (!ctx_) return;
    // A fresh start of the same conversion: the history and an ended input are forgotten.
    swr_close(ctx_.get());
    if (swr_init(ctx_.get()) < 0) {
        ctx_.reset();
        refused_ = true;
    }
}

}  // namespace korvane
