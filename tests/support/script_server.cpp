/*
 * Answers HTTP clients from a test's handler on a loopback port that the kernel picks. The
 * constructor binds and starts the acceptor thread, which gives each accepted connection a thread
 * running serve(). Stopping relies on wake_: the destructor writes one byte that no thread reads,
 * so the pipe stays readable and ends every poll, however many threads are waiting. The mutex
 * guards only requests_, so overlapping connections can run the handler at the same time.
 */
#include "support/script_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::test {

namespace {

// Limits each wait for more data, not the whole request: a client that keeps sending small pieces
// restarts it.
constexpr int kRequestWaitMs = 5000;
constexpr int kSendTimeoutS = 5;

}  // namespace

ScriptServer::ScriptServer(Handler handler) : handler_(std::move(handler)) {
    if (pipe2(wake_, O_CLOEXEC) != 0) return;
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return;
    const int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 in the zeroed address lets the kernel choose a free port, so getsockname must read it
    // back. On failure port_ stays 0 and no acceptor starts.
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_fd_, 16) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(listen_fd_);
        listen_fd_ = -1;
        return;
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptServer::~ScriptServer() {
    stop_.store(true);
    if (wake_[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] const ssize_t w = write(wake_[1], &c, 1);
    }
    // The acceptor goes first: it alone appends to threads_, so once it is joined the vector can
    // be walked without a lock. The descriptors close last because the threads still poll them.
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& t : threads_) t.join();
    if (listen_fd_ >= 0) close(listen_fd_);
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

std::string ScriptServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptServer::requests() const {
    std::lock_guard g(mutex_);
    return requests_;
}

void ScriptServer::accept_loop() {
    int index = 0;
    while (!stop_.load()) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) continue;
        if (p[1].revents) break;
        if (!(p[0].revents & POLLIN)) continue;
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        threads_.emplace_back([this, fd, i = index++] { serve(fd, i); });
    }
}

void ScriptServer::serve(int fd, int index) {
    std::string request;
    char buf[4096];
    // Reads until the blank line that ends the header. On timeout, disconnect or stop, whatever
    // has arrived, even nothing, is still recorded and handed to the handler.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, kRequestWaitMs) <= 0 || p[1].revents) break;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard g(mutex_);
        requests_.push_back(request);
    }
    const ScriptReply reply = handler_(index, request);
    // Bounds a send to a client that has stopped reading, since send() does not watch the wake
    // pipe and the destructor would wait on this thread.
    timeval tv{kSendTimeoutS, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::size_t size = reply.bytes.size();
    // With 1000 bytes, a drop_after of 300 sends 300, 0 sends nothing, and 2000 or -1 sends all
    // 1000.
    if (reply.drop_after >= 0 && static_cast<std::size_t>(reply.drop_after) < size)
        size = static_cast<std::size_t>(reply.drop_after);
    std::size_t sent = 0;
    while (sent < size && !stop_.load()) {
        const ssize_t n = send(fd, reply.bytes.data() + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    if (reply.stall) {
        // Holds the connection until the server stops (or the client goes away).
        for (;;) {
            pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0 || p[1].revents) break;
            if (p[0].revents && recv(fd, buf, sizeof buf, 0) <= 0) break;
        }
    }
    close(fd);
}

}  // namespace korvane::test
