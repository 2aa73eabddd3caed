#pragma once
// A frame, an output record and the mixer between them, for driving blocks by hand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/main_state.h"
#include "core/play_cycle.h"
#include "input/input.h"
#include "mixer/mixer.h"
#include "output/output.h"

namespace korvane::test {

// Settings back to their start-up values and every function re-checked.
inline void mixer_defaults() {
    put(cfg::SoundVolume, 100);
    put(cfg::Balance, 0);
    put(cfg::Swapchan, 0);
    put(cfg::AutoVolume, 0);
    put(cfg::MixerControl, 1);
    put(cfg::MixerMode, 8);
    put(cfg::SoundLimitVol, 0);
    put(cfg::Displaymode, 0);
    put(cfg::PlayControl, 0);
    put(mixer_limiter_db, 0);
    put(cfg::SoundcardBass, 100);
    put(cfg::SoundcardTrbl, 100);
    put(cfg::Surround, 100);
    put(mixer_loudness, 0);
    put(mixer_speedseek, 0);
    mixer_set_by_name(nullptr, "MIX_SPEED", MXS_DEFAULT, 0);
    mixer_set_by_name(nullptr, "MIX_MUTE", MXS_DEFAULT, 0);
    // Has to come last: put() only stores a value, and this call brings the functions' active
    // state in line with the values stored above.
    mixer_apply_settings();
}

// Every test starts and ends on the start-up settings, whatever it changed on the way.
class MixerTest : public ::testing::Test {
  protected:
    void SetUp() override { mixer_defaults(); }
    void TearDown() override { mixer_defaults(); }
};

// A directory of the test's own under /tmp, removed with what is in it; path is empty when it
// could not be made.
struct temp_dir {
    std::string path;
    explicit temp_dir(const std::string& tag) {
        std::string t = "/tmp/korvane_" + tag + "_XXXXXX";
        // mkdtemp replaces the X's inside the string's own buffer, so on success t already holds
        // the real name.
        path = mkdtemp(t.data()) ? t : "";
    }
    ~temp_dir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    // Not copyable, because the destructor of a copy would delete the directory while the other
    // object still uses it.
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
};

struct mixer_rig {
    std::unique_ptr<main_state> ms = std::make_unique<main_state>();
    crossfade_settings cf;
    output_info out;

    // Describes one conversion. The defaults are 16-bit stereo at 44100 on both sides; with a
    // float flag set, the byte count of that side is ignored and 4 is used.
    struct format {
        std::uint32_t in_channels = 2, in_bytes = 2;
        bool in_float = false;
        std::uint32_t out_channels = 2, out_bytes = 2;
        bool out_float = false;
        std::uint32_t rate = 44100;
        std::uint32_t out_rate = 0;  // 0: the input's rate
        std::uint32_t block = 1152;
        std::vector<std::uint8_t> map{};  // empty: none
    };

    play_frame& frame() { return ms->frames[0]; }
    // Valid only after setup() has succeeded, since the frame has no mixer to refer to before
    // that.
    mixer_frame& mixer() { return *frame().mixer; }

    bool setup(const format& f) {
        main_state_wire(*ms, cf, &out);
        play_frame& fr = frame();
        fr.infile = std::make_unique<input_info>();
        decoder_info& d = fr.infile->decoder;
        d.rate = f.rate;
        d.channels = f.in_channels;
        d.bits = f.in_float ? 1 : 8 * f.in_bytes;
        d.bytes_per_sample = f.in_float ? 4 : f.in_bytes;
        d.flags = f.in_float ? std::uint32_t{DI_FLOAT} : 0u;
        d.samples_per_block = f.block;
        d.has_channel_map = !f.map.empty();
        for (std::size_t i = 0; i < f.map.size() && i < 8; ++i) d.channel_map[i] = f.map[i];
        out.freq_card = f.out_rate ? f.out_rate : f.rate;
        out.channels_card = f.out_channels;
        out.card_bytes = f.out_float ? 4 : f.out_bytes;
        out.bits_card = f.out_float ? 32 : 8 * f.out_bytes;
        out.card_format = f.out_float ? 3 : 1;
        return frame_setup_mixer(*ms, out, fr);
    }

    // One block through both stages; the output bytes.
    std::vector<std::uint8_t> run(const std::vector<std::uint8_t>& in) {
        const std::uint32_t bps = mixer().in_bytes;
        const auto samples = static_cast<std::uint32_t>(in.size() / bps);
        EXPECT_EQ(mixer_input(mixer(), in, samples), samples);
        return stages();
    }

    // The input's end as the playback cycle meets it: a last pass through both stages gives
    // out what the mixer still holds. The output bytes (none when it held nothing).
    std::vector<std::uint8_t> finish() {
        if (!mixer_holds_samples(&mixer())) return {};
        mixer_input_ended(mixer());
        return stages();
    }

  private:
    std::vector<std::uint8_t> stages() {
        play_frame& fr = frame();
        mixer_stage1(mixer());
        mixer_stage2(mixer(), out, frame_place(fr));
        std::vector<std::uint8_t> bytes(
            out.pcm_buffer, out.pcm_buffer + std::size_t{out.pcm_samples} * out.card_bytes);
        mixer_end_block(mixer());
        return bytes;
    }
};

inline std::vector<std::uint8_t> s16_bytes(const std::vector<std::int16_t>& v) {
    std::vector<std::uint8_t> b(v.size() * 2);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}
inline std::vector<std::int16_t> s16_values(const std::vector<std::uint8_t>& b) {
    // An odd last byte is dropped: the division rounds down, and the copy length follows the
    // number of values, not the input size.
    std::vector<std::int16_t> v(b.size() / 2);
    std::memcpy(v.data(), b.data(), v.size() * 2);
    return v;
}
inline std::vector<std::uint8_t> f32_bytes(const std::vector<float>& v) {
    std::vector<std::uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}
inline std::vector<float> f32_values(const std::vector<std::uint8_t>& b) {
    std::vector<float> v(b.size() / 4);
    std::memcpy(v.data(), b.data(), v.size() * 4);
    return v;
}

// A stereo 16-bit sine block: 'frames' frames of amplitude amp, starting at frame 'start'.
inline std::vector<std::int16_t> sine16(std::uint32_t frames, double amp, double hz,
                                        std::uint64_t start, std::uint32_t channels = 2) {
    std::vector<std::int16_t> v(std::size_t{frames} * channels);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The rate is fixed at 44100, so at another rate of the rig the tone's real pitch shifts
        // in proportion.
        const double s = amp * std::sin(2 * M_PI * hz * double(start + i) / 44100.0);
        // Each channel of a frame gets the same value. Clamping before the cast keeps amplitudes
        // above 16 bits from wrapping around.
        for (std::uint32_t c = 0; c < channels; ++c)
            v[std::size_t{i} * channels + c] =
                static_cast<std::int16_t>(std::lrint(std::clamp(s, -32768.0, 32767.0)));
    }
    return v;
}

inline double rms(const std::vector<std::int16_t>& v, std::uint32_t channel,
                  std::uint32_t channels) {
    double sum = 0;
    std::size_t n = 0;
    // Steps over interleaved samples: channel 1 of 2 reads the indexes 1, 3, 5 and so on. An empty
    // channel gives 0 instead of a division by zero.
    for (std::size_t i = channel; i < v.size(); i += channels, ++n) sum += double(v[i]) * v[i];
    return n ? std::sqrt(sum / double(n)) : 0;
}

}  // namespace korvane::test
