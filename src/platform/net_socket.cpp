/*
 * Turns a host name into socket addresses and drives one non-blocking TCP connection over a
 * descriptor. An address from net_resolve goes to connect_start; after would_block the caller
 * waits until the descriptor is writable and asks connect_result, and from then on send_some and
 * recv_some move bytes. System errors are folded into net_io values, so a caller can tell "wait
 * and try again" from "give up". The socket's only state is fd_, where -1 means no socket.
 */
#include "platform/net_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane::platform {

namespace {

// NI_NUMERICHOST formats the address without a reverse name lookup, which could block. Empty when
// formatting fails.
std::string numeric_text(const sockaddr* sa, socklen_t len) {
    char host[NI_MAXHOST] = {};
    if (getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
    return host;
}

// EINTR counts as would_block too: no byte was moved, so the caller can wait and repeat the call
// instead of dropping the connection.
bool would_block_errno(int e) {
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}

}  // namespace

std::vector<net_address> net_resolve(std::string_view host, int port) {
    std::vector<net_address> out;
    if (host.empty() || port <= 0 || port > 65535) return out;
    // getaddrinfo needs a terminating zero, which a string_view does not promise.
    const std::string name(host);
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Fixing type and protocol keeps the resolver from listing the same address once for each
    // socket type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (getaddrinfo(name.c_str(), service.c_str(), &hints, &list) != 0 || !list) return out;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(net_address::storage)) continue;
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        net_address n;
        std::memcpy(n.storage, a->ai_addr, a->ai_addrlen);
        n.length = static_cast<unsigned>(a->ai_addrlen);
        n.text = numeric_text(a->ai_addr, a->ai_addrlen);
        out.push_back(std::move(n));
    }
    freeaddrinfo(list);
    return out;
}

bool net_is_numeric_host(std::string_view host) {
    const std::string h(host);
    in6_addr a6{};
    in_addr a4{};
    return inet_pton(AF_INET, h.c_str(), &a4) == 1 || inet_pton(AF_INET6, h.c_str(), &a6) == 1;
}

tcp_socket& tcp_socket::operator=(tcp_socket&& o) noexcept {
    if (this != &o) {
        // The descriptor held so far would leak if it were overwritten; the source is then set to
        // -1 so that its destructor does not close the one taken over.
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

net_io tcp_socket::connect_start(const net_address& address, int receive_buffer) {
    close();
    const auto* sa = reinterpret_cast<const sockaddr*>(address.storage);
    if (address.length == 0) return net_io::failed;
    fd_ = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd_ < 0) return net_io::failed;
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Set before connect, because TCP agrees on the window scale during the handshake.
    if (receive_buffer > 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    for (;;) {
        if (::connect(fd_, sa, static_cast<socklen_t>(address.length)) == 0) return net_io::done;
        if (errno == EINTR) continue;
        if (errno == EINPROGRESS) return net_io::would_block;
        close();
        return net_io::failed;
    }
}

int tcp_socket::connect_result() const {
    if (fd_ < 0) return EBADF;
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so the reason for a failed connect can be fetched only
    // once.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

net_io tcp_socket::send_some(const void* data, std::size_t size, std::size_t* sent) {
    *sent = 0;
    if (fd_ < 0) return net_io::failed;
    // A full send buffer may take just a part: of 1000 bytes 400 may go out, and the caller then
    // sends the remaining 600 itself.
    const ssize_t r = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (r >= 0) {
        *sent = static_cast<std::size_t>(r);
        return net_io::done;
    }
    return would_block_errno(errno) ? net_io::would_block : net_io::failed;
}

net_io tcp_socket::recv_some(void* buffer, std::size_t size, std::size_t* got) {
    *got = 0;
    if (fd_ < 0) return net_io::failed;
    // A zero-size recv returns 0, which would be mistaken below for the peer closing the
    // connection.
    if (size == 0) return net_io::done;
    const ssize_t r = ::recv(fd_, buffer, size, 0);
    if (r > 0) {
        *got = static_cast<std::size_t>(r);
        return net_io::done;
    }
    if (r == 0) return net_io::closed;
    return would_block_errno(errno) ? net_io::would_block : net_io::failed;
}

long tcp_socket::available() const {
    if (fd_ < 0) return -1;
    int n = 0;
    if (ioctl(fd_, FIONREAD, &n) != 0) return -1;
    return n;
}

void tcp_socket::shutdown_both() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void tcp_socket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace korvane::platform
