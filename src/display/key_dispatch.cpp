#include "display/key_dispatch.h"

#include "config/key_table.h"
#include "core/lifecycle.h"
#include "core/main_state.h"
#include "core/timer.h"
#include "display/console.h"

namespace korvane {

namespace {
// Keys handled per poll: a flood of input cannot hold the timer pass.
constexpr int kMaxKeysPerPoll = 16;
}  // namespace

bool keyboard_dispatch(main_state& ms, std::uint16_t code) {
    if (code == KEY_NONE) return false;
    if (code == key_code_of("KeyExit1") || code == key_code_of("KeyExit2")) {
        exit_request(ms, 0);
        return true;
    }
    return false;
}

void keyboard_poll(void* data) {
    auto& ms = *static_cast<main_state*>(data);
    // Once the input has ended no key comes any more: that is not a quit.
    for (int i = 0; i < kMaxKeysPerPoll && key_pending(); ++i)
        keyboard_dispatch(ms, static_cast<std::uint16_t>(key_get() & 0xFFFF));
}

void keyboard_register(main_state& ms) {
    timer_add(keyboard_poll, &ms, TIMER_PERIODIC, 1);
}

}  // namespace korvane
