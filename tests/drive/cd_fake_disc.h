#pragma once
// A disc in a drive that does not exist: a table of contents, CD-TEXT, and sectors whose
// bytes follow from their address, with the faults of real drives on request (reads that
// start a few bytes off, reads that fail, slow reads, a drive that never delivers).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/cd_access.h"
#include "platform/clock.h"

namespace korvane::test {

class FakeDisc final : public platform::cd_access {
  public:
    struct row {
        platform::cd_track_type type;
        std::int64_t start;
        std::string performer, title;
    };
    int letter = 3;  // D:
    std::vector<row> rows;
    std::int64_t leadout = 0;
    std::string disc_performer, disc_title;
    // Faults. The n-th read (from 0) starts shifts[n] bytes late (cycled; empty: exact).
    std::vector<int> shifts;
    int fail_every = 0;              // every n-th read fails
    bool stuck = false;              // no read succeeds
    std::uint64_t read_cost_ms = 0;  // each read moves this clock on
    platform::FakeClock* clock = nullptr;
    // Reads from this number on get `flip_address` wrong (a re-read that is not the same).
    int flip_from_read = -1;
    std::int64_t flip_address = -1;
    // What happened.
    int reads = 0;
    std::vector<std::pair<std::int64_t, int>> read_log;  // first sector, count
    int door_calls = 0;
    int speed = -1;
    int prepare_answer = 1;
    // A device is not to be used by two calls at once: such calls are counted here. With
    // `meet_a_listing` the first sector read waits (a bounded while) for a table read to
    // come, so that a second caller that is let in meets it inside.
    std::atomic<int> overlaps{0};
    bool meet_a_listing = false;

    // Waits until a sector read stands waiting for a table read (bounded).
    bool wait_for_waiting_read() {
        std::unique_lock<std::mutex> g(meet_mutex_);
        return meet_cv_.wait_for(g, std::chrono::seconds(10), [&] { return read_waiting_; });
    }

    static std::uint8_t byte_at(std::int64_t address) {
        auto x = static_cast<std::uint32_t>(address);
        x ^= x >> 16;
        x *= 0x7feb352dU;
        x ^= x >> 15;
        x *= 0x846ca68bU;
        x ^= x >> 16;
        return static_cast<std::uint8_t>(x ^ (address >> 24));
    }
    // The bytes of `sectors` sectors from `first` as the disc holds them.
    static std::vector<std::uint8_t> bytes(std::int64_t first, std::int64_t sectors,
                                           std::int64_t skip = 0) {
        std::vector<std::uint8_t> v(static_cast<std::size_t>(sectors * platform::CD_SECTOR_BYTES));
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = byte_at(first * platform::CD_SECTOR_BYTES + skip + static_cast<std::int64_t>(i));
        return v;
    }

    int cd_is_cd_drive(int drive) override { return drive == letter; }
    platform::cd_device* cd_open(int drive) override {
        return drive == letter ? reinterpret_cast<platform::cd_device*>(this) : nullptr;
    }
    void cd_close(platform::cd_device*) override {}
    int cd_read_toc(platform::cd_device*, int, platform::cd_toc& toc) override {
        const inside in(*this);
        {
            std::lock_guard<std::mutex> g(meet_mutex_);
            ++toc_reads_;
        }
        meet_cv_.notify_all();
        if (rows.empty()) return 0;
        toc.entries = static_cast<int>(rows.size()) + 1;
        toc.leadout = leadout;
        toc.performer = disc_performer;
        toc.title = disc_title;
        return 1;
    }
    int cd_read_tracks(platform::cd_device*, int, std::span<platform::cd_track> t) override {
        const inside in(*this);
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (i < rows.size()) {
                t[i].type = rows[i].type;
                t[i].start = rows[i].start;
                t[i].performer = rows[i].performer.empty() ? disc_performer : rows[i].performer;
                t[i].title = rows[i].title;
            } else {
                t[i].type = platform::cd_track_type::other;
                t[i].start = leadout;
            }
        }
        return 1;
    }
    int cd_prepare(platform::cd_device*, int, const platform::cd_track&) override {
        return prepare_answer;
    }
    int cd_read_sectors(platform::cd_device*, std::uint8_t* buffer, std::int64_t first,
                        int count) override {
        const inside in(*this);
        if (meet_a_listing) {
            meet_a_listing = false;
            std::unique_lock<std::mutex> g(meet_mutex_);
            const int before = toc_reads_;
            read_waiting_ = true;
            meet_cv_.notify_all();
            meet_cv_.wait_for(g, std::chrono::seconds(2), [&] { return toc_reads_ != before; });
        }
        const int n = reads++;
        read_log.emplace_back(first, count);
        if (clock && read_cost_ms) clock->advance_ms(read_cost_ms);
        if (stuck || (fail_every > 0 && n % fail_every == fail_every - 1)) return 0;
        // A drive refuses sectors past the lead-out.
        if (first < 0 || count <= 0 || count > platform::CD_READ_MAX_SECTORS ||
            first + count > leadout)
            return 0;
        const int shift = shifts.empty() ? 0 : shifts[static_cast<std::size_t>(n) % shifts.size()];
        const std::int64_t base = first * platform::CD_SECTOR_BYTES + shift;
        for (std::int64_t i = 0; i < std::int64_t{count} * platform::CD_SECTOR_BYTES; ++i) {
            std::uint8_t b = base + i < 0 ? 0 : byte_at(base + i);
            if (flip_from_read >= 0 && n >= flip_from_read && base + i == flip_address) b ^= 0x5A;
            buffer[i] = b;
        }
        return 1;
    }
    bool has_door() const override { return true; }
    int cd_toggle_door(platform::cd_device*, int) override {
        ++door_calls;
        return 1;
    }
    bool has_speed() const override { return true; }
    void cd_set_speed(platform::cd_device*, int s) override { speed = s; }

  private:
    struct inside {
        explicit inside(FakeDisc& d) : disc(d) {
            if (disc.calls_.fetch_add(1) > 0) ++disc.overlaps;
        }
        ~inside() { disc.calls_.fetch_sub(1); }
        FakeDisc& disc;
    };
    std::atomic<int> calls_{0};
    std::mutex meet_mutex_;
    std::condition_variable meet_cv_;
    int toc_reads_ = 0;
    bool read_waiting_ = false;
};

}  // namespace korvane::test
