#pragma once
// TCP sockets for the network drives: name resolution (IPv4 and IPv6), non-blocking connects,
// reads and writes. Nothing here waits: the caller waits on the descriptor through the drive
// layer, whose waits end on an abort or the end of the run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

// One address of a resolved host, in the form connect() takes.
struct net_address {
    unsigned char storage[128] = {};  // a sockaddr_in or sockaddr_in6
    unsigned length = 0;
    std::string text;  // numeric form, for messages
};

// The host's addresses for `port`, in the resolver's order (IPv4 and IPv6 alike); empty when
// the name cannot be resolved. A numeric address is taken as it is.
std::vector<net_address> net_resolve(std::string_view host, int port);
// True when the host is a numeric IPv4 or IPv6 address (no name to check in a certificate).
bool net_is_numeric_host(std::string_view host);

// What a non-blocking socket call came to.
enum class net_io : int {
    done,         // the call went through (see the byte count)
    would_block,  // nothing now: wait for the descriptor
    closed,       // the peer closed the connection (reads)
    failed,       // an error; the connection is unusable
};

// A TCP socket, closed with the object. Always non-blocking; SIGPIPE never comes from it.
class tcp_socket {
  public:
    tcp_socket() = default;
    ~tcp_socket() { close(); }
    tcp_socket(const tcp_socket&) = delete;
    tcp_socket& operator=(const tcp_socket&) = delete;
    tcp_socket(tcp_socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    tcp_socket& operator=(tcp_socket&& o) noexcept;

    // Creates the socket for the address's family (TCP_NODELAY; the receive buffer when
    // receive_buffer > 0) and starts connecting. done: connected at once; would_block: wait
    // for writing, then ask connect_result; failed: no socket.
    net_io connect_start(const net_address& address, int receive_buffer);
    // After the socket became writable: 0 when connected, else the error number.
    int connect_result() const;

    // Sends what it can of data; *sent bytes went out (MSG_NOSIGNAL).
    net_io send_some(const void* data, std::size_t size, std::size_t* sent);
    // Receives up to size bytes into buffer; *got bytes arrived.
    net_io recv_some(void* buffer, std::size_t size, std::size_t* got);
    // Bytes waiting to be read, -1 on error.
    long available() const;
    // Ends both directions; a thread waiting on the descriptor wakes up (the descriptor stays
    // valid until close). Safe to call from another thread while the owner waits.
    void shutdown_both();
    void close();

    int fd() const { return fd_; }
    bool open() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace korvane::platform
