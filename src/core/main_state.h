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

#include "input/input.h"
#include "sched/soft_lock.h"
#include "mixer/mixer.h"
#include "playlist/playlist.h"

namespace korvane {

struct output_info;
struct mixer_frame;

// A play frame: a song opened for playing (two, which swap roles at a song change and hold
// the fading song during a crossfade) or for looking at a file (the info frame). The file and
// ring, parser and decoder parts belong to the layers below (frame_buffer, input_frame); the
// mixer's part is its own record.
// Owner: the playback cycle's thread; see the parts for what the decoding thread may touch.
struct play_frame : input_frame {
    play_frame();
    ~play_frame();

    // Wiring, set once by main_state_wire before the worker threads run.
    struct main_state* owner = nullptr;
    play_frame* partner = nullptr;
    // The mixer's part: made and set up by the owner when a song becomes playable; then used
    // by whichever thread decodes, under the frame's lock.
    std::unique_ptr<mixer_frame> mixer;
};

// The crossfade record. Owner: the playback side, i.e. whoever holds main_state::song_mutex
// (the cycle's pass, the timer functions that change songs or seek, the key handlers that
// change the crossfade settings). The output timer thread never writes it: what it would do at
// a decoder's end is left to the playback side (crossfade_decoder_end_from_output), and the
// mixer reads the values it needs from the copy the crossfader publishes.
struct crossfade_settings {
    std::int32_t use_crossfade = 0;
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

// The playlist's part (the sides, the entry references and song_mutex) comes with
// playlist_state.
// The player's state. Owner: the playback cycle's thread (the main thread with Intsoundcfg 0,
// else kv-cycle). Other threads reach it only through the groups below, each saying what guards
// it; the playlist's part has its own rules (playlist_state).
struct main_state : playlist_state {
    // Gives the playlist its hooks into this record.
    main_state();

    // Wiring: set by main_state_wire before any worker thread runs. current_frame changes only
    // on the owner's thread at a song start, with both frames locked and the output timer
    // thread held off (main_state_make_current); other threads read it inside their pass.
    std::array<play_frame, 3> frames;
    play_frame* current_frame = nullptr;
    play_frame* info_frame = nullptr;
    output_info* output = nullptr;
    crossfade_settings* crossfade = nullptr;
    // What the frames' input asks of the player (wired by main_state_wire).
    input_hooks input_context;

    // Requests and states shared by every thread: atomic words, each one changed by a single
    // store or read-modify-write. Seeks are asked for by the key handlers and carried out by
    // seek_handler; change_request by whoever asks for the next song, taken by the cycle.
    std::atomic<std::uint32_t> seek_target{0};
    std::atomic<std::int32_t> seek_step{0};
    // Written by the decoding thread after each block, read by the cycle.
    std::atomic<std::int32_t> decoder_status{-2};
    std::atomic<std::int32_t> read_ahead_ready{0};
    std::atomic<std::int32_t> change_request{0};
    // Ended by end_run (under its mutex, so a waiter never misses it).
    std::atomic<std::int32_t> run_state{RUN_START};
    // The run ends because the list (or the song count) came to its end, not by a request.
    std::atomic<bool> list_played_out{false};
    // The list came to its end by itself while the player goes on (no quit at the end): how
    // far the last song had played, in percent, for the exit code once its frame is closed.
    // -1 while a song is playing or none ended so.
    std::atomic<std::int32_t> list_end_percent{-1};
    // Set while start_song runs, so the scheduler thread runs no timers meanwhile.
    std::atomic<bool> song_start_in_progress{false};
    start_resume_point start_resume;
    // A stop that could not take the frames' locks: its mode plus one (0 = none), taken and
    // carried out again by the cycle's next pass.
    std::atomic<std::int32_t> stop_retry{0};
    std::atomic<int> crossfade_state{0};

    // The owner's, and the configuration's while it is read at start-up (before the threads).
    std::int32_t seek_frames = 50;
    // The list was named at start and no song of it has started yet: when nothing of it can
    // be opened, the run ends instead of waiting with nothing to play. The owner's.
    bool end_if_nothing_plays = false;

    // The mixer's main record: see mixer_main for its groups.
    mixer_main mixer;

    // The user's quit: written by the key handler before end_run, read by the exit handler
    // after the threads are joined (end_run's mutex orders the two).
    shutdown_choice quit_shutdown = shutdown_choice::none;

    play_frame& partner() { return *current_frame->partner; }
};

// The one main_state of the program and its crossfade record.
main_state& the_main_state();
crossfade_settings& the_crossfade();

// Wires main_state: the frames and their partners, the initial values. Used at start-up and
// by tests that build a player of their own.
void main_state_wire(main_state& ms, crossfade_settings& cf, output_info* output);
// Makes a frame the one the output plays (the frames swap roles at a song change).
void main_state_make_current(main_state& ms, play_frame& frame);
// The frames as the input layer sees them, and its start-up and end for them.
std::array<input_frame*, 3> input_frames(main_state& ms);
int input_init_all(main_state& ms);
void input_deinit_all(main_state& ms);
// Ends the run; whoever waits for the end in wait_for_run_end wakes at once.
void end_run(main_state& ms);
// The user's quit: 0 plain, 1 quit and cancel an automatic shutdown, 2 quit and power off.
// Ends the run; the exit handler runs once the playback loop has returned.
void exit_request(main_state& ms, int kind);
// Waits until the run has ended, at most max_ms; true when it has.
bool wait_for_run_end(main_state& ms, std::uint32_t max_ms);

}  // namespace korvane
