#pragma once
// TLS client sessions over OpenSSL 3, loaded at run time: the player runs without it, and
// only "https:" addresses need it. Every session checks the server's certificate against the
// trusted certificates of the system (or SSL_CERT_FILE / SSL_CERT_DIR) and the host name.
// Nothing here waits: a call that needs the socket tells which way to wait.
#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::platform {

struct ssl_api;

// Loads the library and looks its functions up, once; later calls give the first result.
// false with the reason in *message when TLS cannot be had.
bool tls_load(std::string* message);
// Unloads the library; sessions must be gone.
void tls_unload();

enum class tls_io : int {
    done,        // went through (see the byte count)
    want_read,   // wait until the socket is readable, then call again with the same arguments
    want_write,  // wait until the socket is writable, then call again
    closed,      // the peer ended the session
    failed,      // the session is unusable; see message()
};

class tls_session {
  public:
    tls_session() = default;
    ~tls_session();
    tls_session(const tls_session&) = delete;
    tls_session& operator=(const tls_session&) = delete;

    // Sets the session up on a connected non-blocking socket for `host` (a name is checked
    // against the certificate and sent as SNI; a numeric address is checked as an address).
    // At least TLS 1.2. false when the library is missing or refuses.
    bool start(int fd, std::string_view host);
    // Runs the handshake as far as the socket allows.
    tls_io handshake();
    tls_io read(void* buffer, std::size_t size, std::size_t* got);
    tls_io write(const void* data, std::size_t size, std::size_t* sent);
    // Decrypted bytes held by the session that a read returns without the socket.
    std::size_t pending() const;
    // Sends the closing alert (without waiting for the answer) and frees the session.
    void close();
    bool active() const { return ssl_ != nullptr; }

    // Why the last call failed: the handshake's result, the library's error code and the
    // certificate check's result, as one text.
    const std::string& message() const { return message_; }
    long verify_result() const;

  private:
    tls_io classify(int result, const char* what);
    template <typename Op>
    tls_io transfer(Op op, std::size_t size, std::size_t* count, const char* what);
    void* ctx_ = nullptr;
    void* ssl_ = nullptr;
    std::string message_;
};

}  // namespace korvane::platform
