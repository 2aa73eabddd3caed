/*
 * Feeds the player sound whose samples name their own origin, and captures what comes out for
 * comparison. The parser callbacks turn a file name into blocks stamped with song and block
 * number; the output driver appends what it is given to the_recording(), and runs() folds those
 * bytes back into (song, block, frames) entries. Parser and output share that one recording,
 * guarded by its mutex. Parser and driver are registered by address, hence their static storage.
 */
#include "support/synthetic.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/main_state.h"
#include "input/input.h"
#include "output/output.h"
#include "platform/clock.h"

namespace korvane::test {

namespace {

// One per open input, held in info.parser_data. next is the index of the block the following read
// gives out.
struct syn_state {
    int song = 0;
    std::uint32_t blocks = 0;
    std::uint32_t next = 0;
    std::vector<std::uint8_t> pcm;
};

// Everything comes from the name; the file itself is not read. For "/x/song3_20.syn" the song is 3
// with 20 blocks, and the size is 20 * 1152 * 4 = 92160 bytes, 4 being one stereo 16-bit frame. A
// name that does not parse, or a block count below 1, is refused before anything is allocated.
int syn_open(const buffered_file_ops*, input_frame& frame, std::string_view filename,
             input_info& info, std::uint32_t) {
    const auto slash = filename.find_last_of('/');
    const std::string base(slash == std::string_view::npos ? filename : filename.substr(slash + 1));
    int song = 0, blocks = 0;
    if (std::sscanf(base.c_str(), "song%d_%d.syn", &song, &blocks) != 2 || blocks <= 0)
        return IN_CANNOT_OPEN;
    auto st = std::make_unique<syn_state>();
    st->song = song;
    st->blocks = static_cast<std::uint32_t>(blocks);
    st->pcm.resize(kSynFrames * 4);
    decoder_info& d = info.decoder;
    d.rate = 44100;
    d.channels = 2;
    d.bits = 16;
    d.bytes_per_sample = 2;
    d.samples_per_block = kSynFrames;
    d.flags |= 0x8;  // the block size is ours
    info.total_blocks = st->blocks;
    info.file_size = std::int64_t{blocks} * kSynFrames * 4;
    info.codec_short = "SYN";
    // Ownership passes to info as a raw pointer, which syn_close deletes.
    info.parser_data = st.release();
    {
        // Noted at open, so a song opened twice appears twice, even if no block of it is read.
        std::lock_guard lock(the_recording().mutex);
        the_recording().song_frames.emplace_back(song, frame.id);
    }
    return 0;
}

void syn_close(const buffered_file_ops*, input_frame&, input_info& info) {
    delete static_cast<syn_state*>(info.parser_data);
    info.parser_data = nullptr;
}

int syn_read(const buffered_file_ops*, input_frame&, input_info& info) {
    auto* st = static_cast<syn_state*>(info.parser_data);
    if (!st) return IN_FAILED;
    if (st->next >= st->blocks) return IN_FAILED;  // the end: nothing more to give
    // Samples are 16 bits wide, so song and block numbers above 32767 would not come back
    // unchanged from runs().
    const auto left = static_cast<std::int16_t>(st->song);
    const auto right = static_cast<std::int16_t>(st->next);
    for (std::uint32_t i = 0; i < kSynFrames; ++i) {
        std::memcpy(&st->pcm[i * 4], &left, 2);
        std::memcpy(&st->pcm[i * 4 + 2], &right, 2);
    }
    ++st->next;
    // The decoder is lent the state's own buffer: the next read overwrites it and syn_close frees
    // it. out_samples counts both channels, 2304 per block.
    info.decoder.out = st->pcm.data();
    info.decoder.out_samples = kSynFrames * 2;
    return 0;
}

std::int64_t syn_seek(const buffered_file_ops*, input_frame&, input_info& info,
                      std::uint32_t target) {
    auto* st = static_cast<syn_state*>(info.parser_data);
    if (!st) return IN_FAILED;
    // A target equal to the block count is accepted; the next read then reports the end.
    if (target > st->blocks) return IN_FAILED;
    st->next = target;
    return target;
}

input_parser make_parser() {
    input_parser p;
    p.open = syn_open;
    p.close = syn_close;
    p.read = syn_read;
    p.seek = syn_seek;
    p.extensions = {"SYN"};
    p.name = "synthetic";
    return p;
}
const input_parser g_parser = make_parser();

// The recording card: everything written counts as played at once.
std::atomic<unsigned> g_pace_ms{0};
int rec_init(output_info&) {
    return 1;
}
std::atomic<bool> g_wrote{false};
void rec_write(output_info&, const std::uint8_t* data, std::uint32_t bytes) {
    // A test in another process learns that sound is being written from this file.
    if (!g_wrote.exchange(true))
        if (const char* ready = std::getenv("KV_READY_FILE")) std::fclose(std::fopen(ready, "w"));
    // Sleeps before taking the lock, so a slow pace does not keep runs(), clear() or syn_open
    // waiting.
    if (const unsigned pace = g_pace_ms.load()) platform::sleep_ms(pace);
    std::lock_guard lock(the_recording().mutex);
    the_recording().bytes.insert(the_recording().bytes.end(), data, data + bytes);
}
// Registered with "position is the free space": the card has always played everything.
std::int64_t rec_position(output_info& out) {
    return out.ring_size;
}

output_driver g_driver;

}  // namespace

std::string syn_name(int song, int blocks) {
    return "song" + std::to_string(song) + "_" + std::to_string(blocks) + ".syn";
}

void register_synthetic_parser() {
    input_register_parser(&g_parser);
}
void unregister_synthetic_parser() {
    input_unregister_parser(&g_parser);
}

recording& the_recording() {
    static recording r;
    return r;
}

void recording::clear() {
    std::lock_guard lock(mutex);
    bytes.clear();
    song_frames.clear();
}

// Neighbouring equal frames merge: blocks 0 and 1 of song 2 give {2, 0, 1152} and {2, 1, 1152},
// while block 0 twice in a row gives one entry of 2304 frames. A cut block shows as a smaller
// count, and zero bytes read as song 0, block 0. Takes the mutex itself, so the caller must not
// hold it.
std::vector<recorded_block> recording::runs() {
    std::lock_guard lock(mutex);
    std::vector<recorded_block> out;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::int16_t l, r;
        std::memcpy(&l, &bytes[i], 2);
        std::memcpy(&r, &bytes[i + 2], 2);
        if (!out.empty() && out.back().song == l && out.back().block == r)
            ++out.back().frames;
        else
            out.push_back({l, r, 1});
    }
    return out;
}

void register_recording_output(std::uint32_t flags) {
    // Starts from a blank driver, so nothing from an earlier registration carries over. What was
    // already recorded stays until clear().
    g_driver = output_driver{};
    g_driver.name = "REC";
    g_driver.flags = flags | OD_NO_AUTODETECT | OD_NOT_A_CARD | OD_POSITION_IS_FREE;
    g_driver.init = rec_init;
    g_driver.write = rec_write;
    g_driver.get_position = rec_position;
    output_register_driver(&g_driver);
}

void set_recording_pace_ms(unsigned ms) {
    g_pace_ms.store(ms);
}

void prepare_recorded_player() {
    register_synthetic_parser();
    register_recording_output(OD_TIMER_THREAD);
    // Read from the environment because the player runs as a separate process; unset or not a
    // number means no delay.
    const char* pace = std::getenv("KV_PACE_MS");
    set_recording_pace_ms(pace ? static_cast<unsigned>(std::atoi(pace)) : 0);
}

void unregister_recording_output() {
    output_unregister_driver(&g_driver);
}

}  // namespace korvane::test
