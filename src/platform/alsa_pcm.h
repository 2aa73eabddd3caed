#pragma once
// A small layer over libasound's playback calls, so the sound drivers hold no ALSA types.
#include <cstdint>
#include <string>
#include <vector>

namespace korvane::platform {

enum class alsa_sample { u8, s16, s24_3, s32, f32 };

struct alsa_device {
    std::string name;
    std::string description;
};

class alsa_pcm {
  public:
    alsa_pcm() = default;
    ~alsa_pcm();
    alsa_pcm(const alsa_pcm&) = delete;
    alsa_pcm& operator=(const alsa_pcm&) = delete;

    // 0 or a negative error code (text: alsa_error_text).
    int open(const std::string& device);
    void close();
    bool is_open() const { return pcm_ != nullptr; }
    // What the device allows before it is configured.
    bool rate_range(unsigned& lo, unsigned& hi) const;
    unsigned max_channels() const;
    // Sets the format with about latency_us of device buffer; 0 or a negative error code.
    int configure(alsa_sample sample, unsigned channels, unsigned rate, unsigned latency_us);
    // Channel positions (ALSA's numbers); only when the device reports maps. True when set.
    bool set_channel_positions(const std::vector<unsigned>& positions);
    // Writes up to `frames`, waiting at most timeout_ms for room. Frames written (0 on a
    // timeout) or a negative code; underruns and suspends are recovered here.
    long write(const void* data, unsigned long frames, int timeout_ms);
    // Frames queued in the device, or -1 when it cannot tell.
    long delay();
    bool running() const;
    void drop();
    // Lets the device play what it holds, waiting at most timeout_ms.
    void drain(unsigned timeout_ms);
    unsigned frame_bytes() const { return frame_bytes_; }

  private:
    void* pcm_ = nullptr;
    unsigned frame_bytes_ = 0;
};

// The playback devices ALSA knows by name, "default" first.
std::vector<alsa_device> alsa_playback_devices();
std::string alsa_error_text(int err);
// ALSA's own error prints go nowhere instead of onto the screen.
void alsa_quiet_errors();

// ALSA channel positions.
inline constexpr unsigned ALSA_POS_FL = 3, ALSA_POS_FR = 4, ALSA_POS_RL = 5, ALSA_POS_RR = 6,
                          ALSA_POS_FC = 7, ALSA_POS_LFE = 8, ALSA_POS_SL = 10, ALSA_POS_SR = 11;

}  // namespace korvane::platform
