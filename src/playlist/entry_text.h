#pragma once
// The texts of a playlist entry (its file name and tag texts).
//
// A list can hold a million entries with eight texts each, most of them empty, so a text is
// one pointer: null when empty, else a block of its length (32 bits), its bytes and a
// terminator. Reading goes through std::string_view; a text is replaced whole by assignment.
#include <compare>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace korvane {

class entry_text {
  public:
    entry_text() noexcept = default;
    explicit entry_text(std::string_view text) { assign(text); }
    entry_text(const entry_text& other) { assign(other.view()); }
    entry_text(entry_text&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    ~entry_text() { release(); }

    entry_text& operator=(const entry_text& other) {
        assign(other.view());
        return *this;
    }
    entry_text& operator=(entry_text&& other) noexcept {
        if (this != &other) {
            release();
            block_ = std::exchange(other.block_, nullptr);
        }
        return *this;
    }
    // The text may lie inside this one's own block (a part of itself).
    entry_text& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    entry_text& operator=(const std::string& text) { return *this = std::string_view(text); }
    entry_text& operator=(const char* text) {
        return *this = (text ? std::string_view(text) : std::string_view());
    }

    operator std::string_view() const noexcept { return view(); }
    std::string_view view() const noexcept { return {data(), size()}; }
    std::string str() const { return std::string(view()); }

    bool empty() const noexcept { return block_ == nullptr; }
    std::size_t size() const noexcept {
        if (!block_) return 0;
        std::uint32_t n = 0;
        std::memcpy(&n, block_, sizeof n);
        return n;
    }
    const char* data() const noexcept { return block_ ? block_ + HEADER : ""; }
    const char* c_str() const noexcept { return data(); }
    void clear() noexcept { release(); }

    friend bool operator==(const entry_text& a, const entry_text& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const entry_text& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend std::strong_ordering operator<=>(const entry_text& a, const entry_text& b) noexcept {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const entry_text& a, std::string_view b) noexcept {
        return a.view() <=> b;
    }

  private:
    static constexpr std::size_t HEADER = sizeof(std::uint32_t);

    void assign(std::string_view text);
    void release() noexcept;

    char* block_ = nullptr;
};

std::ostream& operator<<(std::ostream& out, const entry_text& text);

}  // namespace korvane
