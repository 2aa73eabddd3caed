#pragma once
// The central records of the running player: main_state, the three play_frame records and
// the crossfade settings.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "buffer/buffer_flags.h"
#include "sched/soft_lock.h"
#include "mixer/mixer.h"
#include "playlist/playlist.h"

namespace korvane {

struct output_info;
struct input_info;
struct input_parser;
struct mixer_frame;
struct buffered_file_ops;
struct mounted_drive;

// play_frame::file_type
enum frame_file_type : std::uint32_t {
    FFT_NO_TAG_WRITE = 0x01,
    FFT_OPENED = 0x02,
    FFT_NOT_DECODED = 0x04,  // set before opening, cleared by a successful open
    FFT_STREAM = 0x08,
    FFT_MODULE = 0x10,
};

struct play_frame {
    int id = 0;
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
    std::atomic<std::uint32_t> file_type{0};
    std::int64_t file_size = 0;
    std::int64_t file_pos = 0;
    mounted_drive* drive = nullptr;
    const buffered_file_ops* file_funcs = nullptr;
    void* file_handle = nullptr;
    std::uint64_t wait_deadline = 0;
    std::atomic<std::uint32_t> buffer_flags{0};
    std::vector<std::uint8_t> buffer;  // buffer_size + 32 bytes
    std::int32_t block_size = 0;
    std::int32_t buffer_size = 0;
    std::int32_t get_pos = 0;
    std::int32_t put_pos = 0;
    std::int32_t back_bytes = 0;
    // Read by the display beside the filling and decoding threads: atomic, so a glance at the
    // fill level never races with the ring's owner.
    std::atomic<std::int32_t> ahead_bytes{0};
    std::int64_t pending_seek = -1;
    const buffered_file_ops* file_ops = nullptr;
    std::unique_ptr<input_info> infile;
    const input_parser* parser = nullptr;
    // Decoder output: the PCM buffer, the samples of the last decode and those still to pass on.
    std::vector<std::uint8_t> pcm_buffer;
    std::uint32_t pcm_samples = 0;
    std::uint32_t pcm_left = 0;
    std::uint32_t pcm_offset = 0;  // bytes already passed on from pcm_buffer
    struct main_state* owner = nullptr;
    playlist_side* side = nullptr;
    std::int32_t entry = -1;
    std::unique_ptr<mixer_frame> mixer;
    soft_lock lock;
    std::int32_t last_error = 0;
    play_frame* partner = nullptr;

    play_frame();
    ~play_frame();
    bool has_flag(std::uint32_t bits) const {
        return (file_type.load(std::memory_order_acquire) & bits) != 0;
    }
    bool is_stream() const { return has_flag(FFT_STREAM); }
    // A real opened file: opened and decodable.
    bool is_real_file() const {
        const std::uint32_t t = file_type.load(std::memory_order_acquire);
        return (t & (FFT_OPENED | FFT_MODULE)) != 0 && (t & FFT_NOT_DECODED) == 0;
    }
    bool buffer_has(std::uint32_t bits) const {
        return (buffer_flags.load(std::memory_order_acquire) & bits) != 0;
    }
    // Back to the start-up values (position 0, length 1, no file).
    void reset_positions();
};

struct crossfade_settings {
    std::int32_t use_crossfade = 0;
    std::int32_t unused = 0;
    std::int32_t out_length = 250;
    std::int32_t in_length = 200;
    std::int32_t point = 120;
    std::int32_t type = 1;  // bit 0 fade-out, bit 1 fade-in
    std::int32_t fade_out_start = 0;
    std::int32_t fade_out_end = 0;
    std::int32_t limit = 0;
    std::uint64_t wait_since = 0;
    std::int32_t retry_wait = 0;
    // Blocks from the fade-out start to its end, fixed when the fade-out begins (shorter than
    // out_length when the song ends first).
    std::int32_t fade_length = 0;
};

// A song start that found a frame's lock held elsewhere goes on at the next pass of the cycle
// from the step it stopped at, with the frame it had chosen (start_song).
enum class start_step : std::int32_t { choose, open, make_current };
struct start_resume_point {
    play_frame* frame = nullptr;  // none: the next start is a new one
    start_step step = start_step::choose;
    bool ended_by_itself = false;
    bool failed_here = false;
};

enum run_state_value : std::int32_t { RUN_END = 0, RUN_START = 1, RUN_PLAYING = 2 };
enum change_request_value : std::int32_t {
    CR_NONE = 0,
    CR_NEXT = 1,
    CR_SEARCHING = 2,
    CR_RESTART_STREAM = 3,
};

// The shutdown choice of the user's quit.
enum class shutdown_choice { none, cancel, power_off };

struct main_state {
    std::array<play_frame, 3> frames;
    play_frame* current_frame = nullptr;
    play_frame* info_frame = nullptr;
    output_info* output = nullptr;
    void* video_output = nullptr;
    std::vector<std::unique_ptr<playlist_side>> sides;
    playlist_side* editor_side = nullptr;
    playlist_side* play_side = nullptr;
    playlist_side* list_side = nullptr;
    std::unique_ptr<playlist_entry> playing_entry;
    entry_ref new_entry;
    entry_ref next_entry;
    entry_ref jump_entry;
    std::atomic<std::uint32_t> seek_target{0};
    std::atomic<std::int32_t> seek_step{0};
    std::int32_t seek_frames = 50;
    std::atomic<std::int32_t> song_skip{0};
    std::int32_t step_direction = 1;
    std::atomic<std::int32_t> decoder_status{-2};
    std::atomic<std::int32_t> read_ahead_ready{0};
    std::atomic<std::int32_t> change_request{0};
    std::atomic<std::int32_t> run_state{RUN_START};
    // The run ends because the list (or the song count) came to its end, not by a request.
    std::atomic<bool> list_played_out{false};
    // The list came to its end by itself while the player goes on (no quit at the end): how
    // far the last song had played, in percent, for the exit code once its frame is closed.
    // -1 while a song is playing or none ended so.
    std::atomic<std::int32_t> list_end_percent{-1};
    std::int32_t song_loaded = 1;
    // The list was named at start and no song of it has started yet: when nothing of it can
    // be opened, the run ends instead of waiting with nothing to play.
    bool end_if_nothing_plays = false;
    // Entries the core could not open since the last next-song search, and the last one's
    // name: that search reports them.
    std::int32_t open_failures = 0;
    std::string open_failed_name;
    crossfade_settings* crossfade = nullptr;
    void* display_work = nullptr;
    std::int32_t active_side_index = 0;
    std::int32_t side_count = 0;
    std::array<std::int32_t, 2> tab_counts{1, 1};
    std::array<std::int32_t, 2> tab_index{0, 0};
    // Set while start_song runs, so the scheduler thread runs no timers meanwhile.
    std::atomic<bool> song_start_in_progress{false};
    start_resume_point start_resume;
    std::atomic<int> crossfade_state{0};
    mixer_main mixer;
    // Song changes: held by the cycle for a pass and by the timer functions that change songs
    // or seek when they run on the scheduler thread, so entry references and the crossfade
    // record have one writer at a time.
    std::recursive_mutex song_mutex;
    shutdown_choice quit_shutdown = shutdown_choice::none;

    play_frame& partner() { return *current_frame->partner; }
};

// The one main_state of the program and its crossfade record.
main_state& the_main_state();
crossfade_settings& the_crossfade();

// Wires main_state: the frames and their partners, the initial values. Used at start-up and
// by tests that build a player of their own.
void main_state_wire(main_state& ms, crossfade_settings& cf, output_info* output);
// Ends the run; whoever waits for the end in wait_for_run_end wakes at once.
void end_run(main_state& ms);
// Waits until the run has ended, at most max_ms; true when it has.
bool wait_for_run_end(main_state& ms, std::uint32_t max_ms);

}  // namespace korvane
