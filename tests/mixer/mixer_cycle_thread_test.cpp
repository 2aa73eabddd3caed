// Songs whose length is no whole number of blocks, played through the cycle: every sample
// reaches the output, so the songs join without a gap.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "config/settings.h"
#include "app/lifecycle.h"
#include "core/main_state.h"
#include "sched/timer.h"
#include "input/input.h"
#include "mixer/mixer_rig.h"
#include "output/output.h"
#include "support/synthetic.h"

namespace korvane {
namespace {

// "tail<K>_<F>.tl": F stereo 16-bit frames, left = K, right = frame index (mod 32768),
// handed out in pieces of 1000 frames.
constexpr std::uint32_t kPiece = 1000;

// State of one open song. tail_open allocates it and passes ownership through info.parser_data,
// and tail_close deletes it. Reads and seeks share the position in next, counted in frames.
// decoder.out points into pcm, so a read overwrites the piece handed out before it.
struct tail_state {
    int song = 0;
    std::uint32_t frames = 0;
    std::uint32_t next = 0;
    std::vector<std::int16_t> pcm;
};

int tail_open(const buffered_file_ops*, input_frame&, std::string_view filename, input_info& info,
              std::uint32_t) {
    const auto slash = filename.find_last_of('/');
    const std::string base(slash == std::string_view::npos ? filename : filename.substr(slash + 1));
    int song = 0, frames = 0;
    // Both numbers must parse and the length must be positive: "tail3_777.tl" gives song 3 with
    // 777 frames.
    if (std::sscanf(base.c_str(), "tail%d_%d.tl", &song, &frames) != 2 || frames <= 0)
        return IN_CANNOT_OPEN;
    auto st = std::make_unique<tail_state>();
    st->song = song;
    st->frames = static_cast<std::uint32_t>(frames);
    st->pcm.resize(kPiece * 2);
    decoder_info& d = info.decoder;
    d.rate = 44100;
    d.channels = 2;
    d.bits = 16;
    d.bytes_per_sample = 2;
    d.samples_per_block = 1152;
    d.flags |= DI_BITSTREAM;
    // Rounds up so a partial last block counts: 5000 frames give 6151 / 1152 = 5 blocks, 3456 give
    // exactly 3.
    info.total_blocks = (st->frames + 1151) / 1152;
    info.file_size = std::int64_t{frames} * 4;
    info.codec_short = "TL";
    info.parser_data = st.release();
    return 0;
}

void tail_close(const buffered_file_ops*, input_frame&, input_info& info) {
    delete static_cast<tail_state*>(info.parser_data);
    info.parser_data = nullptr;
}

int tail_read(const buffered_file_ops*, input_frame&, input_info& info) {
    auto* st = static_cast<tail_state*>(info.parser_data);
    if (!st || st->next >= st->frames) return IN_FAILED;
    // The last piece is shorter: 2500 frames go out as 1000, 1000 and 500, and the read after that
    // returns IN_FAILED.
    const std::uint32_t n = std::min(kPiece, st->frames - st->next);
    for (std::uint32_t i = 0; i < n; ++i) {
        st->pcm[2 * i] = static_cast<std::int16_t>(st->song);
        st->pcm[2 * i + 1] = static_cast<std::int16_t>((st->next + i) & 0x7FFF);
    }
    st->next += n;
    info.decoder.out = reinterpret_cast<std::uint8_t*>(st->pcm.data());
    // Counts values over both channels, not frames, so a piece of 777 frames reports 1554.
    info.decoder.out_samples = n * 2;
    return 0;
}

std::int64_t tail_seek(const buffered_file_ops*, input_frame&, input_info& info,
                       std::uint32_t target) {
    auto* st = static_cast<tail_state*>(info.parser_data);
    if (!st) return IN_FAILED;
    // The target is in blocks of 1152 frames, so block 2 is frame 2304. Clamping to the length
    // makes a seek past the end fail at the next read.
    st->next = std::min(st->frames, target * 1152);
    return target;
}

input_parser make_parser() {
    input_parser p;
    p.open = tail_open;
    p.close = tail_close;
    p.read = tail_read;
    p.seek = tail_seek;
    p.extensions = {"TL"};
    p.name = "tail";
    return p;
}
// Registered by address, so it has to outlive the registration; the test unregisters it before it
// ends.
const input_parser g_tail = make_parser();

TEST(MixerCycle, ShortLastBlocksReachTheOutputSoSongsJoinGaplessly) {
    test::mixer_defaults();
    input_register_parser(&g_tail);
    test::register_recording_output(OD_TIMER_THREAD);
    test::the_recording().clear();
    cfg::SoundcardName = "REC";
    put(cfg::Intsoundcfg, 0);
    put(cfg::PlayControl, PC_START_OUTPUT | PC_QUIT_AT_END);
    put(cfg::PlaySongCount, 2147483647);
    put(cfg::PlayReplay, 0);
    put(cfg::Prebuffertype, 0);
    put(cfg::UseCrossfade, 0);

    // Only the second song fills whole blocks. 5000 leaves 392 frames over, 2500 leaves 196, and
    // 777 is less than one block.
    const std::uint32_t lengths[] = {5000, 1152 * 3, 777, 2500};
    auto ms = std::make_unique<main_state>();
    crossfade_settings cf;
    output_info out;
    ASSERT_EQ(player_wire(*ms, cf, out), 0);
    for (std::size_t i = 0; i < std::size(lengths); ++i)
        side_new_entry(*ms->list_side)->filename =
            "tail" + std::to_string(i + 1) + "_" + std::to_string(lengths[i]) + ".tl";
    ASSERT_EQ(player_prepare(*ms, out), 0);
    std::atomic<bool> done{false};
    // Bounds a hanging run: after 2000 sleeps of 10 ms, about 20 seconds, it stores RUN_END to
    // make player_loop stop.
    std::thread watchdog([&] {
        for (int i = 0; i < 2000 && !done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done.load()) ms->run_state.store(RUN_END);
    });
    player_loop(*ms);
    // Has to precede the join, or the join would wait for the watchdog's full time.
    done = true;
    watchdog.join();
    timer_shutdown();
    input_deinit_all(*ms);

    // Rebuilds the expected stream with the formula of tail_read: 11733 frames, or 23466 values. A
    // lost tail, inserted silence or a swapped song would show up as a difference.
    std::vector<std::int16_t> want;
    for (std::size_t s = 0; s < std::size(lengths); ++s)
        for (std::uint32_t f = 0; f < lengths[s]; ++f) {
            want.push_back(static_cast<std::int16_t>(s + 1));
            want.push_back(static_cast<std::int16_t>(f & 0x7FFF));
        }
    std::vector<std::int16_t> got;
    {
        // The recording is read under its own mutex and converted into got, so the comparisons
        // below need no lock.
        std::lock_guard lock(test::the_recording().mutex);
        got = test::s16_values(test::the_recording().bytes);
    }
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the samples of every song arrive whole and in order";

    test::unregister_recording_output();
    input_unregister_parser(&g_tail);
    put(cfg::PlayControl, 0);
    cfg::SoundcardName = "AUTO";
}

}  // namespace
}  // namespace korvane
