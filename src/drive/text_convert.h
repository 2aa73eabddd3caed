#pragma once
// Conversion between the configured 8-bit code page, UTF-8, UTF-16LE and UTF-16BE.
//
// A conversion code is target * 16 + source, with the encodings below; 0xF in either half
// means the program's own UTF-8. TC_XML_REFS (0x100) also decodes XML character references
// ("&#65;", "&#x41;", "&amp;" and the other four predefined entities) in the source.
//
// At the start of the source, a byte-order mark is handled: a UTF-8 mark is skipped, a
// UTF-16 mark (in either order) in a UTF-16 source selects the byte order it names and is
// skipped. UTF-8 to UTF-8 keeps invalid bytes as they are (file names must reach the system
// unchanged); every other target replaces what it cannot represent (U+FFFD, or '?' in the
// code page).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

enum text_encoding : int {
    TE_CODEPAGE = 0,
    TE_UTF8 = 1,
    TE_UTF16LE = 2,
    TE_UTF16BE = 3,
    TE_INTERNAL = 0xF,  // the program's own UTF-8
};
inline constexpr int TC_XML_REFS = 0x100;
inline constexpr int tc_code(int target, int source) {
    return target * 16 + source;
}

// Results of the one-call form.
inline constexpr int TC_ERR_CODE = -1;      // unknown encoding in the code
inline constexpr int TC_ERR_OVERFLOW = -2;  // the output did not fit max_bytes

inline constexpr std::size_t TC_NO_LIMIT = static_cast<std::size_t>(-1);

// Converts all of `src`. `out` receives the result; returns its length, TC_ERR_CODE, or
// TC_ERR_OVERFLOW when the result is longer than max_bytes (out then holds the part that
// fits, cut on a character boundary). Callers that must not use a cut text (file names)
// treat TC_ERR_OVERFLOW as failure.
int text_convert(int code, std::string_view src, std::string& out,
                 std::size_t max_bytes = TC_NO_LIMIT);
// Convenience form without a limit; an unknown code gives an empty string.
std::string text_convert(int code, std::string_view src);

// Converter for readers of blocks: keeps incomplete sequences, an odd UTF-16 byte, a high
// surrogate waiting for its pair, a partly read XML reference and the byte-order-mark state
// between calls.
class text_stream_converter {
  public:
    explicit text_stream_converter(int code = tc_code(TE_UTF8, TE_UTF8));
    // Starts over with a new code (and a new byte-order-mark check). False for a bad code.
    bool reset(int code);
    bool valid() const { return valid_; }
    // Appends the conversion of `chunk` to `out`. With `final`, whatever is left over is
    // flushed (incomplete sequences become U+FFFD, a partial reference stays literal).
    void feed(std::string_view chunk, std::string& out, bool final = false);
    void finish(std::string& out) { feed({}, out, true); }

  private:
    void decoded(std::uint32_t cp, bool raw, std::string& out);
    void emit(std::uint32_t cp, bool raw, std::string& out);
    void flush_ref(std::string& out);

    int target_ = TE_UTF8;
    int source_ = TE_UTF8;
    bool xml_ = false;
    bool valid_ = true;
    bool at_start_ = true;  // byte-order mark not decided yet
    // Pending source bytes: a partial UTF-8 sequence or UTF-16 unit, or a possible mark.
    std::uint8_t pend_[4] = {};
    int pend_len_ = 0;
    std::uint32_t high_surrogate_ = 0;
    // A partly read XML reference, as code points ('&' first).
    std::uint32_t ref_[12] = {};
    int ref_len_ = 0;
};

// The 8-bit code page. Built in: "CP1252" (the default) and "CP437"; "ISO-8859-1"/"LATIN1"
// too. Other single-byte names are asked from the C library's iconv. Returns false (and
// keeps the current page) when the name is not known. Called on the main thread; the page
// is read by every thread.
bool text_set_codepage(std::string_view name);
// Reads cfg::CodePage.
bool text_codepage_from_config();
std::string text_codepage_name();
// One code page byte to a code point and back ('?' when it has no byte), in the current
// page, and in code page 437 (box characters of the console).
std::uint32_t codepage_to_unicode(std::uint8_t byte);
int unicode_to_codepage(std::uint32_t cp);
std::uint32_t cp437_to_unicode(std::uint8_t byte);
int unicode_to_cp437(std::uint32_t cp);

// Appends the UTF-8 form of a code point (U+FFFD for invalid ones).
void utf8_append(std::string& out, std::uint32_t cp);
// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string utf8_clean(std::string_view text);
// True when the whole text is valid UTF-8 (no overlongs, no surrogates).
bool utf8_valid(std::string_view text);
// The character at `pos` (which must be inside the text), moving `pos` past it: true with its
// code point, or false for a byte that does not start a valid sequence (`pos` moves one byte
// and `cp` is that byte).
bool utf8_take(std::string_view text, std::size_t& pos, std::uint32_t& cp);

}  // namespace korvane
