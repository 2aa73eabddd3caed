#pragma once
// One TCP connection of a network drive, plain or TLS, over the platform's sockets. Every
// wait goes through the drive layer's waits, so an abort, the end of the run or an exit key
// ends it; abort() from another thread ends a wait of this connection alone.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/net_socket.h"
#include "platform/tls.h"

namespace korvane {

// Results of the network layer (the drive layer's range for opens and the network).
enum net_result : int {
    NET_ERR_CLOSED = -410,   // the peer closed the connection
    NET_ERR_RESOLVE = -405,  // the name could not be resolved
    NET_ERR_SOCKET = -406,   // no socket, a failed connect or send
    NET_ERR_TLS = -407,      // the TLS session could not be made (library, handshake, check)
    NET_ERR_TIMEOUT = -425,  // no answer in time
    NET_ERR_ABORTED = -426,  // aborted (user, core, end of the run)
};

inline constexpr int NET_CONNECT_TIMEOUT_MS = 15000;
inline constexpr int NET_SEND_STALL_MS = 15000;
inline constexpr int NET_RECEIVE_BUFFER = 65536;

class net_connection {
  public:
    net_connection() = default;
    ~net_connection() { close(); }
    net_connection(const net_connection&) = delete;
    net_connection& operator=(const net_connection&) = delete;

    // Resolves `host`, connects to the first address that answers within timeout_ms and,
    // with `tls`, runs the handshake with the certificate and host name checks. 0 or a
    // NET_ERR_ code; *why tells what failed in words.
    int connect(std::string_view host, int port, bool tls, int timeout_ms, std::string* why);
    // Sends all of data; gives up after stall_ms without progress. 0 or a NET_ERR_ code.
    int send_all(std::string_view data, int stall_ms = NET_SEND_STALL_MS);
    // What has arrived, up to size, without waiting: bytes (> 0), 0 when nothing is there yet,
    // NET_ERR_CLOSED at the peer's end, another NET_ERR_ code on errors.
    long receive_now(void* buffer, std::size_t size);
    // Waits until receive_now may have bytes: 0 ready, NET_ERR_TIMEOUT, NET_ERR_ABORTED.
    int wait_readable(int timeout_ms);
    // Any thread: ends the connection's waits and fails its calls until the next connect.
    void abort();
    bool aborted() const { return aborted_.load(std::memory_order_acquire); }
    void close();
    bool connected() const { return socket_.open(); }
    bool secure() const { return tls_.active(); }

  private:
    int wait_for(bool write, int timeout_ms);
    int tls_handshake(std::string_view host, int timeout_ms, std::string* why);
    std::mutex socket_mutex_;  // the descriptor's life against abort() from another thread
    platform::tcp_socket socket_;
    platform::tls_session tls_;
    bool tls_wants_write_ = false;  // the session's last read asked for a writable socket
    std::atomic<bool> aborted_{false};
};

}  // namespace korvane
