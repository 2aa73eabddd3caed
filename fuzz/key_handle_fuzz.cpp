// Any sequence of keys through the key handler and the poll, against a small player: two
// sides with a few songs, one of them playing. Each input byte pair is one key: a byte below
// 0xF0 picks a function's code from the key table (so most keys hit functions), otherwise the
// next two bytes are a raw code. Mouse clicks at any cell come in between. The shell and power
// off go to a fake; nothing runs outside the process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "config/key_table.h"
#include "config/settings.h"
#include "core/main_state.h"
#include "display/console.h"
#include "display/dialog.h"
#include "display/key_dispatch.h"
#include "fuzz_scratch.h"
#include "input/input.h"
#include "output/output.h"
#include "platform/system_actions.h"
#include "playlist/playlist.h"

using namespace korvane;

namespace {

class no_system final : public platform::SystemActions {
  public:
    int power_off() override { return 0; }
    int run_shell(std::string_view) override { return 0; }
};

struct player {
    crossfade_settings cf;
    output_info out;
    std::unique_ptr<main_state> ms = std::make_unique<main_state>();
    player() {
        main_state_wire(*ms, cf, &out);
        sides_create(*ms);
        for (auto& side : ms->sides)
            for (int i = 0; i < 5; ++i) {
                const std::int32_t n = side_append(*side);
                if (n < 0) continue;
                side_set_filename(
                    *side, n,
                    "/music/album" + std::to_string(i / 2) + "/song" + std::to_string(i) + ".flac");
                side->at(n)->filetype = FT_PLAYABLE_MIN;
            }
        ms->play_side = ms->sides[1].get();
        ms->editor_side = ms->play_side;
        ms->new_entry = {ms->play_side, 1};
        play_frame& f = *ms->current_frame;
        f.file_type = FFT_OPENED;
        f.all_frames = 4000;
        f.index_len = 4000;
        f.time_sec = 100;
        f.frame_num = 100;
    }
};

void check(main_state& ms) {
    for (auto& side : ms.sides) {
        if (side->count() > 0 && (side->cursor < 0 || side->cursor > side->last_index()))
            std::abort();
        if (side->selected_count < 0 || side->selected_count > side->count()) std::abort();
    }
    if (keyboard().search_text[0].size() > QUICK_SEARCH_MAX ||
        keyboard().search_text[1].size() > QUICK_SEARCH_MAX)
        std::abort();
    if (ms.jump_entry && !ms.jump_entry.side->at(ms.jump_entry.index)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Keys save lists and settings: into a home of the run's own, and a list saved under a
    // name of its own goes to the working directory, so that is the run's scratch folder too.
    static const bool moved = [] {
        std::error_code ec;
        std::filesystem::current_path(fuzz::scratch_dir(), ec);
        return !ec && ::setenv("KORVANE_HOME", fuzz::scratch_dir().c_str(), 1) == 0;
    }();
    if (!moved) std::abort();
    static no_system fake;
    platform::set_system_actions(&fake);
    player p;
    keyboard_reset();
    const auto table = key_table();
    for (std::size_t i = 0; i < size; ++i) {
        std::uint32_t key = 0;
        if (data[i] < 0xF0) {
            key = table[data[i] % table.size()].code;
        } else if (i + 2 < size) {
            key = static_cast<std::uint32_t>(data[i + 1]) << 8 | data[i + 2];
            if (data[i] & 1) key |= static_cast<std::uint32_t>(data[i + 2]) << 16;  // a character
            i += 2;
        }
        if (data[i] == 0xFE && i + 2 < size) {
            mouse_left_click(*p.ms, data[i + 1] - 10, data[i + 2] % 40, data[i + 1] & 1);
            i += 2;
            continue;
        }
        key_handle(key, *p.ms);
        if (i % 7 == 0) key_poll(*p.ms);
        key_shell_finish();
        check(*p.ms);
        p.ms->run_state = RUN_PLAYING;
    }
    dialog_close_all();
    while (key_pending()) key_get();
    keyboard_reset();
    return 0;
}
