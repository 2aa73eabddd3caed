// Which tag readers a file gets when it is opened for information or playing.
#include <cstdio>

#include "buffer/readahead.h"
#include "input/ffmpeg_input.h"
#include "input/tags/tag_readers.h"

namespace korvane {

namespace {

constexpr std::uint32_t kTagParserFlags = PF_ID3V1 | PF_ID3V2 | PF_APE;
// input_info::tag_flags keeps the parser's flags in its upper half.
constexpr std::uint32_t kParserFlagPart = 0xFFFF0000;
constexpr std::int64_t kReadPieceMax = std::int64_t{1} << 30;

// The file of a frame through its buffered operations.
class frame_source : public tag_source {
  public:
    explicit frame_source(input_frame& f) : f_(f), ops_(*f.file_ops), size_(ops_.length(&f)) {}
    std::int64_t size() const override { return size_; }
    bool read_at(std::int64_t offset, std::span<std::uint8_t> out) override {
        if (offset < 0 || offset > size_ || static_cast<std::int64_t>(out.size()) > size_ - offset)
            return false;
        if (ops_.seek(&f_, offset, SEEK_SET) != offset) return false;
        std::size_t done = 0;
        while (done < out.size()) {
            const auto n = static_cast<std::int32_t>(
                std::min<std::int64_t>(kReadPieceMax, std::int64_t(out.size() - done)));
            if (ops_.read(&f_, out.data() + done, n) != n) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

  private:
    input_frame& f_;
    const buffered_file_ops& ops_;
    std::int64_t size_;
};

}  // namespace

int input_read_tags(input_frame& frame) {
    if (!frame.parser || !frame.infile) return CTL_NO_OBJECT;
    input_info& info = *frame.infile;
    const std::uint32_t kinds = frame.parser->flags & kTagParserFlags;
    if (frame.has_flag(FFT_STREAM | FFT_NO_TAG_WRITE) || kinds == 0) {
        if (!frame.parser->tag_get) return 0;
        return frame.parser->tag_get(frame.file_ops, frame, info);
    }
    // A demux worker on a thread of its own reads the file meanwhile: its position is not
    // ours to move (only streams get such a worker unless one is forced).
    if (!frame.file_ops || ffmpeg_worker_threaded(info)) return CTL_NO_OBJECT;
    const buffered_file_ops& ops = *frame.file_ops;
    // The parser goes on reading from where it was.
    const std::int64_t kept = ops.tell(&frame);
    if (kept < 0) return static_cast<int>(kept);
    frame_source src(frame);
    frame_tag_sink sink(frame, INCTL_PUT_TAG);
    std::uint32_t read = 0;
    int result = 0;
    const auto run = [&](int (*reader)(tag_source&, tag_sink&), std::uint32_t bit) {
        const int r = reader(src, sink);
        if (r >= 0)
            read |= bit;
        else if (result == 0)
            result = r;
    };
    if ((kinds & PF_ID3V2) && id3v2_present(src)) run(id3v2_read, TRF_ID3V2);
    if ((kinds & PF_ID3V1) && id3v1_present(src)) run(id3v1_read, TRF_ID3V1);
    if ((kinds & PF_APE) && !(read & TRF_ID3V1) && ape_present(src)) run(ape_read, TRF_APE);
    info.tag_flags = (frame.parser->flags & kParserFlagPart) | read;
    ops.seek(&frame, kept, SEEK_SET);
    return result;
}

}  // namespace korvane
