#pragma once
// Routines of the effect rows (speed, speed seek, tone, loudness, surround) and the few
// pieces of the function table they share with the framework. Only the mixer's own files
// include this.
#include <array>
#include <cstdint>

#include "mixer/mixer.h"

namespace korvane {

// ---- framework pieces (mixer.cpp) ----
mixer_function& mixer_row(int index);
bool mixer_row_active(int index);
// The generic value change of a numeric or bit-set row.
void mixer_generic_set(int index, int kind, std::int32_t amount);
// Output channels of the frame, else "SoundcardChan", else 2.
std::uint32_t mixer_out_channels(const mixer_frame* m);

// ---- speed and speed seek (speed.cpp) ----
inline constexpr std::int32_t SPEED_DEFAULT_PERCENT = 100;
inline constexpr std::int32_t SPEED_DEFAULT_TENTHS = 1000;
int speed_init(mixer_frame* m, int mode);
void speed_process(mixer_frame& m);
int speed_check(mixer_frame* m);
int speed_set(mixer_frame* m, int kind, std::int32_t amount);
// Range and default of the speed in the mode last seen (percent or tenths).
struct speed_limits {
    std::int32_t minimum, maximum, def;
};
speed_limits speed_current_limits();
// The block-count hint for a speed and an input rate.
std::int32_t speed_block_hint(std::int32_t speed, std::int32_t def, std::uint32_t in_rate);
int speedseek_set(mixer_frame* m, int kind, std::int32_t amount);
void speedseek_process(mixer_frame& m);
// What the frame last told about the output (status bits, main record), for changes that
// come from the keys without a frame.
void effects_note_frame(mixer_frame& m);
void effects_forget_frame(const mixer_frame& m);

// ---- tone (tone.cpp) ----
inline constexpr std::int32_t TONE_NEUTRAL = 100;
inline constexpr std::uint32_t EQ_BANDS = 10;
inline constexpr std::array<std::uint32_t, EQ_BANDS> EQ_CENTRES = {44,   87,   173,  345,   690,
                                                                   1379, 2757, 5513, 11025, 16538};
// Decoder control code that hands the decoder a ten-band equaliser: a = const float[10]
// gains, b = const std::uint32_t[10] centre frequencies in Hz.
inline constexpr std::uint32_t DECODER_CTL_EQUALISER = 0x8000300;
enum tone_route : int {
    TONE_ROUTE_NONE = 0,
    TONE_ROUTE_CARD,
    TONE_ROUTE_DECODER,
    TONE_ROUTE_SOFTWARE
};
// The gain of one equaliser level (percent of the neutral 100).
double tone_eq_gain(std::int32_t level);
// The ten band levels for a bass and treble.
std::array<std::int32_t, EQ_BANDS> tone_eq_levels(std::int32_t bass, std::int32_t treble);
int tone_route_now();
void tone_forget_frame(const mixer_frame& m);
// Applies a changed routing to this frame (its decoder, the card); called by stage 1.
void tone_follow_routing(mixer_frame& m);
int bass_init(mixer_frame* m, int mode);
void bass_process(mixer_frame& m);
int bass_check(mixer_frame* m);
int bass_set(mixer_frame* m, int kind, std::int32_t amount);
int treble_check(mixer_frame* m);
int treble_set(mixer_frame* m, int kind, std::int32_t amount);
int loudness_check(mixer_frame* m);
int loudness_set(mixer_frame* m, int kind, std::int32_t amount);
// Filter windows for an output rate.
std::uint32_t tone_bass_window(std::uint32_t rate);
std::uint32_t tone_treble_window(std::uint32_t rate);

// ---- surround (surround.cpp) ----
inline constexpr std::uint32_t SURROUND_DELAY_MAX = 19200;
int surround_init(mixer_frame* m, int mode);
void surround_process(mixer_frame& m);
int surround_check(mixer_frame* m);
// Delay of the widening in frames for a setting and an output rate.
std::uint32_t surround_delay_frames(std::int32_t surround, std::uint32_t rate);

}  // namespace korvane
