#pragma once
// The keyboard codes of the console: scan code * 256 + character, looked up from the modifier
// state, a virtual key and the key's character.
#include <cstdint>
#include <span>

#include "config/key_table.h"  // KEY_NONE

namespace korvane {

inline constexpr std::uint16_t KEY_ESC = 0x011B;

// Control key state bits.
enum key_state_bits : std::uint32_t {
    KS_RIGHT_ALT = 0x1,
    KS_LEFT_ALT = 0x2,
    KS_RIGHT_CTRL = 0x4,
    KS_LEFT_CTRL = 0x8,
    KS_SHIFT = 0x10,
    KS_NUMLOCK = 0x20,
    KS_CAPSLOCK = 0x80,
};
inline constexpr std::uint32_t KS_ALT = KS_RIGHT_ALT | KS_LEFT_ALT;
inline constexpr std::uint32_t KS_CTRL = KS_RIGHT_CTRL | KS_LEFT_CTRL;

// Virtual keys used by the table beyond letters and digits.
enum virtual_key : std::uint16_t {
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_INSERT = 0x2D,
    VK_DELETE = 0x2E,
    VK_NUMPAD0 = 0x60,
    VK_MULTIPLY = 0x6A,
    VK_ADD = 0x6B,
    VK_SUBTRACT = 0x6D,
    VK_DECIMAL = 0x6E,
    VK_DIVIDE = 0x6F,
    VK_F1 = 0x70,
    VK_OEM_1 = 0xBA,
    VK_OEM_PLUS = 0xBB,
    VK_OEM_COMMA = 0xBC,
    VK_OEM_MINUS = 0xBD,
    VK_OEM_PERIOD = 0xBE,
    VK_OEM_2 = 0xBF,
    VK_OEM_3 = 0xC0,
    VK_OEM_4 = 0xDB,
    VK_OEM_5 = 0xDC,
    VK_OEM_6 = 0xDD,
    VK_OEM_7 = 0xDE,
    VK_OEM_102 = 0xE2,
    // The keypad's Enter: the same virtual key as the main Enter, told apart by the
    // enhanced-key flag, which here is folded into the key number.
    VK_GREY_RETURN = 0x10D,
};

struct key_row {
    std::uint8_t mask;
    std::uint16_t vk;
    std::uint16_t code;
};

std::span<const key_row> console_key_rows();

// The code for a key, or KEY_NONE. `state` is a set of key_state_bits; `vk` 0 matches rows on
// the character instead.
std::uint16_t key_lookup(std::uint32_t state, std::uint16_t vk, std::uint16_t ch);

}  // namespace korvane
