#pragma once
// Playlist entries and sides, and the references the core keeps into them.
//
// A side keeps its entries in one array. References are (side, index) pairs, never
// addresses, so they survive the array growing; operations that move entries (removal,
// sorting, shuffling) fix the references up through the entries' identity serial numbers.
// Index first_song - 1 is the position "before the first song" that the core uses for a
// stopped or freshly loaded list.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drive/drive_events.h"
#include "playlist/entry_text.h"
#include "playlist/sort_keys.h"

namespace korvane {

struct playlist_state;
struct mounted_drive;

inline constexpr int TAG_COUNT = 7;
enum tag_number {
    TAG_TITLE = 0,
    TAG_ARTIST,
    TAG_ALBUM,
    TAG_YEAR,
    TAG_COMMENT,
    TAG_GENRE,
    TAG_TRACK
};

// Entry filetype values
inline constexpr std::uint32_t FT_PLAYABLE_MIN = 0x20000000;  // examined and playable from here up
inline constexpr std::uint32_t FT_SPECIAL_MASK = 0xF0000000;
inline constexpr std::uint32_t FT_SPECIAL = 0x10000000;
inline constexpr std::uint32_t FT_NEVER_PLAYED_MAX = 0x1FFFFFFF;  // 1 .. this: never played
enum special_filetype : std::uint32_t {
    FT_DRIVE = 0x10000004,
    FT_UP_DIR = 0x10000009,
    FT_SUB_DIR = 0x1000000A,
    FT_PLAYLIST = 0x10000010,
    FT_UP_LIST = 0x10000011,
    FT_SUB_LIST = 0x10000012,
};

// Entry infobits
enum entry_infobits : std::uint32_t {
    EIB_IN_HISTORY = 0x8,
    EIB_RANDOM_PICKED = 0x10,
    EIB_SELECTED = 0x40,
    EIB_INDEX_ENTRY = 0x80,
    EIB_DYNAMIC = 0x100,
    EIB_EXCLUDED = 0x400,
};
inline constexpr std::uint32_t EIB_RANDOM_MARKS = EIB_IN_HISTORY | EIB_RANDOM_PICKED;

// Result codes of this layer
inline constexpr int PL_ERR_NOMEM = -11;    // out of memory or text pool full
inline constexpr int PL_ERR_BADARG = -300;  // bad entry or side
inline constexpr int PL_ERR_UNKNOWN_EVENT = -301;
inline constexpr int PL_ERR_NO_MATCH = -302;

// Text limits, including the terminator the stored forms leave room for.
inline constexpr std::size_t PATH_BYTES = 900;
inline constexpr std::size_t FIXED_TAG_BYTES = 512;
inline constexpr std::size_t DYNAMIC_TAG_BYTES = 1024;
// Growth of a dynamic entry array: 2 x capacity + this.
inline constexpr std::int32_t DYNAMIC_GROWTH = 3000;
// Fixed storage: text pool bytes per entry slot.
inline constexpr std::size_t FIXED_NAME_POOL_PER_ENTRY = 256;
inline constexpr std::size_t FIXED_TAG_POOL_PER_ENTRY = 512;
inline constexpr std::size_t RANDOM_HISTORY_SIZE = 256;

struct playlist_entry {
    std::uint32_t filetype = 0;
    std::uint32_t infobits = 0;
    std::uint32_t play_time = 0;  // ms, 0 = unknown
    std::uint64_t file_size = 0;
    entry_text filename;
    std::array<entry_text, TAG_COUNT> tags;
    mounted_drive* drive = nullptr;
    void* decoder_data = nullptr;
    std::uint32_t index_start = 0;  // ms
    std::uint32_t index_end = 0;    // ms, 0 = end of file
    std::uint64_t identity = 0;     // serial number, kept through moves
    std::uint32_t file_date = 0;

    bool is_special() const { return (filetype & FT_SPECIAL_MASK) == FT_SPECIAL; }
    // Examined and known to be playable.
    bool is_playable() const { return filetype >= FT_PLAYABLE_MIN; }
};

// Side state flags
enum side_state : std::uint32_t {
    SS_JUKEBOX = 0x4,
    SS_SUBLIST_OPEN = 0x80,
    SS_SKIP_EXCLUDED = 0x100,
    SS_TAB_LOCKED = 0x200,
    SS_SAVED_TAB = 0x400,
    SS_RELOAD = 0x8000,
    SS_REMOVED_ENTRY = 0x10000,
    SS_CHANGED = 0x20000,
    SS_INFO_CHANGED = 0x40000,  // an entry's information changed
    SS_TAGS_CHANGED = 0x80000,  // an entry's tag texts changed
};
// The marks of a list that differs from its file, cleared once it is saved under its name.
inline constexpr std::uint32_t SS_UNSAVED_MARKS = 0x1F0000;
// Side mode word
enum side_mode : std::uint32_t {
    SM_LIST_OPS = 0x1,
    SM_DIRECTORY = 0x10,
    SM_SORTED = 0x10000,
    SM_SORTING = 0x40000,  // while side_sort reorders the entries
};

// Order-statistic index over the side's songs that random play may still pick: a Fenwick
// tree of 0/1 marks, so a uniform pick and its marking cost O(log n). It notices changes of
// the song range and of the skip-excluded flag itself; code that changes an entry's random
// or excluded bits directly (not through the functions here) calls random_index_invalidate.
struct random_index {
    std::vector<std::int32_t> tree;  // 1-based Fenwick array over entry indexes
    std::int32_t total = 0;          // available entries
    std::int32_t built_first = -1;
    std::int32_t built_count = -1;
    bool built_skip = false;
    bool valid = false;
};

struct playlist_side {
    std::uint32_t mode = 0;
    std::uint32_t state = 0;
    int panel = 0;
    int tab = 0;
    std::vector<playlist_entry> entries;
    std::int32_t cursor = 0;
    std::int32_t first_song = 0;
    // Storage: fixed (max_entries != 0: an array of that many entries and two byte-limited
    // text pools) or dynamic (growing array, texts allocated one by one).
    std::int32_t max_entries = 0;
    std::int32_t capacity = 0;
    std::size_t name_pool_size = 0, name_pool_used = 0;
    std::size_t tag_pool_size = 0, tag_pool_used = 0;
    // Display
    std::int32_t first_shown = 0;
    std::int32_t selected_count = 0;
    playlist_side* other_side = nullptr;
    playlist_state* owner = nullptr;
    mounted_drive* drive = nullptr;
    int drive_index = 0;
    std::string current_path;
    std::uint32_t save_type = 0;
    std::uint32_t list_encoding = 0;
    std::string list_name;
    // The list stack: slot 0 the list or directory loaded into the side, slots 1 to
    // sublist_depth the sub-lists opened in place (browse.h).
    std::int32_t sublist_depth = 0;
    std::array<std::string, 9> list_stack;
    std::string saved_tab_file;
    std::string quick_search;
    side_sort_keys sort_keys;
    random_index random;
    // Entry information: the total of the counted play times (seconds), and the range the
    // background loader still has to load (first, next, last; -1 none).
    std::int64_t total_seconds = 0;
    std::int32_t load_first = -1;
    std::int32_t load_next = -1;
    std::int32_t load_last = -1;

    playlist_side() = default;
    playlist_side(const playlist_side&) = delete;
    playlist_side& operator=(const playlist_side&) = delete;
    // Takes the side's slots out of the random history.
    ~playlist_side();

    std::int32_t count() const { return static_cast<std::int32_t>(entries.size()); }
    std::int32_t last_index() const { return count() - 1; }
    std::int32_t song_count() const { return count() > first_song ? count() - first_song : 0; }
    bool fixed_storage() const { return max_entries != 0; }
    bool is_jukebox() const { return (state & SS_JUKEBOX) != 0; }
    bool skips_excluded() const { return (state & SS_SKIP_EXCLUDED) != 0; }
    bool is_song_index(std::int32_t i) const { return i >= first_song && i <= last_index(); }
    playlist_entry* at(std::int32_t i) {
        return (i >= 0 && i < count()) ? &entries[static_cast<std::size_t>(i)] : nullptr;
    }
    const playlist_entry* at(std::int32_t i) const {
        return (i >= 0 && i < count()) ? &entries[static_cast<std::size_t>(i)] : nullptr;
    }
};

// A reference into a side. side == nullptr is "none".
struct entry_ref {
    playlist_side* side = nullptr;
    std::int32_t index = 0;

    explicit operator bool() const { return side != nullptr; }
    playlist_entry* get() const { return side ? side->at(index) : nullptr; }
    bool in_songs() const { return side && side->is_song_index(index); }
    friend bool operator==(const entry_ref&, const entry_ref&) = default;
};

// Facts about the file the information frame opened last (the entry whose information was
// loaded last), as the extended info list prints them.
struct loaded_file_facts {
    std::uint32_t bitrate_kbps = 0;
    std::uint32_t bits = 0;
    std::int64_t file_size = 0;
    bool has_length = false;
};

// What this layer asks of the playback core about the song that plays. The core sets the
// members once, when it makes its record; a missing member answers as if nothing played.
struct playlist_core_hooks {
    // A song is open and decoding in the current frame.
    std::function<bool()> song_open;
    // Another next song was chosen: a preload made for the previous choice is stale (a
    // crossfade keeps the fading song's frame as it is).
    std::function<void()> next_chosen;
    // The search found no next song: a running seek over the song boundary stops.
    std::function<void()> list_ended;
    // The user chose a song while nothing plays: playing starts.
    std::function<void()> start_playing;
    // The information frame's facts; nothing when it holds no opened file.
    std::function<std::optional<loaded_file_facts>()> info_file;
    // Whether a file is one the player can play (a parser takes its extension). Absent: every
    // file counts as playable.
    std::function<bool(std::string_view filename)> is_playable;
};

// The playlist's part of the player's state: the sides of both panels, the references the
// core plays from, and how the next song is searched.
//
// The user interface (the main thread) owns the sides and the panels; the playback cycle
// (the main thread or kv-cycle) and the song-change and seek timers on kv-scheduler read the
// sides and move the entry references. Every reader and writer of the sides' entries and of
// the references holds song_mutex (the display only tries it and skips a frame when it is
// taken); the functions of this layer expect their caller to hold it, except the drive
// event receiver, which takes it itself. song_skip is also set by keys without the lock.
struct playlist_state {
    // ---- guarded by song_mutex ----
    std::vector<std::unique_ptr<playlist_side>> sides;
    playlist_side* editor_side = nullptr;
    playlist_side* play_side = nullptr;
    playlist_side* list_side = nullptr;
    // The core's copy of the playing entry (texts and times), kept while its side changes.
    std::unique_ptr<playlist_entry> playing_entry;
    entry_ref new_entry;
    entry_ref next_entry;
    entry_ref jump_entry;
    std::int32_t step_direction = 1;
    std::int32_t song_loaded = 1;
    // Entries the core could not open since the last next-song search, and the last one's
    // name: that search reports them.
    std::int32_t open_failures = 0;
    std::string open_failed_name;
    // ---- the panels and tabs (user interface thread; others read them under song_mutex) ----
    std::int32_t active_side_index = 0;
    std::int32_t side_count = 0;
    std::array<std::int32_t, 2> tab_counts{1, 1};
    std::array<std::int32_t, 2> tab_index{0, 0};
    // ---- shared word: a skip asked for by a key, taken by the next search ----
    std::atomic<std::int32_t> song_skip{0};
    // Song changes: held by the cycle for a pass and by the timer functions that change songs
    // or seek when they run on the scheduler thread, so entry references (and the core's
    // crossfade record) have one writer at a time.
    std::recursive_mutex song_mutex;
    // Set once by the core before any thread starts; read-only afterwards.
    playlist_core_hooks core;
};

// ---- Entries and their texts -------------------------------------------------------------

// Sets up a side's storage: fixed with max_entries slots, or dynamic for 0.
void side_init_storage(playlist_side& side, std::int32_t max_entries);
// A new zeroed entry at the end of the side (identity set; infobits 0x100 in dynamic
// storage); null when the fixed array is full or memory runs out. The pointer is valid until
// the side's array changes.
playlist_entry* side_new_entry(playlist_side& side);
// As side_new_entry, giving the new entry's index, or -11.
std::int32_t side_append(playlist_side& side);
// Room for `total` entries in dynamic storage, so that a long read does not move the array
// again and again. False when memory runs out (fixed storage always has its room).
bool side_reserve(playlist_side& side, std::int32_t total);
// Length stored, 0 for an empty name, -11 out of memory or pool full, -300 bad arguments.
int side_set_filename(playlist_side& side, std::int32_t index, std::string_view name);
// len -1: the whole text. Length stored, or -11 / -300.
int side_set_tag(playlist_side& side, std::int32_t index, int tag, std::string_view text,
                 int len = -1);
void side_free_tag(playlist_side& side, std::int32_t index, int tag);
void side_free_tags(playlist_side& side, std::int32_t index);
// Appends a copy of an entry from elsewhere (texts through the side's storage). Index or -11.
std::int32_t side_append_copy(playlist_side& side, const playlist_entry& from);
// Removes an entry and fixes up every reference into the side: cursor, display, first song,
// the random history and, through the side's owner, new_entry, next_entry and jump_entry.
int side_delete_entry(playlist_side& side, std::int32_t index);
void side_clear(playlist_side& side);
void side_destroy(playlist_side& side);
// Stable sort of the songs (special entries stay in front); references follow the entries.
void side_sort(playlist_side& side,
               const std::function<bool(const playlist_entry&, const playlist_entry&)>& less);
// Copies the entry's texts and times into the core's own record.
void entry_copy(playlist_entry& to, const playlist_entry& from);
// The label of a special entry, empty for others.
std::string_view entry_type_label(std::uint32_t filetype);
// Index of the first song with this file name, or -1.
std::int32_t side_find_name(const playlist_side& side, std::string_view name);

// ---- Sides, panels and tabs --------------------------------------------------------------

// The initial two sides (side 0 a directory browser). Storage follows cfg::MaxFilenames.
int sides_create(playlist_state& ps);
// Gives every side the storage cfg::MaxFilenames asks for now (the sides are made before the
// configuration is read). Only for sides that hold nothing yet: their lists are emptied.
void sides_apply_storage(playlist_state& ps);
void sides_relink(playlist_state& ps);
// tab -1: the panel's current tab; null when out of range.
playlist_side* side_get(playlist_state& ps, int panel, int tab);
// panel -1: the other panel.
void panel_activate(playlist_state& ps, int panel);
int panel_select_tab(playlist_state& ps, int panel, int tab);
void panel_next_tab(playlist_state& ps);
// A new empty tab at the end of a panel (dynamic storage only). The side, or null.
playlist_side* tab_add(playlist_state& ps, int panel);
// 0, or -300 (bad tab, the panel's last tab, or fixed storage).
int tab_close(playlist_state& ps, int panel, int tab);

// ---- Navigation for the core -------------------------------------------------------------

entry_ref nav_select_next(playlist_state& ps);
int nav_take_next(playlist_state& ps);
// The core could not open the entry it was to play: it counts as a candidate that failed, for
// the next search's messages.
void nav_open_failed(playlist_state& ps, const entry_ref& entry);
int nav_take_next_jukebox(playlist_state& ps);
void nav_queue_jump(playlist_state& ps, playlist_side* editor_side);
// The first entry of the next (+1) or previous (-1) album, or -1.
std::int32_t nav_album_step(const playlist_side& side, std::int32_t index, int step, int levels,
                            bool wrap);
// Enter on the cursor entry. 0, or a negative code.
int nav_play_cursor(playlist_state& ps, playlist_side& side);
// Ctrl+Enter: the cursor entry becomes the next song. 0, or a negative code.
int nav_queue_cursor(playlist_state& ps, playlist_side& side);

// Work this layer hands to other parts. Every member may be empty.
struct playlist_hooks {
    // Entry information loading: >= 0 loaded (filetype set), -409, -426 (ESC), other < 0 failed.
    std::function<int(playlist_side&, std::int32_t)> load_info;
    // Polled between candidates of the next-song search; true aborts it.
    std::function<bool()> esc_pressed;
    // The side's drive handler does not advance by itself (drive flag 0x20).
    std::function<bool(const playlist_side&)> no_auto_advance;
    // Opens a special entry (directory, drive, list) in the side.
    std::function<int(playlist_state&, playlist_side&, std::int32_t)> open_special;
    // Hands an entry to the system (programs, URLs). True when it was taken.
    std::function<bool(playlist_state&, const playlist_entry&)> open_external;
    // Reloads a browser side now.
    std::function<int(playlist_state&, playlist_side&)> reload_side;
    // A side was filled anew from its entry `first` on (a directory or list read into it):
    // the information loader takes over from there.
    std::function<void(playlist_side&, std::int32_t first)> side_filled;
    // The playing file's length / position changed (milliseconds).
    std::function<void(playlist_state&, std::uint32_t)> set_playing_length;
    std::function<void(playlist_state&, std::uint32_t)> set_playing_position;
};
playlist_hooks& playlist_hooks_get();

// ---- Random play -------------------------------------------------------------------------

// Seeds the generator (it is seeded from the clock once otherwise).
void random_seed(std::uint64_t seed);
// A uniform number in [0, bound); bound > 0.
std::uint64_t random_below(std::uint64_t bound);
// The next random song, marked picked; none when every song was played (and no list repeat).
std::optional<std::int32_t> random_pick(playlist_side& side);
std::optional<std::int32_t> random_previous(playlist_side& side, std::int32_t index);
void random_history_push(playlist_side& side, std::int32_t index);
void random_mark(playlist_side& side, std::int32_t index);
void random_unmark(playlist_side& side, std::int32_t index);
void random_reset(playlist_side& side);
// After entries were moved: history slots follow their entries' identities.
void random_history_relink(playlist_side& side);
void random_history_remove(playlist_side& side, std::int32_t index);
std::size_t random_history_size();
// The history's entry indexes in the side, most recent first.
std::vector<std::int32_t> random_history_of(const playlist_side& side);
// Songs random play may still pick in this side.
std::int32_t random_available(playlist_side& side);
void random_index_invalidate(playlist_side& side);
void side_shuffle(playlist_side& side);
// Called by the loaders after a list was loaded into a side: with PlayRandom 2 the first list
// loaded into a side that takes part in list operations is shuffled, and PlayRandom becomes 0.
void side_list_loaded(playlist_side& side);

// ---- Drive events ------------------------------------------------------------------------

// The events and their argument come with the drive layer.
// The record the receiver works on.
void drive_event_bind(playlist_state* ps);
int drive_event_receiver(mounted_drive* value, std::uint32_t event, std::string_view name,
                         const drive_event_arg& argument);
// The receiver of an open file's own events (a stream's title, the file named `name`): the
// playing entry and the play side's entries of that name take the tag, on any kind of side.
int stream_event_receiver(mounted_drive* value, std::uint32_t event, std::string_view name,
                          const drive_event_arg& argument);

}  // namespace korvane
