// FFmpeg's metadata keys to the entry's tags.
extern "C" {
#include <libavutil/dict.h>
}

#include "input/tags/tag_readers.h"
#include "playlist/playlist.h"

namespace korvane {

namespace {

// av_dict_get compares keys without regard to case unless asked otherwise.
constexpr std::pair<const char*, int> kKeys[] = {
    {"title", TAG_TITLE}, {"artist", TAG_ARTIST}, {"comment", TAG_COMMENT}, {"album", TAG_ALBUM},
    {"genre", TAG_GENRE}, {"date", TAG_YEAR},     {"track", TAG_TRACK},
};

}  // namespace

void ffmpeg_map_metadata(const AVDictionary* container, const AVDictionary* stream,
                         input_frame& frame, std::uint32_t group) {
    frame_tag_sink sink(frame, group);
    for (const auto& [key, tag] : kKeys) {
        // Ogg and Opus keep their comments on the stream, most containers on the format.
        const AVDictionaryEntry* e = container ? av_dict_get(container, key, nullptr, 0) : nullptr;
        if ((!e || !e->value || !*e->value) && stream) e = av_dict_get(stream, key, nullptr, 0);
        if (e && e->value) sink.put(tag, TAG_CS_UTF8, e->value);
    }
}

}  // namespace korvane
