#pragma once
// The sink of the tag reader targets: every text is converted as the framework converts it.
#include <string>

#include "drive/text_convert.h"
#include "input/tags/tag_readers.h"

namespace korvane::fuzz {

class converting_sink : public tag_sink {
  public:
    std::size_t total = 0;
    void put(int tag, tag_charset charset, std::string_view text) override {
        const std::string s = text_convert(tc_code(TE_INTERNAL, int(charset)), text);
        total += s.size() + static_cast<std::size_t>(tag);
    }
};

}  // namespace korvane::fuzz
