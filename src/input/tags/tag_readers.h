#pragma once
// The tag readers over any byte source: a file open in a frame, or bytes in memory (the
// tests and the fuzz targets). What they find goes to a sink, one text at a time.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "input/tags/tags.h"

namespace korvane {

// Results of the readers beside 0 (read) and the input codes.
enum tag_result : int {
    TAG_DAMAGED = -1,  // the tag's own sizes do not fit
    TAG_NO_MEMORY = IN_NO_MEMORY,
    TAG_READ_FAILED = -204,  // a read inside the tag failed
    TAG_SHORT_READ = -206,   // the file ended inside the tag
};

// Numbers stored in tags.
inline std::uint32_t tag_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
inline std::uint32_t tag_be32(const std::uint8_t* p) {
    return std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 |
           std::uint32_t{p[0]} << 24;
}
inline std::string_view tag_chars(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Random access to the bytes a tag is read from.
class tag_source {
  public:
    virtual ~tag_source() = default;
    virtual std::int64_t size() const = 0;
    // Fills all of `out` from `offset`: false when that is not possible.
    virtual bool read_at(std::int64_t offset, std::span<std::uint8_t> out) = 0;
};

class memory_tag_source : public tag_source {
  public:
    explicit memory_tag_source(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    bool read_at(std::int64_t offset, std::span<std::uint8_t> out) override;

  private:
    std::span<const std::uint8_t> bytes_;
};

// Where the texts of a tag go: tag number, character set of the text, the text.
class tag_sink {
  public:
    virtual ~tag_sink() = default;
    virtual void put(int tag, tag_charset charset, std::string_view text) = 0;
};

// Hands the texts to the frame's entry through input_control with codes of `group`. Empty
// texts are not handed over.
class frame_tag_sink : public tag_sink {
  public:
    frame_tag_sink(input_frame& frame, std::uint32_t group) : frame_(frame), group_(group) {}
    void put(int tag, tag_charset charset, std::string_view text) override;

  private:
    input_frame& frame_;
    std::uint32_t group_;
};

// A tag's key compared without regard to ASCII case: the tag number, or -1.
struct tag_key {
    std::string_view key;
    int tag;
};
int tag_key_lookup(std::span<const tag_key> table, std::string_view key);

// "TAG" 128 bytes before the end.
bool id3v1_present(tag_source& src);
int id3v1_read(tag_source& src, tag_sink& sink);

// "ID3" with major version 3 or 4 and a sound size at the start.
bool id3v2_present(tag_source& src);
int id3v2_read(tag_source& src, tag_sink& sink);

// An APE footer (version 1000 or 2000) in the last 32 bytes.
bool ape_present(tag_source& src);
int ape_read(tag_source& src, tag_sink& sink);

// A Vorbis comment body: the number of texts handed over, or IN_FAILED.
int vorbis_comment_parse(std::span<const std::uint8_t> body, tag_sink& sink);

}  // namespace korvane
