/*
 * Answers drive calls from a file on disk, bending the answers by one shared configuration. A test
 * calls install() before it opens anything, which copies the configuration, reseeds the random
 * generator and registers the handler table; remove() takes the handler out again. Every open file
 * has its own descriptor and position, while configuration, generator and read counter are static
 * and shared by all open files. A mutex guards the generator and the counter but not the
 * configuration, so change that only while no call is running.
 */
#pragma once
// A drive for the read-ahead tests: it serves a real file ("fake:" + path) and can give
// short reads, delays and errors, behave as a live stream (no length, no positioning) or as
// an unseekable file, and announce a prebuffer size.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

#include "drive/drive.h"

namespace korvane::test {

struct fake_drive_config {
    bool short_reads = false;
    int delay_percent = 0;    // share of calls that sleep a little
    int error_percent = 0;    // share of reads and seeks that fail
    bool live = false;        // no length, cannot be positioned
    bool unseekable = false;  // has a length, cannot be positioned
    int prebuffer = -2;       // answer to DRVCMD_GET_PREBUFFER_SIZE
    std::uint32_t seed = 1;
};

class fake_drive {
  public:
    static fake_drive_config& config() {
        static fake_drive_config c;
        return c;
    }
    // Reseeding makes the sequence of faults repeatable for a given seed. The read counter is not
    // reset here, so compare reads() before and after the part under test.
    static void install(const fake_drive_config& c) {
        config() = c;
        rng().seed(c.seed);
        drv_set_handler(DH_DTV, &handler());
    }
    static void remove() { drv_set_handler(DH_DTV, nullptr); }
    static int reads() { return reads_count(); }

  private:
    struct file {
        int fd = -1;
        std::int64_t pos = 0;
        std::int64_t size = 0;
    };
    static std::mt19937& rng() {
        static std::mt19937 r;
        return r;
    }
    static int& reads_count() {
        static int n = 0;
        return n;
    }
    static std::mutex& mu() {
        static std::mutex m;
        return m;
    }
    // Gives 0 to 99, so a share of 4 hits on the values 0 to 3.
    static int roll() {
        std::lock_guard<std::mutex> g(mu());
        return static_cast<int>(rng()() % 100);
    }
    static std::uint32_t below(std::uint32_t n) {
        std::lock_guard<std::mutex> g(mu());
        return n ? static_cast<std::uint32_t>(rng()() % n) : 0;
    }
    static void maybe_sleep() {
        // The share is tested before rolling, so a configuration without delays draws no random
        // number here and its other faults keep their sequence.
        if (config().delay_percent && roll() < config().delay_percent) ::usleep(below(300));
    }
    static bool check(void*, std::string_view n) { return n.substr(0, 5) == "fake:"; }
    static void* open(void*, std::string_view n, std::uint32_t, int* err) {
        const std::string path(n.substr(5));
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *err = -404;
            return nullptr;
        }
        auto* f = new file;
        f->fd = fd;
        // This leaves the descriptor's own offset at the end, which does no harm because reads go
        // through pread with the position kept in the struct.
        f->size = ::lseek(fd, 0, SEEK_END);
        return f;
    }
    static void close(void* p) {
        auto* f = static_cast<file*>(p);
        ::close(f->fd);
        delete f;
    }
    static std::int32_t read(void* p, void* buf, std::uint32_t count) {
        auto* f = static_cast<file*>(p);
        maybe_sleep();
        {
            // The lock ends with this block because roll() and below() take the same mutex, which
            // is not recursive.
            std::lock_guard<std::mutex> g(mu());
            ++reads_count();
        }
        if (config().error_percent && roll() < config().error_percent) return -1;
        std::uint32_t n = count;
        // A short read still gives at least one byte: for n = 10 the result is 1 to 10. Zero would
        // look like the end of the file.
        if (config().short_reads && n > 1) n = 1 + below(n);
        const ssize_t r = ::pread(f->fd, buf, n, f->pos);
        if (r < 0) return -1;
        f->pos += r;
        return static_cast<std::int32_t>(r);
    }
    static std::int64_t seek(void* p, std::int64_t off, int origin) {
        auto* f = static_cast<file*>(p);
        maybe_sleep();
        const std::int64_t base = origin == 0 ? 0 : origin == 1 ? f->pos : f->size;
        const std::int64_t t = base + off;
        if (t < 0) return -1;
        // A drive that cannot be positioned still accepts a seek to the place where it already is.
        // Places past the end are not refused on an ordinary file.
        if ((config().live || config().unseekable) && t != f->pos) return -1;
        if (config().error_percent && roll() < config().error_percent) return -1;
        f->pos = t;
        return t;
    }
    static std::int64_t tell(void* p) { return static_cast<file*>(p)->pos; }
    static std::int64_t length(void* p) { return config().live ? 0 : static_cast<file*>(p)->size; }
    static int eof(void* p) {
        auto* f = static_cast<file*>(p);
        return f->pos >= f->size ? 1 : 0;
    }
    static int ioctl(void* data, std::uint32_t cmd, void*, void*) {
        if (!data) return DRV_ERR_MISSING;
        switch (cmd) {
            case DRVCMD_IS_LIVE:
                return config().live ? 1 : 0;
            case DRVCMD_IS_UNSEEKABLE:
                return (config().live || config().unseekable) ? 1 : 0;
            case DRVCMD_GET_PREBUFFER_SIZE:
                return config().prebuffer;
            case DRVCMD_SET_READ_SIZE:
            case DRVCMD_SET_WAIT_FOR_DATA:
            case DRVCMD_ABORT:
                return 0;
            default:
                return DRV_ERR_NO_OPERATION;
        }
    }
    static const drive_handler& handler() {
        // The entries are positional, so their order must follow the fields of drive_handler. The
        // table is static because its address is what install() registers.
        static const drive_handler h = {
            "FAKEDRIVE", 0,       ioctl,   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
            nullptr,     nullptr, nullptr, nullptr, nullptr, nullptr, check,   open,    close,
            read,        nullptr, seek,    tell,    length,  eof,     nullptr};
        return h;
    }
};

}  // namespace korvane::test
