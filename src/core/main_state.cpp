#include "core/main_state.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "config/settings.h"
#include "drive/drive.h"
#include "input/input.h"
#include "mixer/mixer.h"
#include "sched/timer.h"

namespace korvane {

play_frame::play_frame() = default;
play_frame::~play_frame() = default;

void play_frame::reset_positions() {
    frame_num.store(0, std::memory_order_release);
    all_frames.store(1, std::memory_order_release);
    time_sec = 0;
    frames_played.store(0, std::memory_order_release);
    index_start = index_end = 0;
    index_len = 1;
    index_start_offset = index_end_offset = 0;
    block_skip.store(0, std::memory_order_release);
    file_type.store(0, std::memory_order_release);
    file_size = file_pos = 0;
    buffer_flags.store(0, std::memory_order_release);
    get_pos = put_pos = back_bytes = ahead_bytes = 0;
    pending_seek = -1;
    file_handle = nullptr;
    parser = nullptr;
}

main_state& the_main_state() {
    static main_state ms;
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
        if (f.lock.word.load() == 0) soft_lock_init(&f.lock);
    }
    ms.frames[0].partner = &ms.frames[1];
    ms.frames[1].partner = &ms.frames[0];
    ms.frames[2].partner = &ms.frames[2];
    ms.current_frame = &ms.frames[0];
    ms.info_frame = &ms.frames[2];
    ms.output = output;
    ms.crossfade = &cf;
    cf = crossfade_settings{};
    cf.use_crossfade = get(cfg::UseCrossfade);
    cf.out_length = get(cfg::CFoutlength);
    cf.in_length = get(cfg::CFinlength);
    cf.point = get(cfg::CFpoint);
    cf.type = get(cfg::CFtype);
    cf.limit = get(cfg::CFlimit);
    ms.step_direction = 1;
    ms.run_state.store(RUN_START, std::memory_order_release);
    drv_allow_waits();
    ms.song_loaded = 1;
    ms.decoder_status.store(-2, std::memory_order_release);
    ms.seek_frames = get(cfg::SeekFrames);
    if (!ms.playing_entry) ms.playing_entry = std::make_unique<playlist_entry>();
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
    // The threads that sleep until there is work end their run now.
    timers_wake();
}

bool wait_for_run_end(main_state& ms, std::uint32_t max_ms) {
    std::unique_lock lock(g_run_mutex);
    return g_run_end.wait_for(lock, std::chrono::milliseconds(max_ms), [&ms] {
        return ms.run_state.load(std::memory_order_acquire) == RUN_END;
    });
}

}  // namespace korvane
