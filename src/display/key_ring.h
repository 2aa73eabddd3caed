#pragma once
// The ring of pending keys: 62 slots, so at most 61 keys wait; one reader, producers in the
// same thread.
#include <array>
#include <cstdint>

namespace korvane {

class key_ring {
  public:
    static constexpr std::size_t SLOTS = 62;
    bool empty() const { return read_ == write_; }
    std::size_t size() const { return (write_ + SLOTS - read_) % SLOTS; }
    // False (and the key dropped) when 61 keys are pending.
    bool push(std::uint32_t value);
    // 0 when empty.
    std::uint32_t peek() const { return empty() ? 0 : slots_[read_]; }
    std::uint32_t pop();
    // When any pending key has the given code, all pending keys are discarded and true returned.
    bool take_if_pending(std::uint16_t code);
    void clear() { read_ = write_ = 0; }

  private:
    std::array<std::uint32_t, SLOTS> slots_{};
    std::size_t read_ = 0;
    std::size_t write_ = 0;
};

}  // namespace korvane
