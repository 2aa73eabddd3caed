#pragma once
// Pieces shared by the list readers and writers.
#include <cstdint>
#include <string>
#include <string_view>

#include "drive/text_file.h"
#include "playlist/list_formats/list_formats.h"

namespace korvane::detail {

bool mask_is_all(std::string_view mask);
bool list_mask_match(std::string_view mask, std::string_view name);
// The entry name of a list name: '\' to '/', joined to the list directory unless it is an
// address or absolute. PATH_OK or a PATH_ERR_* code (too long: the name is skipped).
int list_join_name(std::string_view raw, std::string_view list_dir, bool join, std::string& out);
std::string_view trim(std::string_view s);
// A name made absolute against the process's directory (addresses and absolute names stay).
std::string list_absolute(std::string_view name);
std::string_view unquote(std::string_view s);
bool parse_long(std::string_view s, long long& v, int base);

struct list_reader_state {
    list_reader_state(playlist_side& s, const list_read_args& args, const char* progress);
    // A new entry for a list name: index, or -1 when it was refused (mask, too long) or
    // memory ran out (then `stop` is set).
    std::int32_t add(std::string_view raw, bool join, bool check_mask);
    void set_text(std::int32_t idx, int tag, std::string_view text);
    void set_time(std::int32_t idx, std::uint32_t ms);
    // A list file named in the list becomes a list entry (the side's rule decides the kind).
    void mark_list(std::int32_t idx);
    // Makes room for the entries the rest of `source` is expected to hold.
    void reserve_for_rest();

    playlist_side& side;
    const list_read_args& a;
    const char* progress_format;
    bool tags = false;
    bool progress_shown = false;
    bool stop = false;
    int added = 0;
    // The list being read, when the reader reads a text file: how far it got tells how many
    // entries the whole list will have.
    text_file* source = nullptr;
};

// The list's text encoding becomes the side's when the side was empty before the reading.
void take_encoding(playlist_side& side, bool was_empty, text_file* tf);
// A file without a byte-order mark is read as UTF-8 (M3U8, XML), not in the code page.
void force_utf8_without_mark(text_file* tf);

int read_cue_from(playlist_side& side, const list_read_args& a, text_file* tf);
// ASX (asx) or XSPF.
int read_xml_from(playlist_side& side, const list_read_args& a, text_file* tf, bool asx);

}  // namespace korvane::detail
