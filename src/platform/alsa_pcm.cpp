#include "platform/alsa_pcm.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace korvane::platform {

namespace {

snd_pcm_t* P(void* p) {
    return static_cast<snd_pcm_t*>(p);
}

void silent_handler(const char*, int, const char*, int, const char*, ...) {}

snd_pcm_format_t to_alsa(alsa_sample s) {
    switch (s) {
        case alsa_sample::u8:
            return SND_PCM_FORMAT_U8;
        case alsa_sample::s16:
            return SND_PCM_FORMAT_S16_LE;
        case alsa_sample::s24_3:
            return SND_PCM_FORMAT_S24_3LE;
        case alsa_sample::s32:
            return SND_PCM_FORMAT_S32_LE;
        case alsa_sample::f32:
            return SND_PCM_FORMAT_FLOAT_LE;
    }
    return SND_PCM_FORMAT_S16_LE;
}

}  // namespace

// libasound keeps one error handler for the whole process, so it is installed once, whichever
// thread gets here first.
void alsa_quiet_errors() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(silent_handler); });
}

std::string alsa_error_text(int err) {
    return snd_strerror(err);
}

alsa_pcm::~alsa_pcm() {
    close();
}

int alsa_pcm::open(const std::string& device) {
    close();
    alsa_quiet_errors();
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so a busy device answers at once instead of holding the player.
    const int r = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (r < 0) return r;
    pcm_ = pcm;
    // Kept only after a successful open, and close leaves it alone, so drop can open the same
    // device by name.
    device_ = device;
    return 0;
}

void alsa_pcm::close() {
    // What the device still holds is thrown away, not played: a close that waited for it
    // would hold the player's exit for as long.
    if (pcm_) {
        snd_pcm_drop(P(pcm_));
        snd_pcm_close(P(pcm_));
    }
    pcm_ = nullptr;
    frame_bytes_ = 0;
    buffer_frames_ = 0;
    period_frames_ = 0;
    positions_.clear();
    device_positions_.clear();
}

bool alsa_pcm::rate_range(unsigned& lo, unsigned& hi) const {
    if (!pcm_) return false;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    // The hardware parameters start out as everything the device can do, so these limits hold for
    // the rate alone and not for a particular format or channel count.
    if (snd_pcm_hw_params_any(P(pcm_), hw) < 0) return false;
    int dir = 0;
    if (snd_pcm_hw_params_get_rate_min(hw, &lo, &dir) < 0) return false;
    if (snd_pcm_hw_params_get_rate_max(hw, &hi, &dir) < 0) return false;
    return true;
}

unsigned alsa_pcm::max_channels() const {
    if (!pcm_) return 0;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    unsigned n = 0;
    if (snd_pcm_hw_params_any(P(pcm_), hw) < 0 || snd_pcm_hw_params_get_channels_max(hw, &n) < 0)
        return 0;
    return n;
}

int alsa_pcm::configure(alsa_sample sample, unsigned channels, unsigned rate, unsigned buffer_us,
                        unsigned period_us) {
    if (!pcm_) return -ENODEV;
    sample_ = sample;
    channels_ = channels;
    rate_ = rate;
    buffer_us_ = buffer_us;
    period_us_ = period_us;
    const int r = setup(pcm_);
    if (r < 0) return r;
    const snd_pcm_format_t f = to_alsa(sample);
    // Worked out only after setup succeeded. The physical width counts stored bits: packed 24-bit
    // stereo gives 24 / 8 * 2 = 6 bytes, 32-bit stereo gives 8.
    frame_bytes_ = static_cast<unsigned>(snd_pcm_format_physical_width(f) / 8) * channels;
    return 0;
}

int alsa_pcm::setup(void* pcm) {
    const snd_pcm_format_t f = to_alsa(sample_);
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    int r = snd_pcm_hw_params_any(P(pcm), hw);
    if (r >= 0) r = snd_pcm_hw_params_set_rate_resample(P(pcm), hw, 1);
    if (r >= 0) r = snd_pcm_hw_params_set_access(P(pcm), hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (r >= 0) r = snd_pcm_hw_params_set_format(P(pcm), hw, f);
    if (r >= 0) r = snd_pcm_hw_params_set_channels(P(pcm), hw, channels_);
    if (r >= 0) r = snd_pcm_hw_params_set_rate(P(pcm), hw, rate_, 0);
    // Plug-ins that build their stream when they are prepared take the map before the
    // hardware parameters (which prepare the device); a card takes it once they are set.
    bool positions_taken = ask_positions(pcm);
    if (r >= 0) {
        unsigned b = buffer_us_, p = period_us_;
        int dir = 0;
        // Devices that cannot keep the asked lengths keep what they allow near them.
        snd_pcm_hw_params_set_buffer_time_near(P(pcm), hw, &b, &dir);
        dir = 0;
        snd_pcm_hw_params_set_period_time_near(P(pcm), hw, &p, &dir);
        r = snd_pcm_hw_params(P(pcm), hw);
    }
    if (r < 0) {
        // The plain set-up that every device takes.
        r = snd_pcm_set_params(P(pcm), f, SND_PCM_ACCESS_RW_INTERLEAVED, channels_, rate_, 1,
                               buffer_us_);
        if (r < 0) return r;
    }
    if (!positions_taken) positions_taken = ask_positions(pcm);
    device_positions_.clear();
    if (!positions_.empty()) {
        snd_pcm_chmap_t* map = snd_pcm_get_chmap(P(pcm));
        if (map && map->channels == positions_.size()) {
            device_positions_.assign(map->pos, map->pos + map->channels);
        } else {
            device_positions_ = positions_taken ? positions_ : alsa_default_order(positions_);
        }
        std::free(map);
    }
    // The device starts with the first write. Left to start only once its buffer is full, a
    // sound server's plug-in let the server begin on its own before that, and the two counts of
    // room no longer agreed.
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(P(pcm), sw) == 0 &&
        snd_pcm_sw_params_set_start_threshold(P(pcm), sw, 1) == 0)
        snd_pcm_sw_params(P(pcm), sw);
    // The lengths the device settled on.
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (snd_pcm_get_params(P(pcm), &buffer, &period) == 0) {
        buffer_frames_ = buffer;
        period_frames_ = period;
    }
    return 0;
}

bool alsa_pcm::ask_positions(void* pcm) const {
    if (positions_.empty() || positions_.size() != channels_) return false;
    std::vector<unsigned> buf(positions_.size() + 1);
    buf[0] = static_cast<unsigned>(positions_.size());
    std::copy(positions_.begin(), positions_.end(), buf.begin() + 1);
    return snd_pcm_set_chmap(P(pcm), reinterpret_cast<snd_pcm_chmap_t*>(buf.data())) == 0;
}

std::vector<unsigned> alsa_default_order(const std::vector<unsigned>& positions) {
    static constexpr unsigned kOrder[] = {SND_CHMAP_FL, SND_CHMAP_FR,  SND_CHMAP_RL, SND_CHMAP_RR,
                                          SND_CHMAP_FC, SND_CHMAP_LFE, SND_CHMAP_SL, SND_CHMAP_SR};
    std::vector<unsigned> v;
    for (unsigned pos : kOrder)
        if (std::find(positions.begin(), positions.end(), pos) != positions.end()) v.push_back(pos);
    for (unsigned pos : positions)
        if (std::find(std::begin(kOrder), std::end(kOrder), pos) == std::end(kOrder))
            v.push_back(pos);
    return v;
}

long alsa_pcm::write(const void* data, unsigned long frames, int timeout_ms) {
    if (!pcm_) return -ENODEV;
    // Each pass either returns or has waited or recovered before trying again. Four passes without
    // a result end in 0, meaning that nothing was taken. A positive result may be less than
    // frames, so the caller has to go on from there.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const snd_pcm_sframes_t n = snd_pcm_writei(P(pcm_), data, frames);
        if (n >= 0) return static_cast<long>(n);
        if (n == -EAGAIN) {
            const int w = snd_pcm_wait(P(pcm_), timeout_ms);
            if (w == 0) return 0;
            if (w > 0) continue;
            if (snd_pcm_recover(P(pcm_), w, 1) < 0) return w;
            continue;
        }
        // Underruns and a suspended device come back without ending the song.
        if (snd_pcm_recover(P(pcm_), static_cast<int>(n), 1) < 0) return static_cast<long>(n);
    }
    return 0;
}

long alsa_pcm::delay() {
    if (!pcm_) return -1;
    snd_pcm_sframes_t d = 0;
    const int r = snd_pcm_delay(P(pcm_), &d);
    // Only a positive delay is taken at once; zero or an error is checked against the room first.
    if (r == 0 && d > 0) return static_cast<long>(d);
    // A sound server's plug-in cannot always tell its delay (no timing from the server yet)
    // while it knows its room: what the buffer holds beyond that room is still to be played.
    if (buffer_frames_ > 0 && snd_pcm_state(P(pcm_)) == SND_PCM_STATE_RUNNING) {
        const snd_pcm_sframes_t room = snd_pcm_avail(P(pcm_));
        // With a buffer of 4096 frames and room for 1024, 3072 are still to be played. A
        // completely empty buffer falls through to the device's own answer.
        if (room >= 0 && static_cast<unsigned long>(room) < buffer_frames_)
            return static_cast<long>(buffer_frames_ - static_cast<unsigned long>(room));
    }
    if (r < 0) return -1;
    return static_cast<long>(d);
}

long alsa_pcm::avail() {
    if (!pcm_) return -ENODEV;
    snd_pcm_sframes_t n = snd_pcm_avail(P(pcm_));
    // Recovery is tried once and the room asked again, since the first answer was only an error
    // code.
    if (n < 0 && snd_pcm_recover(P(pcm_), static_cast<int>(n), 1) == 0) n = snd_pcm_avail(P(pcm_));
    return static_cast<long>(n);
}

int alsa_pcm::wait_room(int timeout_ms, int wake_fd) {
    if (!pcm_) return 0;
    const int n = snd_pcm_poll_descriptors_count(P(pcm_));
    // The array below holds 16 device descriptors and one for wake_fd. With none or more than 16,
    // the plain wait is used and wake_fd is not watched.
    if (n <= 0 || n > 16) return snd_pcm_wait(P(pcm_), timeout_ms) > 0 ? 1 : 0;
    pollfd fds[17];
    if (snd_pcm_poll_descriptors(P(pcm_), fds, static_cast<unsigned>(n)) != n) return 0;
    int count = n;
    if (wake_fd >= 0) fds[count++] = pollfd{wake_fd, POLLIN, 0};
    if (::poll(fds, static_cast<nfds_t>(count), timeout_ms) <= 0) return 0;
    // wake_fd sits right behind the n device entries. A wake-up wins even if the device has room
    // at the same moment.
    if (wake_fd >= 0 && (fds[n].revents & POLLIN)) return 0;
    unsigned short revents = 0;
    // ALSA has to translate the events, because a plug-in's descriptors may signal room by
    // something other than POLLOUT. An error counts as room, so that the next write or avail can
    // recover the stream.
    if (snd_pcm_poll_descriptors_revents(P(pcm_), fds, static_cast<unsigned>(n), &revents) < 0)
        return 0;
    return (revents & (POLLOUT | POLLERR)) ? 1 : 0;
}

bool alsa_pcm::pause(bool on) {
    if (!pcm_) return false;
    // Only a running stream can be held; letting it go on is left to snd_pcm_pause to accept or
    // refuse.
    if (on && snd_pcm_state(P(pcm_)) != SND_PCM_STATE_RUNNING) return false;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_current(P(pcm_), hw) < 0 || !snd_pcm_hw_params_can_pause(hw))
        return false;
    return snd_pcm_pause(P(pcm_), on ? 1 : 0) == 0;
}

bool alsa_pcm::running() const {
    return pcm_ && snd_pcm_state(P(pcm_)) == SND_PCM_STATE_RUNNING;
}

void alsa_pcm::drop(bool reopen) {
    if (!pcm_) return;
    snd_pcm_drop(P(pcm_));
    // Opened anew rather than prepared: a sound server's plug-in, prepared again after a drop,
    // stalled for half a second once its buffer had been filled.
    if (reopen && !device_.empty()) {
        snd_pcm_t* fresh = nullptr;
        if (snd_pcm_open(&fresh, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) == 0 &&
            setup(fresh) == 0) {
            snd_pcm_close(P(pcm_));
            pcm_ = fresh;
            return;
        }
        if (fresh) snd_pcm_close(fresh);
    }
    snd_pcm_prepare(P(pcm_));
}

void alsa_pcm::drain(unsigned timeout_ms) {
    if (!pcm_) return;
    // Non-blocking: the drain starts and the delay is watched, so a stuck device cannot hold
    // the exit.
    const int r = snd_pcm_drain(P(pcm_));
    // Zero means all has been played; in non-blocking mode a drain still under way returns -EAGAIN
    // and is watched below.
    if (r == 0) return;
    // Every pass counts as 5 ms, so a timeout_ms of 20 allows at most four passes (0, 5, 10, 15).
    for (unsigned waited = 0; waited < timeout_ms; waited += 5) {
        const snd_pcm_state_t st = snd_pcm_state(P(pcm_));
        if (st != SND_PCM_STATE_DRAINING && st != SND_PCM_STATE_RUNNING) return;
        snd_pcm_sframes_t d = 0;
        if (snd_pcm_delay(P(pcm_), &d) < 0 || d <= 0) return;
        snd_pcm_wait(P(pcm_), 5);
    }
}

std::vector<alsa_device> alsa_playback_devices() {
    alsa_quiet_errors();
    // The first entry is there before ALSA is asked, so the list is never empty and v[0] can take
    // the description found later.
    std::vector<alsa_device> v{{"default", "Default ALSA output"}};
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return v;
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* desc = snd_device_name_get_hint(*h, "DESC");
        char* io = snd_device_name_get_hint(*h, "IOID");
        // A missing IOID means the device works in both directions, so it counts as an output.
        const bool output = !io || std::string(io) == "Output";
        if (name && output && std::string(name) != "default" && std::string(name) != "null") {
            std::string d = desc ? desc : name;
            for (char& c : d)
                if (c == '\n') c = ' ';
            v.push_back({name, d});
        } else if (name && std::string(name) == "default" && desc) {
            std::string d = desc;
            for (char& c : d)
                if (c == '\n') c = ' ';
            v[0].description = d;
        }
        // The hint strings are allocated for the caller; free accepts the null ones too.
        std::free(name);
        std::free(desc);
        std::free(io);
    }
    snd_device_name_free_hint(hints);
    return v;
}

}  // namespace korvane::platform
