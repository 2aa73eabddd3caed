/*
 * Holds the player's shared records, links them together and signals the end of a run.
 * main_state_wire joins the frames, the crossfade record and the output, then installs input hooks
 * that capture main_state by reference, so the record must outlive their use. A run ends through
 * end_run, which stores run_state under the mutex that wait_for_run_end holds while testing it.
 */
#include "core/main_state.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "config/settings.h"
#include "core/layer_hooks.h"
#include "core/seek.h"
#include "drive/drive.h"
#include "input/input.h"
#include "mixer/mixer.h"
#include "output/output.h"

namespace korvane {

play_frame::play_frame() = default;
play_frame::~play_frame() = default;


main_state& the_main_state() {
    // Built at the first call. The mixer is attached after this, once, when the record it belongs
    // to already exists.
    static main_state ms;
    // The program's mixer record counts for settings changed before any song was set up.
    static const bool attached = (mixer_attach_program(ms.mixer), true);
    (void)attached;
    return ms;
}

crossfade_settings& the_crossfade() {
    static crossfade_settings cf;
    return cf;
}

void main_state_wire(main_state& ms, crossfade_settings& cf, output_info* output) {
    for (int i = 0; i < 3; ++i) {
        play_frame& f = ms.frames[static_cast<std::size_t>(i)];
        f.id = i;
        f.reset_positions();
        f.owner = &ms;
        f.hooks = &ms.input_context;
        // A lock word of 0 counts as not set up, so wiring the same record again leaves an
        // initialised lock alone.
        if (f.lock.word.load() == 0) soft_lock_init(&f.lock);
    }
    ms.frames[0].partner = &ms.frames[1];
    ms.frames[1].partner = &ms.frames[0];
    // The info frame is its own partner: code that handles two frames compares the addresses
    // first.
    ms.frames[2].partner = &ms.frames[2];
    for (play_frame& f : ms.frames) f.ring_partner = f.partner;
    main_state_make_current(ms, ms.frames[0]);
    ms.info_frame = &ms.frames[2];
    ms.output = output;
    ms.crossfade = &cf;
    // The reset also clears run-time values such as fade_out_start and retry_wait, which the
    // settings copied next do not cover.
    cf = crossfade_settings{};
    crossfade_take_settings(cf);
    // The mixer starts from this record's view of the crossfade.
    crossfader_publish(ms.mixer,
                       crossfade_view_of(cf, ms.crossfade_state.load(std::memory_order_acquire)));
    crossfade_publish_config(ms);
    ms.step_direction = 1;
    ms.run_state.store(RUN_START, std::memory_order_release);
    drv_allow_waits();
    ms.song_loaded = 1;
    ms.decoder_status.store(-2, std::memory_order_release);
    ms.seek_frames = get(cfg::SeekFrames);
    if (!ms.playing_entry) ms.playing_entry = std::make_unique<playlist_entry>();
    // The output is looked up at each call, so a null one gives 0 channels.
    ms.input_context.card_channels = [&ms]() -> std::uint32_t {
        return ms.output ? ms.output->channels_card : 0;
    };
    ms.input_context.output_unpaced = [&ms] {
        return ms.output && ms.output->driver && !ms.output->driver->get_position;
    };
    ms.input_context.restart_stream = [&ms] {
        ms.change_request.store(CR_RESTART_STREAM, std::memory_order_release);
    };
    ms.input_context.playing_entry = [&ms] { return ms.playing_entry.get(); };
}

void main_state_make_current(main_state& ms, play_frame& frame) {
    // Flags change one at a time: going from frame 1 to frame 0, both are briefly set.
    for (play_frame& f : ms.frames) f.playing.store(&f == &frame, std::memory_order_release);
    ms.current_frame = &frame;
}

std::array<input_frame*, 3> input_frames(main_state& ms) {
    return {&ms.frames[0], &ms.frames[1], &ms.frames[2]};
}

int input_init_all(main_state& ms) {
    const auto frames = input_frames(ms);
    // The array argument selects the input layer's overload, so this does not call itself.
    return input_init_all(frames);
}

void input_deinit_all(main_state& ms) {
    const auto frames = input_frames(ms);
    input_deinit_all(frames);
}

namespace {
std::mutex g_run_mutex;
std::condition_variable g_run_end;
}  // namespace

void end_run(main_state& ms) {
    {
        // Under the lock, so a waiter between its check and its wait cannot miss the end.
        std::lock_guard lock(g_run_mutex);
        ms.run_state.store(RUN_END, std::memory_order_release);
    }
    // A thread waiting for a pipe or device must see the end too, not only the main thread.
    drv_cancel_waits();
    g_run_end.notify_all();
}

void exit_request(main_state& ms, int kind) {
    // Stored before end_run, whose mutex publishes it; kind 0 keeps the earlier choice.
    if (kind == 1)
        ms.quit_shutdown = shutdown_choice::cancel;
    else if (kind == 2)
        ms.quit_shutdown = shutdown_choice::power_off;
    end_run(ms);
}

bool wait_for_run_end(main_state& ms, std::uint32_t max_ms) {
    std::unique_lock lock(g_run_mutex);
    // The condition is tested before sleeping, so an ended run returns true at once, even with
    // max_ms 0.
    return g_run_end.wait_for(lock, std::chrono::milliseconds(max_ms), [&ms] {
        return ms.run_state.load(std::memory_order_acquire) == RUN_END;
    });
}

}  // namespace korvane
