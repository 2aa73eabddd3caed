// The ring shared with a decoding thread: one thread fills, the other reads and seeks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "core/main_state.h"
#include "buffer/readahead.h"
#include "core/readahead_fake_drive.h"
#include "drive/test_util.h"

namespace korvane {
namespace {

// Checks the ring against an in-memory copy of the file while one thread calls buffer_fill in a
// loop and the test thread mixes random reads and seeks on the same frame. The fake drive serves
// the file with short reads and delays, so the reader often meets a ring that is not filled yet.
// The test thread keeps its own position and compares each byte it gets with the copy at that
// position. The filler has to be joined before the frame is closed.
TEST(ReadaheadShared, ReaderAndFillerOnTwoThreadsSeeEveryByteRight) {
    test::TempDir dir;
    // Far larger than the ring of 8 blocks, so blocks are reused, and the odd 777 bytes leave a
    // partial block at the end.
    const std::size_t size = 2 * 1024 * 1024 + 777;
    std::string data(size, '\0');
    std::mt19937 gen(99);
    for (auto& c : data) c = static_cast<char>(gen());
    const std::string path = dir / "shared.bin";
    ASSERT_TRUE(test::write_file(path, data));
    test::fake_drive_config c;
    c.short_reads = true;
    c.delay_percent = 10;
    // No injected errors here: a failed fill of a waiting seek leaves the file wherever it
    // stands, which the reading thread cannot know in time. Errors are covered by the
    // single-threaded randomised test.
    c.error_percent = 0;
    test::fake_drive::install(c);
    const std::int32_t saved_pb = get(cfg::Prebuffertype), saved_bb = get(cfg::Bufferblocks);
    put(cfg::Prebuffertype, PBT_RING);
    put(cfg::Bufferblocks, 8);
    main_state ms;
    crossfade_settings cf;
    main_state_wire(ms, cf, nullptr);
    play_frame& f = ms.frames[0];
    f.file_ops = &buffered_ops();
    ASSERT_EQ(f.file_ops->open(&f, "fake:" + path, DOM_READ | BFO_LOAD, 0), 1);
    f.buffer_flags.fetch_or(BF_LOCKED);

    std::atomic<bool> stop{false};
    std::thread filler([&] {
        while (!stop.load(std::memory_order_acquire)) {
            if (buffer_fill(f, 1) == 1) std::this_thread::yield();
        }
    });
    std::mt19937 r(5);
    std::vector<std::uint8_t> buf(70000);
    std::int64_t pos = 0;
    int bytes_checked = 0;
    bool ok = true;
    // Runs at least 3000 steps and goes on until a million bytes were compared; the cap of 200000
    // steps ends it if the filler makes no headway.
    for (int step = 0; (step < 3000 || bytes_checked < 1000000) && step < 200000 && ok; ++step) {
        if (r() % 8 == 0) {
            const std::int64_t target = static_cast<std::int64_t>(r() % size);
            const std::int64_t res = f.file_ops->seek(&f, target, 0);
            if (res >= 0) {
                ok = res == target;
                pos = res;
            } else {
                // The target is outside the ring: the move is left to the filler, yet tell must
                // already report the target.
                ok = res == BFE_NOT_IN_RING && f.file_ops->tell(&f) == target;
                pos = target;
            }
            EXPECT_TRUE(ok) << "seek to " << target << " gave " << res;
            continue;
        }
        const std::int32_t len = static_cast<std::int32_t>(1 + r() % buf.size());
        const std::int32_t n = f.file_ops->read(&f, buf.data(), len);
        if (n > 0 && std::memcmp(buf.data(), data.data() + pos, static_cast<std::size_t>(n)) != 0) {
            ADD_FAILURE() << "bytes differ in a read of " << n << " at " << pos;
            ok = false;
        }
        // The part of the request not delivered must be zeroed: with len 500 and n 200, bytes 200
        // to 499. A negative n counts as 0, so the whole length is checked.
        for (std::int32_t i = std::max(n, 0); i < len && ok; ++i)
            if (buf[static_cast<std::size_t>(i)] != 0) {
                ADD_FAILURE() << "not zero-filled";
                ok = false;
            }
        pos += std::max(n, 0);
        bytes_checked += std::max(n, 0);
        if (n <= 0) std::this_thread::yield();
        const std::int64_t t = f.file_ops->tell(&f);
        if (t != pos) {
            // A fill whose seek failed leaves the place where the file stands.
            pos = t;
        }
    }
    stop.store(true, std::memory_order_release);
    filler.join();
    f.file_ops->close(&f);
    test::fake_drive::remove();
    put(cfg::Prebuffertype, saved_pb);
    put(cfg::Bufferblocks, saved_bb);
    EXPECT_GT(bytes_checked, 1000000);
}

}  // namespace
}  // namespace korvane
