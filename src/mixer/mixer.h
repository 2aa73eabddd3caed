#pragma once
// The mixer: takes the decoded PCM of a frame block by block, runs the active sound functions
// on 32-bit floats (16-bit scale, full scale +-32768) and turns the result into the output's
// sample format.
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "sched/soft_lock.h"
#include "mixer/resampler.h"

namespace korvane {

struct main_state;
struct play_frame;
struct output_info;
struct mixer_frame;
struct mixer_main;

// mixer_function::flags
enum mixer_function_flag : std::uint32_t {
    MXF_AVAILABLE = 0x1,
    MXF_ACTIVE = 0x2,
    MXF_BUSY = 0x4,
    MXF_BITSET = 0x8,
    MXF_RECHECK_FORMAT = 0x10,
    MXF_RECHECK_OTHERS = 0x20,
};

// Table rows; the index is the bit in the active mask.
enum mixer_function_index : int {
    MIX_SPEED = 0,
    MIX_TONE_BASS,
    MIX_CROSSFADER,
    MIX_SWAPCHAN,
    MIX_SURROUND,
    MIX_TONE_LOUDNESS,
    MIX_TONE_TREBLE,
    MIX_SPEEDSEEK,
    MIX_AUTOVOLUME,
    MIX_MUTE,
    MIX_BALANCE,
    MIX_LIMITER,
    MIX_VOLUME,
    MIX_FUNCTION_COUNT
};

// init modes
enum mixer_init_mode : int {
    MXI_ALLOC = 0,
    MXI_PREPARE = 1,
    MXI_PREPARE2 = 2,
    MXI_RESET = 4,
    MXI_DEACTIVATED = 8,
    MXI_FREE = 16,
};

// Value change kinds
enum mixer_set_kind : int { MXS_STEP = 0, MXS_SET = 1, MXS_DEFAULT = 2, MXS_REVALIDATE = 3 };

// mixer_control codes
enum mixer_control_code : std::uint32_t {
    MXC_CHECK = 0x8000000,
    MXC_GET = 0x8000001,
    MXC_STEP = 0x8000010,
    MXC_SET = 0x8000011,
    MXC_DEFAULT = 0x8000012,
    MXC_GET_FLAGS = 0x8000030,
    MXC_GET_ACTIVE = 0x8000032,
    MXC_SET_FLAGS = 0x8000040,
    MXC_SAMPLES_PER_BLOCK = 0x8000050,
    MXC_BUFFER_SIZE = 0x8000051,
    MXC_OUT_WORD0 = 0x8000100,
    MXC_OUT_WORD1 = 0x8000101,
    MXC_OUT_WORD2 = 0x8000102,
    MXC_OUT_STATUS = 0x8000120,
    MXC_CARD_CHANNELS = 0x8000121,
    MXC_OUT_BYTES = 0x8000122,
    MXC_OUT_FREQ = 0x8000125,
    MXC_OUT_CHANNELS = 0x8000126,
    MXC_OUT_BITS = 0x8000127,
    MXC_GET_BASS = 0x800012A,
    MXC_GET_TREBLE = 0x800012B,
    MXC_SET_BASS = 0x800013A,
    MXC_SET_TREBLE = 0x800013B,
    MXC_BLOCK_HINT = 0x8000140,
};
inline constexpr int MXC_ERR_NO_RECORD = -300;
inline constexpr int MXC_ERR_UNKNOWN = -301;
inline constexpr int MXC_ERR_NO_ARGUMENT = -302;

// Mixer flags word (mixer_main::flags)
enum mixer_main_flag : std::uint32_t { MXM_SPEED_TENTHS = 0x40, MXM_SPEED_TENTHS_SEEN = 0x80 };

// The held-mute state.
inline constexpr std::int32_t MUTE_HELD = 0xFFFF;
// Per-channel volumes are kept for this many channels at most.
inline constexpr std::uint32_t MIXER_LEVEL_CHANNELS = 10;

// Software tone filter states.
enum tone_filter_state : int {
    TONE_IDLE = 0,
    TONE_STARTING = 1,
    TONE_STOPPING = 2,
    TONE_RUNNING = 3
};

// Per-frame state of the speed function: linear interpolation between blocks at a changed
// speed, and at the set speed a band-limited rate converter.
struct speed_state {
    std::vector<float> work;  // the kept frame, then the block
    bool reset = true;        // the next block starts afresh
    double pos = 0;           // read position into work, in frames
    rate_converter converter;
    bool converting = false;  // the last block went through the converter
    std::vector<float> tail;  // what the converter gave out when the speed left the set one
};

// Per-frame state of the software tone filter.
struct tone_state {
    int state = TONE_IDLE;
    bool enabled = false;
    std::uint32_t a = 0;  // bass window (frames), also the ring length
    std::uint32_t b = 0;  // treble window (frames)
    std::uint32_t channels = 0;
    std::vector<float> ring;  // a frames of all channels
    std::uint32_t pos = 0;
    std::uint32_t skip = 0;  // frames of the start-up delay already dropped
    // Running sums per channel; double, so a long run neither drifts nor loses the small terms.
    std::vector<double> bass_sum, treble_sum;
    std::uint32_t routed = 0;  // tone routing generation this frame has applied
};

struct mixer_function {
    const char* name;
    const char* id;
    setting_int* setting;
    std::atomic<std::uint32_t> flags;
    std::int32_t minimum;
    std::int32_t maximum;
    std::int32_t def;
    std::int32_t step;
    int (*init)(mixer_frame*, int mode);
    std::uint32_t reserved;
    void (*process)(mixer_frame&);
    int (*check)(mixer_frame*);
    int (*set)(mixer_frame*, int kind, std::int32_t amount);
    std::array<std::int32_t, 4> constants;
};

// The table itself (processing order).
std::span<mixer_function, MIX_FUNCTION_COUNT> mixer_table();

struct mixer_frame {
    mixer_frame() = default;
    mixer_frame(const mixer_frame&) = delete;
    mixer_frame& operator=(const mixer_frame&) = delete;
    ~mixer_frame();  // the effects forget what they remembered of this frame
    play_frame* frame = nullptr;
    output_info* output = nullptr;
    main_state* ms = nullptr;
    mixer_main* main = nullptr;
    soft_lock lock;
    std::uint32_t active_mask = 0;
    // Input format of the block
    std::uint32_t in_rate = 0, in_channels = 0, in_bytes = 0;
    bool in_float = false;
    std::array<std::uint8_t, 8> channel_map{};
    bool has_channel_map = false;
    // Output format
    std::uint32_t out_rate = 0, out_channels = 0, out_bytes = 0;
    bool out_float = false;
    // Samples of the block being gathered (input format, all channels)
    std::vector<std::uint8_t> block;
    std::uint32_t block_samples = 0;
    std::uint32_t block_capacity = 0;  // samples per block x channels
    // The block on the float scale (out_channels wide once converted)
    std::vector<float> fbuf;
    std::uint32_t samples = 0;           // samples in fbuf (all channels)
    std::uint32_t bytes_per_sample = 0;  // 4 once converted
    bool converted = false;
    std::uint32_t rest = 0;  // samples kept over from the previous block
    bool input_ended = false;  // the next stage 1 also gives out what the effects still hold
    // The block in the output format
    std::vector<std::uint8_t> out_block;
    std::uint32_t out_samples = 0;
    // Meter values of the last block (mean level per side x 32) and the block they came from
    std::uint32_t meter_left = 0, meter_right = 0;
    std::vector<std::int16_t> meter16;
    // Speed and bass keep their state per frame; the other effects keep theirs globally.
    speed_state speed;
    tone_state tone;
};

// The main mixer record.
struct mixer_main {
    std::atomic<std::uint32_t> flags{0};
    std::uint8_t* out_block = nullptr;
    std::uint32_t out_size = 0;
    std::atomic<std::uint32_t> quiet_blocks{0};
};

// Start-up: marks every function available and takes the settings (the configuration's
// consistency pass calls it again after reading).
void mixer_apply_settings();
// Before saving: nothing of the mixer lives outside the settings except the limiter; a
// running speed seek ends, so that its raised speed is not saved.
void mixer_fetch_settings();
void mixer_deinit();

// Prepares the frame's mixer for its (newly opened) input. False when nothing can be mixed.
bool mixer_setup_frame(main_state& ms, output_info& out, play_frame& frame);
// Offers decoded samples (all channels); returns how many were taken. Fewer than offered
// means the block is full.
std::uint32_t mixer_input(play_frame& frame, std::span<const std::uint8_t> data,
                          std::uint32_t samples);
bool mixer_block_complete(const play_frame& frame);
bool mixer_block_partial(const play_frame& frame);
// Per-block processing of the gathered samples; returns the sample count.
std::uint32_t mixer_stage1(play_frame& frame);
// Converts the block to the output format and hands it to the output record.
void mixer_stage2(play_frame& frame, output_info& out);
// Prepares the next block (samples kept over move to the start).
void mixer_end_block(play_frame& frame);
void mixer_shift_rest(play_frame& frame);
void mixer_reset(play_frame& frame);
// The input has delivered its last samples: the next stage 1 gives out what the effects still
// hold (the rate converter's filter), even without samples of its own.
void mixer_input_ended(play_frame& frame);
// Whether the effects hold samples that have not come out yet.
bool mixer_holds_samples(const play_frame& frame);

// Value changes by name; m may be null (no frame context).
int mixer_set_by_name(mixer_frame* m, std::string_view name, int kind, std::int32_t amount);
int mixer_check_by_name(mixer_frame* m, std::string_view name);
std::int32_t mixer_get_by_name(std::string_view name);
bool mixer_is_active(std::string_view name);
int mixer_control(mixer_frame* m, std::uint32_t code, const void* data, std::int32_t* extra);

// Per-channel volume from the volume, balance and mute (percent); channels above
// MIXER_LEVEL_CHANNELS give -1.
std::int32_t mixer_channel_volume(std::uint32_t channel);

// Internal states that are no configuration values.
extern setting_int mixer_mute_state;
extern setting_int mixer_limiter_db;
extern setting_int mixer_crossfade_running;
extern setting_int mixer_loudness;
extern setting_int mixer_speedseek;

}  // namespace korvane
