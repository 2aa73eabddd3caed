#include "app/lifecycle.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>

#include "config/config.h"
#include "config/key_table.h"
#include "config/settings.h"
#include "sched/exit_table.h"
#include "core/layer_hooks.h"
#include "core/main_state.h"
#include "sched/messages.h"
#include "core/play_cycle.h"
#include "buffer/readahead.h"
#include "core/seek.h"
#include "sched/timer.h"
#include "display/console.h"
#include "display/console_keys.h"
#include "display/display.h"
#include "display/browse_windows.h"
#include "display/key_dispatch.h"
#include "playlist/browse.h"
#include "playlist/editor.h"
#include "drive/drive.h"
#include "drive/file_events.h"
#include "input/entry_info.h"
#include "input/input.h"
#include "input/plugin_parsers.h"
#include "mixer/mixer.h"
#include "output/output.h"
#include "output/plugin_outputs.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/system_actions.h"
#include "platform/terminal.h"
#include "platform/thread.h"
#include "playlist/list_formats/list_formats.h"
#include "plugin/plugin.h"
#include "control/ports.h"

namespace korvane {

namespace {

// The main thread only waits for the end while threads play; the end wakes it. While a card
// plays every wake-up costs (the process is meant to sleep between the card's refills), so it
// looks by itself only once a second, for an end set without the wake-up.
constexpr std::uint32_t kMainWaitMs = 1000;
// The longest rest of the output timer thread beside an output that never blocks: the
// playback cycle wakes it long before.
constexpr std::uint32_t kNeverBlocksRestMs = 20;
constexpr std::array<int, 4> kQuitSignals = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};
// How long the exit handler waits for the threads to be joined before it gives up on them.
constexpr std::chrono::milliseconds kJoinLimit{2000};

output_info g_output;
platform::SignalWatcher g_signals;
std::atomic<bool> g_exiting{false};
std::string g_start_dir;


int code_for_signal(int signo) {
    switch (signo) {
        case SIGABRT:
            return EXIT_ABNORMAL;
        case SIGILL:
            return EXIT_ILLEGAL;
        case SIGFPE:
            return EXIT_FLOATING_POINT;
        case SIGSEGV:
        case SIGBUS:
            return EXIT_ACCESS;
        case SIGTERM:
            return EXIT_TERMINATE;
        case SIGQUIT:
            return EXIT_CTRL_BREAK;
        default:
            return EXIT_NORMAL;
    }
}

// The exit table's lines go to standard error whatever the display mode, so that a run with
// the display off (-f0) still says why it ended. The console lines the display modes print go
// to standard output as well, unless both lead to the same file and the user would read them
// twice. Async-signal-safe: only fstat(2), write(2) and a fixed buffer.
void write_exit_line(const char* data, std::size_t len, bool console_too) {
    platform::write_all_raw(STDERR_FILENO, data, len);
    platform::write_all_raw(STDERR_FILENO, "\n", 1);
    if (console_too && !platform::same_open_file(STDOUT_FILENO, STDERR_FILENO)) {
        platform::write_all_raw(STDOUT_FILENO, data, len);
        platform::write_all_raw(STDOUT_FILENO, "\n", 1);
    }
}

void print_exit_lines_raw(int code, bool console_too) {
    const exit_row* row = exit_table_row(code);
    if (!row) return;
    const std::string_view name = exit_playing_name();
    if (row->name_first && !name.empty()) write_exit_line(name.data(), name.size(), console_too);
    if (!row->message.empty())
        write_exit_line(row->message.data(), row->message.size(), console_too);
}

int on_crash(int signo) {
    // The user's terminal first, so the lines below land on their own screen.
    platform::terminal_restore_raw();
    const int code = code_for_signal(signo);
    print_exit_lines_raw(code, true);
    return code;
}

// A drive waiting for a pipe listens to the keyboard for the exit keys; the key poll then
// acts on the key as usual.
drv_watch_answer exit_key_watch() {
    const std::array<std::uint16_t, 3> keys = {key_code_of("KeyExit1"), key_code_of("KeyExit2"),
                                               key_code_of("KeyExit3")};
    switch (key_pending_among(keys)) {
        case 1:
            return drv_watch_answer::exit_key;
        case 2:
            return drv_watch_answer::undecided;
        default:
            return drv_watch_answer::nothing;
    }
}

// The exit handler's last resort while it joins the threads: one that does not come back
// (stuck in a call that never returns) must not keep the process, nor the user's terminal in
// raw mode. Without the join done in time the terminal is restored and the process ends
// with its code.
class join_watchdog {
  public:
    join_watchdog(int code, bool print_message, bool console_too) {
        thread_.start([this, code, print_message, console_too](const std::atomic<bool>&) {
            std::unique_lock lock(mutex_);
            if (done_cv_.wait_for(lock, kJoinLimit, [this] { return done_; })) return;
            platform::terminal_restore_raw();
            if (print_message) print_exit_lines_raw(code, console_too);
            std::_Exit(code);
        });
    }
    ~join_watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }
    join_watchdog(const join_watchdog&) = delete;
    join_watchdog& operator=(const join_watchdog&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    platform::Thread thread_;
};

void on_quit_signal(int signo) {
    main_state& ms = the_main_state();
    if (signo == SIGINT || signo == SIGHUP) {
        // A normal quit: the play loop ends and main runs the exit handler with 0.
        end_run(ms);
        return;
    }
    exit_program(code_for_signal(signo));
}

void cycle_thread_fn(void* data) {
    auto& ms = *static_cast<main_state*>(data);
    if (runtime_flags.load(std::memory_order_acquire) & RT_TIMER_DECODES)
        main_cycle(ms);
    else
        cycle_rest(WAIT_UNTIL_WOKEN);  // the start (or a hold-off's end) wakes it
}

void cycle_thread_always(void* data) {
    main_cycle(*static_cast<main_state*>(data));
}

void scheduler_thread_fn(void* data) {
    auto& ms = *static_cast<main_state*>(data);
    if ((runtime_flags.load(std::memory_order_acquire) & RT_TIMER_DECODES) &&
        !ms.song_start_in_progress.load(std::memory_order_acquire))
        timer_run_due();
}

// On the scheduler thread these run beside the cycle: they wait for its pass to end.
void seek_entry(void* data) {
    auto& ms = *static_cast<main_state*>(data);
    std::unique_lock lock(ms.song_mutex, std::try_to_lock);
    if (lock.owns_lock()) seek_handler(ms);
}
void song_change_entry(void* data) {
    auto& ms = *static_cast<main_state*>(data);
    std::unique_lock lock(ms.song_mutex, std::try_to_lock);
    if (lock.owns_lock() && ms.run_state.load(std::memory_order_acquire) == RUN_PLAYING) {
        song_change_control(ms);
        // A song to start is the cycle's: it may be sleeping.
        if (ms.run_state.load(std::memory_order_acquire) != RUN_PLAYING) cycle_wake();
    }
}

void fill_list_side(main_state& ms) {
    // Files, directories, masks and playlists named on the command line fill the second side.
    if (sides_fill_from_start_args(ms) == EXIT_NO_MEMORY) exit_program(EXIT_NO_MEMORY);
    // The command line's filter text keeps only the songs that contain it.
    if (!cfg::EditFileMask.empty()) {
        std::lock_guard lk(ms.song_mutex);
        edit_filter_list(ms, cfg::EditFileMask);
    }
}

// The song to start with: the one the start-song option names (counted from 1 at the first
// song), else the side's cursor. A number beyond the list is not a song: the cursor stays.
std::int32_t start_entry_index(const playlist_side& side) {
    const std::int64_t n = get(cfg::StartSong);
    if (n > 0 && n <= side.song_count()) return side.first_song + static_cast<std::int32_t>(n - 1);
    return side.cursor;
}

// A browser showing a directory shows what lies there; only what the start named (or the
// saved tabs gave) counts as something to play.
bool has_playable(const main_state& ms) {
    for (const auto& side : ms.sides)
        if (!(side->mode & SM_DIRECTORY) || side->current_path.empty())
            for (const playlist_entry& e : side->entries)
                if ((e.filetype == 0 || e.filetype >= FT_PLAYABLE_MIN) &&
                    input_is_playable(e.filename))
                    return true;
    return false;
}

}  // namespace


void player_exit(int code) {
    if (g_exiting.exchange(true, std::memory_order_acq_rel)) {
        // Someone else is already ending the process; wait for it.
        for (;;) pause();
    }
    main_state& ms = the_main_state();
    // Stop the sound and take decoding off the output timer thread
    raise_event(EV_EXITING);
    // At the end of the list the last song's tail is still on its way to the device: it is
    // not held here, and the close plays it out. Any other end silences the sound at once.
    if (ms.output && !ms.list_played_out.load(std::memory_order_acquire)) output_stop(*ms.output);
    timer_thread_release();
    end_run(ms);
    // Back to the directory the program started in
    if (!g_start_dir.empty()) {
        std::error_code ec;
        std::filesystem::current_path(g_start_dir, ec);
    }
    // The exit code, from how far the playing song got
    const play_frame* f = ms.current_frame;
    const std::int32_t list_end = ms.list_end_percent.load(std::memory_order_acquire);
    int final_code = f ? exit_code_for(code, f->frame_num.load(std::memory_order_acquire),
                                       f->all_frames.load(std::memory_order_acquire))
                       : code;
    // After the list ended by itself the last song's frame is closed: the exit code tells how
    // far that song was heard.
    if (code == EXIT_NORMAL && list_end >= 0)
        final_code = exit_code_for(code, static_cast<std::uint32_t>(list_end), 100);
    // Threads end before anything they use is freed.
    {
        join_watchdog watchdog(final_code, final_code < EXIT_PERCENT_BASE,
                               get(cfg::Displaymode) != 0);
        timer_shutdown();
    }
    // Devices and the screen close
    if (ms.output) output_close_all(*ms.output, ms.list_played_out.load(std::memory_order_acquire));
    mixer_deinit();
    display_close();
    console_close();
    // The configuration is written back for normal ends; the sections close on every path
    if (final_code == EXIT_NORMAL || final_code >= EXIT_PERCENT_BASE) {
        // The exit lists are files of the home like the configuration: instances sharing the
        // home take turns with them too. (The configuration's save below takes the lock
        // itself; it does not nest.)
        const home_save_lock lock;
        list_save_exit(ms);
    }
    config_exit(final_code);
    // The exit message follows what the program printed so far
    std::fflush(stdout);
    if (final_code < EXIT_PERCENT_BASE)
        print_exit_lines_raw(final_code, get(cfg::Displaymode) != 0);
    if (ms.current_frame) {
        input_deinit_all(ms);
        for (auto& fr : ms.frames)
            if (fr.file_ops && fr.file_ops->close) fr.file_ops->close(&fr);
        for (auto& fr : ms.frames) {
            fr.buffer.clear();
            fr.buffer.shrink_to_fit();
        }
    }
    // A mount still connecting in the background ends before its drive goes.
    mount_shutdown();
    drv_close_all();
    // Nothing calls into a plug-in any more
    plugin_unload_all();
    std::fflush(stdout);
    // Power off, unless the quit chose not to
    const bool power_off = ms.quit_shutdown != shutdown_choice::cancel &&
                           (has_bits(cfg::ProgramCntrl, PCN_SHUTDOWN_AT_END) ||
                            ms.quit_shutdown == shutdown_choice::power_off);
    if (power_off) platform::system_actions().power_off();
    std::_Exit(final_code);
}

int player_prepare(main_state& ms, output_info& out) {
    // An output is active when any of the low four bits of Outmode is set.
    const bool output_active = has_bits(cfg::Outmode, OM_OUTPUTS);
    // Drives and the read-ahead's hooks
    drv_handlers_init();
    drv_set_event_receiver(drive_event_receiver);
    drv_set_file_event_receiver(stream_event_receiver);
    readahead_hooks ra;
    ra.output_playing = [] { return has_bits(cfg::PlayControl, PC_PLAYING); };
    ra.stop_output = [&out] { output_stop(out); };
    // A stream that has refilled plays on at once: the start request of a song start is
    // looked at only when a song starts.
    ra.start_output = [&out] { output_play(out); };
    // ESC stops loading a whole file (the song then plays through the ring). With a scheduler
    // thread the terminal is that thread's to read, so the load does not look at it.
    ra.abort_requested = [] {
        if (runtime_flags.load(std::memory_order_acquire) & RT_SCHED_THREAD) return false;
        return key_take_if_pending(KEY_ESC) != 0;
    };
    readahead_set_hooks(std::move(ra));
    // Choose the output driver
    if (output_active) {
        // Outputs of plug-in modules can be named like the built-in ones
        output_register_plugins();
        if (const int r = output_select(out); r != 0) return r;
    }
    // Keyboard, mouse, joystick and serial ports of the configuration's sections
    ini_init_sections();
    // Buffers and decoders
    const bool buffering = (get(cfg::Prebuffertype) & PBT_TYPE_MASK) != 0;
    for (play_frame& f : ms.frames) f.file_ops = &buffered_ops();
    if (buffering && !buffer_alloc(*ms.info_frame, 4)) return EXIT_NO_MEMORY;
    put(cfg::Bufferblocks, std::min(get(cfg::Bufferblocks), 65535));
    // Parsers of plug-in modules come before the built-in ones
    input_register_plugin_parsers();
    input_init_all(ms);
    if (output_active) mixer_apply_settings();
    // The list side is filled when still empty; without a playable song the run ends
    if (ms.list_side && ms.list_side->count() == 0) fill_list_side(ms);
    if (!has_playable(ms)) return EXIT_NO_FILES;
    // Entry information, in the information frame, as Preloadinfo asks
    entry_info_bind(ms, *ms.info_frame);
    entry_info().esc_pressed = [] { return key_take_if_pending(KEY_ESC) != 0; };
    side_preload_all(ms);
    // Batch work ends the run
    if (has_bits(cfg::InfoListMode, ILM_EXTENDED)) {
        if (const int r = list_write_report(ms); r != 0) return r;
    }
    // Without an output the run ends after the batch work
    if (!output_active) return EXIT_DONE;
    // Read-ahead buffers for both play frames
    if (buffering) {
        show_message(MSG_LINE_1, "Prebuffer memory allocation (a few seconds)");
        const int blocks = std::max(get(cfg::Bufferblocks), 4);
        if (!buffer_alloc(ms.frames[0], blocks) || !buffer_alloc(ms.frames[1], blocks))
            return EXIT_NO_MEMORY;
        clear_message(MSG_LINE_1);
    }
    scheduler_hooks hooks;
    hooks.main_state = &ms;
    // The binding to one processor keeps a card's timing on one clock. An output without a
    // play position has no timing to keep, and there the binding only makes the playback
    // cycle (the read-ahead) and the decoding thread take turns on one processor.
    if (out.driver && !out.driver->get_position) hooks.bind_processor0 = false;
    hooks.cycle_may_sleep = [&ms] { return cycle_may_sleep(ms); };
    hooks.run_state = &ms.run_state;
    // The output timer thread runs passes back to back while the card has room and the
    // decoder delivers (its decoding entry marks the card full when it is).
    hooks.timer_pass_allowed = [&ms, &out] {
        return out.running() && !out.has_status(OS_FULL) &&
               ms.decoder_status.load(std::memory_order_acquire) == 0;
    };
    // While a card plays, the thread wakes twice per card buffer's length (5 to 100 ms): the
    // device behind the buffer holds a quarter second more and takes its sound a period at a
    // time, so the buffer is full again before the next period is taken, and every wake-up
    // costs the whole process (decoding, the device, a sound server's client). An output
    // without a play position only waits here for the read-ahead to refill.
    hooks.timer_idle_ms = [&out]() -> std::uint32_t {
        // A stopped output has nothing to poll or feed: its start wakes the thread.
        if (!out.running()) return WAIT_UNTIL_WOKEN;
        // Such an output never blocks: a rest is only a wait for the cycle's refill (or its
        // lock), and the cycle ends it when its pass is done; this only bounds a wake-up
        // that does not come.
        if (!out.driver || !out.driver->get_position) return kNeverBlocksRestMs;
        const std::uint32_t half_ms = out.half_ring_ms.load(std::memory_order_relaxed);
        if (half_ms == 0) return 5;
        return std::clamp<std::uint32_t>(half_ms, 5, 100);
    };
    // The key poll's terminal: the thread that runs the timers sleeps on it, so keys wake it.
    hooks.key_fd = [] {
        const console_state& c = the_console();
        if (!c.tty || c.input_gone || key_shell_running()) return -1;
        return c.in_fd;
    };
    hooks.requests_pending = [&ms] { return cycle_has_requests(ms); };
    scheduler_set_hooks(std::move(hooks));
    ms.new_entry = {ms.play_side, start_entry_index(*ms.play_side)};
    // Files named on the command line are played at once, as a user starting a console player
    // with them expects; without any, the player waits with the first song loaded.
    if (!config_start_args().empty()) {
        set_bits(cfg::PlayControl, PC_START_OUTPUT);
        ms.end_if_nothing_plays = true;
    }
    ms.change_request.store(CR_NONE);
    output_register_work(out);
    timer_reset_all(output_needs_timer_thread(out));
    timer_add(seek_entry, &ms, TIMER_PERIODIC, 0);
    display_register_timers(ms);
    // The table was made afresh: a background range of the start-up goes on.
    background_loader_resume();
    if (the_console().tty) {
        keyboard_register(ms);
        drv_set_wait_watch(the_console().in_fd, exit_key_watch);
    }
    if (has_bits(cfg::Intsoundcfg, ISC_THREADS))
        timer_add(song_change_entry, &ms, TIMER_PERIODIC, 0);
    // Runtime bit 0 stays clear until the threads run.
    runtime_flags.store(static_cast<std::uint32_t>(get(cfg::Intsoundcfg)) & RT_SCHED_THREAD,
                        std::memory_order_release);
    ms.run_state.store(RUN_START, std::memory_order_release);
    return 0;
}

void player_loop(main_state& ms) {
    // The playback cycle runs on its own thread (with the scheduler thread, or always when the
    // output timer thread decodes), else on this one
    if (has_bits(cfg::Intsoundcfg, ISC_THREADS)) {
        worker_threads_start(&ms, nullptr, cycle_thread_fn, scheduler_thread_fn);
        runtime_flags.fetch_or(static_cast<std::uint32_t>(get(cfg::Intsoundcfg)) & RT_TIMER_DECODES,
                               std::memory_order_acq_rel);
        cycle_wake();
        while (!wait_for_run_end(ms, kMainWaitMs)) continue;
    } else if (has_bits(cfg::Intsoundcfg, ISC_TIMER_DECODES)) {
        worker_threads_start(&ms, nullptr, cycle_thread_always, nullptr);
        runtime_flags.fetch_or(RT_TIMER_DECODES, std::memory_order_acq_rel);
        while (!wait_for_run_end(ms, kMainWaitMs)) continue;
    } else {
        while (ms.run_state.load(std::memory_order_acquire) != RUN_END) main_cycle(ms);
    }
}

int player_wire(main_state& ms, crossfade_settings& cf, output_info& out) {
    set_exit_handler(player_exit);
    main_state_wire(ms, cf, &out);
    output_wire(ms, out);
    output_defaults(out);
    if (sides_create(ms) != 0) return EXIT_NO_MEMORY;
    return 0;
}

int korvane_main(int argc, char** argv) {
    set_exit_handler(player_exit);
    // Signals reach one orderly path; crashes only report and end
    console_open(STDIN_FILENO, STDOUT_FILENO);
    platform::block_signals(kQuitSignals);
    platform::install_crash_handler(on_crash);
    g_signals.start(kQuitSignals, on_quit_signal);
    // The main state, the output and the sides
    main_state& ms = the_main_state();
    if (player_wire(ms, the_crossfade(), g_output) != 0) exit_program(EXIT_NO_MEMORY);
    // The start directory, then the configuration
    std::error_code ec;
    g_start_dir = std::filesystem::current_path(ec).string();
    config_hooks hooks;
    hooks.mixer_apply = mixer_apply_settings;
    hooks.mixer_fetch = mixer_fetch_settings;
    // The timed start (xts) waits paused; its time starts playing as the play key does.
    hooks.start_playing = [&ms] { start_playing(ms); };
    hooks.list_modules = [] { plugin_list(nullptr); };
    hooks.push_key = key_push_code;
    ports_set_hooks(hooks);
    config_set_hooks(std::move(hooks));
    if (const int rc = config_apply(config_core_of(ms), argc, argv); rc != CONFIG_CONTINUE)
        exit_program(rc);
    // The sides were made before the configuration was read: they take its storage now.
    sides_apply_storage(ms);
    // A list on standard input leaves the keys to the terminal behind it.
    if (has_bits(cfg::StartFlags, SF_TAG_LIST) && !the_console().tty) {
        const int keys = platform::terminal_open_keyboard_in_place_of_stdin();
        if (keys >= 0) console_open(keys, STDOUT_FILENO);
    }
    fill_list_side(ms);
    browse_windows_install(ms);
    browse_start(ms);
    display_init(ms);
    if (const int r = player_prepare(ms, g_output); r != 0) exit_program(r);
    player_loop(ms);
    exit_program(EXIT_NORMAL);
}

}  // namespace korvane
