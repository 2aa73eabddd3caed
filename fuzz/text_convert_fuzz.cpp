// Text conversion of arbitrary bytes: the one-call form and the block form agree, and
// UTF-8 through UTF-16 and back gives the cleaned UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "drive/text_convert.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const int encodings[] = {TE_CODEPAGE, TE_UTF8, TE_UTF16LE, TE_UTF16BE, TE_INTERNAL};
    const int target = encodings[data[0] % 5];
    const int source = encodings[(data[0] / 5) % 5];
    const bool xml = (data[0] & 0x80) != 0;
    const std::size_t chunk = 1 + data[1] % 17;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    const int code = tc_code(target, source) | (xml ? TC_XML_REFS : 0);

    std::string whole;
    if (text_convert(code, text, whole) < 0) std::abort();
    text_stream_converter conv(code);
    std::string streamed;
    for (std::size_t i = 0; i < text.size(); i += chunk) conv.feed(text.substr(i, chunk), streamed);
    conv.finish(streamed);
    if (streamed != whole) std::abort();
    if (target == TE_UTF8 && source != TE_UTF8 && source != TE_INTERNAL && !utf8_valid(whole))
        std::abort();

    // A limit never gives more than it allows and cuts on a boundary.
    std::string cut;
    const std::size_t limit = data[1];
    const int r = text_convert(code, text, cut, limit);
    if (cut.size() > limit || (r >= 0 && cut != whole) || cut != whole.substr(0, cut.size()))
        std::abort();

    if (!xml && !(text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")) {
        const std::string le = text_convert(tc_code(TE_UTF16LE, TE_UTF8), text);
        // U+FEFF or U+FFFE first reads back as a byte-order mark, as it must.
        const bool looks_marked = le.size() >= 2 && ((le[0] == '\xFF' && le[1] == '\xFE') ||
                                                     (le[0] == '\xFE' && le[1] == '\xFF'));
        if (!looks_marked && text_convert(tc_code(TE_UTF8, TE_UTF16LE), le) != utf8_clean(text))
            std::abort();
    }
    return 0;
}
