/*
 * Drives the buffered file layer through the file_ops table of a play_frame, reading generated
 * files through a fake drive that can shorten reads, delay, fail, or act as a live or unseekable
 * source. Each test puts the buffer settings first, opens a frame, then reads, seeks and fills in
 * its own thread, comparing data with the source bytes and the counters with worked-out sizes. The
 * settings, hooks, message sink and fake drive are shared by the whole process, so the fixture
 * restores them after each test. A frame is wired to its main_state before any open.
 */
#include "buffer/readahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/main_state.h"
#include "core/readahead_fake_drive.h"
#include "drive/test_util.h"
#include "platform/clock.h"
#include "sched/messages.h"

namespace korvane {
namespace {

using test::fake_drive;
using test::fake_drive_config;
using test::TempDir;

// The order matters: everything from ring onwards is a ring, tested with m >= mode::ring. The last
// two open as an ordinary ring and get their extra flag by hand afterwards.
enum class mode { direct, whole, ring, ring_resets, ring_locked };
const char* mode_name(mode m) {
    switch (m) {
        case mode::direct:
            return "direct";
        case mode::whole:
            return "whole";
        case mode::ring:
            return "ring";
        case mode::ring_resets:
            return "ring+0x200";
        default:
            return "ring+0x40";
    }
}

// A player of its own per test, the configuration put back afterwards.
class Readahead : public ::testing::Test {
  protected:
    // The two settings are saved before a test body can change them. Wiring has to come before the
    // first open, since the tests take their frames from ms.
    void SetUp() override {
        saved_pb_ = get(cfg::Prebuffertype);
        saved_bb_ = get(cfg::Bufferblocks);
        main_state_wire(ms, cf, nullptr);
    }
    void TearDown() override {
        // A frame that the test closed itself still has its file_ops, so it is closed here a
        // second time; close has to accept that.
        for (auto& f : ms.frames)
            if (f.file_ops) f.file_ops->close(&f);
        put(cfg::Prebuffertype, saved_pb_);
        // Tests install hooks and sinks that capture their own locals by reference, so neither may
        // stay installed for the next test.
        put(cfg::Bufferblocks, saved_bb_);
        fake_drive::remove();
        readahead_set_hooks({});
        readahead_set_whole_file_cap(WHOLE_FILE_DEFAULT_CAP);
        set_message_sink(nullptr);
    }
    // A file of pseudo-random bytes.
    std::string make_file(const std::string& name, std::size_t size, std::uint32_t seed) {
        // A fixed seed gives the same bytes on every run, and random bytes make data taken from a
        // wrong place show up as a mismatch.
        std::string data(size, '\0');
        std::mt19937 r(seed);
        for (auto& c : data) c = static_cast<char>(r());
        const std::string path = dir / name;
        EXPECT_TRUE(test::write_file(path, data));
        return path;
    }
    // Gives what the open returns, 1 on success. The buffer type comes from the settings in force
    // at this moment, so callers put Prebuffertype and Bufferblocks first.
    int open(play_frame& f, const std::string& name, std::uint32_t extra = BFO_LOAD) {
        f.file_type.store(0);  // the input side sets the kind of each new input
        f.file_ops = &buffered_ops();
        return f.file_ops->open(&f, name, DOM_READ | extra, 0);
    }
    TempDir dir;
    main_state ms;
    crossfade_settings cf;
    std::int32_t saved_pb_ = 0, saved_bb_ = 0;
};

// Compares what a read delivered with the source file, read past the layer under test. The
// descriptor stays the caller's to close, and want is kept as a member so that its memory is
// reused between checks.
struct expect_reader {
    int fd;
    std::int64_t size;
    std::vector<std::uint8_t> want;
    // Checks buf[0, n) against the file at pos and buf[n, len) against zeros.
    ::testing::AssertionResult check(const std::uint8_t* buf, std::int32_t n, std::int32_t len,
                                     std::int64_t pos) {
        // A negative n counts as nothing delivered: no bytes are compared, and the whole of len
        // then has to be zeros.
        want.assign(static_cast<std::size_t>(std::max(n, 0)), 0);
        if (n > 0) {
            // pread takes its own offset, so checks don't disturb each other. If n claims bytes
            // beyond the end of the file, pread returns fewer and the check fails.
            const ssize_t r = ::pread(fd, want.data(), static_cast<std::size_t>(n), pos);
            if (r != n)
                return ::testing::AssertionFailure()
                       << "read past the file: " << n << " at " << pos;
            if (std::memcmp(buf, want.data(), static_cast<std::size_t>(n)) != 0) {
                // The search needs no bound, because memcmp has just found a difference within the
                // first n bytes.
                std::int32_t i = 0;
                while (buf[i] == want[static_cast<std::size_t>(i)]) ++i;
                return ::testing::AssertionFailure() << "byte " << (pos + i) << " differs (read of "
                                                     << len << " at " << pos << ")";
            }
        }
        // The layer zero-fills what it can't deliver. For n = 60 and len = 100, bytes 60 to 99 are
        // looked at.
        for (std::int32_t i = std::max(n, 0); i < len; ++i)
            if (buf[i] != 0)
                return ::testing::AssertionFailure() << "not zero-filled at " << i << " of " << len;
        return ::testing::AssertionSuccess();
    }
};

// Keeps its own idea of the position in pos, makes 300 random steps for each drive and mode, and
// compares data, results and tell() with that model.
TEST_F(Readahead, RandomReadsAndSeeksMatchPreadInEveryBufferType) {
    // This is 96 blocks of 32768 bytes plus 12345, so the end of the file falls inside a block.
    const std::size_t size = 3 * 1024 * 1024 + 12345;
    const std::string path = make_file("data.bin", size, 7);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct drive_case {
        const char* name;
        fake_drive_config c;
    };
    // The initialisers go by position, so these rows depend on the order of fake_drive_config's
    // members.
    const drive_case drives[] = {
        {"plain", {}},
        {"short reads", {true, 0, 0, false, false, -2, 2}},
        {"delays", {false, 5, 0, false, false, -2, 3}},
        {"errors", {true, 0, 4, false, false, -2, 4}},
        {"live stream", {true, 0, 0, true, false, -2, 5}},
        {"unseekable", {false, 0, 0, false, true, -2, 6}},
    };
    const mode modes[] = {mode::direct, mode::whole, mode::ring, mode::ring_resets,
                          mode::ring_locked};
    // Has to hold the longest read drawn below, 300000 bytes.
    std::vector<std::uint8_t> buf(400000);
    expect_reader ex{fd, static_cast<std::int64_t>(size), {}};
    for (const auto& d : drives) {
        for (mode m : modes) {
            SCOPED_TRACE(std::string(d.name) + " / " + mode_name(m));
            fake_drive::install(d.c);
            put(cfg::Bufferblocks, 8);  // a ring of 256 KB: it wraps many times
            // Set before the open, which picks the buffer type from it. The three ring modes share
            // one value here and part only by the flags added after the open.
            put(cfg::Prebuffertype, m == mode::direct  ? 0
                                    : m == mode::whole ? PBT_WHOLE_FILE
                                                       : PBT_RING);
            play_frame& f = ms.frames[0];
            ASSERT_EQ(open(f, "fake:" + path), 1);
            const bool live = d.c.live;
            const bool errors = d.c.error_percent > 0;
            // On these sources a seek may land elsewhere than asked or be refused, so the checks
            // after a seek are looser.
            const bool fixed_place = live || d.c.unseekable;
            if (m == mode::ring_resets) f.buffer_flags.fetch_or(BF_SEEK_RESETS);
            if (m == mode::ring_locked) f.buffer_flags.fetch_or(BF_LOCKED);
            const int type = static_cast<int>(f.buffer_flags.load() & BF_TYPE_MASK);
            // With a live or failing drive the whole file may not get loaded, so the type is left
            // open there.
            if (m == mode::whole && !live && !errors) {
                ASSERT_EQ(type, BF_TYPE_WHOLE);
            }
            if (m == mode::direct) {
                ASSERT_EQ(type, BF_TYPE_DIRECT);
            }
            if (m >= mode::ring) {
                ASSERT_EQ(type, BF_TYPE_RING);
            }
            EXPECT_EQ(f.file_size, live ? 0 : static_cast<std::int64_t>(size));
            const bool locked = m == mode::ring_locked;
            // Every pairing of drive and mode gets a repeatable sequence of its own: a drive seed
            // of 3 with mode::ring, which is 2, gives 95.
            std::mt19937 r(d.c.seed * 31 + static_cast<unsigned>(m));
            std::int64_t pos = 0;
            int checked_reads = 0;
            for (int step = 0; step < 300; ++step) {
                if (locked) {
                    // One to four fill rounds before each step, as a locked ring depends on fills
                    // made apart from the reads; its reads may come up short.
                    for (int k = static_cast<int>(r() % 4); k >= 0; --k) buffer_fill(f, 1);
                }
                // Out of ten draws, 0 to 4 read, 9 reads through read_span, 5 to 7 seek, and 8
                // fetches an integer.
                const unsigned op = r() % 10;
                if (op < 5 || op == 9) {
                    // read_span gets 1 to 64 bytes. For read, a third of the lengths go up to
                    // 300000, more than the 262144 bytes of the ring, and the others stay within
                    // 5000 or 16.
                    const std::int32_t len = static_cast<std::int32_t>(
                        1 + r() % (op == 9 ? 64 : (r() % 3 == 0 ? 300000 : (r() % 2 ? 5000 : 16))));
                    // Marks the buffer with a non-zero byte, so that a tail the read failed to
                    // clear is caught by the zero check.
                    std::fill(buf.begin(), buf.begin() + len, 0xAA);
                    const std::int32_t n = op == 9 ? f.file_ops->read_span(&f, buf.data(), len)
                                                   : f.file_ops->read(&f, buf.data(), len);
                    ASSERT_GE(n, 0);
                    ASSERT_LE(n, len);
                    ASSERT_TRUE(ex.check(buf.data(), n, len, pos));
                    const std::int64_t left = static_cast<std::int64_t>(size) - pos;
                    const bool may_be_short = errors || locked;
                    if (!may_be_short) {
                        // Short reads by the drive must not reach the caller: less than len comes
                        // back only at the end. With 345 bytes left, a read of 5000 gives 345.
                        ASSERT_EQ(n, std::min<std::int64_t>(len, left)) << "at " << pos;
                    }
                    // The place moves by what was delivered, not by what was asked for.
                    pos += n;
                    ++checked_reads;
                } else if (op < 8) {
                    std::int64_t target;
                    std::int64_t res;
                    if (op == 5 && !live) {
                        // The + 1 makes the end of the file itself a possible target.
                        target = static_cast<std::int64_t>(r() % (size + 1));
                        res = f.file_ops->seek(&f, target, 0);
                    } else if (op == 6 || live) {
                        // Moves from 120000 back to 79999 forward, leaning backwards to test the
                        // data kept behind the place. Live streams take this form alone, as their
                        // size is reported as 0. The clamp keeps the target inside the file.
                        const std::int64_t delta = static_cast<std::int64_t>(r() % 200000) - 120000;
                        target = std::clamp<std::int64_t>(pos + delta, 0,
                                                          static_cast<std::int64_t>(size));
                        res = f.file_ops->seek(&f, target - pos, 1);
                    } else {
                        // At most 99999 bytes before the end, which is always inside a file of
                        // over 3 MB.
                        const std::int64_t back = static_cast<std::int64_t>(r() % 100000);
                        target = static_cast<std::int64_t>(size) - back;
                        res = f.file_ops->seek(&f, -back, 2);
                    }
                    if (res >= 0) {
                        if (!fixed_place) {
                            ASSERT_EQ(res, target);
                        } else {
                            ASSERT_LE(res, static_cast<std::int64_t>(size));
                        }
                        // The model follows the place the seek reports, which on a fixed-place
                        // source may differ from the target.
                        pos = res;
                    } else {
                        // A refused seek is accepted from failing or fixed-place drives, and from
                        // a locked ring when the target isn't in it.
                        ASSERT_TRUE(errors || fixed_place || (locked && res == BFE_NOT_IN_RING))
                            << res;
                        if (locked && res == BFE_NOT_IN_RING) {
                            // The seek isn't lost: tell() already answers with the target, and the
                            // fill round after it gets the chance to carry it out.
                            ASSERT_EQ(f.file_ops->tell(&f), target);  // waits for the fill
                            buffer_fill(f, 1);
                        }
                        // After a refusal the model takes the layer's own word for the place,
                        // which still has to lie within the file.
                        pos = f.file_ops->tell(&f);
                        ASSERT_GE(pos, 0);
                        ASSERT_LE(pos, static_cast<std::int64_t>(size));
                    }
                } else if (op == 7) {
                    buffer_fill(f, static_cast<int>(r() % 2));
                } else if (!errors && !locked && pos + 8 <= static_cast<std::int64_t>(size)) {
                    // Eight bytes serve the widest getter, and the condition above guarantees
                    // them. Failing and locked sources are left out, since a getter's value can't
                    // tell of a short read.
                    std::uint8_t b[8];
                    ASSERT_EQ(::pread(fd, b, 8, pos), 8);
                    switch (r() % 4) {
                        case 0:
                            ASSERT_EQ(f.file_ops->get_le16(&f), b[0] | (b[1] << 8u));
                            pos += 2;
                            break;
                        case 1:
                            ASSERT_EQ(f.file_ops->get_be24(&f),
                                      (b[0] << 16u) | (b[1] << 8u) | b[2]);
                            pos += 3;
                            break;
                        case 2: {
                            std::uint64_t v = 0;
                            // Runs from the last byte to the first, so b[0] ends up lowest: bytes
                            // 1, 2 and six zeros give 0x201.
                            for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
                            ASSERT_EQ(f.file_ops->get_le64(&f), v);
                            pos += 8;
                            break;
                        }
                        default: {
                            // The cast keeps a first byte of 0x80 or more from being shifted into
                            // the sign bit of an int.
                            const std::uint32_t v = (static_cast<std::uint32_t>(b[0]) << 24) |
                                                    (b[1] << 16u) | (b[2] << 8u) | b[3];
                            ASSERT_EQ(f.file_ops->get_be32(&f), v);
                            pos += 4;
                        }
                    }
                }
                ASSERT_EQ(f.file_ops->tell(&f), pos) << "step " << step;
            }
            // About six steps in ten read, some 180 of 300; the bound guards against a run that
            // passes by hardly reading at all.
            EXPECT_GT(checked_reads, 100);
            f.file_ops->close(&f);
        }
    }
    ::close(fd);
}

TEST_F(Readahead, EdgeCasesOfTheRing) {
    const std::string path = make_file("edge.bin", 4 * 1024 * 1024, 11);
    fake_drive::install({});
    // With the fill limit at 50 % and a ring of 64 blocks, filling stops at 31 blocks ahead.
    put(cfg::Prebuffertype, PBT_RING | PBT_FILL_LIMIT | (50 << PBT_LEVEL_SHIFT));
    put(cfg::Bufferblocks, 64);
    play_frame& f = ms.frames[0];
    ASSERT_EQ(open(f, "fake:" + path), 1);
    ASSERT_EQ(f.block_size, 32768);
    ASSERT_EQ(f.buffer_size, 64 * 32768);
    ASSERT_TRUE(f.buffer_has(BF_FILL_LIMIT));
    // A fill that returns 0 has added a block here; the call that ends the loop adds none and
    // isn't counted.
    int rounds = 0;
    while (buffer_fill(f, 1) == 0) ++rounds;
    EXPECT_EQ(f.ahead_bytes, 31 * 32768);
    EXPECT_EQ(rounds, 31);
    // Nothing needed reading: ready, so the next song may preload.
    EXPECT_EQ(buffer_fill(f, 1), 1);
    // seek(0, 1) answers the place without touching the ring.
    const std::int32_t ahead = f.ahead_bytes;
    EXPECT_EQ(f.file_ops->seek(&f, 0, 1), 0);
    EXPECT_EQ(f.ahead_bytes, ahead);
    // Refused in turn: an unknown origin, a place before the start and one past the end.
    EXPECT_EQ(f.file_ops->seek(&f, 5, 7), BFE_SEEK_RANGE);
    EXPECT_EQ(f.file_ops->seek(&f, -1, 0), BFE_SEEK_RANGE);
    EXPECT_EQ(f.file_ops->seek(&f, 1, 2), BFE_SEEK_RANGE);
    EXPECT_EQ(f.file_ops->read(&f, nullptr, 5), BFE_INVALID);
    EXPECT_EQ(f.file_ops->read(nullptr, &f, 5), BFE_INVALID);
    // Without the limit a full ring also reports ready.
    f.buffer_flags.fetch_and(~static_cast<std::uint32_t>(BF_FILL_LIMIT));
    while (buffer_fill(f, 1) == 0) {
    }
    // A full ring keeps one block free, so 63 of the 64 blocks are ahead, 2064384 bytes.
    EXPECT_EQ(f.ahead_bytes, f.buffer_size - f.block_size);
    EXPECT_EQ(buffer_fill(f, 1), 1);
    // A zero block size never divides or loops.
    f.block_size = 0;
    EXPECT_EQ(buffer_fill(f, 1), 1);
    std::uint8_t b[16];
    // The bytes already ahead can still be read with the block size gone.
    EXPECT_EQ(f.file_ops->read(&f, b, 16), 16);
}

TEST_F(Readahead, WholeFileEndAndBackwardStreamSeek) {
    const std::string small = make_file("small.bin", 1000, 3);
    fake_drive::install({});
    // A ring asked for as well does not throw the loaded song away.
    put(cfg::Prebuffertype, PBT_WHOLE_FILE | PBT_RING);
    put(cfg::Bufferblocks, 32);
    play_frame& f = ms.frames[0];
    ASSERT_EQ(open(f, "fake:" + small), 1);
    ASSERT_EQ(f.buffer_flags.load() & (BF_TYPE_MASK | BF_FILL_IDLE), BF_TYPE_WHOLE | BF_FILL_IDLE);
    std::vector<std::uint8_t> buf(100, 0xAA);
    ASSERT_EQ(f.file_ops->seek(&f, 940, 0), 940);
    // From 940 only 60 of the 100 bytes asked for exist; the other 40 must be zeros.
    EXPECT_EQ(f.file_ops->read(&f, buf.data(), 100), 60);
    EXPECT_TRUE(std::all_of(buf.begin() + 60, buf.end(), [](std::uint8_t c) { return c == 0; }));
    EXPECT_EQ(f.file_ops->eof(&f), 1);
    EXPECT_EQ(f.file_ops->seek(&f, 1000, 0), 1000);  // the end itself is a place
    EXPECT_EQ(f.file_ops->seek(&f, 1001, 0), BFE_SEEK_RANGE);
    f.file_ops->close(&f);

    // A live stream: a backward seek further back than the data held goes to the oldest byte.
    const std::string big = make_file("stream.bin", 600000, 4);
    fake_drive_config live;
    live.live = true;
    fake_drive::install(live);
    put(cfg::Prebuffertype, PBT_RING);
    put(cfg::Bufferblocks, 4);
    ASSERT_EQ(open(f, "fake:" + big), 1);
    EXPECT_TRUE(f.is_stream());
    EXPECT_TRUE(f.buffer_has(BF_UNSEEKABLE));
    std::vector<std::uint8_t> big_buf(300000);
    // More than twice the ring's 131072 bytes, so the start of the stream has been overwritten and
    // the oldest byte held lies above 0.
    ASSERT_EQ(f.file_ops->read(&f, big_buf.data(), 300000), 300000);
    // back_bytes counts the data already read that the ring still holds, so the place minus it is
    // the furthest a backward seek can reach.
    const std::int64_t oldest = f.file_ops->tell(&f) - f.back_bytes;
    ASSERT_GT(oldest, 0);
    EXPECT_EQ(f.file_ops->seek(&f, 0, 0), oldest);
    EXPECT_EQ(f.file_ops->tell(&f), oldest);
    // A forward seek on the stream reads through the data.
    EXPECT_EQ(f.file_ops->seek(&f, oldest + 100000, 0), oldest + 100000);
    const int fd = ::open(big.c_str(), O_RDONLY);
    std::uint8_t want[64], got[64];
    ASSERT_EQ(::pread(fd, want, 64, oldest + 100000), 64);
    ::close(fd);
    ASSERT_EQ(f.file_ops->read(&f, got, 64), 64);
    EXPECT_EQ(std::memcmp(want, got, 64), 0);
}

TEST_F(Readahead, WholeFileModeFallsBackAndCanBeAborted) {
    const std::string path = make_file("song.bin", 200000, 5);
    fake_drive::install({});
    play_frame& f = ms.frames[0];
    // Above the memory cap: played through the ring instead.
    readahead_set_whole_file_cap(100000);
    put(cfg::Prebuffertype, PBT_WHOLE_FILE);
    put(cfg::Bufferblocks, 8);
    ASSERT_EQ(open(f, "fake:" + path), 1);
    EXPECT_EQ(f.buffer_flags.load() & BF_TYPE_MASK, BF_TYPE_RING);
    f.file_ops->close(&f);
    readahead_set_whole_file_cap(WHOLE_FILE_DEFAULT_CAP);

    // ESC while the load shows 45 %: the memory goes, the file plays through the ring.
    put(cfg::Bufferblocks, 4);
    std::vector<std::string> shown;
    set_message_sink([&](int line, std::string_view text) {
        // Empty texts are skipped, so that clearing the line doesn't count as the last message
        // shown.
        if (line == MSG_LINE_1 && !text.empty()) shown.emplace_back(text);
    });
    int polls = 0;
    readahead_hooks h;
    // True on the tenth question alone, which has to fall where the display stands at 45%.
    h.abort_requested = [&] { return ++polls == 10; };
    readahead_set_hooks(h);
    ASSERT_EQ(open(f, "fake:" + path), 1);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "Loading song : 0%");
    EXPECT_EQ(shown.back(), "Loading song : 45%");
    EXPECT_EQ(f.buffer_flags.load() & BF_TYPE_MASK, BF_TYPE_RING);
    // Four blocks make 131072 bytes, less than the song, so the memory of the load isn't what is
    // in use.
    EXPECT_LT(f.buffer_size, 200000);
    std::vector<std::uint8_t> buf(200000), want(200000);
    // Reading everything from the first byte shows that the broken-off load left the drive's place
    // and the ring in order.
    ASSERT_EQ(f.file_ops->read(&f, buf.data(), 200000), 200000);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(::pread(fd, want.data(), 200000, 0), 200000);
    ::close(fd);
    EXPECT_EQ(buf, want);
}

TEST_F(Readahead, PreloadingInWholeFileModeLeavesThePlayingSongAlone) {
    const std::string a = make_file("a.bin", 50000, 8);
    const std::string b = make_file("b.bin", 70000, 9);
    fake_drive::install({});
    put(cfg::Prebuffertype, PBT_WHOLE_FILE);
    int stops = 0;
    readahead_hooks h;
    h.output_playing = [] { return true; };
    // Counts the stops without changing what output_playing answers, so a wrong stop by the second
    // open would be counted too.
    h.stop_output = [&] { ++stops; };
    readahead_set_hooks(h);
    play_frame& cur = *ms.current_frame;
    ASSERT_EQ(open(cur, "fake:" + a), 1);
    EXPECT_EQ(stops, 1);  // a new current song stops the output first
    play_frame& next = ms.partner();
    ASSERT_EQ(open(next, "fake:" + b), 1);
    // The partner frame is loaded ahead of its turn, so opening it must leave the output and the
    // current frame's memory alone.
    EXPECT_EQ(stops, 1);
    EXPECT_NE(cur.file_handle, nullptr);
    EXPECT_EQ(cur.buffer_size, 50000);
    EXPECT_EQ(next.buffer_flags.load() & BF_TYPE_MASK, BF_TYPE_WHOLE);
    std::uint8_t x[4];
    EXPECT_EQ(cur.file_ops->read(&cur, x, 4), 4);
}

TEST_F(Readahead, AppendWrapsAndRefusesWhenFull) {
    // This frame is never opened: the first append has to create the ring, and file_ops is set by
    // hand before the first read.
    play_frame& f = ms.frames[2];
    put(cfg::Prebuffertype, PBT_RING);
    std::vector<std::uint8_t> data(100000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    EXPECT_EQ(buffer_append(f, nullptr, 5), BFE_INVALID);
    ASSERT_EQ(buffer_append(f, data.data(), 100000), 100000);
    EXPECT_EQ(f.buffer_size, 4 * 32768);
    f.file_ops = &buffered_ops();
    std::vector<std::uint8_t> out(100000);
    ASSERT_EQ(f.file_ops->read(&f, out.data(), 80000), 80000);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 80000, data.begin()));
    // Only 31072 bytes fit before the ring's end: the rest wraps to its start.
    ASSERT_EQ(buffer_append(f, data.data(), 100000), 100000);
    // 20000 bytes were left from the first append and 100000 came on top, written over data
    // already read.
    EXPECT_EQ(f.ahead_bytes, 120000);
    ASSERT_EQ(f.file_ops->read(&f, out.data(), 20000), 20000);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 20000, data.begin() + 80000));
    ASSERT_EQ(f.file_ops->read(&f, out.data(), 100000), 100000);
    EXPECT_EQ(out, data);
    EXPECT_EQ(buffer_append(f, data.data(), 100000), 100000);
    // An append takes what fits: 131072 - 100000 leaves 31072. Unlike a fill it may use the last
    // block too, and at no room at all it gives an error instead of 0.
    EXPECT_EQ(buffer_append(f, data.data(), 100000), 4 * 32768 - 100000);
    EXPECT_EQ(buffer_append(f, data.data(), 10), BFE_NO_ROOM);
}

// A ring shared with the decoding thread whose lock is held elsewhere (here by this thread,
// not marked as its own): every operation that would touch the ring reports the lock's busy
// code and leaves the ring, the file position and a waiting seek as they were; once the lock
// is free the same fill goes on.
TEST_F(Readahead, ASharedRingWhoseLockStaysHeldIsLeftAlone) {
    const std::string path = make_file("held.bin", 1024 * 1024, 21);
    fake_drive::install({});
    put(cfg::Prebuffertype, PBT_RING);
    put(cfg::Bufferblocks, 8);
    play_frame& f = ms.frames[0];
    ASSERT_EQ(open(f, "fake:" + path), 1);
    // Three blocks, 98304 bytes, put offset 2000 inside the ring and 700000 outside it for the
    // seek cases below.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(buffer_fill(f, 1), 0);
    std::vector<std::uint8_t> buf(1000);
    ASSERT_EQ(f.file_ops->read(&f, buf.data(), 1000), 1000);
    // Set after the preparation, so that the fills and the read above don't depend on the lock.
    f.buffer_flags.fetch_or(BF_LOCKED);
    // A snapshot of everything an operation could move; the defaulted comparison covers all six
    // values at once.
    struct ring_state {
        std::int32_t get, put, back, ahead;
        std::int64_t file_pos, pending;
        bool operator==(const ring_state&) const = default;
    };
    auto state = [&f] {
        return ring_state{f.get_pos,  f.put_pos,     f.back_bytes, f.ahead_bytes.load(),
                          f.file_pos, f.pending_seek};
    };
    struct Case {
        const char* name;
        std::int64_t pending;  // a seek waiting for the fill, or -1
        std::function<std::int64_t()> op;
    };
    const std::vector<Case> cases = {
        {"fill", -1, [&f] { return buffer_fill(f, 0); }},
        {"fill with a seek waiting", 500000, [&f] { return buffer_fill(f, 0); }},
        {"read", -1, [&f, &buf] { return f.file_ops->read(&f, buf.data(), 100); }},
        {"tell", -1, [&f] { return f.file_ops->tell(&f); }},
        {"seek inside the ring", -1, [&f] { return f.file_ops->seek(&f, 2000, 0); }},
        {"seek outside the ring", -1, [&f] { return f.file_ops->seek(&f, 700000, 0); }},
        {"end of file", -1, [&f] { return f.file_ops->eof(&f); }},
        {"append", -1, [&f, &buf] { return buffer_append(f, buf.data(), 100); }},
    };
    // The waits for the lock pass on a clock of the test's own.
    platform::FakeClock clock;
    // Installed before the cases, so that a wait running into its timeout costs no real time.
    platform::ScopedClock scoped(clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the snapshot, so that a waiting seek is part of what must stay unchanged.
        f.pending_seek = c.pending;
        const ring_state before = state();
        ASSERT_EQ(soft_lock_acquire(&f.lock, 0), 0);
        EXPECT_EQ(c.op(), LOCK_ERR_TIMEOUT);
        EXPECT_TRUE(state() == before) << "the ring was touched without its lock";
        soft_lock_release(&f.lock);
    }
    // Free again: the fill that was refused goes on, the waiting seek included.
    f.pending_seek = 500000;
    EXPECT_EQ(buffer_fill(f, 0), 0);
    // -1 means that no seek waits any more: the fill has carried it out, and tell() gives its
    // target.
    EXPECT_EQ(f.pending_seek, -1);
    EXPECT_EQ(f.file_ops->tell(&f), 500000);
}

TEST_F(Readahead, StreamPrebufferPolicy) {
    const std::string path = make_file("radio.bin", 2 * 1024 * 1024, 12);
    fake_drive_config c;
    c.live = true;
    c.prebuffer = 131072;
    fake_drive::install(c);
    put(cfg::Prebuffertype, PBT_RING);
    put(cfg::Bufferblocks, 16);
    bool out_playing = true;
    int stops = 0, starts = 0;
    readahead_hooks h;
    h.output_playing = [&] { return out_playing; };
    // The hooks keep out_playing in step with what they are told, so the next fill step sees the
    // output stopped or started as a real one would be.
    h.stop_output = [&] {
        ++stops;
        out_playing = false;
    };
    h.start_output = [&] {
        ++starts;
        out_playing = true;
    };
    readahead_set_hooks(h);
    std::vector<std::string> fill_msgs;
    set_message_sink([&](int line, std::string_view text) {
        if (line == MSG_LINE_2 && !text.empty()) fill_msgs.emplace_back(text);
    });
    play_frame& f = *ms.current_frame;
    ASSERT_EQ(open(f, "fake:" + path), 1);
    ASSERT_TRUE(f.is_stream());
    // Below half the prebuffer size while playing: pause and refill.
    buffer_fill_step(f);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(f.buffer_has(BF_REFILLING));
    // The bound of 20 steps ends the test when a refill never finishes; the 16 blocks of the ring
    // are enough to pass the mark.
    for (int i = 0; i < 20 && f.buffer_has(BF_REFILLING); ++i) buffer_fill_step(f);
    EXPECT_FALSE(f.buffer_has(BF_REFILLING));
    EXPECT_EQ(starts, 1);
    ASSERT_FALSE(fill_msgs.empty());
    // 25 % stands for 65536 of 262144 bytes.
    EXPECT_EQ(fill_msgs.front(), "Buffer fill: 25%");  // counts up to 100 % at twice the prebuffer
    EXPECT_GT(f.ahead_bytes, 2 * 131072);
}

TEST_F(Readahead, AStreamIsPrebufferedBeforeItPlays) {
    const std::string path = make_file("radio.bin", 1024 * 1024, 13);
    fake_drive_config c;
    c.live = true;
    c.short_reads = true;  // a stream gives what has arrived
    c.prebuffer = 100000;
    fake_drive::install(c);
    put(cfg::Prebuffertype, PBT_RING);
    put(cfg::Bufferblocks, 16);
    play_frame& f = *ms.current_frame;
    ASSERT_EQ(open(f, "fake:" + path), 1);
    ASSERT_TRUE(f.is_stream());
    // With short reads one round may bring less than asked for, so the call has to go on until the
    // amount is there. It may bring more, hence the lower bound.
    EXPECT_GE(buffer_prebuffer(f, 100000), 100000);
    EXPECT_GE(f.ahead_bytes, 100000);
    // What was read ahead is the stream's start.
    std::vector<std::uint8_t> got(1000);
    ASSERT_EQ(f.file_ops->read(&f, got.data(), 1000), 1000);
    // The size can stay 0, since check() works from the descriptor alone.
    expect_reader want{::open(path.c_str(), O_RDONLY), 0, {}};
    EXPECT_TRUE(want.check(got.data(), 1000, 1000, 0));
    ::close(want.fd);
}

}  // namespace
}  // namespace korvane
