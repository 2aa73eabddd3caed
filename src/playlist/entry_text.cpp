#include "playlist/entry_text.h"

#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>

namespace korvane {

void entry_text::assign(std::string_view text) {
    if (text.empty()) {
        release();
        return;
    }
    if (text.size() == size()) {
        // Same length: the bytes are replaced in place, which also covers a part of itself.
        std::memmove(block_ + HEADER, text.data(), text.size());
        return;
    }
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("entry text too long");
    // The new block is filled before the old one goes: the text may be a part of it.
    const auto n = static_cast<std::uint32_t>(text.size());
    char* block = static_cast<char*>(::operator new(HEADER + n + 1));
    std::memcpy(block, &n, sizeof n);
    std::memcpy(block + HEADER, text.data(), n);
    block[HEADER + n] = '\0';
    release();
    block_ = block;
}

void entry_text::release() noexcept {
    // Moving entries (a sort) releases many empty texts: they cost no call.
    if (!block_) return;
    ::operator delete(block_);
    block_ = nullptr;
}

std::ostream& operator<<(std::ostream& out, const entry_text& text) {
    return out << text.view();
}

}  // namespace korvane
