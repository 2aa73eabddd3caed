#pragma once
// The rate conversion at the set speed: a band-limited resampler (libswresample, with its
// soxr engine where the library has it) on interleaved floats. Its filter history runs on
// from block to block, so block borders do not click; at a song's end it gives out what it
// still holds, and a seek or a new format starts it afresh.
#include <cstdint>
#include <memory>

struct SwrContext;

namespace korvane {

enum class resampler_engine : int { SOXR, OWN_FILTER };

class rate_converter {
  public:
    rate_converter() = default;
    ~rate_converter();
    // A copy starts afresh: a filter's history belongs to the stream it came from.
    rate_converter(const rate_converter&) {}
    rate_converter& operator=(const rate_converter& other);

    // Ready to convert in_rate to out_rate for `channels` interleaved channels; the same
    // conversion as before keeps its history. False when the library refuses it (the caller
    // then converts some other way). `prefer` picks the engine tried first.
    bool prepare(std::uint32_t in_rate, std::uint32_t out_rate, std::uint32_t channels,
                 resampler_engine prefer = resampler_engine::SOXR);
    bool ready() const { return ctx_ != nullptr; }
    resampler_engine engine() const { return engine_; }
    // At most this many frames come out of converting `frames` more.
    std::uint64_t max_out(std::uint32_t frames) const;
    // Converts `frames` frames; writes at most `room` frames and returns their count.
    std::uint32_t convert(const float* in, std::uint32_t frames, float* out, std::uint32_t room);
    // Whether samples went in that have not all come out.
    bool holds() const { return ctx_ && fed_; }
    // Gives out what the filter holds (the end of the input) and starts afresh.
    std::uint32_t drain(float* out, std::uint32_t room);
    // Forgets the history (a seek): the next block starts afresh.
    void clear();

  private:
    struct context_free {
        void operator()(SwrContext* c) const;
    };
    bool open(resampler_engine engine);

    std::unique_ptr<SwrContext, context_free> ctx_;
    std::uint32_t in_rate_ = 0, out_rate_ = 0, channels_ = 0;
    resampler_engine engine_ = resampler_engine::SOXR;  // the one that runs
    resampler_engine prefer_ = resampler_engine::SOXR;  // the one asked for
    bool fed_ = false;
    bool refused_ = false;  // the library refused this conversion
};

}  // namespace korvane
