#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace korvane::platform {

namespace {

constexpr std::size_t RESTORE_MAX = 256;
constexpr unsigned char ESC_BYTE = 0x1B;
// The bytes of one key's sequence arrive together; a lone ESC is the key after this long.
constexpr int ESC_SEQUENCE_MS = 100;

// Two buffers so that a signal handler never reads one while it is rewritten.
char g_restore[2][RESTORE_MAX];
std::atomic<std::size_t> g_restore_len[2] = {0, 0};
std::atomic<int> g_restore_current{0};

struct termios g_saved;
struct termios g_raw;
std::atomic<bool> g_open{false};
std::atomic<int> g_in_fd{-1};
std::atomic<int> g_out_fd{-1};
volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_continued = 0;
bool g_atexit_registered = false;
struct sigaction g_old_winch;
struct sigaction g_old_cont;
struct sigaction g_old_tstp;

// An eventfd written by the handlers below: write(2) is async-signal-safe.
std::atomic<int> g_notice_fd{-1};

void notice() {
    const int fd = g_notice_fd.load(std::memory_order_relaxed);
    if (fd < 0) return;
    const int saved_errno = errno;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = ::write(fd, &one, sizeof one);
    errno = saved_errno;
}

void on_winch(int) {
    g_resized = 1;
    notice();
}
void on_cont(int) {
    g_continued = 1;
    notice();
}

// Stopped from outside (the keyboard's suspend key is off in raw mode): the user's terminal
// comes back while we are stopped.
void on_tstp(int) {
    // Restoring makes system calls that may change errno, which the interrupted code may be about
    // to read.
    const int saved_errno = errno;
    terminal_restore_raw();
    // SIGSTOP cannot be caught, so the process really stops here, after the terminal is back in
    // its old mode. It carries on from this point once continued.
    kill(getpid(), SIGSTOP);
    errno = saved_errno;
}

void restore_at_exit() {
    terminal_restore_raw();
}

}  // namespace

int terminal_open(int in_fd, int out_fd) {
    if (g_open.load()) return 0;
    // both ends: escape sequences must not go into a pipe or a file
    if (!isatty(in_fd) || !isatty(out_fd)) return -1;
    struct termios t;
    if (tcgetattr(in_fd, &t) != 0) return -1;
    g_saved = t;
    t.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    g_in_fd.store(in_fd);
    g_out_fd.store(out_fd);
    g_restore_len[0].store(0);
    g_restore_len[1].store(0);
    g_raw = t;
    g_open.store(true);
    if (tcsetattr(in_fd, TCSAFLUSH, &t) != 0) {
        g_open.store(false);
        return -1;
    }
    if (g_notice_fd.load() < 0) g_notice_fd.store(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, &g_old_winch);
    sa.sa_handler = on_cont;
    sigaction(SIGCONT, &sa, &g_old_cont);
    sa.sa_handler = on_tstp;
    sigaction(SIGTSTP, &sa, &g_old_tstp);
    if (!g_atexit_registered) {
        std::atexit(restore_at_exit);
        g_atexit_registered = true;
    }
    return 0;
}

int terminal_open_keyboard_in_place_of_stdin() {
    if (isatty(STDIN_FILENO)) return -1;
    return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

bool terminal_is_open() {
    return g_open.load();
}

void terminal_set_restore_sequence(std::string_view bytes) {
    // Fills the buffer not in use, then its length, and switches the index last. With index 0
    // current, the bytes go to buffer 1 and a handler keeps using buffer 0 until the final store.
    // Input beyond RESTORE_MAX is cut: 300 bytes become 256.
    const int next = 1 - g_restore_current.load(std::memory_order_acquire);
    const std::size_t n = bytes.size() < RESTORE_MAX ? bytes.size() : RESTORE_MAX;
    if (n > 0) std::memcpy(g_restore[next], bytes.data(), n);
    g_restore_len[next].store(n, std::memory_order_release);
    g_restore_current.store(next, std::memory_order_release);
}

void terminal_restore_raw() {
    if (!g_open.load(std::memory_order_acquire)) return;
    const int cur = g_restore_current.load(std::memory_order_acquire);
    const std::size_t len = g_restore_len[cur].load(std::memory_order_acquire);
    const int out = g_out_fd.load(std::memory_order_relaxed);
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = ::write(out, g_restore[cur] + done, len - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Gives up on the sequence but still goes on to set the saved mode, which matters more
            // to the user's shell.
            break;
        }
    }
    tcsetattr(g_in_fd.load(std::memory_order_relaxed), TCSAFLUSH, &g_saved);
}

void terminal_close() {
    if (!g_open.load()) return;
    // Must come before g_open is cleared, since the restore returns at once when the terminal is
    // not open.
    terminal_restore_raw();
    sigaction(SIGWINCH, &g_old_winch, nullptr);
    sigaction(SIGCONT, &g_old_cont, nullptr);
    sigaction(SIGTSTP, &g_old_tstp, nullptr);
    g_open.store(false);
}

int terminal_notice_fd() {
    return g_notice_fd.load(std::memory_order_acquire);
}

bool terminal_get_size(int fd, terminal_size& size) {
    struct winsize ws;
    // Some terminals report a size of zero; that counts as unknown and leaves the caller's size
    // untouched.
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    size.columns = ws.ws_col;
    size.rows = ws.ws_row;
    return true;
}

bool terminal_take_continued() {
    if (!g_continued) return false;
    g_continued = 0;
    return true;
}

void terminal_reapply_raw() {
    // TCSANOW keeps input already typed, where the TCSAFLUSH used on opening discards it.
    if (g_open.load()) tcsetattr(g_in_fd.load(), TCSANOW, &g_raw);
}

bool terminal_take_resize() {
    if (!g_resized) return false;
    g_resized = 0;
    return true;
}

int terminal_write(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {fd, POLLOUT, 0};
            // A non-blocking descriptor that is full gets up to one second to drain before each
            // retry. A timeout fails the write, though part of the bytes may already be out.
            if (poll(&p, 1, 1000) <= 0) return -1;
        } else {
            return -1;
        }
    }
    return 0;
}

long terminal_read(int fd, std::uint8_t* buf, std::size_t size) {
    struct pollfd p = {fd, POLLIN, 0};
    const int r = poll(&p, 1, 0);
    if (r <= 0) return r < 0 && errno != EINTR ? -1 : 0;
    // Readable data is taken before a hang-up is reported, so the last bytes sent are not lost.
    if (!(p.revents & POLLIN)) return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) ? -1 : 0;
    const ssize_t n = ::read(fd, buf, size);
    if (n < 0) return (errno == EINTR || errno == EAGAIN) ? 0 : -1;
    // VMIN 0 gives 0 bytes both for "nothing now" and for a hang-up
    if (n == 0) return (p.revents & POLLHUP) ? -1 : 0;
    return static_cast<long>(n);
}

int terminal_wait_input(int fd, int timeout_ms) {
    struct pollfd p = {fd, POLLIN, 0};
    const int r = poll(&p, 1, timeout_ms);
    // An interrupting signal reads as a timeout, which lets the caller look at its resize and
    // continue flags.
    if (r < 0) return errno == EINTR ? 0 : -1;
    return r > 0 ? 1 : 0;
}

namespace {

// One byte, waiting up to timeout_ms (below 0: as long as it takes). 1 a byte, 0 none in
// time, -1 the end of the input or an error. A terminal in raw mode with VMIN 0 answers a
// read at once, with 0 bytes when nothing was typed, so poll does the waiting and 0 bytes
// count as the end only after a hang-up.
int read_byte(int fd, unsigned char& c, int timeout_ms) {
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        const int r = poll(&p, 1, timeout_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) return 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1) return 1;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n == 0 && !(p.revents & (POLLHUP | POLLERR)) && isatty(fd)) continue;
        return -1;
    }
}

}  // namespace

terminal_key terminal_wait_key(int fd) {
    unsigned char c = 0;
    if (read_byte(fd, c, -1) <= 0) return terminal_key::ended;
    if (c != ESC_BYTE) return terminal_key::other;
    if (read_byte(fd, c, ESC_SEQUENCE_MS) <= 0) return terminal_key::escape;
    // The rest of the sequence: whatever follows without a pause.
    while (read_byte(fd, c, 0) > 0) continue;
    return terminal_key::other;
}

}  // namespace korvane::platform
