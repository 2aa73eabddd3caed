#pragma once
// The output framework: one output_info record and the selected output_driver.
#include <atomic>
#include <mutex>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct decoder_info;
struct playlist_entry;
struct output_info;

// One card mixer channel: up to 8 register items.
struct output_mixer_item {
    std::uint32_t reg = 0;  // at most 65535
    std::uint32_t maximum = 0;
    std::uint32_t shift = 0;  // at most 32
    std::uint32_t flags = 0;  // MI_ATTENUATION
};
enum output_mixer_item_flag : std::uint32_t { MI_ATTENUATION = 0x1 };
struct output_mixer_channel {
    std::uint32_t channel = 0;  // 0 to 10
    std::uint32_t count = 0;    // items used, 1 to 8
    output_mixer_item items[8]{};
};
inline constexpr std::uint32_t OUTPUT_LEVEL_CHANNELS = 11;
inline constexpr std::uint8_t CHANNEL_MAP_EMPTY = 126;

enum output_driver_flag : std::uint32_t {
    OD_NO_AUTODETECT = 0x1,
    OD_TIMER_THREAD = 0x2,
    OD_POSITION_IS_FREE = 0x4,
    OD_RESET_PER_SONG = 0x10,
    OD_NOT_A_CARD = 0x40,
};

struct output_driver {
    std::string name;
    std::uint32_t flags = 0;
    int (*detect)(output_info&) = nullptr;
    int (*init)(output_info&) = nullptr;
    void (*info)(output_info&) = nullptr;
    void (*start)(output_info&) = nullptr;
    void (*stop)(output_info&) = nullptr;
    void (*close)(output_info&) = nullptr;
    void (*set_format)(output_info&) = nullptr;
    void (*write)(output_info&, const std::uint8_t* data, std::uint32_t bytes) = nullptr;
    std::int64_t (*get_position)(output_info&) = nullptr;
    void (*clear_buffer)(output_info&) = nullptr;
    void (*poll)(output_info&) = nullptr;
    void (*mixer_write)(output_info&, std::uint32_t reg, std::uint32_t value) = nullptr;
    std::uint32_t (*mixer_read)(output_info&, std::uint32_t reg) = nullptr;
    // Up to 11 descriptors; a null pointer ends the list early.
    const output_mixer_channel* mixer_channels[OUTPUT_LEVEL_CHANNELS + 1]{};
    // Optional: lets the device play all it was given (the end of a song that ended by itself)
    // before a new format stops it; returns once that is heard or after max_ms.
    void (*play_out)(output_info&, std::uint32_t max_ms) = nullptr;
};

enum output_control_bit : std::uint32_t {
    OC_TEST = 0x1,
    OC_DDMA = 0x2,
    OC_SCM = 0x4,
    OC_CLEAR_BEFORE_START = 0x8,
    OC_SEEKED = 0x10,
    OC_BITSTREAM = 0x20,
    OC_BITSTREAM_V1 = 0x40,
    OC_BITSTREAM_V2 = 0x80,
    OC_OAT = 0x100,
    OC_FILE_PER_SONG = 0x200,
    OC_FORCE_FORMAT = 0x400,
};
enum output_status_bit : std::uint32_t {
    OS_RUNNING = 0x1,
    OS_RESYNC = 0x8,
    OS_FULL = 0x10,
    OS_CARD_TONE = 0x20,
    OS_BITSTREAM_OK = 0x40,
    OS_BITSTREAM_V2_OK = 0x80,
    OS_AC3_OK = 0x200,
};

// What the output asks of the player around it. Wired by the core before the output runs;
// absent members mean: nothing decodes on the output timer thread, no playing song, no
// lists to protect, no blocks played.
struct output_player_hooks {
    // The decoder's status word and one block's decode, for the decoding entry of the output
    // timer thread (Intsoundcfg bit 0): the status is atomic, the decode runs under the locks
    // the core takes itself.
    std::atomic<std::int32_t>* decoder_status = nullptr;
    std::function<int(output_info&)> decode_block;
    // The entry of the song playing (the WAV writer names its files after it).
    std::function<const playlist_entry*()> playing_entry;
    // Calls `visit` with the file name of every entry of the lists until it returns true;
    // true when it did (the WAV writer never overwrites a song it is to play).
    std::function<bool(const std::function<bool(const std::string&)>& visit)> any_list_file;
    // Blocks of the current song played so far (the null output's speed line).
    std::function<std::uint32_t()> played_blocks;
};

// The one output record.
// Owner: the playback cycle's thread. It selects and opens the driver, changes the format and
// starts, pauses and stops the card; while the output timer thread may decode it does so with
// that thread held off (timer_hold_off), so the set-up groups below have one writer at a time.
// The driver's own thread (the ALSA feeder) never touches this record: it shares only the
// driver's private data, under the driver's lock.
struct output_info {
    // Held by the thread that decodes a block into the output (the cycle, or the output timer
    // thread with Intsoundcfg bit 0) for the block's decode and write; the other one passes
    // over its turn instead of waiting.
    std::mutex decode_turn;

    // The block handed over by the mixer: written and read by the thread that decodes (the
    // cycle, or the output timer thread with Intsoundcfg bit 0), one block at a time.
    std::uint8_t* pcm_buffer = nullptr;
    std::uint32_t pcm_samples = 0;

    // Formats (set-up group): the owner, with the decoding thread held off.
    std::uint32_t card_bytes = 2;
    std::uint32_t freq_set = 0;
    std::uint32_t freq_input = 0;
    std::uint32_t freq_card = 0;
    std::uint32_t channels_set = 0;
    std::uint32_t channels_input = 0;
    std::uint32_t channels_card = 0;
    std::uint32_t bits_set = 0;
    std::uint32_t bits_input = 0;
    std::uint32_t bits_card = 0;
    // What the framework last asked the driver for (the driver may settle on less).
    std::uint32_t channels_asked = 0;
    std::uint32_t bits_asked = 0;
    std::uint32_t card_format = 1;
    std::string codec_name;
    // Order in which the mixer delivers 3 to 8 channels; empty when channel_map_set is false.
    std::uint8_t channel_map[8] = {CHANNEL_MAP_EMPTY, CHANNEL_MAP_EMPTY, CHANNEL_MAP_EMPTY,
                                   CHANNEL_MAP_EMPTY, CHANNEL_MAP_EMPTY, CHANNEL_MAP_EMPTY,
                                   CHANNEL_MAP_EMPTY, CHANNEL_MAP_EMPTY};
    bool channel_map_set = false;
    std::uint32_t device_number = 0;
    std::int32_t card_config = -1;

    // Bit words any thread reads; changed only by single atomic read-modify-writes.
    std::atomic<std::uint32_t> control_bits{0};
    std::atomic<std::uint32_t> status_bits{0};

    // The card buffer view: the writing thread (the one that decodes) between set-ups; the
    // owner sets it up and resets it with that thread held off.
    std::uint32_t block_bytes = 0;
    std::uint32_t ring_max = 0;
    std::uint32_t ring_size = 0;
    // Half the card buffer's length in ms (0: not set up), for the output timer thread's rest
    // between passes: that thread reads it while a song start sets the card up anew.
    std::atomic<std::uint32_t> half_ring_ms{0};
    std::uint32_t last_put = 0;
    std::uint32_t free_space = 0;
    std::uint32_t filled = 0;
    std::uint32_t frame_bytes = 0;
    std::uint32_t decode_loops = 8;
    std::uint32_t tick_bytes = 0;  // bytes of sound per nominal timer tick (card buffer set-up)

    // The driver (set-up group): chosen and opened by the owner before any thread uses it.
    std::string card_name = "AUTO";
    const output_driver* driver = nullptr;
    void* driver_data = nullptr;
    std::uint64_t card_state = 0;

    // Wiring, set once by the core before the output runs.
    output_player_hooks player;
    // The song playing: the owner, at each song start.
    const playlist_entry* song_entry = nullptr;
    // Card levels: the thread of the ordinary timers, which runs both the key handlers that
    // change them and the display that shows them.
    std::int32_t volume = -1;
    std::int32_t levels[11] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

    bool running() const { return (status_bits.load(std::memory_order_acquire) & OS_RUNNING) != 0; }
    bool has_status(std::uint32_t b) const {
        return (status_bits.load(std::memory_order_acquire) & b) != 0;
    }
    void set_status(std::uint32_t b) { status_bits.fetch_or(b, std::memory_order_acq_rel); }
    void clear_status(std::uint32_t b) { status_bits.fetch_and(~b, std::memory_order_acq_rel); }
};

// Drivers offered by plug-in modules (and tests) are searched after the built-in ones.
void output_register_driver(const output_driver* driver);
void output_unregister_driver(const output_driver* driver);

// Selection result codes of output_select: 0 ok, else the exit code to end with.
int output_select(output_info& out);
int output_init(output_info& out, bool fallback);
void output_register_work(output_info& out);
// Takes the decoder's record to clear its bitstream flags when the card refuses the stream.
// play_out: the song before ended by itself, so a format change lets the card play its end
// (the driver's play_out) instead of throwing it away.
void output_set_format(output_info& out, decoder_info& d, bool play_out = false);
std::uint32_t output_free_space(output_info& out);
void output_write_block(output_info& out);
void output_start(output_info& out);
void output_play(output_info& out);
void output_stop(output_info& out);
void output_pause(output_info& out);
// The end of the list: the card plays what it holds (at most a few seconds), then stops.
void output_play_out(output_info& out);
void output_close(output_info& out, bool play_out = false);
void output_close_all(output_info& out, bool play_out = false);
void output_defaults(output_info& out);
bool output_needs_timer_thread(const output_info& out);
// Whether the mixer's blocks are written by the output timer thread (the decoding entry).
bool output_timer_writes();
// How often a write has waited for room in the card buffer since the program started.
std::uint64_t output_room_waits();

// Card levels. channel: the channel number in the low byte, OL_SWITCH in the second byte.
// Returns the level set, or the value unchanged when the request is refused.
enum output_level_flag : std::int32_t { OL_CHANNEL_MASK = 0xFF, OL_SWITCH = 0x100 };
std::int32_t output_set_level(output_info& out, std::int32_t channel, std::int32_t mode,
                              std::int32_t value);
std::int32_t output_set_master(output_info& out, std::int32_t mode, std::int32_t value);
void output_apply_levels(output_info& out);

// The card buffer size rule: rate R (0: 16384 bytes per channel), channels (at least 2),
// granularity G, limit; doubled with ddma.
std::uint32_t output_size_rule(std::uint32_t rate, std::uint32_t channels,
                               std::uint32_t granularity, std::uint32_t limit, bool ddma);
// Publishes half the card buffer's length (half_ring_ms) after its size, rate or frame changed.
void output_publish_half_ring(output_info& out);
// The card buffer set-up the sound drivers run after the device took its format.
void output_card_setup(output_info& out, std::uint32_t device_bytes, std::uint32_t align,
                       std::uint32_t rate);

// The built-in drivers in the order of selection and autodetection.
std::vector<const output_driver*> output_builtin_drivers();
// One console line (the configuration layer's console hook, else stdout).
void output_console(std::string_view line);
// Test mode: waits for a key; true for ESC (and for the end of a standard input that is no
// terminal, so scripted runs never hang).
bool output_wait_key_is_escape();
// Total and busy counters read by the display.
extern std::atomic<std::uint64_t> output_stat_total;
extern std::atomic<std::uint64_t> output_stat_busy;

}  // namespace korvane
