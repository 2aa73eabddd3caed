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
    // Sets the format with about buffer_us of device buffer in pieces of about period_us;
    // 0 or a negative error code. The device starts with the first write.
    int configure(alsa_sample sample, unsigned channels, unsigned rate, unsigned buffer_us,
                  unsigned period_us);
    // Channel positions (ALSA's numbers) the sound comes in, asked of the device by the next
    // configure (and every set-up after a drop); none for mono and stereo.
    void set_channel_positions(const std::vector<unsigned>& positions) { positions_ = positions; }
    // The order in which the configured device plays its channels: the map it reports, the one
    // asked for when it took that, else ALSA's default order of those positions (what a device
    // without maps plays). Empty without asked positions.
    const std::vector<unsigned>& device_positions() const { return device_positions_; }
    // Writes up to `frames`, waiting at most timeout_ms for room. Frames written (0 on a
    // timeout) or a negative code; underruns and suspends are recovered here.
    long write(const void* data, unsigned long frames, int timeout_ms);
    // Frames queued in the device, or -1 when it cannot tell.
    long delay();
    // Frames the device has room for now, or a negative code.
    long avail();
    // Waits at most timeout_ms until the device has room for a period or `wake_fd` (when not
    // -1) becomes readable. 1 when the device has room, 0 otherwise.
    int wait_room(int timeout_ms, int wake_fd);
    // The device's period (the piece it asks for at a time) in frames.
    unsigned long period_frames() const { return period_frames_; }
    bool running() const;
    // Holds the device with what it still has (true) or lets it go on; false when the device
    // cannot do that.
    bool pause(bool on);
    // Throws away what the device holds; it takes new sound at once. With `reopen` the
    // device is opened and set up anew instead of only being prepared again.
    void drop(bool reopen);
    // Lets the device play what it holds, waiting at most timeout_ms.
    void drain(unsigned timeout_ms);
    unsigned frame_bytes() const { return frame_bytes_; }
    // The device buffer's length in frames, as configured.
    unsigned long buffer_frames() const { return buffer_frames_; }

  private:
    int setup(void* pcm);
    bool ask_positions(void* pcm) const;

    void* pcm_ = nullptr;
    unsigned frame_bytes_ = 0;
    unsigned long buffer_frames_ = 0;
    unsigned long period_frames_ = 0;
    // What open and configure were given, for opening the device anew after a drop.
    std::string device_;
    alsa_sample sample_ = alsa_sample::s16;
    unsigned channels_ = 0, rate_ = 0, buffer_us_ = 0, period_us_ = 0;
    std::vector<unsigned> positions_;
    std::vector<unsigned> device_positions_;
};

// The playback devices ALSA knows by name, "default" first.
std::vector<alsa_device> alsa_playback_devices();
std::string alsa_error_text(int err);
// ALSA's own error prints go nowhere instead of onto the screen.
void alsa_quiet_errors();

// The positions in ALSA's default channel order (FL FR RL RR FC LFE SL SR), which devices that
// take no channel map play; positions outside that order keep their place at the end.
std::vector<unsigned> alsa_default_order(const std::vector<unsigned>& positions);

// ALSA channel positions.
inline constexpr unsigned ALSA_POS_FL = 3, ALSA_POS_FR = 4, ALSA_POS_RL = 5, ALSA_POS_RR = 6,
                          ALSA_POS_FC = 7, ALSA_POS_LFE = 8, ALSA_POS_SL = 10, ALSA_POS_SR = 11;

}  // namespace korvane::platform
