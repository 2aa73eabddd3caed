/*
 * Runs TLS client sessions through OpenSSL functions that are looked up at run time and kept in
 * one table shared by the sessions. A mutex guards loading and unloading, but the calls into the
 * library run outside it, so the table has to outlive the sessions that use it. A session is set
 * up by start(), then handshake() is repeated until it reports done, and after that read() and
 * write() move data. Results that are not a success pass through classify(), which turns the
 * library's codes into "wait", "closed" or "failed" and writes the message text.
 */
#include "platform/tls.h"

#include <dlfcn.h>
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <mutex>

#include "platform/net_socket.h"

namespace korvane::platform {

struct ssl_api;

namespace {

// Values of the library's own headers (its controls are macros over SSL_ctrl/SSL_CTX_ctrl).
constexpr int kVerifyPeer = 0x01;
constexpr int kCtrlSetTlsextHostname = 55;
constexpr long kTlsextNametypeHostName = 0;
constexpr int kCtrlSetMinProtoVersion = 123;
constexpr long kTls12Version = 0x0303;
constexpr int kErrorSsl = 1;
constexpr int kErrorWantRead = 2;
constexpr int kErrorWantWrite = 3;
constexpr int kErrorSyscall = 5;
constexpr int kErrorZeroReturn = 6;
// The major version sits in the top four bits of the version number: 0x30000020 >> 28 is 3, while
// 0x1010100f >> 28 is 1.
constexpr unsigned long kMajorShift = 28;
constexpr unsigned long kMajor3 = 3;
// 1073741824 bytes, which fits an int. A request for 3 GiB is cut to this size, and the byte count
// tells the caller how far it got.
constexpr std::size_t kMaxTransfer = 0x40000000;

using ssl_ctx_p = void*;
using ssl_p = void*;
using method_p = const void*;

}  // namespace

// Entries not marked "may be missing" are non-null once load_locked() has succeeded, so callers
// use them untested. Of the two method functions at least one is present.
struct ssl_api {
    void* handle = nullptr;
    int (*library_init)() = nullptr;        // may be missing (3.x initialises itself)
    method_p (*sslv23_method)() = nullptr;  // may be missing
    method_p (*tls_method)() = nullptr;     // may be missing
    ssl_ctx_p (*ctx_new)(method_p) = nullptr;
    ssl_p (*ssl_new)(ssl_ctx_p) = nullptr;
    int (*set_fd)(ssl_p, int) = nullptr;
    int (*connect)(ssl_p) = nullptr;
    int (*write)(ssl_p, const void*, int) = nullptr;
    int (*read)(ssl_p, void*, int) = nullptr;
    int (*peek)(ssl_p, void*, int) = nullptr;
    int (*shutdown)(ssl_p) = nullptr;
    void (*free)(ssl_p) = nullptr;
    void (*ctx_free)(ssl_ctx_p) = nullptr;
    int (*get_error)(const void*, int) = nullptr;
    long (*get_verify_result)(const void*) = nullptr;
    int (*ctx_set_default_verify_paths)(ssl_ctx_p) = nullptr;
    void (*ctx_set_verify)(ssl_ctx_p, int, void*) = nullptr;
    long (*ctx_ctrl)(ssl_ctx_p, int, long, void*) = nullptr;
    long (*ctrl)(ssl_p, int, long, void*) = nullptr;
    int (*set1_host)(ssl_p, const char*) = nullptr;
    void* (*get0_param)(ssl_p) = nullptr;
    int (*param_set1_ip_asc)(void*, const char*) = nullptr;
    int (*pending)(const void*) = nullptr;
    unsigned long (*version_num)() = nullptr;
    void (*err_clear)() = nullptr;               // may be missing
    const char* (*verify_text)(long) = nullptr;  // may be missing
};

namespace {

// The library writes to the socket with write(): a peer that has gone would raise SIGPIPE.
// While a guard lives, SIGPIPE is held back on this thread, and one raised meanwhile is taken
// away before it is let through again.
class sigpipe_guard {
  public:
    // The pending set is read before SIGPIPE is blocked, so a signal that was already waiting is
    // told apart from one raised under the guard.
    sigpipe_guard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    // The signal is consumed with a zero timeout before the old mask returns; in the other order
    // it would be delivered at that moment and, by default, end the process. One that was pending
    // before the guard is left for its owner.
    ~sigpipe_guard() {
        if (!was_pending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec none{0, 0};
                sigtimedwait(&pipe_, nullptr, &none);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    sigpipe_guard(const sigpipe_guard&) = delete;
    sigpipe_guard& operator=(const sigpipe_guard&) = delete;

  private:
    sigset_t pipe_;
    sigset_t old_;
    bool was_pending_ = false;
};

std::mutex g_mutex;
ssl_api g_api;
bool g_tried = false;
bool g_loaded = false;
std::string g_message;

// The function type comes from the pointer passed in, and dlsym cannot check it: a wrong signature
// in ssl_api would go unnoticed until the call.
template <typename F>
bool find(void* h, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(h, name));
    return out != nullptr;
}

bool major_is_3(void* h) {
    unsigned long (*v)() = nullptr;
    return find(h, "OpenSSL_version_num", v) && (v() >> kMajorShift) == kMajor3;
}

// The caller must hold g_mutex. The outcome is remembered, failures included, until tls_unload()
// resets it.
bool load_locked(std::string* message) {
    if (g_tried) {
        if (!g_loaded && message) *message = g_message;
        return g_loaded;
    }
    g_tried = true;
    // Filled locally and copied to g_api at the very end, so a failed load leaves no half-filled
    // table or closed handle behind.
    ssl_api a;
    a.handle = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!a.handle) {
        // The unversioned name is taken only when it is the same major version.
        a.handle = dlopen("libssl.so", RTLD_NOW | RTLD_LOCAL);
        if (a.handle && !major_is_3(a.handle)) {
            dlclose(a.handle);
            a.handle = nullptr;
        }
    }
    if (!a.handle) {
        g_message = "Couldn't load OpenSSL's library (libssl.so.3)!";
        if (message) *message = g_message;
        return false;
    }
    find(a.handle, "SSL_library_init", a.library_init);
    find(a.handle, "SSLv23_method", a.sslv23_method);
    find(a.handle, "TLS_method", a.tls_method);
    find(a.handle, "ERR_clear_error", a.err_clear);
    find(a.handle, "X509_verify_cert_error_string", a.verify_text);
    // The chain stops at the first missing name and leaves later pointers null. The version test
    // below may call version_num because it runs only if all names were found.
    const bool all =
        find(a.handle, "SSL_CTX_new", a.ctx_new) && find(a.handle, "SSL_new", a.ssl_new) &&
        find(a.handle, "SSL_set_fd", a.set_fd) && find(a.handle, "SSL_connect", a.connect) &&
        find(a.handle, "SSL_write", a.write) && find(a.handle, "SSL_read", a.read) &&
        find(a.handle, "SSL_peek", a.peek) && find(a.handle, "SSL_shutdown", a.shutdown) &&
        find(a.handle, "SSL_free", a.free) && find(a.handle, "SSL_CTX_free", a.ctx_free) &&
        find(a.handle, "SSL_get_error", a.get_error) &&
        find(a.handle, "SSL_get_verify_result", a.get_verify_result) &&
        find(a.handle, "SSL_CTX_set_default_verify_paths", a.ctx_set_default_verify_paths) &&
        find(a.handle, "SSL_CTX_set_verify", a.ctx_set_verify) &&
        find(a.handle, "SSL_CTX_ctrl", a.ctx_ctrl) && find(a.handle, "SSL_ctrl", a.ctrl) &&
        find(a.handle, "SSL_set1_host", a.set1_host) &&
        find(a.handle, "SSL_get0_param", a.get0_param) &&
        find(a.handle, "X509_VERIFY_PARAM_set1_ip_asc", a.param_set1_ip_asc) &&
        find(a.handle, "SSL_pending", a.pending) &&
        find(a.handle, "OpenSSL_version_num", a.version_num) && (a.sslv23_method || a.tls_method);
    if (!all || (a.version_num() >> kMajorShift) != kMajor3) {
        dlclose(a.handle);
        g_message = "A function is missing from OpenSSL's library (libssl.so.3)!";
        if (message) *message = g_message;
        return false;
    }
    if (a.library_init) a.library_init();
    g_api = a;
    g_loaded = true;
    return true;
}

// Loads on first use. The pointer is used after the lock is released, which is why no session may
// be active during tls_unload().
const ssl_api* api() {
    std::lock_guard g(g_mutex);
    return load_locked(nullptr) ? &g_api : nullptr;
}

}  // namespace

bool tls_load(std::string* message) {
    std::lock_guard g(g_mutex);
    return load_locked(message);
}

void tls_unload() {
    std::lock_guard g(g_mutex);
    if (g_loaded && g_api.handle) dlclose(g_api.handle);
    g_api = {};
    g_loaded = false;
    // With this cleared, the next use tries to load the library again.
    g_tried = false;
}

tls_session::~tls_session() {
    close();
}

// Any earlier session is closed first. After the context exists, a failure frees what was built
// through close(), which leaves message_ intact. The socket remains the caller's to close.
bool tls_session::start(int fd, std::string_view host) {
    close();
    message_.clear();
    const ssl_api* a = api();
    if (!a) {
        // api() drops the reason, so a second call fetches the remembered text.
        tls_load(&message_);
        return false;
    }
    ctx_ = a->ctx_new(a->sslv23_method ? a->sslv23_method() : a->tls_method());
    if (!ctx_) {
        message_ = "Couldn't init OpenSSL! (ctx=NULL)";
        return false;
    }
    // The trusted set is read for each connection: SSL_CERT_FILE and SSL_CERT_DIR count as
    // they stand when it is made.
    a->ctx_set_default_verify_paths(ctx_);
    // A client does not verify by default; with this flag a bad certificate chain ends the
    // handshake.
    a->ctx_set_verify(ctx_, kVerifyPeer, nullptr);
    a->ctx_ctrl(ctx_, kCtrlSetMinProtoVersion, kTls12Version, nullptr);
    ssl_ = a->ssl_new(ctx_);
    if (!ssl_) {
        message_ = "SSL_new has failed!";
        close();
        return false;
    }
    // A string_view need not end in a zero byte, which the C functions require.
    const std::string h(host);
    bool named = false;
    // SNI carries host names, not addresses, so a numeric host gets the certificate check alone.
    if (net_is_numeric_host(h)) {
        named = a->param_set1_ip_asc(a->get0_param(ssl_), h.c_str()) == 1;
    } else {
        named = a->set1_host(ssl_, h.c_str()) == 1 &&
                a->ctrl(ssl_, kCtrlSetTlsextHostname, kTlsextNametypeHostName,
                        const_cast<char*>(h.c_str())) == 1;
    }
    if (!named) {
        message_ = "SSL host name could not be set!";
        close();
        return false;
    }
    if (a->set_fd(ssl_, fd) != 1) {
        message_ = "SSL_set_fd has failed!";
        close();
        return false;
    }
    return true;
}

// Must follow the failed call directly on the same thread, because SSL_get_error also looks at
// that thread's error queue. A result of -1 with code 2, for example, becomes want_read and leaves
// message_ as it was.
tls_io tls_session::classify(int result, const char* what) {
    const ssl_api* a = api();
    if (!a || !ssl_) return tls_io::failed;
    if (result > 0) return tls_io::done;
    const int e = a->get_error(ssl_, result);
    switch (e) {
        case kErrorWantRead:
            return tls_io::want_read;
        case kErrorWantWrite:
            return tls_io::want_write;
        case kErrorZeroReturn:
            return tls_io::closed;
        default:
            break;
    }
    const long v = a->get_verify_result(ssl_);
    char text[160];
    std::snprintf(text, sizeof text, "%s has failed with error: %d/%d, verify_result: %ld", what,
                  result, e, v);
    message_ = text;
    if (v != 0 && a->verify_text) {
        message_ += " (";
        message_ += a->verify_text(v);
        message_ += ")";
    }
    // A peer that vanished without the closing alert still ends the stream like a close.
    if (e == kErrorSyscall && result == 0) return tls_io::closed;
    (void)kErrorSsl;
    return tls_io::failed;
}

// A close during the handshake counts as a failure, since no usable session came about.
tls_io tls_session::handshake() {
    const ssl_api* a = api();
    if (!a || !ssl_) return tls_io::failed;
    // Leftover errors from an earlier call on this thread would make SSL_get_error report a
    // failure that is not this call's.
    if (a->err_clear) a->err_clear();
    const sigpipe_guard guard;
    const int r = a->connect(ssl_);
    if (r > 0) return tls_io::done;
    const tls_io io = classify(r, "SSL_connect");
    return io == tls_io::closed ? tls_io::failed : io;
}

// Common path of read() and write(): op gets the function table and the length as an int. *count
// stays 0 unless the result is done.
template <typename Op>
tls_io tls_session::transfer(Op op, std::size_t size, std::size_t* count, const char* what) {
    *count = 0;
    const ssl_api* a = api();
    if (!a || !ssl_) return tls_io::failed;
    // Returns before the library is called, because a result of 0 from it would be classified as
    // something other than done.
    if (size == 0) return tls_io::done;
    if (a->err_clear) a->err_clear();
    // The library counts in int.
    const int n = size > kMaxTransfer ? static_cast<int>(kMaxTransfer) : static_cast<int>(size);
    const sigpipe_guard guard;
    const int r = op(*a, n);
    if (r > 0) {
        *count = static_cast<std::size_t>(r);
        return tls_io::done;
    }
    return classify(r, what);
}

tls_io tls_session::read(void* buffer, std::size_t size, std::size_t* got) {
    return transfer([&](const ssl_api& a, int n) { return a.read(ssl_, buffer, n); }, size, got,
                    "SSL_read");
}

// After want_read or want_write, repeat with the same buffer and size; OpenSSL rejects a changed
// one as a bad retry. A closed session counts as failed here because the data did not go out.
tls_io tls_session::write(const void* data, std::size_t size, std::size_t* sent) {
    const tls_io io = transfer([&](const ssl_api& a, int n) { return a.write(ssl_, data, n); },
                               size, sent, "SSL_write");
    return io == tls_io::closed ? tls_io::failed : io;
}

// These bytes have already left the socket, so poll() may not report it readable. Ask here before
// waiting.
std::size_t tls_session::pending() const {
    const ssl_api* a = api();
    if (!a || !ssl_) return 0;
    const int p = a->pending(ssl_);
    return p > 0 ? static_cast<std::size_t>(p) : 0;
}

long tls_session::verify_result() const {
    const ssl_api* a = api();
    return a && ssl_ ? a->get_verify_result(ssl_) : -1;
}

// The table is fetched only when there is something to free; otherwise destroying an unused
// session would load the library. Clearing both pointers makes a repeated close harmless.
void tls_session::close() {
    const ssl_api* a = (ssl_ || ctx_) ? api() : nullptr;
    if (a && ssl_) {
        // The closing alert is written to the socket, whose peer may be gone.
        const sigpipe_guard guard;
        a->shutdown(ssl_);
        a->free(ssl_);
    }
    if (a && ctx_) a->ctx_free(ctx_);
    ssl_ = nullptr;
    ctx_ = nullptr;
}

}  // namespace korvane::platform
