#pragma once
// The mixer: takes the decoded PCM of a frame block by block, runs the active sound functions
// on 32-bit floats (16-bit scale, full scale +-32768) and turns the result into the output's
// sample format.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "mixer/levels.h"
#include "mixer/resampler.h"
#include "sched/soft_lock.h"

namespace korvane {

struct input_info;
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
// speed, and at the set speed a band-limited rate converter. Part of the frame's mixer record
// and guarded by its lock (the stages, setup and reset).
struct speed_state {
    std::vector<float> work;  // the kept frame, then the block
    bool reset = true;        // the next block starts afresh
    double pos = 0;           // read position into work, in frames
    rate_converter converter;
    bool converting = false;  // the last block went through the converter
    std::vector<float> tail;  // what the converter gave out when the speed left the set one
};

// Per-frame state of the software tone filter; guarded like speed_state.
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

// Where the block of stage 2 stands in its song, as the playback side counts it. The core
// hands it over with each block: the mixer keeps no view of the frame of its own.
struct mixer_place {
    std::int64_t position = 0;          // the frame's block counter (already past the block)
    std::int64_t section_start = 0;     // first block of the playable section
    std::int64_t section_end = 0;       // its end: the section's, else the song's length
    std::int64_t partner_position = 0;  // the partner frame's counter (the old song)
};

// The fading phase bits of a crossfade.
enum crossfade_phase : std::uint32_t { XP_OUT = 0x1, XP_IN = 0x2 };

// The crossfade as the mixer sees it: a copy the playback side publishes (crossfader_publish)
// whenever it changes the crossfade's state, and the configuration at every pass of the cycle.
struct crossfade_view {
    bool running = false;     // a crossfade state other than none
    std::uint32_t phase = 0;  // XP_* of that state
    std::int32_t type = 1;    // bit 0 fade-out, bit 1 fade-in (of the fade that runs)
    std::int32_t out_length = 0, in_length = 0;
    std::int32_t fade_out_start = 0, fade_out_end = 0, fade_length = 0;
};
// The configuration of the crossfade the level functions look at, published at every pass.
struct crossfade_config_view {
    std::int32_t type = 1;   // as configured now (the keys change it)
    std::int32_t limit = 0;  // quiet level that moves the fade-out point (0 none)
};

// Report bits of stage 2 in mixer_main::reports. The mixer only tells; the playback cycle takes
// the word and decides on its own thread what follows.
enum mixer_report : std::uint32_t {
    // Quiet blocks near the end of the song: the next song is due, or the crossfade point.
    MXR_QUIET_NEAR_END = 0x1,
    // Quiet below the crossfade limit while no crossfade runs: the fade-out may start here.
    MXR_QUIET_FADE = 0x2,
};
struct mixer_reports_taken {
    std::uint32_t bits = 0;        // MXR_*
    std::int64_t near_end_at = 0;  // the block of the last quiet-near-the-end report
    std::int64_t fade_at = 0;      // the block of the last quiet-below-the-limit report
};

// One per play_frame, owned by it (created by mixer_setup_frame into the frame's slot).
// Guards: the record's lock (taken by stages 1 and 2 and mixer_setup_frame) covers the format,
// the buffers and the effect states below; whoever holds the frame's own lock (the playback
// cycle or the decoding thread, which also take this one for each stage) may gather samples
// (mixer_input) and end a block. output, main, input and partner are set by
// mixer_setup_frame on the playback thread while the decoding thread is held off, and only
// read elsewhere.
struct mixer_frame {
    mixer_frame() = default;
    mixer_frame(const mixer_frame&) = delete;
    mixer_frame& operator=(const mixer_frame&) = delete;
    ~mixer_frame();  // the effects forget what they remembered of this frame
    output_info* output = nullptr;
    mixer_main* main = nullptr;
    // The frame's input: the decoder's format and controls (the equaliser), its silence mark.
    input_info* input = nullptr;
    // The partner frame's mixer record (the old song while two songs are mixed), or none.
    mixer_frame* partner = nullptr;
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
    // Where the block of the running stage 2 stands (as handed to it).
    mixer_place place;
    // Speed and bass keep their state per frame; the others have one owner each in their files.
    speed_state speed;
    tone_state tone;
};

// The automatic volume's memory of the last blocks (stage 2 of the current frame).
struct autovolume_state {
    std::array<std::uint32_t, 1024> hist{};
    std::uint32_t smooth = 0;
    std::uint32_t delay = 0;
    std::uint32_t hold = 0;
};

// The main mixer record, embedded in the program's main_state; its fields are written by the
// threads named at each group.
struct mixer_main {
    // The mixer flags word: any thread, as an atomic bit word.
    std::atomic<std::uint32_t> flags{0};
    // The last output block: written by stage 2 on the decoding thread under the current
    // frame's mixer lock, and read only there.
    std::uint8_t* out_block = nullptr;
    std::uint32_t out_size = 0;
    // The silence detector's count of quiet blocks: stage 2 on the decoding thread (atomic, as
    // the decoding moves between the cycle and the output timer thread).
    std::atomic<std::uint32_t> quiet_blocks{0};
    // Reports of stage 2 (MXR_* bits) and the blocks they were made at: the decoding thread
    // stores the block, then sets the bit (release); the playback cycle takes the word
    // (mixer_take_reports, acquire) and reads the block after it.
    std::atomic<std::uint32_t> reports{0};
    std::atomic<std::int64_t> near_end_at{0};
    std::atomic<std::int64_t> fade_at{0};
    // The automatic volume: stage 2 on the decoding thread, under the current frame's mixer
    // lock (one frame's stage 2 runs at a time); nothing else touches it.
    autovolume_state autovolume;
    // The crossfade's view and configuration: written by the playback side (one writer, the
    // crossfade record's), read whole by the decoding thread.
    seq_words<8> crossfade;
    seq_words<2> crossfade_config;
};

// Start-up: marks every function available and takes the settings (the configuration's
// consistency pass calls it again after reading).
void mixer_apply_settings();
// Before saving: nothing of the mixer lives outside the settings except the limiter; a
// running speed seek ends, so that its raised speed is not saved.
void mixer_fetch_settings();
void mixer_deinit();

// Prepares the mixer record in `slot` (created there when missing) for a newly opened input.
// False when nothing can be mixed. `partner` is the partner frame's record (a crossfade goes on
// with its functions and their state), or none. The caller holds the decoding thread off.
bool mixer_setup_frame(mixer_main& main, output_info& out, input_info* in,
                       std::unique_ptr<mixer_frame>& slot, mixer_frame* partner);
// Offers decoded samples (all channels); returns how many were taken. Fewer than offered
// means the block is full.
std::uint32_t mixer_input(mixer_frame& m, std::span<const std::uint8_t> data,
                          std::uint32_t samples);
bool mixer_block_complete(const mixer_frame* m);
bool mixer_block_partial(const mixer_frame* m);
// Per-block processing of the gathered samples; returns the sample count.
std::uint32_t mixer_stage1(mixer_frame& m);
// Converts the block to the output format and hands it to the output record. `place` tells
// where the block stands in its song (the crossfader and the silence detector need it).
void mixer_stage2(mixer_frame& m, output_info& out, const mixer_place& place);
// Prepares the next block (samples kept over move to the start).
void mixer_end_block(mixer_frame& m);
void mixer_shift_rest(mixer_frame& m);
void mixer_reset(mixer_frame* m);
// The input has delivered its last samples: the next stage 1 gives out what the effects still
// hold (the rate converter's filter), even without samples of its own.
void mixer_input_ended(mixer_frame& m);
// Whether the effects hold samples that have not come out yet.
bool mixer_holds_samples(const mixer_frame* m);

// The reports of stage 2 since the last call, and the blocks they were made at (the playback
// cycle's thread).
mixer_reports_taken mixer_take_reports(mixer_main& main);
// The crossfade as the playback side has it now: its state's view (whenever the state
// changes) and the configuration (at every pass).
void crossfader_publish(mixer_main& main, const crossfade_view& view);
crossfade_view crossfader_published(const mixer_main& main);
void crossfade_config_publish(mixer_main& main, const crossfade_config_view& view);
crossfade_config_view crossfade_config_published(const mixer_main& main);
// The record whose flags count before any frame was set up (the program's): set at start-up.
void mixer_attach_program(mixer_main& main);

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
