/*
 * Keeps pending keys in first-in, first-out order: push fills the slot at write_, pop frees the
 * one at read_, and one slot stays unused so that equal indexes mean empty.
 */
#include "display/key_ring.h"

namespace korvane {

bool key_ring::push(std::uint32_t value) {
    const std::size_t next = (write_ + 1) % SLOTS;
    if (next == read_) return false;
    slots_[write_] = value;
    write_ = next;
    return true;
}

std::uint32_t key_ring::pop() {
    if (empty()) return 0;
    const std::uint32_t v = slots_[read_];
    read_ = (read_ + 1) % SLOTS;
    return v;
}

bool key_ring::take_if_pending(std::uint16_t code) {
    for (std::size_t i = read_; i != write_; i = (i + 1) % SLOTS) {
        if ((slots_[i] & 0xFFFF) == code) {
            clear();
            return true;
        }
    }
    return false;
}

}  // namespace korvane
