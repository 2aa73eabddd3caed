#pragma once
// The input framework: container parsers deliver blocks, decoders turn them into PCM, and the
// framework chooses a parser for a file, opens, measures, seeks and closes frames.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct play_frame;
struct main_state;
struct buffered_file_ops;
struct mounted_drive;
struct input_info;

// Input return codes
enum input_result : int {
    IN_OK = 0,
    IN_NEED_DATA = -1,
    IN_FAILED = -2,
    IN_READ_ERROR = -3,
    IN_END_OR_BUSY = -4,
    IN_STOP = -5,
    IN_BAD_INPUT = -10,
    IN_NO_MEMORY = -11,
    IN_CANNOT_OPEN = -12,
    IN_UNSUPPORTED = -13,
    IN_BUFFER_SMALL = -14,
    CTL_NO_OBJECT = -300,
    CTL_UNKNOWN = -301,
    CTL_MISSING_ARG = -302,
};

// Open-mode bits the framework itself looks at
enum input_open_mode : std::uint32_t {
    OPEN_CONTENT_SCAN = 0x00100000,
    OPEN_FOR_PLAY = 0x00800000,
    OPEN_LOAD = 0x20000000,
};

struct bitstream_info {
    std::uint32_t flags = 0;  // bit 0 has data for a decoder, bit 1 parse headers, bit 5 silence
    std::uint32_t module_value = 0;
    std::uint32_t extra_present = 0;
    std::uint32_t wave_id = 0;
    std::vector<std::uint8_t> extra;
    std::vector<std::uint8_t> buffer;
    std::uint32_t block_wanted = 0;
    std::uint32_t block_allocated = 0;
    std::uint32_t bytes = 0;
    std::uint32_t consumed = 0;
};
enum bitstream_flag : std::uint32_t { BS_HAS_DATA = 0x1, BS_PARSE_HEADER = 0x2, BS_SILENCE = 0x20 };

struct decoder_info {
    std::uint32_t state = 0;
    std::uint32_t flags = 0;  // bit 0 float samples, bit 3 samples per block authoritative
    std::uint32_t wave_id = 0;
    std::uint32_t rate = 0;
    std::uint32_t rate2 = 0;
    std::uint32_t channels = 0;
    std::array<std::uint8_t, 8> channel_map{};
    bool has_channel_map = false;
    std::uint32_t bits = 0;  // 1 for float
    std::uint32_t bytes_per_sample = 0;
    std::uint32_t bitrate = 0;
    std::uint32_t samples_per_block = 0;
    float float_scale = 1.0f;
    std::string codec_name;
    std::string format_text;
    std::string channel_text;
    std::uint32_t channel_mode = 0;
    // Output: where the parser or decoder put the samples, and how many (all channels).
    std::uint8_t* out = nullptr;
    std::uint32_t out_samples = 0;
};
enum decoder_flag : std::uint32_t {
    DI_FLOAT = 0x1,
    DI_BITSTREAM = 0x8,
    DI_SPB_FIXED = 0x8,
    DI_SILENCE = 0x400,
};
inline constexpr std::uint32_t MAX_CHANNELS = 8;

struct input_parser {
    std::uint32_t flags = 0;
    int (*init)() = nullptr;
    void (*deinit)() = nullptr;
    int (*open)(const buffered_file_ops* ops, play_frame& frame, std::string_view filename,
                input_info& info, std::uint32_t mode) = nullptr;
    void (*close)(const buffered_file_ops* ops, play_frame& frame, input_info& info) = nullptr;
    // Delivers the next block: PCM into info.decoder (out, out_samples) when the bitstream has
    // no data for a decoder.
    int (*read)(const buffered_file_ops* ops, play_frame& frame, input_info& info) = nullptr;
    // Returns the block reached, or a negative code.
    std::int64_t (*seek)(const buffered_file_ops* ops, play_frame& frame, input_info& info,
                         std::uint32_t target) = nullptr;
    void (*clear)(const buffered_file_ops* ops, play_frame& frame, input_info& info,
                  int seek_type) = nullptr;
    int (*tag_get)(const buffered_file_ops* ops, play_frame& frame, input_info& info) = nullptr;
    int (*tag_put)(const buffered_file_ops* ops, play_frame& frame, input_info& info) = nullptr;
    const buffered_file_ops* file_funcs = nullptr;
    std::vector<std::string> extensions;  // upper case, without dot
    std::string name;                     // for messages
};

struct input_info {
    play_frame* frame = nullptr;
    void* parser_data = nullptr;
    std::int64_t file_size = 0;
    std::uint32_t length_ms = 0;
    std::uint32_t total_blocks = 1;
    std::string codec_short;
    std::uint32_t seek_flags = 0;
    bitstream_info bitstream;
    decoder_info decoder;
    std::uint32_t tag_flags = 0;
};

// Module parsers (plug-ins, and tests) are searched before the built-in ones. The caller keeps
// the descriptor alive while it is registered.
void input_register_parser(const input_parser* parser);
void input_unregister_parser(const input_parser* parser);

int input_init_all(main_state& ms);
void input_deinit_all(main_state& ms);
// Index in the search order, or a negative code.
int input_select_by_extension(play_frame* frame, std::string_view filename);
bool input_is_playable(std::string_view filename);
int input_open(play_frame& frame, mounted_drive* drive, std::string_view filename, std::uint32_t mode);
void input_close(play_frame& frame);
void input_reset(play_frame& frame);
std::int64_t input_seek(play_frame& frame, std::uint32_t target);
// Asks the parser for the next block; for PCM parsers this is the decoded output.
int input_read(play_frame& frame);
int decoder_decode(input_info& info);
void decoder_clear(input_info& info, play_frame& frame, int seek_type);
int input_control(play_frame& frame, std::uint32_t code, void* data, void* extra);

// Samples per block (per channel) for a rate: 1152 at 32-48 kHz, 576 at 8-32 kHz, else
// proportional to 1152 at 44.1 kHz; limited by the output's channel count (card_channels)
// or the SoundcardChan setting. Computed in 64 bits and never below 1.
std::uint32_t samples_per_block_rule(std::uint32_t rate, std::uint32_t card_channels,
                                     std::uint32_t setting_channels);

}  // namespace korvane
