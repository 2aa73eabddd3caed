// Bit words of the settings that several threads change at once (PlayControl, Intsoundcfg,
// Displaymode ...): every change of some bits is one atomic read-modify-write, so a bit
// another thread set or cleared in between is never lost.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "config/settings.h"

namespace korvane {
namespace {

// A one-shot event that threads wait for (no sleeps: each waits for the other's step).
class Event {
  public:
    void signal() {
        std::lock_guard lock(mutex_);
        done_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return done_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

constexpr std::int32_t kMine = 0x1;
constexpr std::int32_t kOther = 0x100;

// One thread changes its bit from a value it read; another thread sets its own bit between
// that read and the change. The form that stores what it computed from its read loses the
// other bit; the compare-exchange form sees the word changed and computes again.
TEST(SettingsBitsThread, AChangeBetweenReadAndWriteIsKeptOnlyByTheAtomicForms) {
    struct form {
        const char* name;
        // Sets kMine; calls between() once, after its first read of the word.
        std::function<void(setting_int&, const std::function<void()>& between)> set_mine;
        bool keeps_other;
    };
    const form forms[] = {
        {"load then store",
         [](setting_int& w, const std::function<void()>& between) {
             const std::int32_t v = get(w);
             between();
             put(w, v | kMine);
         },
         false},
        {"update",
         [](setting_int& w, const std::function<void()>& between) {
             bool first = true;
             update(w, [&](std::int32_t v) {
                 if (first) {
                     first = false;
                     between();
                 }
                 return v | kMine;
             });
         },
         true},
    };
    for (const form& f : forms) {
        SCOPED_TRACE(f.name);
        setting_int word{0};
        Event read, other_done;
        std::thread other([&] {
            read.wait();
            set_bits(word, kOther);
            other_done.signal();
        });
        f.set_mine(word, [&] {
            read.signal();
            other_done.wait();
        });
        other.join();
        EXPECT_TRUE(get(word) & kMine);
        EXPECT_EQ((get(word) & kOther) != 0, f.keeps_other);
    }
}

// Many threads each own one bit of a shared word and set, clear, toggle and test-then-change
// it many times through the settings' operations, all at once; at the end every bit is as
// its thread left it, and the word's other bits were never touched.
TEST(SettingsBitsThread, ManyThreadsChangingDistinctBitsLoseNone) {
    constexpr int kThreads = 12;
    constexpr int kRounds = 4000;
    constexpr std::int32_t kUntouched = 0x40000000;
    setting_int word{kUntouched};
    std::atomic<int> wrong{0};  // a thread's own bit was not as it had just left it
    Event go;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::int32_t bit = std::int32_t{1} << t;
            go.wait();
            for (int r = 0; r < kRounds; ++r) {
                const auto expect = [&](bool on) {
                    if (has_bits(word, bit) != on) wrong.fetch_add(1, std::memory_order_relaxed);
                };
                set_bits(word, bit);
                expect(true);
                clear_bits(word, bit);
                expect(false);
                toggle_bits(word, bit);
                expect(true);
                // A test of the own bit followed by a change of it, as one step.
                update(word, [bit](std::int32_t v) { return (v & bit) ? (v & ~bit) : v; });
                expect(false);
                put_bits(word, bit, r % 2 == 0 ? bit : 0);
                expect(r % 2 == 0);
            }
            // The last round was odd: the bit ends cleared for even threads, set for odd ones.
            if (t % 2 == 1) set_bits(word, bit);
        });
    }
    go.signal();
    for (std::thread& th : threads) th.join();
    std::int32_t expected = kUntouched;
    for (int t = 1; t < kThreads; t += 2) expected |= std::int32_t{1} << t;
    EXPECT_EQ(get(word), expected);
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace korvane
