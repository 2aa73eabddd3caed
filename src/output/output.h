#pragma once
// The output framework: one output_info record and the selected output_driver.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct main_state;
struct decoder_info;
struct playlist_entry;
struct output_info;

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
};

enum output_control_bit : std::uint32_t {
    OC_TEST = 0x1,
    OC_DDMA = 0x2,
    OC_CLEAR_BEFORE_START = 0x8,
    OC_SEEKED = 0x10,
    OC_BITSTREAM = 0x20,
    OC_FILE_PER_SONG = 0x200,
    OC_FORCE_FORMAT = 0x400,
};
enum output_status_bit : std::uint32_t {
    OS_RUNNING = 0x1,
    OS_RESYNC = 0x8,
    OS_FULL = 0x10,
    OS_CARD_TONE = 0x20,
    OS_BITSTREAM_OK = 0x40,
};

struct output_info {
    std::uint8_t* pcm_buffer = nullptr;
    std::uint32_t pcm_samples = 0;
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
    std::uint32_t card_format = 1;
    std::string codec_name;
    std::uint32_t device_number = 0;
    std::int32_t card_config = -1;
    std::atomic<std::uint32_t> control_bits{0};
    std::atomic<std::uint32_t> status_bits{0};
    std::uint32_t block_bytes = 0;
    std::uint32_t ring_max = 0;
    std::uint32_t ring_size = 0;
    std::uint32_t last_put = 0;
    std::uint32_t free_space = 0;
    std::uint32_t filled = 0;
    std::uint32_t frame_bytes = 0;
    std::uint32_t decode_loops = 8;
    std::string card_name = "AUTO";
    const output_driver* driver = nullptr;
    void* driver_data = nullptr;
    main_state* owner = nullptr;
    const playlist_entry* song_entry = nullptr;
    std::int32_t volume = -1;
    std::int32_t levels[11] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

    bool running() const { return (status_bits.load(std::memory_order_acquire) & OS_RUNNING) != 0; }
    bool has_status(std::uint32_t b) const { return (status_bits.load(std::memory_order_acquire) & b) != 0; }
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
void output_set_format(output_info& out, const decoder_info& d);
std::uint32_t output_free_space(output_info& out);
void output_write_block(output_info& out);
void output_start(output_info& out);
void output_play(output_info& out);
void output_stop(output_info& out);
void output_pause(output_info& out);
void output_close(output_info& out);
void output_close_all(output_info& out);
void output_defaults(output_info& out);
bool output_needs_timer_thread(const output_info& out);
// Total and busy counters read by the display.
extern std::atomic<std::uint64_t> output_stat_total;
extern std::atomic<std::uint64_t> output_stat_busy;

}  // namespace korvane
