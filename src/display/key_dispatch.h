#pragma once
// The keyboard dispatcher: takes the keys from the key ring and acts on them. For now it knows
// only the exit keys.
#include <cstdint>

namespace korvane {

struct main_state;

// Acts on one key code; true when it was consumed.
bool keyboard_dispatch(main_state& ms, std::uint16_t code);
// Timer function: drains the pending keys (data: the main_state).
void keyboard_poll(void* data);
void keyboard_register(main_state& ms);

}  // namespace korvane
