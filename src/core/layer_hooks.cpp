#include "core/layer_hooks.h"

#include <optional>

#include "buffer/buffer_flags.h"
#include "config/settings.h"
#include "core/main_state.h"
#include "core/play_cycle.h"
#include "input/input.h"

namespace korvane {

namespace {

// The next song the playlist chose replaces the one a preload was made for. The fading
// song's frame of a crossfade is left alone: it plays what it holds.
void preload_stale(main_state& ms) {
    constexpr std::uint32_t preload_bits = BF_PRELOADED | BF_PRELOAD_TRIED;
    play_frame* current = ms.current_frame;
    if (!current) return;
    current->buffer_flags.fetch_and(~preload_bits, std::memory_order_acq_rel);
    if (current->partner && current->partner != current &&
        ms.crossfade_state.load(std::memory_order_relaxed) == 0)
        current->partner->buffer_flags.fetch_and(~preload_bits, std::memory_order_acq_rel);
}

std::optional<loaded_file_facts> info_file(const main_state& ms) {
    if (!ms.info_frame || !ms.info_frame->infile) return std::nullopt;
    const input_info& in = *ms.info_frame->infile;
    loaded_file_facts facts;
    facts.bitrate_kbps = in.decoder.bitrate;  // the inputs give kbit/s
    facts.bits = in.decoder.bits;
    facts.file_size = in.file_size;
    facts.has_length = in.length_ms > 0;
    return facts;
}

}  // namespace

main_state::main_state() {
    // The record is neither copied nor moved (its atomics and mutex forbid it): the hooks may
    // keep its address.
    core.song_open = [this] { return current_frame && current_frame->is_real_file(); };
    core.next_chosen = [this] { preload_stale(*this); };
    core.list_ended = [this] { seek_step.store(0, std::memory_order_relaxed); };
    core.start_playing = [this] { korvane::start_playing(*this); };
    core.info_file = [this] { return info_file(*this); };
    core.is_playable = [](std::string_view filename) { return input_is_playable(filename); };
}

void crossfade_take_settings(crossfade_settings& cf) {
    cf.use_crossfade = get(cfg::UseCrossfade);
    cf.out_length = get(cfg::CFoutlength);
    cf.in_length = get(cfg::CFinlength);
    cf.point = get(cfg::CFpoint);
    cf.type = get(cfg::CFtype);
    cf.limit = get(cfg::CFlimit);
}

config_core config_core_of(main_state& ms) {
    config_core c;
    if (playlist_side* first = ms.sides.empty() ? nullptr : ms.sides.front().get()) {
        c.first_side = [first](first_side_change change) {
            switch (change) {
                case first_side_change::plain_list:
                    first->mode = 0;
                    break;
                case first_side_change::browser:
                    first->mode = SM_DIRECTORY;
                    break;
                case first_side_change::no_browser:
                    first->mode &= ~static_cast<std::uint32_t>(SM_DIRECTORY);
                    break;
            }
        };
    }
    c.seek_frames = &ms.seek_frames;
    if (crossfade_settings* cf = ms.crossfade)
        c.take_crossfade = [cf] { crossfade_take_settings(*cf); };
    c.end_run = [&ms] { end_run(ms); };
    return c;
}

}  // namespace korvane
