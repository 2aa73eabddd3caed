#pragma once
// The input framework: container parsers deliver blocks, decoders turn them into PCM, and the
// framework chooses a parser for a file, opens, measures, seeks and closes frames.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "buffer/frame_buffer.h"

namespace korvane {

struct input_frame;
struct buffered_file_ops;
struct playlist_side;
struct playlist_entry;
struct mounted_drive;
struct input_info;
struct audio_decoder;

// Input return codes
enum input_result : int {
    IN_OK = 0,
    IN_NEED_DATA = -1,
    IN_FAILED = -2,
    IN_READ_ERROR = -3,
    IN_END_OR_BUSY = -4,
    IN_STOP = -5,
    // A file that is no input of this kind, or whose format (a rate, channel count or sample
    // size) cannot be played: either way the file is not played.
    IN_BAD_INPUT = -10,
    IN_NO_MEMORY = -11,
    IN_CANNOT_OPEN = -12,
    IN_UNSUPPORTED = -13,
    IN_BUFFER_SMALL = -14,
    IN_DECODE_NOTHING = -29,  // the adapter's decoder gave nothing this time
    IN_TAG_STREAM = -20,
    IN_TAG_NONE = -21,
    IN_DUP_ABORTED = -200,
    IN_SUB_NO_MEMORY = -201,
    IN_SUB_OPEN = -202,
    IN_DUP_SHORT_WRITE = -205,
    CTL_NO_OBJECT = -300,
    CTL_UNKNOWN = -301,
    CTL_MISSING_ARG = -302,
};
inline bool is_drive_error(int code) {
    return code <= -400 && code >= -499;
}

// Open-mode bits the framework and the parsers look at
enum input_open_mode : std::uint32_t {
    INOPEN_PROBE = 0x00100000,  // also the content scan: the file is probed, no demuxer forced
    INOPEN_NO_PRESET_LENGTH = 0x00400000,
    INOPEN_DECODER = 0x00800000,
    INOPEN_SEEK_INDEX = 0x04000000,
    INOPEN_PLAY = 0x20000000,
};

// wave_id values beside the standard WAVE format tags
enum wave_id_value : std::uint32_t {
    WID_PCM = 0x0001,
    WID_FLOAT = 0x0003,
    WID_PCM_U8 = 0x17000,
    WID_PCM_BE = 0x17001,
    WID_PCM_INT = 0x17002,
    WID_DVD_LPCM = 0x17005,
    WID_FLOAT_BE = 0x17010,
    WID_DOUBLE = 0x17015,
    WID_DOUBLE_BE = 0x17016,
    WID_VORBIS = 0x566F,
    WID_FLAC = 0xF1AC,
    WID_SPEEX = 0x18002,
    WID_OPUS = 0x18003,
    WID_DECODER_MAX = 0x1FFFE,
};

struct bitstream_info {
    std::uint32_t flags = 0;  // bit 0 has data for a decoder, bit 1 parse headers, bit 5 silence
    std::uint32_t module_value = 0;
    std::uint32_t extra_present = 0;
    std::uint32_t wave_id = 0;
    std::uint32_t block_align = 0;  // bytes of one sample frame (all channels)
    std::uint32_t reserved = 0;
    std::vector<std::uint8_t> extra;
    std::vector<std::uint8_t> buffer;
    std::uint32_t block_wanted = 0;
    std::uint32_t block_allocated = 0;
    std::uint32_t bytes = 0;
    std::uint32_t consumed = 0;
};
enum bitstream_flag : std::uint32_t {
    BS_HAS_DATA = 0x1,
    BS_PARSE_HEADER = 0x2,
    BS_LONG_HEADER = 0x4,
    BS_SILENCE = 0x20,
};
inline constexpr std::uint32_t BITSTREAM_INITIAL = 32768;
inline constexpr std::uint32_t BITSTREAM_SLACK = 32;

struct decoder_info {
    std::uint32_t state = 0;
    std::uint32_t flags = 0;  // decoder_flag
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
    void* decoder_data = nullptr;  // the decoder's own state
};
enum decoder_flag : std::uint32_t {
    DI_FLOAT = 0x1,
    // An encoded bitstream in blocks of a fixed size: the samples-per-block value is
    // authoritative, and the output is asked for bitstream output while that is switched on.
    DI_BITSTREAM = 0x8,
    DI_BITSTREAM_V1 = 0x10,
    DI_BITSTREAM_V2 = 0x20,
    DI_BITSTREAM_ON = 0x100,  // bitstream output is switched on (Outmode OM_BITSTREAM)
    DI_BITSTREAM_V2_OUT = 0x200,
    DI_SILENCE = 0x400,
};
// input_info seek flags. The low three bits are the clear type a seek leaves for the parser
// and the decoder; the bits of ISF_PER_SEEK describe one seek and are cleared after it.
enum input_seek_flag : std::uint32_t {
    ISF_CLEAR_MOVED = 0x1,    // moved to another block
    ISF_CLEAR_START = 0x2,    // moved to the start (a restart)
    ISF_CLEAR_STOPPED = 0x4,  // while the output does not play
    ISF_CLEAR_MASK = 0x7,
    ISF_RELATIVE = 0x10,      // a step from the current block
    ISF_NEEDS_WORKER = 0x40,  // a seek an inline demuxer cannot do
    ISF_BACKWARD = 0x80,
    ISF_ANY_FRAME = 0x100,
    ISF_PER_SEEK = 0x1F0,
};
inline constexpr std::uint32_t MAX_CHANNELS = 8;
inline constexpr std::uint8_t SPEAKER_EMPTY = 0x7E;

struct input_parser {
    std::uint32_t flags = 0;
    int (*init)() = nullptr;
    void (*deinit)() = nullptr;
    int (*open)(const buffered_file_ops* ops, input_frame& frame, std::string_view filename,
                input_info& info, std::uint32_t mode) = nullptr;
    void (*close)(const buffered_file_ops* ops, input_frame& frame, input_info& info) = nullptr;
    // Delivers the next block: PCM into info.decoder (out, out_samples) when the bitstream has
    // no data for a decoder.
    int (*read)(const buffered_file_ops* ops, input_frame& frame, input_info& info) = nullptr;
    // Returns the block reached, or a negative code.
    std::int64_t (*seek)(const buffered_file_ops* ops, input_frame& frame, input_info& info,
                         std::uint32_t target) = nullptr;
    void (*clear)(const buffered_file_ops* ops, input_frame& frame, input_info& info,
                  int seek_type) = nullptr;
    int (*tag_get)(const buffered_file_ops* ops, input_frame& frame, input_info& info) = nullptr;
    int (*tag_put)(const buffered_file_ops* ops, input_frame& frame, input_info& info) = nullptr;
    const buffered_file_ops* file_funcs = nullptr;
    std::vector<std::string> extensions;  // upper case, without dot
    std::string name;                     // for messages
};
enum parser_flag : std::uint32_t {
    PF_NO_CONTENT_SCAN = 0x1,
    PF_EXT_ONLY_FOR_PLAY = 0x2,
    PF_ID3V1 = 0x10000,
    PF_ID3V2 = 0x20000,
    PF_APE = 0x40000,
};

struct audio_decoder {
    std::uint32_t flags = 0;
    int (*init)() = nullptr;
    void (*deinit)() = nullptr;
    std::uint32_t reserved = 0;
    int (*open)(decoder_info& d, bitstream_info& b) = nullptr;
    void (*close)(decoder_info& d) = nullptr;
    int (*parse_extra)(decoder_info& d, bitstream_info& b) = nullptr;
    int (*parse_header)(decoder_info& d, bitstream_info& b) = nullptr;
    int (*decode)(decoder_info& d, bitstream_info& b) = nullptr;
    void (*clear)(decoder_info& d, int seek_type) = nullptr;
    void (*set_analyser)(decoder_info& d, int bands, float* band_buffer) = nullptr;
    int (*control)(decoder_info& d, std::uint32_t code, void* a, void* b, void* c, void* e,
                   void* f) = nullptr;
    std::uint32_t min_buffer = 0;
    std::uint32_t default_samples = 0;
    std::vector<std::pair<std::uint32_t, std::string>> wave_ids;
};

using input_control_fn = int (*)(input_frame& frame, std::uint32_t code, void* data, void* extra);
using parser_control_fn = int (*)(input_info& info, std::uint32_t code, void* data, void* extra);

struct input_info {
    input_control_fn control = nullptr;
    input_frame* frame = nullptr;
    void* parser_data = nullptr;
    std::int64_t file_size = 0;
    std::uint32_t length_ms = 0;
    std::uint32_t total_blocks = 1;
    std::string codec_short;
    std::uint32_t seek_flags = 0;  // input_seek_flag
    bitstream_info bitstream;
    decoder_info decoder;
    const audio_decoder* audio_dec = nullptr;
    std::uint32_t tag_flags = 0;
    parser_control_fn parser_control = nullptr;
};


// What the input needs from the player around it. Set once when the frames are wired (before
// any worker thread runs); absent members mean: no card channels known, the output paces
// itself, nothing to restart, no playing entry.
struct input_hooks {
    // Channels of the sound card (0 when unknown): blocks are sized within them.
    std::function<std::uint32_t()> card_channels;
    // The output has no play position of its own (it never waits): the decoder may use
    // several threads, since nothing waits on each block.
    std::function<bool()> output_unpaced;
    // A stream gives nothing but read errors: the player restarts it.
    std::function<void()> restart_stream;
    // The entry of the song playing: a tag replaced while it plays goes to it as well.
    std::function<playlist_entry*()> playing_entry;
};

// The parser and decoder part of a play frame, on its file and ring.
// Owner: the playback cycle's thread, which opens, seeks and closes; the decoding thread
// (the output timer thread with Intsoundcfg bit 0) reads and decodes under the frame's lock.
struct input_frame : frame_buffer {
    input_frame();
    ~input_frame();

    // The song's position and length in blocks, and its section. The counters the display and
    // the exit code read from other threads are atomic; the section edges are set by the owner
    // while no decoding runs (before the frame becomes current, or under the lock).
    std::atomic<std::uint32_t> frame_num{0};
    std::atomic<std::uint32_t> all_frames{1};
    std::uint32_t time_sec = 0;
    std::atomic<std::uint32_t> frames_played{0};
    std::uint32_t index_start = 0;
    std::uint32_t index_end = 0;
    std::uint32_t index_len = 1;
    // The section's exact edges inside its blocks, in samples of one channel: those of block
    // index_start before the section, and those of block index_end still in it.
    std::uint32_t index_start_offset = 0;
    std::uint32_t index_end_offset = 0;
    // Samples of one channel at the start of the block being gathered that are not in the
    // mixer's block: passed over before the section, or already played as the end of the
    // section before.
    std::atomic<std::uint32_t> block_skip{0};

    // Parser and decoder: the owner, or the decoding thread under the lock.
    std::unique_ptr<input_info> infile;
    const input_parser* parser = nullptr;
    // Decoder output: the PCM buffer, the samples of the last decode and those still to pass on.
    std::vector<std::uint8_t> pcm_buffer;
    std::uint32_t pcm_samples = 0;
    std::uint32_t pcm_left = 0;
    std::uint32_t pcm_offset = 0;  // bytes already passed on from pcm_buffer

    // The playlist reference: the side and index of the entry opened. Written by the owner
    // when a song is opened into the frame.
    playlist_side* side = nullptr;
    std::int32_t entry = -1;

    // Wiring, set once: what the input asks of the player (null: nothing).
    const input_hooks* hooks = nullptr;

    // Back to the start-up values (position 0, length 1, no file).
    void reset_positions();
};

// Module parsers (plug-ins, and tests) are searched before the built-in ones. The caller keeps
// the descriptor alive while it is registered. Only interface version 345 is used, module
// types 0x540 then 0x541.
inline constexpr std::uint32_t MODULE_PARSER_VERSION = 345;
inline constexpr std::uint32_t MODULE_DECODER_VERSION = 340;
void input_register_parser(const input_parser* parser, std::uint32_t type = 0x540,
                           std::uint32_t version = MODULE_PARSER_VERSION);
void input_unregister_parser(const input_parser* parser);
void input_register_decoder(const audio_decoder* decoder,
                            std::uint32_t version = MODULE_DECODER_VERSION);
void input_unregister_decoder(const audio_decoder* decoder);

// The built-in parsers in search order (17 entries) and the built-in PCM decoder.
std::span<const input_parser* const> input_builtin_parsers();
const audio_decoder& pcm_decoder();

// Start-up and end of the input layer for the frames given (the first two play, the rest
// only look at files).
int input_init_all(std::span<input_frame* const> frames);
void input_deinit_all(std::span<input_frame* const> frames);
// Index of the built-in parser, 0 for a module parser (frame flag FFT_MODULE), or a negative code.
int input_select_by_extension(input_frame* frame, mounted_drive* drive, std::string_view filename,
                              std::uint32_t mode);
bool input_is_playable(std::string_view filename, mounted_drive* drive = nullptr);
int input_open(input_frame& frame, mounted_drive* drive, std::string_view filename,
               std::uint32_t mode);
int input_reopen(input_frame& frame, std::string_view filename, std::uint32_t mode);
void input_close(input_frame& frame);
void input_reset(input_frame& frame);
std::int64_t input_seek(input_frame& frame, std::uint32_t target);
// Asks the parser for the next block; for PCM parsers this is the decoded output.
int input_read(input_frame& frame);
int decoder_decode(input_info& info);
void decoder_clear(input_info& info, input_frame& frame, int seek_type);
int input_parser_control(input_frame& frame, std::uint32_t code, void* data, void* extra);
int input_control(input_frame& frame, std::uint32_t code, void* data, void* extra);
// The tags given on the command line (itt, ita, ...) replace those of the frame's entry; run
// after every successful open.
void input_apply_forced_tags(input_frame& frame);

// Samples per block (per channel) for a rate: 1152 at 32-48 kHz, 576 at 8-32 kHz, else
// proportional to 1152 at 44.1 kHz; limited by the output's channel count (card_channels)
// or the SoundcardChan setting. Computed in 64 bits and never below 1.
std::uint32_t samples_per_block_rule(std::uint32_t rate, std::uint32_t card_channels,
                                     std::uint32_t setting_channels);

// input_control codes
enum input_control_code : std::uint32_t {
    INCTL_FILE_OPEN = 0x2100000,  // to 0x21FFFFF: the low 20 bits are the open mode
    INCTL_FILE_CLOSE = 0x2002001,
    INCTL_FILE_SEEK = 0x2002002,
    INCTL_FILE_TELL = 0x2002003,
    INCTL_FILE_LENGTH = 0x2002004,
    INCTL_FILE_EOF = 0x2002005,
    INCTL_FILE_CHSIZE = 0x2002006,
    INCTL_FILE_RENAME = 0x2002010,
    INCTL_FILE_DELETE = 0x2002011,
    INCTL_FILE_COPYREST = 0x200201D,
    INCTL_FILE_TEMPOPEN = 0x200201E,
    INCTL_FILE_TEMPREPLACE = 0x200201F,
    INCTL_FILE_READ = 0x2002020,
    INCTL_FILE_WRITE = 0x2002030,
    INCTL_GET_FILENAME = 0x2003000,
    INCTL_DRIVE_BLOCK_SIZE = 0x2003005,
    INCTL_CAN_SEEK = 0x2003008,
    INCTL_IS_STREAM = 0x2003009,
    INCTL_IS_NETWORK = 0x200300A,
    INCTL_PROGRAM_ID = 0x2003010,
    INCTL_PROGRAM_CHANGED = 0x2003011,
    INCTL_SET_LENGTH_MS = 0x2003020,
    INCTL_SET_POSITION_MS = 0x2003022,
    INCTL_GET_TAG = 0x2003100,
    INCTL_PUT_TAG = 0x2003200,
    INCTL_PUT_TAG_REPLACE = 0x2003300,
    INCTL_CLEAR_TAGS = 0x2003500,
};
// Parts of the control codes: INCTL_FILE_OPEN carries the open mode in its low 20 bits; the
// tag codes carry the tag number in the low four bits, the character set of the text in the
// next four, and share the rest (their group).
inline constexpr std::uint32_t INCTL_OPEN_MODE_MASK = 0xFFFFF;
inline constexpr std::uint32_t INCTL_FILE_OPEN_LAST = INCTL_FILE_OPEN | INCTL_OPEN_MODE_MASK;
inline constexpr std::uint32_t INCTL_TAG_NUMBER_MASK = 0xF;
inline constexpr int INCTL_CHARSET_SHIFT = 4;
inline constexpr std::uint32_t INCTL_GROUP_MASK = 0xFFFFFF00;

// Parser control codes of the adapter
enum parser_control_code : std::uint32_t {
    PCTL_PROGRAM_LOOKUP = 0x2006000,
    PCTL_PROGRAM_SELECT = 0x2006001,
};

// A file opened through INCTL_FILE_OPEN: a frame of its own on the buffered operations.
struct input_sub_file;

}  // namespace korvane
