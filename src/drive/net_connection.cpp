/*
 * Carries bytes over one TCP socket, with an optional TLS session on top. connect() tries the
 * resolved addresses in turn, keeps the first that connects in socket_ and then runs the handshake
 * on it; sending and receiving go through the session while it is active, otherwise straight to
 * the socket. Where a call would block, wait_for() waits and merges the drive layer's answer with
 * the aborted_ flag into one result code. abort() may come from another thread, so socket_mutex_
 * guards the descriptor against being closed or replaced meanwhile.
 */
#include "drive/net_connection.h"

#include <algorithm>

#include "drive/drive.h"
#include "platform/clock.h"

namespace korvane {

namespace {

// Time left, 0 once the deadline has passed; that test comes first because the unsigned difference
// would wrap. The cap keeps the value within an int.
int left_ms(std::uint64_t deadline) {
    const std::uint64_t now = platform::clock_ms();
    return now >= deadline ? 0 : static_cast<int>(std::min<std::uint64_t>(deadline - now, 1 << 30));
}

}  // namespace

int net_connection::wait_for(bool write, int timeout_ms) {
    if (aborted()) return NET_ERR_ABORTED;
    switch (drv_wait_ready(socket_.fd(), write, timeout_ms)) {
        case drv_wait_result::ready:
            // A shutdown by abort() also makes the socket ready, so the flag decides what the
            // readiness means.
            return aborted() ? NET_ERR_ABORTED : 0;
        case drv_wait_result::aborted:
            return NET_ERR_ABORTED;
        case drv_wait_result::timed_out:
            break;
    }
    return aborted() ? NET_ERR_ABORTED : NET_ERR_TIMEOUT;
}

int net_connection::connect(std::string_view host, int port, bool tls, int timeout_ms,
                            std::string* why) {
    close();
    aborted_.store(false, std::memory_order_release);
    // One deadline covers the name lookup, the address attempts and the handshake: if the first
    // two take 4 s of 15, the handshake has 11 s left.
    const std::uint64_t deadline = platform::clock_ms() + static_cast<std::uint64_t>(timeout_ms);
    const auto addresses = platform::net_resolve(host, port);
    if (addresses.empty()) {
        if (why) *why = "getting IP address(es) failed (network error)!";
        return NET_ERR_RESOLVE;
    }
    int result = NET_ERR_SOCKET;
    for (const platform::net_address& a : addresses) {
        platform::tcp_socket s;
        platform::net_io io = s.connect_start(a, NET_RECEIVE_BUFFER);
        if (io == platform::net_io::failed) {
            if (why) *why = "couldn't open socket (internal error)!";
            result = NET_ERR_SOCKET;
            continue;
        }
        {
            // An abort() that came before this move had no new socket to shut down, but it set the
            // flag, which wait_for() tests before it waits.
            std::lock_guard g(socket_mutex_);
            socket_ = std::move(s);
        }
        if (io == platform::net_io::would_block) {
            result = wait_for(true, left_ms(deadline));
            // A socket turns writable on a failed connect as well; connect_result() tells the two
            // apart.
            if (result == 0 && socket_.connect_result() != 0) result = NET_ERR_SOCKET;
        } else {
            result = 0;
        }
        if (result == 0) break;
        if (why) *why = "no connection to the server!";
        close();
        if (result == NET_ERR_ABORTED || left_ms(deadline) == 0) return result;
    }
    if (result != 0) return result;
    if (tls) {
        result = tls_handshake(host, left_ms(deadline), why);
        if (result != 0) close();
    }
    return result;
}

int net_connection::tls_handshake(std::string_view host, int timeout_ms, std::string* why) {
    if (!tls_.start(socket_.fd(), host)) {
        if (why) *why = tls_.message();
        return NET_ERR_TLS;
    }
    const std::uint64_t deadline = platform::clock_ms() + static_cast<std::uint64_t>(timeout_ms);
    for (;;) {
        const platform::tls_io io = tls_.handshake();
        if (io == platform::tls_io::done) return 0;
        if (io != platform::tls_io::want_read && io != platform::tls_io::want_write) {
            if (why) *why = tls_.message();
            return NET_ERR_TLS;
        }
        const int w = wait_for(io == platform::tls_io::want_write, left_ms(deadline));
        if (w != 0) {
            if (why) *why = "SSL connect to server timed out!";
            return w;
        }
    }
}

int net_connection::send_all(std::string_view data, int stall_ms) {
    std::size_t done = 0;
    while (done < data.size()) {
        if (aborted()) return NET_ERR_ABORTED;
        std::size_t sent = 0;
        bool want_write = true;
        if (tls_.active()) {
            const platform::tls_io io = tls_.write(data.data() + done, data.size() - done, &sent);
            if (io == platform::tls_io::failed || io == platform::tls_io::closed)
                return NET_ERR_SOCKET;
            // A TLS write may first have to read from the peer, so the wait follows the direction
            // the session asks for.
            want_write = io != platform::tls_io::want_read;
        } else {
            const platform::net_io io =
                socket_.send_some(data.data() + done, data.size() - done, &sent);
            if (io == platform::net_io::failed || io == platform::net_io::closed)
                return NET_ERR_SOCKET;
        }
        done += sent;
        // Without progress done stays put, and the next turn offers the same bytes again. Each
        // wait gets the full stall_ms, so a slow but moving transfer may take longer in total.
        if (sent == 0) {
            const int w = wait_for(want_write, stall_ms);
            if (w != 0) return w == NET_ERR_TIMEOUT ? NET_ERR_SOCKET : w;
        }
    }
    return 0;
}

long net_connection::receive_now(void* buffer, std::size_t size) {
    if (aborted()) return NET_ERR_ABORTED;
    if (!socket_.open()) return NET_ERR_CLOSED;
    std::size_t got = 0;
    if (tls_.active()) {
        tls_wants_write_ = false;
        switch (tls_.read(buffer, size, &got)) {
            case platform::tls_io::done:
                return static_cast<long>(got);
            case platform::tls_io::want_read:
                return 0;
            case platform::tls_io::want_write:
                tls_wants_write_ = true;
                return 0;
            case platform::tls_io::closed:
                return NET_ERR_CLOSED;
            case platform::tls_io::failed:
                return aborted() ? NET_ERR_ABORTED : NET_ERR_SOCKET;
        }
        return NET_ERR_SOCKET;
    }
    switch (socket_.recv_some(buffer, size, &got)) {
        case platform::net_io::done:
            return static_cast<long>(got);
        case platform::net_io::would_block:
            return 0;
        case platform::net_io::closed:
            // After abort() the shutdown looks like the peer's end; the flag keeps the two apart.
            return aborted() ? NET_ERR_ABORTED : NET_ERR_CLOSED;
        case platform::net_io::failed:
            break;
    }
    return aborted() ? NET_ERR_ABORTED : NET_ERR_SOCKET;
}

int net_connection::wait_readable(int timeout_ms) {
    if (aborted()) return NET_ERR_ABORTED;
    if (!socket_.open()) return NET_ERR_CLOSED;
    // Bytes the session has already taken from the socket do not make it readable again, so
    // waiting here could stall with data in hand.
    if (tls_.active() && tls_.pending() > 0) return 0;
    return wait_for(tls_.active() && tls_wants_write_, timeout_ms);
}

void net_connection::abort() {
    // The flag comes before the shutdown: a wait woken by the shutdown must already find it set,
    // or the end would pass for the peer's.
    aborted_.store(true, std::memory_order_release);
    std::lock_guard g(socket_mutex_);
    socket_.shutdown_both();
}

void net_connection::close() {
    // The session goes first, as it works on the socket's descriptor.
    tls_.close();
    tls_wants_write_ = false;
    std::lock_guard g(socket_mutex_);
    socket_.close();
}

}  // namespace korvane
